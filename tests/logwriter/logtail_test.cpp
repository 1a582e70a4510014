// The end of a log and the writers' lock: a torn last entry is cut off by the next
// append, anything else at the end is left as it is with the entry behind it; no whole
// entry is ever removed; a lock holder never stops an append for long; a file size
// limit is an error; killed appenders leave a log that reads to its end; readers take no
// lock and wait once per process for the writers of the cut last entries they meet.
#include "logwriter/logtail.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/msgnum.h"
#include "logwriter/log.h"
#include "storage/loglock.h"
#include "status/status.h"
#include "status/log_reader.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/driver/prtrec_runner.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

const std::string kMarker("\x07\x14\x43\x1A", 4);
const std::string kPrtrec = std::string(QMT_PROGRAM_DIR) + "/prtrec";
const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
const char kRunFailed[] = "The log could not be printed:";

int separators(const std::string& out) { return qmt_test::occurrences(out, "=======================\n"); }

void no_event(const char*, std::uint8_t, std::uint32_t) {}

// Appends what one read of fd gives to *out; false at its end.
bool read_some(int fd, std::string* out) {
  char chunk[4096];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  out->append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Runs body in a child process; its exit code, or 100 + the signal that ended it.
template <class F>
int in_child(F body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class LogTail : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    qmt::calltree_init();
    qmt::calltree_enter("main");
    qmt::qmt_log_set_event_hook(no_event);
    qmt::product_set(2);
    error_ = qmt::status_new();
    record_ = qmt::status_new();
    qmt::status_set_location(error_, qmt::STATUS_LOCATION_CONSOLE);
    qmt::status_set_location(record_, qmt::STATUS_LOCATION_CLIENT);
  }
  void TearDown() override {
    qmt::qmt_log_cleanup();
    qmt::qmt_log_set_event_hook(nullptr);
    qmt::status_delete(record_);
    qmt::status_delete(error_);
    qmt::calltree_leave("main");
    qmt::calltree_cleanup();
    TempDirTest::TearDown();
  }
  void start(const std::string& path) {
    ASSERT_EQ(qmt::qmt_log_init(), 0);
    qmt::filespec_desc* fs = qmt::filespec_new();
    qmt::filespec_set_filespec(fs, path.c_str());
    qmt::qmt_log_assign_filespec(fs);
  }
  // Appends one entry whose source name is size bytes of letter, with n as its text.
  qmt::rc_t save(int n, std::size_t size = 40, char letter = 's') { return save_source(n, std::string(size, letter)); }
  qmt::rc_t save_source(int n, const std::string& source) {
    qmt::status_capture_error_extended(record_, 7, qmt::MSG_NO_SUCH_FILE, source.c_str(), 1, "%d", n);
    return qmt::qmt_log_status_save(record_, error_);
  }
  // The records prtrec prints of path, and whether it read the log to its end (source
  // names past the report's replacement room bring assertion reports, not failures).
  static int printed(const std::string& path, bool* to_end, std::string* err = nullptr) {
    qmt_test::RunResult r = qmt_test::run_program(kPrtrec, {path});
    *to_end = r.code == 0 && r.err.find(kRunFailed) == std::string::npos;
    if (err != nullptr) *err = r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    return separators(r.out);
  }

  qmt::status_desc* error_ = nullptr;
  qmt::status_desc* record_ = nullptr;
};

