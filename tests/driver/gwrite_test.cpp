#include "driver/gwrite.h"

#include <gtest/gtest.h>

#include "driver/args.h"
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
  err.finish();
  EXPECT_EQ(out.finish(), "");
  std::string report = qmt_test::assert_file();
  EXPECT_EQ(qmt_test::count_reports(report), 1);
  EXPECT_NE(report.find("Failed assertion: format != NULL\n"), std::string::npos);
}

TEST(Args, StoreKeepsTheCallersVector) {
  char prog[] = "prtrec";
  char* argv[] = {prog, nullptr};
  qmt::args_set(1, argv);
  EXPECT_EQ(qmt::args_get_argc(), 1);
  EXPECT_EQ(qmt::args_get_argv(), argv);
}

}  // namespace
