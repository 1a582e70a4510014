/*
 * Checks the printf-style writers and the catalog message writers by capturing stdout and stderr,
 * and the argument store by reading back what was set. Refused calls are judged twice: the
 * captured stream must stay empty, and the text from assert_file shows whether an assertion was
 * reported. A null format is reported by gwrite_stdout and gwrite_msg_stdout, while gwrite_file
 * drops it without a report.
 */
#include "driver/gwrite.h"

#include <gtest/gtest.h>

#include "driver/args.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;

class Gwrite : public qmt_test::TempDirTest {};

TEST_F(Gwrite, WritersPrintToTheirStreams) {
  StreamCapture out(stdout);
  qmt::gwrite_stdout("%s %d\n", "out", 1);
  EXPECT_EQ(out.finish(), "out 1\n");
  StreamCapture err(stderr);
  qmt::gwrite_stderr("%s %d\n", "err", 2);
  qmt::gwrite_file(stderr, "%c", 'x');
  EXPECT_EQ(err.finish(), "err 2\nx");
}

TEST_F(Gwrite, NullFormatIsReportedAndWritesNothing) {
  const char* no_format = nullptr;
  StreamCapture out(stdout);
  StreamCapture err(stderr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  qmt::gwrite_stdout(no_format);
#pragma GCC diagnostic pop
  // Only ends the capture; the report is checked through assert_file instead.
  err.finish();
  EXPECT_EQ(out.finish(), "");
  std::string report = qmt_test::assert_file();
  EXPECT_EQ(qmt_test::count_reports(report), 1);
  EXPECT_NE(report.find("Failed assertion: format != NULL\n"), std::string::npos);
}

TEST_F(Gwrite, FileWriterWithoutFormatOrStreamWritesNothing) {
  const char* no_format = nullptr;
  StreamCapture err(stderr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  qmt::gwrite_file(stderr, no_format);
#pragma GCC diagnostic pop
  // The format is valid here, so the null stream alone causes the refusal, and the empty capture
  // shows the text is not diverted to stderr.
  qmt::gwrite_file(nullptr, "%s", "lost");
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0) << "the file writer refuses silently";
}

TEST(Args, StoreKeepsTheCallersVector) {
  char prog[] = "prtrec";
  char* argv[] = {prog, nullptr};
  qmt::args_set(1, argv);
  EXPECT_EQ(qmt::args_get_argc(), 1);
  // Compares addresses, not contents: the store hands back the caller's own array, which must
  // therefore outlive its use.
  EXPECT_EQ(qmt::args_get_argv(), argv);
}

}  // namespace

namespace {

class GwriteMsg : public qmt_test::CatalogTest {};

TEST_F(GwriteMsg, MessageWritersExpandIntoTheirStreams) {
  std::string long_text(3000, 'L');
  qmt_test::install_catalog({{7, "hello %1%0", 0}, {8, long_text, 0}, {32000, "", 0}});
  StreamCapture out(stdout);
  qmt::gwrite_msg_stdout(7, "%s", "world");
  qmt::gwrite_msg_stdout(8, "");
  std::string written = out.finish();
  // Message 7 ends without a newline, so the next text follows directly; the 3000 characters of
  // message 8 arrive cut to 2399.
  EXPECT_EQ(written, "hello world" + std::string(2399, 'L'));

  StreamCapture err(stderr);
  qmt::gwrite_msg_stderr(7, "%d", 5);
  // The format string renders the value that replaces %1, so "%d" with 6 gives "hello 6", appended
  // to the same capture.
  qmt::gwrite_msg_file(stderr, 7, "%d", 6);
  EXPECT_EQ(err.finish(), "hello 5hello 6");
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

TEST_F(GwriteMsg, MissingStreamOrFormatIsReported) {
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  qmt::gwrite_msg_file(nullptr, 7, "%d", 1);
  qmt::gwrite_msg_stdout(7, nullptr);
  err.finish();
  EXPECT_EQ(out.finish(), "");
  std::string report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: file != NULL\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: format != NULL\n"), std::string::npos);
}

}  // namespace
