// Status records in a log file: the byte layout written, and what loading gives back,
// also from damaged records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "status/log_reader.h"
#include "storage/convert.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "status/status_record.h"
#include "status/status_report.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/storage/file_fixture.h"

namespace {

using qmt_test::be16;
using qmt_test::be32;
using qmt_test::count_reports;
using qmt_test::field;
using qmt_test::kMarker;
using qmt_test::StreamCapture;

// Serves as the source name in the tests that capture an error. Its length matters where a test
// computes the offset of the field stored behind it.
const char kModule[] = "&(#) test.cpp V1.0, 22-Dec-26";

// A record whose fields can be replaced one by one; bytes() is its stored form.
struct RecordBytes {
  // The defaults describe a client record with return code 13 and come to 37 bytes: 1 for the
  // location, 8 for the two times, 2 for the return code, 4 for the primary message, 6 for the
  // other three messages, 3 for the empty source, 4 for the line and 9 for the trace.
  std::string location = "\x02";
  std::string times = be32(0x386D4380) + be32(0);
  std::string rc = be16(13);
  // A message with a number is followed by the count of its replacement texts and then the texts.
  // Number 0 stands for no message and has no count behind it, so the three blocks below are two
  // bytes each.
  std::string primary = be16(101) + be16(0);
  std::string advanced = be16(0);
  std::string info = be16(0);
  std::string log = be16(0);
  // An empty string field still takes 3 bytes, so a field is its text plus 3. The offsets and
  // sizes in the tests below count on this.
  std::string source = field("");
  std::string line = be32(1023);
  std::string trace = be16(1) + field("main");
  // The order of the terms is the order in the file. A test that replaces a field has to keep its
  // count and its texts in step, unless it wants a damaged record.
  std::string bytes() const { return location + times + rc + primary + advanced + info + log + source + line + trace; }
};

// Fixture with one descriptor, record_, that is saved to or loaded from a file, while status_
// takes the failures of the file operations. The two are separate, so a failed load can be
// examined without disturbing what the record received.
class StatusRecord : public qmt_test::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // Just enough catalog for the report that a save without a source line puts into its assertion
    // detail. Text 2717 takes the location name as its %1, here from 2718 or 2719.
    qmt_test::install_catalog({{2709, "rc %1", 0}, {2710, "Primary:", 0}, {2717, "at %1%0", 0},
                               {2718, "console", 0}, {2719, "client", 0}, {32000, "", 0}});
    // The location name depends on the product type; with type 2, location 1 reads "console".
    qmt::product_set(2);
    record_ = qmt::status_new();
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    qmt::status_delete(record_);
    qmt_test::uninstall_catalog();
    FileTest::TearDown();
  }
  // Writes record_ to data.bin behind the marker and returns the file's bytes.
  std::string save() {
    // Uses EXPECT rather than ASSERT because the function returns a value, which the fatal form
    // does not allow. After a failure it goes on and the byte comparison in the test fails too.
    EXPECT_EQ(open_file(qmt::FILE_OPEN_WRITE), 0);
    EXPECT_EQ(qmt::file_write(file_, kMarker.data(), 4, status_), 0);
    EXPECT_EQ(qmt::status_save(record_, file_, status_), 0);
    return close_and_read();
  }
  // Loads content (one record, no marker) into record_; status_ receives failures.
  qmt::rc_t load(const std::string& content) {
    open_read(content);
    // Cleared after opening, so that what a test finds in status_ comes from the load and not from
    // an earlier round of a loop.
    qmt::status_reset(status_);
    // The result is kept before the file is closed, since the caller wants the outcome of the load
    // and not that of the close.
    qmt::rc_t rc = qmt::status_load(record_, file_, status_);
    qmt::file_close(file_, status_);
    return rc;
  }
  // Loads while capturing standard error; returns the number of assertion reports.
  int load_reported(const std::string& content, qmt::rc_t expected_rc = 0) {
    // The assertion file grows over a test, so the count before the load is subtracted. This lets
    // a loop call the helper once per case and still get the reports of that case alone.
    int before = reports();
    StreamCapture err(stderr);
    EXPECT_EQ(load(content), expected_rc);
    err.finish();
    return reports() - before;
  }
  int reports() { return count_reports(qmt_test::assert_file()); }
  // Copies the texts out, so the result stays valid when record_ is loaded again and its buffer is
  // overwritten.
  std::vector<std::string> texts(const qmt::status_message& m) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < m.repl_count; ++i) out.push_back(m.repl_list[i]);
    return out;
  }
  // Owned by the fixture: TearDown deletes whatever it points to at the end. A test that puts
  // another descriptor here has to delete the earlier one itself.
  qmt::status_desc* record_ = nullptr;
};