// A torn last entry, cut at every kind of place, is cut off by the next append, also in a
// copy of the log: nothing is kept beside the log, and the writer leaves no file there.
TEST_F(LogTail, ATornLastEntryIsCutOffByTheNextAppend) {
  struct Case {
    const char* what;
    std::size_t kept;  // bytes of the last entry left; 0: all but one
    bool copy;
  } cases[] = {
      {"one byte of the marker", 1, false}, {"three bytes of the marker", 3, false},
      {"the marker alone", 4, false},       {"inside the record", 30, false},
      {"one byte short", 0, false},         {"one byte of the marker, a copy", 1, true},
      {"inside the record, a copy", 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("log");
    std::filesystem::create_directory("log");
    start("log/a.log");
    ASSERT_EQ(save(1), 0);
    ASSERT_EQ(save(2), 0);
    const std::size_t two = read_file("log/a.log").size();
    ASSERT_EQ(save(3, 300), 0);
    const std::string three = read_file("log/a.log");
    const std::size_t kept = c.kept == 0 ? three.size() - two - 1 : c.kept;
    qmt::qmt_log_cleanup();
    // As a writer killed in its third append leaves it.
    if (c.copy) {
      write_file("log/cut", three.substr(0, two + kept));
      ASSERT_EQ(rename("log/cut", "log/a.log"), 0);
    } else {
      ASSERT_EQ(truncate("log/a.log", static_cast<off_t>(two + kept)), 0);
    }
    bool to_end = true;
    EXPECT_EQ(printed("log/a.log", &to_end), 2);
    EXPECT_EQ(to_end, kept < 4);  // a piece of a marker is no entry yet

    start("log/a.log");
    ASSERT_EQ(save(4), 0) << error_->primary.index;
    qmt::logtail_report tail = qmt::qmt_log_last_tail();
    EXPECT_EQ(tail.found, qmt::LOGTAIL_CUT);
    EXPECT_EQ(tail.offset, two);
    EXPECT_EQ(tail.length, kept);
    EXPECT_EQ(read_file("log/a.log").substr(0, two), three.substr(0, two));
    EXPECT_EQ(printed("log/a.log", &to_end), 3);
    EXPECT_TRUE(to_end);
    ASSERT_EQ(save(5), 0);
    EXPECT_EQ(qmt::qmt_log_last_tail().found, qmt::LOGTAIL_WHOLE);
    EXPECT_EQ(printed("log/a.log", &to_end), 4);
    EXPECT_TRUE(to_end);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("log"), std::filesystem::directory_iterator()), 1);
    qmt::qmt_log_cleanup();
  }
}

// A marker inside the text of the last whole entry, followed by bytes that would read as
// a string running past the end, is no torn entry: the entry it sits in is whole, so
// nothing is cut. The same with the bytes where a torn entry would sit: the furthest
// whole entry wins.
TEST_F(LogTail, AMarkerInsideATextNeverCutsAWholeEntry) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  ASSERT_EQ(save_source(2, std::string(50, 'A') + kMarker + "\x02" + std::string(20, 'B')), 0);
  const std::string two = read_file("a.log");
  ASSERT_EQ(save(3), 0) << error_->primary.index;
  EXPECT_EQ(qmt::qmt_log_last_tail().found, qmt::LOGTAIL_WHOLE);
  EXPECT_EQ(read_file("a.log").substr(0, two.size()), two);
  bool to_end = false;
  EXPECT_EQ(printed("a.log", &to_end), 3);
  EXPECT_TRUE(to_end);
}

// A file size limit comes back as EFBIG with the log cut back, whatever the caller does
// with SIGXFSZ, and leaves no signal pending and the caller's mask as it was.
TEST_F(LogTail, AFileSizeLimitIsAFailureWhateverTheSignalsAction) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::string before = read_file("a.log");
  enum Action { DEFAULT, IGNORED, BLOCKED };
  for (Action action : {DEFAULT, IGNORED, BLOCKED}) {
    SCOPED_TRACE(action);
    int code = in_child([&] {
      signal(SIGXFSZ, action == IGNORED ? SIG_IGN : SIG_DFL);
      sigset_t mask;
      sigemptyset(&mask);
      if (action == BLOCKED) sigaddset(&mask, SIGXFSZ);
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = before.size() + 10;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
      qmt::rc_t rc = save(2, 3000);
      sigset_t pending, now;
      sigpending(&pending);
      sigprocmask(SIG_SETMASK, nullptr, &now);
      if (sigismember(&pending, SIGXFSZ)) return 98;
      if (sigismember(&now, SIGXFSZ) != (action == BLOCKED)) return 97;
      if (error_->primary.repl_count < 1 || std::strcmp(error_->primary.repl_list[0], "27") != 0) return 96;
      return static_cast<int>(rc);
    });
    EXPECT_EQ(code, qmt::QMT_RC_FILE_SYSTEM_ERROR);
    EXPECT_EQ(read_file("a.log"), before);
  }
}

