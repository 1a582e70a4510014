// The companion tools' command lines, taken as GNU tools take them: long options
// "--name", "--name VALUE" and "--name=VALUE"; short ones "-x", "-x VALUE" and "-xVALUE",
// flags groupable, also before one that takes a value ("-ab", "-abVALUE", "-ab VALUE");
// options and operands in any order; "--" ends the options;
// "-" alone is an operand (standard input or output, as the tool reads or writes it).
// Also the exit codes both tools share.
#pragma once

#include <string>
#include <vector>

namespace qmt_tools {

inline constexpr int kExitOk = 0;        // done
inline constexpr int kExitBadInput = 1;  // a bad, unreadable or unwritable input or output
inline constexpr int kExitUsage = 2;     // the command line is wrong

struct Option {
  const char* name;        // the long name, without "--"
  char letter;             // the short name, or 0 for none
  const char* value_name;  // what the value is ("a log name"), or nullptr for a flag
  bool repeatable = false;  // a value option that may be given more than once
  // The value of a number option given without one (-n alone stands for -n 10): its value
  // is then attached ("-n5", "--lines=5") or the next argument when that is a whole
  // number, else this. nullptr: the value must be given.
  const char* implied = nullptr;
};

struct Arguments {
  std::vector<std::string> operands;
  // Long names of the options given, in order: a flag once, a repeatable option as often
  // as given.
  std::vector<std::string> given;
  std::vector<std::string> values;  // the value of each given option ("" for a flag)
  bool has(const std::string& name) const;
  // The value of the option name (its first), or "" where it was not given.
  std::string value(const std::string& name) const;
  // The first option given that is not among names, or "" where there is none.
  std::string other_than(const std::vector<std::string>& names) const;
};

// Sorts argv[1..argc-1] by the table options into *out; the empty text when they were
// good, else the problem, such as "unknown option --bogus".
std::string args_parse(int argc, char** argv, const std::vector<Option>& options, Arguments* out);

}  // namespace qmt_tools
