/*
 * Checks how system error numbers become return codes and message numbers, and how the result is
 * captured in a status together with the caller's place and the file name. The first tests call
 * the mapping and the text function directly. The capture tests hand over a status and a file
 * specification, then read the primary message for the error and the advanced message for the
 * file, resetting the status before they capture again.
 */
#include "diag/errmap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diag/msgnum.h"
#include "tests/storage/file_fixture.h"

namespace {

const char kCaller[] = "&(#) caller.cpp V2.5, 01-Jan-27";

TEST(Errmap, RowsAreMatchedByConditionName) {
  using namespace qmt;
  // Each number is mapped twice, for an ordinary and for a temporary file. The return code is the
  // same both times; only ENOMEM and ENOSPC change their message. Numbers that name no error, such
  // as 0 and 99999, get the general file system message and code 7.
  struct Case {
    int error_number;
    qmt::rc_t rc;
    qmt::msg_index_t message;
    qmt::msg_index_t temp_message;
  } cases[] = {
      {ENOENT, 7, MSG_NO_SUCH_FILE, MSG_NO_SUCH_FILE},
      {EBADF, 7, MSG_BAD_HANDLE, MSG_BAD_HANDLE},
      {ENOMEM, 7, MSG_NO_SPACE, MSG_NO_TEMP_SPACE},
      {EACCES, 16, MSG_NO_ACCESS, MSG_NO_ACCESS},
      {EEXIST, 7, MSG_FILE_EXISTS, MSG_FILE_EXISTS},
      {EMFILE, 7, MSG_BAD_HANDLE, MSG_BAD_HANDLE},
      {ENOSPC, 7, MSG_NO_SPACE, MSG_NO_TEMP_SPACE},
      {EROFS, 7, MSG_NO_ACCESS, MSG_NO_ACCESS},
      {EINVAL, 7, MSG_FILE_SYSTEM, MSG_FILE_SYSTEM},
      {EISDIR, 7, MSG_FILE_SYSTEM, MSG_FILE_SYSTEM},
      {0, 7, MSG_FILE_SYSTEM, MSG_FILE_SYSTEM},
      {99999, 7, MSG_FILE_SYSTEM, MSG_FILE_SYSTEM},
  };
  for (const auto& c : cases) {
    qmt::msg_index_t index = 0;
    EXPECT_EQ(qmt::errmap_map_errno(c.error_number, qmt::bFALSE, &index), c.rc) << c.error_number;
    EXPECT_EQ(index, c.message) << c.error_number;
    // index still holds the first result here, so for ENOSPC the call must replace MSG_NO_SPACE
    // with MSG_NO_TEMP_SPACE.
    EXPECT_EQ(qmt::errmap_map_errno(c.error_number, qmt::bTRUE, &index), c.rc) << c.error_number;
    EXPECT_EQ(index, c.temp_message) << c.error_number;
  }
}

TEST(Errmap, ErrorTextIsThePlatformTextCutAndTerminated) {
  char text[qmt::ERRMAP_TEXT_SIZE];
  qmt::errmap_get_error_text(ENOENT, text, sizeof text);
  EXPECT_STREQ(text, std::strerror(ENOENT));
  char small[6];
  // Six bytes hold five characters and the terminator: "No such file or directory" would become
  // "No su". The filler makes a missing terminator show up in the comparison.
  std::memset(small, '#', sizeof small);
  qmt::errmap_get_error_text(ENOENT, small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(std::strerror(ENOENT)).substr(0, 5));
}

using ErrmapCapture = qmt_test::FileTest;

TEST_F(ErrmapCapture, CapturesNumberAndTextAtTheCallersPlaceAndNamesTheFile) {
  qmt::filespec_set_filespec(fs_, "data/log.bin");
  EXPECT_EQ(qmt::errmap_map_errno_extended(status_, EINVAL, fs_, kCaller, 321), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(status_->return_code, qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(status_->primary.index, qmt::MSG_FILE_SYSTEM);
  // The message takes two texts, first the number in decimal and then the platform's wording. The
  // count is asserted first so that no absent entry is read.
  ASSERT_EQ(status_->primary.repl_count, 2u);
  EXPECT_EQ(std::string(status_->primary.repl_list[0]), std::to_string(EINVAL));
  EXPECT_EQ(std::string(status_->primary.repl_list[1]), std::strerror(EINVAL));
  // The place recorded is the one passed in, kept whole, and not a place inside the mapping code.
  EXPECT_STREQ(status_->file_name, kCaller);
  EXPECT_EQ(status_->file_line, 321);
  EXPECT_EQ(status_->advanced.index, qmt::MSG_FILE_NAME);
  ASSERT_EQ(status_->advanced.repl_count, 1u);
  EXPECT_STREQ(status_->advanced.repl_list[0], "data/log.bin");
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

TEST_F(ErrmapCapture, TemporaryFilesGetTheirOwnFullDiskMessage) {
  // The file specification itself carries the temporary mark, so the caller passes no separate
  // flag.
  qmt::filespec_set_temp_filespec(fs_);
  qmt::errmap_map_errno_extended(status_, ENOSPC, fs_, kCaller, 1);
  EXPECT_EQ(status_->primary.index, qmt::MSG_NO_TEMP_SPACE);
  qmt::status_reset(status_);
  qmt::filespec_set_filespec(fs_, "ordinary.bin");
  qmt::errmap_map_errno_extended(status_, ENOSPC, fs_, kCaller, 1);
  EXPECT_EQ(status_->primary.index, qmt::MSG_NO_SPACE);
  qmt::status_reset(status_);
  // A null file specification counts as an ordinary file.
  qmt::errmap_map_errno_extended(status_, ENOSPC, nullptr, kCaller, 1);
  EXPECT_EQ(status_->primary.index, qmt::MSG_NO_SPACE);
}

TEST_F(ErrmapCapture, NoAdvancedMessageWithoutAFileName) {
  EXPECT_EQ(qmt::errmap_map_errno_extended(status_, EACCES, nullptr, kCaller, 1), qmt::QMT_RC_PERMISSION_DENIED);
  EXPECT_EQ(status_->primary.index, qmt::MSG_NO_ACCESS);
  EXPECT_EQ(status_->advanced.index, qmt::MSG_UNINITIALIZED);
  qmt::status_reset(status_);
  qmt::filespec_set_filespec(fs_, "");
  // An empty name is treated like a null specification: the primary message is set and the
  // advanced one stays unset.
  qmt::errmap_map_errno_extended(status_, ENOENT, fs_, kCaller, 1);
  EXPECT_EQ(status_->primary.index, qmt::MSG_NO_SUCH_FILE);
  EXPECT_EQ(status_->advanced.index, qmt::MSG_UNINITIALIZED);
}

}  // namespace
