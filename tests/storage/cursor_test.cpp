/*
 * Checks that steps through a bounded buffer succeed when a field fits exactly and leave the
 * offset alone when one byte is missing. Tables pair each step with its encoding, and one loop for
 * reading and one for writing run every row against an exact, a short, an empty and a null buffer.
 * The remaining tests cover strings whose count is too small, too large for the buffer or too
 * large for the destination. A false result means that the field does not fit, while a damaged
 * count is stepped over with a true result and a report.
 */
#include "storage/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/mem.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Cursor : public qmt_test::TempDirTest {
 protected:
  int reports() { return qmt_test::count_reports(qmt_test::assert_file()); }
};

// A take-step run on a cursor; the value it took, rendered as text.
using TakeStep = std::function<bool(qmt::read_cursor*, std::string*)>;

// Rendering the value as text lets one loop check steps of different types. The step must need all
// the bytes of field, or the run that is one byte short would not be refused.
struct TakeCase {
  const char* name;
  Bytes field;  // the field's encoding: exactly the bytes the step needs
  TakeStep step;
  std::string value;
};

std::vector<TakeCase> take_cases() {
  return {
      {"byte", {0xA5},
       [](qmt::read_cursor* c, std::string* v) {
         std::uint8_t b = 0;
         bool ok = qmt::cursor_take_byte(c, &b);
         *v = std::to_string(b);
         return ok;
       },
       "165"},
      {"int16", {0x12, 0x34},
       [](qmt::read_cursor* c, std::string* v) {
         std::uint16_t n = 0;
         // The high byte comes first: 0x12 * 256 + 0x34 = 4660.
         bool ok = qmt::cursor_take_int16(c, &n);
         *v = std::to_string(n);
         return ok;
       },
       "4660"},
      {"int32", {0x89, 0xAB, 0xCD, 0xEF},
       [](qmt::read_cursor* c, std::string* v) {
         std::int32_t n = 0;
         // 0x89ABCDEF has its top bit set, so as a signed number it is 2309737967 - 4294967296 =
         // -1985229329.
         bool ok = qmt::cursor_take_int32(c, &n);
         *v = std::to_string(n);
         return ok;
       },
       "-1985229329"},
      {"block", {'x', 'y', 'z'},
       [](qmt::read_cursor* c, std::string* v) {
         const std::uint8_t* block = nullptr;
         // The step hands out a pointer to the three bytes and there is nothing to free, unlike
         // with the new string below.
         bool ok = qmt::cursor_take_block(c, 3, &block);
         *v = block ? std::string(reinterpret_cast<const char*>(block), 3) : "";
         return ok;
       },
       "xyz"},
      {"string", {0x00, 0x06, 'a', 'b', 'c', 0x00},
       [](qmt::read_cursor* c, std::string* v) {
         // The old text must be replaced by the step, so it cannot pass for a result.
         char text[8] = "old";
         bool ok = qmt::cursor_take_string(c, text, sizeof text);
         *v = text;
         return ok;
       },
       "abc"},
      {"newstr", {0x00, 0x06, 'a', 'b', 'c', 0x00},
       [](qmt::read_cursor* c, std::string* v) {
         char* text = nullptr;
         bool ok = qmt::cursor_take_newstr(c, &text);
         *v = text ? text : "";
         qmt::mem_free(text, "test", 0);
         return ok;
       },
       "abc"},
      {"skipped string", {0x00, 0x06, 'a', 'b', 'c', 0x00},
       [](qmt::read_cursor* c, std::string* v) {
         *v = "-";
         return qmt::cursor_skip_string(c);
       },
       "-"},
      {"skipped damaged count", {0x00, 0x02},
       [](qmt::read_cursor* c, std::string* v) {
         *v = "-";
         // A count of 2 is below the minimum of 3, so just the count is skipped. The skip does so
         // silently, where taking such a string makes a report; the loop expects no reports at its
         // end.
         return qmt::cursor_skip_string(c);
       },
       "-"},
      {"skipped bytes", {1, 2, 3},
       [](qmt::read_cursor* c, std::string* v) {
         *v = "-";
         return qmt::cursor_skip(c, 3);
       },
       "-"},
  };
}

