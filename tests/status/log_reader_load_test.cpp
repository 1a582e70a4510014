// The log reader's load in the window against its step through the file record, over
// mutated logs with odd records among ordinary ones and windows smaller than a record,
// of a few records and larger than the log: the same entries, the same offsets, the same
// end or damage, and every record loaded into the same descriptor, down to each text and
// call-trace name. Both paths run: some records are taken in the window, the odd ones and
// those across a window's end by the step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diag/myassert.h"
#include "status/log_reader.h"
#include "status/status.h"
#include "status/status_raw.h"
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

// What one step met, with everything the descriptor holds after it.
struct Seen {
  std::uint64_t entry, next;
  std::uint8_t step;
  rc_t rc;
  std::string record;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "entry " << s.entry << " next " << s.next << " step " << int(s.step) << " rc " << int(s.rc) << "\n"
      << s.record;
}

std::string message_text(const char* name, const status_message& m) {
  std::string text = std::string(name) + " " + std::to_string(m.index) + " count " + std::to_string(m.repl_count);
  for (std::uint32_t i = 0; i < status_message_held_count(&m); ++i) text += " [" + std::string(m.repl_list[i]) + "]";
  return text + "\n";
}

std::string descriptor_text(const status_desc* d) {
  std::string text = "location " + std::to_string(d->location) + " times " + std::to_string(d->capture_time) + " " +
                     std::to_string(d->receive_time) + " rc " + std::to_string(d->return_code) + "\n";
  text += message_text("primary", d->primary) + message_text("advanced", d->advanced) +
          message_text("info", d->info) + message_text("log", d->log);
  text += "source [" + std::string(d->file_name_flow ? d->file_name_flow : "(none)") + "] line " +
          std::to_string(d->file_line) + "\ntrace";
  for (std::uint32_t i = 0; i < d->call_trace->call_index; ++i)
    text += " " + std::string(d->call_trace->names[i] ? d->call_trace->names[i] : "(none)");
  return text + "\n";
}

// Records the loader takes only with a word, or that the window cannot take: ten texts,
// texts too long for the slot, a bad location, a zero byte in a text; a zero byte in the
// source, names longer and shorter than the ones before them (taken by both); last, a
// damaged one.
std::string odd_entries() {
  auto entry = [](const std::string& location, const std::string& primary, const std::string& source,
                  const std::string& trace) {
    return kMarker + location + be32(0x399D4295) + be32(0x399D4299) + be16(13) + primary + be16(1000) + be16(1) +
           field("/tmp/x") + be16(0) + be16(0) + source + be32(7) + trace;
  };
  std::string ten, forty;
  for (int k = 0; k < 10; ++k) ten += field("t" + std::to_string(k));
  for (int k = 0; k < 40; ++k) forty += field("f" + std::to_string(k));
  const std::string main_only = be16(1) + field("main");
  const std::string long_names = be16(3) + field("main") + field(std::string(90, 'n')) + field(std::string(70, 'm'));
  return entry("\x02", be16(101) + be16(2) + field("") + field("x"), field(""), be16(0)) +
         entry("\x03", be16(5) + be16(10) + ten, field("s.cpp"), main_only) +
         entry("\x01", be16(5) + be16(2) + field(std::string(300, 'a')) + field(std::string(300, 'b')),
               field(std::string(120, 's')), long_names) +
         entry("\x09", be16(117) + be16(1) + field("ok"), field("s.cpp"), main_only) +
         entry("\x02", be16(117) + be16(1) + field(std::string("a\0b", 3)), field("s.cpp"), main_only) +
         entry("\x02", be16(117) + be16(1) + field("ok"), field(std::string("s\0t", 3)), long_names) +
         entry("\x02", be16(117) + be16(2) + field("ok") + field("fine"), field("short.cpp"), main_only) +
         // Refused by both: the trace's count is not followed by 40 whole names.
         entry("\x02", be16(2646) + be16(0), field("s.cpp"), forty);
}

