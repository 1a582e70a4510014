// The time sections of a run of reports against the calendar text converted for each
// time alone: captures and receipts a few seconds apart, equal, an hour apart or the
// receipt before the capture, across changes of the zone's offset (also one inside an
// hour) and with the zone changed between two reports. The receive time goes through the
// capture time's window where it falls in it, and through its own otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/product.h"
#include "diag/qmt.h"
#include "status/status.h"
#include "status/status_report.h"
#include "tests/support/catalog_fixture.h"

namespace {

class StatusReportTime : public qmt_test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    qmt_test::install_catalog(qmt_test::report_catalog({}));
    qmt::product_set(2);
    desc_ = qmt::status_new();
    ASSERT_NE(desc_, nullptr);
    qmt::status_set_location(desc_, qmt::STATUS_LOCATION_CLIENT);
  }
  void TearDown() override {
    qmt::status_delete(desc_);
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1); else unsetenv("TZ");
    tzset();
    CatalogTest::TearDown();
  }
  static std::string converted(const char* heading, std::time_t t) {
    char text[qmt::CALENDAR_TEXT_SIZE];
    qmt::calendar_text(t, text, sizeof text);
    return std::string(heading) + text;
  }
  std::string times_of(std::int32_t capture, std::int32_t receive) {
    desc_->capture_time = capture;
    desc_->receive_time = receive;
    char buffer[400];
    qmt::status_format(desc_, qmt::STATUS_FORMAT_TIME, buffer, sizeof buffer, qmt::STATUS_WRAP_WIDTH);
    return buffer;
  }
  bool had_tz_ = false;
  std::string old_tz_;
  qmt::status_desc* desc_ = nullptr;
};

TEST_F(StatusReportTime, EveryTimeShowsItsOwnConversion) {
  struct Zone {
    const char* tz;
    std::time_t from;
  };
  const Zone zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 7200},                 // into summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 - 7200},                 // the hour twice
      {"XST-5:30XDT-6:15,M3.5.0/2:30,M10.5.0/3:15", 1711832400 - 3000},  // inside an hour
      {"UTC0", 1735689600 - 5000},
  };
  const std::int32_t gaps[] = {0, 1, 2, 0, 3599, 3600, -5, 7200, 1};
  int checked = 0;
  for (const Zone& z : zones) {
    setenv("TZ", z.tz, 1);
    tzset();
    std::time_t t = z.from;
    for (int i = 0; i < 2000; ++i) {
      t += (i % 97 == 96) ? -1800 : (i % 389 == 388) ? 3600 : 1 + (i * 7) % 11;
      std::int32_t capture = static_cast<std::int32_t>(t);
      std::int32_t receive = capture + gaps[i % (sizeof gaps / sizeof gaps[0])];
      SCOPED_TRACE(testing::Message() << z.tz << " capture " << capture << " receive " << receive);
      ASSERT_EQ(times_of(capture, receive), converted("Captured: ", capture) + converted("Received: ", receive));
      ++checked;
    }
  }
  // A receipt without a capture, and a capture alone.
  EXPECT_EQ(times_of(0, 1711846800), converted("Received: ", 1711846800));
  EXPECT_EQ(times_of(1711846800, 0), converted("Captured: ", 1711846800));
  EXPECT_EQ(checked, 8000);
}

// A time converted once, and later times of its local hour behind a change of the zone's
// offset inside that hour: each shows its own conversion, never the first one's hour
// counted on. The receipt equals the capture, so nothing else checks the hour's end.
TEST_F(StatusReportTime, AChangeInsideTheHourIsNotCountedOver) {
  // Summer time from 02:30 to 03:15 local: the hour of 02:00 is cut at its half.
  setenv("TZ", "XST-5:30XDT-6:15,M3.5.0/2:30,M10.5.0/3:15", 1);
  tzset();
  const std::int32_t change = 1711832400;  // 2024-03-31 02:30 local standard time
  for (std::int32_t before : {1, 60, 1500}) {
    for (std::int32_t after : {0, 1, 59, 600}) {
      std::int32_t first = change - before;
      std::int32_t second = change + after;
      SCOPED_TRACE(testing::Message() << "first " << first << " second " << second);
      ASSERT_EQ(times_of(first, first), converted("Captured: ", first) + converted("Received: ", first));
      ASSERT_EQ(times_of(second, second), converted("Captured: ", second) + converted("Received: ", second));
      // And back before the change, within the same hour.
      ASSERT_EQ(times_of(first + 1, first + 1),
                converted("Captured: ", first + 1) + converted("Received: ", first + 1));
    }
  }
}

}  // namespace
