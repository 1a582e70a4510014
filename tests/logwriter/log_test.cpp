// The log writer: its lifecycle, its failures, whole entries under concurrent appends
// and under a full file system, and the reporting operations that reach it.
#include "logwriter/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "status/status.h"
#include "status/status_record.h"
#include "status/status_report.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/catalog_fixture.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::count_reports;
using qmt_test::read_file;
using qmt_test::StreamCapture;

const char kModule[] = "&(#) log_test.cpp V1.0, 22-Dec-26";
const std::string kMarker("\x07\x14\x43\x1A", 4);
const std::string kPrtrec = std::string(QMT_PROGRAM_DIR) + "/prtrec";
const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";

// The records the formatter printed: each comes under a line of 23 equals signs.
int separators(const std::string& out) { return qmt_test::occurrences(out, "\n=======================\n"); }

// What the event log was offered.
struct Event {
  std::string text;
  int type;
  unsigned category;
};
std::vector<Event> g_events;
void record_event(const char* text, std::uint8_t type, std::uint32_t category) {
  g_events.push_back({text, type, category});
}

// One record read back from a log.
struct Loaded {
  int location;
  int rc;
  int primary;
  std::vector<std::string> texts;
  std::string source;
  int line;
  unsigned trace_names;
};

// Reads every entry of the log at path with the library's own reader; *whole tells
// whether the log ended exactly behind its last entry.
std::vector<Loaded> load_log(const std::string& path, bool* whole) {
  std::vector<Loaded> out;
  *whole = false;
  qmt::status_desc* error = qmt::status_new();
  qmt::status_desc* record = qmt::status_new();
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::file_desc* file = qmt::file_new();
  qmt::status_set_location(error, qmt::STATUS_LOCATION_CONSOLE);
  qmt::filespec_set_filespec(fs, path.c_str());
  if (qmt::file_open(file, fs, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error) == 0) {
    for (;;) {
      char marker[4];
      std::uint32_t got = 0;
      qmt::flag_t eof = qmt::bFALSE;
      if (qmt::file_read(file, 4, marker, &got, &eof, error) != 0) break;
      if (eof == qmt::bTRUE) {
        *whole = got == 0;
        break;
      }
      if (std::string(marker, 4) != kMarker || qmt::status_load(record, file, error) != 0) break;
      Loaded l{record->location, record->return_code, record->primary.index, {}, "", record->file_line,
               record->call_trace->call_index};
      for (std::uint32_t i = 0; i < record->primary.repl_count; ++i) l.texts.push_back(record->primary.repl_list[i]);
      if (record->file_name_flow) l.source = record->file_name_flow;
      out.push_back(l);
    }
    qmt::file_close(file, error);
  }
  qmt::file_delete(file);
  qmt::filespec_delete(fs);
  qmt::status_delete(record);
  qmt::status_delete(error);
  return out;
}

