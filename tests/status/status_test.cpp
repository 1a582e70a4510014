/*
 * Tests the error descriptor through its life: creation, capture of an error, the further
 * messages, copy, reset and deletion. The Status fixture gives a test one descriptor plus a small
 * catalog and a two-entry call tree, so expected texts and traces are known exactly. Broken
 * preconditions do not stop a call; they leave reports in an assert file, which the tests count
 * and search beside the descriptor's fields. Ownership is checked through the live-block count and
 * by deleting the source of a copy before reading the copy. The last test runs without the fixture
 * and makes the constructor's allocations fail in turn.
 */
#include "status/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/mem.h"
#include "tests/support/catalog_fixture.h"

namespace {

using qmt_test::count_reports;
using qmt_test::StreamCapture;

// One object shared by the tests, because the descriptor keeps the pointer it is given as the file
// name and the capture test compares it by address, not by text.
const char kModule[] = "&(#) test.cpp V1.0, 22-Dec-26";

// Owns the descriptor under test. TearDown deletes whatever desc_ points to at that moment, so a
// test that replaces the descriptor has to delete the old one itself and leave the new one in
// desc_.
class Status : public qmt_test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // Message 125 takes the location and the requirement list as its two texts. 2720 is the
    // location name for the server, 2717 + 3, and its "%0" keeps a line end out of the inserted
    // name.
    qmt_test::install_catalog({{125, "Requirements not met at %1: %2", 1}, {2720, "server%0", 0}, {32000, "", 0}});
    qmt::calltree_init();
    // These two entries are the whole trace a capture is expected to record. They have to be in
    // place before the captures, since the trace is a snapshot of the tree at that time.
    qmt::calltree_enter("main");
    qmt::calltree_enter("file_open");
    desc_ = qmt::status_new();
    ASSERT_NE(desc_, nullptr);
  }
  void TearDown() override {
    qmt::status_delete(desc_);
    // Entries are left in the reverse of the order they were entered, and before the tree itself
    // is cleaned up.
    qmt::calltree_leave("file_open");
    qmt::calltree_leave("main");
    qmt::calltree_cleanup();
    CatalogTest::TearDown();
  }
  // Reads the assert file anew at each call, so the count covers the reports since the file was
  // last removed, not those since the previous call.
  int reports() { return count_reports(qmt_test::assert_file()); }
  qmt::status_desc* desc_ = nullptr;
};

// Shared by the tests for a new and a reset descriptor. The location is left out on purpose: a new
// descriptor has 0 there, while a reset one keeps the value it had. The replacement buffers must
// still be there at their full 512 bytes, as clearing empties them without releasing them.
void expect_clear(const qmt::status_desc* d) {
  EXPECT_EQ(d->return_code, qmt::QMT_RC_OKAY);
  EXPECT_EQ(d->capture_time, 0);
  EXPECT_EQ(d->receive_time, 0);
  for (const qmt::status_message* m : {&d->primary, &d->advanced, &d->log, &d->info}) {
    EXPECT_EQ(m->index, qmt::MSG_UNINITIALIZED);
    EXPECT_EQ(m->repl_count, 0u);
    EXPECT_EQ(m->repl_buffer_size, 512u);
    EXPECT_EQ(m->repl_buffer[0], '\0');
  }
  EXPECT_EQ(d->file_name, nullptr);
  EXPECT_EQ(d->file_name_flow, nullptr);
  EXPECT_EQ(d->file_line, 0);
  EXPECT_EQ(d->require_desc, nullptr);
  EXPECT_EQ(d->call_trace->call_index, 0u);
}

TEST_F(Status, FreshDescriptorIsClearWithoutLocation) {
  expect_clear(desc_);
  EXPECT_EQ(desc_->location, 0);
  StreamCapture err(stderr);
  // The getter reports the invalid value but still returns it unchanged.
  EXPECT_EQ(qmt::status_get_location(desc_), 0);
  err.finish();
  EXPECT_EQ(reports(), 1) << "location 0 is not a valid location";
}