TEST_F(Cursor, TakeStepsFitExactlyAndRefuseOneByteShort) {
  for (const TakeCase& c : take_cases()) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<std::uint32_t>(c.field.size());
    // After a one-byte field, so the step must count from the offset, not the start.
    Bytes buffer{0x7E};
    buffer.insert(buffer.end(), c.field.begin(), c.field.end());
    std::string value;

    // The size is that of the whole buffer, not of what is left: width + 1 with the offset at 1
    // leaves exactly width bytes.
    qmt::read_cursor exact = qmt::cursor_reader(buffer.data(), width + 1);
    exact.offset = 1;
    EXPECT_TRUE(c.step(&exact, &value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(exact.offset, width + 1);
    EXPECT_EQ(qmt::cursor_room(&exact), 0u);

    // The same bytes with a size one smaller, so width - 1 are left. The missing byte does exist
    // in memory, which means that the refusal must come from the size.
    qmt::read_cursor shorter = qmt::cursor_reader(buffer.data(), width);
    shorter.offset = 1;
    EXPECT_FALSE(c.step(&shorter, &value));
    EXPECT_EQ(shorter.offset, 1u) << "a refused step does not move";

    qmt::read_cursor empty = qmt::cursor_reader(buffer.data(), 0);
    EXPECT_FALSE(c.step(&empty, &value));
    EXPECT_EQ(empty.offset, 0u);
    // A null buffer is refused even though its size claims enough room.
    qmt::read_cursor none = qmt::cursor_reader(nullptr, width);
    EXPECT_FALSE(c.step(&none, &value));
  }
  EXPECT_EQ(reports(), 0);
}

// A put-step run on a cursor.
using PutStep = std::function<bool(qmt::write_cursor*)>;

// The step carries its own value, so the loop only has to compare the bytes written with field.
struct PutCase {
  const char* name;
  PutStep step;
  Bytes field;  // what the step writes
};

TEST_F(Cursor, PutStepsFitExactlyAndWriteNothingOneByteShort) {
  const PutCase cases[] = {
      {"byte", [](qmt::write_cursor* c) { return qmt::cursor_put_byte(c, 0xA5); }, {0xA5}},
      {"int16", [](qmt::write_cursor* c) { return qmt::cursor_put_int16(c, 0x1234); }, {0x12, 0x34}},
      {"int32", [](qmt::write_cursor* c) { return qmt::cursor_put_int32(c, -1985229329); }, {0x89, 0xAB, 0xCD, 0xEF}},
      {"block", [](qmt::write_cursor* c) { return qmt::cursor_put_block(c, "xyz", 3); }, {'x', 'y', 'z'}},
      {"string", [](qmt::write_cursor* c) { return qmt::cursor_put_string(c, "abc"); },
       {0x00, 0x06, 'a', 'b', 'c', 0x00}},
      {"empty string", [](qmt::write_cursor* c) { return qmt::cursor_put_string(c, ""); }, {0x00, 0x03, 0x00}},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<std::uint32_t>(c.field.size());
    // The filler around the field shows writes before the offset or behind the end.
    Bytes buffer(width + 4, '#');

    qmt::write_cursor exact = qmt::cursor_writer(buffer.data(), width + 1);
    exact.offset = 1;
    EXPECT_TRUE(c.step(&exact));
    EXPECT_EQ(exact.offset, width + 1);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + width), c.field);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(buffer[width + 1], '#') << "nothing past the field";

    // A fresh buffer, because the first one now holds the field. Comparing all of it also catches
    // a step that writes part of a field before it finds the room too small, such as a string's
    // count without its text.
    Bytes untouched(width + 4, '#');
    qmt::write_cursor shorter = qmt::cursor_writer(untouched.data(), width);
    shorter.offset = 1;
    EXPECT_FALSE(c.step(&shorter));
    EXPECT_EQ(shorter.offset, 1u);
    EXPECT_EQ(untouched, Bytes(width + 4, '#')) << "a refused step writes nothing";

    qmt::write_cursor empty = qmt::cursor_writer(untouched.data(), 0);
    EXPECT_FALSE(c.step(&empty));
    EXPECT_EQ(untouched, Bytes(width + 4, '#'));
    qmt::write_cursor none = qmt::cursor_writer(nullptr, width);
    EXPECT_FALSE(c.step(&none));
  }
  EXPECT_EQ(reports(), 0);
}