class LogWriter : public qmt_test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    qmt_test::install_catalog({{qmt::MSG_OUT_OF_MEMORY, "Out of memory.", 1},
                               {qmt::MSG_NO_SUCH_FILE, "File not found: %1 %2", 1},
                               {qmt::MSG_REPORT_RETURN_CODE, "Return code %1", 0},
                               {qmt::MSG_REPORT_PRIMARY, "Primary:", 0},
                               {qmt::MSG_REPORT_LOCATION, "Location: %1", 0},
                               {qmt::MSG_LOCATION_SERVER, "server%0", 0},
                               {qmt::MSG_LOCATION_MASTER, "master%0", 0},
                               {32000, "", 0}});
    qmt::product_set(2);
    qmt::calltree_init();
    qmt::calltree_enter("main");
    qmt::qmt_log_set_event_hook(record_event);
    g_events.clear();
    error_ = qmt::status_new();
    ASSERT_NE(error_, nullptr);
    qmt::status_set_location(error_, qmt::STATUS_LOCATION_CONSOLE);
  }
  void TearDown() override {
    qmt::qmt_log_cleanup();
    qmt::qmt_log_set_event_hook(nullptr);
    for (qmt::status_desc* s : statuses_) qmt::status_delete(s);
    qmt::status_delete(error_);
    qmt::calltree_leave("main");
    qmt::calltree_cleanup();
    CatalogTest::TearDown();
  }
  // Starts the writer on the log named path.
  void start(const std::string& path) {
    ASSERT_EQ(qmt::qmt_log_init(), 0);
    qmt::filespec_desc* fs = qmt::filespec_new();
    qmt::filespec_set_filespec(fs, path.c_str());
    qmt::qmt_log_assign_filespec(fs);
  }
  // A status holding an error: location, code, message 117 with two texts, this test's
  // source and line.
  qmt::status_desc* failure(std::uint8_t location, qmt::rc_t rc, const char* text, int number, int line = 77) {
    qmt::status_desc* s = qmt::status_new();
    statuses_.push_back(s);
    qmt::status_set_location(s, location);
    qmt::status_capture_error_extended(s, rc, qmt::MSG_NO_SUCH_FILE, kModule, line, "%s %d", text, number);
    return s;
  }
  int reports() { return count_reports(qmt_test::assert_file()); }

  qmt::status_desc* error_ = nullptr;
  std::vector<qmt::status_desc*> statuses_;
};

TEST_F(LogWriter, ThreeStatusesAreAppendedWholeAndInOrder) {
  start("test.log");
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_), 0);
  EXPECT_EQ(qmt::qmt_log_status_save(failure(3, 16, "b.dat", 2), error_), 0);
  EXPECT_EQ(qmt::qmt_log_status_save(failure(4, 1, "c.dat", 3, -1), nullptr), 0);
  EXPECT_EQ(error_->return_code, 0);

  std::string bytes = read_file("test.log");
  EXPECT_EQ(bytes.substr(0, 4), kMarker);
  bool whole = false;
  std::vector<Loaded> records = load_log("test.log", &whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(records.size(), 3u);
  const int locations[] = {2, 3, 4}, codes[] = {7, 16, 1}, lines[] = {77, 77, -1};
  const char* names[] = {"a.dat", "b.dat", "c.dat"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].location, locations[i]);
    EXPECT_EQ(records[i].rc, codes[i]);
    EXPECT_EQ(records[i].primary, qmt::MSG_NO_SUCH_FILE);
    EXPECT_EQ(records[i].texts, (std::vector<std::string>{names[i], std::to_string(i + 1)}));
    EXPECT_EQ(records[i].source, kModule);
    EXPECT_EQ(records[i].line, lines[i]);
    // The snapshot holds the test's "main" and the saving test body's callers, not the writer.
    EXPECT_GE(records[i].trace_names, 1u);
  }
  EXPECT_EQ(reports(), 0);

  // The formatter prints the three in the order they were logged.
  qmt_test::RunResult printed = qmt_test::run_program(kPrtrec, {"test.log"});
  EXPECT_EQ(printed.code, 0) << printed.err;
  EXPECT_EQ(separators(printed.out), 3);
  std::size_t a = printed.out.find("a.dat"), b = printed.out.find("b.dat"), c = printed.out.find("c.dat");
  EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos) << printed.out;
}

TEST_F(LogWriter, EachSaveIsOfferedToTheEventLogWithoutCodeSourceOrTrace) {
  start("test.log");
  qmt::qmt_log_status_save(failure(3, 7, "a.dat", 1), error_);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].type, 3);
  EXPECT_EQ(g_events[0].category, 1u);
  const std::string& text = g_events[0].text;
  EXPECT_NE(text.find("Location: server"), std::string::npos) << text;
  EXPECT_NE(text.find("QMT0117: File not found: a.dat 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Return code"), std::string::npos) << text;
  EXPECT_EQ(text.find("Call traceback"), std::string::npos) << text;
  EXPECT_EQ(text.find("log_test.cpp"), std::string::npos) << text;
}