TEST_F(StatusRecord, ExampleEntryIsFortyOneBytesAndLoadsBack) {
  qmt::status_set_location(record_, qmt::STATUS_LOCATION_CLIENT);
  qmt::status_capture_error(record_, qmt::QMT_RC_OUT_OF_MEMORY, 101, kModule, 1023);
  record_->capture_time = 0x386D4380;
  // Without a source name the save writes an empty field, which is what the default RecordBytes
  // holds.
  record_->file_name = nullptr;
  record_->call_trace->call_index = 1;
  record_->call_trace->names[0] = "main";
  const std::string expected = kMarker + RecordBytes().bytes();
  // 4 marker bytes and the 37 bytes of the default record. Checked first, so that a change in the
  // expected bytes is told apart from a change in what is saved.
  ASSERT_EQ(expected.size(), 41u);
  EXPECT_EQ(save(), expected);

  // Read back into a fresh descriptor, so every field shown comes from the record.
  qmt::status_desc* saved = record_;
  record_ = qmt::status_new();
  EXPECT_EQ(load(RecordBytes().bytes()), 0);
  EXPECT_EQ(record_->location, qmt::STATUS_LOCATION_CLIENT);
  EXPECT_EQ(record_->capture_time, 0x386D4380);
  EXPECT_EQ(record_->receive_time, 0);
  EXPECT_EQ(record_->return_code, qmt::QMT_RC_OUT_OF_MEMORY);
  EXPECT_EQ(record_->primary.index, 101);
  EXPECT_EQ(record_->primary.repl_count, 0u);
  // The stored number 0 comes back as the uninitialized index, the state of a message that was
  // never set.
  for (const qmt::status_message* m : {&record_->advanced, &record_->info, &record_->log})
    EXPECT_EQ(m->index, qmt::MSG_UNINITIALIZED);
  // A loaded source name goes into file_name_flow, and an empty one becomes an empty string, not a
  // null pointer.
  ASSERT_NE(record_->file_name_flow, nullptr);
  EXPECT_STREQ(record_->file_name_flow, "");
  EXPECT_EQ(record_->file_line, 1023);
  ASSERT_EQ(record_->call_trace->call_index, 1u);
  EXPECT_STREQ(record_->call_trace->names[0], "main");
  EXPECT_EQ(reports(), 0);
  // The first descriptor was set aside above, so TearDown sees only its replacement.
  qmt::status_delete(saved);
}

// A loaded record is saved back to the same bytes: its return code is the low byte of
// its field, its source the name it was loaded with.
TEST_F(StatusRecord, LoadedRecordSavesBackToItsBytes) {
  RecordBytes r;
  r.rc = be16(0x01C8);
  r.source = field("&(#) loaded.cpp V1.0");
  r.primary = be16(101) + be16(2) + field("one") + field("two");
  EXPECT_EQ(load(r.bytes()), 0);
  // 0x01C8 loses its high byte and gives 200; the value is not sign-extended. The save then writes
  // 0x00C8, which is why the expected field is changed below while the rest of the record stays
  // the same.
  EXPECT_EQ(record_->return_code, 0xC8);
  r.rc = be16(0xC8);
  EXPECT_EQ(save(), kMarker + r.bytes());
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();
}

TEST_F(StatusRecord, MinimalRecordIsTwentyEightBytes) {
  qmt::status_set_location(record_, qmt::STATUS_LOCATION_CONSOLE);
  record_->return_code = qmt::QMT_RC_ERROR;
  record_->file_line = 5;
  const std::string bytes = save().substr(4);
  // The 8 zero bytes are the four message numbers, two bytes each. With no message set there is no
  // count and no text, so this is the smallest record: 1 + 8 + 2 + 8 + 3 + 4 + 2 = 28.
  EXPECT_EQ(bytes, std::string("\x01", 1) + be32(0) + be32(0) + be16(1) + std::string(8, '\0') + field("") +
                       be32(5) + be16(0));
  EXPECT_EQ(bytes.size(), 28u);
}

