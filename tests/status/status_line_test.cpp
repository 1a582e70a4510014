#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "status/require.h"
#include "status/status.h"
#include "status/status_line.h"
#include "storage/cursor.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;
using Bytes = std::vector<std::uint8_t>;

const std::int32_t kTime = 0x5A0B0C0D;
const char kSource[] = "status.cpp";  // 10 characters

// The line of a client descriptor holding error 13 with message 101, source kSource,
// line 1023 and a trace of "main", captured at kTime: 43 bytes.
const Bytes kExample = {
    0x02,                                                  // location
    0x5A, 0x0B, 0x0C, 0x0D,                                // capture time
    0x00, 0x0D,                                            // return code
    0x00, 0x65, 0x00, 0x00,                                // primary 101, no texts
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                    // advanced, info, log empty
    0x00, 0x0D, 's', 't', 'a', 't', 'u', 's', '.', 'c', 'p', 'p', 0x00,  // source name
    0x00, 0x00, 0x03, 0xFF,                                // line 1023
    0x00, 0x01, 0x00, 0x07, 'm', 'a', 'i', 'n', 0x00,      // call trace
};
// Offsets at which a field of the example line ends; a line cut anywhere holds the
// fields up to the last of these.
const std::vector<std::uint32_t> kFieldEnds = {0, 1, 5, 7, 9, 11, 13, 15, 17, 30, 34, 36, 43};
// The trace's two-byte count of names lies at 34 and 35, directly behind the four bytes of the
// line number.
const std::uint32_t kTraceCountAt = 34;

// Gives the greatest field end not above size: 16 gives 15, and 29 gives 17, because the source
// name counts only as a whole. The list has to stay ascending and begin with 0, so that a size of
// 0 has a result too.
std::uint32_t last_field_end(std::uint32_t size) {
  std::uint32_t end = 0;
  for (std::uint32_t e : kFieldEnds)
    if (e <= size) end = e;
  return end;
}

// The count in front covers itself, the text and the terminator: "abc" becomes 00 06 a b c 00, and
// an empty text still takes three bytes. A text may have up to 65532 characters before the 16-bit
// count overflows.
Bytes string_field(const std::string& text) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>((text.size() + 3) >> 8));
  b.push_back(static_cast<std::uint8_t>(text.size() + 3));
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(0);
  return b;
}

// The left side is taken by value, so appending changes a copy and constants such as kExample stay
// as they are.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The loop is bounded by the number of slots as well as by repl_count, so a count that is too
// large cannot lead it past repl_list.
std::vector<std::string> texts(const qmt::status_message& m) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < m.repl_count && i < qmt::MSG_MAX_REPLACEMENTS; ++i) out.emplace_back(m.repl_list[i]);
  return out;
}

// The slot keeps its texts one after another from the start of its own buffer.
void expect_slot_invariant(const qmt::status_message& m) {
  // A failed ASSERT leaves this helper but not the test that called it, so the caller's later
  // checks still run.
  ASSERT_LE(m.repl_count, qmt::MSG_MAX_REPLACEMENTS);
  const char* at = m.repl_buffer;
  for (std::uint32_t i = 0; i < m.repl_count; ++i) {
    ASSERT_EQ(m.repl_list[i], at) << "text " << i;
    // For the texts "-5", "" and "70000" the starts are 0, 3 and 4: an empty text still takes one
    // byte, its terminator.
    at += std::strlen(at) + 1;
    // Being equal to the end is allowed, as the last terminator may be the buffer's last byte.
    ASSERT_LE(at, m.repl_buffer + m.repl_buffer_size);
  }
}

