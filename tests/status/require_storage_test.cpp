/*
 * Tests the stored form of a code list: a four-byte big-endian length, then one byte per code.
 * save writes a separate list and returns the file's bytes, while load reads given bytes into the
 * fixture's list, so either direction can be checked alone. load leaves the file open, and the
 * tests close it before they open the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status/require.h"
#include "tests/storage/file_fixture.h"

namespace {

using Codes = std::vector<std::uint8_t>;

class RequireStorage : public qmt_test::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    list_ = qmt::require_new();
  }
  void TearDown() override {
    qmt::require_delete(list_);
    FileTest::TearDown();
  }
  std::string save(const Codes& codes) {
    qmt::require_desc* source = qmt::require_new();
    for (auto c : codes) qmt::require_add_item(source, c);
    EXPECT_EQ(open_file(qmt::FILE_OPEN_WRITE), 0);
    EXPECT_EQ(qmt::require_save(source, file_, status_), 0);
    qmt::require_delete(source);
    return close_and_read();
  }
  qmt::rc_t load(const std::string& content) {
    open_read(content);
    qmt::status_reset(status_);
    return qmt::require_load(list_, file_, status_);
  }
  Codes codes() const { return Codes(list_->list, list_->list + list_->length); }
  qmt::require_desc* list_ = nullptr;
};

TEST_F(RequireStorage, StoredFormIsLengthThenCodes) {
  EXPECT_EQ(save({}), std::string(4, '\0'));
  EXPECT_EQ(load(std::string(4, '\0')), 0);
  EXPECT_EQ(list_->length, 0u);
  qmt::file_close(file_, status_);

  const std::string three = save({0x12, 0x1A, 0x05});
  EXPECT_EQ(three, std::string("\x00\x00\x00\x03\x12\x1A\x05", 7));
  EXPECT_EQ(load(three), 0);
  EXPECT_EQ(codes(), (Codes{0x12, 0x1A, 0x05}));
  qmt::file_close(file_, status_);

  // 255 codes are the longest list, and the values 0 to 254 include a zero byte, which must not
  // end the list.
  Codes full(255);
  for (int i = 0; i < 255; ++i) full[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(load(save(full)), 0);
  EXPECT_EQ(codes(), full);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

TEST_F(RequireStorage, DamagedStoredListsAreRefusedAndLeftEmpty) {
  struct Case {
    std::string content;
    std::uint32_t bytes_read;
  } cases[] = {
      {std::string("\x00\x00\x01\x00", 4) + std::string(256, 'c'), 4},  // 256 codes
      {std::string("\xFF\xFF\xFF\xFF", 4) + std::string(8, 'c'), 4},    // negative length
      {std::string("\x00\x00\x00\x05" "ab", 6), 6},                     // codes missing
      {std::string("\x00\x00", 2), 2},                                  // length missing
  };
  for (const auto& c : cases) {
    // A code put in beforehand makes the empty list below meaningful: the refused load has to
    // clear it.
    qmt::require_add_item(list_, 7);
    EXPECT_EQ(load(c.content), qmt::QMT_RC_ERROR) << c.content.size();
    expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
    EXPECT_EQ(list_->length, 0u);
    // A length out of range is refused after its four bytes, before a code is read; a file that is
    // too short is read to its end.
    EXPECT_EQ(file_->byte_count, c.bytes_read);
    qmt::file_close(file_, status_);
  }
}

}  // namespace