TEST_F(Status, CaptureFillsPrimaryAndSnapshotBeforeItsOwnEntry) {
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_CONSOLE);
  qmt::status_capture_error_extended(desc_, 7, 117, kModule, 321, "%d %s", 2, "No such file or directory");
  EXPECT_EQ(desc_->return_code, 7);
  EXPECT_EQ(desc_->primary.index, 117);
  ASSERT_EQ(desc_->primary.repl_count, 2u);
  EXPECT_STREQ(desc_->primary.repl_list[0], "2");
  // The blanks inside the argument do not split it: two conversions in the format give two texts,
  // "2" and the whole phrase.
  EXPECT_STREQ(desc_->primary.repl_list[1], "No such file or directory");
  // The list holds pointers into the slot's own buffer, with the first text at its start; a copied
  // slot therefore needs a list of its own.
  EXPECT_EQ(desc_->primary.repl_list[0], desc_->primary.repl_buffer);
  EXPECT_EQ(desc_->file_name, kModule);
  EXPECT_EQ(desc_->file_line, 321);
  EXPECT_NE(desc_->capture_time, 0);
  // Two, not three: the capture function's own entry must not appear in the trace.
  ASSERT_EQ(desc_->call_trace->call_index, 2u);
  EXPECT_STREQ(desc_->call_trace->names[0], "main");
  EXPECT_STREQ(desc_->call_trace->names[1], "file_open");
  EXPECT_EQ(reports(), 0);

  // Without a format the slot has no texts.
  qmt::status_capture_error_extended(desc_, 1, 112, kModule, 5, nullptr);
  EXPECT_EQ(desc_->primary.repl_count, 0u);
  EXPECT_EQ(desc_->primary.repl_buffer[0], '\0');
}

TEST_F(Status, SecondCaptureOverwritesPrimaryAndKeepsTheOtherMessages) {
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_SERVER);
  qmt::status_capture_error_extended(desc_, 7, 117, kModule, 1, "%s", "first");
  qmt::status_set_advanced_msg(desc_, 1000, "%s", "file.log");
  qmt::status_set_log_msg(desc_, 900, nullptr);
  qmt::status_set_info_msg(desc_, 901, "%d", 3);
  qmt::status_capture_error_extended(desc_, 1, 114, "&(#) other", 2, nullptr);
  EXPECT_EQ(desc_->return_code, 1);
  EXPECT_EQ(desc_->primary.index, 114);
  EXPECT_EQ(desc_->primary.repl_count, 0u);
  EXPECT_STREQ(desc_->file_name, "&(#) other");
  EXPECT_EQ(desc_->advanced.index, 1000);
  EXPECT_STREQ(desc_->advanced.repl_list[0], "file.log");
  EXPECT_EQ(desc_->log.index, 900);
  EXPECT_EQ(desc_->info.index, 901);
  EXPECT_EQ(desc_->location, qmt::STATUS_LOCATION_SERVER);
  EXPECT_EQ(reports(), 0);
}

TEST_F(Status, PreconditionsAreReportedAndTheOperationGoesOn) {
  StreamCapture err(stderr);
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_CLIENT);
  qmt::status_set_info_msg(desc_, 901, nullptr);
  EXPECT_EQ(reports(), 0) << "an info message needs no error";
  qmt::status_set_advanced_msg(desc_, 1000, "%s", "x");
  EXPECT_EQ(desc_->advanced.index, 1000);
  std::string report = qmt_test::assert_file();
  // One report for the missing return code and one for the missing primary message; the advanced
  // message is stored all the same.
  EXPECT_EQ(count_reports(report), 2);
  EXPECT_NE(report.find("Failed assertion: status_desc->return_code != QMT_RC_OKAY\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: status_desc->primary.index != MSG_UNINITIALIZED\n"), std::string::npos);

  // Starts the count again, so the 4 below belongs to the next three calls alone: two from the
  // capture (return code and file name), one from location 9 and one from the null descriptor.
  std::remove("assert.err");
  qmt::status_capture_error_extended(desc_, qmt::QMT_RC_OKAY, 5, nullptr, 1, nullptr);
  qmt::status_set_location(desc_, 9);
  qmt::status_reset(nullptr);
  err.finish();
  report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: return_code != QMT_RC_OKAY\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: file_name != NULL\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: status_desc != NULL\n"), std::string::npos);
  EXPECT_EQ(count_reports(report), 4);
}

