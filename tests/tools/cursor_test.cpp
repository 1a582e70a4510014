// The cursor files of forward: written and read back, refused when a field is missing or
// the text is not a cursor, and checked against the file they describe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/qmtlog/cursor.h"

namespace {

using qmtlog::Cursor;
using qmtlog::CursorState;

class CursorFile : public qmt_test::TempDirTest {};

TEST_F(CursorFile, AWrittenCursorReadsBackAndAFieldMissingIsDamage) {
  // The last entry ends just where reading goes on: 780 + 120 = 900. A cursor whose last entry
  // reaches past next is refused on reading, so these numbers must keep to that.
  Cursor c{2049, 1234567, 900, 780, 120, 0xDEADBEEF};
  std::string error;
  // The test starts in an empty directory, so writing has to create state/sub itself.
  ASSERT_TRUE(qmtlog::cursor_write("state/sub/ep.cursor", "/var/log/ep.log", c, &error)) << error;
  Cursor back;
  ASSERT_TRUE(qmtlog::cursor_read("state/sub/ep.cursor", &back, &error)) << error;
  EXPECT_EQ(back.device, c.device);
  EXPECT_EQ(back.inode, c.inode);
  EXPECT_EQ(back.next, c.next);
  EXPECT_EQ(back.last_offset, c.last_offset);
  EXPECT_EQ(back.last_length, c.last_length);
  EXPECT_EQ(back.last_crc, c.last_crc);
  EXPECT_FALSE(qmt_test::file_exists("state/sub/ep.cursor.new"));

  // None there: false without a reason.
  EXPECT_FALSE(qmtlog::cursor_read("state/none.cursor", &back, &error));
  // error was empty before the call, so a missing cursor leaves it untouched; that is how a caller
  // tells it from a damaged one.
  EXPECT_EQ(error, "");
  // Each field left out in turn, and a last entry reaching past the next offset.
  std::string whole = qmt_test::read_file("state/sub/ep.cursor");
  std::vector<std::string> texts;
  for (const char* field : {"device", "inode", "next", "last-offset", "last-length", "last-crc32"}) {
    std::string t = whole;
    // The newline in front and the space behind pin the name to a whole field at the start of a
    // line.
    std::size_t at = t.find(std::string("\n") + field + " ");
    // Erasing from at + 1 keeps the newline before the field and takes the field's own, so the
    // other lines stay whole.
    t.erase(at + 1, t.find('\n', at + 1) - at);
    texts.push_back(t);
  }
  // Here 5 + 6 = 11 lies past next, 10.
  texts.push_back("qmtlog-cursor 1\ndevice 1\ninode 2\nnext 10\nlast-offset 5\nlast-length 6\nlast-crc32 7\n");
  for (const std::string& t : texts) {
    qmt_test::write_file("bad.cursor", t);
    EXPECT_FALSE(qmtlog::cursor_read("bad.cursor", &back, &error)) << t;
    EXPECT_EQ(error, "bad.cursor: the cursor is damaged") << t;
  }
  qmt_test::write_file("bad.cursor", "something else\n");
  EXPECT_FALSE(qmtlog::cursor_read("bad.cursor", &back, &error));
  EXPECT_EQ(error, "bad.cursor: not a cursor of this version");
}

TEST(CursorCheck, TheFileItDescribesMustBeTheSameWithTheSameLastEntry) {
  std::string last = "last entry bytes";
  // The entry is 16 bytes long, so it starts at 84 and ends at next, 100.
  Cursor c{1, 2, 100, 100 - last.size(), last.size(), qmtlog::cursor_checksum(last)};
  EXPECT_EQ(qmtlog::cursor_check(c, 1, 2, 100, last), CursorState::kGood);
  EXPECT_EQ(qmtlog::cursor_check(c, 1, 2, 5000, last), CursorState::kGood);
  EXPECT_EQ(qmtlog::cursor_check(c, 1, 3, 100, last), CursorState::kReplaced);
  EXPECT_EQ(qmtlog::cursor_check(c, 9, 2, 100, last), CursorState::kReplaced);
  // One byte short of next is enough, even though the last entry's bytes still match.
  EXPECT_EQ(qmtlog::cursor_check(c, 1, 2, 99, last), CursorState::kTruncated);
  // Same length, other checksum; the next case is too short, 10 bytes for 16.
  EXPECT_EQ(qmtlog::cursor_check(c, 1, 2, 200, "last entry byteX"), CursorState::kRewritten);
  EXPECT_EQ(qmtlog::cursor_check(c, 1, 2, 200, "last entry"), CursorState::kRewritten);
}

}  // namespace
