#include "diag/qmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The bounded text helpers: what lands in the buffer and the length returned, which
// callers chain on, so a cut result must report exactly the characters kept.

struct CopyCase {
  std::size_t dst_size;
  const char* dst;  // the buffer's text before the call (str_append only)
  const char* src;
  const char* expected;
};

TEST(SharedText, CopyAndAppendKeepTheTerminatorInsideTheBuffer) {
  const CopyCase copies[] = {
      {4, "", "abc", "abc"},  // exact fit
      {3, "", "abc", "ab"},   // one short: cut
      {1, "", "abc", ""},
      {4, "", nullptr, ""},
  };
  for (const CopyCase& c : copies) {
    SCOPED_TRACE(c.dst_size);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(qmt::str_copy(buffer, c.dst_size, c.src), std::strlen(c.expected));
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[c.dst_size], '#') << "nothing past the buffer";
  }
  const CopyCase appends[] = {
      {5, "ab", "cd", "abcd"},  // exact fit
      {4, "ab", "cd", "abc"},
      {3, "ab", "cd", "ab"},
  };
  for (const CopyCase& c : appends) {
    SCOPED_TRACE(c.dst_size);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.dst, std::strlen(c.dst) + 1);
    EXPECT_EQ(qmt::str_append(buffer, c.dst_size, c.src), std::strlen(c.expected));
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[c.dst_size], '#');
  }
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(qmt::str_copy(untouched, 0, "abc"), 0u);
  EXPECT_EQ(untouched[0], '#');
}

TEST(SharedText, FormattedAppendReturnsTheLengthKept) {
  struct Case {
    std::size_t dst_size;
    const char* expected;
  };
  const Case cases[] = {
      {8, "ab1234"},  // room to spare
      {7, "ab1234"},  // exact fit
      {6, "ab123"},   // cut by one
      {3, "ab"},      // no room for any of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dst_size);
    char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, "ab", 3);
    std::size_t length = qmt::str_append_format(buffer, c.dst_size, "%d", 1234);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(length, std::strlen(buffer));
    EXPECT_EQ(buffer[c.dst_size], '#');
  }
}

// Pins the time zone to UTC for the calendar texts of one test.
class CalendarText : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(CalendarText, ClassicLayoutForEveryMonthEndAndTheYearBounds) {
  struct Case {
    std::time_t t;
    std::size_t size;
    const char* expected;
  };
  const Case cases[] = {
      {0, 26, "Thu Jan  1 00:00:00 1970\n"},
      {1798761599, 26, "Thu Dec 31 23:59:59 2026\n"},  // December, exact fit
      {1798761599, 25, ""},                              // one byte short
      {253402300799, 26, "Fri Dec 31 23:59:59 9999\n"},  // the last four-digit year
      {253402300800, 26, ""},                            // year 10000 has no room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<long long>(c.t));
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    qmt::calendar_text(c.t, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected);
  }
}

// The classic layout as the C library's formatter writes it, for comparison.
static std::string classic_by_snprintf(std::time_t t) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday], months[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return text;
}

// Days of one and two digits, years of one to four digits, every hour, minute and second.
TEST_F(CalendarText, SameTextAsTheFormatterAcrossTheYears) {
  const std::time_t first = -62135596800;  // 0001-01-01
  const std::time_t last = 253402300799;   // 9999-12-31 23:59:59
  std::uint64_t step = 86400ULL * 37 + 3631;
  for (std::time_t t = first; t <= last; t += static_cast<std::time_t>(step)) {
    SCOPED_TRACE(static_cast<long long>(t));
    char buffer[qmt::CALENDAR_TEXT_SIZE];
    qmt::calendar_text(t, buffer, sizeof buffer);
    ASSERT_EQ(std::string(buffer), classic_by_snprintf(t));
  }
  for (std::time_t t = 0; t < 90000; t += 7) {
    char buffer[qmt::CALENDAR_TEXT_SIZE];
    qmt::calendar_text(t, buffer, sizeof buffer);
    ASSERT_EQ(std::string(buffer), classic_by_snprintf(t)) << t;
  }
}

