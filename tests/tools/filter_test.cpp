// The record filters: the values the command line gives and which records pass.
#include "tools/qmtlog/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qmtlog::Filter;
using qmtlog::RecordKey;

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
  EXPECT_TRUE(qmtlog::filter_add_location(&f, "console", &error));
  EXPECT_TRUE(qmtlog::filter_add_location(&f, "255", &error));
  EXPECT_EQ(f.locations, (std::vector<int>{3, 1, 255}));
  EXPECT_TRUE(qmtlog::filter_add_codes(&f, "13,0,255", &error));
  EXPECT_EQ(f.codes, (std::vector<int>{13, 0, 255}));
  // An earlier number is taken as the current one.
  EXPECT_TRUE(qmtlog::filter_add_message(&f, "2646", &error));
  EXPECT_TRUE(qmtlog::filter_add_message(&f, "-32768", &error));
  EXPECT_EQ(f.messages, (std::vector<int>{2354, -32768}));

  for (const char* bad : {"Server", "256", "-1", "", "3x", "serv"}) {
    error.clear();
    EXPECT_FALSE(qmtlog::filter_add_location(&f, bad, &error)) << bad;
    EXPECT_NE(error.find("--location"), std::string::npos);
  }
  for (const char* bad : {"", "13,", ",13", "13,,7", "256", "1 3", "-1"})
    EXPECT_FALSE(qmtlog::filter_add_codes(&f, bad, &error)) << bad;
  for (const char* bad : {"0", "32768", "-32769", "x", ""}) EXPECT_FALSE(qmtlog::filter_add_message(&f, bad, &error)) << bad;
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

  Filter since_only;
  since_only.since = 5;
  EXPECT_TRUE(qmtlog::filter_match_key(since_only, key(1, 1, 99999, 1)));
  EXPECT_FALSE(qmtlog::filter_match_key(since_only, key(1, 1, 0, 1)));
  Filter until_only;
  until_only.until = 5;
  EXPECT_TRUE(qmtlog::filter_match_key(until_only, key(1, 1, -7, 1)));
  EXPECT_FALSE(qmtlog::filter_match_key(until_only, key(1, 1, 6, 1)));
}

TEST(Filter, GrepIsAFixedStringWithOptionalCaseFolding) {
  Filter f;
  EXPECT_FALSE(qmtlog::filter_needs_text(f));
  f.grep = "No such.*";
  EXPECT_TRUE(qmtlog::filter_needs_text(f));
  EXPECT_TRUE(qmtlog::filter_match_text(f, "open: No such.* file"));
  EXPECT_FALSE(qmtlog::filter_match_text(f, "open: No such file"));  // no pattern, the bytes
  EXPECT_FALSE(qmtlog::filter_match_text(f, "open: no such.* file"));
  f.ignore_case = true;
  EXPECT_TRUE(qmtlog::filter_match_text(f, "OPEN: NO SUCH.* FILE"));
  EXPECT_TRUE(qmtlog::filter_match_text(f, "no such.*"));
  EXPECT_FALSE(qmtlog::filter_match_text(f, "no such."));
  // Folding covers the whole alphabet and stops at its ends: '@' '[' '`' '{' are their own.
  const std::pair<const char*, const char*> folded[] = {
      {"a", "A"}, {"Z", "z"}, {"z", "Z"}, {"mZa", "MzA"}};
  for (const auto& [grep, text] : folded) {
    f.grep = grep;
    EXPECT_TRUE(qmtlog::filter_match_text(f, text)) << grep << " in " << text;
  }
  const std::pair<const char*, const char*> kept[] = {
      {"[", "{"}, {"{", "["}, {"@", "`"}, {"`", "@"}, {"z", "{"}, {"Z", "["}};
  for (const auto& [grep, text] : kept) {
    f.grep = grep;
    EXPECT_FALSE(qmtlog::filter_match_text(f, text)) << grep << " in " << text;
  }
  // Bytes beyond ASCII are compared as they are.
  f.grep = "\xC4";
  EXPECT_FALSE(qmtlog::filter_match_text(f, "\xE4"));
  EXPECT_TRUE(qmtlog::filter_match_text(f, std::string("a\xC4", 2)));
}

}  // namespace