// qmtlog make --append goes through the writer: it cuts a torn last entry off, says so,
// and a file size limit with SIGXFSZ at its default is reported like a full disk.
TEST_F(LogTail, QmtlogAppendRepairsATornEndAndReportsASizeLimit) {
  const std::string description =
      "record\nlocation client\nreturn-code 13\nprimary 101\nsource \"" + std::string(600, 'q') + "\" 7\ntrace main\n";
  write_file("in.desc", description);
  start("a.log");
  ASSERT_EQ(save(1, 800), 0);
  const std::size_t one = read_file("a.log").size();
  ASSERT_LT(one, 1024u);
  ASSERT_EQ(save(2, 300), 0);
  qmt::qmt_log_cleanup();
  ASSERT_EQ(truncate("a.log", static_cast<off_t>(one + 20)), 0);
  qmt_test::RunResult r = qmt_test::run_program(kQmtlog, {"make", "in.desc", "--append", "-o", "a.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "qmtlog: a.log: cut off a torn last entry (20 bytes from byte " + std::to_string(one) +
                       ") before appending\n");
  qmt_test::RunResult check = qmt_test::run_program(kQmtlog, {"check", "a.log"});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out.rfind("a.log: 2 records, ", 0), 0u) << check.out;

  // Two blocks of 512 bytes hold the first entry only: the appended one is over the limit.
  ASSERT_EQ(truncate("a.log", static_cast<off_t>(one)), 0);
  signal(SIGXFSZ, SIG_DFL);
  r = qmt_test::run_program("sh", {"-c", "ulimit -f 2 && exec \"$0\" make in.desc --append -o a.log", kQmtlog});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("qmtlog: a.log: no record appended:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error 27"), std::string::npos) << r.err;
  EXPECT_EQ(read_file("a.log").size(), one);
}

// prtrec meets the end of the file inside the last entry while a writer holds the lock;
// the writer completes the entry and lets go: the run prints it and ends normally.
TEST_F(LogTail, PrtrecWaitsForTheWriterOfTheEntryItMeetsCut) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::size_t one = read_file("a.log").size();
  ASSERT_EQ(save(2, 2000), 0);
  const std::string whole = read_file("a.log");
  write_file("a.log", whole.substr(0, one + 100));
  prtrec_test::Invocation inv;
  inv.args = {"a.log"};
  int fd = open("a.log", O_WRONLY | O_APPEND);
  ASSERT_EQ(qmt::loglock_write(fd), qmt::LOGLOCK_HELD);
  inv.stdout_reader = [&](int out, std::string* text) {
    // The first record is out: the run goes on into the cut one and waits there.
    while (separators(*text) < 1 && read_some(out, text)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(fd, whole.data() + one + 100, whole.size() - one - 100),
              static_cast<ssize_t>(whole.size() - one - 100));
    close(fd);  // lets go of the lock
    while (read_some(out, text)) {
    }
  };
  prtrec_test::Outcome o = prtrec_test::run(inv);
  EXPECT_EQ(separators(o.out), 2) << o.err;
  EXPECT_EQ(o.err.find(kRunFailed), std::string::npos) << o.err;
  EXPECT_EQ(o.code, 0);
}

// Each reader meets the end of the file inside the last entry while another process holds
// the writers' lock; that writer completes the entry and exits: both readers read the whole
// entry and end normally, the one waiting for the lock rather than calling the log damaged.
TEST_F(LogTail, EveryReaderWaitsForTheWriterOfAnEntryItMeetsCut) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::size_t one = read_file("a.log").size();
  ASSERT_EQ(save(2, 2000), 0);
  const std::string whole = read_file("a.log");
  struct Reader {
    std::string program;
    std::vector<std::string> args;
    std::string whole_read;  // what the output holds when both records were read
  };
  const Reader readers[] = {{kPrtrec, {"a.log"}, "Location:"}, {kQmtlog, {"check", "a.log"}, "a.log: 2 records"}};
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.program);
    write_file("a.log", whole.substr(0, one + 100));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    pid_t writer = fork();
    if (writer == 0) {
      int fd = open("a.log", O_WRONLY | O_APPEND);
      if (qmt::loglock_write(fd) != qmt::LOGLOCK_HELD || write(ready[1], "L", 1) != 1) _exit(1);
      usleep(300000);  // the reader starts meanwhile and meets the cut entry
      ssize_t rest = static_cast<ssize_t>(whole.size() - one - 100);
      _exit(write(fd, whole.data() + one + 100, static_cast<std::size_t>(rest)) == rest ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    qmt_test::RunResult r = qmt_test::run_program(reader.program, reader.args);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(reader.whole_read), std::string::npos) << r.out;
    if (reader.program == kPrtrec) {
      EXPECT_EQ(separators(r.out), 2) << r.out;
    }
  }
}

