// The record filters: the values the command line gives and which records pass.
#include "tools/qmtlog/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qmtlog::Filter;
using qmtlog::RecordKey;

// The arguments from primary on fill the message slots 0 to 3 in order; those left out are 0.
RecordKey key(int location, int code, std::int64_t time, int primary, int advanced = 0, int info = 0, int log = 0) {
  RecordKey k;
  k.location = location;
  k.return_code = code;
  k.capture_time = time;
  k.messages[0] = primary;
  k.messages[1] = advanced;
  k.messages[2] = info;
  k.messages[3] = log;
  return k;
}

TEST(Filter, CommandLineValuesAreReadOrRefused) {
  Filter f;
  std::string error;
  EXPECT_TRUE(qmtlog::filter_add_location(&f, "server", &error));
  EXPECT_TRUE(qmtlog::filter_add_location(&f, "console,255", &error));
  EXPECT_EQ(f.locations, (std::vector<int>{3, 1, 255}));
  EXPECT_TRUE(qmtlog::filter_add_codes(&f, "13,0,255", &error));
  EXPECT_EQ(f.codes, (std::vector<int>{13, 0, 255}));
  // An earlier number is taken as the current one.
  EXPECT_TRUE(qmtlog::filter_add_message(&f, "2646", &error));
  EXPECT_TRUE(qmtlog::filter_add_message(&f, "-32768,101", &error));
  EXPECT_EQ(f.messages, (std::vector<int>{2354, -32768, 101}));
  // Each list has its excluded side.
  EXPECT_TRUE(qmtlog::filter_add_location(&f, "client,master", &error, true));
  EXPECT_TRUE(qmtlog::filter_add_codes(&f, "7", &error, true));
  EXPECT_TRUE(qmtlog::filter_add_message(&f, "2646,117", &error, true));
  EXPECT_EQ(f.not_locations, (std::vector<int>{2, 4}));
  EXPECT_EQ(f.not_codes, (std::vector<int>{7}));
  EXPECT_EQ(f.not_messages, (std::vector<int>{2354, 117}));

  // A list with one bad piece adds nothing.
  for (const char* bad : {"Server", "256", "-1", "", "3x", "serv", "client,", ",client", "client,,server", "client, server"}) {
    error.clear();
    EXPECT_FALSE(qmtlog::filter_add_location(&f, bad, &error)) << bad;
    EXPECT_NE(error.find("--location takes"), std::string::npos) << error;
    EXPECT_FALSE(qmtlog::filter_add_location(&f, bad, &error, true)) << bad;
    EXPECT_NE(error.find("--not-location takes"), std::string::npos) << error;
  }
  EXPECT_EQ(f.locations.size(), 3u);
  EXPECT_EQ(f.not_locations.size(), 2u);
  for (const char* bad : {"", "13,", ",13", "13,,7", "256", "1 3", "-1", "7,x"}) {
    EXPECT_FALSE(qmtlog::filter_add_codes(&f, bad, &error)) << bad;
    EXPECT_FALSE(qmtlog::filter_add_codes(&f, bad, &error, true)) << bad;
  }
  EXPECT_EQ(f.codes.size(), 3u);
  EXPECT_EQ(error, "--not-code takes return codes 0 to 255, separated by commas, not '7,x'");
  for (const char* bad : {"0", "32768", "-32769", "x", "", "101,0"}) EXPECT_FALSE(qmtlog::filter_add_message(&f, bad, &error)) << bad;
  EXPECT_EQ(f.messages.size(), 3u);
}