TEST_F(Status, ResetKeepsTheLocationAndReleasesWhatTheErrorBrought) {
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_MASTER);
  qmt::require_desc* list = qmt::require_new();
  qmt::require_add_item(list, 0x12);
  qmt::status_capture_require_error(desc_, &list);
  // Set after the capture, because an advanced message without an error is itself reported.
  qmt::status_set_advanced_msg(desc_, 1000, "%s", "x");
  qmt::status_reset(desc_);
  expect_clear(desc_);
  EXPECT_EQ(desc_->location, qmt::STATUS_LOCATION_MASTER);
}

TEST_F(Status, RequireErrorTakesTheListAndNamesTheLocation) {
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_SERVER);
  qmt::require_desc* list = qmt::require_new();
  qmt::require_add_item(list, 0x12);
  qmt::require_add_item(list, 0x1A);
  qmt::require_desc* given = list;
  // The list is passed by address so that the call can take it over and clear the caller's
  // pointer. From here on the descriptor owns it, and the test must not delete it.
  EXPECT_EQ(qmt::status_capture_require_error(desc_, &list), qmt::QMT_RC_ERROR);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(desc_->require_desc, given);
  EXPECT_EQ(desc_->return_code, qmt::QMT_RC_ERROR);
  EXPECT_EQ(desc_->primary.index, 125);
  ASSERT_EQ(desc_->primary.repl_count, 2u);
  EXPECT_STREQ(desc_->primary.repl_list[0], "server") << "message 2717 + 3";
  // Each item is written as X, two hex digits and a blank, so the text ends in a blank: 0x12 and
  // 0x1A give "X12 X1A ".
  EXPECT_STREQ(desc_->primary.repl_list[1], "X12 X1A ");

  // A second list replaces the first, which is released; the held list given again stays.
  const std::int64_t live = qmt::mem_live_blocks();
  qmt::require_desc* second = qmt::require_new();
  qmt::require_add_item(second, 0x20);
  // Remembered before the call, which sets second to null.
  given = second;
  qmt::status_capture_require_error(desc_, &second);
  EXPECT_EQ(desc_->require_desc, given);
  EXPECT_STREQ(desc_->primary.repl_list[1], "X20 ");
  EXPECT_EQ(qmt::mem_live_blocks(), live) << "the first list is released";
  qmt::require_desc* same = given;
  // Giving back the list already held must not release it first, or the descriptor would be left
  // pointing at freed memory; reading the item below shows that it is intact.
  qmt::status_capture_require_error(desc_, &same);
  EXPECT_EQ(desc_->require_desc, given);
  EXPECT_EQ(desc_->require_desc->list[0], 0x20);
  EXPECT_EQ(reports(), 0);
}