class LogReaderLoad : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    myassert_set_quiet(true);
    status_set_location(error_, STATUS_LOCATION_CONSOLE);
    ASSERT_EQ(filespec_set_filespec_safe(filespec_, "m.log", error_), QMT_RC_OKAY);
  }
  void TearDown() override {
    myassert_set_quiet(false);
    (void)myassert_take_quiet_count();
    status_delete(error_);
    filespec_delete(filespec_);
    file_delete(file_);
    qmt_test::TempDirTest::TearDown();
  }
  // Every entry of m.log by log_reader_step (window 0) or by log_reader_load in a window
  // of that size; *in_window counts the records the load took without the file record's
  // reads.
  // A cut_at above 0 cuts the file there right after the first step, as a log cut while
  // it is read.
  // With skim, each entry is skimmed and its record then loaded as a reader of skims
  // loads it: from the window, or by going back to it and stepping there.
  std::vector<Seen> walk(std::uint32_t window_size, int* in_window, off_t cut_at = 0, bool skim = false) {
    std::vector<Seen> seen;
    status_desc* record = status_new();
    status_reset(error_);
    status_set_location(error_, STATUS_LOCATION_CONSOLE);
    EXPECT_EQ(file_open(file_, filespec_, FILE_OPEN_READ, FILE_TYPE_BINARY, 2, error_), QMT_RC_OKAY);
    log_reader reader;
    log_reader_start(&reader, file_, record, error_);
    std::vector<std::uint8_t> window(window_size);
    if (window_size) log_reader_set_window(&reader, window.data(), window_size);
    for (int guard = 0; guard < 10000; ++guard) {
      std::uint32_t count_before = file_->byte_count;
      rc_t rc = skim ? skim_then_load(&reader, in_window)
                : window_size ? log_reader_load(&reader)
                              : log_reader_step(&reader);
      bool loaded = rc == QMT_RC_OKAY && reader.step == LOG_STEP_RECORD;
      if (loaded && !skim && file_->byte_count == count_before) ++*in_window;
      seen.push_back({reader.entry_offset, reader.next_offset, reader.step, rc,
                      loaded ? descriptor_text(record) : "failure " + std::to_string(error_->primary.index)});
      if (rc != QMT_RC_OKAY || reader.step == LOG_STEP_END) break;
      if (guard == 0 && cut_at > 0) {
        EXPECT_EQ(truncate("m.log", cut_at), 0);
      }
    }
    (void)file_close(file_, error_);
    status_delete(record);
    return seen;
  }
  // A skim, and where it skimmed a record, the record loaded from the window (counted in
  // *in_window) or else by the step, back at its entry.
  static rc_t skim_then_load(log_reader* reader, int* in_window) {
    status_raw_fields fields;
    rc_t rc = log_reader_skim(reader, &fields);
    if (rc != QMT_RC_OKAY || reader->step != LOG_STEP_SKIMMED) return rc;
    if (log_reader_load_skimmed(reader)) {
      ++*in_window;
      return QMT_RC_OKAY;
    }
    std::uint64_t next = reader->next_offset;
    EXPECT_EQ(reader->step, LOG_STEP_SKIMMED);
    rc = log_reader_seek(reader, reader->entry_offset);
    if (rc == QMT_RC_OKAY) rc = log_reader_step(reader);
    if (rc == QMT_RC_OKAY && reader->step == LOG_STEP_RECORD) {
      EXPECT_EQ(reader->next_offset, next);
    }
    return rc;
  }
  file_desc* file_ = file_new();
  filespec_desc* filespec_ = filespec_new();
  status_desc* error_ = status_new();
};

// Records loaded from the window after a skim: the same as the step's, the odd ones and
// those across a window's end taken by the general path.
TEST_F(LogReaderLoad, SkimmedRecordsLoadedFromTheWindowAgreeWithTheStepOnMutatedLogs) {
  std::string sample = qmt_test::read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  const std::string original = sample + odd_entries() + sample;
  qmt_test::LogMutator mutator(20270106);
  int in_window = 0;
  int stepped = 0;
  for (int n = 0; n < 200; ++n) {
    qmt_test::write_file("m.log", n == 0 ? original : mutator.mutate(original));
    int none = 0;
    std::vector<Seen> loaded = walk(0, &none);
    for (std::uint32_t window : {300u, 1u << 20}) {
      int taken = 0;
      ASSERT_EQ(walk(window, &taken, 0, true), loaded) << "mutant " << n << " window " << window;
      in_window += taken;
      for (const Seen& s : loaded) stepped += s.step == LOG_STEP_RECORD;
      stepped -= taken;
    }
  }
  EXPECT_GT(in_window, 1000);
  EXPECT_GT(stepped, 500);
}

