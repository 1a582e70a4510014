#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status/require.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/test_support.h"

namespace {

using Codes = std::vector<std::uint8_t>;

class RequireStorage : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    status_ = qmt::status_new();
    qmt::status_set_location(status_, qmt::STATUS_LOCATION_CONSOLE);
    fs_ = qmt::filespec_new();
    qmt::filespec_set_filespec(fs_, "require.bin");
    file_ = qmt::file_new();
    list_ = qmt::require_new();
  }
  void TearDown() override {
    if (file_->file) qmt::file_close(file_, status_);
    qmt::require_delete(list_);
    qmt::file_delete(file_);
    qmt::filespec_delete(fs_);
    qmt::status_delete(status_);
    TempDirTest::TearDown();
  }
  std::string save(const Codes& codes) {
    qmt::require_desc* source = qmt::require_new();
    for (auto c : codes) qmt::require_add_item(source, c);
    EXPECT_EQ(qmt::file_open(file_, fs_, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, 3, status_), 0);
    EXPECT_EQ(qmt::require_save(source, file_, status_), 0);
    EXPECT_EQ(qmt::file_close(file_, status_), 0);
    qmt::require_delete(source);
    return qmt_test::read_file("require.bin");
  }
  qmt::rc_t load(const std::string& content) {
    qmt_test::write_file("require.bin", content);
    EXPECT_EQ(qmt::file_open(file_, fs_, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, status_), 0);
    qmt::status_reset(status_);
    return qmt::require_load(list_, file_, status_);
  }
  Codes codes() const { return Codes(list_->list, list_->list + list_->length); }
  qmt::status_desc* status_ = nullptr;
  qmt::filespec_desc* fs_ = nullptr;
  qmt::file_desc* file_ = nullptr;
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
    qmt::require_add_item(list_, 7);
    EXPECT_EQ(load(c.content), qmt::QMT_RC_ERROR) << c.content.size();
    EXPECT_EQ(status_->primary.index, qmt::MSG_FILE_DAMAGED);
    EXPECT_EQ(list_->length, 0u);
    EXPECT_EQ(file_->byte_count, c.bytes_read);
    qmt::file_close(file_, status_);
  }
}

}  // namespace
