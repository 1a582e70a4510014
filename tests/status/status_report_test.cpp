// The status report: sections, their order, headings and levels, the cut at the end of
// the buffer, line wrapping, and the small reporting operations beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/msg.h"
#include "catalog/product.h"
#include "diag/mem.h"
#include "status/record_text.h"
#include "status/status.h"
#include "status/status_report.h"
#include "tests/support/catalog_fixture.h"

namespace {

using qmt_test::CatalogRecord;
using qmt_test::count_reports;
using qmt_test::StreamCapture;

const char kModule[] = "&(#) test.cpp V1.0, 22-Dec-26";
const std::int32_t kCaptured = 966607509;  // Fri Aug 18 14:05:09 2000 UTC
const std::int32_t kReceived = 966607600;  // Fri Aug 18 14:06:40 2000 UTC

// The report's texts and the two messages the records here carry.
const std::vector<CatalogRecord> kCatalog = qmt_test::report_catalog({{300, "Log %1", 0}, {2353, "Sense data", 0}});

// Every section of a full record, in report order.
const std::string kTime = "Captured: Fri Aug 18 14:05:09 2000\nReceived: Fri Aug 18 14:06:40 2000\n";
const std::string kLocation = "Location: server\n";
const std::string kRc = "Return code: 7\n";
const std::string kPrimary = "Primary message:\nQMT0117: File /tmp/x.log not found (2)\n";
const std::string kAdvanced = "Advanced message (%1):\nFile name: /tmp/x.log\n";
const std::string kInfo = "Info message:\nSense data\n\n";
const std::string kLog = "Log message:\nLog disk full\n\n";
const std::string kSource = "Source: src.cpp, line 42\n";
const std::string kTrace = "Call traceback:\n     0 main\n     1 file_open\n";
const std::string kFull = kTime + kLocation + kRc + kPrimary + kAdvanced + kInfo + kLog + kSource + kTrace;

class StatusReport : public qmt_test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    qmt_test::install_catalog(kCatalog);
    qmt::product_set(2);
    desc_ = qmt::status_new();
    ASSERT_NE(desc_, nullptr);
  }
  void TearDown() override {
    qmt::status_delete(desc_);
    CatalogTest::TearDown();
  }
  // A record as loaded from a log: every message slot, source name, times, call trace.
  void fill() {
    qmt::status_set_location(desc_, qmt::STATUS_LOCATION_SERVER);
    qmt::status_capture_error_extended(desc_, 7, 117, kModule, 42, "%d %s", 2, "/tmp/x.log");
    qmt::status_set_advanced_msg(desc_, 1000, "%s", "/tmp/x.log");
    qmt::status_set_info_msg(desc_, 2353, nullptr);
    qmt::status_set_log_msg(desc_, 300, "%s", "disk full");
    desc_->file_name = nullptr;
    desc_->file_name_flow = copy("src.cpp");
    desc_->capture_time = kCaptured;
    desc_->receive_time = kReceived;
    desc_->call_trace->call_index = 2;
    desc_->call_trace->names[0] = "main";
    desc_->call_trace->names[1] = "file_open";
  }
  static char* copy(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(qmt::mem_alloc(static_cast<std::uint32_t>(n), "test", 0));
    std::memcpy(p, text, n);
    return p;
  }
  std::string format(std::uint32_t level, std::uint32_t width = 0, std::uint32_t size = 40000) {
    std::vector<char> buffer(size + 1, '#');
    qmt::status_format(desc_, level, buffer.data(), size, width);
    EXPECT_EQ(buffer[size], '#') << "written past the buffer";
    return std::string(buffer.data(), strnlen(buffer.data(), size));
  }
  int reports() { return count_reports(qmt_test::assert_file()); }
  qmt::status_desc* desc_ = nullptr;
};

TEST_F(StatusReport, AllSectionsInReportOrder) {
  fill();
  EXPECT_EQ(format(qmt::STATUS_FORMAT_ALL), kFull);
  EXPECT_EQ(format(qmt::STATUS_FORMAT_ALL, 78), kFull) << "no line is longer than 78";
  EXPECT_EQ(reports(), 0);
}