// Appenders write large entries while prtrec and qmtlog check take turns reading the log
// again and again: no run calls the growing log damaged. Afterwards a truly cut entry
// still is damage to both.
TEST_F(LogTail, AGrowingLogIsNeverCalledDamaged) {
  constexpr int kAppenders = 4;
  constexpr int kEntries = 150;
  write_file("g.log", "");
  std::fflush(nullptr);
  std::vector<pid_t> appenders;
  for (int a = 0; a < kAppenders; ++a) {
    pid_t pid = fork();
    if (pid == 0) {
      start("g.log");
      int failed = 0;
      for (int i = 0; i < kEntries; ++i) {
        failed += save(i, 20000 + (i * 7919 + a * 104729) % 40000, 'a' + a) != 0;
        usleep(2000);  // spreads the appends over the readers' runs
      }
      _exit(failed);
    }
    appenders.push_back(pid);
  }
  int runs = 0, damaged = 0, appenders_failed = 0;
  std::size_t running = appenders.size();
  std::string first_damage;
  while (running > 0 || runs < 3) {
    qmt_test::RunResult r = runs % 2 == 0 ? qmt_test::run_program(kPrtrec, {"g.log"})
                                          : qmt_test::run_program(kQmtlog, {"check", "g.log"});
    ++runs;
    if (r.code != 0 && damaged++ == 0) first_damage = r.err;
    for (pid_t& pid : appenders) {
      int status = 0;
      if (pid == 0 || waitpid(pid, &status, WNOHANG) != pid) continue;
      appenders_failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      pid = 0;
      --running;
    }
  }
  EXPECT_EQ(appenders_failed, 0);
  EXPECT_EQ(damaged, 0) << runs << " runs; first damage:\n" << first_damage.substr(first_damage.size() > 2000 ? first_damage.size() - 2000 : 0);
  std::printf("growing log: %d runs of prtrec and qmtlog check, %d reported damage\n", runs, damaged);
  bool to_end = false;
  EXPECT_EQ(printed("g.log", &to_end), kAppenders * kEntries);
  EXPECT_TRUE(to_end);
  // A copy cut inside its last entry is damage.
  const std::string bytes = read_file("g.log");
  write_file("cut.log", bytes.substr(0, bytes.size() - 5));
  qmt_test::RunResult cut = qmt_test::run_program(kPrtrec, {"cut.log"});
  EXPECT_EQ(cut.code, 255);
  EXPECT_NE(cut.err.find("QMT0114"), std::string::npos) << cut.err;
  qmt_test::RunResult checked = qmt_test::run_program(kQmtlog, {"check", "cut.log"});
  EXPECT_EQ(checked.code, 1);
  EXPECT_NE(checked.out.find("QMT0114"), std::string::npos) << checked.out << checked.err;
}