class StatusLine : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    qmt::calltree_init();
    qmt::calltree_enter("main");
    sender_ = qmt::status_new();
    receiver_ = qmt::status_new();
    ASSERT_NE(sender_, nullptr);
    ASSERT_NE(receiver_, nullptr);
  }
  void TearDown() override {
    // Ends a forced failure that a test left switched on, before the clean-up and the tests that
    // follow.
    qmt::mem_fail_nth(0);
    qmt::status_delete(sender_);
    qmt::status_delete(receiver_);
    qmt::calltree_leave("main");
    qmt::calltree_cleanup();
    TempDirTest::TearDown();
  }

  // The descriptor of kExample.
  void fill_example(qmt::status_desc* d) {
    // The reset lets a test call this once per case: what the case before put into the descriptor
    // must not show in the next line.
    qmt::status_reset(d);
    qmt::status_set_location(d, qmt::STATUS_LOCATION_CLIENT);
    d->return_code = 13;
    d->capture_time = kTime;
    d->primary.index = 101;
    d->file_name = kSource;
    d->file_line = 1023;
    d->call_trace->names[0] = "main";
    d->call_trace->call_index = 1;
  }

  // Sends into a buffer of exactly size bytes followed by guard bytes that must stay.
  Bytes send(const qmt::status_desc* d, std::uint32_t size, std::uint32_t* converted, bool requirement = false) {
    const std::size_t guard = 16;
    Bytes buffer(size + guard, 0xEE);
    *converted = 0xDEAD;
    StreamCapture err(stderr);
    if (requirement)
      qmt::status_convert_req_to_line(d, buffer.data(), size, converted);
    else
      qmt::status_convert_to_line(d, buffer.data(), size, converted);
    err.finish();
    for (std::size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the buffer at " << i;
    // The value stored before the call, 0xDEAD, is larger than the sizes used in these tests, so a
    // conversion that never sets converted fails here.
    EXPECT_LE(*converted, size);
    // Callers compare just the bytes the conversion claims to have written. The limit keeps a
    // wrong, larger number from growing the buffer with zeros.
    buffer.resize(*converted <= size ? *converted : size);
    return buffer;
  }
  Bytes send(const qmt::status_desc* d, std::uint32_t* converted) { return send(d, 200, converted); }

  // Receives line from a heap block of exactly its size, so a read past it is caught
  // under the sanitizers.
  std::uint32_t receive(const Bytes& line, bool requirement = false) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[line.size() + 1]);
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for a length of 0.
    if (!line.empty()) std::memcpy(block.get(), line.data(), line.size());
    std::uint32_t converted = 0xDEAD;
    StreamCapture err(stderr);
    if (requirement)
      qmt::status_convert_req_from_line(receiver_, block.get(), static_cast<std::uint32_t>(line.size()), &converted);
    else
      qmt::status_convert_from_line(receiver_, block.get(), static_cast<std::uint32_t>(line.size()), &converted);
    err.finish();
    EXPECT_LE(converted, line.size());
    return converted;
  }

  int reports() { return qmt_test::count_reports(qmt_test::assert_file()); }
  // condition has to be the full text of the failed check up to the end of its line, so rewording
  // a check in the tested code breaks the tests that name it.
  bool reported(const std::string& condition) {
    return qmt_test::assert_file().find("Failed assertion: " + condition + "\n") != std::string::npos;
  }

  qmt::status_desc* sender_ = nullptr;
  qmt::status_desc* receiver_ = nullptr;
};

TEST_F(StatusLine, ExampleDescriptorGivesThe43ByteLine) {
  fill_example(sender_);
  std::uint32_t converted = 0;
  EXPECT_EQ(send(sender_, &converted), kExample);
  EXPECT_EQ(converted, 43u);
  EXPECT_EQ(send(sender_, 43, &converted), kExample) << "an exact fit";
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();
}

TEST_F(StatusLine, LineArrivesAsTheSameStatusWithAPrivateSourceAndReceiveTime) {
  fill_example(sender_);
  qmt::status_set_advanced_msg(sender_, 1000, "%s", "c:\\tmp\\run.log");
  // The empty text in the middle must keep its place between the two others.
  qmt::status_set_info_msg(sender_, 2353, "%d %s %u", -5, "", 70000u);
  // 300 characters give a count of 303, 0x012F, so both bytes of the count are in use.
  qmt::status_set_log_msg(sender_, 317, "%s", std::string(300, 'x').c_str());
  sender_->file_line = -2;  // sign-extended on the line, cut back to 16 bits on receipt
  sender_->return_code = 0xC8;
  sender_->call_trace->names[1] = "file_open";
  sender_->call_trace->call_index = 2;
  std::uint32_t converted = 0;
  Bytes line = send(sender_, 1000, &converted);
  ASSERT_EQ(converted, line.size());

  // The receiver held a different status before; none of it may survive.
  qmt::status_set_location(receiver_, qmt::STATUS_LOCATION_CONSOLE);
  qmt::status_capture_error_extended(receiver_, 7, 117, "&(#) other.cpp", 5, "%s %s", "a", "b");
  receiver_->require_desc = qmt::require_new();

  // The clock is read on both sides of the call because the receive time is the receiver's own and
  // is not taken from the line.
  std::int32_t before = static_cast<std::int32_t>(std::time(nullptr));
  EXPECT_EQ(receive(line), converted);
  std::int32_t after = static_cast<std::int32_t>(std::time(nullptr));
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();

  EXPECT_EQ(receiver_->location, qmt::STATUS_LOCATION_CLIENT);
  EXPECT_EQ(receiver_->capture_time, kTime);
  EXPECT_GE(receiver_->receive_time, before);
  EXPECT_LE(receiver_->receive_time, after);
  EXPECT_EQ(receiver_->return_code, 0xC8);
  for (auto slot : {&qmt::status_desc::primary, &qmt::status_desc::advanced, &qmt::status_desc::info,
                    &qmt::status_desc::log}) {
    EXPECT_EQ((receiver_->*slot).index, (sender_->*slot).index);
    EXPECT_EQ(texts(receiver_->*slot), texts(sender_->*slot));
    expect_slot_invariant(receiver_->*slot);
  }
  EXPECT_EQ(texts(receiver_->info), (std::vector<std::string>{"-5", "", "70000"}));
  // A received name is kept in file_name_flow, a copy that belongs to the receiver; file_name must
  // not go on pointing at the name from the earlier capture.
  EXPECT_EQ(receiver_->file_name, nullptr);
  ASSERT_NE(receiver_->file_name_flow, nullptr);
  EXPECT_STREQ(receiver_->file_name_flow, kSource);
  EXPECT_EQ(receiver_->file_line, -2);
  EXPECT_EQ(receiver_->require_desc, nullptr);
  ASSERT_EQ(receiver_->call_trace->call_index, 2u);
  EXPECT_STREQ(receiver_->call_trace->names[0], "main");
  EXPECT_STREQ(receiver_->call_trace->names[1], "file_open");
  EXPECT_EQ(receiver_->call_trace->names_owned, 1);
  EXPECT_NE(receiver_->call_trace->names[0], sender_->call_trace->names[0]);

  // What arrived goes out again as the same line, now from the private source copy.
  std::uint32_t again = 0;
  // The lines can be equal although the receiver has a receive time of its own, because that time
  // is not sent.
  EXPECT_EQ(send(receiver_, 1000, &again), line);
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();
}

