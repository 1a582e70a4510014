// prtrec and qmtlog over mutated logs: every program reads a log through one reader, so
// they agree on the records a log holds and on the byte where reading stops.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/driver/prtrec_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/qmtlog/logread.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

// Each mutant costs a few child processes; under the sanitizers they start slowly.
constexpr int kMutants = qmt_test::kSanitized ? 200 : 1200;
const std::string kSeparator = "=======================\n";

std::size_t records_printed(const std::string& out) {
  return static_cast<std::size_t>(qmt_test::occurrences(out, kSeparator));
}

bool foreign_short_tail(const std::string& log, std::uint64_t stop) {
  std::size_t left = stop < log.size() ? log.size() - stop : 0;
  return left > 0 && left < qmt_test::kMarker.size() && log.compare(stop, left, qmt_test::kMarker, 0, left) != 0;
}

class LogReaderDifferential : public qmt_test::TempDirTest {};

// What the reading commands read of a log handed over as a stream.
struct Read {
  std::uint64_t records = 0;
  bool damaged = false;
  std::uint64_t stop_offset = 0;
  std::uint32_t tail_length = 0;
};

Read read_operand(const std::string& operand) {
  qmtlog::ReadResult r = qmtlog::read_log(operand, [](const qmtlog::Record&, std::uint64_t, std::uint64_t) {});
  EXPECT_TRUE(r.opened) << operand << ": " << r.reason;
  return {r.records, r.damaged, r.stop_offset, r.tail_length};
}