TEST_F(StatusRecord, SourceLineIsStoredSignExtendedAndReadAsItsLowSixteenBits) {
  struct Case {
    int line;
    unsigned stored;
    int loaded;
  };
  for (const Case& c : {Case{-1, 0xFFFFFFFFu, -1}, Case{1023, 0x3FFu, 1023}, Case{0, 0x00012345u, 0x2345},
                        Case{0, 0x0000FFFEu, -2}}) {
    SCOPED_TRACE(c.line);
    if (c.line != 0) {
      qmt::status_set_location(record_, qmt::STATUS_LOCATION_SERVER);
      qmt::status_capture_error(record_, qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED, kModule, c.line);
      // The line field starts behind the marker (4), the fields up to the last message (1 + 8 + 2
      // + 4 + 6 = 21) and the source field (3 plus the name), so at 28 plus the length of the
      // name.
      EXPECT_EQ(save().substr(28 + std::strlen(kModule), 4), be32(c.stored));
    }
    RecordBytes r;
    r.line = be32(c.stored);
    EXPECT_EQ(load(r.bytes()), 0);
    EXPECT_EQ(record_->file_line, c.loaded);
  }
}

TEST_F(StatusRecord, EarlierMessageNumbersAreReadAsTheirCurrentOnes) {
  struct Case {
    unsigned stored;
    int loaded;
    int reports;
  };
  // Old numbers are mapped to new ones, such as 2646 and 2625 both to 2354. A number like 1001 is
  // reported but kept, and 0xFFFF is read as the signed value -1 without a report.
  for (const Case& c : {Case{2646, 2354, 0}, Case{2625, 2354, 0}, Case{1633, 316, 0}, Case{1584, 316, 0},
                        Case{316, 316, 0}, Case{2561, 2355, 0}, Case{2353, 2353, 0}, Case{1000, 1000, 0},
                        Case{1001, 1001, 1}, Case{2709, 2709, 1}, Case{0xFFFF, -1, 0}}) {
    SCOPED_TRACE(c.stored);
    RecordBytes r;
    r.primary = be16(c.stored) + be16(1) + field("x");
    r.log = be16(c.stored) + be16(0);
    // The number stands in both the primary and the log message, so a case that is reported is
    // reported twice.
    EXPECT_EQ(load_reported(r.bytes()), 2 * c.reports);
    EXPECT_EQ(record_->primary.index, c.loaded);
    EXPECT_EQ(record_->log.index, c.loaded);
    EXPECT_EQ(texts(record_->primary), std::vector<std::string>{"x"});
  }
}

TEST_F(StatusRecord, ReplacementTextsRoundTripInBlockOrder) {
  qmt::status_set_location(record_, qmt::STATUS_LOCATION_MASTER);
  qmt::status_capture_error_extended(record_, 7, 117, kModule, 12, "%d %s", 2, "No such file");
  // The messages are set in another order than they are stored: log before info here, info before
  // log in the file. The place of a block depends on its kind and not on the order of the calls.
  qmt::status_set_advanced_msg(record_, qmt::MSG_FILE_NAME, "%s", "/tmp/a b.log");
  qmt::status_set_log_msg(record_, 300, "%s %s", "one", "");
  // A null format gives a message without replacement texts; it is stored as its number and a
  // count of 0.
  qmt::status_set_info_msg(record_, 2353, nullptr);
  record_->receive_time = 77;
  const std::string bytes = save().substr(4);
  RecordBytes r;
  r.location = "\x04";
  // The capture time is the moment of the capture above, so it is taken from the descriptor
  // instead of being fixed.
  r.times = be32(static_cast<unsigned>(record_->capture_time)) + be32(77);
  r.rc = be16(7);
  r.primary = be16(117) + be16(2) + field("2") + field("No such file");
  r.advanced = be16(1000) + be16(1) + field("/tmp/a b.log");
  r.info = be16(2353) + be16(0);
  r.log = be16(300) + be16(2) + field("one") + field("");
  r.source = field(kModule);
  r.line = be32(12);
  r.trace = be16(0);
  EXPECT_EQ(bytes, r.bytes());

  qmt::status_reset(record_);
  EXPECT_EQ(load(bytes), 0);
  EXPECT_EQ(texts(record_->primary), (std::vector<std::string>{"2", "No such file"}));
  EXPECT_EQ(texts(record_->advanced), (std::vector<std::string>{"/tmp/a b.log"}));
  EXPECT_EQ(texts(record_->log), (std::vector<std::string>{"one", ""}));
  EXPECT_EQ(record_->info.index, 2353);
  // The texts live in the message's own buffer, the first one at its start, and repl_list points
  // into it. Loading texts therefore needs no memory of its own.
  EXPECT_EQ(record_->primary.repl_list[0], record_->primary.repl_buffer);
  EXPECT_EQ(record_->file_name, nullptr);
  EXPECT_STREQ(record_->file_name_flow, kModule);
  EXPECT_EQ(reports(), 0);
}