// A writer that filled bytes at the offset itself is stepped over, up to the end exactly.
TEST_F(Cursor, WriterStepsOverBytesWrittenAtItsOffset) {
  Bytes buffer(4, '#');
  qmt::write_cursor cursor = qmt::cursor_writer(buffer.data(), 4);
  cursor.offset = 1;
  // From offset 1 a skip of 4 would end at 5, past the size of 4, while a skip of 3 ends exactly
  // on it. The refused skip leaves the offset where it was, so the next one can follow directly.
  EXPECT_FALSE(qmt::cursor_skip(&cursor, 4));
  EXPECT_EQ(cursor.offset, 1u);
  EXPECT_TRUE(qmt::cursor_skip(&cursor, 3));
  EXPECT_EQ(cursor.offset, 4u);
  EXPECT_FALSE(qmt::cursor_skip(&cursor, 1));
  EXPECT_EQ(buffer, Bytes(4, '#'));
}

TEST_F(Cursor, StringCountBelowThreeIsReportedAndStepsOverTheCountOnly) {
  for (std::uint8_t count : {0, 1, 2}) {
    // Each count must give exactly two reports, one from each take, so those of the previous round
    // are removed.
    std::remove("assert.err");
    const Bytes buffer{0x00, count, 'a', 'b', 'c', 0x00};
    qmt::read_cursor cursor = qmt::cursor_reader(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    char text[8] = "old";
    qmt_test::StreamCapture err(stderr);
    // True although the field is damaged: the text becomes empty and the offset moves past the two
    // count bytes, so the letters behind them are not taken as text.
    EXPECT_TRUE(qmt::cursor_take_string(&cursor, text, sizeof text)) << int{count};
    EXPECT_STREQ(text, "");
    EXPECT_EQ(cursor.offset, 2u);
    char* copy = reinterpret_cast<char*>(1);
    // Back to the start, so that the second form meets the same damaged count.
    cursor.offset = 0;
    EXPECT_TRUE(qmt::cursor_take_newstr(&cursor, &copy));
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(cursor.offset, 2u);
    err.finish();
    EXPECT_EQ(reports(), 2) << int{count};
    EXPECT_NE(qmt_test::assert_file().find("Failed assertion: *count >= CONVERT_STRING_OVERHEAD\n"),
              std::string::npos);
  }
}

TEST_F(Cursor, StringCountPastTheEndIsRefusedUntouched) {
  const Bytes buffer{0x00, 0x07, 'a', 'b', 'c', 'd', 0x00};  // the count claims 7 bytes
  // The size leaves out the last byte, so the field of 7 does not fit the 6 that are visible.
  qmt::read_cursor cursor = qmt::cursor_reader(buffer.data(), 6);
  char text[8] = "old";
  EXPECT_FALSE(qmt::cursor_take_string(&cursor, text, sizeof text));
  EXPECT_STREQ(text, "") << "a refused field leaves no stale text";
  char* copy = text;  // a refused take must not leave the old pointer behind
  // Compared after the refused take to show that it leaves no allocated block behind.
  const std::int64_t live = qmt::mem_live_blocks();
  EXPECT_FALSE(qmt::cursor_take_newstr(&cursor, &copy));
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(qmt::mem_live_blocks(), live);
  EXPECT_EQ(cursor.offset, 0u);
  // With the last byte visible the same field fits and gives 7 - 3 = 4 characters. No rewind is
  // needed, since the refused steps left the offset at 0.
  cursor.size = 7;
  EXPECT_TRUE(qmt::cursor_take_string(&cursor, text, sizeof text));
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(cursor.offset, 7u);
  EXPECT_EQ(reports(), 0);
}

TEST_F(Cursor, LongStringIsCutToItsDestinationAndStepsOverTheWholeField) {
  // The count 9 stands for six characters, of which a destination of 4 takes three. The byte 0xA5
  // at index 9 is the next field and shows that the step moved by the count and not by the length
  // copied.
  const Bytes buffer{0x00, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 0x00, 0xA5};
  qmt::read_cursor cursor = qmt::cursor_reader(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  char text[4];
  qmt_test::StreamCapture err(stderr);
  EXPECT_TRUE(qmt::cursor_take_string(&cursor, text, sizeof text));
  err.finish();
  EXPECT_STREQ(text, "abc");
  std::uint8_t next = 0;
  EXPECT_TRUE(qmt::cursor_take_byte(&cursor, &next));
  EXPECT_EQ(next, 0xA5) << "the next field is read from its start";
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: string_length < string_size\n"), std::string::npos);
}

}  // namespace
