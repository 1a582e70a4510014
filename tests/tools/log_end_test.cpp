// The end of a log, one rule for every program: the bytes behind the last whole entry
// classified once, and the reader, check (with and without --resync), the writer's tail
// check through make --append and prtrec each acting on that one answer.
#include <gtest/gtest.h>

#include <string>

#include "status/log_end.h"
#include "status/log_reader.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::be16;
using qmt_test::kMarker;
using qmt_test::read_file;
using qmt_test::write_file;

const std::string kQmtlog = QMT_PROGRAM_DIR "/qmtlog";
const std::string kPrtrec = QMT_PROGRAM_DIR "/prtrec";

// One whole entry of 41 bytes.
std::string entry() {
  qmt_test::RawEntry e;
  e.capture_time = 0x399D4295;
  e.primary = {101, {}};
  e.line = 1023;
  e.trace = {"main"};
  return qmt_test::log_entry(e);
}

struct EndCase {
  const char* what;
  std::string tail;
  qmt::log_end_kind kind;
  bool reader_ends;  // the reader steps to LOG_STEP_END behind the first entry
  int check_code;    // qmtlog check
  const char* append_note;  // what make --append tells ("" nothing)
  int prtrec_code;
};

const std::string kFirst = entry();
const EndCase kCases[] = {
    {"nothing", "", qmt::LOG_END_NONE, true, 0, "", 0},
    {"one byte of the marker", kMarker.substr(0, 1), qmt::LOG_END_CUT_MARKER, true, 0, "cut off a torn last entry", 0},
    {"three bytes of the marker", kMarker.substr(0, 3), qmt::LOG_END_CUT_MARKER, true, 0,
     "cut off a torn last entry", 0},
    {"three stray bytes", "abc", qmt::LOG_END_FOREIGN, true, 1, "are no whole entry", 0},
    {"two bytes of the marker, then a stray one", kMarker.substr(0, 2) + "x", qmt::LOG_END_FOREIGN, true, 1,
     "are no whole entry", 0},
    {"the marker alone", kMarker, qmt::LOG_END_TORN, false, 1, "cut off a torn last entry", 255},
    {"an entry cut in its primary message", kFirst.substr(0, 20), qmt::LOG_END_TORN, false, 1,
     "cut off a torn last entry", 255},
    {"an entry with a string count below its overhead", kFirst.substr(0, 25) + be16(2) + "zzzz", qmt::LOG_END_FOREIGN,
     false, 1, "are no whole entry", 255},
    {"four bytes that are no marker", "\x07\x14\x43\x1B", qmt::LOG_END_FOREIGN, false, 1, "are no whole entry", 255},
};

class LogEnd : public qmt_test::TempDirTest {};

// The reader's step behind the first entry of path.
qmt::log_reader read_to_end(const std::string& path) {
  qmt::file_desc* file = qmt::file_new();
  qmt::filespec_desc* log_name = qmt::filespec_new();
  qmt::status_desc* record = qmt::status_new();
  qmt::status_desc* error = qmt::status_new();
  qmt::status_set_location(error, qmt::STATUS_LOCATION_CONSOLE);
  qmt::filespec_set_filespec(log_name, path.c_str());
  qmt::log_reader reader{};
  EXPECT_EQ(qmt::file_open(file, log_name, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error), qmt::QMT_RC_OKAY);
  qmt::log_reader_start(&reader, file, record, error);
  EXPECT_EQ(qmt::log_reader_step(&reader), qmt::QMT_RC_OKAY);
  EXPECT_EQ(reader.step, qmt::LOG_STEP_RECORD);
  (void)qmt::log_reader_step(&reader);
  (void)qmt::file_close(file, error);
  qmt::file_delete(file);
  qmt::filespec_delete(log_name);
  qmt::status_delete(record);
  qmt::status_delete(error);
  return reader;
}

TEST_F(LogEnd, EveryProgramActsOnTheOneClassificationOfTheEnd) {
  write_file("in.desc", "record\nlocation client\nreturn-code 13\nprimary 101\nsource \"m\" 7\ntrace main\n");
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto* tail = reinterpret_cast<const std::uint8_t*>(c.tail.data());
    EXPECT_EQ(qmt::log_end_classify(tail, c.tail.size()), c.kind);
    write_file("a.log", kFirst + c.tail);

    qmt::log_reader reader = read_to_end("a.log");
    EXPECT_EQ(reader.step == qmt::LOG_STEP_END, c.reader_ends);
    if (c.reader_ends) {
      EXPECT_EQ(reader.tail_length, c.tail.size());
      EXPECT_EQ(reader.tail_kind, c.kind);
    }

    qmt_test::RunResult check = qmt_test::run_program(kQmtlog, {"check", "a.log"});
    EXPECT_EQ(check.code, c.check_code) << check.out << check.err;
    if (c.check_code == 0) EXPECT_NE(check.out.find("1 record, 41 bytes, whole"), std::string::npos) << check.out;
    else EXPECT_NE(check.out.find("then a damaged entry at byte 41: "), std::string::npos) << check.out;
    // A resync reads past the foreign bytes to the end, and still calls the log damaged.
    qmt_test::RunResult resync = qmt_test::run_program(kQmtlog, {"check", "--resync", "a.log"});
    EXPECT_EQ(resync.code, c.check_code) << resync.out << resync.err;

    qmt_test::RunResult printed = qmt_test::run_program(kPrtrec, {"a.log"});
    EXPECT_EQ(printed.code, c.prtrec_code) << printed.err;

    qmt_test::RunResult append = qmt_test::run_program(kQmtlog, {"make", "in.desc", "--append", "-o", "a.log"});
    EXPECT_EQ(append.code, 0) << append.err;
    if (*c.append_note == '\0') EXPECT_EQ(append.err, "");
    else EXPECT_NE(append.err.find(c.append_note), std::string::npos) << append.err;
    // Behind a cut or torn end the log reads whole again; foreign bytes stay, and damage.
    qmt_test::RunResult after = qmt_test::run_program(kQmtlog, {"check", "a.log"});
    EXPECT_EQ(after.code, c.kind == qmt::LOG_END_FOREIGN ? 1 : 0) << after.out;
  }
}

// Three stray bytes are named in check's report with what they hold.
TEST_F(LogEnd, CheckNamesTheStrayBytesAtTheEnd) {
  write_file("a.log", kFirst + "abc");
  qmt_test::RunResult check = qmt_test::run_program(kQmtlog, {"check", "a.log"});
  EXPECT_EQ(check.out,
            "a.log: 1 whole record, then a damaged entry at byte 41: 3 bytes after the last record that are no "
            "record marker (found 61 62 63)\n");
  qmt_test::RunResult resync = qmt_test::run_program(kQmtlog, {"check", "--resync", "a.log"});
  EXPECT_NE(resync.out.find("\na.log: 1 whole record, 1 damaged stretch of 3 bytes in all, 44 bytes\n"), std::string::npos)
      << resync.out;
  qmt_test::RunResult show = qmt_test::run_program(kQmtlog, {"show", "a.log"});
  EXPECT_EQ(show.code, 1);
  EXPECT_NE(show.err.find("3 bytes after the last record that are no record marker"), std::string::npos) << show.err;
}

}  // namespace