// The time and return-code sections are kept from one report to the next; each report
// still shows its own record's times and code, in the zone of the moment.
TEST_F(StatusReport, KeptSectionsFollowTheTimesTheCodeAndTheZone) {
  fill();
  const std::uint32_t level = qmt::STATUS_FORMAT_TIME | qmt::STATUS_FORMAT_RC;
  EXPECT_EQ(format(level), kTime + kRc);
  desc_->capture_time = kCaptured + 1;
  desc_->return_code = 13;
  EXPECT_EQ(format(level), "Captured: Fri Aug 18 14:05:10 2000\n" + kTime.substr(35) + "Return code: 13\n");
  desc_->receive_time = kCaptured + 1;
  desc_->return_code = 7;
  EXPECT_EQ(format(level), "Captured: Fri Aug 18 14:05:10 2000\nReceived: Fri Aug 18 14:05:10 2000\n" + kRc);
  setenv("TZ", "XYZ-3", 1);
  tzset();
  EXPECT_EQ(format(level), "Captured: Fri Aug 18 17:05:10 2000\nReceived: Fri Aug 18 17:05:10 2000\n" + kRc);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format(level), "Captured: Fri Aug 18 14:05:10 2000\nReceived: Fri Aug 18 14:05:10 2000\n" + kRc);
  // A room too small for a kept section gets the section cut as it is expanded in place.
  EXPECT_EQ(format(level, 0, 20), "Captured: Fri Aug 1");
}

// A kept text is at most 255 characters: one that filled its buffer may have been cut, so
// a longer section is expanded in place, report after report; one a character shorter is
// kept and used.
TEST_F(StatusReport, ASectionLongerThanAKeptTextComesWhole) {
  fill();
  for (std::size_t length : {300u, 256u, 255u, 254u}) {  // the section, line feed included
    SCOPED_TRACE(length);
    std::vector<CatalogRecord> catalog = kCatalog;
    for (CatalogRecord& record : catalog)
      if (record.index == qmt::MSG_REPORT_RETURN_CODE) record.text = "Return code: %1 " + std::string(length - 16, 'x');
    qmt_test::install_catalog(catalog);
    char expected[1000];
    qmt::msg_load(qmt::MSG_REPORT_RETURN_CODE, expected, sizeof expected, "%ld", 7L);
    for (int report = 0; report < 2; ++report) EXPECT_EQ(format(qmt::STATUS_FORMAT_RC), std::string(expected));
  }
}

// Time after time, in a zone with summer time and across its change, each time section
// is the catalog text expanded with the record's own calendar text; also with a catalog
// text that shows the time twice, where no single place can take a new time.
TEST_F(StatusReport, EveryTimeSectionIsTheExpansionOfItsOwnTime) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  for (const char* text : {"Captured: %1%0", "At %1 (%1)%0", "%1%0"}) {
    SCOPED_TRACE(text);
    std::vector<CatalogRecord> catalog = kCatalog;
    for (CatalogRecord& record : catalog)
      if (record.index == 2715) record.text = text;
    qmt_test::install_catalog(catalog);
    std::int32_t t = 1711846800 - 5000;  // 2024-03-31, an hour and a half before summer time
    for (int i = 0; i < 400; ++i) {
      t += (i % 50 == 49) ? 86400 * 40 - 3 : 1 + i % 29;
      desc_->capture_time = t;
      char calendar[qmt::CALENDAR_TEXT_SIZE];
      qmt::calendar_text(t, calendar, sizeof calendar);
      char expected[200];
      qmt::msg_load(2715, expected, sizeof expected, "%s", calendar);
      ASSERT_EQ(format(qmt::STATUS_FORMAT_TIME), std::string(expected)) << t;
    }
  }
}

TEST_F(StatusReport, EachLevelBitSelectsItsSection) {
  fill();
  struct Case {
    std::uint32_t level;
    std::string expected;
  };
  for (const Case& c : {Case{qmt::STATUS_FORMAT_TIME, kTime}, Case{qmt::STATUS_FORMAT_LOCATION, kLocation},
                        Case{qmt::STATUS_FORMAT_RC, kRc}, Case{qmt::STATUS_FORMAT_PRIMARY, kPrimary},
                        Case{qmt::STATUS_FORMAT_ADVANCED, kAdvanced}, Case{qmt::STATUS_FORMAT_INFO, kInfo},
                        Case{qmt::STATUS_FORMAT_LOG, kLog}, Case{qmt::STATUS_FORMAT_SOURCE, kSource},
                        Case{qmt::STATUS_FORMAT_CALL_TRACE, kTrace}, Case{0x1FF, kFull},
                        Case{qmt::STATUS_FORMAT_CALL_TRACE | qmt::STATUS_FORMAT_TIME, kTime + kTrace},
                        Case{6, kPrimary + kAdvanced}, Case{0xBE, kTime + kLocation + kPrimary + kAdvanced + kInfo + kLog},
                        Case{0xFFFFFE00, ""}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(format(c.level), c.expected);
  }
  EXPECT_EQ(reports(), 0);
}

TEST_F(StatusReport, ErrorWithoutExtrasHasLocationRcPrimaryAndTwoLineFeeds) {
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_CONSOLE);
  qmt::status_capture_error(desc_, qmt::QMT_RC_OUT_OF_MEMORY, 101, kModule, 0);
  desc_->capture_time = 0;
  EXPECT_EQ(format(qmt::STATUS_FORMAT_ALL), "Location: console\nReturn code: 13\nPrimary message:\nQMT0101: Out of memory\n\n\n");
  EXPECT_EQ(format(6), "Primary message:\nQMT0101: Out of memory\n");
  desc_->receive_time = kReceived;
  EXPECT_EQ(format(qmt::STATUS_FORMAT_TIME), "Received: Fri Aug 18 14:06:40 2000\n");
}

