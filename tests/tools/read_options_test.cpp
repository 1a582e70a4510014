// The reading commands' command line taken apart: which options a command takes, how it
// refuses the others, the log count, and its own options taken in the order given.
#include "tools/qmtlog/read_options.h"
#include "tools/qmtlog/show.h"
#include "tools/qmtlog/stats_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of a test table: the command line as typed, and the exact text read_parse must return
// for it. An empty problem means the line is accepted.
struct Line {
  std::vector<std::string> words;  // after the program name
  std::string problem;
};

// Parses words against one table holding the options of all the commands given. An option of
// another command therefore passes here and is left for read_parse to refuse. A failed parse fails
// the test, but the arguments are still returned.
qmt_tools::Arguments parsed(const std::vector<qmtlog::ReadCommand*>& commands, const std::vector<std::string>& words) {
  std::vector<std::string> argv_text = {"qmtlog"};
  argv_text.insert(argv_text.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers go straight into the strings of argv_text, so they are taken only after the last
  // insert: a later one could move the strings.
  for (std::string& w : argv_text) argv.push_back(w.data());
  // A vector of pointers to const is another type with no conversion from the one passed in, hence
  // the copy.
  std::vector<const qmtlog::ReadCommand*> all(commands.begin(), commands.end());
  qmt_tools::Arguments a;
  std::string problem = qmt_tools::args_parse(static_cast<int>(argv.size()), argv.data(), qmtlog::read_options_of(all), &a);
  EXPECT_EQ(problem, "");
  return a;
}

// The message ends in the value as it was given, so it fits only a --since of bad.
const std::string kNotATime =
    "--since takes a time as YYYY-MM-DD[ HH:MM[:SS]] (T for the blank, a zone Z, UTC or +HH:MM after), HH:MM[:SS] of "
    "today, the report's \"Wed Mar 14 09:28:07 2001\", @SECONDS, -N UNIT, +N UNIT or \"N UNIT ago\" (UNIT s, min, h, "
    "d or w), now, today, yesterday or tomorrow; not 'bad'";

TEST(ReadOptions, EachCommandTakesItsOwnAndTheSharedOptionsOnly) {
  // The two flags say whether the command takes the shared filters, such as --since, and whether
  // it takes --json; the number is the most logs it reads. With refuse_listing a refusal names all
  // the options taken, while many, without it, names just the one refused.
  qmtlog::ReadCommand one{"one", {{"alpha", 0, nullptr}, {"beta", 'b', "a value"}}, false, true, 1,
                          qmtlog::ReadCommand::refuse_listing};
  qmtlog::ReadCommand many{"many", {{"gamma", 'k', "a value"}}, true, false, 3};
  // The shared options come first, then the command's own in their declared order, the same order
  // as in the refusal below.
  EXPECT_EQ(qmtlog::read_option_names(one), (std::vector<std::string>{"json", "resync", "rotated", "alpha", "beta"}));
  // The first word picks the command and is not counted as a log: many with a, b and c is within
  // its limit of 3. Without a log, one complains of the count even before a foreign -k, whereas
  // many reads its options first and so reports the bad value.
  const std::vector<Line> lines = {
      {{"one", "x.log", "-k", "1"}, "one takes only --json, --resync, --rotated, --alpha and --beta"},
      {{"one", "--since", "today", "x.log"}, "one takes only --json, --resync, --rotated, --alpha and --beta"},
      // A command of one log counts its logs first.
      {{"one", "-k", "1"}, "one needs one log"},
      {{"one", "x.log", "y.log", "-k", "1"}, "one takes only one log"},
      {{"one", "-b", "bad", "x.log"}, "bad value"},
      {{"one", "--alpha", "--json", "--resync", "-b", "1", "x.log"}, ""},
      {{"many", "--json", "x.log"}, "many takes no --json"},
      {{"many", "--alpha", "x.log"}, "many takes no --alpha"},
      {{"many", "-k", "1"}, "many needs a log"},
      {{"many", "-k", "bad"}, "bad value"},
      {{"many", "a", "b", "c"}, ""},
      {{"many", "a", "b", "c", "d"}, "many reads at most 3 logs"},
      // Values are taken in the order given, shared and own alike.
      {{"many", "-k", "bad", "--since", "bad", "x.log"}, "bad value"},
      {{"many", "--since", "bad", "-k", "bad", "x.log"}, kNotATime},
  };
  for (const Line& line : lines) {
    std::string shown;
    for (const std::string& w : line.words) shown += " " + w;
    // Names the command line in every failure of this round, one raised inside parsed included.
    SCOPED_TRACE(shown);
    qmt_tools::Arguments a = parsed({&one, &many}, line.words);
    qmtlog::ReadOptions o;
    // A current time of 0 will do, as no row gets as far as resolving a relative time.
    std::string problem = qmtlog::read_parse(line.words.front() == "one" ? one : many, a, 0, &o,
                                             [](const std::string&, const std::string& v, std::string* error) {
                                               // Plays the command's own check of a value: the
                                               // error set here has to come back unchanged as the
                                               // result of read_parse.
                                               if (v != "bad") return true;
                                               *error = "bad value";
                                               return false;
                                             });
    EXPECT_EQ(problem, line.problem);
  }
}

TEST(ReadOptions, TheSharedOptionsAndTheLogsAreTaken) {
  qmtlog::ReadCommand command{"c", {{"own", 0, "a value", true}}, true, true, 4};
  // The logs stand between the options, and --own comes once with its value as a separate word and
  // once joined by an equals sign.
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
  // Only the command's own options reach the callback, in the order given; the 13 of --code goes
  // to the filter instead.
  EXPECT_EQ(own, (std::vector<std::string>{"own=1", "own=2"}));
  EXPECT_EQ(o.logs, (std::vector<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(o.filter.codes, (std::vector<int>{13}));
  EXPECT_TRUE(o.filter.since.has_value());
  EXPECT_FALSE(o.filter.until.has_value());
  // -i before or after the pattern.
  EXPECT_TRUE(qmtlog::filter_match_text(o.filter, "a TEXT"));
  // Shows that the pattern is really searched for, so the match above is owed to -i and not to a
  // filter that lets everything through.
  EXPECT_FALSE(qmtlog::filter_match_text(o.filter, "a txt"));
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.resync);
}

// The filters that only make sense together, checked once every option is read.
TEST(ReadOptions, TheFiltersAreCheckedTogether) {
  qmtlog::ReadCommand command{"c", {}, true, false, 4};
  // The pattern of one parenthesis ends at offset 1, where the closing one is missed. The last row
  // is accepted because --grep-fixed takes the same character literally and equal dates are not in
  // the wrong order.
  const std::vector<Line> lines = {
      {{"c", "-i", "a.log"}, "-i needs --grep or --grep-fixed"},
      {{"c", "--case-sensitive", "a.log"}, "--case-sensitive needs --grep or --grep-fixed"},
      {{"c", "--grep", "x", "-i", "--case-sensitive", "a.log"}, "-i and --case-sensitive do not go together"},
      {{"c", "--grep", "x", "--grep-fixed", "y", "a.log"}, "--grep and --grep-fixed do not go together"},
      {{"c", "--grep", "(", "a.log"}, "--grep '(': missing closing parenthesis at offset 1"},
      {{"c", "--since", "2026-12-24", "--until", "2026-12-23", "a.log"},
       "--since '2026-12-24' is later than --until '2026-12-23'"},
      {{"c", "--until", "today", "--since", "now", "a.log"}, "--since 'now' is later than --until 'today'"},
      {{"c", "--not-code", "7,x", "a.log"}, "--not-code takes return codes 0 to 255, separated by commas, not '7,x'"},
      {{"c", "--since", "2026-12-24", "--until", "2026-12-24", "--grep-fixed", "(", "-i", "a.log"}, ""},
  };
  for (const Line& line : lines) {
    qmt_tools::Arguments a = parsed({&command}, line.words);
    qmtlog::ReadOptions o;
    // The time given is 2026-12-24 06:30:15 UTC, not a midnight, so now falls after the start of
    // today. A row needs at least two words, since the second labels the failure.
    EXPECT_EQ(qmtlog::read_parse(command, a, 1798093815, &o), line.problem) << line.words[1];
  }
}

}  // namespace

namespace {

// The tool parses one table for every command: a letter taken twice would go to the first.
TEST(ReadOptions, NoTwoOptionsOfTheReadingCommandsShareALetter) {
  std::vector<qmt_tools::Option> options = qmtlog::read_options_of({&qmtlog::show_command(), &qmtlog::stats_command()});
  std::string letters;
  // A letter of 0 marks an option with a long name only; several of these may stand in the table
  // without clashing.
  for (const qmt_tools::Option& o : options)
    if (o.letter != 0) {
      EXPECT_EQ(letters.find(o.letter), std::string::npos) << o.letter;
      // Added only after the search, or each letter would find itself.
      letters += o.letter;
    }
  // make's -o and the tool's -h stand beside them.
  EXPECT_EQ(letters.find_first_of("oh"), std::string::npos);
}

}  // namespace