// The log through a pipe, as /dev/fd/N: written whole or one byte per write. The reader
// may stop before the writer is done; the writer then meets a closed pipe.
Read read_piped(const std::string& log, bool slow) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&log, slow, fd = fds[1]] {
    for (std::size_t at = 0; at < log.size();) {
      ssize_t put = ::write(fd, log.data() + at, slow ? 1 : log.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  Read read = read_operand("/dev/fd/" + std::to_string(fds[0]));
  ::close(fds[0]);
  writer.join();
  return read;
}

Read read_compressed(const std::string& compressor, const std::string& suffix) {
  std::string command = compressor + " -c mutant.log > mutant.log" + suffix;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_operand("mutant.log" + suffix);
}

void expect_same(const Read& read, const Read& plain, const std::string& what) {
  EXPECT_EQ(read.records, plain.records) << what;
  EXPECT_EQ(read.damaged, plain.damaged) << what;
  EXPECT_EQ(read.stop_offset, plain.stop_offset) << what;
  EXPECT_EQ(read.tail_length, plain.tail_length) << what;
}

// The mutants as streams: a pipe (also one byte per write) and gzip, xz and zstd files give
// the records and the stop the plain file gives, which the test above holds against prtrec.
// Every sixth mutant of the same seed: 200 (under the sanitizers 34).
TEST_F(LogReaderDifferential, StreamsOfTheMutantsReadAsTheirFiles) {
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  std::string original = sample + sample + sample;
  qmt_test::LogMutator mutator(20221222);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  bool compressors = std::system("command -v gzip >/dev/null && command -v xz >/dev/null && command -v zstd >/dev/null") == 0;
  int read = 0, damaged = 0;
  for (int n = 0; n < kMutants; ++n) {
    std::string log = mutator.mutate(original);
    if (n % 6 != 0) continue;
    write_file("mutant.log", log);
    Read plain = read_operand("mutant.log");
    std::string what = "mutant " + std::to_string(n);
    expect_same(read_piped(log, false), plain, what + " through a pipe");
    expect_same(read_piped(log, true), plain, what + " one byte per write");
    if (compressors) {
      expect_same(read_compressed("gzip", ".gz"), plain, what + " gzip");
      expect_same(read_compressed("xz", ".xz"), plain, what + " xz");
      expect_same(read_compressed("zstd -q", ".zst"), plain, what + " zstd");
    }
    if (::testing::Test::HasFailure()) break;
    ++read;
    damaged += plain.damaged ? 1 : 0;
  }
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_GT(damaged, read / 10);
  std::printf("mutants read as streams: %d, damaged: %d%s\n", read, damaged, compressors ? "" : " (no compressors)");
}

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
    // Fewer than four bytes after the last record end prtrec's run whatever they are; the
    // log tool calls those that do not begin a marker damage.
    ASSERT_EQ(tool.damaged, printer.code == 255 || foreign_short_tail(log, tool.stop_offset))
        << "mutant " << n << "\n" << printer.err;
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

// A text field whose byte behind its characters is not zero is damaged, as long as a slot's
// buffer or longer (read shortened): the record printer and every command of the log tool
// say so at the same entry, with a reason that names the field.
TEST_F(LogReaderDifferential, EveryReaderGivesOneVerdictOnATextWithoutItsZeroByte) {
  using qmt_test::be16;
  using qmt_test::be32;
  using qmt_test::field;
  auto entry = [](const std::string& text_field) {
    return qmt_test::kMarker + "\x02" + be32(0x399D4295) + be32(0) + be16(13) + be16(117) + be16(1) + text_field +
           be16(0) + be16(0) + be16(0) + field("mod.cpp") + be32(7) + be16(0);
  };
  auto stored = [](std::size_t length, char last) {
    return be16(static_cast<std::uint32_t>(length + 3)) + std::string(length, 'a') + std::string(1, last);
  };
  struct Case {
    std::string text_field;
    std::size_t length;
    bool damaged;
  };
  const Case cases[] = {
      {stored(20, 'x'), 20, true},    {stored(511, 'x'), 511, true}, {stored(512, 'x'), 512, true},
      {stored(600, 'x'), 600, true},  {stored(600, '\0'), 600, false}, {stored(20, '\0'), 20, false},
  };
  const std::string tool = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
  const std::string good = entry(field("first"));
  write_file("first.log", good);
  const std::string shown_first = qmt_test::run_program(tool, {"show", "first.log"}).out;
  ASSERT_NE(shown_first.find("=======================\n"), std::string::npos) << shown_first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.damaged ? " without" : " with") + " its zero byte");
    write_file("t.log", good + entry(c.text_field) + good);
    prtrec_test::Outcome printer = prtrec_test::run_in_child(0, {"t.log"});
    qmtlog::ReadResult read = qmtlog::read_log("t.log", [](const qmtlog::Record&, std::uint64_t, std::uint64_t) {});
    EXPECT_EQ(printer.code == 255, c.damaged) << printer.err;
    EXPECT_EQ(records_printed(printer.out), c.damaged ? 1u : 3u);
    EXPECT_EQ(read.damaged, c.damaged);
    EXPECT_EQ(read.records, c.damaged ? 1u : 3u);
    const std::string reason = "QMT0127: A text field (length " + std::to_string(c.length) + ") does not end in a zero byte.";
    if (c.damaged) {
      EXPECT_EQ(read.stop_offset, good.size());
      // The catalog is not loaded in the suite's own process: the numbers stand for the texts.
      EXPECT_NE(read.reason.find("message 114, message 127"), std::string::npos) << read.reason;
      EXPECT_NE(printer.err.find(reason), std::string::npos) << printer.err;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "t.log"}, {"dump", "t.log"}, {"show", "t.log"}, {"stats", "t.log"}}) {
      SCOPED_TRACE(args[0]);
      qmt_test::RunResult r = qmt_test::run_program(tool, args);
      EXPECT_EQ(r.code, c.damaged ? 1 : 0) << r.err;
      if (!c.damaged) continue;
      // show prints the records before the damage as prtrec does, nothing else.
      if (args[0] == "show") {
        EXPECT_EQ(r.out, shown_first);
      }
      const std::string& told = args[0] == "check" ? r.out : r.err;
      EXPECT_NE(told.find("damaged entry at byte " + std::to_string(good.size())), std::string::npos) << told;
      EXPECT_NE(told.find(reason), std::string::npos) << told;
      EXPECT_EQ(told.find("Message not found"), std::string::npos) << told;
    }
  }
}

}  // namespace