// A report longer than the event text is offered cut where a buffer of the event text's
// size cuts it.
TEST_F(LogWriter, ALongReportIsOfferedCutToTheEventTextsSize) {
  start("test.log");
  const std::string part(300, 'x');
  qmt::status_desc* s = failure(3, 7, part.c_str(), 1);
  qmt::status_set_advanced_msg(s, qmt::MSG_NO_SUCH_FILE, "%s %d", part.c_str(), 2);
  qmt::status_set_info_msg(s, qmt::MSG_NO_SUCH_FILE, "%s %d", part.c_str(), 3);
  qmt::status_set_log_msg(s, qmt::MSG_NO_SUCH_FILE, "%s %d", part.c_str(), 4);
  std::vector<char> whole(4000), cut(qmt::LOG_EVENT_TEXT_SIZE);
  qmt::status_format(s, qmt::LOG_EVENT_FORMAT_LEVEL, whole.data(), static_cast<std::uint32_t>(whole.size()), 0);
  qmt::status_format(s, qmt::LOG_EVENT_FORMAT_LEVEL, cut.data(), static_cast<std::uint32_t>(cut.size()), 0);
  ASSERT_GT(std::strlen(whole.data()), std::size_t{1000});
  qmt::qmt_log_status_save(s, error_);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].text, std::string(cut.data()));
  EXPECT_EQ(g_events[0].text.size(), 999u);
}

TEST_F(LogWriter, AfterCleanupSavesAreAcceptedAndTheFileStaysAsItWas) {
  start("test.log");
  ASSERT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_), 0);
  std::string before = read_file("test.log");
  qmt::qmt_log_cleanup();
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "b.dat", 2), error_), 0);
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "c.dat", 3), nullptr), 0);
  qmt::qmt_log_out_of_memory(qmt::STATUS_LOCATION_SERVER);
  EXPECT_EQ(read_file("test.log"), before);
  EXPECT_EQ(error_->return_code, 0);
  EXPECT_TRUE(g_events.size() == 1u);
  EXPECT_EQ(qmt::qmt_log_error_status(), nullptr);
  // A filespec handed to the closed writer is reported and released at once, not kept.
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::filespec_set_filespec(fs, "other.log");
  StreamCapture err(stderr);
  qmt::qmt_log_assign_filespec(fs);
  EXPECT_NE(err.finish().find("log_file_desc != NULL"), std::string::npos);
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "d.dat", 4), error_), 0);
  EXPECT_FALSE(qmt_test::file_exists("other.log"));
}

TEST_F(LogWriter, AnUnopenableLogFailsIntoTheGivenOrTheWritersOwnDescriptor) {
  start("missing-dir/test.log");
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), nullptr), 0);
  const qmt::status_desc* own = qmt::qmt_log_error_status();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->location, qmt::STATUS_LOCATION_MASTER);
  EXPECT_EQ(own->return_code, qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(own->primary.index, qmt::MSG_NO_SUCH_FILE);
  EXPECT_EQ(own->advanced.index, qmt::MSG_FILE_NAME);
  EXPECT_STREQ(own->advanced.repl_list[0], "missing-dir/test.log");

  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(error_->primary.index, qmt::MSG_NO_SUCH_FILE);
  // The failed save is still offered to the event log.
  EXPECT_EQ(g_events.size(), 2u);
  EXPECT_FALSE(qmt_test::file_exists("missing-dir"));
}

