// The tools' shared command-line parser: each line of words taken apart into the options
// given, their values and the operands, or refused with its problem.
#include "tools/common/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A table of the kinds of option there are: flags, a value that must be given, a value
// that may be left out (number options), a repeatable one.
const std::vector<qmt_tools::Option> kOptions = {
    {"reverse", 'r', nullptr},
    {"follow", 'f', nullptr},
    {"output", 'o', "a name"},
    {"lines", 'n', "a number", false, "10"},
    {"code", 0, "codes", true},
    {"depth", 0, "a number", false, "3"},
};

struct Line {
  std::vector<std::string> words;  // after the program name
  std::string parsed;              // "name=value ..." then "| operands", or the problem
};

// The options given and the operands in one line of text.
std::string shown(const qmt_tools::Arguments& a) {
  std::string text;
  for (std::size_t k = 0; k < a.given.size(); ++k) text += a.given[k] + "=" + a.values[k] + " ";
  text += "|";
  for (const std::string& o : a.operands) text += " " + o;
  return text;
}

TEST(ToolArgs, EachLineIsTakenApartOrRefused) {
  const std::vector<Line> lines = {
      // Lines that worked before number options could leave their value out.
      {{"-o", "x", "a"}, "output=x | a"},
      {{"-ox", "a"}, "output=x | a"},
      {{"--output", "x", "a"}, "output=x | a"},
      {{"--output=x", "a"}, "output=x | a"},
      {{"-rf", "a"}, "reverse= follow= | a"},
      {{"-rfox", "a"}, "reverse= follow= output=x | a"},
      {{"-rfo", "x", "a"}, "reverse= follow= output=x | a"},
      {{"-n", "5", "a"}, "lines=5 | a"},
      {{"-n5", "a"}, "lines=5 | a"},
      {{"--lines", "5", "a"}, "lines=5 | a"},
      {{"--lines=5", "a"}, "lines=5 | a"},
      {{"a", "-r", "-", "b"}, "reverse= | a - b"},
      {{"-r", "-r", "a"}, "reverse= | a"},
      {{"--code", "1", "--code=2,3"}, "code=1 code=2,3 |"},
      {{"--", "-r", "--lines"}, "| -r --lines"},
      // Grouped short options before a number, attached or apart.
      {{"-rn", "5", "a"}, "reverse= lines=5 | a"},
      {{"-rn5", "a"}, "reverse= lines=5 | a"},
      {{"-frn", "0"}, "follow= reverse= lines=0 |"},
      {{"-n", "9", "a"}, "lines=9 | a"},
      {{"--lines", "1903"}, "lines=1903 |"},
      // A number option alone, or before what is no number.
      {{"-n"}, "lines=10 |"},
      {{"-rn"}, "reverse= lines=10 |"},
      {{"-n", "a.log"}, "lines=10 | a.log"},
      {{"--lines", "a.log"}, "lines=10 | a.log"},
      {{"--lines"}, "lines=10 |"},
      {{"-n", "-r", "a"}, "lines=10 reverse= | a"},
      {{"-n", "5x"}, "lines=10 | 5x"},
      {{"-n", "--", "5"}, "lines=10 | 5"},
      {{"--depth", "--lines", "7"}, "depth=3 lines=7 |"},
      // An attached value is the value, whatever it is; the command judges it.
      {{"-nx", "a"}, "lines=x | a"},
      {{"-nr", "a"}, "lines=r | a"},
      {{"--lines=x", "a"}, "lines=x | a"},
      // Refused.
      {{"-o"}, "option -o needs a name"},
      {{"-ro"}, "option -o needs a name"},
      {{"--output"}, "option --output needs a name"},
      {{"--output="}, "option --output needs a name"},
      {{"--lines="}, "option --lines needs a number"},
      {{"-o", ""}, "option -o needs a name"},
      {{"-n", "1", "-n", "2"}, "more than one -n"},
      {{"-n", "--lines", "2"}, "more than one --lines"},
      {{"-rx"}, "unknown option -x"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--reverse=yes"}, "option --reverse takes no value"},
  };
  for (const Line& line : lines) {
    std::vector<std::string> words = {"tool"};
    words.insert(words.end(), line.words.begin(), line.words.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    qmt_tools::Arguments a;
    std::string problem = qmt_tools::args_parse(static_cast<int>(argv.size()), argv.data(), kOptions, &a);
    std::string said;
    for (const std::string& w : line.words) said += w + " ";
    EXPECT_EQ(problem.empty() ? shown(a) : problem, line.parsed) << said;
  }
}

}  // namespace
