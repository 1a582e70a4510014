// Backward reading against the forward reader: on mutated logs, on logs whose texts hold
// whole entries (in the middle of a text, at the very end of the last record, chains of
// them, across window edges) and on logs larger than the window, every entry given is one
// the forward reader takes, newest first, and the start of the log is reached only where
// the forward reader reads the whole log without damage.
#include "status/log_backward.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diag/myassert.h"
#include "status/log_reader.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"

namespace {

using namespace qmt;
using qmt_test::be16;
using qmt_test::be32;
using qmt_test::field;
using qmt_test::kMarker;

using Entries = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // entry, its end

// What the forward reader makes of a log: its entries up to its first damage, and with
// resync its entries past every damaged stretch.
struct Forward {
  Entries entries;
  bool clean = false;  // read to the end without damage and without foreign bytes behind it
  Entries resynced;
};

struct Backward {
  Entries entries;  // newest first
  std::uint8_t state = LOG_BACKWARD_ENTRY;
  std::uint8_t why = LOG_BACKWARD_DECIDED;
};

// A record: location client, the time, return code 13, primary 117 with the texts, the
// source name, line 7 and the trace names.
std::string entry(std::uint32_t time, const std::vector<std::string>& texts, const std::vector<std::string>& trace = {},
                  const std::string& source = "mod.cpp") {
  qmt_test::RawEntry e;
  e.capture_time = time;
  e.receive_time = time + 1;
  e.primary = {117, texts};
  e.source = source;
  e.line = 7;
  e.trace = trace;
  return qmt_test::log_entry(e);
}

// An entry whose last trace name ends with a whole entry: the two end on the same zero byte.
std::string entry_ending_in(std::uint32_t time, const std::string& inner) {
  std::string name = "run_test" + inner.substr(0, inner.size() - 1);
  return entry(time, {"outer"}, {"main", name});
}

class LogBackwardTest : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    myassert_set_quiet(true);
    status_set_location(error_, STATUS_LOCATION_CONSOLE);
  }
  void TearDown() override {
    myassert_set_quiet(false);
    (void)myassert_take_quiet_count();
    status_delete(record_);
    status_delete(error_);
    qmt_test::TempDirTest::TearDown();
  }

  Forward forward(const std::string& path) {
    Forward out;
    out.entries = walk(path, false, &out.clean);
    bool ignored = false;
    out.resynced = walk(path, true, &ignored);
    return out;
  }

  Entries walk(const std::string& path, bool resync, bool* clean) {
    Entries seen;
    filespec_desc* name = filespec_new();
    file_desc* file = file_new();
    EXPECT_EQ(filespec_set_filespec_safe(name, path.c_str(), error_), QMT_RC_OKAY);
    EXPECT_EQ(file_open(file, name, FILE_OPEN_READ, FILE_TYPE_BINARY, 2, error_), QMT_RC_OKAY);
    log_reader reader;
    log_reader_start(&reader, file, record_, error_);
    for (int guard = 0; guard < 1000000; ++guard) {
      rc_t rc = log_reader_step(&reader);
      if (rc == QMT_RC_OKAY && reader.step == LOG_STEP_RECORD) {
        seen.emplace_back(reader.entry_offset, reader.next_offset);
        continue;
      }
      if (rc == QMT_RC_OKAY && reader.step == LOG_STEP_END) {
        *clean = reader.tail_kind != LOG_END_FOREIGN;
        break;
      }
      std::uint64_t found = 0;
      status_reset(error_);
      if (!resync || log_reader_resync(&reader, &found) != QMT_RC_OKAY) break;
      status_reset(error_);
    }
    (void)file_close(file, error_);
    file_delete(file);
    filespec_delete(name);
    return seen;
  }

  Backward backward(const std::string& path, std::uint32_t node_capacity = LOG_BACKWARD_NODES) {
    Backward out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    log_backward reader;
    log_backward_start(&reader, fd, window_.get(), LOG_BACKWARD_WINDOW, nodes_.get(), alive_.get(), node_capacity);
    for (int guard = 0; guard < 200000 && log_backward_step(&reader) == LOG_BACKWARD_ENTRY; ++guard)
      out.entries.emplace_back(reader.entry_offset, reader.entry_end);
    out.state = reader.state;
    out.why = reader.why;
    ::close(fd);
    return out;
  }

  // The properties that hold for every log: what is given is the newest part of what the
  // forward reader takes (past damage: with resync), and the start is reached only where
  // the forward reader reads the whole log.
  Backward expect_agrees(const std::string& log, const std::string& what) {
    qmt_test::write_file("b.log", log);
    Forward f = forward("b.log");
    Backward b = backward("b.log");
    const Entries& reference = f.clean ? f.entries : f.resynced;
    Entries newest(reference.rbegin(), reference.rend());
    EXPECT_LE(b.entries.size(), newest.size()) << what;
    newest.resize(std::min(newest.size(), b.entries.size()));
    EXPECT_EQ(b.entries, newest) << what;
    if (b.state == LOG_BACKWARD_START) {
      EXPECT_TRUE(f.clean) << what;
      EXPECT_EQ(b.entries.size(), f.entries.size()) << what;
    }
    return b;
  }

  std::unique_ptr<std::uint8_t[]> window_ = std::make_unique<std::uint8_t[]>(LOG_BACKWARD_WINDOW);
  std::unique_ptr<log_backward_node[]> nodes_ = std::make_unique<log_backward_node[]>(LOG_BACKWARD_NODES);
  std::unique_ptr<std::uint8_t[]> alive_ = std::make_unique<std::uint8_t[]>(LOG_BACKWARD_NODES);
  status_desc* record_ = status_new();
  status_desc* error_ = status_new();
};

