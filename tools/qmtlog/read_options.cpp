#include "tools/qmtlog/read_options.h"

#include <cstdio>
#include <iostream>

#include "tools/qmtlog/timespec.h"

namespace qmtlog {

namespace {

const std::vector<qmt_tools::Option>& filter_options() {
  static const std::vector<qmt_tools::Option> options = {
      // -S, -U and -g as journal readers take them.
      {"since", 'S', "a time"},
      {"until", 'U', "a time"},
      {"location", 0, "locations", true},
      {"not-location", 0, "locations", true},
      {"code", 0, "return codes", true},
      {"not-code", 0, "return codes", true},
      {"message", 0, "message numbers", true},
      {"not-message", 0, "message numbers", true},
      {"grep", 'g', "a pattern"},
      {"grep-fixed", 0, "a text"},
      {"ignore-case", 'i', nullptr},
      // --case-sensitive alone, or =yes or =no as journal readers take it.
      {"case-sensitive", 0, "yes or no", false, "yes"},
  };
  return options;
}

const qmt_tools::Option kJson{"json", 0, nullptr};
const qmt_tools::Option kResync{"resync", 0, nullptr};
const qmt_tools::Option kRotated{"rotated", 0, nullptr};

// The options command takes, shared first, in the order of the tool's table.
std::vector<qmt_tools::Option> options_of(const ReadCommand& command) {
  std::vector<qmt_tools::Option> options;
  if (command.filters) options = filter_options();
  if (command.json) options.push_back(kJson);
  options.push_back(kResync);
  options.push_back(kRotated);
  options.insert(options.end(), command.own.begin(), command.own.end());
  return options;
}

bool parse_time(const std::string& name, const std::string& text, std::time_t now, std::optional<std::int64_t>* out,
                std::string* error) {
  *out = time_parse(text, now);
  if (out->has_value()) return true;
  *error = name + " takes a time as YYYY-MM-DD[ HH:MM[:SS]] (T for the blank, a zone Z, UTC or +HH:MM after), "
                  "HH:MM[:SS] of today, the report's \"Wed Mar 14 09:28:07 2001\", @SECONDS, -N UNIT, +N UNIT or "
                  "\"N UNIT ago\" (UNIT s, min, h, d or w), now, today, yesterday or tomorrow; not '" + text + "'";
  return false;
}

// The text filter's options, taken together once all are read: they may come in any order.
struct GrepGiven {
  std::string pattern;
  bool fixed = false;
  const char* case_option = nullptr;  // -i or --case-sensitive, where one was given
  GrepCase grep_case = GrepCase::kByPattern;
};

constexpr const char* kYes[] = {"yes", "y", "true", "t", "on", "1"};
constexpr const char* kNo[] = {"no", "n", "false", "f", "off", "0"};

// yes or no, in the words journal readers take for them.
bool parse_yes_no(const std::string& v, bool* yes) {
  for (bool meaning : {true, false})
    for (const char* word : meaning ? kYes : kNo)
      if (v == word) {
        *yes = meaning;
        return true;
      }
  return false;
}

// One of the text filter's options; false with error set for a bad value or a clash.
bool apply_grep(const std::string& name, const std::string& v, GrepGiven* grep, std::string* error) {
  if (name == "grep" || name == "grep-fixed") {
    if (!grep->pattern.empty()) *error = "--grep and --grep-fixed do not go together";
    grep->pattern = v;
    grep->fixed = name == "grep-fixed";
    return error->empty();
  }
  bool sensitive = false;
  if (name == "case-sensitive" && !parse_yes_no(v, &sensitive)) {
    *error = "--case-sensitive takes yes or no, not '" + v + "'";
    return false;
  }
  if (grep->case_option != nullptr) {
    *error = "-i and --case-sensitive do not go together";
    return false;
  }
  grep->case_option = name == "ignore-case" ? "-i" : "--case-sensitive";
  grep->grep_case = sensitive ? GrepCase::kSensitive : GrepCase::kIgnore;
  return true;
}

bool is_grep_option(const std::string& name) {
  return name == "grep" || name == "grep-fixed" || name == "ignore-case" || name == "case-sensitive";
}

// One shared option by its long name, with its value; false with error set when the value
// is bad, or when the name is none of the shared ones (*shared false).
bool apply_shared(const std::string& name, const std::string& v, std::time_t now, ReadOptions* o, GrepGiven* grep,
                  bool* shared, std::string* error) {
  Filter& f = o->filter;
  bool excluded = name.rfind("not-", 0) == 0;
  *shared = true;
  if (name == "since") return parse_time("--since", v, now, &f.since, error);
  if (name == "until") return parse_time("--until", v, now, &f.until, error);
  if (name == "location" || name == "not-location") return filter_add_location(&f, v, error, excluded);
  if (name == "code" || name == "not-code") return filter_add_codes(&f, v, error, excluded);
  if (name == "message" || name == "not-message") return filter_add_message(&f, v, error, excluded);
  if (is_grep_option(name)) return apply_grep(name, v, grep, error);
  if (name == "json") o->json = true;
  else if (name == "resync") o->resync = true;
  else if (name == "rotated") o->rotated = true;
  else *shared = false;
  return true;
}

// What the filters say together: the text filter compiled, the time range in order.
std::string filters_problem(const qmt_tools::Arguments& args, const GrepGiven& grep, Filter* f) {
  std::string error;
  if (grep.pattern.empty()) {
    if (grep.case_option != nullptr) return std::string(grep.case_option) + " needs --grep or --grep-fixed";
  } else if (!filter_set_grep(f, grep.pattern, grep.fixed, grep.grep_case, &error)) {
    return error;
  }
  if (f->since && f->until && *f->since > *f->until)
    return "--since '" + args.value("since") + "' is later than --until '" + args.value("until") + "'";
  return "";
}

// The count of logs: checked before the options for a command of one log, after them
// for one of several.
std::string log_count_problem(const ReadCommand& command, std::size_t logs) {
  std::string name = command.name;
  if (command.most_logs == 1) return logs == 1 ? "" : name + (logs == 0 ? " needs one log" : " takes only one log");
  if (logs == 0) return name + " needs a log";
  if (logs > command.most_logs) return name + " reads at most " + std::to_string(command.most_logs) + " logs";
  return "";
}

std::vector<std::string> logs_of(const qmt_tools::Arguments& args) {
  if (args.operands.empty()) return {};
  return {args.operands.begin() + 1, args.operands.end()};
}

}  // namespace

std::string ReadCommand::refuse_by_name(const ReadCommand& command, const std::string& option) {
  return std::string(command.name) + " takes no --" + option;
}

std::string ReadCommand::refuse_listing(const ReadCommand& command, const std::string& option) {
  (void)option;
  std::vector<std::string> names = read_option_names(command);
  std::string text = std::string(command.name) + " takes only ";
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "--" : k + 1 == names.size() ? " and --" : ", --") + names[k];
  return text;
}