TEST_F(StatusReport, SourceNeedsANameThatIsNotEmptyAndALine) {
  fill();
  struct Case {
    const char* name;
    const char* flow;
    int line;
    std::string expected;
  };
  for (const Case& c : {Case{kModule, nullptr, 9, std::string("Source: ") + kModule + ", line 9\n"},
                        Case{nullptr, "src.cpp", -1, "Source: src.cpp, line -1\n"},
                        Case{nullptr, "", 9, ""}, Case{"", nullptr, 9, ""}, Case{nullptr, nullptr, 9, ""},
                        Case{nullptr, "src.cpp", 0, ""}}) {
    SCOPED_TRACE(c.line);
    qmt::mem_free(desc_->file_name_flow, "test", 0);
    desc_->file_name = c.name;
    desc_->file_name_flow = c.flow ? copy(c.flow) : nullptr;
    desc_->file_line = static_cast<std::int16_t>(c.line);
    EXPECT_EQ(format(qmt::STATUS_FORMAT_SOURCE), c.expected);
  }
}

TEST_F(StatusReport, LocationNameFollowsTheProductType) {
  struct Case {
    int product;
    std::uint8_t location;
    std::string expected;
  };
  for (const Case& c : {Case{2, 1, "console"}, Case{2, 2, "client"}, Case{2, 3, "server"}, Case{2, 4, "master"},
                        Case{3, 1, "console of type 3"}, Case{3, 2, "client"}, Case{4, 1, "endpoint"},
                        Case{4, 3, "endpoint"}, Case{2, 1, "console"}}) {
    SCOPED_TRACE(c.product * 10 + c.location);
    qmt::product_set(static_cast<std::uint8_t>(c.product));
    qmt::status_set_location(desc_, c.location);
    EXPECT_EQ(format(qmt::STATUS_FORMAT_LOCATION), "Location: " + c.expected + "\n");
  }
  EXPECT_EQ(reports(), 0);
}

TEST_F(StatusReport, BrokenPreconditionsAreReportedAndStillGiveAText) {
  fill();
  desc_->location = 9;  // as loaded from a damaged record
  StreamCapture err(stderr);
  EXPECT_EQ(format(qmt::STATUS_FORMAT_LOCATION | qmt::STATUS_FORMAT_RC),
            "Location: QMT2726: Message not found.  Check your product documentation and/or contact the Valmo "
            "Support Team.\n\nReturn code: 7\n");
  EXPECT_EQ(reports(), 1);
  // The condition is the whole location test (the report cuts it short).
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: status_desc->location == STATUS_LOCATION_CONSOLE || "
                                         "status_desc->location == STATUS_LOCATION_CLIENT || "),
            std::string::npos);
  desc_->location = qmt::STATUS_LOCATION_SERVER;
  EXPECT_EQ(format(0), "");
  EXPECT_EQ(reports(), 2);
  qmt::status_format(nullptr, qmt::STATUS_FORMAT_ALL, nullptr, 0, 78);
  err.finish();
  EXPECT_EQ(reports(), 5);
}