TEST_F(Status, CopyTakesEveryFieldAndIsIndependentOfItsSource) {
  // The destination holds other values in every field first, so a field left uncopied shows.
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_SERVER);
  qmt::status_capture_error_extended(desc_, 1, 114, "&(#) other", 2, "%s", "old");
  qmt::status_set_advanced_msg(desc_, 1001, "%s", "old.log");
  qmt::status_set_log_msg(desc_, 900, "%s", "old log");
  qmt::status_set_info_msg(desc_, 903, nullptr);
  desc_->receive_time = 5;

  static const char source_module[] = "&(#) source.cpp";
  qmt::status_desc* source = qmt::status_new();
  qmt::status_set_location(source, qmt::STATUS_LOCATION_CLIENT);
  qmt::status_capture_error_extended(source, 7, 117, source_module, 9, "%d %s", 2, "text");
  qmt::status_set_advanced_msg(source, 1000, "%s", "name.log");
  qmt::status_set_info_msg(source, 902, "%d", 5);
  // Set by hand, so that a copied time cannot be mistaken for one taken from the clock during the
  // copy.
  source->capture_time = 0x12345678;
  source->receive_time = 77;
  // Has to come from mem_alloc, because the descriptor releases it on deletion. Seven of the eight
  // bytes are used: six characters and the terminator.
  source->file_name_flow = static_cast<char*>(qmt::mem_alloc(8, "test", 0));
  std::memcpy(source->file_name_flow, "flow.c", 7);
  source->require_desc = qmt::require_new();
  qmt::require_add_item(source->require_desc, 4);

  EXPECT_EQ(qmt::status_copy(desc_, source), qmt::QMT_RC_OKAY);
  EXPECT_EQ(desc_->location, qmt::STATUS_LOCATION_CLIENT);
  EXPECT_EQ(desc_->return_code, 7);
  EXPECT_EQ(desc_->capture_time, 0x12345678);
  EXPECT_EQ(desc_->receive_time, 77);
  EXPECT_EQ(desc_->file_name, source_module);
  EXPECT_EQ(desc_->file_line, 9);
  const qmt::status_message qmt::status_desc::*slots[] = {&qmt::status_desc::primary, &qmt::status_desc::advanced,
                                                           &qmt::status_desc::log, &qmt::status_desc::info};
  for (auto slot : slots) {
    EXPECT_EQ((desc_->*slot).index, (source->*slot).index);
    EXPECT_EQ((desc_->*slot).repl_count, (source->*slot).repl_count);
    for (std::uint32_t k = 0; k < (desc_->*slot).repl_count; ++k) {
      // The copied list must point into the destination's own buffer. Pointers taken over as they
      // are would lead into the source and dangle once it is deleted.
      EXPECT_GE((desc_->*slot).repl_list[k], (desc_->*slot).repl_buffer);
      EXPECT_LT((desc_->*slot).repl_list[k], (desc_->*slot).repl_buffer + 512);
    }
  }
  EXPECT_NE(desc_->file_name_flow, source->file_name_flow);
  EXPECT_NE(desc_->require_desc, source->require_desc);
  // Deleted before the texts are compared, so the checks below pass only on data that the copy
  // holds itself.
  qmt::status_delete(source);

  EXPECT_EQ(desc_->primary.index, 117);
  ASSERT_EQ(desc_->primary.repl_count, 2u);
  EXPECT_STREQ(desc_->primary.repl_list[0], "2");
  EXPECT_STREQ(desc_->primary.repl_list[1], "text");
  EXPECT_EQ(desc_->advanced.index, 1000);
  ASSERT_EQ(desc_->advanced.repl_count, 1u);
  EXPECT_STREQ(desc_->advanced.repl_list[0], "name.log");
  // The source never had a log message, so the destination's earlier 900 must be overwritten by
  // the empty slot, not kept.
  EXPECT_EQ(desc_->log.index, qmt::MSG_UNINITIALIZED);
  EXPECT_EQ(desc_->log.repl_count, 0u);
  EXPECT_EQ(desc_->info.index, 902);
  ASSERT_EQ(desc_->info.repl_count, 1u);
  EXPECT_STREQ(desc_->info.repl_list[0], "5");
  EXPECT_STREQ(desc_->file_name_flow, "flow.c");
  ASSERT_EQ(desc_->require_desc->length, 1u);
  EXPECT_EQ(desc_->require_desc->list[0], 4);
  ASSERT_EQ(desc_->call_trace->call_index, 2u);
  EXPECT_STREQ(desc_->call_trace->names[0], "main");
  EXPECT_STREQ(desc_->call_trace->names[1], "file_open");
  EXPECT_EQ(reports(), 0);
}

// A slot without its buffer on either side takes the index but no texts; the other
// slots are copied as ever.
TEST_F(Status, CopyOfASlotWithoutABufferTakesNoTexts) {
  qmt::status_desc* source = qmt::status_new();
  qmt::status_set_location(source, qmt::STATUS_LOCATION_CLIENT);
  qmt::status_capture_error_extended(source, 7, 117, kModule, 9, "%s", "kept");
  qmt::status_set_info_msg(source, 902, "%d", 5);
  // The first round takes the buffer from the source, the second from the destination.
  for (bool from_source : {true, false}) {
    qmt::status_desc* without = from_source ? source : desc_;
    char* buffer = without->info.repl_buffer;
    without->info.repl_buffer = nullptr;
    EXPECT_EQ(qmt::status_copy(desc_, source), qmt::QMT_RC_OKAY);
    // Put back at once, as the descriptor still has to release this buffer when it is deleted.
    without->info.repl_buffer = buffer;
    EXPECT_EQ(desc_->info.index, 902) << from_source;
    EXPECT_EQ(desc_->info.repl_count, 0u) << from_source;
    ASSERT_EQ(desc_->primary.repl_count, 1u) << from_source;
    EXPECT_STREQ(desc_->primary.repl_list[0], "kept") << from_source;
  }
  qmt::status_delete(source);
}

