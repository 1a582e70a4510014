// The end of a log and the writers' lock: a torn last entry is cut off by the next
// append, anything else at the end refuses it; a file size limit is an error; killed
// appenders leave a log that reads to its end; readers wait for the writers' lock.
#include "logwriter/logtail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    qmt::logtail_forget();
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

// A torn last entry, cut at every kind of place, is cut off by the next append: behind
// the boundary kept beside the log, with none kept, and in a copy of the log (another
// file, so the boundary kept for the log it replaced is not trusted).
TEST_F(LogTail, ATornLastEntryIsCutOffByTheNextAppend) {
  enum Beside { KEPT, REMOVED, COPY };
  struct Case {
    const char* what;
    std::size_t kept;  // bytes of the last entry left; 0: all but one
    Beside beside;
  } cases[] = {
      {"one byte of the marker", 1, KEPT},    {"three bytes of the marker", 3, KEPT},
      {"the marker alone", 4, KEPT},          {"inside the record", 30, KEPT},
      {"one byte short", 0, KEPT},            {"inside the record, none kept", 30, REMOVED},
      {"one byte short, none kept", 0, REMOVED}, {"one byte of the marker, a copy", 1, COPY},
      {"inside the record, a copy", 30, COPY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("log");
    std::filesystem::create_directory("log");
    qmt::logtail_forget();
    start("log/a.log");
    ASSERT_EQ(save(1), 0);
    ASSERT_EQ(save(2), 0);
    const std::size_t two = read_file("log/a.log").size();
    const std::string kept_after_two = read_file("log/a.log.end");
    ASSERT_EQ(save(3, 300), 0);
    const std::string three = read_file("log/a.log");
    const std::size_t kept = c.kept == 0 ? three.size() - two - 1 : c.kept;
    qmt::qmt_log_cleanup();
    qmt::logtail_forget();
    // As a writer killed in its third append leaves it: the boundary kept is the second's.
    if (c.beside == COPY) {
      write_file("log/cut", three.substr(0, two + kept));
      ASSERT_EQ(rename("log/cut", "log/a.log"), 0);
    } else {
      ASSERT_EQ(truncate("log/a.log", static_cast<off_t>(two + kept)), 0);
      write_file("log/a.log.end", kept_after_two);
      if (c.beside == REMOVED) std::filesystem::remove("log/a.log.end");
    }
    bool to_end = true;
    EXPECT_EQ(printed("log/a.log", &to_end), 2);
    EXPECT_EQ(to_end, kept < 4);  // a piece of a marker is no entry yet

    start("log/a.log");
    ASSERT_EQ(save(4), 0) << error_->primary.index;
    qmt::logtail_repair repair = qmt::qmt_log_last_repair();
    EXPECT_EQ(repair.offset, two);
    EXPECT_EQ(repair.length, kept);
    EXPECT_EQ(printed("log/a.log", &to_end), 3);
    EXPECT_TRUE(to_end);
    ASSERT_EQ(save(5), 0);
    EXPECT_EQ(qmt::qmt_log_last_repair().length, 0u);
    EXPECT_EQ(printed("log/a.log", &to_end), 4);
    EXPECT_TRUE(to_end);
    qmt::qmt_log_cleanup();
  }
}

// Anything at the end that is not the start of an entry refuses the append and leaves
// the log byte for byte, also when the bytes follow a kept boundary.
TEST_F(LogTail, ForeignBytesAtTheEndRefuseTheAppend) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  const std::string good = read_file("a.log");
  // A string field whose count is below its overhead is damage, not a cut.
  const std::string damaged_field =
      kMarker + std::string("\x02\0\0\0\0\0\0\0\0\0\x07\0\x75\0\x01\0\x01", 17) + "zzzz";
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"text", "hello world"},
      {"one byte that is no marker", "x"},
      {"a damaged field", damaged_field},
      {"a whole entry, then text", good + "junk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.log", good + c.tail);
    qmt::status_reset(error_);
    EXPECT_EQ(save(2), qmt::QMT_RC_ERROR);
    EXPECT_EQ(error_->primary.index, qmt::MSG_LOG_TAIL_FOREIGN);
    ASSERT_EQ(error_->primary.repl_count, 1u);
    const std::size_t boundary = std::string(c.what) == "a whole entry, then text" ? 2 * good.size() : good.size();
    EXPECT_STREQ(error_->primary.repl_list[0], std::to_string(boundary).c_str());
    EXPECT_EQ(error_->advanced.index, qmt::MSG_FILE_NAME);
    EXPECT_EQ(read_file("a.log"), good + c.tail);
  }
}

// The check reads only what lies behind the boundary kept beside the log: damage planted
// before it goes unseen (a whole scan would refuse), and once the boundary is gone the
// whole log is read and the append refused.
TEST_F(LogTail, TheCheckReadsOnlyBehindTheKeptBoundary) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  ASSERT_EQ(save(2), 0);
  std::string bytes = read_file("a.log");
  const std::size_t first = bytes.size() / 2;
  // The first entry's record marker is spoiled in place; size and identity stay.
  int fd = open("a.log", O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "XXXX", 4, 0), 4);
  close(fd);
  ASSERT_EQ(save(3), 0);
  EXPECT_EQ(read_file("a.log").size(), bytes.size() + first);
  // A different writer process, with the boundary beside the log removed, reads it all.
  std::filesystem::remove("a.log.end");
  qmt::logtail_forget();
  EXPECT_EQ(save(4), qmt::QMT_RC_ERROR);
  EXPECT_EQ(error_->primary.index, qmt::MSG_LOG_TAIL_FOREIGN);
  EXPECT_STREQ(error_->primary.repl_list[0], "0");
}