// The writer's own descriptor keeps the last failure: a good save leaves it, and the next
// failure replaces it whole (no advanced message of the one before stays behind).
TEST_F(LogWriter, TheWritersOwnDescriptorKeepsTheLastFailureWhole) {
  start("missing-dir/test.log");
  qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), nullptr);
  ASSERT_EQ(qmt::qmt_log_error_status()->advanced.index, qmt::MSG_FILE_NAME);
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::filespec_set_filespec(fs, "test.log");
  qmt::qmt_log_assign_filespec(fs);
  qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), nullptr);
  EXPECT_EQ(qmt::qmt_log_error_status()->return_code, qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(qmt::qmt_log_error_status()->primary.index, qmt::MSG_NO_SUCH_FILE);
  EXPECT_EQ(qmt::qmt_log_error_status()->location, qmt::STATUS_LOCATION_MASTER);
  EXPECT_EQ(qmt::qmt_log_status_save(nullptr, nullptr), 0);
  EXPECT_NE(qmt::qmt_log_error_status()->primary.index, qmt::MSG_NO_SUCH_FILE);
  EXPECT_NE(qmt::qmt_log_error_status()->return_code, 0);
  EXPECT_EQ(qmt::qmt_log_error_status()->advanced.index, 0);
}

TEST_F(LogWriter, ASaveBeforeAFilespecFailsWithoutWriting) {
  ASSERT_EQ(qmt::qmt_log_init(), 0);
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_), qmt::QMT_RC_ERROR);
  EXPECT_EQ(error_->primary.index, qmt::MSG_LOG_NOT_READY);
  EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), nullptr), 0);
  EXPECT_EQ(qmt::qmt_log_error_status()->return_code, qmt::QMT_RC_ERROR);
  EXPECT_EQ(reports(), 0);
}

// The failure of a save or an append carries the trace of the writer's operation.
TEST_F(LogWriter, AFailedSaveOrAppendCarriesTheTraceOfItsOperation) {
  ASSERT_EQ(qmt::qmt_log_init(), 0);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  struct Case {
    std::function<qmt::rc_t()> run;
    const char* trace;
  } cases[] = {
      {[&] { return qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_); }, "main\nqmt_log_status_save\n"},
      {[&] { return qmt::qmt_log_entries_append(bytes, sizeof bytes, error_); }, "main\nqmt_log_entries_append\n"},
  };
  for (const Case& c : cases) {
    qmt::status_reset(error_);
    EXPECT_EQ(c.run(), qmt::QMT_RC_ERROR);
    EXPECT_EQ(error_->primary.index, qmt::MSG_LOG_NOT_READY);
    std::string trace;
    for (std::uint32_t i = 0; i < qmt::calltree_held_names(error_->call_trace); ++i)
      trace += std::string(error_->call_trace->names[i]) + "\n";
    EXPECT_EQ(trace, c.trace);
  }
}

// The writer stays initialized once started, so the state before the first start is
// seen in a process of its own: the test runs again there, up to the checks below.
TEST_F(LogWriter, ASaveBeforeInitIsReportedAndTouchesNoFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto checks = [this] {
    qmt::status_desc* s = failure(2, 7, "a.dat", 1);
    bool ok = qmt::qmt_log_status_save(s, nullptr) == 0;
    ok = ok && qmt::qmt_log_status_save(s, error_) == 0 && error_->return_code == 0;
    qmt::qmt_log_out_of_memory(qmt::STATUS_LOCATION_SERVER);
    ok = ok && reports() == 3 && g_events.empty() && qmt::qmt_log_error_status() == nullptr;
    // Nothing but the assertion file was made.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) entries += e.path().filename() != "assert.err";
    std::fflush(nullptr);
    _exit(ok && entries == 0 ? 0 : 1);
  };
  EXPECT_EXIT(checks(), ::testing::ExitedWithCode(0), "log_initialized == bTRUE");
}