// Whatever the room, the report stays inside its buffer and is the beginning of the
// whole report, each section cut where the room ends. (A call-trace line is written only
// with one byte to spare, so the whole report needs two bytes beyond its length.)
TEST_F(StatusReport, ReportIsCutToTheBufferAtEverySize) {
  fill();
  desc_->call_trace->names[1] = "open";  // names of one length, so a smaller room only drops lines at the end
  const std::string whole = format(qmt::STATUS_FORMAT_ALL);
  for (std::uint32_t size = 1; size <= whole.size() + 2; ++size) {
    SCOPED_TRACE(size);
    const std::string text = format(qmt::STATUS_FORMAT_ALL, 0, size);
    EXPECT_LT(text.size(), size);
    EXPECT_EQ(whole.compare(0, text.size(), text), 0) << text;
  }
  EXPECT_EQ(format(qmt::STATUS_FORMAT_ALL, 0, static_cast<std::uint32_t>(whole.size() + 2)), whole);
  EXPECT_EQ(format(qmt::STATUS_FORMAT_ALL, 0, static_cast<std::uint32_t>(whole.size())),
            whole.substr(0, whole.size() - 12));
}

TEST_F(StatusReport, WrapBreaksAtTheLastBlankAndKeepsLongWords) {
  struct Case {
    std::string text;
    std::uint32_t width;
    std::string expected;
  };
  const std::string word(100, 'w');
  const std::string line79 = std::string(39, 'a') + " " + std::string(39, 'b');
  const std::string line80 = std::string(39, 'a') + " " + std::string(40, 'b');
  for (const Case& c : {
           Case{"aaaa bbbb cccc", 10, "aaaa bbbb\ncccc"},
           Case{word, 78, word},
           Case{"a " + word + " b", 78, "a\n" + word + "\nb"},
           Case{line79, 78, line79},
           Case{line80, 78, std::string(39, 'a') + "\n" + std::string(40, 'b')},
           Case{"x\n" + line79, 78, "x\n" + std::string(39, 'a') + "\n" + std::string(39, 'b')},
           Case{"one two\nthree four five", 9, "one two\nthree\nfour five"},
           Case{"", 78, ""},
       }) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    qmt::wrap_text(buffer.data(), c.width);
    EXPECT_EQ(buffer, c.expected);
  }
}

// The character walk that defines the breaks: at every character, a blank becomes the
// line's last blank, a line feed starts a new line, and a line grown past width with a
// blank in it is broken at that blank.
static void wrap_by_walk(std::string& text, std::uint32_t width) {
  std::size_t line_start = 0;
  std::size_t last_blank = std::string::npos;
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (text[p] == ' ') last_blank = p;
    if (text[p] == '\n') {
      line_start = p;
      last_blank = std::string::npos;
    }
    if (p - line_start > width && last_blank != std::string::npos) {
      text[last_blank] = '\n';
      line_start = last_blank;
      last_blank = std::string::npos;
    }
  }
}

TEST_F(StatusReport, WrapMakesTheBreaksOfTheCharacterWalk) {
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text(next(300), 'a');
    // Blanks and line feeds in runs and alone, at the start, the end and anywhere.
    for (char& c : text) {
      std::uint32_t roll = next(100);
      if (roll < 18) c = ' ';
      else if (roll < 21) c = '\n';
    }
    std::uint32_t width = std::initializer_list<std::uint32_t>{0, 1, 2, 3, 5, 10, 20, 78}.begin()[next(8)];
    SCOPED_TRACE(testing::Message() << "width " << width << " text '" << text << "'");
    std::string expected = text;
    wrap_by_walk(expected, width);
    std::string buffer = text;
    qmt::wrap_text(buffer.data(), width);
    ASSERT_EQ(buffer, expected);
  }
}

TEST_F(StatusReport, ReportIsWrappedAtTheGivenWidth) {
  fill();
  qmt::status_set_advanced_msg(desc_, 1000, "%s", "a b c d e f g h i j k l m n o p q r s t u v w x y z");
  const std::string advanced = format(qmt::STATUS_FORMAT_ADVANCED, 20);
  EXPECT_EQ(advanced, "Advanced message\n(%1):\nFile name: a b c d e\nf g h i j k l m n o\np q r s t u v w x y\nz\n");
  const std::string unwrapped = format(qmt::STATUS_FORMAT_ADVANCED, 0);
  EXPECT_EQ(unwrapped, "Advanced message (%1):\nFile name: a b c d e f g h i j k l m n o p q r s t u v w x y z\n");
}