// Appenders writing large entries are killed at random while they append; each kill may
// leave a torn entry, which the next append cuts off. The log ends reading to its end.
TEST_F(LogTail, RandomlyKilledAppendersLeaveALogThatReadsToItsEnd) {
  constexpr int kAppenders = 4;
  constexpr int kRounds = 40;
  std::mt19937 random(12345);
  // Each repair an appender makes is told through the pipe, one byte each.
  int repairs[2];
  ASSERT_EQ(pipe(repairs), 0);
  ASSERT_EQ(fcntl(repairs[0], F_SETFL, O_NONBLOCK), 0);
  auto spawn = [this, &repairs](int a) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      start("k.log");
      for (int i = 0;; ++i) {
        if (save(i, 30000 + (i * 7919) % 30000, 'a' + a) != 0) _exit(1);
        if (qmt::qmt_log_last_tail().found == qmt::LOGTAIL_CUT) (void)!write(repairs[1], "r", 1);
      }
    }
    return pid;
  };
  std::vector<pid_t> appenders;
  for (int a = 0; a < kAppenders; ++a) appenders.push_back(spawn(a));
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    int victim = static_cast<int>(random() % kAppenders);
    kill(appenders[victim], SIGKILL);
    int status = 0;
    waitpid(appenders[victim], &status, 0);
    failed += !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    appenders[victim] = spawn(victim);
  }
  for (pid_t pid : appenders) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(failed, 0) << "an appender failed instead of appending";
  // The last kills may have left a torn entry: one more append repairs it.
  start("k.log");
  ASSERT_EQ(save(-1), 0) << error_->primary.index;
  int repaired = qmt::qmt_log_last_tail().found == qmt::LOGTAIL_CUT;
  char told[256];
  for (ssize_t n; (n = read(repairs[0], told, sizeof told)) > 0;) repaired += static_cast<int>(n);
  close(repairs[0]);
  close(repairs[1]);
  std::printf("kill loop: %d kills, %d torn entries cut off\n", kRounds, repaired);
  qmt_test::RunResult check = qmt_test::run_program(kQmtlog, {"check", "k.log"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  bool to_end = false;
  std::string err;
  EXPECT_GT(printed("k.log", &to_end, &err), 0);
  EXPECT_TRUE(to_end) << err;
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // far above every wait the writer or a reader makes

// Whole records of the log at path as a reader that reads on past damage counts them;
// *clean tells whether it met no damage.
int whole_records(const std::string& path, bool* clean = nullptr) {
  qmt::status_desc* error = qmt::status_new();
  qmt::status_desc* record = qmt::status_new();
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::file_desc* file = qmt::file_new();
  qmt::status_set_location(error, qmt::STATUS_LOCATION_CONSOLE);
  qmt::filespec_set_filespec(fs, path.c_str());
  int whole = -1;
  if (clean) *clean = true;
  if (qmt::file_open(file, fs, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error) == 0) {
    whole = 0;
    qmt::log_reader reader;
    qmt::log_reader_start(&reader, file, record, error);
    for (;;) {
      if (qmt::log_reader_step(&reader) == qmt::QMT_RC_OKAY) {
        if (reader.step == qmt::LOG_STEP_END) break;
        ++whole;
        continue;
      }
      if (clean) *clean = false;
      std::uint64_t found = 0;
      if (qmt::log_reader_resync(&reader, &found) != qmt::QMT_RC_OKAY) break;
    }
    qmt::file_close(file, error);
  }
  qmt::file_delete(file);
  qmt::filespec_delete(fs);
  qmt::status_delete(record);
  qmt::status_delete(error);
  return whole;
}

bool second_user_exists() { return geteuid() == 0 && getpwuid(65534) != nullptr; }

// In a child: becomes the second user, then runs body.
template <class F>
int as_second_user(F body) {
  return in_child([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 90;
    return body();
  });
}

}  // namespace

// A 200-record log torn or damaged in every way one byte position allows: its last entry
// torn at each byte, an entry in the middle torn at each byte with the rest behind it,
// each byte of a middle record and of the last record flipped. One append adds exactly one
// whole record, keeps every byte before what it cut, and the next append adds one more.
// The writer's own checks of the end leave no assertion report.
TEST_F(LogTail, NoDamageEverCostsAWholeRecord) {
  start("base.log");
  std::vector<std::size_t> ends;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(save(i, 8 + i % 5), 0);
    ends.push_back(std::filesystem::file_size("base.log"));
  }
  const std::string base = read_file("base.log");
  auto begin_of = [&](std::size_t k) { return k == 0 ? std::size_t{0} : ends[k - 1]; };
  auto length_of = [&](std::size_t k) { return ends[k] - begin_of(k); };
  enum Kind { TORN_LAST, TORN_MIDDLE, FLIPPED_MIDDLE, FLIPPED_LAST };
  int appends = 0;
  auto check = [&](const std::string& bytes, Kind kind, std::size_t at) {
    SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(at));
    write_file("t.log", bytes);
    const int before = whole_records("t.log");
    std::filesystem::remove("assert.err");
    start("t.log");
    ASSERT_EQ(save(1000), 0) << error_->primary.index;
    ++appends;
    qmt::logtail_report tail = qmt::qmt_log_last_tail();
    if (kind == TORN_LAST) {
      EXPECT_EQ(tail.found, qmt::LOGTAIL_CUT);
      EXPECT_EQ(tail.offset, begin_of(199));
    } else if (kind == TORN_MIDDLE) {
      EXPECT_EQ(tail.found, qmt::LOGTAIL_WHOLE);
    }
    const std::size_t kept = tail.found == qmt::LOGTAIL_CUT ? tail.offset : bytes.size();
    EXPECT_GE(kept, begin_of(199));
    EXPECT_EQ(read_file("t.log").substr(0, kept), bytes.substr(0, kept));
    EXPECT_FALSE(std::filesystem::exists("assert.err"));
    EXPECT_EQ(whole_records("t.log"), before + 1);
    ASSERT_EQ(save(1001), 0) << error_->primary.index;
    EXPECT_EQ(whole_records("t.log"), before + 2);
  };
  for (std::size_t k = 1; k < length_of(199); ++k) check(base.substr(0, begin_of(199) + k), TORN_LAST, k);
  for (std::size_t k = 1; k < length_of(10); ++k)
    check(base.substr(0, begin_of(10) + k) + base.substr(begin_of(11)), TORN_MIDDLE, k);
  for (Kind kind : {FLIPPED_MIDDLE, FLIPPED_LAST}) {
    const std::size_t record = kind == FLIPPED_MIDDLE ? 99 : 199;
    for (std::size_t k = 0; k < length_of(record); ++k) {
      std::string bytes = base;
      bytes[begin_of(record) + k] = static_cast<char>(bytes[begin_of(record) + k] ^ 0xFF);
      check(bytes, kind, k);
    }
  }
  std::printf("damaged logs: %d appends, each adding one whole record\n", appends);
}