// Texts whose total passes the 512 bytes of the buffer (only a damaged or foreign file
// holds them): a text that fits the rest is read whole, one that does not is shortened
// within the room, and the next field is still read from its start.
TEST_F(StatusRecord, ReplacementTextsNeverPassTheBufferAndTheReaderStaysAligned) {
  const std::string a509(509, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> loaded;
  };
  // A text takes its length plus a terminating zero. The first case fills the buffer exactly: 301
  // + 101 + 110 = 512. After 509 characters 2 bytes are left, so "bcd" becomes "b"; after 507
  // there are 4, just enough for three dots and the zero. A text of 600 leaves 508 characters, the
  // dots and the zero, so no room remains and the texts behind it are not listed.
  const std::vector<Case> cases = {
      {"full buffer read whole", {std::string(300, 'p'), std::string(100, 'q'), std::string(109, 'r')},
       {std::string(300, 'p'), std::string(100, 'q'), std::string(109, 'r')}},
      {"fits in the last two bytes", {std::string(509, 'a'), "b"}, {a509, "b"}},
      {"fits in the last three bytes", {std::string(508, 'a'), "bc"}, {std::string(508, 'a'), "bc"}},
      {"cut to the last two bytes", {a509, "bcd"}, {a509, "b"}},
      {"cut to the last four bytes", {std::string(507, 'a'), "bcdef"}, {std::string(507, 'a'), "..."}},
      {"cut with dots", {"x", std::string(600, 'y')}, {"x", std::string(506, 'y') + "..."}},
      {"no room left", {std::string(600, 'y'), "z", "w"}, {std::string(508, 'y') + "..."}},
      {"one text that exactly fills the buffer", {std::string(511, 's')}, {std::string(511, 's')}},
      {"one text a byte too long", {std::string(512, 's')}, {std::string(508, 's') + "..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBytes r;
    r.primary = be16(101) + be16(static_cast<unsigned>(c.stored.size()));
    for (const std::string& t : c.stored) r.primary += field(t);
    // The advanced message, the source line and the trace behind the long texts show whether the
    // reader consumed the whole stored text, including the part it dropped. If it stopped at the
    // shortened length, these fields would be read from the middle of a text.
    r.advanced = be16(1000) + be16(1) + field("next");
    EXPECT_EQ(load_reported(r.bytes()), 0);
    EXPECT_EQ(texts(record_->primary), c.loaded);
    EXPECT_EQ(texts(record_->advanced), std::vector<std::string>{"next"});
    EXPECT_EQ(record_->file_line, 1023);
    ASSERT_EQ(record_->call_trace->call_index, 1u);
  }
}

TEST_F(StatusRecord, CountAboveNineKeepsNineTextsAndReadsPastTheRest) {
  RecordBytes r;
  r.primary = be16(101) + be16(12);
  std::vector<std::string> first_nine;
  for (int i = 0; i < 12; ++i) {
    r.primary += field("t" + std::to_string(i));
    if (i < 9) first_nine.push_back("t" + std::to_string(i));
  }
  r.advanced = be16(1000) + be16(1) + field("next");
  // The count 12 gives one report for the block, not one for each surplus text. Those three texts
  // are still read, or the advanced message would start at "t9".
  EXPECT_EQ(load_reported(r.bytes()), 1);
  EXPECT_EQ(texts(record_->primary), first_nine);
  EXPECT_EQ(texts(record_->advanced), std::vector<std::string>{"next"});
  EXPECT_EQ(record_->file_line, 1023);
}

TEST_F(StatusRecord, UnknownLocationIsReportedAndKept) {
  RecordBytes r;
  r.location = "\x09";
  EXPECT_EQ(load_reported(r.bytes()), 1);
  // An unknown location does not end the load: the value stays in the record and the fields behind
  // it are read as usual.
  EXPECT_EQ(record_->location, 9);
  EXPECT_EQ(record_->file_line, 1023);
}

TEST_F(StatusRecord, CallTraceOfMoreThanFortyNamesIsADamagedRecord) {
  RecordBytes r;
  // 41 is one more than the 40 names a trace may have. All 41 names are in the record, so it is
  // refused for its count and not for missing bytes. Unlike too many replacement texts, this fails
  // the load.
  r.trace = be16(41);
  for (int i = 0; i < 41; ++i) r.trace += field("f");
  EXPECT_EQ(load(r.bytes()), qmt::QMT_RC_ERROR);
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  EXPECT_EQ(record_->call_trace->call_index, 0u);
}

TEST_F(StatusRecord, RecordCutAtAnyByteIsADamagedFile) {
  RecordBytes r;
  // The record mixes filled and empty texts with several names, so the cuts fall inside numbers,
  // counts, lengths and texts, as well as between fields.
  r.primary = be16(101) + be16(2) + field("ab") + field("");
  r.log = be16(300) + be16(1) + field("c");
  r.source = field("src.cpp");
  r.trace = be16(2) + field("main") + field("status_load");
  const std::string whole = r.bytes();
  // Starts with an empty file and ends one byte short of the whole record. Only the uncut record,
  // loaded after the loop, is accepted.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(load(whole.substr(0, cut)), qmt::QMT_RC_ERROR);
    expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  }
  EXPECT_EQ(load(whole), 0);
}

// Loading into one descriptor record after record takes new blocks only for the source
// name and the call-trace names, and only where a name does not fit the block of the
// record before; the blocks held stay as many as the names.
TEST_F(StatusRecord, EachLoadAllocatesOnlyTheNamesThatDoNotFit) {
  RecordBytes r;
  // The text of 100 characters goes into the message's buffer and does not count as an allocation.
  r.primary = be16(101) + be16(1) + field(std::string(100, 'v'));
  r.source = field("src.cpp");
  r.trace = be16(2) + field("main") + field("status_load");
  RecordBytes one_longer = r;
  one_longer.source = field("src.cpp2");
  RecordBytes longer_source = r;
  longer_source.source = field("a_longer_source.cpp");
  struct Round {
    const RecordBytes* record;
    std::uint64_t allocations;
    const char* source;
  };
  // The first load takes 3 blocks: the source and two trace names. "src.cpp2" is one character
  // longer than its block allows and takes a new one. The last round needs none, because the short
  // name fits the block left by the longer one.
  const Round rounds[] = {{&r, 3, "src.cpp"},
                          {&r, 0, "src.cpp"},
                          {&one_longer, 1, "src.cpp2"},
                          {&longer_source, 1, "a_longer_source.cpp"},
                          {&r, 0, "src.cpp"}};
  std::int64_t live_after_first = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.source);
    open_read(round.record->bytes());
    std::uint64_t before = qmt::mem_allocation_count();
    EXPECT_EQ(qmt::status_load(record_, file_, status_), 0);
    EXPECT_EQ(qmt::mem_allocation_count() - before, round.allocations);
    qmt::file_close(file_, status_);
    if (&round == rounds) live_after_first = qmt::mem_live_blocks();
    // A new block replaces the old one, so the number of live blocks stays the same even in the
    // rounds that allocate. A higher number would mean that the old name was not given back.
    EXPECT_EQ(qmt::mem_live_blocks(), live_after_first);
    EXPECT_STREQ(record_->file_name_flow, round.source);
  }
}

