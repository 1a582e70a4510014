#include "diag/calltree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/mem.h"
#include "driver/gcommon.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;
using qmt_test::TempDirTest;

// A record holding the given constant names.
qmt::calltree_desc* make_trace(std::initializer_list<const char*> names) {
  qmt::calltree_desc* desc = qmt::calltree_new();
  // call_index is both the number of names and the next free slot. Only the pointers are stored,
  // so the texts must outlive the record, as string literals do.
  for (const char* n : names) desc->names[desc->call_index++] = n;
  return desc;
}

// Reports and dumps go to relative file names, so the temporary working directory keeps them apart
// from other files.
class CallTrace : public TempDirTest {};

TEST_F(CallTrace, FormatGivesHeadingAndNumberedLines) {
  qmt::calltree_desc* desc = make_trace({"main", "status_format"});
  char buffer[200];
  qmt::calltree_format(desc, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Call traceback:\n     0 main\n     1 status_format\n");
  qmt::calltree_delete(desc);
}

TEST_F(CallTrace, FormatWritesALineOnlyWhileItNeedsLessThanTheRoomLeft) {
  qmt::calltree_desc* desc = make_trace({"main"});
  char buffer[64];
  // Heading (16), "main" (4) and the line's 9 make 29: the line is written only in 30 bytes,
  // one byte staying spare.
  const struct {
    std::uint32_t size;
    const char* expected;
  } rows[] = {
      {28, "Call traceback:\n"},
      {29, "Call traceback:\n"},
      {30, "Call traceback:\n     0 main\n"},
  };
  // The finished text has 16 + 8 + 4 = 28 characters, and the ninth byte of the line's 9 is the
  // terminator. The need of 29 must be below the size, so 29 bytes still give the heading alone.
  for (const auto& row : rows) {
    std::memset(buffer, '#', sizeof buffer);
    qmt::calltree_format(desc, buffer, row.size);
    EXPECT_STREQ(buffer, row.expected) << row.size;
    // With the heading alone the terminator is at index 16, so index 17 must still hold the
    // filler.
    EXPECT_EQ(buffer[std::strlen(row.expected) + 1], '#') << row.size << ": nothing written past the text";
  }

  // A long name that does not fit is skipped; a later short one is still written.
  qmt::calltree_desc* mixed = make_trace({"a_rather_long_operation_name", "io"});
  // The long name needs 16 + 9 + 28 = 53 bytes and is passed over; "io" needs 27 and fits in 40.
  // It keeps its own number 1, so a gap in the numbers shows that a name was left out.
  qmt::calltree_format(mixed, buffer, 40);
  EXPECT_STREQ(buffer, "Call traceback:\n     1 io\n");
  qmt::calltree_delete(mixed);
  qmt::calltree_delete(desc);
}

TEST_F(CallTrace, FormatLeavesBufferUntouchedForTinyBufferOrEmptyTrace) {
  qmt::calltree_desc* empty = qmt::calltree_new();
  qmt::calltree_desc* one = make_trace({"main"});
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "previous");
  qmt::calltree_format(empty, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "previous");
  // 17 bytes would just hold the heading and its terminator, yet nothing is written, not even an
  // empty text. A caller therefore finds whatever the buffer held before.
  qmt::calltree_format(one, buffer, 17);
  EXPECT_STREQ(buffer, "previous");
  qmt::calltree_delete(empty);
  qmt::calltree_delete(one);
}

