// The command lines of the commands that read logs (check, dump, show, stats): the
// options they share and the log operands, declared once here; each command declares its
// own options beside it and is refused, in its own words, an option it does not take.
// Also the tool's notes on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/args.h"
#include "tools/qmtlog/filter.h"

namespace qmtlog {

// What the shared options and the operands say.
struct ReadOptions {
  Filter filter;
  bool json = false;
  bool resync = false;
  bool rotated = false;           // each log names a rotated set: LOG.N[.gz|.xz|.zst] ... LOG.1, LOG
  std::vector<std::string> logs;  // operands: PATH or NAME=PATH
};

// A reading command that takes any number of logs (at least one): one that merges them
// opens only as many at a time as the descriptor limit allows.
inline constexpr std::size_t kAnyLogs = SIZE_MAX;

// One reading command: which shared options it takes, its own, and how many logs.
struct ReadCommand {
  const char* name;
  std::vector<qmt_tools::Option> own;  // the options only this command takes
  bool filters = false;                // --since, --until, --[not-]location, --[not-]code, --[not-]message,
                                       // --grep, --grep-fixed, -i, --case-sensitive
  bool json = false;
  std::size_t most_logs = 1;           // 1: exactly one log; kAnyLogs: no bound
  // The words for an option given that the command does not take (by its long name).
  std::function<std::string(const ReadCommand&, const std::string& option)> refuse = refuse_by_name;

  static std::string refuse_by_name(const ReadCommand& command, const std::string& option);
  // "NAME takes only --a and --b": the options it takes, listed.
  static std::string refuse_listing(const ReadCommand& command, const std::string& option);
};

// The long names of every option command takes, shared and its own.
std::vector<std::string> read_option_names(const ReadCommand& command);

// The shared options and the own options of every command, each once, for the tool's table.
std::vector<qmt_tools::Option> read_options_of(const std::vector<const ReadCommand*>& commands);

// Takes one of command's own options (its long name and value) given on the line, in the
// order given among the shared ones; false with the problem set for a bad value.
using OwnOption = std::function<bool(const std::string& name, const std::string& value, std::string* problem)>;

// Checks that args holds only command's options, takes the shared ones into *options,
// each own option through own, and the logs (the operands after the command); an empty
// result means they were good. Relative times are taken against now.
std::string read_parse(const ReadCommand& command, const qmt_tools::Arguments& args, std::time_t now,
                       ReadOptions* options, const OwnOption& own = nullptr);

// ---- The tool's words on standard error, each after what went to standard output ----

// "qmtlog: TEXT".
void say(const std::string& text);
// "qmtlog: FILE: TEXT", file as the user sees it.
void note(const std::string& file, const std::string& text);

}  // namespace qmtlog