TEST_F(StatusRecord, ShortMemoryDuringLoadIsOutOfMemoryAndLeavesNothingBehind) {
  RecordBytes r;
  r.source = field("src.cpp");
  r.trace = be16(2) + field("main") + field("status_load");
  // Taken while record_ is still fresh, so it includes the descriptor's own blocks but no names.
  const std::int64_t live = qmt::mem_live_blocks();
  for (std::uint32_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    // A fresh descriptor has no blocks to use again, so the load meets every allocation.
    qmt::status_delete(record_);
    record_ = qmt::status_new();
    open_read(r.bytes());
    qmt::status_reset(status_);
    // Set after the descriptor and the file are ready, so that the count starts with the
    // allocations of the load: first the source name, then the two trace names.
    qmt::mem_fail_nth(nth);
    StreamCapture err(stderr);
    EXPECT_EQ(qmt::status_load(record_, file_, status_), qmt::QMT_RC_OUT_OF_MEMORY);
    err.finish();
    // Switched off before anything else runs, so the injected failure cannot hit a later
    // operation.
    qmt::mem_fail_nth(0);
    expect_failure(qmt::QMT_RC_OUT_OF_MEMORY, qmt::MSG_OUT_OF_MEMORY);
    qmt::file_close(file_, status_);
    // What the record held before is given back; what arrived before the failure is kept.
    EXPECT_LE(qmt::mem_live_blocks(), live + 2);
  }
  EXPECT_EQ(load(r.bytes()), 0);
  EXPECT_EQ(record_->call_trace->call_index, 2u);
}