TEST_F(LogWriter, OutOfMemoryAppendsTheRecordWithoutTakingMemory) {
  start("test.log");
  std::uint64_t before = qmt::mem_allocation_count();
  qmt::mem_fail_nth(1);
  qmt::qmt_log_out_of_memory(qmt::STATUS_LOCATION_SERVER);
  qmt::mem_fail_nth(0);
  EXPECT_EQ(qmt::mem_allocation_count(), before);
  bool whole = false;
  std::vector<Loaded> records = load_log("test.log", &whole);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(whole);
  EXPECT_EQ(records[0].location, 3);
  EXPECT_EQ(records[0].rc, 13);
  EXPECT_EQ(records[0].primary, qmt::MSG_OUT_OF_MEMORY);
  EXPECT_TRUE(records[0].texts.empty());
  EXPECT_NE(records[0].source.find("log.cpp"), std::string::npos);
  // Offered to the event log by the save and once more by the out-of-memory path.
  EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(LogWriter, InitThatRunsOutOfMemoryKeepsNothing) {
  // Every allocation of the start fails in turn; the sanitizer build sees any leak. Only
  // a start that reached no failing allocation succeeds.
  for (std::uint32_t n = 1;; ++n) {
    const std::uint64_t before = qmt::mem_allocation_count();
    qmt::mem_fail_nth(n);
    qmt::rc_t rc = qmt::qmt_log_init();
    qmt::mem_fail_nth(0);
    if (rc == 0) {
      EXPECT_LT(qmt::mem_allocation_count() - before, n);
      break;
    }
    EXPECT_EQ(rc, qmt::QMT_RC_OUT_OF_MEMORY);
    EXPECT_EQ(qmt::qmt_log_error_status(), nullptr);
    ASSERT_LT(n, 100u);
  }
  EXPECT_NE(qmt::qmt_log_error_status(), nullptr);
  // A second start keeps the records in use and takes no memory.
  const qmt::status_desc* kept = qmt::qmt_log_error_status();
  const std::int64_t live = qmt::mem_live_blocks();
  EXPECT_EQ(qmt::qmt_log_init(), 0);
  EXPECT_EQ(qmt::qmt_log_error_status(), kept);
  EXPECT_EQ(qmt::mem_live_blocks(), live);
}

TEST_F(LogWriter, AnEntryLargerThanTheEntryBufferIsRefusedWhole) {
  start("test.log");
  ASSERT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_), 0);
  std::string before = read_file("test.log");
  // Two call-trace names of 40000 characters make an entry beyond the buffer.
  std::string huge(40000, 'n');
  qmt::status_desc* s = failure(2, 7, "b.dat", 2);
  s->call_trace->names[0] = huge.c_str();
  s->call_trace->names[1] = huge.c_str();
  s->call_trace->call_index = 2;
  EXPECT_EQ(qmt::qmt_log_status_save(s, error_), qmt::QMT_RC_ERROR);
  EXPECT_EQ(error_->primary.index, qmt::MSG_LOG_ENTRY_TOO_LARGE);
  EXPECT_EQ(read_file("test.log"), before);
  s->call_trace->call_index = 0;
}

TEST_F(LogWriter, AnEntryFillingTheEntryBufferExactlyIsAppended) {
  start("test.log");
  qmt::status_desc* s = failure(2, 7, "a.dat", 1);
  std::string name;
  s->call_trace->call_index = 1;
  // Find the name length at which the entry is exactly the buffer's size.
  qmt::rc_t rc = 0;
  name.assign(100, 'n');
  s->call_trace->names[0] = name.c_str();
  ASSERT_EQ(qmt::qmt_log_status_save(s, error_), 0);
  std::size_t small_entry = read_file("test.log").size();
  name.assign(100 + qmt::LOG_ENTRY_BUFFER_SIZE - small_entry, 'n');
  s->call_trace->names[0] = name.c_str();
  rc = qmt::qmt_log_status_save(s, error_);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file("test.log").size(), small_entry + qmt::LOG_ENTRY_BUFFER_SIZE);
  name.push_back('n');
  s->call_trace->names[0] = name.c_str();
  EXPECT_EQ(qmt::qmt_log_status_save(s, error_), qmt::QMT_RC_ERROR);
  EXPECT_EQ(read_file("test.log").size(), small_entry + qmt::LOG_ENTRY_BUFFER_SIZE);
  s->call_trace->call_index = 0;
}