TEST(Filter, EveryFilterGivenMustHold) {
  Filter none;
  EXPECT_TRUE(qmtlog::filter_match_key(none, key(2, 13, 0, 101)));

  Filter f;
  f.locations = {3};
  f.codes = {13, 7};
  f.messages = {2354};
  f.since = 1000;
  f.until = 2000;
  struct Case {
    RecordKey key;
    bool passes;
  };
  const Case cases[] = {
      {key(3, 13, 1000, 2354), true},           // the lower end is included
      {key(3, 7, 2000, 0, 0, 0, 2354), true},   // the upper end too; the log slot counts
      {key(3, 7, 1500, 101, 2646), true},       // an earlier number is its current one
      {key(2, 13, 1500, 2354), false},          // location
      {key(3, 12, 1500, 2354), false},          // code
      {key(3, 13, 1500, 101, 117), false},      // message
      {key(3, 13, 999, 2354), false},           // before the range
      {key(3, 13, 2001, 2354), false},          // after it
      {key(3, 13, 0, 2354), false},             // no capture time: outside every range
  };
  for (const Case& c : cases)
    EXPECT_EQ(qmtlog::filter_match_key(f, c.key), c.passes)
        << c.key.location << " " << c.key.return_code << " " << c.key.capture_time;

  // Excluded values refuse a record even where no wanted list is given.
  Filter excluding;
  excluding.not_locations = {1};
  excluding.not_codes = {16};
  excluding.not_messages = {2354};
  const Case excluded[] = {
      {key(2, 13, 0, 101), true},
      {key(1, 13, 0, 101), false},              // location
      {key(2, 16, 0, 101), false},              // code
      {key(2, 13, 0, 101, 0, 0, 2646), false},  // an earlier number of an excluded message, in the log slot
  };
  for (const Case& c : excluded) EXPECT_EQ(qmtlog::filter_match_key(excluding, c.key), c.passes) << c.key.location;
  // Wanted and excluded together: both hold.
  excluding.codes = {13, 16};
  EXPECT_TRUE(qmtlog::filter_match_key(excluding, key(3, 13, 0, 101)));
  EXPECT_FALSE(qmtlog::filter_match_key(excluding, key(3, 7, 0, 101)));
  EXPECT_FALSE(qmtlog::filter_match_key(excluding, key(3, 16, 0, 101)));

  Filter since_only;
  since_only.since = 5;
  EXPECT_TRUE(qmtlog::filter_match_key(since_only, key(1, 1, 99999, 1)));
  EXPECT_FALSE(qmtlog::filter_match_key(since_only, key(1, 1, 0, 1)));
  Filter until_only;
  until_only.until = 5;
  EXPECT_TRUE(qmtlog::filter_match_key(until_only, key(1, 1, -7, 1)));
  EXPECT_FALSE(qmtlog::filter_match_key(until_only, key(1, 1, 6, 1)));
}