TEST_F(StatusRecord, SavingWithoutSourceLineReportsTheWholeReportAndStillWrites) {
  qmt::status_set_location(record_, qmt::STATUS_LOCATION_CONSOLE);
  qmt::status_capture_error(record_, qmt::QMT_RC_OUT_OF_MEMORY, 101, kModule, 0);
  record_->capture_time = 0;
  StreamCapture err(stderr);
  const std::string bytes = save();
  err.finish();
  const std::string reported = qmt_test::assert_file();
  EXPECT_EQ(count_reports(reported), 2);
  EXPECT_NE(reported.find("status_desc->file_line != 0"), std::string::npos);
  // The expected text is built from the fixture's catalog: 2717 with "console" in it, 2709 with
  // return code 13, then the heading 2710. It shows that the report carries the formatted record
  // and not just the failed condition.
  EXPECT_NE(reported.find("at console\nrc 13\nPrimary:\n"), std::string::npos) << reported;
  EXPECT_EQ(bytes.substr(bytes.size() - 6), be32(0) + be16(0));

  // A report longer than the detail keeps: its first 499 characters are the detail.
  static const char kName[] = "a_long_operation_name";
  for (std::uint32_t i = 0; i < 30; ++i) record_->call_trace->names[i] = kName;
  record_->call_trace->call_index = 30;
  char report[2000];
  qmt::status_format(record_, qmt::STATUS_FORMAT_ALL, report, sizeof report, qmt::STATUS_WRAP_WIDTH);
  // Makes sure the report is clearly longer than 499 characters, since otherwise the cut would not
  // be tested.
  ASSERT_GT(std::strlen(report), 600u);
  // Removes the reports of the first save, so that the search below can only find text from the
  // second.
  std::remove("assert.err");
  StreamCapture again(stderr);
  save();
  again.finish();
  EXPECT_NE(qmt_test::assert_file().find("Log was: " + std::string(report, 499) + "\n"), std::string::npos)
      << qmt_test::assert_file();
  record_->call_trace->call_index = 0;
}

TEST_F(StatusRecord, SavingADescriptorWithoutErrorIsReportedAndWritten) {
  qmt::status_set_location(record_, qmt::STATUS_LOCATION_CONSOLE);
  record_->file_line = 3;
  StreamCapture err(stderr);
  // The marker and the 28 bytes of a record without messages. The one report comes from the
  // missing error, as the source line is set here.
  EXPECT_EQ(save().size(), 32u);
  err.finish();
  EXPECT_EQ(reports(), 1);
}

// ---- The raw view: the stored fields, parsed and encoded again ----

struct RawTexts {
  std::vector<std::string> parts[qmt::STATUS_RAW_TRACE + 1];
};

// Copies by length and not up to a zero byte, so a text such as "b\0c" stays whole. The index is
// not used: the texts of a part are appended in the order they arrive.
void raw_sink(void* context, std::uint32_t part, std::uint32_t, qmt::status_raw_text text) {
  static_cast<RawTexts*>(context)->parts[part].emplace_back(reinterpret_cast<const char*>(text.bytes), text.length);
}

// The result points into the stored string without copying it, so the RawTexts must stay unchanged
// while the encoder runs. The index has to be below the number of texts held for that part.
qmt::status_raw_text raw_source(void* context, std::uint32_t part, std::uint32_t index) {
  const std::string& t = static_cast<RawTexts*>(context)->parts[part][index];
  return {reinterpret_cast<const std::uint8_t*>(t.data()), static_cast<std::uint32_t>(t.size())};
}

// Parses bytes and encodes them again into a buffer of size bytes; "" when either refuses.
std::string reencoded(const std::string& bytes, std::uint32_t size) {
  qmt::status_raw_fields f{};
  RawTexts texts;
  if (!qmt::status_raw_parse(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()), &f, raw_sink, &texts))
    return "";
  std::vector<std::uint8_t> out(size);
  // Starts at 1 so that a refusal which leaves the length untouched is noticed: it gives "?"
  // instead of the expected empty string.
  std::uint32_t length = 1;
  if (!qmt::status_raw_encode(&f, raw_source, &texts, out.data(), size, &length)) return length == 0 ? "" : "?";
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