// Runs body in a child process and returns its exit code.
template <class F>
int in_child(F body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// In a process whose writer never started, a filespec assigned first (an assertion
// report) outlives a start that runs out of memory, and the next start logs into it. The
// test runs itself again as a fresh process for that, naming the log in its environment.
TEST_F(LogWriter, AFilespecAssignedBeforeAFailedStartServesTheNextStart) {
  if (const char* log = std::getenv("QMT_TEST_FRESH_WRITER")) {
    qmt::filespec_desc* fs = qmt::filespec_new();
    qmt::filespec_set_filespec(fs, log);
    qmt::qmt_log_assign_filespec(fs);
    const std::int64_t live = qmt::mem_live_blocks();
    qmt::mem_fail_nth(1);
    qmt::rc_t rc = qmt::qmt_log_init();
    qmt::mem_fail_nth(0);
    EXPECT_EQ(rc, qmt::QMT_RC_OUT_OF_MEMORY);
    EXPECT_EQ(qmt::mem_live_blocks(), live);
    ASSERT_EQ(qmt::qmt_log_init(), qmt::QMT_RC_OKAY);
    EXPECT_EQ(qmt::qmt_log_status_save(failure(2, 7, "early", 1), error_), qmt::QMT_RC_OKAY);
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  qmt_test::RunResult fresh = qmt_test::run_program(
      self, {"--gtest_filter=LogWriter.AFilespecAssignedBeforeAFailedStartServesTheNextStart"},
      "QMT_TEST_FRESH_WRITER=" + qmt_test::shell_quoted(dir_ + "/early.log") + " ");
  EXPECT_EQ(fresh.code, 0) << fresh.out;
  bool whole = false;
  std::vector<Loaded> records = load_log("early.log", &whole);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].texts, (std::vector<std::string>{"early", "1"}));
}

TEST_F(LogWriter, AnAppendCutShortByAFileSizeLimitLeavesTheLogByteForByte) {
  start("test.log");
  ASSERT_EQ(qmt::qmt_log_status_save(failure(2, 7, "a.dat", 1), error_), 0);
  std::string before = read_file("test.log");
  int code = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    // Room for a few bytes more than the log holds: the next entry is cut part-way.
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = before.size() + 10;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    qmt::rc_t rc = qmt::qmt_log_status_save(failure(2, 7, "b.dat", 2), error_);
    return static_cast<int>(rc);
  });
  EXPECT_EQ(code, qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(read_file("test.log"), before);
  // The log goes on growing normally afterwards.
  ASSERT_EQ(qmt::qmt_log_status_save(failure(2, 7, "c.dat", 3), error_), 0);
  bool whole = false;
  EXPECT_EQ(load_log("test.log", &whole).size(), 2u);
  EXPECT_TRUE(whole);
}