TEST(Filter, GrepMatchesAPatternOrAFixedStringWithItsCaseRule) {
  using qmtlog::GrepCase;
  Filter none;
  EXPECT_FALSE(qmtlog::filter_needs_text(none));
  EXPECT_TRUE(qmtlog::filter_match_text(none, "anything"));
  struct Case {
    const char* pattern;
    bool fixed;
    GrepCase grep_case;
    std::string text;
    bool matches;
  };
  const GrepCase kBy = GrepCase::kByPattern;
  const Case cases[] = {
      {"No such.*file", false, kBy, "open: No such file", true},
      {"No such", false, kBy, "open: no such file", false},      // an upper-case letter: case counts
      {"no such", false, kBy, "OPEN: NO SUCH FILE", true},       // none: any case
      {"\\S+\\.cpp$", false, kBy, "MOD.CPP", true},              // \S names a class, no letter
      {"\\S+\\.cpp$", false, kBy, "mod.cpp x", false},
      {"^QMT01(01|17):", false, kBy, "QMT0117: No such file", true},
      {"^QMT01(01|17):", false, kBy, "x QMT0117:", false},
      {"No", false, GrepCase::kIgnore, "no", true},
      {"no", false, GrepCase::kSensitive, "No", false},
      {"no", false, GrepCase::kSensitive, "no", true},
      // A fixed string is taken as it stands, with the same case rule.
      {"No such.*", true, kBy, "open: No such.* file", true},
      {"No such.*", true, kBy, "open: No such file", false},
      {"no such.*", true, kBy, "OPEN: NO SUCH.* FILE", true},
      {"a.c", true, kBy, "abc", false},
      {"\\S", true, kBy, "\\s", false},  // in a fixed string S is a letter
      {"[", true, kBy, "{", false},
      {"@", true, kBy, "`", false},
      {"z", true, kBy, "Z", true},
      {"Z", true, GrepCase::kIgnore, "z", true},
      {"Z", true, GrepCase::kIgnore, "[", false},
      // Well-formed UTF-8 is matched by characters, folded beyond ASCII too.
      {"^caf.$", false, kBy, "caf\xC3\xA9", true},
      {"\xC3\xA9t\xC3\xA9", false, kBy, "\xC3\x89T\xC3\x89", true},
      // Other texts byte by byte: no error, no crash, a dot is one byte.
      {"^caf.\\sau", false, kBy, "caf\xE9 au lait", true},
      {"lait$", false, kBy, "caf\xE9 au \xFF\xFE lait", true},
      {"^caf.$", false, kBy, "caf\xC3", true},     // a cut character
      {"\xE9", true, kBy, "caf\xE9", true},        // a pattern that is no UTF-8 itself
      {"\xC4", true, kBy, "\xE4", false},          // bytes beyond ASCII are not folded
      {"\xE9", true, kBy, "caf\xC3\xA9", false},
      // Overlong forms, surrogates and cut sequences are no UTF-8: byte by byte.
      {"^a.b$", false, kBy, "a\xC0\x80" "b", false},
      {"^a..b$", false, kBy, "a\xC0\x80" "b", true},
      {"^a...b$", false, kBy, "a\xED\xA0\x80" "b", true},
      {"^a.b$", false, kBy, "a\xF4\x8F\xBF\xBF" "b", true},      // U+10FFFF, one character
      {"^a....b$", false, kBy, "a\xF4\x90\x80\x80" "b", true},   // past it, four bytes
      {"^a.b$", false, kBy, "a\xF0\x90\x80\x80" "b", true},
      {"^a...b$", false, kBy, "a\xF0\x8F\xBF\xBF" "b", false},  // overlong: four bytes
      {"^a...b$", false, kBy, "a\xE0\x9F\xBF" "b", true},      // overlong: three bytes
      {"^a.b$", false, kBy, "a\xE0\xA0\x80" "b", true},        // U+0800, the first of three
      {"^a.b$", false, kBy, "a\xE1\x80\x80" "b", true},        // U+1000
      {"^.{9}\\xFF", false, kBy, "abcdefghi\xFF", true},      // past the first eight bytes
      {"^.{9}\\x{e9}", false, kBy, "abcdefghi\xC3\xA9", true},
      // A character beyond a byte has no byte form: texts that are no UTF-8 are matched in
      // their well-formed stretches.
      {"\\x{263A}", false, kBy, "smile \xE2\x98\xBA", true},
      {"\\x{263A}", false, kBy, "\xFF smile \xE2\x98\xBA", true},
      {"\\x{263A}", false, kBy, "\xFF smile", false},
  };
  for (const Case& c : cases) {
    Filter f;
    std::string error;
    ASSERT_TRUE(qmtlog::filter_set_grep(&f, c.pattern, c.fixed, c.grep_case, &error)) << c.pattern << ": " << error;
    EXPECT_TRUE(qmtlog::filter_needs_text(f));
    EXPECT_EQ(qmtlog::filter_match_text(f, c.text), c.matches) << c.pattern << " in " << c.text;
    // A copy of the filter matches alike.
    Filter copy = f;
    EXPECT_EQ(qmtlog::filter_match_text(copy, c.text), c.matches) << c.pattern;
  }
}

TEST(Filter, APatternThatDoesNotCompileIsRefusedWithItsReason) {
  const std::pair<const char*, const char*> bad[] = {
      {"a(b", "--grep 'a(b': missing closing parenthesis at offset 3"},
      {"x[", "--grep 'x[': missing terminating ] for character class at offset 2"},
      {"*x", "--grep '*x': quantifier does not follow a repeatable item at offset 0"},
      {"\xE9(", "--grep '\xE9(': missing closing parenthesis at offset 2"},  // no UTF-8: told as bytes
  };
  for (const auto& [pattern, reason] : bad) {
    Filter f;
    std::string error;
    EXPECT_FALSE(qmtlog::filter_set_grep(&f, pattern, false, qmtlog::GrepCase::kByPattern, &error));
    EXPECT_EQ(error, reason);
    EXPECT_FALSE(qmtlog::filter_needs_text(f));
    // As a fixed string it is its characters.
    EXPECT_TRUE(qmtlog::filter_set_grep(&f, pattern, true, qmtlog::GrepCase::kByPattern, &error));
    EXPECT_TRUE(qmtlog::filter_match_text(f, std::string("..") + pattern + ".."));
  }
}

}  // namespace