TEST(StatusRaw, EncodingWhatWasParsedGivesTheStoredBytesAsTheyAre) {
  std::vector<std::string> records;
  RecordBytes odd;
  odd.location = std::string(1, '\0');
  // The values here are ones that loading into a descriptor would change: 0x1FF would lose its
  // high byte, 2646 would become 2354, and of 10 texts only nine would be kept. The raw view has
  // to return them as stored.
  odd.rc = be16(0x1FF);
  odd.primary = be16(2646) + be16(2) + field("a") + field(std::string("b\0c", 3));
  odd.advanced = be16(0xFFFB) + be16(10) + [] {
    std::string t;
    for (int k = 0; k < 10; ++k) t += field(std::to_string(k));
    return t;
  }();
  odd.log = be16(1500) + be16(0);
  odd.source = field("src.cpp");
  odd.line = be32(0);
  records.push_back(odd.bytes());
  RecordBytes forty;
  // 40 is the highest count of trace names that is accepted.
  forty.trace = be16(40);
  for (int k = 0; k < 40; ++k) forty.trace += field("n" + std::to_string(k));
  records.push_back(forty.bytes());
  records.push_back(RecordBytes().bytes());
  for (const std::string& r : records) {
    EXPECT_EQ(reencoded(r, static_cast<std::uint32_t>(r.size())), r) << "an exact fit";
    EXPECT_EQ(reencoded(r, static_cast<std::uint32_t>(r.size()) - 1), "") << "one byte short";
  }
}

TEST(StatusRaw, TheEncoderRefusesWhatTheParserWouldRefuse) {
  // Far more room than these records need, so a refusal is due to a limit of the format and not to
  // the buffer.
  std::vector<std::uint8_t> out(200000);
  std::uint32_t length = 7;
  qmt::status_raw_fields f{};
  f.trace_count = 41;
  RawTexts texts;
  texts.parts[qmt::STATUS_RAW_TRACE].assign(41, "n");
  EXPECT_FALSE(qmt::status_raw_encode(&f, raw_source, &texts, out.data(), 200000, &length));
  EXPECT_EQ(length, 0u);
  f.trace_count = 0;
  std::string long_name(qmt::CONVERT_MAX_STRING_LENGTH + 1, 'x');
  f.source = {reinterpret_cast<const std::uint8_t*>(long_name.data()), static_cast<std::uint32_t>(long_name.size())};
  EXPECT_FALSE(qmt::status_raw_encode(&f, raw_source, &texts, out.data(), 200000, &length));
  // Shortens the view by one character, to exactly the longest length allowed. The string itself
  // is unchanged, and the same call now succeeds.
  f.source.length -= 1;
  EXPECT_TRUE(qmt::status_raw_encode(&f, raw_source, &texts, out.data(), 200000, &length));
  // An empty text needs no bytes: a null pointer with length 0 is the empty string field.
  f.source = {nullptr, 0};
  ASSERT_TRUE(qmt::status_raw_encode(&f, raw_source, &texts, out.data(), 200000, &length));
  // Behind the source field: the line (4 bytes) and the trace count (2).
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + length - 9, 3), field(""));
}

