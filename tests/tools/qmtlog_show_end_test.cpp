// qmtlog show -n, -r and -f from the end of a log file, against the forward read of the
// same log through a pipe (which keeps the last N as it reads): on mutated logs, on logs
// whose texts hold whole entries, and over several logs merged.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::kMarker;
using qmt_test::read_file;
using qmt_test::shell_quoted;
using qmt_test::write_file;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";

constexpr int kMutantsPerShard = qmt_test::kSanitized ? 20 : 100;

// The option lines compared: -n with and without filters (a key filter, a text filter), -r.
const std::vector<std::string> kVariants = {"-n 1", "-n 4", "-n 3 --code 13", "-n 2 --grep QMT0101", "-r",
                                            "-r -n 2 --location client"};

struct Outcome {
  std::string out, err;
  int code = -1;
  bool operator==(const Outcome&) const = default;
};

Outcome read_outcome(const std::string& stem) {
  Outcome o{read_file(stem + ".out"), read_file(stem + ".err"), -1};
  std::istringstream(read_file(stem + ".rc")) >> o.code;
  return o;
}

std::string without(std::string text, const std::string& piece) {
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

// Runs every variant on log.log three ways in one shell: on the file (from its end), through
// a pipe (forward, the last N kept as read) and on the file with --resync (forward past
// damage). The label makes the three name the log alike.
void run_variants(const std::string& format) {
  std::string script;
  for (std::size_t v = 0; v < kVariants.size(); ++v) {
    std::string args = format + " " + kVariants[v];
    // A pipe keeps the last N in memory; -r through a pipe needs -n.
    std::string piped = kVariants[v].rfind("-r", 0) == 0 && kVariants[v].find("-n") == std::string::npos
                            ? args + " -n 1000000"
                            : args;
    std::string n = std::to_string(v);
    std::string tool = shell_quoted(kQmtlog);
    script += tool + " show " + args + " m=log.log >f" + n + ".out 2>f" + n + ".err; echo $? >f" + n + ".rc\n";
    script += "cat log.log | " + tool + " show " + piped + " m=- >p" + n + ".out 2>p" + n + ".err; echo $? >p" + n +
              ".rc\n";
    script += tool + " show --resync " + args + " m=log.log >r" + n + ".out 2>r" + n + ".err; echo $? >r" + n + ".rc\n";
  }
  write_file("variants.sh", script);
  ASSERT_EQ(std::system("TZ=UTC0 sh variants.sh"), 0);
}

enum class Agreement { kSame, kEndOnly };

// The file's reading says exactly what the forward one says; or, where the forward read
// stops at damage in front of all that -n needs from the end, it shows the last records
// the reading past damage shows, and nothing about the damage it never read.
Agreement expect_agreement(std::size_t v, const std::string& what) {
  std::string n = std::to_string(v);
  Outcome file = read_outcome("f" + n), piped = read_outcome("p" + n), resynced = read_outcome("r" + n);
  std::string shown = what + " [" + kVariants[v] + "]";
  if (file == piped) return Agreement::kSame;
  // -r reads back to the start of the log, so it meets any damage there is.
  if (kVariants[v].find("-n") == std::string::npos) ADD_FAILURE() << shown << ": -r read differently";
  EXPECT_NE(piped.code, 0) << shown << "\n" << file.out << "\n" << piped.out;
  EXPECT_EQ(file.code, 0) << shown;
  EXPECT_EQ(file.err, "") << shown;
  EXPECT_EQ(file.out, without(resynced.out, ",\"resynced\":true")) << shown;
  return Agreement::kEndOnly;
}

class ShowFromTheEnd : public qmt_test::TempDirTest {};

class ShowFromTheEndMutants : public ShowFromTheEnd, public ::testing::WithParamInterface<int> {};

// Mutants of the example log three times over, in shards: both kinds of agreement are met.
TEST_P(ShowFromTheEndMutants, AgreeWithTheForwardRead) {
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  std::string original = sample + sample + sample;
  qmt_test::LogMutator mutator(20270102u + static_cast<std::uint32_t>(GetParam()));
  int same = 0, end_only = 0, reverse_checked = 0;
  for (int m = 0; m < kMutantsPerShard && !HasFailure(); ++m) {
    write_file("log.log", mutator.mutate(original));
    run_variants("--json");
    for (std::size_t v = 0; v < kVariants.size(); ++v) {
      Agreement a = expect_agreement(v, "mutant " + std::to_string(m));
      (a == Agreement::kSame ? same : end_only) += 1;
      reverse_checked += kVariants[v] == "-r";
    }
  }
  EXPECT_GT(same, kMutantsPerShard);
  EXPECT_GT(end_only, 0);
  EXPECT_EQ(reverse_checked, kMutantsPerShard);
  std::printf("shard %d: %d agreed exactly, %d from the end past damage never read\n", GetParam(), same, end_only);
}

INSTANTIATE_TEST_SUITE_P(Shards, ShowFromTheEndMutants, ::testing::Values(0, 1, 2));

// ---- Logs whose texts hold whole entries ----

std::string entry(std::uint32_t time, int code, const std::vector<std::string>& texts,
                  const std::vector<std::string>& trace = {"main"}) {
  qmt_test::RawEntry e;
  e.capture_time = time;
  e.receive_time = time + 1;
  e.return_code = static_cast<std::uint16_t>(code);
  e.primary = {117, texts};
  e.source = "mod.cpp";
  e.line = 7;
  e.trace = trace;
  return qmt_test::log_entry(e);
}

// An entry whose last trace name ends with the bytes of inner, sharing its last zero byte.
std::string ending_in(std::uint32_t time, const std::string& inner) {
  return entry(time, 13, {"outer"}, {"main", "run" + inner.substr(0, inner.size() - 1)});
}

TEST_F(ShowFromTheEnd, TextsHoldingWholeEntriesAreNeverShownAsRecords) {
  const std::string fake = entry(1111, 13, {"crafted"});
  std::string log;
  for (std::uint32_t i = 0; i < 12; ++i) {
    if (i % 4 == 1) log += entry(1000000 + i, 13, {"x" + fake + fake + "y"});
    else if (i % 4 == 2) log += ending_in(1000000 + i, fake + fake);
    else log += entry(1000000 + i, i % 3 == 0 ? 7 : 13, {"plain " + std::to_string(i)});
  }
  const std::vector<std::string> logs = {log, log + ending_in(2000000, fake), ending_in(3000000, fake),
                                         log + ending_in(2000000, fake) + kMarker.substr(0, 3)};
  for (const std::string& l : logs) {
    write_file("log.log", l);
    for (const char* format : {"--json", ""}) {
      run_variants(format);
      for (std::size_t v = 0; v < kVariants.size(); ++v)
        EXPECT_EQ(expect_agreement(v, "crafted log " + std::to_string(&l - logs.data())), Agreement::kSame);
    }
  }
}

// ---- Several logs ----

// The last N of a merge by capture time are read forward: a log out of time order still
// gives the last N of the forward merge, not the N latest records.
TEST_F(ShowFromTheEnd, SeveralLogsGiveTheLastRecordsOfTheForwardMerge) {
  std::string a, b;
  for (std::uint32_t i = 0; i < 20; ++i) {
    a += entry(5000 + 10 * i, 13, {"a" + std::to_string(i)});
    // b goes back in time half-way.
    b += entry(i < 10 ? 5005 + 10 * i : 4000 + i, 13, {"b" + std::to_string(i)});
  }
  write_file("a.log", a);
  write_file("b.log", b);
  qmt_test::RunResult whole = qmt_test::run_program(kQmtlog, {"show", "--json", "a.log", "b.log"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  std::vector<std::string> lines;
  std::istringstream in(whole.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  ASSERT_EQ(lines.size(), 40u);
  for (std::size_t n : {1u, 5u, 17u, 40u}) {
    std::string expected, reversed;
    for (std::size_t k = lines.size() - n; k < lines.size(); ++k) expected += lines[k], reversed = lines[k] + reversed;
    EXPECT_EQ(qmt_test::run_program(kQmtlog, {"show", "--json", "-n", std::to_string(n), "a.log", "b.log"}).out,
              expected)
        << n;
    EXPECT_EQ(qmt_test::run_program(kQmtlog, {"show", "--json", "-r", "-n", std::to_string(n), "a.log", "b.log"}).out,
              reversed)
        << n;
  }
}

// ---- Following from the end ----

std::uint64_t bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return UINT64_MAX;
}

// -f shows the last N of a large log without reading it first, then what is appended.
TEST_F(ShowFromTheEnd, FollowStartsAtTheEndOfALargeLog) {
  std::string log;
  for (std::uint32_t i = 0; log.size() < (24u << 20); ++i) log += entry(1000 + i, 13, {std::string(300, 'x')});
  write_file("big.log", log);
  int out = open("follow.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    execl(kQmtlog.c_str(), kQmtlog.c_str(), "show", "-f", "--json", "-n", "2", "big.log", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out);
  auto lines = [] {
    std::string text = read_file("follow.out");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  auto wait_lines = [&](std::size_t count) {
    auto start = std::chrono::steady_clock::now();
    while (lines() < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  wait_lines(2);
  EXPECT_EQ(lines(), 2u);
  std::uint64_t read = bytes_read_by(pid);
  EXPECT_LT(read, 4u << 20) << "bytes read before the first records";
  std::FILE* f = std::fopen("big.log", "ab");
  ASSERT_NE(f, nullptr);
  std::string more = entry(999999, 13, {"appended"});
  std::fwrite(more.data(), 1, more.size(), f);
  std::fclose(f);
  wait_lines(3);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(lines(), 3u);
  EXPECT_NE(read_file("follow.out").find("appended"), std::string::npos);
  std::printf("show -f -n 2 on a %zu-byte log read %llu bytes before its first records\n", log.size(),
              static_cast<unsigned long long>(read));
}

}  // namespace
