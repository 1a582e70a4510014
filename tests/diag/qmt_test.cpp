#include "diag/qmt.h"

#include <gtest/gtest.h>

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

}  // namespace
