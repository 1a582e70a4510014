/*
 * Tests the stored form of a call trace in a file and in a memory buffer: a two-byte big-endian
 * count of names, then for each name a two-byte count followed by the characters and a terminator.
 * The fixture keeps one trace that the tests load over repeatedly, so the names, blocks and
 * ownership flag left by one load are the starting state of the next. Counters of live blocks and
 * allocations show which blocks a load keeps, replaces or gives back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/mem.h"
#include "diag/msgnum.h"
#include "status/calltree_store.h"
#include "tests/storage/file_fixture.h"

namespace {

using qmt_test::StreamCapture;
using Bytes = std::vector<std::uint8_t>;

// A name's count covers its own two bytes, the characters and the terminator: 2 + 4 + 1 = 7 for
// "main", 2 + 9 + 1 = 12 for "file_open". With the leading count that makes 2 + 7 + 12 = 21, given
// explicitly because the literal holds zero bytes. The literal is split after \x0C since the f
// behind it would otherwise be read as another hex digit.
const std::string kTwoNames("\x00\x02\x00\x07" "main\x00\x00\x0C" "file_open\x00", 21);

// Stores the given pointers without copying them, so the strings must outlive the trace; the
// callers pass literals. The caller deletes the result.
qmt::calltree_desc* make_trace(std::initializer_list<const char*> names) {
  qmt::calltree_desc* desc = qmt::calltree_new();
  for (const char* n : names) desc->names[desc->call_index++] = n;
  return desc;
}

std::vector<std::string> names_of(const qmt::calltree_desc* desc) {
  std::vector<std::string> out;
  // A null slot is turned into text because building a std::string from a null pointer is
  // undefined.
  for (std::uint32_t i = 0; i < desc->call_index; ++i) out.push_back(desc->names[i] ? desc->names[i] : "(null)");
  return out;
}

class CallTraceStorage : public qmt_test::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    trace_ = qmt::calltree_new();
  }
  void TearDown() override {
    qmt::calltree_delete(trace_);
    FileTest::TearDown();
  }
  // Loads content over whatever trace_ holds already; only the status is reset, so that it tells
  // about this load. The file is closed before returning, which lets a test call this several
  // times in a row.
  qmt::rc_t load(const std::string& content) {
    open_read(content);
    qmt::status_reset(status_);
    qmt::rc_t rc = qmt::calltree_load(trace_, file_, status_);
    qmt::file_close(file_, status_);
    return rc;
  }
  qmt::calltree_desc* trace_ = nullptr;
};

TEST_F(CallTraceStorage, SavedTraceHasCountAndNamesAndLoadsAsOwnedCopies) {
  qmt::calltree_desc* source = make_trace({"main", "file_open"});
  ASSERT_EQ(open_file(qmt::FILE_OPEN_WRITE), 0);
  EXPECT_EQ(qmt::calltree_save(source, file_, status_), 0);
  EXPECT_EQ(close_and_read(), kTwoNames);

  EXPECT_EQ(load(kTwoNames), 0);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main", "file_open"}));
  EXPECT_EQ(trace_->names_owned, 1);
  // Different addresses prove that the load made copies, which must stay valid when source is
  // deleted on the next line.
  EXPECT_NE(trace_->names[0], source->names[0]);
  qmt::calltree_delete(source);

  // Loading again replaces the owned names (the old ones are released, not leaked).
  const std::int64_t live = qmt::mem_live_blocks();
  // One name of one character has the count 2 + 1 + 1 = 4, which makes six bytes in all.
  EXPECT_EQ(load(std::string("\x00\x01\x00\x04" "x\x00", 6)), 0);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"x"}));
  EXPECT_EQ(qmt::mem_live_blocks(), live - 1) << "two names released, one loaded";
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

// A load without names leaves names_owned as it found it: 0 on a new trace, 1 once a load has put
// names in.
TEST_F(CallTraceStorage, StoredCountOfZeroLoadsAnEmptyTraceAndKeepsTheOwnership) {
  EXPECT_EQ(load(std::string("\x00\x00", 2)), 0);
  EXPECT_EQ(trace_->call_index, 0u);
  EXPECT_EQ(trace_->names_owned, 0);

  EXPECT_EQ(load(std::string("\x00\x01\x00\x04" "x\x00", 6)), 0);
  ASSERT_EQ(trace_->names_owned, 1);
  // Empty after names, and empty again after an empty one.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load(std::string("\x00\x00", 2)), 0);
    EXPECT_EQ(trace_->call_index, 0u);
    EXPECT_EQ(trace_->names_owned, 1);
  }
}

TEST_F(CallTraceStorage, CountAboveFortyIsRefusedWithoutTouchingTheSlots) {
  std::string content("\x00\x29", 2);  // 41
  for (int i = 0; i < 41; ++i) content += std::string("\x00\x04" "n\x00", 4);
  EXPECT_EQ(load(content), qmt::QMT_RC_ERROR);
  EXPECT_EQ(status_->primary.index, qmt::MSG_FILE_DAMAGED);
  EXPECT_EQ(trace_->call_index, 0u);
  EXPECT_EQ(file_->byte_count, 2u) << "only the count was read";
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: calltree_desc->call_index <= CALLTREE_MAX_CALLS\n"),
            std::string::npos);

  // The content still carries 41 names, so this also shows that bytes behind the last counted name
  // do not make a load fail.
  content[1] = 40;  // 40 names fill every slot
  EXPECT_EQ(load(content), 0);
  EXPECT_EQ(trace_->call_index, 40u);
}

TEST_F(CallTraceStorage, FailedLoadCountsOnlyTheNamesThatArrived) {
  // The leading count and "main" take 9 bytes and the second name's count 2 more, so 4 of the 10
  // bytes that should follow are left.
  const std::string cut = kTwoNames.substr(0, 15);  // "file_open" incomplete
  EXPECT_EQ(load(cut), qmt::QMT_RC_ERROR);
  EXPECT_EQ(status_->primary.index, qmt::MSG_FILE_DAMAGED);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main"}));

  // Out of memory for the second name: "main" goes into the block the load before left.
  qmt::mem_fail_nth(1);
  // The very first allocation is the one to fail, so the expected result also requires that
  // neither opening the file nor storing "main" allocates through this counter.
  EXPECT_EQ(load(kTwoNames), qmt::QMT_RC_OUT_OF_MEMORY);
  // 0 turns the forced failure off again for whatever runs afterwards.
  qmt::mem_fail_nth(0);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main"}));
}

// A trace loaded again takes new blocks only for names longer than the slot's old one,
// and gives back the blocks of slots the new trace does not reach.
TEST_F(CallTraceStorage, LoadAgainUsesTheBlocksOfTheNamesBefore) {
  EXPECT_EQ(load(kTwoNames), 0);
  const std::int64_t live = qmt::mem_live_blocks();
  std::uint64_t before = qmt::mem_allocation_count();
  EXPECT_EQ(load(kTwoNames), 0);
  EXPECT_EQ(qmt::mem_allocation_count() - before, 0u);
  EXPECT_EQ(qmt::mem_live_blocks(), live);

  // One character longer than the block's name: a new block for it.
  const std::string longer_second("\x00\x02\x00\x07" "main\x00\x00\x0D" "file_open1\x00", 22);
  before = qmt::mem_allocation_count();
  EXPECT_EQ(load(longer_second), 0);
  // The new count 0x0D is 2 + 10 + 1, one above the 12 of "file_open", so the second slot needs a
  // new block while "main" keeps its own.
  EXPECT_EQ(qmt::mem_allocation_count() - before, 1u);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main", "file_open1"}));

  EXPECT_EQ(load(std::string("\x00\x01\x00\x04" "m\x00", 6)), 0);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"m"}));
  // live was taken with two names held. The single name stays in the first slot's block and the
  // second slot's is given back; the result also shows that "file_open1" had replaced the old
  // block and not been added to it.
  EXPECT_EQ(qmt::mem_live_blocks(), live - 1);

  // A name without its terminator is damage also where it would fit the slot's block.
  EXPECT_EQ(load(std::string("\x00\x01\x00\x04" "mX", 6)), qmt::QMT_RC_ERROR);
  EXPECT_EQ(status_->primary.index, qmt::MSG_FILE_DAMAGED);
  EXPECT_EQ(trace_->call_index, 0u);
  // A good load straight after the damaged one shows that the trace is still usable, and it leaves
  // a block in the first slot for the next case to give back.
  EXPECT_EQ(load(std::string("\x00\x01\x00\x04" "m\x00", 6)), 0);

  // A damaged first name (a count below 3) gives its slot's block back too.
  EXPECT_EQ(load(std::string("\x00\x01\x00\x02", 4)), qmt::QMT_RC_ERROR);
  EXPECT_EQ(trace_->call_index, 0u);
  // Neither slot holds a block now: the second lost its own at the one-name load, the first at
  // this failed one.
  EXPECT_EQ(qmt::mem_live_blocks(), live - 2);
}

// Names the trace refers to without owning them are left as they are: the loaded names
// are copies of their own.
TEST_F(CallTraceStorage, LoadOverNamesNotOwnedLeavesThemAlone) {
  static const char first[] = "running_a";
  static const char second[] = "running_b";
  trace_->names[0] = first;
  trace_->names[1] = second;
  trace_->call_index = 2;
  // With the flag at 0 the load may neither free these arrays nor copy into them, although "main"
  // would fit in the place of "running_a".
  trace_->names_owned = 0;
  EXPECT_EQ(load(kTwoNames), 0);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main", "file_open"}));
  EXPECT_NE(trace_->names[0], first);
  EXPECT_STREQ(first, "running_a");
  EXPECT_STREQ(second, "running_b");
}

TEST_F(CallTraceStorage, BufferFormHasTheSameLayout) {
  qmt::calltree_desc* source = make_trace({"main", "file_open"});
  std::uint8_t buffer[64];
  std::uint32_t converted = 0;
  qmt::calltree_store_in_buffer(source, buffer, sizeof buffer, &converted);
  ASSERT_EQ(converted, 21u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), converted), kTwoNames);

  // converted serves twice here: its value 21 is passed as the buffer's size, and its address
  // receives the number of bytes read.
  qmt::calltree_get_from_buffer(trace_, buffer, converted, &converted);
  EXPECT_EQ(converted, 21u);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main", "file_open"}));
  EXPECT_EQ(trace_->names_owned, 1);

  // Wiping the buffer keeps the comparison below from passing on bytes left by the first store.
  std::memset(buffer, '#', sizeof buffer);
  qmt::calltree_store_in_buffer(source, buffer, 21, &converted);
  EXPECT_EQ(converted, 21u) << "an exact fit is stored whole";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), converted), kTwoNames);

  std::uint8_t empty[2] = {0, 0};
  qmt::calltree_get_from_buffer(trace_, empty, sizeof empty, &converted);
  EXPECT_EQ(converted, 2u);
  EXPECT_EQ(trace_->call_index, 0u);
  qmt::calltree_delete(source);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

TEST_F(CallTraceStorage, BufferFormStaysInsideItsBuffer) {
  qmt::calltree_desc* source = make_trace({"main", "file_open"});
  std::uint8_t buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  std::uint32_t converted = 0;
  StreamCapture err(stderr);
  // "main" ends at 2 + 7 = 9 and the second name would end at 21. The stored count has to be 1 as
  // well, otherwise the read below would look for a second name behind byte 9.
  qmt::calltree_store_in_buffer(source, buffer, 15, &converted);  // room for "main" only
  EXPECT_EQ(converted, 9u);
  EXPECT_EQ(buffer[9], '#') << "nothing written past the names that fit";
  qmt::calltree_get_from_buffer(trace_, buffer, converted, &converted);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main"})) << "a well-formed, shorter trace";

  // A name reaching past the buffer is not taken.
  const std::string stored = kTwoNames;
  // With 19 bytes the second name's count can be read, but its 12 bytes would end at 21. The read
  // stops behind the first name and reports 9 bytes, not the 11 it could look at.
  qmt::calltree_get_from_buffer(trace_, reinterpret_cast<const std::uint8_t*>(stored.data()), 19, &converted);
  EXPECT_EQ(converted, 9u);
  EXPECT_EQ(names_of(trace_), (std::vector<std::string>{"main"}));

  // Forty names fill every slot; a count above the slots is not taken.
  Bytes forty{0x00, 0x28};
  for (int i = 0; i < 40; ++i) forty.insert(forty.end(), {0x00, 0x04, 'n', 0x00});
  qmt::calltree_get_from_buffer(trace_, forty.data(), static_cast<std::uint32_t>(forty.size()), &converted);
  EXPECT_EQ(trace_->call_index, 40u);
  EXPECT_EQ(converted, forty.size());
  Bytes many{0x00, 0x29};
  qmt::calltree_get_from_buffer(trace_, many.data(), static_cast<std::uint32_t>(many.size()), &converted);
  EXPECT_EQ(trace_->call_index, 0u);
  err.finish();

  std::string report = qmt_test::assert_file();
  // One report is expected for the store into 15 bytes, one for the read of 19 bytes and one for
  // the count of 41; the read of exactly forty names adds none.
  EXPECT_EQ(qmt_test::count_reports(report), 3);
  EXPECT_NE(report.find("Failed assertion: *bytes_converted <= buffer_size\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: count <= CALLTREE_MAX_CALLS\n"), std::string::npos);
  qmt::calltree_delete(source);
}

}  // namespace
