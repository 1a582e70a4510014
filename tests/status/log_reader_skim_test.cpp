// The log reader's skim step against its loading step, over mutated logs and windows
// smaller than a record, larger than one and larger than the log: the same entries, the
// same offsets, the same end or damage, and every skimmed record loads whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/myassert.h"
#include "status/log_reader.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"

namespace {

using namespace qmt;

struct Seen {
  std::uint64_t entry, next;
  std::uint8_t step;
  bool operator==(const Seen&) const = default;
};

class LogReaderSkim : public qmt_test::TempDirTest {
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
    status_delete(record_);
    status_delete(error_);
    filespec_delete(filespec_);
    file_delete(file_);
    qmt_test::TempDirTest::TearDown();
  }
  // Every entry of m.log, by log_reader_step alone (window 0) or by skims in a window of
  // that size; every other skimmed record is then loaded again and must load to the same
  // end (the others are left skimmed, so the skims go on without the file's position).
  std::vector<Seen> walk(std::uint32_t window_size) {
    std::vector<Seen> seen;
    EXPECT_EQ(file_open(file_, filespec_, FILE_OPEN_READ, FILE_TYPE_BINARY, 2, error_), QMT_RC_OKAY);
    log_reader reader;
    log_reader_start(&reader, file_, record_, error_);
    std::vector<std::uint8_t> window(window_size);
    if (window_size) log_reader_set_window(&reader, window.data(), window_size);
    for (int guard = 0; guard < 10000; ++guard) {
      status_raw_fields fields{};
      rc_t rc = window_size ? log_reader_skim(&reader, &fields) : log_reader_step(&reader);
      std::uint8_t step = reader.step == LOG_STEP_SKIMMED ? LOG_STEP_RECORD : reader.step;
      seen.push_back({reader.entry_offset, reader.next_offset, step});
      if (reader.step == LOG_STEP_SKIMMED && seen.size() % 2 == 1) {
        std::uint64_t next = reader.next_offset;
        EXPECT_EQ(log_reader_seek(&reader, reader.entry_offset), QMT_RC_OKAY);
        EXPECT_EQ(log_reader_step(&reader), QMT_RC_OKAY);
        EXPECT_EQ(reader.step, LOG_STEP_RECORD);
        EXPECT_EQ(reader.next_offset, next);
        EXPECT_EQ(fields.capture_time, record_->capture_time);
        EXPECT_EQ(fields.location, record_->location);
      }
      if (rc != QMT_RC_OKAY || reader.step == LOG_STEP_END) break;
    }
    (void)file_close(file_, error_);
    return seen;
  }
  file_desc* file_ = file_new();
  filespec_desc* filespec_ = filespec_new();
  status_desc* record_ = status_new();
  status_desc* error_ = status_new();
};

TEST_F(LogReaderSkim, SkimsAgreeWithTheLoaderOnMutatedLogs) {
  std::string sample = qmt_test::read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  std::string original = sample + sample;
  qmt_test::LogMutator mutator(20261224);
  int records = 0;
  for (int n = 0; n < 300; ++n) {
    std::string log = n == 0 ? original : mutator.mutate(original);
    qmt_test::write_file("m.log", log);
    std::vector<Seen> loaded = walk(0);
    for (std::uint32_t window : {40u, 300u, 1u << 20}) ASSERT_EQ(walk(window), loaded) << "mutant " << n << " window " << window;
    for (const Seen& s : loaded) records += s.step == LOG_STEP_RECORD;
  }
  EXPECT_GT(records, 300);
}

}  // namespace