// A boundary kept beside the log that is wrong (it points inside an entry) does not make
// the writer cut whole entries: it reads the whole log instead.
TEST_F(LogTail, AWrongKeptBoundaryCutsNothingWhole) {
  start("a.log");
  ASSERT_EQ(save(1), 0);
  ASSERT_EQ(save(2), 0);
  const std::string end_file = read_file("a.log.end");
  ASSERT_EQ(end_file.size(), 40u);
  // Point it 6 bytes into the first entry, with a matching check word: the stored end
  // sits at offset 24 and the check word at 32 folds in the end inverted.
  std::string planted = end_file;
  auto get64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(planted[at + i]);
    return v;
  };
  auto put64 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) planted[at + i] = static_cast<char>(v & 0xFF);
  };
  const std::uint64_t old_end = get64(24);
  put64(24, 6);
  put64(32, get64(32) ^ ~old_end ^ ~std::uint64_t{6});
  write_file("a.log.end", planted);
  qmt::logtail_forget();
  ASSERT_EQ(save(3), 0) << error_->primary.index;
  EXPECT_EQ(qmt::qmt_log_last_repair().length, 0u);
  bool to_end = false;
  EXPECT_EQ(printed("a.log", &to_end), 3);
  EXPECT_TRUE(to_end);
}

// A boundary kept for another file is not trusted, even where the log that replaced it is
// longer: here its offset falls on marker bytes inside a source name, behind which a
// string count runs past the end, so believing it would cut a whole entry off.
TEST_F(LogTail, TheBoundaryOfAnotherFileIsNotTrusted) {
  start("n.log");
  ASSERT_EQ(save(1), 0);
  const std::size_t first = read_file("n.log").size();
  ASSERT_EQ(save_source(2, std::string(50, 'A') + kMarker + "\x02" + std::string(20, 'B')), 0);
  const std::string replacement = read_file("n.log");
  const std::size_t planted = replacement.find(kMarker, first + 4);
  ASSERT_NE(planted, std::string::npos);
  // a.log ends on a boundary at that very offset, then n.log takes its name.
  start("s.log");
  ASSERT_EQ(save(1, 0), 0);
  const std::size_t bare = read_file("s.log").size();
  ASSERT_GT(planted, bare);
  start("a.log");
  ASSERT_EQ(save(1, planted - bare), 0);
  ASSERT_EQ(read_file("a.log").size(), planted);
  qmt::qmt_log_cleanup();
  qmt::logtail_forget();
  ASSERT_EQ(rename("n.log", "a.log"), 0);
  start("a.log");
  ASSERT_EQ(save(3), 0) << error_->primary.index;
  EXPECT_EQ(qmt::qmt_log_last_repair().length, 0u);
  EXPECT_EQ(read_file("a.log").substr(0, replacement.size()), replacement);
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

// The lock primitive: a writer holding the lock in another process makes the wait run
// out (also a stopped one), a free lock is taken at once and keeps writers out.
TEST_F(LogTail, ReadersWaitForTheWritersLockWithinTheirBound) {
  write_file("a.log", "x");
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  std::fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open("a.log", O_RDWR);
    char c = qmt::loglock_write(fd) ? 'L' : 'E';
    (void)!write(from_child[1], &c, 1);
    (void)!read(to_child[0], &c, 1);  // holds the lock until told
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(from_child[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  int fd = open("a.log", O_RDONLY);
  EXPECT_EQ(qmt::loglock_wait_for_writers(fd, 50), qmt::LOGLOCK_TIMED_OUT);
  // A stopped writer does not hold the reader beyond its bound.
  kill(writer, SIGSTOP);
  EXPECT_EQ(qmt::loglock_wait_for_writers(fd, 50), qmt::LOGLOCK_TIMED_OUT);
  kill(writer, SIGCONT);
  // Told to go, the writer ends and its lock with it; the wait takes it well within its bound.
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  EXPECT_EQ(qmt::loglock_wait_for_writers(fd, 60000), qmt::LOGLOCK_HELD);
  // Held by the reader, the lock keeps a writer out.
  int code = in_child([] {
    int w = open("a.log", O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(w, F_SETLK, &lock) == 0 ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  qmt::loglock_release(fd);
  EXPECT_EQ(in_child([] {
              int w = open("a.log", O_RDWR);
              return qmt::loglock_write(w) ? 0 : 1;
            }),
            0);
  close(fd);
  waitpid(writer, nullptr, 0);
  for (int d : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(d);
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
  ASSERT_TRUE(qmt::loglock_write(fd));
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
      if (!qmt::loglock_write(fd) || write(ready[1], "L", 1) != 1) _exit(1);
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
        if (qmt::qmt_log_last_repair().length != 0) (void)!write(repairs[1], "r", 1);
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
  int repaired = qmt::qmt_log_last_repair().length != 0;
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