TEST_F(Status, EveryLocationIsKeptWithoutAReport) {
  for (std::uint8_t location : {qmt::STATUS_LOCATION_CONSOLE, qmt::STATUS_LOCATION_CLIENT, qmt::STATUS_LOCATION_SERVER,
                                qmt::STATUS_LOCATION_MASTER}) {
    qmt::status_set_location(desc_, location);
    EXPECT_EQ(qmt::status_get_location(desc_), location);
  }
  EXPECT_EQ(reports(), 0);
  StreamCapture err(stderr);
  qmt::status_set_location(desc_, qmt::STATUS_LOCATION_MASTER + 1);
  err.finish();
  EXPECT_EQ(reports(), 1) << "one past the last location is refused";
}

TEST_F(Status, CopyShortOfMemoryStillSucceeds) {
  qmt::status_desc* source = qmt::status_new();
  source->file_name_flow = static_cast<char*>(qmt::mem_alloc(4, "test", 0));
  std::memcpy(source->file_name_flow, "abc", 4);
  source->require_desc = qmt::require_new();
  StreamCapture err(stderr);
  // The count starts at this call: 1 fails the very next allocation, and 0 switches failing off.
  qmt::mem_fail_nth(1);  // the copy of file_name_flow
  EXPECT_EQ(qmt::status_copy(desc_, source), qmt::QMT_RC_OKAY);
  EXPECT_EQ(desc_->file_name_flow, nullptr);
  // A fresh destination holds no requirement list, so the next copy has to allocate one. It is
  // made before the failure is armed, since its own allocations would be counted too.
  qmt::status_delete(desc_);
  desc_ = qmt::status_new();
  qmt::mem_fail_nth(2);  // the destination's requirement list
  EXPECT_EQ(qmt::status_copy(desc_, source), qmt::QMT_RC_OKAY);
  qmt::mem_fail_nth(0);
  err.finish();
  EXPECT_EQ(desc_->require_desc, nullptr);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: dest->require_desc != 0L\n"), std::string::npos);
  qmt::status_delete(source);
}

TEST_F(Status, RebuildStopsAtTheTextsTheBufferHolds) {
  qmt::status_message& m = desc_->primary;
  std::memset(m.repl_buffer, 'q', m.repl_buffer_size);  // no terminator anywhere
  m.repl_count = 9;
  qmt::status_message_rebuild_list(&m);
  // The claimed count of 9 is lowered to what is really there. With no terminator in 512 bytes the
  // rebuild has to end the text in the last one, which leaves one text of 511 characters.
  ASSERT_EQ(m.repl_count, 1u);
  EXPECT_EQ(std::strlen(m.repl_list[0]), 511u);
}

TEST(StatusMemory, EveryAllocationOfTheConstructorMayFail) {
  // Walk the allocations of status_new one by one; each failure gives no descriptor and
  // leaves no block behind.
  const std::int64_t live = qmt::mem_live_blocks();
  std::uint64_t before = qmt::mem_allocation_count();
  qmt::status_delete(qmt::status_new());
  std::uint64_t needed = qmt::mem_allocation_count() - before;
  // The loop below relies on this number; a further allocation in the constructor changes it and
  // needs its own failure path.
  ASSERT_EQ(needed, 6u);  // descriptor, call trace, four replacement buffers
  EXPECT_EQ(qmt::mem_live_blocks(), live);
  for (std::uint32_t n = 1; n <= needed; ++n) {
    qmt::mem_fail_nth(n);
    EXPECT_EQ(qmt::status_new(), nullptr) << "allocation " << n;
    // Switched off before the blocks are counted, so that no armed failure reaches later
    // allocations.
    qmt::mem_fail_nth(0);
    EXPECT_EQ(qmt::mem_live_blocks(), live) << "allocation " << n;
  }
  qmt::mem_fail_nth(1);
  EXPECT_EQ(qmt::require_new(), nullptr);
  qmt::mem_fail_nth(0);
}

}  // namespace