// A reader that keeps what it reads gives an entry's bytes without going back; an entry
// larger than its buffer is read again from the file.
TEST_F(StatusRecord, AKeepingReaderGivesEachRecordsBytesAlsoBeyondItsBuffer) {
  RecordBytes big;
  big.source = field(std::string(300, 's'));
  std::string small = RecordBytes().bytes();
  open_read(kMarker + small + kMarker + big.bytes());
  // Room for the first entry exactly, marker included: 37 + 4 = 41 bytes. The second entry, with
  // 300 more characters in its source, does not fit and takes the other path.
  std::vector<std::uint8_t> kept(small.size() + 4);
  qmt::log_reader reader;
  qmt::log_reader_start(&reader, file_, record_, status_);
  qmt::log_reader_keep(&reader, kept.data(), static_cast<std::uint32_t>(kept.size()));
  for (const std::string& expected : {small, big.bytes()}) {
    ASSERT_EQ(qmt::log_reader_step(&reader), 0);
    ASSERT_EQ(reader.step, qmt::LOG_STEP_RECORD);
    // The size covers the record without its marker, as the comparison with the expected bytes
    // shows.
    std::vector<std::uint8_t> bytes(qmt::log_reader_record_size(&reader));
    ASSERT_EQ(qmt::log_reader_record_bytes(&reader, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  }
  ASSERT_EQ(qmt::log_reader_step(&reader), 0);
  EXPECT_EQ(reader.step, qmt::LOG_STEP_END);
  // Ends the keeping before kept goes out of scope, so that the file does not hold a pointer to a
  // buffer that no longer exists.
  qmt::log_reader_keep(&reader, nullptr, 0);
  EXPECT_EQ(file_->read_copy, nullptr);
}

// A seek leaves no record behind: nothing is read there until the next step.
TEST_F(StatusRecord, ASeekLeavesNoRecordUntilTheNextStep) {
  const std::string one = RecordBytes().bytes();
  open_read(kMarker + one + kMarker + one);
  qmt::log_reader reader;
  qmt::log_reader_start(&reader, file_, record_, status_);
  ASSERT_EQ(qmt::log_reader_step(&reader), 0);
  ASSERT_EQ(reader.step, qmt::LOG_STEP_RECORD);
  ASSERT_EQ(qmt::log_reader_seek(&reader, 0), 0);
  EXPECT_EQ(reader.step, qmt::LOG_STEP_END);
  // The position is valid but no record has been read there, so the size is 0 and asking for the
  // bytes fails, although the same record was available before the seek.
  EXPECT_EQ(qmt::log_reader_record_size(&reader), 0u);
  std::vector<std::uint8_t> bytes(one.size());
  EXPECT_NE(qmt::log_reader_record_bytes(&reader, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(qmt::log_reader_step(&reader), 0);
  EXPECT_EQ(reader.step, qmt::LOG_STEP_RECORD);
  EXPECT_EQ(reader.entry_offset, 0u);
}

// A failure of the loader or the reader carries the trace of the operations on the way.
TEST_F(StatusRecord, AReadFailureCarriesTheTraceOfTheOperationsOnTheWay) {
  RecordBytes cut;
  cut.primary = be16(101);  // no count behind the number
  const std::string bytes = cut.location + cut.times + cut.rc + cut.primary;
  qmt::log_reader reader;
  std::vector<std::uint8_t> buffer(64);
  struct Case {
    std::function<qmt::rc_t()> run;
    // In the first case the data ends where the message's count should be; the second seeks to an
    // impossible offset; the third asks for bytes before any step has read a record.
    const char* trace;
  } cases[] = {
      {[&] { return qmt::status_load(record_, file_, status_); }, "main\nstatus_load\nstatus_message_load\n"},
      {[&] { return qmt::log_reader_seek(&reader, UINT64_MAX); }, "main\nlog_reader_seek\n"},
      {[&] { return qmt::log_reader_record_bytes(&reader, buffer.data(), buffer.size()); },
       "main\nlog_reader_record_bytes\n"},
  };
  for (const Case& c : cases) {
    open_read(bytes);
    qmt::log_reader_start(&reader, file_, record_, status_);
    qmt::status_reset(status_);
    // The call tree is started anew for each case, with "main" as its outermost name. The failure
    // takes its own copy of the names, which can still be read after the cleanup.
    qmt::calltree_init();
    qmt::calltree_enter("main");
    EXPECT_NE(c.run(), 0);
    qmt::calltree_leave("main");
    qmt::calltree_cleanup();
    qmt::file_close(file_, nullptr);
    std::string trace;
    for (std::uint32_t i = 0; i < qmt::calltree_held_names(status_->call_trace); ++i)
      trace += std::string(status_->call_trace->names[i]) + "\n";
    // Only the beginning is compared, because operations further down may add their names behind
    // the expected ones.
    EXPECT_EQ(trace.substr(0, std::strlen(c.trace)), c.trace) << trace;
  }
}

// A write that fails inside a message block (a buffer with room for the fields before the
// primary message's count only): the failure's trace names the operations on the way.
TEST_F(StatusRecord, AWriteFailureCarriesTheTraceOfTheOperationsOnTheWay) {
  qmt::status_set_location(record_, qmt::STATUS_LOCATION_CLIENT);
  qmt::status_capture_error(record_, qmt::QMT_RC_OUT_OF_MEMORY, 101, kModule, 1023);
  // 1 + 8 + 2 + 2 = 13 bytes, so the count of the primary message is the first write without room,
  // and it happens inside the saving of that message.
  std::uint8_t buffer[13];  // location, two times, the return code and the primary number
  ASSERT_EQ(qmt::file_open_buffer(file_, fs_, buffer, sizeof buffer, status_), 0);
  qmt::status_reset(status_);
  qmt::calltree_init();
  qmt::calltree_enter("main");
  EXPECT_NE(qmt::status_save(record_, file_, status_), 0);
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  std::string trace;
  for (std::uint32_t i = 0; i < qmt::calltree_held_names(status_->call_trace); ++i)
    trace += std::string(status_->call_trace->names[i]) + "\n";
  EXPECT_EQ(trace.substr(0, std::strlen("main\nstatus_save\nstatus_message_save\n")), "main\nstatus_save\nstatus_message_save\n")
      << trace;
}

}  // namespace