TEST_F(LogReaderLoad, LoadsInTheWindowAgreeWithTheStepOnMutatedLogs) {
  std::string sample = qmt_test::read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  const std::string original = sample + odd_entries() + sample;
  qmt_test::LogMutator mutator(20270105);
  int in_window = 0;
  int stepped = 0;
  for (int n = 0; n < 300; ++n) {
    std::string log = n == 0 ? original : mutator.mutate(original);
    qmt_test::write_file("m.log", log);
    int none = 0;
    std::vector<Seen> loaded = walk(0, &none);
    for (std::uint32_t window : {40u, 300u, 4096u, 1u << 20}) {
      int taken = 0;
      ASSERT_EQ(walk(window, &taken), loaded) << "mutant " << n << " window " << window;
      in_window += taken;
      for (const Seen& s : loaded) stepped += s.step == LOG_STEP_RECORD;
      stepped -= taken;
    }
  }
  // Both paths were taken, many times each.
  EXPECT_GT(in_window, 1000);
  EXPECT_GT(stepped, 1000);
}

// The unmutated log: the four odd records go through the step and the ordinary ones
// around them through the window, in one walk that ends at the damaged one.
TEST_F(LogReaderLoad, OddRecordsAmongOrdinaryOnesTakeTheStep) {
  std::string sample = qmt_test::read_file(QMT_EXAMPLE_DIR "/sample.log");
  qmt_test::write_file("m.log", sample + odd_entries() + sample);
  int none = 0;
  std::vector<Seen> stepped = walk(0, &none);
  int taken = 0;
  EXPECT_EQ(walk(1u << 20, &taken), stepped);
  int records = 0;
  for (const Seen& s : stepped) records += s.step == LOG_STEP_RECORD;
  EXPECT_EQ(stepped.back().step, LOG_STEP_FIELD);
  EXPECT_EQ(taken, records - 4);
}

// A window that holds the whole log, which is cut behind the first record: the records
// read ahead into the window beyond the cut are not loaded from it (by the load, or after
// a skim), and the walk meets the cut where the step meets it, also where the cut falls
// between two records. The records before the cut still come from the window.
TEST_F(LogReaderLoad, ALogCutWhileItIsReadEndsAtTheCutAsTheStepDoes) {
  std::string sample = qmt_test::read_file(QMT_EXAMPLE_DIR "/sample.log");
  std::string log;
  while (log.size() < 16 * LOG_WINDOW_SIZED_SPAN) log += sample;
  qmt_test::write_file("m.log", log);
  int none = 0;
  std::vector<Seen> whole = walk(0, &none);
  std::uint64_t between = 0;  // the first entry's start past twice the span
  for (const Seen& s : whole)
    if (between == 0 && s.entry > 2 * LOG_WINDOW_SIZED_SPAN) between = s.entry;
  ASSERT_GT(between, 0u);
  for (std::uint64_t cut : {between, between + 30}) {
    qmt_test::write_file("m.log", log);
    std::vector<Seen> stepped = walk(0, &none, static_cast<off_t>(cut));
    EXPECT_NE(stepped.back().step, LOG_STEP_RECORD);
    EXPECT_LT(stepped.size(), whole.size());
    for (bool skim : {false, true}) {
      qmt_test::write_file("m.log", log);
      int taken = 0;
      EXPECT_EQ(walk(1u << 20, &taken, static_cast<off_t>(cut), skim), stepped) << "cut at " << cut << " skim " << skim;
      EXPECT_GT(taken, 10) << "cut at " << cut << " skim " << skim;
    }
  }
}

}  // namespace
