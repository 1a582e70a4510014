// prtrec and qmtlog over mutated logs: every program reads a log through one reader, so
// they agree on the records a log holds and on the byte where reading stops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/driver/prtrec_runner.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"
#include "tools/qmtlog/logread.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

// Each mutant costs a few child processes; under the sanitizers they start slowly.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMutants = 200;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kMutants = 200;
#else
constexpr int kMutants = 1200;
#endif
#else
constexpr int kMutants = 1200;
#endif
const std::string kSeparator = "=======================\n";

std::size_t records_printed(const std::string& out) {
  return static_cast<std::size_t>(qmt_test::occurrences(out, kSeparator));
}

class LogReaderDifferential : public qmt_test::TempDirTest {};

TEST_F(LogReaderDifferential, PrtrecAndQmtlogAgreeOnMutatedLogs) {
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  std::string original = sample + sample + sample;
  qmt_test::LogMutator mutator(20221222);
  int damaged = 0, agreed = 0;
  for (int n = 0; n < kMutants; ++n) {
    std::string log = mutator.mutate(original);
    write_file("mutant.log", log);
    qmtlog::ReadResult tool = qmtlog::read_log("mutant.log", [](const qmtlog::Record&, std::uint64_t, std::uint64_t) {});
    prtrec_test::Outcome printer = prtrec_test::run_in_child(0, {"mutant.log"});
    ASSERT_TRUE(tool.opened);
    ASSERT_EQ(tool.records, records_printed(printer.out)) << "mutant " << n;
    ASSERT_EQ(tool.damaged, printer.code == 255) << "mutant " << n << "\n" << printer.err;
    ASSERT_LE(tool.stop_offset, log.size());
    if (tool.damaged) {
      ++damaged;
      // The records before the stop offset are exactly the ones printed, and whole.
      write_file("mutant.log", log.substr(0, tool.stop_offset));
      prtrec_test::Outcome before = prtrec_test::run_in_child(0, {"mutant.log"});
      ASSERT_EQ(before.code, 0) << "mutant " << n;
      ASSERT_EQ(before.out, printer.out) << "mutant " << n;
    } else {
      ASSERT_EQ(tool.stop_offset + tool.tail_length, log.size()) << "mutant " << n;
    }
    ++agreed;
  }
  // The mutants reach both ends: damaged logs and logs that still read whole.
  EXPECT_GT(damaged, kMutants / 10);
  EXPECT_LT(damaged, kMutants);
  std::printf("mutated logs: %d, agreed: %d, damaged: %d\n", kMutants, agreed, damaged);
}

}  // namespace