TEST_F(StatusLine, EmptySlotIsTwoBytesWhateverItsCount) {
  fill_example(sender_);
  qmt::status_set_advanced_msg(sender_, 1000, "%s %s", "stale", "texts");
  // Only the index is cleared; the texts and their count stay in the slot. An empty slot goes out
  // as its two-byte index alone, so the line must equal that of a slot never filled.
  sender_->advanced.index = qmt::MSG_UNINITIALIZED;
  ASSERT_EQ(sender_->advanced.repl_count, 2u);
  std::uint32_t converted = 0;
  EXPECT_EQ(send(sender_, &converted), kExample);

  sender_->advanced.repl_count = 70000;  // nothing of it may be looked at
  EXPECT_EQ(send(sender_, &converted), kExample);
}

TEST_F(StatusLine, SlotCountBeyondItsTextsSendsTheTextsItHolds) {
  fill_example(sender_);
  qmt::status_set_advanced_msg(sender_, 1000, "%d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9);
  ASSERT_EQ(sender_->advanced.repl_count, 9u);
  // Nine is the most a slot holds, so a count of 12 claims three texts that do not exist.
  sender_->advanced.repl_count = 12;
  std::uint32_t converted = 0;
  Bytes line = send(sender_, &converted);
  // The advanced block starts at 11, behind the four bytes of the primary one: 0x03E8 is 1000, and
  // the count behind it is the corrected 9, not 12.
  EXPECT_EQ(Bytes(line.begin() + 11, line.begin() + 15), (Bytes{0x03, 0xE8, 0x00, 0x09}));
  EXPECT_EQ(converted, kExample.size() + 2 + 9 * 4);  // count and nine 1-character texts
  receive(line);
  EXPECT_EQ(texts(receiver_->advanced), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(StatusLine, MessageBlocksGoPrimaryAdvancedInfoLog) {
  fill_example(sender_);
  sender_->advanced.index = 1000;
  sender_->info.index = 2353;
  sender_->log.index = 317;
  std::uint32_t converted = 0;
  Bytes line = send(sender_, &converted);
  // Four blocks of index and zero count: 0x0065 is 101, 0x03E8 is 1000, 0x0931 is 2353 and 0x013D
  // is 317. Different numbers make a swapped order visible.
  const Bytes blocks = {0x00, 0x65, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x09, 0x31, 0x00, 0x00, 0x01, 0x3D, 0x00, 0x00};
  // The three slots that were empty in the example now have a count behind the index, which adds 3
  // × 2 bytes.
  ASSERT_EQ(line.size(), kExample.size() + 6);
  EXPECT_EQ(Bytes(line.begin() + 7, line.begin() + 23), blocks);
  receive(line);
  EXPECT_EQ(receiver_->advanced.index, 1000);
  EXPECT_EQ(receiver_->info.index, 2353);
  EXPECT_EQ(receiver_->log.index, 317);
}

TEST_F(StatusLine, SourceNameField) {
  struct Case {
    const char* file_name;
    const char* flow;
    std::string field_text;
    const char* report;
  };
  // file_name is preferred, and having both names set is reported. With neither, an empty name is
  // sent and reported, so the line keeps its layout.
  const Case cases[] = {
      {kSource, nullptr, kSource, nullptr},
      {nullptr, "copied.cpp", "copied.cpp", nullptr},
      {kSource, "copied.cpp", kSource, "status_desc->file_name_flow == NULL"},
      {nullptr, nullptr, "", "ASSERT_FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_text);
    std::remove("assert.err");
    fill_example(sender_);
    sender_->file_name = c.file_name;
    if (c.flow) {
      sender_->file_name_flow = static_cast<char*>(qmt::mem_alloc(64, "test", __LINE__));
      std::snprintf(sender_->file_name_flow, 64, "%s", c.flow);
    }
    std::uint32_t converted = 0;
    Bytes line = send(sender_, &converted);
    // The expected line is the example with its name field, bytes 17 to 29, exchanged for this
    // case's; the bytes before and behind it must not change.
    Bytes expected(kExample.begin(), kExample.begin() + 17);
    expected = expected + string_field(c.field_text) + Bytes(kExample.begin() + 30, kExample.end());
    EXPECT_EQ(line, expected);
    EXPECT_EQ(reports(), c.report ? 1 : 0) << qmt_test::assert_file();
    if (c.report) {
      EXPECT_TRUE(reported(c.report)) << qmt_test::assert_file();
    }

    receive(line);
    EXPECT_EQ(receiver_->file_name, nullptr);
    ASSERT_NE(receiver_->file_name_flow, nullptr) << "an empty name still arrives as a copy";
    EXPECT_EQ(std::string(receiver_->file_name_flow), c.field_text);
  }
}

TEST_F(StatusLine, MissingLineNumberIsReportedAndSent) {
  fill_example(sender_);
  sender_->file_line = 0;
  std::uint32_t converted = 0;
  Bytes line = send(sender_, &converted);
  // The line number follows the source name at 30 to 33. A 0 there is reported, yet it is sent
  // like other values, so the line still has its 43 bytes.
  EXPECT_EQ(Bytes(line.begin() + 30, line.begin() + 34), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(converted, 43u);
  EXPECT_TRUE(reported("status_desc->file_line != 0"));
}

TEST_F(StatusLine, SendingStopsAtTheFirstFieldThatDoesNotFit) {
  fill_example(sender_);
  for (std::uint32_t size = 0; size < kExample.size(); ++size) {
    SCOPED_TRACE("buffer of " + std::to_string(size) + " bytes");
    std::remove("assert.err");
    std::uint32_t converted = 0;
    Bytes line = send(sender_, size, &converted);
    // In a buffer of 40, for example, the trace's count ends at 36 but its name would end at 43.
    // 36 bytes are converted, and the count already written goes back from 1 to 0, so that the
    // line does not promise a missing name.
    ASSERT_EQ(converted, last_field_end(size));
    Bytes expected(kExample.begin(), kExample.begin() + converted);
    // A trace that does not fit whole goes out as the names that fit.
    if (converted == kTraceCountAt + 2) expected[kTraceCountAt + 1] = 0;
    EXPECT_EQ(line, expected);
    EXPECT_TRUE(reported("buffer_size >= *bytes_converted")) << qmt_test::assert_file();
    if (size == 0) {
      EXPECT_TRUE(reported("buffer_size != 0"));
    }
  }
}

TEST_F(StatusLine, MessageTextsThatDoNotFitStopTheLine) {
  fill_example(sender_);
  qmt::status_set_advanced_msg(sender_, 1000, "%s %s", "abc", "defgh");
  // primary block ends at 11; advanced: index, count, "abc" (6), "defgh" (8)
  const std::uint32_t ends[] = {11, 13, 15, 21, 29};
  // The loop ends at 28 because 29 bytes hold both texts. With 20 the index and count fit, but
  // "abc" would end at 21, so the line stops at 15.
  for (std::uint32_t size = 11; size < 29; ++size) {
    std::uint32_t expected_end = 0;
    for (std::uint32_t e : ends)
      if (e <= size) expected_end = e;
    std::uint32_t converted = 0;
    send(sender_, size, &converted);
    EXPECT_EQ(converted, expected_end) << size;
  }
}

TEST_F(StatusLine, ExampleCutAnywhereIsReadUpToTheCut) {
  fill_example(sender_);
  for (std::uint32_t size = 0; size <= kExample.size(); ++size) {
    SCOPED_TRACE("line of " + std::to_string(size) + " bytes");
    std::remove("assert.err");
    Bytes line(kExample.begin(), kExample.begin() + size);
    std::uint32_t converted = receive(line);
    EXPECT_EQ(converted, last_field_end(size));
    // A cut exactly at the end of a field is reported as well, since the next field is then
    // missing; only the whole line passes quietly.
    EXPECT_EQ(reports() > 0, size < kExample.size()) << qmt_test::assert_file();
    if (size < kExample.size()) {
      EXPECT_TRUE(reported("buffer_size >= *bytes_converted")) << qmt_test::assert_file();
    }

    // The limits are the field ends of the example. A field that is not complete reads as 0 and
    // never as a part of its bytes: with 4 of the first 5 bytes the capture time is still 0.
    EXPECT_EQ(receiver_->location, size >= 1 ? 2 : 0);
    EXPECT_EQ(receiver_->capture_time, size >= 5 ? kTime : 0);
    EXPECT_EQ(receiver_->return_code, size >= 7 ? 13 : 0);
    EXPECT_EQ(receiver_->primary.index, size >= 9 ? 101 : 0);
    EXPECT_EQ(receiver_->primary.repl_count, 0u);
    // The name is copied once its 13 bytes are complete, at 17 + 13 = 30; before that the pointer
    // stays null.
    EXPECT_EQ(receiver_->file_name_flow != nullptr, size >= 30);
    EXPECT_EQ(receiver_->file_line, size >= 34 ? 1023 : 0);
    EXPECT_EQ(receiver_->call_trace->call_index, size == kExample.size() ? 1u : 0u);
    // The receive time is set even for a line of no bytes.
    EXPECT_NE(receiver_->receive_time, 0);
  }
}

TEST_F(StatusLine, InflatedCountsAreReadWithinTheLine) {
  struct Case {
    const char* name;
    std::uint32_t at;
    std::uint16_t value;
    std::uint32_t converted;  // 0: only bounded by the line
    // 0 means that the line number is not compared: a wrong count further in front can move the
    // place from which the later fields are read.
    std::int16_t file_line;
  };
  // A name at 17 with the count 0x0D + 14 = 27 would end at 44, one byte behind the line. An index
  // of 0 has no count behind it, so the example's count is taken for the index of the next slot
  // and the rest moves by two bytes.
  const Case cases[] = {
      {"primary count 10", 9, 10, 0, 0},
      {"primary count 0xFFFF", 9, 0xFFFF, 0, 0},
      {"primary index 0 (count read as the next slot)", 7, 0, 0, 0},
      {"source name past the end", 17, 0xFFFF, 17, 0},
      {"source name just past the end", 17, 0x0D + 14, 17, 0},
      {"source name count below 3", 17, 1, 0, 0},
      {"trace count 2", kTraceCountAt, 2, 43, 1023},
      {"trace count 41", kTraceCountAt, 41, 0, 1023},
      {"trace count 0xFFFF", kTraceCountAt, 0xFFFF, 0, 1023},
      {"trace name past the end", 36, 0x00FF, 36, 1023},
      {"trace name count 0", 36, 0, 0, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("assert.err");
    Bytes line = kExample;
    line[c.at] = static_cast<std::uint8_t>(c.value >> 8);
    line[c.at + 1] = static_cast<std::uint8_t>(c.value);
    std::uint32_t converted = receive(line);
    if (c.converted) {
      EXPECT_EQ(converted, c.converted);
    }
    EXPECT_GE(reports(), 1);
    // The smallest changed offset is 7, behind the capture time at 1 to 4, so that field must
    // arrive in every case.
    EXPECT_EQ(receiver_->capture_time, kTime);
    if (c.file_line) {
      EXPECT_EQ(receiver_->file_line, c.file_line);
    }
    for (auto slot : {&qmt::status_desc::primary, &qmt::status_desc::advanced, &qmt::status_desc::info,
                      &qmt::status_desc::log})
      expect_slot_invariant(receiver_->*slot);
    EXPECT_LE(receiver_->call_trace->call_index, qmt::CALLTREE_MAX_CALLS);
  }
}

// A line whose primary message carries the given texts, followed by the example's
// remaining fields.
Bytes line_with_primary_texts(const std::vector<std::string>& list) {
  // The first nine bytes end with the primary index. The new count and texts take the place of the
  // zero count at 9 and 10, and the example goes on from 11.
  Bytes line(kExample.begin(), kExample.begin() + 9);
  line = line + Bytes{static_cast<std::uint8_t>(list.size() >> 8), static_cast<std::uint8_t>(list.size())};
  for (const std::string& t : list) line = line + string_field(t);
  return line + Bytes(kExample.begin() + 11, kExample.end());
}

TEST_F(StatusLine, MoreThanNineTextsKeepNineAndTheRestOfTheLine) {
  std::vector<std::string> list;
  for (int i = 0; i < 12; ++i) list.push_back("t" + std::to_string(i));
  Bytes line = line_with_primary_texts(list);
  // Twelve texts are read and nine are kept. The three others still have to be stepped over, or
  // the fields behind them would be read from the wrong place.
  EXPECT_EQ(receive(line), line.size());
  EXPECT_EQ(texts(receiver_->primary), std::vector<std::string>(list.begin(), list.begin() + 9));
  expect_slot_invariant(receiver_->primary);
  EXPECT_TRUE(reported("message->repl_count <= MSG_MAX_REPLACEMENTS")) << qmt_test::assert_file();
  EXPECT_EQ(receiver_->file_line, 1023);
  ASSERT_EQ(receiver_->call_trace->call_index, 1u);
  EXPECT_STREQ(receiver_->call_trace->names[0], "main");
}

TEST_F(StatusLine, TextsBeyondTheReplacementBufferAreCutInsideIt) {
  std::vector<std::string> list;
  // Nine texts of 100 characters need 9 × 101 = 909 bytes with their terminators. A letter of its
  // own for each text would show one stored in another's place.
  for (int i = 0; i < 9; ++i) list.push_back(std::string(100, static_cast<char>('a' + i)));
  Bytes line = line_with_primary_texts(list);
  EXPECT_EQ(receive(line), line.size());
  const qmt::status_message& m = receiver_->primary;
  expect_slot_invariant(m);
  // At least five texts must arrive whole, which takes 505 bytes. Those after them may be cut or
  // left out, and the loop checks that what is there begins like the text sent.
  ASSERT_GE(m.repl_count, 5u);
  for (std::uint32_t i = 0; i < m.repl_count; ++i) {
    if (i < 5)
      EXPECT_EQ(std::string(m.repl_list[i]), list[i]);
    else
      EXPECT_EQ(list[i].compare(0, std::strlen(m.repl_list[i]), m.repl_list[i]), 0) << "a cut text is a prefix";
  }
  EXPECT_EQ(receiver_->file_line, 1023);
  EXPECT_EQ(receiver_->call_trace->call_index, 1u);
}

// A slot without a buffer of its own keeps the index and steps over the texts, so the
// fields after the block are read where they are; a text cut by the end is a failure,
// with a buffer or without.
TEST_F(StatusLine, MessageBlockWithoutABufferStepsOverItsTextsAndACutTextFailsEither) {
  const Bytes block = Bytes{0x00, 0x65, 0x00, 0x02} + string_field("ab") + string_field("c");
  const Bytes line = block + Bytes{0x00, 0x00};
  for (bool buffered : {false, true}) {
    for (std::uint32_t size :
         {static_cast<std::uint32_t>(line.size()), static_cast<std::uint32_t>(block.size() - 1)}) {
      SCOPED_TRACE(testing::Message() << (buffered ? "buffer, " : "no buffer, ") << size);
      char buffer[64];
      qmt::status_message slot{};
      if (buffered) {
        slot.repl_buffer = buffer;
        slot.repl_buffer_size = sizeof buffer;
      }
      qmt::read_cursor cursor = qmt::cursor_reader(line.data(), size);
      bool whole = size > block.size();
      EXPECT_EQ(qmt::status_message_from_line(&slot, &cursor), whole);
      EXPECT_EQ(slot.index, 101);
      if (!buffered) {
        EXPECT_EQ(slot.repl_count, 0u);
      } else if (whole) {
        EXPECT_EQ(texts(slot), (std::vector<std::string>{"ab", "c"}));
      }
      if (whole) {
        EXPECT_EQ(cursor.offset, block.size());
      }
    }
  }
}

// A slot read again holds the texts of the new block only, also where it has none.
TEST_F(StatusLine, MessageBlockReadIntoAFilledSlotReplacesItsTexts) {
  struct Case {
    Bytes block;
    int index;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {Bytes{0x00, 0x66, 0x00, 0x01} + string_field("new"), 102, {"new"}},
      {Bytes{0x00, 0x66, 0x00, 0x00}, 102, {}},
      {Bytes{0x00, 0x00}, 0, {}},
  };
  for (const Case& c : cases) {
    char buffer[64];
    qmt::status_message slot{};
    slot.repl_buffer = buffer;
    slot.repl_buffer_size = sizeof buffer;
    const Bytes first = Bytes{0x00, 0x65, 0x00, 0x02} + string_field("ab") + string_field("c");
    qmt::read_cursor cursor = qmt::cursor_reader(first.data(), static_cast<std::uint32_t>(first.size()));
    ASSERT_TRUE(qmt::status_message_from_line(&slot, &cursor));
    ASSERT_EQ(texts(slot), (std::vector<std::string>{"ab", "c"}));
    cursor = qmt::cursor_reader(c.block.data(), static_cast<std::uint32_t>(c.block.size()));
    EXPECT_TRUE(qmt::status_message_from_line(&slot, &cursor)) << c.index;
    EXPECT_EQ(slot.index, c.index);
    EXPECT_EQ(texts(slot), c.texts) << c.index;
  }
}

TEST_F(StatusLine, TraceOfMoreThanFortyNamesKeepsNoneBeyondForty) {
  Bytes line(kExample.begin(), kExample.begin() + kTraceCountAt);
  line = line + Bytes{0, 41};
  // The line really carries 41 names, so it is the number of slots that limits the trace and not
  // the end of the line.
  for (int i = 0; i < 41; ++i) line = line + string_field("f" + std::to_string(i));
  receive(line);
  EXPECT_LE(receiver_->call_trace->call_index, qmt::CALLTREE_MAX_CALLS);
  EXPECT_GE(reports(), 1);
  // The line number lies in front of the trace, so trouble with the names must not cost it.
  EXPECT_EQ(receiver_->file_line, 1023);
}

TEST_F(StatusLine, SourceNameThatCannotBeCopiedLeavesNone) {
  // The first allocation during the receive has to be the copy of the source name. Although there
  // is no copy, its bytes are passed over, which is why all 43 still count as converted.
  qmt::mem_fail_nth(1);
  EXPECT_EQ(receive(kExample), 43u);
  EXPECT_EQ(receiver_->file_name_flow, nullptr);
  EXPECT_EQ(receiver_->file_line, 1023) << "the fields after it still arrive";
  EXPECT_TRUE(reported("*string != 0L")) << qmt_test::assert_file();
}

TEST_F(StatusLine, RequirementLineOfAnEmptyListAtServer) {
  qmt::status_set_location(sender_, qmt::STATUS_LOCATION_SERVER);
  sender_->require_desc = qmt::require_new();
  std::uint32_t converted = 0;
  Bytes line = send(sender_, 16, &converted, true);
  // The location comes first, then the list's line form, whose count of 2 covers just itself.
  EXPECT_EQ(line, (Bytes{0x03, 0x00, 0x02}));
  EXPECT_EQ(converted, 3u);
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();

  qmt::status_set_location(receiver_, qmt::STATUS_LOCATION_CONSOLE);
  qmt::status_capture_error(receiver_, 7, 117, "&(#) other.cpp", 5);
  std::int32_t before = static_cast<std::int32_t>(std::time(nullptr));
  EXPECT_EQ(receive(line, true), 3u);
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();
  EXPECT_EQ(receiver_->location, qmt::STATUS_LOCATION_SERVER);
  // The requirement line carries neither a return code nor messages: the receiver sets the error
  // code itself, and the message captured above must be gone.
  EXPECT_EQ(receiver_->return_code, qmt::QMT_RC_ERROR);
  EXPECT_EQ(receiver_->primary.index, qmt::MSG_UNINITIALIZED);
  EXPECT_EQ(receiver_->file_name, nullptr);
  EXPECT_GE(receiver_->receive_time, before);
  ASSERT_NE(receiver_->require_desc, nullptr);
  EXPECT_EQ(receiver_->require_desc->length, 0u);
}

TEST_F(StatusLine, RequirementLineCarriesTheCodes) {
  qmt::status_set_location(sender_, qmt::STATUS_LOCATION_CLIENT);
  sender_->require_desc = qmt::require_new();
  // 0x12 is added twice because duplicates and their order have to survive the trip.
  for (std::uint8_t code : {0x12, 0x1A, 0x12}) qmt::require_add_item(sender_->require_desc, code);
  std::uint32_t converted = 0;
  Bytes line = send(sender_, 16, &converted, true);
  EXPECT_EQ(line, (Bytes{0x02, 0x00, 0x05, 0x12, 0x1A, 0x12}));
  EXPECT_EQ(receive(line, true), 6u);
  ASSERT_NE(receiver_->require_desc, nullptr);
  EXPECT_EQ(Bytes(receiver_->require_desc->list, receiver_->require_desc->list + receiver_->require_desc->length),
            (Bytes{0x12, 0x1A, 0x12}));
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();
}

TEST_F(StatusLine, RequirementLineBounds) {
  qmt::status_set_location(sender_, qmt::STATUS_LOCATION_CLIENT);
  std::uint32_t converted = 0;
  Bytes line = send(sender_, 16, &converted, true);
  EXPECT_TRUE(reported("status_desc->require_desc != NULL"));
  EXPECT_EQ(line, (Bytes{0x02, 0x00, 0x02})) << "a missing list goes out as an empty one";

  sender_->require_desc = qmt::require_new();
  for (std::uint8_t code : {1, 2, 3, 4}) qmt::require_add_item(sender_->require_desc, code);
  const Bytes full = {0x02, 0x00, 0x06, 1, 2, 3, 4};
  for (std::uint32_t size = 0; size < full.size(); ++size) {
    SCOPED_TRACE("buffer of " + std::to_string(size) + " bytes");
    std::remove("assert.err");
    line = send(sender_, size, &converted, true);
    // How much fits is left open here; whatever was written must be the beginning of the full
    // line.
    EXPECT_EQ(line, Bytes(full.begin(), full.begin() + converted));
    EXPECT_TRUE(reported("buffer_size >= *bytes_converted")) << qmt_test::assert_file();
  }
  for (std::uint32_t size = 0; size <= full.size(); ++size) {
    SCOPED_TRACE("line of " + std::to_string(size) + " bytes");
    std::remove("assert.err");
    converted = receive(Bytes(full.begin(), full.begin() + size), true);
    EXPECT_EQ(receiver_->return_code, qmt::QMT_RC_ERROR);
    EXPECT_EQ(receiver_->location, size >= 1 ? 2 : 0);
    ASSERT_NE(receiver_->require_desc, nullptr);
    // The codes arrive all together or not at all: with 6 of the 7 bytes the list stays empty
    // although three codes were there.
    EXPECT_EQ(receiver_->require_desc->length, size == full.size() ? 4u : 0u);
    EXPECT_EQ(reports() > 0, size < full.size()) << qmt_test::assert_file();
  }
  // A full list arrives whole; cut by its last code, the cut is reported.
  const std::uint32_t most_count = 2 + qmt::REQUIRE_MAX_CODES;
  Bytes most = {0x02, static_cast<std::uint8_t>(most_count >> 8), static_cast<std::uint8_t>(most_count)};
  // Three bytes stand in front of the codes, one for the location and two for the count.
  most.resize(3 + qmt::REQUIRE_MAX_CODES, 9);
  std::remove("assert.err");
  EXPECT_EQ(receive(most, true), most.size());
  EXPECT_EQ(receiver_->require_desc->length, qmt::REQUIRE_MAX_CODES);
  EXPECT_EQ(reports(), 0) << qmt_test::assert_file();
  most.pop_back();
  receive(most, true);
  EXPECT_TRUE(reported("buffer_size >= *bytes_converted")) << qmt_test::assert_file();
  // A list claiming more codes than a list holds, in a line long enough to carry them.
  Bytes inflated = {0x02, 0x01, 0x02};
  // The count 0x0102 is 258, 2 + 256, one code more than the 255 a list holds. The line has all
  // 256, so the limit has to come from the list and not from the line's end.
  inflated.resize(3 + 256, 7);
  receive(inflated, true);
  ASSERT_NE(receiver_->require_desc, nullptr);
  EXPECT_LE(receiver_->require_desc->length, qmt::REQUIRE_MAX_CODES);
  EXPECT_GE(reports(), 1);
}

TEST_F(StatusLine, InvalidLocationIsReportedAndKept) {
  Bytes line = kExample;
  // 9 is not a known location. It is reported once and stored as it is, and the remaining fields
  // are still read.
  line[0] = 9;
  EXPECT_EQ(receive(line), 43u);
  EXPECT_EQ(receiver_->location, 9);
  EXPECT_EQ(reports(), 1) << qmt_test::assert_file();
  EXPECT_EQ(receiver_->file_line, 1023);

  fill_example(sender_);
  sender_->location = 0;
  std::uint32_t converted = 0;
  send(sender_, &converted);
  EXPECT_EQ(converted, 43u);
  // The report file is not removed in between, so this is one report from the receive and one from
  // the send.
  EXPECT_EQ(reports(), 2);
}

TEST_F(StatusLine, MissingBufferOrCountIsReported) {
  fill_example(sender_);
  // A value other than 0 shows that the call sets the count itself when it has nothing to convert;
  // it is put back before the later calls for the same reason.
  std::uint32_t converted = 7;
  StreamCapture err(stderr);
  qmt::status_convert_to_line(sender_, nullptr, 100, &converted);
  EXPECT_EQ(converted, 0u);
  // The contents are left unset, so the receiving calls below must stop at the missing count or
  // descriptor before they read them.
  std::uint8_t buffer[64];
  qmt::status_convert_to_line(sender_, buffer, sizeof buffer, nullptr);
  qmt::status_convert_from_line(receiver_, nullptr, 100, &converted);
  EXPECT_EQ(converted, 0u);
  qmt::status_convert_req_from_line(receiver_, buffer, sizeof buffer, nullptr);
  converted = 7;
  qmt::status_convert_to_line(nullptr, buffer, sizeof buffer, &converted);
  EXPECT_EQ(converted, 0u) << "no descriptor: nothing converted";
  converted = 7;
  qmt::status_convert_from_line(nullptr, buffer, sizeof buffer, &converted);
  EXPECT_EQ(converted, 0u);
  err.finish();
  EXPECT_TRUE(reported("buffer != NULL"));
  EXPECT_TRUE(reported("bytes_converted != NULL"));
}

}  // namespace