TEST_F(CallTrace, DeepNestingStaysInBoundsAndBalanced) {
  // Snapshots share the name pointers with the trace, so the texts are static and stay valid after
  // the test body ends.
  static const char* names[45];
  static char texts[45][8];
  for (int i = 0; i < 45; ++i) {
    std::snprintf(texts[i], sizeof texts[i], "op%d", i);
    names[i] = texts[i];
  }
  qmt::calltree_init();
  // call_index must stop at CALLTREE_MAX_CALLS when more operations are entered than the record
  // has room for. The outermost names are the ones kept, as index 39 shows.
  for (const char* n : names) qmt::calltree_enter(n);
  qmt::calltree_desc* snapshot = qmt::calltree_new();
  qmt::calltree_copy_current(snapshot);
  EXPECT_EQ(snapshot->call_index, qmt::CALLTREE_MAX_CALLS);
  EXPECT_STREQ(snapshot->names[39], "op39");
  // Leaves run innermost first, also for names that found no room, and must bring the count back
  // to exactly zero.
  for (int i = 44; i >= 0; --i) qmt::calltree_leave(names[i]);
  qmt::calltree_copy_current(snapshot);
  EXPECT_EQ(snapshot->call_index, 0u);

  // Leaving an empty trace changes nothing; the trace is still balanced afterwards.
  qmt::calltree_leave("extra");
  qmt::calltree_enter("main");
  qmt::calltree_copy_current(snapshot);
  EXPECT_EQ(snapshot->call_index, 1u);
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
  qmt::calltree_delete(snapshot);
}

TEST_F(CallTrace, WithoutRunningTraceEnterLeaveAndSnapshotAreHarmless) {
  // Without calltree_init there is no current trace. Enter and leave then do nothing, and the
  // snapshot leaves its destination as it was, so "kept" is still counted instead of being
  // cleared.
  qmt::calltree_enter("x");
  qmt::calltree_leave("x");
  qmt::calltree_desc* dest = make_trace({"kept"});
  qmt::calltree_copy_current(dest);
  EXPECT_EQ(dest->call_index, 1u);
  qmt::calltree_delete(dest);
}

TEST_F(CallTrace, CleanupOfANonEmptyTraceIsReported) {
  StreamCapture err(stderr);
  qmt::gcommon_start();
  qmt::calltree_cleanup();  // "main" is still on the trace
  err.finish();
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: calltree_desc->call_index == 0\n"),
            std::string::npos);
  // A cleanup that reports leftover names does not remove the trace.
  EXPECT_TRUE(qmt::calltree_is_initialized());
}

TEST_F(CallTrace, CommonStartHoldsMainAndEndEmptiesIt) {
  EXPECT_EQ(qmt::gcommon_start(), 0);
  qmt::calltree_desc* snapshot = qmt::calltree_new();
  qmt::calltree_copy_current(snapshot);
  // Stops the test here if the trace is empty, before names[0] is read.
  ASSERT_EQ(snapshot->call_index, 1u);
  EXPECT_STREQ(snapshot->names[0], "main");
  // Zero marks the name as borrowed: the snapshot points at the text given to the trace and has no
  // copy of its own.
  EXPECT_EQ(snapshot->names_owned, 0);
  qmt::gcommon_end();
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
  // After the end the trace is gone: printing says so.
  StreamCapture out(stdout);
  qmt::calltree_print(stdout);
  EXPECT_EQ(out.finish(), "Calltree not initialized.\n");
  qmt::calltree_delete(snapshot);
}

TEST_F(CallTrace, PrintShowsHeadingEvenForAnEmptyTrace) {
  qmt::calltree_init();
  StreamCapture out(stdout);
  // Unlike calltree_format, which leaves the buffer alone for an empty record, printing gives the
  // heading, so it appears twice in the captured text.
  qmt::calltree_print(stdout);
  qmt::calltree_enter("main");
  qmt::calltree_print(stdout);
  qmt::calltree_leave("main");
  EXPECT_EQ(out.finish(), "Call traceback:\nCall traceback:\n     0 main\n");
  qmt::calltree_cleanup();
}

// A snapshot into a record that owned its names gives them back first: the record then
// refers to the running trace's names without owning them.
TEST_F(CallTrace, SnapshotIntoAnOwningRecordGivesItsNamesBack) {
  qmt::calltree_init();
  qmt::calltree_enter("main");
  qmt::calltree_desc* record = qmt::calltree_new();
  char* owned = static_cast<char*>(qmt::mem_alloc(5, "test", 0));
  std::memcpy(owned, "deep", 5);
  record->names[record->call_index++] = owned;
  record->names_owned = 1;
  const std::int64_t live = qmt::mem_live_blocks();
  qmt::calltree_copy_current(record);
  EXPECT_EQ(qmt::mem_live_blocks(), live - 1);
  EXPECT_EQ(record->names_owned, 0);
  ASSERT_EQ(record->call_index, 1u);
  EXPECT_STREQ(record->names[0], "main");
  qmt::calltree_delete(record);
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
}