// The calendar text through a window is the converted one, second by second across
// changes of the zone's offset (also one that falls inside an hour), the turn of a year,
// a leap day, times that go back and a window moved into another zone.
TEST(CalendarWindow, SameTextAsConvertingEveryTime) {
  struct Zone {
    const char* tz;
    std::time_t from;  // a little before the change of interest
  };
  const Zone zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 7200},     // 2024-03-31, into summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 - 7200},     // 2024-10-27, the hour twice
      {"XST-5:30XDT-6:15,M3.5.0/2:30,M10.5.0/3:15", 1711832400 - 3000},  // 02:30 to 03:15
      {"CET-1CEST,M3.5.0/2:30,M10.5.0/3:30", 1711848600 - 3000},          // 02:30 to 03:30
      {"UTC0", 1735689600 - 5000},                           // 2025-01-01
      {"UTC0", 1709164800 - 5000},                           // 2024-02-29
  };
  const char* old = std::getenv("TZ");
  std::string old_tz = old ? old : "";
  qmt::calendar_window window{};
  for (const Zone& z : zones) {
    setenv("TZ", z.tz, 1);
    tzset();
    window = qmt::calendar_window{};
    std::time_t t = z.from;
    for (int i = 0; i < 3000; ++i) {
      // Mostly forward by a few seconds, now and then a step back or an hour on.
      t += (i % 211 == 210) ? -900 : (i == 2000) ? 3600 : 1 + (i * 7) % 13;
      char through_window[qmt::CALENDAR_TEXT_SIZE];
      char converted[qmt::CALENDAR_TEXT_SIZE];
      qmt::calendar_text(&window, t, through_window, sizeof through_window);
      qmt::calendar_text(t, converted, sizeof converted);
      ASSERT_STREQ(through_window, converted) << z.tz << " at " << static_cast<long long>(t);
    }
  }
  if (old) setenv("TZ", old_tz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// Where the zone's offset stays, one conversion serves the rest of the local hour: the
// window runs from the time converted to the hour's end, also in a zone half an hour off.
TEST(CalendarWindow, ReachesToTheEndOfTheLocalHour) {
  const char* old = std::getenv("TZ");
  std::string old_tz = old ? old : "";
  struct Case {
    const char* tz;
    std::time_t t;
    std::time_t end;
  };
  const Case cases[] = {
      {"UTC0", 966607509, 966610800},         // 14:05:09 to 15:00:00
      {"XST-5:30", 966607509, 966609000},     // 19:35:09 to 20:00:00
      {"UTC0", 966610799, 966610800},         // the hour's last second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    qmt::calendar_window window{};
    char buffer[qmt::CALENDAR_TEXT_SIZE];
    qmt::calendar_text(&window, c.t, buffer, sizeof buffer);
    EXPECT_EQ(window.start, c.t);
    EXPECT_EQ(window.end, c.end);
  }
  if (old) setenv("TZ", old_tz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// A short buffer gets the empty text and leaves the window as it was.
TEST(CalendarWindow, ShortBufferGivesTheEmptyText) {
  qmt::calendar_window window{};
  char buffer[qmt::CALENDAR_TEXT_SIZE];
  std::memset(buffer, '#', sizeof buffer);
  qmt::calendar_text(&window, 1000, buffer, sizeof buffer - 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(window.start, window.end);
}

// put_digits against the formatter's "%0*llu" and "%*llu", and never a byte past the
// characters it says it wrote.
TEST(Digits, AsTheFormatterPadsThem) {
  struct Case {
    std::uint64_t value;
    std::size_t width;
    char fill;
  };
  const Case cases[] = {
      {0, 0, '0'},  {0, 1, '0'},       {7, 4, '0'},        {12345, 4, '0'},  {9999, 4, '0'},
      {5, 3, ' '},  {18, 3, ' '},      {99, 6, ' '},       {10, 2, '0'},     {4294967289u, 4, '0'},
      {UINT64_MAX, 1, '0'}, {UINT64_MAX, 20, ' '}, {1, 20, '0'}, {100, 2, ' '},
  };
  for (const Case& c : cases) {
    char expected[64];
    std::snprintf(expected, sizeof expected, c.fill == '0' ? "%0*llu" : "%*llu", static_cast<int>(c.width),
                  static_cast<unsigned long long>(c.value));
    char out[32];
    std::memset(out, '#', sizeof out);
    std::size_t written = qmt::put_digits(out, c.value, c.width, c.fill);
    EXPECT_EQ(std::string(out, written), expected) << c.value << " in " << c.width;
    EXPECT_EQ(out[written], '#') << c.value << " in " << c.width;
  }
}

}  // namespace
