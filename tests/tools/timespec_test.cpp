// Times typed on the command line: each form against a fixed moment and a fixed zone.
#include "tools/qmtlog/timespec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using qmtlog::time_parse;

// Local time is two hours east of UTC without clock changes while a test runs.
class TimeParse : public ::testing::Test {
 protected:
  // Must run before time_parse is called, as forms without a zone are read as local time.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copies the value, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable. An empty optional records that TZ was not set at all.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // POSIX counts the offset westwards, so -2 means two hours ahead of UTC.
    setenv("TZ", "XST-2", 1);
    // Makes the C library take up the new TZ.
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

// 2026-12-24 06:30:15 UTC, 08:30:15 local.
constexpr std::time_t kNow = 1798093815;
// Lies 30615 seconds, or 8:30:15, before kNow.
constexpr std::int64_t kLocalMidnight = 1798063200;  // 2026-12-24 00:00 local = 2026-12-23 22:00 UTC

TEST_F(TimeParse, EveryFormGivesItsMoment) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"2026-12-24", kLocalMidnight},
      {"2026-12-24 06:00", kLocalMidnight + 6 * 3600},
      {"2026-12-24T06:00:09", kLocalMidnight + 6 * 3600 + 9},
      {"2026-12-24T06:00:00Z", 1798092000},
      {"2026-12-24 06:00:00+01:00", 1798092000 - 3600},
      {"2026-12-24T06:00-0130", 1798092000 + 5400},
      {"2026-12-24T06:00+03", 1798092000 - 3 * 3600},
      {"2026-12-24T06:00-23:59", 1798092000 + 23 * 3600 + 59 * 60},
      {"2026-12-24 06:00:59 UTC", 1798092059},
      {"2000-02-29 23:59:59Z", 951868799},
      {"1969-12-31T23:59:59Z", -1},
      {"06:15", kLocalMidnight + 6 * 3600 + 15 * 60},
      {"now", kNow},
      {"today", kLocalMidnight},
      {"yesterday", kLocalMidnight - 86400},
      {"tomorrow", kLocalMidnight + 86400},
      {"-15min", kNow - 900},
      {"-2h", kNow - 7200},
      {"-1d", kNow - 86400},
      {"+30s", kNow + 30},
      {"-1w", kNow - 7 * 86400},
      {"-3minutes", kNow - 180},
      {"-999999999s", kNow - 999999999},
      // A zone after a blank, or UTC for Z; a zone after a date alone.
      {"2026-12-24 06:00:00 UTC", 1798092000},
      {"2026-12-24T06:00UTC", 1798092000},
      {"2026-12-24 06:00 Z", 1798092000},
      {"2026-12-24 06:00 +02:00", 1798092000 - 7200},
      {"2026-12-24 06:00:00 -05:30", 1798092000 + 5 * 3600 + 1800},
      {"2026-12-24 UTC", 1798070400},
      {"2026-12-24 +02:00", 1798070400 - 7200},
      // Seconds since 1970.
      {"@1798093815", kNow},
      {"@0", 0},
      {"@-86400", -86400},
      // Back from now, as journal readers write it.
      {"1 hour ago", kNow - 3600},
      {"90s ago", kNow - 90},
      {"2 weeks  ago", kNow - 14 * 86400},
      {"5 min ago", kNow - 300},
      {"3 days ago", kNow - 3 * 86400},
      {"1 sec ago", kNow - 1},
      {"-90s", kNow - 90},
      {"-1h", kNow - 3600},
      {"-15 min", kNow - 900},
      {"+2 hours", kNow + 7200},
      // The report's own form, local time; a day below 10 padded with a blank.
      {"Thu Dec 24 06:00:00 2026", kLocalMidnight + 6 * 3600},
      {"Wed Mar 14 09:28:07 2001", 984554887},
      {"Sun Mar  4 09:28:07 2001", 984554887 - 10 * 86400},
      {"Sun Mar 4 09:28:07 2001", 984554887 - 10 * 86400},
      {"thu DEC 24 06:00 2026", kLocalMidnight + 6 * 3600},
  };
  for (const Case& c : cases) {
    std::optional<std::int64_t> t = time_parse(c.text, kNow);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.seconds) << c.text;
  }
}

// A local time without a zone is read by the clock in force on its day: summer time in
// summer, standard time in winter; the hour skipped when the clock goes forward is no time.
TEST_F(TimeParse, LocalTimesFollowTheZonesClockChanges) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  constexpr std::time_t kSummerNow = 1782887415;     // 2026-07-01 06:30:15 UTC, 08:30:15 local
  constexpr std::int64_t kSummerMidnight = 1782856800;  // 2026-07-01 00:00 local = 2026-06-30 22:00 UTC
  constexpr std::int64_t kClockForward = 1774746000;    // 2026-03-29 01:00 UTC: 02:00 local becomes 03:00
  struct Case {
    const char* text;
    std::time_t now;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"2026-07-01 12:00", kNow, 1782900000},
      {"2026-07-01", kNow, kSummerMidnight},
      {"2026-12-24 12:00", kNow, 1798110000},
      {"2026-12-24", kNow, 1798066800},
      {"2026-03-29 01:59", kNow, kClockForward - 60},
      {"2026-03-29 03:00", kNow, kClockForward},
      {"2026-07-01T12:00Z", kNow, 1782907200},
      {"today", kSummerNow, kSummerMidnight},
      {"yesterday", kSummerNow, kSummerMidnight - 86400},
      {"06:15", kSummerNow, kSummerMidnight + 6 * 3600 + 15 * 60},
      {"today", kNow, 1798066800},
  };
  for (const Case& c : cases) {
    std::optional<std::int64_t> t = time_parse(c.text, c.now);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.seconds) << c.text << " at " << c.now;
  }
  EXPECT_FALSE(time_parse("2026-03-29 02:30", kNow).has_value());
}

TEST_F(TimeParse, WhatIsNoTimeIsRefused) {
  const char* const bad[] = {"",          "2026-12-32",        "2026-13-01",          "2026-02-29",
                             "2026-12-24 24:00", "2026-12-24 06:60", "2026-12-24 06",   "2026-12-24x06:00",
                             "2026-12-24T06:00+24", "2026-12-24T06:00Zx",
                             "26-12-24",  "-15",               "-min",
                             "-15years",  "-1234567890s",      "15min",               "Today",
                             "6:15",      "06:15:7",  "06:15:60", "2026-12-24 06:00:60",
                             // The newer forms, each with one fault.
                             "2026-12-24UTC", "2026-12-24-05:00", "2026-12-24 06:00 UTC+1", "2026-12-24 06:00  Z",
                             "2026-12-24 06:00 GMT", "@", "@12x", "@1234567890123", "@ 5", "1 hour",
                             "1 hour ago now", "hour ago", "1 hours ago ", "1 years ago", "1hourago", "-1h ago",
                             "Wed Mar 14 09:28:07 2001 UTC", "Thu Mar 14 09:28:07 2001", "Wed Mar 14 2001",
                             "Wed Mar 32 09:28:07 2001", "Wed Feb 30 09:28:07 2001", "Wed Mar 14  09:28:07 2001",
                             "Wed Mar 14 09:28:07 01", "Wednesday Mar 14 09:28:07 2001", "Wed March 14 09:28:07 2001",
                             "Wed Mar 140 09:28:07 2001", "Wed Mar 014 09:28:07 2001", "WedMar 14 09:28:07 2001"};
  for (const char* text : bad) EXPECT_FALSE(time_parse(text, kNow).has_value()) << text;
}

}  // namespace