TEST_F(LogBackwardTest, MutatedLogsGiveTheForwardEntriesNewestFirst) {
  std::string sample = qmt_test::read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  std::string original = sample + sample + sample;
  Backward whole = expect_agrees(original, "the original");
  EXPECT_EQ(whole.state, LOG_BACKWARD_START);
  qmt_test::LogMutator mutator(20270102);
  int started = 0, undecided = 0, clean = 0;
  for (int n = 0; n < 600; ++n) {
    std::string log = mutator.mutate(original);
    Backward b = expect_agrees(log, "mutant " + std::to_string(n));
    if (::testing::Test::HasFailure()) break;
    started += b.state == LOG_BACKWARD_START;
    undecided += b.state == LOG_BACKWARD_UNDECIDED;
  }
  // Both ends are met: logs read back to their start, and damage that sends the caller forward.
  EXPECT_GT(started, 60);
  EXPECT_GT(undecided, 60);
  (void)clean;
}

TEST_F(LogBackwardTest, EntriesInsideTextsAreNeverGiven) {
  const std::string a = entry(1000, {"first"}), b = entry(2000, {"second"}), inner = entry(7777, {"crafted"});
  struct Case {
    const char* what;
    std::string log;
    bool decided;  // read back to the start (else undecided, never wrong)
  };
  const Case cases[] = {
      {"a whole entry in the middle of a text", a + entry(3000, {"x" + inner + "y"}) + b, true},
      {"a whole entry at the end of a text", a + entry(3000, {"x" + inner}) + b, true},
      {"the last entry ends where an entry in its trace ends", a + b + entry_ending_in(3000, inner), true},
      {"and a cut marker behind it", a + b + entry_ending_in(3000, inner) + kMarker.substr(0, 2), true},
      {"two crafted entries in a row end the last", a + entry_ending_in(3000, inner + entry_ending_in(4000, inner)), true},
      {"a text that is a log of its own", a + entry(3000, {a + b + inner}) + b, true},
      {"the only entry ends where a crafted one ends", entry_ending_in(3000, inner), true},
      {"a marker and nothing whole behind it in a text", a + entry(3000, {kMarker + "junk"}) + b, true},
  };
  for (const Case& c : cases) {
    Backward got = expect_agrees(c.log, c.what);
    if (c.decided) {
      EXPECT_EQ(got.state, LOG_BACKWARD_START) << c.what << " why " << int(got.why);
    }
  }
}

// A crafted entry whose own front reads as whole entries back to the start of its text:
// two readings stay open until the window shows which one the start of the log leads to.
TEST_F(LogBackwardTest, TwoReadingsAreDecidedByTheStartOfTheLog) {
  const std::string inner = entry(7777, {"crafted"});
  std::string log = entry(1000, {"a"});
  // The text holds three whole entries, the last ending with the record itself.
  log += entry_ending_in(3000, inner + inner + inner);
  Backward got = expect_agrees(log, "three crafted entries");
  EXPECT_EQ(got.state, LOG_BACKWARD_START);
  EXPECT_EQ(got.entries.size(), 2u);
}

TEST_F(LogBackwardTest, EndsTheForwardReaderCallsDamageAreLeftToIt) {
  const std::string a = entry(1000, {"first"}), b = entry(2000, {"second"});
  const std::string cases[] = {
      a + b.substr(0, b.size() - 5),  // a torn last entry
      a + b + "\x07\x14\x43",         // a cut marker is an end...
      a + b + "xy",                   // ...foreign bytes are not
      a + b + "\x07\x14\x43\x1A",     // a marker and nothing behind it
      b.substr(4),                    // no marker at all
      a + "garbage!" + b,             // damage in front of the last entry
  };
  const std::uint8_t whys[] = {LOG_BACKWARD_NO_ENTRY,     LOG_BACKWARD_DECIDED,  LOG_BACKWARD_NO_CLEAN_END,
                               LOG_BACKWARD_NO_CLEAN_END, LOG_BACKWARD_NO_ENTRY, LOG_BACKWARD_NO_ENTRY};
  for (const std::string& log : cases) {
    Backward got = expect_agrees(log, "case " + std::to_string(&log - cases));
    EXPECT_NE(got.state == LOG_BACKWARD_START, &log != &cases[1]) << &log - cases;
    EXPECT_EQ(got.why, whys[&log - cases]) << &log - cases;
  }
  qmt_test::write_file("e.log", "");
  EXPECT_EQ(backward("e.log").state, LOG_BACKWARD_START);
  qmt_test::write_file("e.log", "\x07\x14");
  EXPECT_EQ(backward("e.log").state, LOG_BACKWARD_START);
}

