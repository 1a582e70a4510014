/*
 * Pins down two parts of the file header: how much of the notice counts in a comparison, and which
 * four bytes mark a record of a given number.
 */
#include "catalog/copyrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Index 31 holds the last character that counts: a change there fails, while a text cut right
// behind it passes.
TEST(Copyrite, NoticeIsComparedOverItsFirst32Bytes) {
  const std::string notice = qmt::notice_get();
  ASSERT_EQ(notice.size(), qmt::NOTICE_LENGTH);
  struct Case {
    std::string text;
    bool equal;
  } cases[] = {
      {notice, true},
      {notice.substr(0, 32), true},
      {notice.substr(0, 32) + "something else entirely", true},
      {notice.substr(0, 31), false},
      {"", false},
      {"X" + notice.substr(1), false},
      {notice.substr(0, 31) + "X" + notice.substr(32), false},
  };
  for (const Case& c : cases) EXPECT_EQ(qmt::notice_compare(c.text.c_str()) == 0, c.equal) << c.text;
}

TEST(Copyrite, RecordMarkers) {
  const unsigned char header_marker[] = {0x07, 0x14, 0x43, 0x1A};
  const unsigned char swapped[] = {0x43, 0x14, 0x1A, 0x07};
  const unsigned char zero[] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(qmt::record_marker_get(0), header_marker, 4), 0);
  EXPECT_EQ(std::memcmp(qmt::record_marker_get(1), header_marker, 4), 0);
  EXPECT_EQ(std::memcmp(qmt::record_marker_get(2), swapped, 4), 0);
  // Numbers from 3 up have no marker of their own, yet the result must still point to four
  // readable bytes.
  for (std::uint32_t n : {3u, 4u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(std::memcmp(qmt::record_marker_get(n), zero, 4), 0) << n;
}

}  // namespace