std::vector<std::string> read_option_names(const ReadCommand& command) {
  std::vector<std::string> names;
  for (const qmt_tools::Option& o : options_of(command)) names.push_back(o.name);
  return names;
}

std::vector<qmt_tools::Option> read_options_of(const std::vector<const ReadCommand*>& commands) {
  std::vector<qmt_tools::Option> options;
  for (const ReadCommand* command : commands)
    for (const qmt_tools::Option& o : options_of(*command)) {
      bool known = false;
      for (const qmt_tools::Option& k : options) known = known || std::string(k.name) == o.name;
      if (!known) options.push_back(o);
    }
  return options;
}

std::string read_parse(const ReadCommand& command, const qmt_tools::Arguments& args, std::time_t now,
                       ReadOptions* o, const OwnOption& own) {
  o->logs = logs_of(args);
  std::string problem = command.most_logs == 1 ? log_count_problem(command, o->logs.size()) : "";
  if (!problem.empty()) return problem;
  std::string other = args.other_than(read_option_names(command));
  if (!other.empty()) return command.refuse(command, other);
  GrepGiven grep;
  for (std::size_t k = 0; k < args.given.size(); ++k) {
    bool shared = false;
    if (!apply_shared(args.given[k], args.values[k], now, o, &grep, &shared, &problem)) return problem;
    if (!shared && own && !own(args.given[k], args.values[k], &problem)) return problem;
  }
  problem = filters_problem(args, grep, &o->filter);
  if (!problem.empty()) return problem;
  return log_count_problem(command, o->logs.size());
}

void say(const std::string& text) {
  std::cout.flush();
  std::fflush(stdout);
  std::cerr << "qmtlog: " << text << "\n";
}

void note(const std::string& file, const std::string& text) { say(file + ": " + text); }

}  // namespace qmtlog