// An end that is no whole entry and no torn one is left byte for byte: the entry goes
// behind it, and the writer's own descriptor says what it found and where; the next
// append finds a whole end again.
TEST_F(LogTail, AnyOtherEndIsLeftAsItIsAndReported) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::string good = read_file("a.log");
  // A string field whose count is below its overhead is damage, not a cut.
  const std::string damaged_field =
      kMarker + std::string("\x02\0\0\0\0\0\0\0\0\0\x07\0\x75\0\x01\0\x01", 17) + "zzzz";
  struct Case {
    const char* what;
    std::string tail;
    std::size_t boundary;
  } cases[] = {
      {"text", "hello world", good.size()},
      {"one byte that is no marker", "x", good.size()},
      {"a damaged field", damaged_field, good.size()},
      {"a whole entry, then text", good + "junk", 2 * good.size()},
      {"text alone", "", 0},
      // Cut like a torn entry but as long as the largest entry: no proper start of one.
      {"a cut entry of the largest size", kMarker + std::string("\x02\0\0\0\0\0\0\0\0\0\x0d\0\x65\0\x01\xff\xff", 17) +
                                              std::string(qmt::LOGTAIL_ENTRY_MAX - 21, 'x'),
       good.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.boundary == 0 ? std::string("no log at all") : good + c.tail;
    write_file("a.log", bytes);
    ASSERT_EQ(save(2), 0);
    qmt::logtail_report tail = qmt::qmt_log_last_tail();
    EXPECT_EQ(tail.found, qmt::LOGTAIL_FOREIGN);
    EXPECT_EQ(tail.offset, c.boundary);
    EXPECT_EQ(tail.length, bytes.size() - c.boundary);
    const qmt::status_desc* told = qmt::qmt_log_error_status();
    EXPECT_EQ(told->primary.index, qmt::MSG_LOG_TAIL_FOREIGN);
    ASSERT_EQ(told->primary.repl_count, 1u);
    EXPECT_STREQ(told->primary.repl_list[0], std::to_string(c.boundary).c_str());
    EXPECT_EQ(told->advanced.index, qmt::MSG_FILE_NAME);
    const std::string after = read_file("a.log");
    EXPECT_EQ(after.substr(0, bytes.size()), bytes);
    EXPECT_EQ(after.size(), bytes.size() + good.size());
    ASSERT_EQ(save(3), 0);
    EXPECT_EQ(qmt::qmt_log_last_tail().found, qmt::LOGTAIL_WHOLE);
  }
}

// A file planted beside the log under the name a writer once kept its boundary in, also a
// hard link to the log itself, is never read or written: the writer keeps nothing there.
TEST_F(LogTail, AFilePlantedBesideTheLogIsNeverTouched) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  ASSERT_EQ(save(2), 0);
  const std::string two = read_file("a.log");
  ASSERT_EQ(link("a.log", "a.log.end"), 0);
  ASSERT_EQ(save(3), 0);
  const std::string three = read_file("a.log");
  EXPECT_EQ(three.substr(0, two.size()), two);
  std::filesystem::remove("a.log.end");
  write_file("a.log.end", std::string(40, '\x01'));
  ASSERT_EQ(save(4), 0);
  EXPECT_EQ(read_file("a.log").substr(0, three.size()), three);
  EXPECT_EQ(read_file("a.log.end"), std::string(40, '\x01'));
  bool clean = false;
  EXPECT_EQ(whole_records("a.log", &clean), 4);
  EXPECT_TRUE(clean);
}