TEST_F(StatusReport, InfoMessageAlone) {
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_CLIENT);
  char buffer[64] = "x";
  qmt::status_get_info_msg(desc_, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  qmt::status_set_info_msg(desc_, 300, "%s", "rotated");
  qmt::status_get_info_msg(desc_, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Log rotated\n");
  qmt::status_get_info_msg(desc_, buffer, 5);
  EXPECT_STREQ(buffer, "Log ");
}

TEST_F(StatusReport, ConsoleReportShowsPrimaryAndAdvancedOrReportsAMissingError) {
  fill();
  StreamCapture err(stderr);
  qmt::status_report_console(desc_, 77);
  EXPECT_EQ(err.finish(), kPrimary + kAdvanced);
  EXPECT_EQ(reports(), 0);

  qmt::status_reset(desc_);
  StreamCapture err2(stderr);
  qmt::status_report_console(desc_, 77);
  qmt::status_report_console(nullptr, 78);
  err2.finish();
  const std::string reported = qmt_test::assert_file();
  EXPECT_EQ(count_reports(reported), 2);
  EXPECT_NE(reported.find("RC set but status not filled in, caller line:77\n"), std::string::npos) << reported;
  EXPECT_NE(reported.find("status_desc != NULL"), std::string::npos);
}

// The texts that read the same for every record are made again when the catalog or the
// product type changes.
TEST_F(StatusReport, HeadingsAndLocationsFollowANewCatalog) {
  fill();
  EXPECT_EQ(format(qmt::STATUS_FORMAT_ALL), kFull);
  std::vector<CatalogRecord> other = kCatalog;
  for (CatalogRecord& r : other) {
    if (r.index == 2710) r.text = "Primary message;";
    if (r.index == 2720) r.text = "serveR%0";
  }
  qmt_test::install_catalog(other);
  EXPECT_EQ(format(qmt::STATUS_FORMAT_LOCATION | qmt::STATUS_FORMAT_PRIMARY),
            "Location: serveR\nPrimary message;\nQMT0117: File /tmp/x.log not found (2)\n");
  qmt::product_set(4);
  EXPECT_EQ(format(qmt::STATUS_FORMAT_LOCATION), "Location: endpoint\n");
  qmt_test::uninstall_catalog();
  EXPECT_EQ(format(qmt::STATUS_FORMAT_LOCATION), "QMT2717: Message not found.  Check your product documentation and/or contact the Valmo Support Team.\n");
}

}  // namespace

namespace {

// A record as it is printed, through status_record_text into a buffer of size bytes with a
// guard byte behind it.
std::string record_text(const qmt::status_desc* desc, bool visible, std::uint32_t size) {
  std::vector<char> buffer(size + 1, '#');
  std::vector<char> scratch(qmt::STATUS_RECORD_REPORT_SIZE);
  qmt::status_record_form form = {visible, qmt::VISIBLE_SINGLE_BYTE, scratch.data()};
  std::uint32_t length = qmt::status_record_text(desc, form, buffer.data(), size);
  EXPECT_LE(length, size);
  EXPECT_EQ(buffer[size], '#') << "written past the buffer";
  return std::string(buffer.data(), length);
}

const std::string kSeparatorLine = "=======================\n";

// The separator, the full report wrapped as prtrec wraps it and a line feed; on a
// terminal the texts' control bytes in their \xHH form; cut within any buffer, never past.
TEST_F(StatusReport, ARecordAsPrintedIsTheSeparatorTheReportAndALineFeed) {
  fill();
  EXPECT_EQ(record_text(desc_, false, qmt::STATUS_RECORD_TEXT_SIZE), kSeparatorLine + kFull + "\n");
  desc_->call_trace->names[1] = "open\x1b[2J";
  const std::string plain = record_text(desc_, false, qmt::STATUS_RECORD_TEXT_SIZE);
  const std::string shown = record_text(desc_, true, qmt::STATUS_RECORD_TEXT_SIZE);
  EXPECT_NE(plain.find("open\x1b[2J\n"), std::string::npos);
  EXPECT_EQ(shown, kSeparatorLine + kTime + kLocation + kRc + kPrimary + kAdvanced + kInfo + kLog + kSource +
                       "Call traceback:\n     0 main\n     1 open\\x1B[2J\n\n");
  for (std::uint32_t size = 26; size <= shown.size() + 1; size += 7) {
    SCOPED_TRACE(size);
    for (bool visible : {false, true}) {
      const std::string whole = visible ? shown : plain;
      const std::string cut = record_text(desc_, visible, size);
      ASSERT_FALSE(cut.empty());
      EXPECT_EQ(cut.back(), '\n');
      EXPECT_EQ(whole.compare(0, cut.size() - 1, cut, 0, cut.size() - 1), 0) << cut;
    }
  }
  EXPECT_EQ(reports(), 0);
  // Too small for the separator and a line feed: nothing, reported.
  EXPECT_EQ(record_text(desc_, false, 25), "");
  EXPECT_EQ(reports(), 1);
}

}  // namespace
