// The reading commands' command line taken apart: which options a command takes, how it
// refuses the others, the log count, and its own options taken in the order given.
#include "tools/qmtlog/read_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Line {
  std::vector<std::string> words;  // after the program name
  std::string problem;
};

qmt_tools::Arguments parsed(const std::vector<qmtlog::ReadCommand*>& commands, const std::vector<std::string>& words) {
  std::vector<std::string> argv_text = {"qmtlog"};
  argv_text.insert(argv_text.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : argv_text) argv.push_back(w.data());
  std::vector<const qmtlog::ReadCommand*> all(commands.begin(), commands.end());
  qmt_tools::Arguments a;
  std::string problem = qmt_tools::args_parse(static_cast<int>(argv.size()), argv.data(), qmtlog::read_options_of(all), &a);
  EXPECT_EQ(problem, "");
  return a;
}

const std::string kNotATime =
    "--since takes a time such as 2026-12-24, \"2026-12-24 06:00\", 2026-12-24T06:00:00Z, -15min, -2h, -1d, today, "
    "yesterday or now, not 'bad'";

TEST(ReadOptions, EachCommandTakesItsOwnAndTheSharedOptionsOnly) {
  qmtlog::ReadCommand one{"one", {{"alpha", 0, nullptr}, {"beta", 'b', "a value"}}, false, true, 1,
                          qmtlog::ReadCommand::refuse_listing};
  qmtlog::ReadCommand many{"many", {{"gamma", 'g', "a value"}}, true, false, 3};
  EXPECT_EQ(qmtlog::read_option_names(one), (std::vector<std::string>{"json", "resync", "rotated", "alpha", "beta"}));
  const std::vector<Line> lines = {
      {{"one", "x.log", "-g", "1"}, "one takes only --json, --resync, --rotated, --alpha and --beta"},
      {{"one", "--since", "today", "x.log"}, "one takes only --json, --resync, --rotated, --alpha and --beta"},
      // A command of one log counts its logs first.
      {{"one", "-g", "1"}, "one needs one log"},
      {{"one", "x.log", "y.log", "-g", "1"}, "one takes only one log"},
      {{"one", "-b", "bad", "x.log"}, "bad value"},
      {{"one", "--alpha", "--json", "--resync", "-b", "1", "x.log"}, ""},
      {{"many", "--json", "x.log"}, "many takes no --json"},
      {{"many", "--alpha", "x.log"}, "many takes no --alpha"},
      {{"many", "-g", "1"}, "many needs a log"},
      {{"many", "-g", "bad"}, "bad value"},
      {{"many", "a", "b", "c"}, ""},
      {{"many", "a", "b", "c", "d"}, "many reads at most 3 logs"},
      // Values are taken in the order given, shared and own alike.
      {{"many", "-g", "bad", "--since", "bad", "x.log"}, "bad value"},
      {{"many", "--since", "bad", "-g", "bad", "x.log"}, kNotATime},
  };
  for (const Line& line : lines) {
    std::string shown;
    for (const std::string& w : line.words) shown += " " + w;
    SCOPED_TRACE(shown);
    qmt_tools::Arguments a = parsed({&one, &many}, line.words);
    qmtlog::ReadOptions o;
    std::string problem = qmtlog::read_parse(line.words.front() == "one" ? one : many, a, 0, &o,
                                             [](const std::string&, const std::string& v, std::string* error) {
                                               if (v != "bad") return true;
                                               *error = "bad value";
                                               return false;
                                             });
    EXPECT_EQ(problem, line.problem);
  }
}

TEST(ReadOptions, TheSharedOptionsAndTheLogsAreTaken) {
  qmtlog::ReadCommand command{"c", {{"own", 0, "a value", true}}, true, true, 4};
  qmt_tools::Arguments a = parsed({&command}, {"c", "--own", "1", "--code", "13", "a.log", "--since", "2026-12-24",
                                               "-i", "--grep", "text", "--own=2", "--json", "--resync", "b.log"});
  qmtlog::ReadOptions o;
  std::vector<std::string> own;
  EXPECT_EQ(qmtlog::read_parse(command, a, 0, &o,
                               [&own](const std::string& name, const std::string& v, std::string*) {
                                 own.push_back(name + "=" + v);
                                 return true;
                               }),
            "");
  EXPECT_EQ(own, (std::vector<std::string>{"own=1", "own=2"}));
  EXPECT_EQ(o.logs, (std::vector<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(o.filter.codes, (std::vector<int>{13}));
  EXPECT_TRUE(o.filter.since.has_value());
  EXPECT_FALSE(o.filter.until.has_value());
  EXPECT_EQ(o.filter.grep, "text");
  EXPECT_TRUE(o.filter.ignore_case);
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.resync);
}

}  // namespace
