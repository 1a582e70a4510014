#include "diag/myassert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "diag/calltree.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;
using qmt_test::TempDirTest;

const char kModule[] = "&(#) file V59, 23-Feb-01";

// The report with its first line (the calendar time) checked for shape and cut off.
std::string without_time_line(const std::string& report) {
  static const std::regex time_line("====  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
  std::smatch m;
  // match_continuous ties the match to the first character, so a time line further down does not
  // count.
  EXPECT_TRUE(std::regex_search(report, m, time_line, std::regex_constants::match_continuous)) << report;
  // Without a match the whole report is returned, and the caller's comparison then shows it.
  return m.empty() ? report : report.substr(m.length());
}

class Assertion : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    qmt::calltree_init();
    qmt::calltree_enter("main");
    qmt::calltree_enter("file_open");
  }
  void TearDown() override {
    // The names are left innermost first and before the cleanup, which would otherwise write a
    // report of its own.
    qmt::calltree_leave("file_open");
    qmt::calltree_leave("main");
    qmt::calltree_cleanup();
    TempDirTest::TearDown();
  }
};

TEST_F(Assertion, ReportGoesToFileWithBuildLevelAndToStandardErrorWithout) {
  StreamCapture err(stderr);
  qmt::myassert("file_desc != NULL", kModule, 499);
  std::string on_stderr = err.finish();

  const std::string body =
      "&(#) file V59, 23-Feb-01, line: 499\n"
      "Failed assertion: file_desc != NULL\n"
      "Call traceback:\n"
      "     0 main\n"
      "     1 file_open\n";
  // Both texts are compared whole after the time line, so the build level is the only difference
  // allowed between them.
  EXPECT_EQ(without_time_line(qmt_test::assert_file()), body + "Build level: 1000\n");
  EXPECT_EQ(without_time_line(on_stderr), body);
}

TEST_F(Assertion, ReportsAreAppended) {
  StreamCapture err(stderr);
  qmt::myassert("a", kModule, 1);
  qmt::myassert("b", kModule, 2);
  err.finish();
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 2);
}

TEST_F(Assertion, LongConditionsAreCutAfter197Characters) {
  struct Case {
    std::size_t length;
    std::string shown;
  };
  const std::string x300(300, 'x');
  // 196 characters are shown unchanged. From 197 on, the first 197 are followed by three dots, 200
  // in all, so a condition of exactly 197 gets the dots too.
  for (const Case& c : {Case{196, std::string(196, 'x')}, Case{197, std::string(197, 'x') + "..."},
                        Case{300, std::string(197, 'x') + "..."}}) {
    // Reports are appended and the last two cases expect the same text, so an old report could
    // satisfy the search for the next case.
    std::remove("assert.err");
    StreamCapture err(stderr);
    qmt::myassert(x300.substr(0, c.length).c_str(), kModule, 7);
    std::string on_stderr = err.finish();
    std::string expected = "Failed assertion: " + c.shown + "\n";
    EXPECT_NE(qmt_test::assert_file().find(expected), std::string::npos) << c.length;
    EXPECT_NE(on_stderr.find(expected), std::string::npos) << c.length;
  }
}

TEST_F(Assertion, PendingDetailIsShownOnceThenEmptied) {
  StreamCapture err(stderr);
  // myassert_log returns 0, so a condition written as "test || myassert_log(...)" stays false
  // after the detail is stored. The short circuit means it is stored only when the test fails.
  int cond_result = 0 || qmt::myassert_log("%d", 4711);
  EXPECT_EQ(cond_result, 0);
  // The condition text contains %d itself and must appear as it stands, not be taken as a format.
  qmt::myassert("message != NULL || myassert_log(\"%d\", (int)index)", kModule, 10);
  EXPECT_STREQ(qmt::myassert_pending_detail(), "");
  qmt::myassert("second", kModule, 11);
  std::string on_stderr = err.finish();

  std::string file = qmt_test::assert_file();
  for (const std::string& text : {file, on_stderr}) {
    auto first = text.find("Log was: 4711\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Log was: ", first + 1), std::string::npos);
    // Together with the search above, this shows that the detail belongs to the first report and
    // is missing from the second.
    EXPECT_LT(first, text.find("Failed assertion: second"));
  }
  EXPECT_NE(file.find("Failed assertion: message != NULL || myassert_log(\"%d\", (int)index)\n"),
            std::string::npos);
}