// Another process holds a shared lock, the exclusive lock, or is a writer stopped while it
// holds the lock: each append returns within its bound, its entry whole behind the others,
// without the check of the end.
TEST_F(LogTail, NoLockHolderStopsAnAppend) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  enum Hold { SHARED, EXCLUSIVE, STOPPED_WRITER };
  int expected = 1;
  for (Hold hold : {SHARED, EXCLUSIVE, STOPPED_WRITER}) {
    SCOPED_TRACE(hold);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
      int fd = open("a.log", O_RDWR);
      bool held = false;
      if (hold == STOPPED_WRITER) {
        held = qmt::loglock_write(fd) == qmt::LOGLOCK_HELD;
      } else {
        struct flock lock {};
        lock.l_type = hold == SHARED ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        held = fcntl(fd, F_SETLK, &lock) == 0;
      }
      if (!held || write(ready[1], "L", 1) != 1) _exit(1);
      if (hold == STOPPED_WRITER) raise(SIGSTOP);
      pause();
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (hold == STOPPED_WRITER) {
      int status = 0;
      ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
      ASSERT_TRUE(WIFSTOPPED(status));
    }
    const auto started = Clock::now();
    EXPECT_EQ(save(2 + hold), 0);
    EXPECT_LT(Clock::now() - started, kBound);
    EXPECT_EQ(qmt::qmt_log_last_tail().found, qmt::LOGTAIL_UNCHECKED);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    bool clean = false;
    EXPECT_EQ(whole_records("a.log", &clean), ++expected);
    EXPECT_TRUE(clean);
  }
}

// A log of mode 0622 that its writer may write but not read takes the entry as before,
// unchecked, also behind a torn entry; a log in a folder the writer may not create files in
// is repaired and appended to, and nothing new appears in the folder.
TEST_F(LogTail, AWriterWithFewRightsStillAppends) {
  if (!second_user_exists()) GTEST_SKIP() << "needs root and a second user (65534) to write as";
  ASSERT_EQ(chmod(".", 0755), 0);
  start("w.log");
  ASSERT_EQ(save(1), 0);
  ASSERT_EQ(save(2, 300), 0);
  qmt::qmt_log_cleanup();
  const std::string whole = read_file("w.log");
  write_file("w.log", whole.substr(0, whole.size() - 7));
  ASSERT_EQ(chmod("w.log", 0622), 0);
  auto append_as_second_user = [this](const char* path, qmt::logtail_found expected) {
    return as_second_user([&] {
      start(path);
      if (save(3) != 0) return 1;
      return qmt::qmt_log_last_tail().found == expected ? 0 : 2;
    });
  };
  EXPECT_EQ(append_as_second_user("w.log", qmt::LOGTAIL_UNCHECKED), 0);
  EXPECT_EQ(whole_records("w.log"), 2);
  EXPECT_EQ(read_file("w.log").substr(0, whole.size() - 7), whole.substr(0, whole.size() - 7));

  ASSERT_EQ(mkdir("shut", 0755), 0);
  write_file("shut/a.log", whole.substr(0, whole.size() - 7));
  ASSERT_EQ(chmod("shut/a.log", 0666), 0);
  EXPECT_EQ(append_as_second_user("shut/a.log", qmt::LOGTAIL_CUT), 0);
  bool clean = false;
  EXPECT_EQ(whole_records("shut/a.log", &clean), 2);
  EXPECT_TRUE(clean);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("shut"), std::filesystem::directory_iterator()), 1);
}

// An append-only log whose torn tail cannot be cut gets the entry behind the torn bytes,
// and the writer says what it left there.
TEST_F(LogTail, AnAppendOnlyLogGetsTheEntryBehindItsTornTail) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::size_t one = read_file("a.log").size();
  ASSERT_EQ(save(2, 300), 0);
  ASSERT_EQ(truncate("a.log", static_cast<off_t>(one + 40)), 0);
  if (geteuid() != 0 || std::system("chattr +a a.log 2>/dev/null") != 0)
    GTEST_SKIP() << "the file system (or this user) takes no append-only attribute here";
  struct Unset {
    ~Unset() { (void)!std::system("chattr -a a.log"); }
  } unset;
  ASSERT_EQ(save(3), 0) << error_->primary.index;
  qmt::logtail_report tail = qmt::qmt_log_last_tail();
  EXPECT_EQ(tail.found, qmt::LOGTAIL_TORN_KEPT);
  EXPECT_EQ(tail.offset, one);
  EXPECT_EQ(tail.length, 40u);
  EXPECT_EQ(qmt::qmt_log_error_status()->primary.index, qmt::MSG_LOG_TAIL_FOREIGN);
  EXPECT_EQ(whole_records("a.log"), 2);
  ASSERT_EQ(save(4), 0);
  EXPECT_EQ(whole_records("a.log"), 3);
}