TEST_F(LogWriter, FourProcessesAppendingAtOnceLeaveOnlyWholeEntries) {
  constexpr int kProcesses = 4;
  constexpr int kRecords = 2500;
  start("shared.log");
  // Source names of many lengths, some making entries over 4 KiB.
  auto source_length = [](int child, int i) { return static_cast<std::size_t>((i * 131 + child * 17) % 6000); };
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int child = 0; child < kProcesses; ++child) {
    pid_t pid = fork();
    if (pid == 0) {
      qmt::status_desc* s = qmt::status_new();
      qmt::status_set_location(s, qmt::STATUS_LOCATION_CLIENT);
      std::string source;
      int failed = 0;
      for (int i = 0; i < kRecords; ++i) {
        source.assign(source_length(child, i), static_cast<char>('a' + child));
        qmt::status_capture_error_extended(s, 7, qmt::MSG_NO_SUCH_FILE, source.c_str(), 1, "%d %d", child, i);
        if (qmt::qmt_log_status_save(s, error_) != 0) ++failed;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  bool whole = false;
  std::vector<Loaded> records = load_log("shared.log", &whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kProcesses * kRecords));
  int next[kProcesses] = {};
  int big = 0;
  for (const Loaded& r : records) {
    ASSERT_EQ(r.texts.size(), 2u);
    int child = std::stoi(r.texts[0]), i = std::stoi(r.texts[1]);
    ASSERT_TRUE(child >= 0 && child < kProcesses);
    EXPECT_EQ(i, next[child]++);
    EXPECT_EQ(r.source, std::string(source_length(child, i), static_cast<char>('a' + child)));
    if (r.source.size() > 4096) ++big;
  }
  EXPECT_GT(big, kProcesses * kRecords / 10);
  // The log tool and the formatter read it to its end as well.
  qmt_test::RunResult check = qmt_test::run_program(kQmtlog, {"check", "shared.log"});
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out.rfind("shared.log: " + std::to_string(kProcesses * kRecords) + " records, ", 0), 0u) << check.out;
  qmt_test::RunResult printed = qmt_test::run_program(kPrtrec, {"shared.log"});
  EXPECT_EQ(printed.code, 0) << printed.err.substr(0, 2000);
  EXPECT_EQ(separators(printed.out), kProcesses * kRecords);
}

// The append waits (within its bound) while another process holds the lock on the log: the child's save
// has not ended and the log is untouched as long as the test holds it, and once the lock
// is given back the entry arrives whole. (A writer that took no lock would be done within
// the grace the test gives it.)
TEST_F(LogWriter, AnAppendWaitsWhileAnotherProcessHoldsTheLock) {
  start("locked.log");
  int fd = open("locked.log", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  qmt::status_desc* s = failure(qmt::STATUS_LOCATION_SERVER, 7, "held", 1);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(qmt::qmt_log_status_save(s, error_) == 0 ? 0 : 1);
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 10 && !ended; ++i) {
    usleep(10000);
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  EXPECT_FALSE(ended) << "the save did not wait for the lock";
  EXPECT_EQ(std::filesystem::file_size("locked.log"), 0u);
  close(fd);  // gives the lock back
  if (!ended) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  bool whole = false;
  std::vector<Loaded> records = load_log("locked.log", &whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].texts, (std::vector<std::string>{"held", "1"}));
}

class StatusReportLog : public LogWriter {};

TEST_F(StatusReportLog, AFailedStatusIsLoggedAndOneWithoutAnErrorIsReported) {
  start("test.log");
  qmt::status_report_log(failure(3, 7, "a.dat", 1), 10);
  bool whole = false;
  EXPECT_EQ(load_log("test.log", &whole).size(), 1u);

  qmt::status_desc* clear = qmt::status_new();
  statuses_.push_back(clear);
  qmt::status_set_location(clear, 2);
  StreamCapture err(stderr);
  qmt::status_report_log(clear, 4321);
  qmt::status_report_log(nullptr, 4322);
  std::string text = err.finish();
  EXPECT_EQ(reports(), 2);
  EXPECT_NE(text.find("RC set but status not filled in, caller line:4321"), std::string::npos) << text;
  EXPECT_NE(text.find("myassert_log(\"RC set but status not filled in, caller line:%d\\n\", file_line)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("status_desc != NULL"), std::string::npos) << text;
  EXPECT_EQ(load_log("test.log", &whole).size(), 1u);
}

TEST_F(StatusReportLog, ReportGoesToTheLogAndToTheConsole) {
  start("test.log");
  StreamCapture err(stderr);
  qmt::status_report(failure(3, 7, "a.dat", 1), 10);
  std::string text = err.finish();
  EXPECT_NE(text.find("QMT0117: File not found: a.dat 1"), std::string::npos) << text;
  bool whole = false;
  std::vector<Loaded> records = load_log("test.log", &whole);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].texts[0], "a.dat");
}

}  // namespace