TEST_F(Assertion, PendingDetailIsCutToItsBuffer) {
  std::string long_detail(2000, 'd');
  qmt::myassert_log("%s", long_detail.c_str());
  // 511 characters and the terminator fill a buffer of 512 bytes.
  EXPECT_EQ(std::string(qmt::myassert_pending_detail()), std::string(511, 'd'));
  StreamCapture err(stderr);
  // This report uses up the stored detail, which would otherwise turn up in the next report of the
  // process.
  qmt::myassert("x", kModule, 1);
  err.finish();
}

// A quiet check writes nothing and is only counted; the detail it failed with is used up
// by it, so it cannot reach the report of a later, loud check.
TEST_F(Assertion, QuietChecksAreCountedAndUseUpTheirDetail) {
  StreamCapture err(stderr);
  qmt::myassert_set_quiet(true);
  qmt::myassert_log("%d", 4711);
  qmt::myassert("quiet one", kModule, 5);
  qmt::myassert("quiet two", kModule, 6);
  EXPECT_EQ(qmt::myassert_take_quiet_count(), 2u);
  EXPECT_EQ(qmt::myassert_take_quiet_count(), 0u);
  EXPECT_STREQ(qmt::myassert_pending_detail(), "");
  qmt::myassert_set_quiet(false);
  qmt::myassert("loud", kModule, 7);
  std::string on_stderr = err.finish();
  for (const std::string& text : {qmt_test::assert_file(), on_stderr}) {
    EXPECT_EQ(qmt_test::count_reports(text), 1) << text;
    EXPECT_NE(text.find("Failed assertion: loud\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Log was: "), std::string::npos) << text;
  }
}

TEST_F(Assertion, WithoutAnErrorFileStandardErrorGetsItOnceWithBuildLevel) {
  ASSERT_EQ(mkdir("assert.err", 0700), 0);  // a directory cannot be opened for appending
  StreamCapture err(stderr);
  qmt::myassert("cond", kModule, 3);
  std::string on_stderr = err.finish();
  // Standard error stands in for the file here and must not receive the short report as well.
  EXPECT_EQ(qmt_test::count_reports(on_stderr), 1);
  EXPECT_NE(on_stderr.find("Build level: 1000\n"), std::string::npos);
}

TEST_F(Assertion, SecondFileNameIsTriedWhenTheFirstFails) {
  ASSERT_EQ(mkdir("assert.err", 0700), 0);
  // On a POSIX system "c:" is an ordinary directory name, so the second path, c:/assert.err, can
  // be created inside the temporary directory.
  ASSERT_EQ(mkdir("c:", 0700), 0);
  StreamCapture err(stderr);
  qmt::myassert("cond", kModule, 3);
  std::string on_stderr = err.finish();
  std::string file = qmt_test::read_file("c:/assert.err");
  EXPECT_NE(file.find("Build level: 1000\n"), std::string::npos);
  // The second file took the full report, so standard error is back to the short form.
  EXPECT_EQ(on_stderr.find("Build level"), std::string::npos);
}

// Leaves out calltree_init, so the report is written with no trace to print.
class AssertionWithoutTrace : public TempDirTest {};

TEST_F(AssertionWithoutTrace, ShowsTraceNotInitialized) {
  StreamCapture err(stderr);
  qmt::myassert("cond", kModule, 3);
  std::string on_stderr = err.finish();
  EXPECT_NE(on_stderr.find("Failed assertion: cond\nCalltree not initialized.\n"), std::string::npos);
}

}  // namespace