// Ten logs whose last entries are cut while one writer holds the lock on all of them: one
// run of qmtlog show waits once, not once per log, and says each last entry is still being
// written, not damaged; prtrec says so too.
TEST_F(LogTail, AReaderWaitsOnceForAllTheLogsItMeetsBeingWritten) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::size_t one = read_file("a.log").size();
  ASSERT_EQ(save(2, 500), 0);
  qmt::qmt_log_cleanup();
  const std::string cut = read_file("a.log").substr(0, one + 60);
  std::vector<std::string> logs;
  for (int i = 0; i < 10; ++i) {
    logs.push_back("l" + std::to_string(i) + ".log");
    write_file(logs.back(), cut);
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    for (const std::string& log : logs) {
      int fd = open(log.c_str(), O_RDWR);
      if (qmt::loglock_write(fd) != qmt::LOGLOCK_HELD) _exit(1);
    }
    (void)!write(ready[1], "L", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::vector<std::string> args = {"show"};
  args.insert(args.end(), logs.begin(), logs.end());
  const auto started = Clock::now();
  qmt_test::RunResult show = qmt_test::run_program(kQmtlog, args);
  const auto took = Clock::now() - started;
  qmt_test::RunResult prtrec = qmt_test::run_program(kPrtrec, {logs[0]});
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Ten waits of the readers' bound would take 20 s.
  EXPECT_LT(took, kBound);
  EXPECT_EQ(qmt_test::occurrences(show.err, ", is still being written (QMT0123: "), 10) << show.err;
  EXPECT_EQ(show.err.find("damaged"), std::string::npos) << show.err;
  EXPECT_EQ(separators(show.out), 10);
  EXPECT_NE(prtrec.err.find("QMT0123: The last entry is still being written"), std::string::npos) << prtrec.err;
  EXPECT_EQ(prtrec.err.find("QMT0114"), std::string::npos) << prtrec.err;
}

// A reader meets a torn last entry while a writer holds the lock; the writer cuts it off
// and appends a shorter entry, so the log ends shorter than when the reader started: the
// reader reads the new entry and ends without calling the log shrunk, holding no lock
// that keeps a writer out.
TEST_F(LogTail, AReaderThatWaitedAtACutEntryReadsOnAndHoldsNoLock) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::size_t one = read_file("a.log").size();
  ASSERT_EQ(save(2, 900), 0);
  qmt::qmt_log_cleanup();
  ASSERT_EQ(truncate("a.log", static_cast<off_t>(one + 600)), 0);
  qmt::loglock_reset_reader_budget();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open("a.log", O_RDWR);
    if (qmt::loglock_write(fd) != qmt::LOGLOCK_HELD || write(ready[1], "L", 1) != 1) _exit(1);
    usleep(300000);  // the reader meets the cut entry meanwhile
    // The lock is this process's: the save takes it again, cuts the torn entry off,
    // appends a short one and lets go.
    start("a.log");
    _exit(save(3) == 0 && qmt::qmt_log_last_tail().found == qmt::LOGTAIL_CUT ? 0 : 2);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  qmt::file_desc* file = qmt::file_new();
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::filespec_set_filespec(fs, "a.log");
  ASSERT_EQ(qmt::file_open(file, fs, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error_), 0);
  qmt::log_reader reader;
  qmt::log_reader_start(&reader, file, record_, error_);
  EXPECT_EQ(qmt::log_reader_step(&reader), 0);
  EXPECT_EQ(reader.step, qmt::LOG_STEP_RECORD);
  int steps = 0;
  qmt::rc_t rc = 0;
  while ((rc = qmt::log_reader_step(&reader)) == 0 && reader.step == qmt::LOG_STEP_RECORD) ++steps;
  EXPECT_EQ(rc, 0) << error_->primary.index;
  EXPECT_EQ(reader.step, qmt::LOG_STEP_END);
  EXPECT_EQ(steps, 1);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // With the reader still open, another writer takes the lock at once.
  EXPECT_EQ(in_child([] {
              int fd = open("a.log", O_RDWR);
              struct flock lock {};
              lock.l_type = F_WRLCK;
              lock.l_whence = SEEK_SET;
              return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1;
            }),
            0);
  qmt::file_close(file, error_);
  qmt::file_delete(file);
  qmt::filespec_delete(fs);
  close(ready[0]);
  close(ready[1]);
}
