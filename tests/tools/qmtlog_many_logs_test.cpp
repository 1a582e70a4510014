// qmtlog show and stats over more logs than the descriptor limit lets a process hold open:
// the merge of a thousand logs against a stable sort of their own dumps, a log changed
// while it was closed to free its descriptor, and the source lines of the report form.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"
#include "tools/qmtlog/log_budget.h"

namespace {

using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::write_file;
using qmtlog::kSpareDescriptors;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
constexpr rlim_t kDescriptorLimit = 256;

// A client record with one primary text, captured at time.
std::string entry(std::uint32_t time, const std::string& text, int line) {
  qmt_test::RawEntry e;
  e.capture_time = time;
  e.return_code = 1;
  e.primary = {117, {text}};
  e.source = "m";
  e.line = line;
  return qmt_test::log_entry(e);
}

// Starts qmtlog with args under a descriptor limit of kDescriptorLimit (soft and hard), its
// standard output and error into run.out and run.err, holding held descriptors more.
pid_t start_limited(const std::vector<std::string>& args, int held = 0) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  rlimit limit{kDescriptorLimit, kDescriptorLimit};
  int out = open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open("run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  for (int k = 0; k < held; ++k)
    if (dup(0) < 0) _exit(125);
  setenv("TZ", "UTC0", 1);
  std::vector<char*> argv = {const_cast<char*>(kQmtlog.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(kQmtlog.c_str(), argv.data());
  _exit(127);
}

RunResult finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file("run.out");
  r.err = read_file("run.err");
  return r;
}

RunResult run_limited(const std::vector<std::string>& args, int held = 0) { return finish(start_limited(args, held)); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

long long capture_time(const std::string& json_line) {
  static const std::regex time("\"capture_time\":\\{\"number\":(-?[0-9]+)");
  std::smatch m;
  return std::regex_search(json_line, m, time) ? std::stoll(m[1]) : -1;
}

class ManyLogs : public qmt_test::TempDirTest {
 protected:
  // Logs of 0 to 12 records, every 97th of 400 larger ones (more than a skim's window); each
  // log in time order, with equal times inside a log and across logs.
  std::vector<std::string> make_logs(int count) {
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "l%04d.log", k);
      int records = k % 97 == 5 ? 400 : (k * 7) % 13;
      std::uint32_t time = 1'000'000'000u + static_cast<std::uint32_t>((k * 37) % 200);
      std::string log;
      for (int j = 0; j < records; ++j) {
        std::string text = "log " + std::to_string(k) + " record " + std::to_string(j);
        if (records > 100) text += std::string(200, 'x');
        log += entry(time, text, j);
        time += static_cast<std::uint32_t>(k % 5);
      }
      write_file(name, log);
      names.push_back(name);
    }
    return names;
  }
};

TEST_F(ManyLogs, AThousandLogsMergeUnderALowDescriptorLimitAsTheirDumpsSortByTime) {
  std::vector<std::string> names = make_logs(1000);
  // Each log's own dump, in the order of the arguments.
  std::string loop = "for f in l*.log; do " + qmt_test::shell_quoted(kQmtlog) + " dump --json \"$f\" | sed \"s/^{/{\\\"file\\\":\\\"$f\\\",/\"; done >dumps";
  ASSERT_EQ(std::system(loop.c_str()), 0);
  std::vector<std::string> want = lines(read_file("dumps"));
  std::stable_sort(want.begin(), want.end(),
                   [](const std::string& a, const std::string& b) { return capture_time(a) < capture_time(b); });
  ASSERT_GT(want.size(), 9000u);

  std::vector<std::string> args = {"show", "--json"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult merged = run_limited(args);
  ASSERT_EQ(merged.code, 0) << merged.err.substr(0, 2000);
  EXPECT_EQ(merged.err, "");
  std::vector<std::string> got = lines(merged.out);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;

  // The report form, whose records are loaded again from their files, and the last records
  // read again by their offsets, are those of a run that holds every log open.
  for (const std::vector<std::string>& form : {std::vector<std::string>{"show"}, {"show", "-n", "3000"}, {"show", "-r", "--json"}}) {
    args = form;
    args.insert(args.end(), names.begin(), names.end());
    RunResult limited = run_limited(args);
    RunResult open = qmt_test::run_program(kQmtlog, args, "TZ=UTC0 ");
    EXPECT_EQ(limited.code, 0) << form.back() << limited.err.substr(0, 2000);
    EXPECT_EQ(limited.out.size(), open.out.size()) << form.back();
    EXPECT_TRUE(limited.out == open.out) << form.back();
  }

  // stats counts every record of them.
  args = {"stats", "--json"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult stats = run_limited(args);
  ASSERT_EQ(stats.code, 0) << stats.err.substr(0, 2000);
  EXPECT_NE(stats.out.find("\"records\":" + std::to_string(want.size())), std::string::npos) << stats.out.substr(0, 300);
}

// Descriptors the limit did not seem to hold (the logs fit it at a glance, but the process
// inherited nearly all of them): each open that the system refuses parks another log.
TEST_F(ManyLogs, LogsThatFindNoDescriptorParkOthers) {
  std::vector<std::string> names = make_logs(40);
  std::vector<std::string> args = {"show", "--json"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult open = qmt_test::run_program(kQmtlog, args);
  ASSERT_EQ(open.code, 0) << open.err;
  RunResult crowded = run_limited(args, 236);
  EXPECT_EQ(crowded.code, 0) << crowded.err;
  EXPECT_EQ(crowded.err, "");
  EXPECT_TRUE(crowded.out == open.out);
  EXPECT_GT(lines(open.out).size(), 200u);
}

// True once the process reads from its descriptor for path and nothing written to the pipe
// is left unread: it waits there for more.
bool waits_reading(pid_t pid, const std::string& path, int pipe_writer) {
  int unread = -1;
  if (ioctl(pipe_writer, FIONREAD, &unread) != 0 || unread != 0) return false;
  std::istringstream call(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string fd_text;
  if (!(call >> number >> fd_text) || number != SYS_read) return false;
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(std::stol(fd_text, nullptr, 16));
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<std::size_t>(n)).find(path) != std::string::npos;
}

// Logs closed to free their descriptors are changed while show waits on a FIFO; opened
// again, each is told for what happened to it and read no further, while one that only
// grew and one left alone are read on.
TEST_F(ManyLogs, ALogChangedWhileItWasClosedIsToldAndNotRead) {
  // Eight late logs first (their second records come last, so the merge parks them), then
  // enough early ones to spend the budget, then the FIFO.
  std::vector<std::string> args = {"show", "--json"};
  for (int k = 0; k < 8; ++k) {
    std::string name = "late" + std::to_string(k) + ".log";
    write_file(name, entry(100, "first", 10 + k) + entry(900, "second", 20 + k));
    args.push_back(name);
  }
  for (int k = 0; k < 400; ++k) {
    std::string name = "early" + std::to_string(k) + ".log";
    write_file(name, entry(100, "a", 1) + entry(300, "b", 2));
    args.push_back(name);
  }
  ASSERT_EQ(mkfifo("feed", 0600), 0);
  args.push_back("feed");
  pid_t pid = start_limited(args);
  int feed = open("feed", O_WRONLY);
  ASSERT_GE(feed, 0);
  std::string fed = entry(200, "fed", 99);
  ASSERT_EQ(write(feed, fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
  bool waiting = false;
  for (int tries = 0; tries < 1000 && !(waiting = waits_reading(pid, "feed", feed)); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting) << "show never waited on the FIFO";

  std::string late = entry(100, "first", 0) + entry(900, "second", 0);
  // late0 replaced by a file of the same bytes, late1 cut, late2 written anew at its end,
  // late3 grown, late4 touched without a change, late5 left alone, late6 removed, a FIFO
  // in late7's place.
  write_file("new.log", read_file("late0.log"));
  ASSERT_EQ(rename("new.log", "late0.log"), 0);
  ASSERT_EQ(truncate("late1.log", 20), 0);
  std::string rewritten = read_file("late2.log");
  rewritten.back() = '\x01';
  {
    int fd = open("late2.log", O_WRONLY);
    ASSERT_EQ(pwrite(fd, rewritten.data(), rewritten.size(), 0), static_cast<ssize_t>(rewritten.size()));
    close(fd);
  }
  write_file("late3.log", read_file("late3.log") + entry(950, "third", 33));
  timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(utimensat(AT_FDCWD, "late4.log", times, 0), 0);
  ASSERT_EQ(unlink("late6.log"), 0);
  ASSERT_EQ(unlink("late7.log"), 0);
  ASSERT_EQ(mkfifo("late7.log", 0600), 0);
  close(feed);

  RunResult r = finish(pid);
  EXPECT_EQ(r.code, 1);
  const std::string tail = " while it was closed to free its descriptor; not read further\n";
  EXPECT_EQ(r.err, "qmtlog: late0.log: replaced by another file" + tail +
                       "qmtlog: late1.log: cut to 20 bytes (it was read up to byte " +
                       std::to_string(late.size()) + ")" + tail + "qmtlog: late2.log: written anew" + tail +
                       "qmtlog: late4.log: written over" + tail + "qmtlog: late6.log: removed" + tail +
                       "qmtlog: late7.log: no longer a regular file" + tail);
  // Every early record, the fed one, and of the late logs' second records only those of
  // the grown log and the one left alone, in the order of their logs.
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 8u + 800u + 1u + 3u);
  EXPECT_NE(out[408].find("\"line\":99"), std::string::npos) << out[408];
  EXPECT_NE(out[809].find("{\"file\":\"late3.log\""), std::string::npos) << out[809];
  EXPECT_NE(out[809].find("\"line\":23"), std::string::npos) << out[809];
  EXPECT_NE(out[810].find("{\"file\":\"late5.log\""), std::string::npos) << out[810];
  EXPECT_NE(out[811].find("\"line\":33"), std::string::npos) << out[811];
}

bool sleeps(pid_t pid) {
  std::istringstream call(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  return call >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// Following more logs than may be open at once: every log rotated (renamed away, a new
// file in its place) shows its new record once, whether it was open or closed for the time
// being when it was rotated.
TEST_F(ManyLogs, FollowingManyLogsGoesOnThroughRotation) {
  std::vector<std::string> args = {"show", "-f", "-n", "0", "--json"};
  for (int k = 0; k < 300; ++k) {
    std::string name = "f" + std::to_string(k) + ".log";
    write_file(name, entry(100, "old", 1));
    args.push_back(name);
  }
  pid_t pid = start_limited(args);
  // The follower sleeps between its looks only once it has read what the logs held.
  bool sleeping = false;
  for (int tries = 0; tries < 1000 && !(sleeping = sleeps(pid)); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sleeping) << "show -f never came to follow";
  for (int k = 0; k < 300; ++k) {
    std::string name = "f" + std::to_string(k) + ".log";
    ASSERT_EQ(rename(name.c_str(), (name + ".1").c_str()), 0);
    write_file(name, entry(200, "new", 1000 + k));
  }
  std::vector<std::string> got;
  for (int tries = 0; tries < 1000 && (got = lines(read_file("run.out"))).size() < 300; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGINT);
  RunResult r = finish(pid);
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
  std::vector<int> shown;
  for (const std::string& line : got) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"line\":([0-9]+)"))) shown.push_back(std::stoi(m[1]));
  }
  std::sort(shown.begin(), shown.end());
  std::vector<int> want;
  for (int k = 0; k < 300; ++k) want.push_back(1000 + k);
  EXPECT_EQ(shown, want);
  // Those closed when they were rotated are told; at least the budget's worth were.
  EXPECT_GE(lines(r.err).size(), 300u - kDescriptorLimit + kSpareDescriptors) << r.err;
  for (const std::string& line : lines(r.err))
    // Between the rename and the new file a look may find the name gone.
    EXPECT_TRUE(std::regex_match(line, std::regex("qmtlog: f[0-9]+\\.log: (replaced by another file|removed) while it was "
                                                  "closed to free its descriptor; following the name from its start")))
        << line;
}

// The report form of several logs names the source of a record before it where it is not
// that of the record before, as tail does with several files; one log alone is not named.
TEST_F(ManyLogs, TheReportFormNamesEachSourceWhereItChanges) {
  write_file("a.log", entry(100, "a1", 1) + entry(300, "a2", 2) + entry(301, "a3", 3));
  write_file("b.log", entry(200, "b1", 4) + entry(400, "b2", 5));
  auto report = [](const std::string& log) {
    RunResult r = qmt_test::run_program(kQmtlog, {"show", log}, "TZ=UTC0 ");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };
  std::string a = report("a.log");
  std::string b = report("b.log");
  auto record = [](const std::string& all, int n) {
    std::size_t at = 0;
    for (int k = 0; k <= n; ++k) at = all.find("=======================\n", k == 0 ? 0 : at + 1);
    std::size_t end = all.find("=======================\n", at + 1);
    return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  EXPECT_EQ(a.find("==>"), std::string::npos);
  EXPECT_EQ(report("site=a.log"), a);
  RunResult merged = qmt_test::run_program(kQmtlog, {"show", "a.log", "web=b.log"}, "TZ=UTC0 ");
  EXPECT_EQ(merged.code, 0) << merged.err;
  EXPECT_EQ(merged.out, "==> a.log <==\n" + record(a, 0) + "\n==> web <==\n" + record(b, 0) + "\n==> a.log <==\n" +
                            record(a, 1) + record(a, 2) + "\n==> web <==\n" + record(b, 1));
  // Newest first and the last ones alike.
  RunResult last = qmt_test::run_program(kQmtlog, {"show", "-r", "-n", "3", "a.log", "web=b.log"}, "TZ=UTC0 ");
  EXPECT_EQ(last.out, "==> web <==\n" + record(b, 1) + "\n==> a.log <==\n" + record(a, 2) + record(a, 1));
}

// Merged JSON records name their log in "file", a member no other member of a record takes:
// a record that holds a log message keeps both.
TEST_F(ManyLogs, EachJsonRecordNamesItsFileInAMemberOfItsOwn) {
  write_file("in.desc",
             "record\nlocation server\nreturn-code 13\ncapture-time 2025-01-01T00:00:00Z\nprimary 101\n"
             "log 1000 \"/tmp/x\"\ninfo 2353\nadvanced 1000 \"/tmp/y\"\nsource \"mod.cpp\" 7\ntrace main\n");
  ASSERT_EQ(qmt_test::run_program(kQmtlog, {"make", "in.desc", "-o", "a.log"}).code, 0);
  ASSERT_EQ(qmt_test::run_program(kQmtlog, {"make", "in.desc", "-o", "b.log"}).code, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"show", "--json", "a.log", "lab=b.log"},
                                               {"show", "--json", "-n", "2", "a.log", "lab=b.log"},
                                               {"show", "--json", "-r", "a.log", "lab=b.log"}}) {
    RunResult r = qmt_test::run_program(kQmtlog, args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> files;
    for (const std::string& line : lines(r.out)) {
      qmt_test::Json record;
      qmt_test::JsonReader reader(line);
      ASSERT_TRUE(reader.read(&record)) << reader.error() << "\n" << line;
      EXPECT_EQ(record.at("log").at("number").number, 1000) << line;
      files.push_back(qmt_test::utf8(record.at("file").string));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.log", "lab"})) << args[2];
  }
}

}  // namespace

namespace {

// The descriptors open in this process.
std::size_t open_now() {
  std::size_t count = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

// In a child under the limit soft/hard: log_budget(logs) and the soft limit after it,
// against what the descriptors open there leave.
TEST(LogBudget, TheLimitLessWhatIsOpenAndTheSpareOnesRaisedWhereTheLogsNeedIt) {
  struct Case {
    rlim_t soft, hard;
    std::size_t logs;
    bool all_fit;      // the budget is the logs themselves
    bool raised;       // the soft limit is raised to what they need
  };
  const std::vector<Case> cases = {
      {256, 256, 1000, false, false},  // the limit less what is open and the spare ones
      {256, 256, 100, true, false},    // they fit at a glance
      {256, 512, 400, true, true},     // the soft limit raised as far as they need
      {256, 512, 230, true, false},    // they fit once counted: nothing raised
      {256, 300, 1000, false, true},   // raised to the hard limit, and still too few
  };
  for (const Case& c : cases) {
    pid_t pid = fork();
    if (pid == 0) {
      rlimit limit{c.soft, c.hard};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
      std::size_t held = open_now();
      std::size_t budget = qmtlog::log_budget(c.logs);
      getrlimit(RLIMIT_NOFILE, &limit);
      rlim_t want_soft = c.raised ? std::min<rlim_t>(c.hard, c.logs + held + kSpareDescriptors) : c.soft;
      std::size_t want = c.all_fit ? c.logs : static_cast<std::size_t>(want_soft) - held - kSpareDescriptors;
      _exit(limit.rlim_cur != want_soft ? 11 : budget != want ? 12 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.soft << "/" << c.hard << " " << c.logs << ": " << WEXITSTATUS(status);
  }
}

}  // namespace