// Larger than the window, with crafted entries every few hundred records and one across
// each window edge: read back to the start, one window after another.
TEST_F(LogBackwardTest, LogsLargerThanTheWindowAreReadBackToTheirStart) {
  std::string log;
  const std::string inner = entry(7777, {"crafted"});
  for (std::uint32_t i = 0; log.size() < 3 * LOG_BACKWARD_WINDOW; ++i) {
    if (i % 500 == 7) log += entry_ending_in(i, inner);
    else if (i % 500 == 9) log += entry(i, {std::string(i % 3000, 'p') + inner});
    else log += entry(i, {"text " + std::to_string(i)}, {"main", "run"});
  }
  Backward got = expect_agrees(log, "large");
  EXPECT_EQ(got.state, LOG_BACKWARD_START);
  // A damaged byte far in front of the end is met on the way back.
  log[LOG_BACKWARD_WINDOW / 2 + 3] = '\x7F';
  got = expect_agrees(log, "large, damaged");
  EXPECT_EQ(got.state, LOG_BACKWARD_UNDECIDED);
  EXPECT_EQ(got.why, LOG_BACKWARD_NO_ENTRY);
}

// Bytes that no log holds end the reading within its bounds, undecided.
TEST_F(LogBackwardTest, HostileBytesEndWithinBounds) {
  std::string markers;
  while (markers.size() < LOG_BACKWARD_WINDOW + 4096) markers += kMarker;
  Backward got = expect_agrees(markers + entry(1, {"x"}), "markers");
  EXPECT_EQ(got.state, LOG_BACKWARD_UNDECIDED);
  EXPECT_EQ(got.why, LOG_BACKWARD_BOUNDS);
  std::string minimal;
  const std::string small = entry(5, {}, {}, "");
  while (minimal.size() < LOG_BACKWARD_WINDOW + LOG_BACKWARD_WINDOW / 4) minimal += small;
  got = expect_agrees(minimal, "the smallest entries");
  EXPECT_EQ(got.state, LOG_BACKWARD_START);
  // A node table too small for the window's entries ends the reading before its first entry.
  got = backward("b.log", 1000);
  EXPECT_EQ(got.state, LOG_BACKWARD_UNDECIDED);
  EXPECT_EQ(got.why, LOG_BACKWARD_BOUNDS);
  EXPECT_TRUE(got.entries.empty());
}

// A record that holds, from just inside its first text to its very end, a whole entry whose
// one text spans the record's other fields: both end where the record ends.
std::string straddled(std::uint32_t time) {
  const std::string f_head = kMarker + "\x02" + be32(7777) + be32(7778) + be16(13) + be16(117) + be16(1);
  // Behind the crafted entry's text: its zero byte, three empty slots, an empty source
  // name, its line and the first byte of an empty trace (the record's last zero is the other).
  const std::string f_tail = std::string(7, '\0') + be16(3) + std::string(1, '\0') + be32(7) + std::string(1, '\0');
  const std::string t1 = "ab" + f_head + "CC" + "pad", big(19000, 'x');
  const std::string head = kMarker + "\x02" + be32(time) + be32(time + 1) + be16(13) + be16(117) + be16(4);
  std::string record = head + field(t1) + field(big) + field(big) + field(big) + be16(0) + be16(0) + be16(0) +
                       field("mod.cpp") + be32(7) + be16(1) + field("nm" + f_tail);
  std::size_t text_start = head.size() + 2 + 2 + f_head.size() + 2;
  std::size_t text_end = record.size() - 1 - f_tail.size();
  record.replace(text_start - 2, 2, be16(static_cast<std::uint32_t>(text_end - text_start + 3)));
  return record;
}

// Where the record lies low in the first window, both readings of its end are open there
// (what leads to them is below the window); the whole window shows that only one has a
// chain of entries from the start of the log.
TEST_F(LogBackwardTest, ReadingsTheFirstWindowLeavesOpenAreDecidedByALargerOne) {
  std::string front, back;
  for (std::uint32_t i = 0; front.size() < 300000; ++i) front += entry(i, {"front " + std::to_string(i)});
  for (std::uint32_t i = 0; back.size() < 10000; ++i) back += entry(i, {"back " + std::to_string(i)});
  const std::string record = straddled(900000);
  const std::string logs[] = {record, front + record, front + record + back};
  for (const std::string& log : logs) {
    Backward got = expect_agrees(log, "log " + std::to_string(&log - logs));
    EXPECT_EQ(got.state, LOG_BACKWARD_START) << int(got.why);
  }
}
}  // namespace