TEST_F(CallTrace, CopyOfOwningRecordIsIndependent) {
  qmt::calltree_desc* source = qmt::calltree_new();
  for (const char* n : {"main", "file_open"}) {
    char* copy = static_cast<char*>(qmt::mem_alloc(static_cast<std::uint32_t>(std::strlen(n) + 1), "test", 0));
    std::memcpy(copy, n, std::strlen(n) + 1);
    source->names[source->call_index++] = copy;
  }
  source->names_owned = 1;
  qmt::calltree_desc* dest = make_trace({"old"});
  qmt::calltree_copy(dest, source);
  ASSERT_EQ(dest->call_index, 2u);
  EXPECT_EQ(dest->names_owned, 1);
  EXPECT_NE(dest->names[0], source->names[0]);
  qmt::calltree_delete(source);  // dest keeps its own texts
  EXPECT_STREQ(dest->names[1], "file_open");

  // A failed name copy is reported and leaves that slot without a name.
  qmt::calltree_desc* again = qmt::calltree_new();
  StreamCapture err(stderr);
  qmt::mem_fail_nth(1);
  qmt::calltree_copy(again, dest);
  qmt::mem_fail_nth(0);
  err.finish();
  EXPECT_EQ(again->names[0], nullptr);
  EXPECT_STREQ(again->names[1], "file_open");
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: ASSERT_FALSE\n"), std::string::npos);
  char buffer[200];
  qmt::calltree_format(again, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Call traceback:\n     0 (no name)\n     1 file_open\n");
  // A slot without a name stays without one in a copy, over the name the copy held there;
  // the names of a trace that owns none are shared.
  qmt::calltree_desc* shared = make_trace({"main", "status_format"});
  qmt::calltree_copy(shared, again);
  EXPECT_EQ(shared->names[0], nullptr);
  EXPECT_STREQ(shared->names[1], "file_open");
  qmt::calltree_desc* plain = make_trace({"main", "status_format"});
  qmt::calltree_copy(again, plain);
  EXPECT_EQ(again->names_owned, 0);
  EXPECT_EQ(again->names[0], plain->names[0]);
  EXPECT_EQ(again->names[1], plain->names[1]);
  qmt::calltree_delete(plain);
  qmt::calltree_delete(shared);
  qmt::calltree_delete(again);
  qmt::calltree_delete(dest);
}

TEST_F(CallTrace, InitWithoutMemoryLeavesNoTrace) {
  // The refused allocation is the one calltree_init needs for the trace, so printing behaves as if
  // it had never been called.
  qmt::mem_fail_nth(1);
  qmt::calltree_init();
  qmt::mem_fail_nth(0);
  StreamCapture out(stdout);
  qmt::calltree_print(stdout);
  EXPECT_EQ(out.finish(), "Calltree not initialized.\n");
  qmt::calltree_cleanup();  // nothing to do
}

TEST_F(CallTrace, ThreadedRegistryDumpsEveryRegisteredTrace) {
  // Set before calltree_init, so that the trace created next is one the dump lists.
  qmt::calltree_set_threaded(1);
  qmt::calltree_init();
  qmt::calltree_enter("main");
  qmt::calltree_dump_all();
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  qmt::calltree_dump_all();  // the trace left the registry: nothing more is written
  std::string dump = qmt_test::read_file("endpoint.dbg");
  EXPECT_NE(dump.find("Endpoint thread 1 state at:  "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n\nCall traceback:\n     0 main\n\n"), std::string::npos) << dump;
  // The search starts at index 1 to pass over the heading at the very start of the file; a hit
  // would mean a second dump.
  EXPECT_EQ(dump.find("Endpoint thread", 1), std::string::npos);
}

}  // namespace
