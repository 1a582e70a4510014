// A file record, a filespec record (naming data.bin) and a status descriptor at the
// console for each test, in the test's temporary working directory.
#pragma once

#include <string>

#include "diag/msgnum.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/test_support.h"

namespace qmt_test {

class FileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    status_ = qmt::status_new();
    ASSERT_NE(status_, nullptr);
    qmt::status_set_location(status_, qmt::STATUS_LOCATION_CONSOLE);
    fs_ = qmt::filespec_new();
    qmt::filespec_set_filespec(fs_, "data.bin");
    file_ = qmt::file_new();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    if (file_->file) qmt::file_close(file_, status_);
    qmt::file_delete(file_);
    qmt::filespec_delete(fs_);
    qmt::status_delete(status_);
    TempDirTest::TearDown();
  }
  // Opens the file named by fs_ as the log writer (write, append) or the readers do.
  qmt::rc_t open_file(std::uint8_t mode) {
    return qmt::file_open(file_, fs_, mode, qmt::FILE_TYPE_BINARY, mode == qmt::FILE_OPEN_READ ? 2 : 3, status_);
  }
  // Gives the file named by fs_ this content and opens it for reading.
  void open_read(const std::string& content) {
    write_file(fs_->filespec, content);
    ASSERT_EQ(open_file(qmt::FILE_OPEN_READ), 0);
  }
  std::string close_and_read() {
    EXPECT_EQ(qmt::file_close(file_, status_), 0);
    return read_file(fs_->filespec);
  }
  // Expects a failure of the storage layer itself: code and message, no replacements.
  void expect_failure(qmt::rc_t rc, qmt::msg_index_t message) {
    EXPECT_EQ(status_->return_code, rc);
    EXPECT_EQ(status_->primary.index, message);
    EXPECT_EQ(status_->primary.repl_count, 0u);
  }

  qmt::status_desc* status_ = nullptr;
  qmt::filespec_desc* fs_ = nullptr;
  qmt::file_desc* file_ = nullptr;
};

}  // namespace qmt_test
