/*
 * Sorts a command line into options and operands by the caller's table and returns the first
 * problem as text, the empty text meaning success. args_parse walks the arguments once and hands
 * each option to take_long or take_short, which look it up, find its value and record it through
 * add. They share the walk's index, so a value taken from the next argument is not read again as
 * an operand. given and values grow in step, which the lookup of a value by name relies on.
 */
#include "tools/common/args.h"

namespace qmt_tools {

namespace {

const Option* by_name(const std::vector<Option>& options, const std::string& name) {
  for (const Option& o : options)
    if (name == o.name) return &o;
  return nullptr;
}

const Option* by_letter(const std::vector<Option>& options, char letter) {
  for (const Option& o : options)
    if (o.letter != 0 && o.letter == letter) return &o;
  return nullptr;
}

// A repeated flag is dropped silently; a repeated value option is refused unless repeatable.
// spelled keeps the form the user typed for the message.
std::string add(Arguments* out, const Option& o, const std::string& value, const std::string& spelled) {
  if (out->has(o.name) && !o.repeatable) {
    if (o.value_name != nullptr) return "more than one " + spelled;
    return "";
  }
  out->given.push_back(o.name);
  out->values.push_back(value);
  return "";
}

bool whole_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The value of o given apart, in the next argument: *i moves past it when it is taken.
// An option whose value may be left out takes the next argument only when it is a
// number, so "-n LOG" is -n 10 and a log.
std::string value_apart(const Option& o, int argc, char** argv, int* i) {
  bool next = *i + 1 < argc;
  if (o.implied != nullptr && !(next && whole_number(argv[*i + 1]))) return o.implied;
  // The next argument is taken even when it begins with a dash: "-o --json" makes "--json" the
  // value. A missing one gives "", which both callers refuse.
  return next ? argv[++*i] : "";
}

// "--name" or "--name=VALUE"; *i moves past a value taken from the next argument.
std::string take_long(const std::string& a, int argc, char** argv, int* i, const std::vector<Option>& options,
                      Arguments* out) {
  std::size_t equals = a.find('=');
  // Split at the first "=": in "--output=a=b" it stands at 8, so the name is the 6 characters from
  // 2 and the value "a=b".
  std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const Option* o = by_name(options, name);
  if (o == nullptr) return "unknown option --" + name;
  std::string spelled = "--" + name;
  if (o->value_name == nullptr) {
    if (equals != std::string::npos) return "option " + spelled + " takes no value";
    return add(out, *o, "", spelled);
  }
  std::string value = equals != std::string::npos ? a.substr(equals + 1) : value_apart(*o, argc, argv, i);
  if (value.empty()) return "option " + spelled + " needs " + o->value_name;
  return add(out, *o, value, spelled);
}

// "-x", "-abc" (flags), "-oVALUE" or "-o VALUE".
std::string take_short(const std::string& a, int argc, char** argv, int* i, const std::vector<Option>& options,
                       Arguments* out) {
  for (std::size_t k = 1; k < a.size(); ++k) {
    const Option* o = by_letter(options, a[k]);
    std::string spelled = std::string("-") + a[k];
    if (o == nullptr) return "unknown option " + spelled;
    if (o->value_name == nullptr) {
      std::string problem = add(out, *o, "", spelled);
      if (!problem.empty()) return problem;
      continue;
    }
    std::string value = k + 1 < a.size() ? a.substr(k + 1) : value_apart(*o, argc, argv, i);
    if (value.empty()) return "option " + spelled + " needs " + o->value_name;
    // The value used up the rest of this argument, so no letters are left to read: in "-abVALUE"
    // with b taking a value, k is 2 and the value starts at 3.
    return add(out, *o, value, spelled);
  }
  return "";
}

}  // namespace

bool Arguments::has(const std::string& name) const {
  for (const std::string& g : given)
    if (g == name) return true;
  return false;
}

std::string Arguments::value(const std::string& name) const {
  for (std::size_t k = 0; k < given.size(); ++k)
    if (given[k] == name) return values[k];
  return "";
}

std::string Arguments::other_than(const std::vector<std::string>& names) const {
  for (const std::string& g : given) {
    bool known = false;
    for (const std::string& n : names) known = known || g == n;
    if (!known) return g;
  }
  return "";
}

std::string args_parse(int argc, char** argv, const std::vector<Option>& options, Arguments* out) {
  bool taking_options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string problem;
    // "--" must be tested before the long options, or it would be looked up as an empty name. A
    // second "--" is an operand.
    if (!taking_options || a.size() < 2 || a[0] != '-')
      out->operands.push_back(a);
    else if (a == "--")
      taking_options = false;
    else if (a[1] == '-')
      problem = take_long(a, argc, argv, &i, options, out);
    else
      problem = take_short(a, argc, argv, &i, options, out);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace qmt_tools
