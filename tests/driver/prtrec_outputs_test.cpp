// prtrec's output held against committed digests: the example log, small logs of every
// shape the benchmark generates and a few hundred mutated logs, each run through the built
// program. A digest that changes means prtrec prints something else than it did: a change
// to its output is made on purpose, with the digests made again (see kWriteVariable).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

const std::string kDigests = QMT_SOURCE_DIR "/tests/data/prtrec_outputs.txt";
// Set to 1, the test writes the digests of this build's prtrec instead of comparing.
constexpr char kWriteVariable[] = "QMT_WRITE_PRTREC_OUTPUTS";
constexpr int kMutants = 300;
constexpr std::uint32_t kMutantSeed = 20270102;
constexpr int kGeneratedRecords = 200;

std::uint64_t fnv1a64(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

// Standard error without what differs from run to run and from compiler to compiler: the
// time stamp line ("====  " and the local time) that heads each assertion report, and the
// source line named in the line after it (an assertion written over several lines is the
// line of its first or of its last line, as the compiler takes it).
std::string steady_error(const std::string& err) {
  std::string kept;
  std::istringstream in(err);
  bool after_stamp = false;
  for (std::string line; std::getline(in, line);) {
    bool stamp = line.rfind("====  ", 0) == 0;
    if (after_stamp && line.find(", line: ") != std::string::npos) line.erase(line.find(", line: "));
    if (!stamp) kept += line + "\n";
    after_stamp = stamp;
  }
  return kept;
}

// One case's line: name, digest and length of standard output, digest of standard
// error (as steady_error leaves it), exit code.
std::string digest_line(const std::string& name, const qmt_test::RunResult& run) {
  char line[200];
  std::snprintf(line, sizeof line, "%s %016llx %zu %016llx %d", name.c_str(),
                static_cast<unsigned long long>(fnv1a64(run.out)), run.out.size(),
                static_cast<unsigned long long>(fnv1a64(steady_error(run.err))), run.code);
  return line;
}

qmt_test::RunResult run_prtrec(const std::string& log) {
  return qmt_test::run_program(QMT_PROGRAM_DIR "/prtrec", {log}, "TZ=UTC ");
}

std::map<std::string, std::string> committed_digests() {
  std::map<std::string, std::string> lines;
  std::istringstream in(read_file(kDigests));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines[line.substr(0, line.find(' '))] = line;
  return lines;
}

class PrtrecOutputs : public qmt_test::TempDirTest {};

TEST_F(PrtrecOutputs, EveryCaseGivesItsCommittedOutput) {
  std::vector<std::string> lines;
  // Named as it lies in the working directory: the heading shows the name as given.
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  write_file("sample.log", sample);
  lines.push_back(digest_line("example", run_prtrec("sample.log")));
  for (const char* shape : {"short", "realistic", "large"}) {
    std::string log = std::string(shape) + ".log";
    std::string make = std::string(QMT_PROGRAM_DIR "/genlog ") + std::to_string(kGeneratedRecords) + " 1 " + log +
                       " " + shape + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    lines.push_back(digest_line(std::string("genlog-") + shape, run_prtrec(log)));
  }
  qmt_test::LogMutator mutator(kMutantSeed);
  for (int n = 0; n < kMutants; ++n) {
    write_file("mutant.log", mutator.mutate(sample + sample + sample));
    lines.push_back(digest_line("mutant-" + std::to_string(n), run_prtrec("mutant.log")));
  }

  const char* write = std::getenv(kWriteVariable);
  if (write != nullptr && std::string(write) == "1") {
    std::string text = "# name, FNV-1a 64 and length of standard output, FNV-1a 64 of standard error without its time stamps and assertion lines, exit code\n";
    for (const std::string& line : lines) text += line + "\n";
    write_file(kDigests, text);
    GTEST_SKIP() << "digests written to " << kDigests;
  }
  std::map<std::string, std::string> expected = committed_digests();
  ASSERT_EQ(expected.size(), lines.size()) << kDigests;
  int damaged = 0;
  for (const std::string& line : lines) {
    std::string name = line.substr(0, line.find(' '));
    EXPECT_EQ(expected[name], line);
    if (line.size() > 4 && line.substr(line.size() - 4) == " 255") ++damaged;
  }
  // The mutants reach both ends: logs that read whole and damaged ones.
  EXPECT_GT(damaged, kMutants / 10);
  EXPECT_LT(damaged, kMutants);
}

}  // namespace
