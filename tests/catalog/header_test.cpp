/*
 * Tests the common file header in both directions: a notice stored as a string field, four marker
 * bytes and a type byte. One test saves a header and compares the file with bytes put together
 * here; the others write such bytes, whole or damaged, to a file and load them. A load opens the
 * file anew, so the loops close it before the next case.
 */
#include "catalog/header.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/copyrite.h"
#include "diag/msgnum.h"
#include "tests/support/file_bytes.h"
#include "tests/storage/file_fixture.h"

namespace {

using qmt_test::StreamCapture;

class Header : public qmt_test::FileTest {
 protected:
  // The header of the given parts, as a file would hold it.
  static std::string header_bytes(const std::string& notice, const std::string& marker, std::uint8_t type) {
    return qmt_test::field(notice) + marker + static_cast<char>(type);
  }
  qmt::rc_t load(const std::string& bytes, std::uint8_t expected, std::uint8_t* found) {
    open_read(bytes);
    // Clears what the case before left, so that a message found afterwards belongs to this load.
    qmt::status_reset(status_);
    return qmt::header_load_extended(file_, expected, found, status_);
  }
  const std::string marker_ = qmt_test::kMarker;
};

TEST_F(Header, SaveWritesNoticeMarkerAndType) {
  ASSERT_EQ(open_file(qmt::FILE_OPEN_WRITE), 0);
  ASSERT_EQ(qmt::header_save(file_, qmt::HEADER_TYPE_CATALOG, status_), 0);
  const std::string bytes = close_and_read();
  EXPECT_EQ(bytes, header_bytes(qmt::notice_get(), marker_, 4));
  // 2 bytes of count, 42 of notice, 1 zero byte, 4 of marker and 1 of type make 50. The count of
  // 45 covers itself and the zero byte: 2 + 42 + 1.
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x00\x2D", 2)) << "count 45 for the 42-character notice";
}

TEST_F(Header, TypeIsAcceptedByTheRulesAndAlwaysReported) {
  // Expecting 0 accepts whatever type is stored; 5 also accepts a stored 1, and 6 a stored 2. This
  // does not work in reverse: expecting 1 refuses a stored 5.
  struct Case {
    std::uint8_t expected, stored;
    bool accepted;
  } cases[] = {
      {4, 4, true},  {4, 3, false}, {0, 0, true},  {0, 200, true}, {5, 5, true}, {5, 1, true},
      {5, 2, false}, {6, 6, true},  {6, 2, true},  {6, 1, false},  {1, 5, false}, {2, 6, false},
  };
  for (const Case& c : cases) {
    // No case stores 0xEE, so a match below proves that the load wrote the type, even when it
    // refused it.
    std::uint8_t found = 0xEE;
    qmt::rc_t rc = load(header_bytes(qmt::notice_get(), marker_, c.stored), c.expected, &found);
    EXPECT_EQ(rc, c.accepted ? 0 : 1) << int(c.expected) << " " << int(c.stored);
    EXPECT_EQ(found, c.stored);
    if (!c.accepted) expect_failure(1, qmt::MSG_HEADER_TYPE_WRONG);
    EXPECT_EQ(qmt::file_close(file_, status_), 0);
  }
  EXPECT_EQ(load(header_bytes(qmt::notice_get(), marker_, 4), 4, nullptr), 0) << "found_type may be null";
}

TEST_F(Header, DamagedHeadersFailWithTheirMessage) {
  const std::string notice = qmt::notice_get();
  // Message 0 marks a header that must load. The cuts follow the layout: the notice field fills
  // bytes 0 to 44, the marker 45 to 48, the type is byte 49. So 48 bytes lack the last marker
  // byte, and 49 lack just the type.
  struct Case {
    const char* what;
    std::string bytes;
    qmt::msg_index_t message;
  } cases[] = {
      {"notice differs behind 32", header_bytes(notice.substr(0, 32) + "!", marker_, 4), 0},
      {"notice of 64 characters", header_bytes(notice.substr(0, 32) + std::string(32, 'x'), marker_, 4), 0},
      {"notice longer than the area", header_bytes(notice + std::string(100, 'x'), marker_, 4), 0},
      {"notice shorter than 32", header_bytes(notice.substr(0, 31), marker_, 4), qmt::MSG_HEADER_NOTICE_WRONG},
      {"notice differs early", header_bytes("x" + notice.substr(1), marker_, 4), qmt::MSG_HEADER_NOTICE_WRONG},
      {"wrong marker", header_bytes(notice, std::string("\x07\x14\x43\x1B", 4), 4), qmt::MSG_RECORD_MARKER_WRONG},
      {"ends in the notice", header_bytes(notice, "", 4).substr(0, 20), qmt::MSG_FILE_DAMAGED},
      {"ends in the marker", header_bytes(notice, marker_, 4).substr(0, 48), qmt::MSG_FILE_DAMAGED},
      {"no type byte", header_bytes(notice, marker_, 4).substr(0, 49), qmt::MSG_FILE_DAMAGED},
      {"empty file", "", qmt::MSG_FILE_DAMAGED},
  };
  StreamCapture err(stderr);
  for (const Case& c : cases) {
    qmt::rc_t rc = load(c.bytes, 4, nullptr);
    EXPECT_EQ(rc, c.message == 0 ? 0 : 1) << c.what;
    if (c.message != 0) expect_failure(1, c.message);
    qmt::file_close(file_, status_);
  }
}

}  // namespace
