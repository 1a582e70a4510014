/*
 * Checks file records from opening to removal, with and without a CRC, and the status that each
 * kind of failure leaves behind. Many tests go through the open() helper, which prepares the CRC
 * mode, the name and a clean status, and then compare the outcome with one of the expect
 * functions. A protected file begins with four CRC bytes that are verified when it is opened for
 * reading and stay out of the caller's data and byte count. Failures of the platform carry the
 * error number and its text as well as the name of the file. The record must be closed before it
 * is opened again, which is why loops close it on each pass.
 */
#include "storage/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "driver/gcommon.h"
#include "storage/crc.h"
#include "tests/storage/file_fixture.h"

namespace {

using qmt_test::read_file;
using qmt_test::StreamCapture;
using qmt_test::write_file;

class File : public qmt_test::FileTest {
 protected:
  qmt::rc_t open(const std::string& name, std::uint8_t mode, std::uint8_t crc = qmt::FILE_CRC_OFF) {
    // Has to come before the open, because an open record keeps its mode. The default switches the
    // CRC off again after a protected file.
    qmt::file_set_crc_mode(file_, crc);
    qmt::filespec_set_filespec(fs_, name.c_str());
    // Removes an earlier failure, so the status seen afterwards belongs to this open or to what
    // follows it.
    qmt::status_reset(status_);
    return qmt::file_open(file_, fs_, mode, qmt::FILE_TYPE_BINARY, 2, status_);
  }
  qmt::rc_t write(const std::string& data) {
    return qmt::file_write(file_, data.data(), static_cast<std::uint32_t>(data.size()), status_);
  }
  void write_protected(const std::string& name, const std::string& payload) {
    ASSERT_EQ(open(name, qmt::FILE_OPEN_WRITE, qmt::FILE_CRC_ON), 0);
    // A write of zero bytes would be reported by the CRC accumulator, so an empty payload goes
    // straight from open to close.
    if (!payload.empty()) {
      ASSERT_EQ(write(payload), 0);
    }
    ASSERT_EQ(qmt::file_close(file_, status_), 0);
  }
  // Expects the failure in status_: code, primary message and, when named, advanced 1000.
  void expect_failure(qmt::rc_t rc, qmt::msg_index_t message, const char* named) {
    EXPECT_EQ(status_->return_code, rc);
    EXPECT_EQ(status_->primary.index, message);
    // This version hides the fixture's function of the same name with two parameters. Passing null
    // for the name is a check, too: the advanced message must then be unset.
    if (named) {
      EXPECT_EQ(status_->advanced.index, qmt::MSG_FILE_NAME);
      ASSERT_EQ(status_->advanced.repl_count, 1u);
      EXPECT_STREQ(status_->advanced.repl_list[0], named);
    } else {
      EXPECT_EQ(status_->advanced.index, qmt::MSG_UNINITIALIZED);
    }
  }
  // Expects a mapped platform failure with the error number and its text as replacements.
  void expect_platform_failure(int error_number, qmt::rc_t rc, qmt::msg_index_t message, const char* named) {
    expect_failure(rc, message, named);
    // Stops here on a wrong count, since the lines below index the replacement list.
    ASSERT_EQ(status_->primary.repl_count, 2u);
    EXPECT_EQ(std::string(status_->primary.repl_list[0]), std::to_string(error_number));
    EXPECT_STREQ(status_->primary.repl_list[1], std::strerror(error_number));
  }
  int reports() { return qmt_test::count_reports(qmt_test::assert_file()); }
};

TEST_F(File, NewRecordIsClosedWithCrcOffAndEveryAllocationFailureIsClean) {
  EXPECT_EQ(file_->file, nullptr);
  EXPECT_EQ(file_->CRC_mode, qmt::FILE_CRC_OFF);
  EXPECT_EQ(file_->open_mode, 0);
  EXPECT_EQ(file_->open_tag, 0);
  // Record, accumulator, filespec record, filespec text.
  for (std::uint32_t n = 1; n <= 4; ++n) {
    // Each round lets a later allocation fail, so the parts made before it have to be released
    // again for the number of live blocks to match.
    const std::int64_t live = qmt::mem_live_blocks();
    qmt::mem_fail_nth(n);
    EXPECT_EQ(qmt::file_new(), nullptr) << n;
    qmt::mem_fail_nth(0);
    EXPECT_EQ(qmt::mem_live_blocks(), live) << n << ": nothing left behind";
  }
}

TEST_F(File, ProtectedFileCarriesItsCrcLeastSignificantByteFirst) {
  write_protected("abc.bin", "abc");
  // The CRC of "abc" is 0x2C17398C, stored from its lowest byte up as 8C 39 17 2C, followed by the
  // payload. The literal is split so that "abc" is not read as part of the last hex escape.
  EXPECT_EQ(read_file("abc.bin"), std::string("\x8C\x39\x17\x2C" "abc", 7));
  // The count covers the payload of 3 bytes, not the 7 bytes on disk.
  EXPECT_EQ(file_->byte_count, 3u);

  ASSERT_EQ(open("abc.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), 0);
  EXPECT_EQ(file_->open_tag, 2);
  char buffer[4] = {};
  ASSERT_EQ(qmt::file_read(file_, 3, buffer, status_), 0);
  EXPECT_STREQ(buffer, "abc") << "the caller never sees the header";
  EXPECT_EQ(file_->byte_count, 3u);

  // Rewinding shows the header.
  qmt::file_rewind(file_);
  // The rewind goes to the very start of the file and not to the start of the payload, so these
  // four bytes are the stored CRC.
  ASSERT_EQ(qmt::file_read(file_, 4, buffer, status_), 0);
  EXPECT_EQ(std::string(buffer, 4), "\x8C\x39\x17\x2C");
  EXPECT_EQ(qmt::file_close(file_, status_), 0);
  EXPECT_EQ(file_->open_tag, 0);
  EXPECT_EQ(reports(), 0);
}

TEST_F(File, LargeProtectedFileValidatesAcrossManyPieces) {
  std::string payload;
  // Multiplying by 7 runs through all 256 byte values before the pattern repeats, so a lost or
  // shifted piece would show.
  for (int i = 0; i < 5000; ++i) payload.push_back(static_cast<char>(i * 7));
  ASSERT_EQ(open("large.bin", qmt::FILE_OPEN_WRITE, qmt::FILE_CRC_ON), 0);
  // Writing 1500 and then 3500 bytes makes the stored CRC depend on both writes being accumulated
  // in order.
  ASSERT_EQ(write(payload.substr(0, 1500)), 0);
  ASSERT_EQ(write(payload.substr(1500)), 0);
  ASSERT_EQ(qmt::file_close(file_, status_), 0);

  ASSERT_EQ(open("large.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), 0);
  std::vector<char> back(payload.size());
  ASSERT_EQ(qmt::file_read(file_, static_cast<std::uint32_t>(back.size()), back.data(), status_), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), payload);
}

TEST_F(File, EmptyAndAllZeroProtectedFilesValidate) {
  write_protected("empty.bin", "");
  // No payload leaves the CRC at 0, so the file consists of four zero bytes.
  EXPECT_EQ(read_file("empty.bin"), std::string(4, '\0'));
  ASSERT_EQ(open("empty.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), 0);
  char byte;
  std::uint32_t got = 99;
  qmt::flag_t eof = qmt::bFALSE;
  // After the verification the stream stands behind the header, where an empty payload ends at
  // once. The counted read reports this as a condition and not as an error.
  EXPECT_EQ(qmt::file_read(file_, 1, &byte, &got, &eof, status_), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(eof, qmt::bTRUE);
  qmt::file_close(file_, status_);

  // Zero bytes leave the CRC at 0, which equals the zero header, so a file of zeros is valid at
  // any size from 4 up. The payloads here are 0, 1, 1020, 1024 and 2996 bytes.
  for (std::size_t size : {4u, 5u, 1024u, 1028u, 3000u}) {
    write_file("zeros.bin", std::string(size, '\0'));
    EXPECT_EQ(open("zeros.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), 0) << size;
    qmt::file_close(file_, status_);
  }
  EXPECT_EQ(reports(), 0);
}

TEST_F(File, ProtectedFileOfZeroToThreeBytesIsDamaged) {
  // Fewer than four bytes cannot hold the CRC. Three zero bytes are refused as well, so a missing
  // header byte is not taken as zero.
  for (const std::string& content : {std::string(), std::string("\x8C", 1), std::string("\x8C\x39"),
                                     std::string("\0\0\0", 3)}) {
    write_file("short.bin", content);
    EXPECT_EQ(open("short.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), qmt::QMT_RC_ERROR) << content.size();
    expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED, "short.bin");
    EXPECT_EQ(status_->primary.repl_count, 0u);
    EXPECT_EQ(file_->file, nullptr) << "the record is closed again";
  }
}

TEST_F(File, AnyFlippedByteFailsTheCrcAndClosesTheRecord) {
  const std::string payload = "status record payload";
  write_protected("good.bin", payload);
  const std::string good = read_file("good.bin");
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string bad = good;
    // The mask is not zero, so the byte really changes. In the first four positions this alters
    // the stored CRC, further on the computed one; a CRC of 32 bits detects any change confined to
    // one byte.
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    write_file("bad.bin", bad);
    EXPECT_EQ(open("bad.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), qmt::QMT_RC_ERROR) << at;
    expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_CRC_WRONG, "bad.bin");
    EXPECT_EQ(file_->file, nullptr) << at;
  }
  // The record is reusable after a failed open.
  ASSERT_EQ(open("good.bin", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), 0);
  EXPECT_EQ(reports(), 0);
}

TEST_F(File, MissingFileIsMappedWithItsNumberTextAndName) {
  // Both modes must give the same result, because the open itself fails before there is anything
  // to verify.
  for (std::uint8_t crc : {qmt::FILE_CRC_OFF, qmt::FILE_CRC_ON}) {
    EXPECT_EQ(open("no/such.bin", qmt::FILE_OPEN_READ, crc), qmt::QMT_RC_FILE_SYSTEM_ERROR);
    expect_platform_failure(ENOENT, qmt::QMT_RC_FILE_SYSTEM_ERROR, 117, "no/such.bin");
    EXPECT_EQ(file_->file, nullptr);
    EXPECT_STREQ(file_->filespec_desc->filespec, "no/such.bin") << "the file name stays set";
    EXPECT_EQ(file_->open_mode, qmt::FILE_OPEN_READ);
  }
}

TEST_F(File, PermissionDeniedIsItsOwnReturnCode) {
  std::string name;
  if (geteuid() != 0) {
    write_file("locked.bin", "x");
    ASSERT_EQ(chmod("locked.bin", 0), 0);
    name = "locked.bin";
  } else {
    // Root passes permission bits; a read-only kernel attribute still refuses writing.
    name = "/sys/kernel/uevent_seqnum";
    std::FILE* probe = std::fopen(name.c_str(), "w");
    // Saved at once, since fclose and other calls may change errno. The value counts just when the
    // open has failed, which is why the condition below tests probe first.
    int probe_errno = errno;
    if (probe) std::fclose(probe);
    if (probe || probe_errno != EACCES)
      GTEST_SKIP() << "running as root and " << name << " does not refuse writing with EACCES here";
  }
  EXPECT_EQ(open(name, qmt::FILE_OPEN_WRITE), qmt::QMT_RC_PERMISSION_DENIED);
  expect_platform_failure(EACCES, qmt::QMT_RC_PERMISSION_DENIED, 118, name.c_str());
}

TEST_F(File, FullDiskFailsTheWriteOrTheClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  // A small write stays in the stream's buffer: the close finds the full disk.
  ASSERT_EQ(open("/dev/full", qmt::FILE_OPEN_WRITE), 0);
  // Reports success although nothing has reached the device yet, so a writer learns about a full
  // disk for certain only from the result of the close.
  EXPECT_EQ(write("abc"), 0);
  EXPECT_EQ(qmt::file_close(file_, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(ENOSPC, qmt::QMT_RC_FILE_SYSTEM_ERROR, 102, "/dev/full");
  // The record is closed even though the close has failed, so it can be opened again right away.
  EXPECT_EQ(file_->file, nullptr);

  // A write larger than the buffer fails at once and changes nothing.
  ASSERT_EQ(open("/dev/full", qmt::FILE_OPEN_WRITE, qmt::FILE_CRC_ON), 0);
  // Larger than the stream's buffer, so the data goes to the device during this call.
  EXPECT_EQ(write(std::string(65280, 'x')), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(ENOSPC, qmt::QMT_RC_FILE_SYSTEM_ERROR, 102, "/dev/full");
  // The written mark, the byte count and the CRC move on only with a successful write, so they
  // keep describing what the file holds.
  EXPECT_EQ(file_->data_written, qmt::bFALSE);
  EXPECT_EQ(file_->byte_count, 0u);
  EXPECT_EQ(qmt::CRC_get_value(file_->CRC_desc), 0u);
  qmt::file_close(file_, status_);
}

TEST_F(File, FullDiskOfATemporaryFileHasTheTemporaryMessage) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  const char* old = std::getenv("TORVANEX_TEMP");
  // Copied, because the setenv below may invalidate the pointer that getenv has returned.
  std::string saved = old ? old : "";
  setenv("TORVANEX_TEMP", dir_.c_str(), 1);
  // The temporary name is made while the variable points to the test's own directory. The variable
  // is restored before the first assertion, so a failure there cannot leave it changed for later
  // tests.
  qmt::filespec_set_temp_filespec(fs_);
  if (old)
    setenv("TORVANEX_TEMP", saved.c_str(), 1);
  else
    unsetenv("TORVANEX_TEMP");
  ASSERT_EQ(fs_->temp_file, qmt::bTRUE);
  std::string name = fs_->filespec;
  // The link leads the temporary name to the full device. The same error as before then gives
  // message 173 instead of 102, because the filespec is marked as temporary.
  ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);

  ASSERT_EQ(qmt::file_open(file_, fs_, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, 3, status_), 0);
  EXPECT_EQ(write("abc"), 0);
  EXPECT_EQ(qmt::file_close(file_, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(ENOSPC, qmt::QMT_RC_FILE_SYSTEM_ERROR, 173, name.c_str());
}

TEST_F(File, DirectoryGivesAnUnmappedErrorOnEveryPath) {
  ASSERT_EQ(mkdir("adir", 0700), 0);
  EXPECT_EQ(open("adir", qmt::FILE_OPEN_WRITE), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(EISDIR, qmt::QMT_RC_FILE_SYSTEM_ERROR, 104, "adir");

  // Opening for reading succeeds; the read then fails without reaching the end.
  ASSERT_EQ(open("adir", qmt::FILE_OPEN_READ), 0);
  char buffer[4];
  std::uint32_t got = 0;
  qmt::flag_t eof = qmt::bFALSE;
  EXPECT_EQ(qmt::file_read(file_, 4, buffer, &got, &eof, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  // Nothing was read, but the end was not reached either; this flag keeps a failed read apart from
  // an empty file.
  EXPECT_EQ(eof, qmt::bFALSE);
  expect_platform_failure(EISDIR, qmt::QMT_RC_FILE_SYSTEM_ERROR, 104, "adir");
  qmt::status_reset(status_);
  // The exact read must pass on the platform's error here and not call the short read a damaged
  // file.
  EXPECT_EQ(qmt::file_read(file_, 4, buffer, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(EISDIR, qmt::QMT_RC_FILE_SYSTEM_ERROR, 104, "adir");
  qmt::file_close(file_, status_);

  // Protected: the read error ends the verification instead of passing for an empty file.
  EXPECT_EQ(open("adir", qmt::FILE_OPEN_READ, qmt::FILE_CRC_ON), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(EISDIR, qmt::QMT_RC_FILE_SYSTEM_ERROR, 104, "adir");
  EXPECT_EQ(file_->file, nullptr);
  EXPECT_EQ(reports(), 0);
}

TEST_F(File, CountedReadReportsTheEndAsACondition) {
  struct Case {
    std::string content;
    std::uint32_t first;      // bytes read before the counted read of 4
    std::uint32_t got;
    qmt::flag_t eof;
  } cases[] = {
      {"abcdef", 4, 2, qmt::bTRUE},    // 2 bytes left
      {"abcdefgh", 4, 4, qmt::bFALSE},  // exactly 4 left
      {"abcd", 0, 4, qmt::bFALSE},
  };
  // A stream notices its end only when a read asks for more than there is. Reading exactly the
  // last four bytes therefore leaves the flag clear, and a further read is needed to find the end
  // with nothing read.
  for (const auto& c : cases) {
    write_file("data.bin", c.content);
    ASSERT_EQ(open("data.bin", qmt::FILE_OPEN_READ), 0);
    char buffer[8] = {};
    if (c.first) {
      ASSERT_EQ(qmt::file_read(file_, c.first, buffer, status_), 0);
    }
    // Both results start with values that the call cannot give, so they must have been set by it.
    std::uint32_t got = 99;
    qmt::flag_t eof = 7;
    EXPECT_EQ(qmt::file_read(file_, 4, buffer, &got, &eof, status_), 0) << c.content;
    EXPECT_EQ(got, c.got) << c.content;
    EXPECT_EQ(eof, c.eof) << c.content;
    EXPECT_EQ(std::string(buffer, got), c.content.substr(c.first, got));
    EXPECT_EQ(file_->byte_count, c.first + c.got);
    if (!eof) {
      // The next counted read finds the end with nothing read.
      EXPECT_EQ(qmt::file_read(file_, 4, buffer, &got, &eof, status_), 0);
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(eof, qmt::bTRUE);
    }
    qmt::file_close(file_, status_);
  }
  EXPECT_EQ(status_->return_code, qmt::QMT_RC_OKAY);
  EXPECT_EQ(reports(), 0);

  // Already at the end: reported, nothing read, the end again.
  write_file("data.bin", "ab");
  ASSERT_EQ(open("data.bin", qmt::FILE_OPEN_READ), 0);
  char buffer[4];
  std::uint32_t got = 0;
  qmt::flag_t eof = qmt::bFALSE;
  // Asks for 4 bytes where there are 2, which puts the stream at its end. The next read starts
  // from there and is the one that is reported.
  qmt::file_read(file_, 4, buffer, &got, &eof, status_);
  StreamCapture err(stderr);
  EXPECT_EQ(qmt::file_read(file_, 4, buffer, &got, &eof, status_), 0);
  err.finish();
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(eof, qmt::bTRUE);
  EXPECT_EQ(file_->byte_count, 2u);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: feof(file_desc->file) == 0\n"), std::string::npos);
}

TEST_F(File, ExactReadTreatsTheEndAsDamage) {
  write_file("data.bin", "abcdef");
  ASSERT_EQ(open("data.bin", qmt::FILE_OPEN_READ), 0);
  char buffer[4];
  ASSERT_EQ(qmt::file_read(file_, 4, buffer, status_), 0);
  // Two of the four bytes were left. They count as read, so the byte count goes from 4 to 6
  // although the call fails.
  EXPECT_EQ(qmt::file_read(file_, 4, buffer, status_), qmt::QMT_RC_ERROR);
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED, nullptr);
  EXPECT_EQ(file_->byte_count, 6u);

  qmt::status_reset(status_);
  StreamCapture err(stderr);
  EXPECT_EQ(qmt::file_read(file_, 4, buffer, status_), qmt::QMT_RC_ERROR);
  err.finish();
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED, nullptr);
  EXPECT_EQ(file_->byte_count, 6u) << "nothing read";
  // Only the second attempt makes a report, because it begins with the stream already at its end;
  // running into the end is not reported.
  EXPECT_EQ(reports(), 1);
}

TEST_F(File, ReadOfMoreThanTheLimitIsReported) {
  write_file("big.bin", std::string(70000, 'z'));
  ASSERT_EQ(open("big.bin", qmt::FILE_OPEN_READ), 0);
  // As large as the request, so the array holds everything should the read go ahead in spite of
  // the report.
  std::vector<char> buffer(65281);
  StreamCapture err(stderr);
  qmt::file_read(file_, 65281, buffer.data(), status_);
  err.finish();
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: requested_length <= WINMEM_MAX_OFFSET\n"),
            std::string::npos);
}

TEST_F(File, ZeroLengthWriteToAProtectedFileMarksItWritten) {
  ASSERT_EQ(open("zero.bin", qmt::FILE_OPEN_WRITE, qmt::FILE_CRC_ON), 0);
  StreamCapture err(stderr);
  // The write succeeds, and the report comes from the CRC accumulator, which is handed a size of
  // zero.
  EXPECT_EQ(qmt::file_write(file_, "", 0, status_), 0);
  err.finish();
  EXPECT_EQ(file_->data_written, qmt::bTRUE);
  EXPECT_EQ(qmt::CRC_get_value(file_->CRC_desc), 0u);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: buffer_size > 0\n"), std::string::npos);
  EXPECT_EQ(qmt::file_close(file_, status_), 0);
  EXPECT_EQ(read_file("zero.bin"), std::string(4, '\0'));
}

// The second open passes the mode as its documented number, as the endpoint programs
// built against the library's interface table do.
TEST_F(File, AppendKeepsWhatIsThere) {
  struct Case {
    const char* part;
    std::uint8_t mode;
  } cases[] = {{"one ", qmt::FILE_OPEN_APPEND}, {"two", 4}};
  for (const auto& [part, mode] : cases) {
    qmt::filespec_set_filespec(fs_, "log.bin");
    ASSERT_EQ(qmt::file_open(file_, fs_, mode, qmt::FILE_TYPE_BINARY, 3, status_), 0);
    EXPECT_EQ(file_->open_tag, 3);
    ASSERT_EQ(write(part), 0);
    // The count starts anew with each open: it is 4 after "one " and 3 after "two", not the size
    // of the file.
    EXPECT_EQ(file_->byte_count, std::strlen(part));
    ASSERT_EQ(qmt::file_close(file_, status_), 0);
  }
  EXPECT_EQ(read_file("log.bin"), "one two");
  EXPECT_EQ(reports(), 0);
}

TEST_F(File, StandardOutputRecordOnlyFlushesAtClose) {
  // Collects what is written to standard output until finish(), which returns it for the
  // comparison at the end.
  StreamCapture out(stdout);
  ASSERT_EQ(qmt::file_open_stdout(file_, status_), 0);
  EXPECT_STREQ(file_->filespec_desc->filespec, "stdout");
  EXPECT_EQ(file_->open_mode, qmt::FILE_OPEN_WRITE);
  EXPECT_EQ(write("to stdout\n"), 0);
  EXPECT_EQ(qmt::file_close(file_, status_), 0);
  EXPECT_EQ(file_->file, nullptr);
  // Would fail if the close had closed the stream itself instead of flushing it.
  std::fputs("still usable\n", stdout);
  EXPECT_EQ(out.finish(), "to stdout\nstill usable\n");
}

TEST_F(File, MisuseIsReported) {
  write_file("data.bin", "abcd");
  StreamCapture err(stderr);
  ASSERT_EQ(open("data.bin", qmt::FILE_OPEN_READ), 0);
  qmt::file_set_crc_mode(file_, qmt::FILE_CRC_ON);
  EXPECT_EQ(file_->CRC_mode, qmt::FILE_CRC_OFF) << "an open record keeps its mode";
  // Remembered to show that the refused second open neither replaces nor closes the stream in use.
  std::FILE* stream = file_->file;
  EXPECT_EQ(qmt::file_open(file_, fs_, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, status_), qmt::QMT_RC_ERROR);
  EXPECT_EQ(file_->file, stream) << "the open stream is kept, not lost";
  qmt::status_reset(status_);
  // The record is open for reading. The wrong mode is reported, but the write still goes to the
  // stream, whose refusal gives EBADF.
  EXPECT_EQ(write("x"), qmt::QMT_RC_FILE_SYSTEM_ERROR) << "the stream refuses writing";
  expect_platform_failure(EBADF, qmt::QMT_RC_FILE_SYSTEM_ERROR, 345, "data.bin");
  qmt::file_close(file_, status_);
  EXPECT_EQ(qmt::file_close(file_, status_), 0) << "closing a closed record does nothing";

  qmt::filespec_set_filespec(fs_, "data.bin");
  // No open mode has the number 9. It is reported and then given to the platform as an empty mode
  // text, so the caller gets an ordinary platform failure.
  EXPECT_EQ(qmt::file_open(file_, fs_, 9, qmt::FILE_TYPE_BINARY, 2, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(status_->primary.index, 104) << "the platform refuses the empty mode text";
  char bytes[4];
  // Starts at 7 so that the zero below shows that the count is cleared even without a record.
  std::uint32_t got = 7;
  qmt::flag_t at_end = qmt::bTRUE;
  EXPECT_EQ(qmt::file_read(nullptr, sizeof bytes, bytes, status_), qmt::QMT_RC_ERROR) << "no record";
  EXPECT_EQ(qmt::file_read(nullptr, sizeof bytes, bytes, &got, &at_end, status_), qmt::QMT_RC_ERROR);
  EXPECT_EQ(got, 0u);
  err.finish();

  // All the misuse above is collected in one report text. The conditions are compared as they are
  // worded in the library, so rewording one there means changing it here.
  std::string report = qmt_test::assert_file();
  for (const char* text : {"file_desc != NULL", "file_desc->file == NULL", "file_desc->file != NULL", "ASSERT_FALSE",
                           "file_desc->open_mode == FILE_OPEN_WRITE || file_desc->open_mode == FILE_OPEN_APPEND || "
                           "file_desc->open_mode == FILE_OPEN_READWRITE"})
    EXPECT_NE(report.find(std::string("Failed assertion: ") + text + "\n"), std::string::npos) << text;
}

TEST_F(File, MemoryVariantOpensAndRemoves) {
  qmt::filespec_set_filespec(fs_, "mem.bin");
  ASSERT_EQ(qmt::file_open_memory(file_, fs_, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, status_), 0);
  EXPECT_EQ(file_->open_tag, 0);
  ASSERT_EQ(write("kept in memory or on disk"), 0);
  ASSERT_EQ(qmt::file_close(file_, status_), 0);
  ASSERT_TRUE(qmt_test::file_exists("mem.bin"));
  // The record is closed by now but still holds its file name, and that name decides what is
  // removed.
  EXPECT_EQ(qmt::file_remove_memory(file_, status_), 0);
  EXPECT_FALSE(qmt_test::file_exists("mem.bin"));
  EXPECT_EQ(qmt::file_remove_memory(file_, status_), 0) << "a missing file counts as removed";
  EXPECT_FALSE(qmt_test::file_exists("mem.bin")) << "and is not created by emptying it";

  // What cannot be removed is opened for emptying; a directory refuses that too.
  ASSERT_EQ(mkdir("full", 0700), 0);
  // The file inside keeps the directory from being removed.
  write_file("full/inside", "x");
  qmt::filespec_set_filespec(fs_, "full");
  // Puts the name directly into the record, since no open does it here and the removal works with
  // the record's own filespec.
  qmt::filespec_copy(file_->filespec_desc, fs_);
  EXPECT_EQ(qmt::file_remove_memory(file_, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  expect_platform_failure(EISDIR, qmt::QMT_RC_FILE_SYSTEM_ERROR, 104, "full");
  EXPECT_EQ(reports(), 0);
}

}  // namespace

namespace {

// A failure deep in the library carries the trace of the operations it passed through,
// each entered under its function's name.
TEST_F(File, AFailureCarriesTheTraceOfTheOperationsOnTheWay) {
  struct Case {
    bool memory;
    const char* trace;
  } cases[] = {
      {false, "main\nfile_open\nerrmap_map_errno_extended\n"},
      {true, "main\nfile_open_memory\nerrmap_map_errno_extended\n"},
  };
  for (const Case& c : cases) {
    // Begins the call trace anew for each case, with main as its first entry.
    ASSERT_EQ(qmt::gcommon_start(), 0);
    qmt::status_reset(status_);
    qmt::filespec_set_filespec(fs_, "no/such.bin");
    EXPECT_NE(c.memory ? qmt::file_open_memory(file_, fs_, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, status_)
                       : open_file(qmt::FILE_OPEN_READ),
              0);
    // The trace is read after this end, so it has to be held by the status descriptor and not by
    // the running call tree.
    qmt::gcommon_end();
    std::string trace;
    for (std::uint32_t i = 0; i < qmt::calltree_held_names(status_->call_trace); ++i)
      trace += std::string(status_->call_trace->names[i]) + "\n";
    EXPECT_EQ(trace, c.trace);
  }
}

}  // namespace

// A stream handed to a record is read through it and closed with it; a protected record or
// none at all is refused with its report, the stream left to its caller.
TEST_F(File, StreamRecordReadsAndClosesTheStreamItIsGiven) {
  write_file("in.bin", "abcdef");
  std::FILE* stream = std::fopen("in.bin", "rb");
  ASSERT_NE(stream, nullptr);
  // From here on the stream belongs to the record, and file_close closes it; the test must not
  // call fclose on it as well.
  ASSERT_EQ(qmt::file_open_stream(file_, stream, "in.bin", status_), 0);
  char bytes[6] = {};
  EXPECT_EQ(qmt::file_read(file_, 6, bytes, status_), 0);
  EXPECT_EQ(std::string(bytes, 6), "abcdef");
  EXPECT_EQ(file_->byte_count, 6u);
  EXPECT_STREQ(file_->filespec_desc->filespec, "in.bin");
  EXPECT_EQ(qmt::file_close(file_, status_), 0);
  EXPECT_EQ(file_->file, nullptr);

  // A fresh stream is needed, because the first one was closed together with the record.
  stream = std::fopen("in.bin", "rb");
  ASSERT_NE(stream, nullptr);
  StreamCapture err(stderr);
  EXPECT_NE(qmt::file_open_stream(nullptr, stream, "in.bin", status_), 0);
  // Takes effect because the record is closed at this point.
  qmt::file_set_crc_mode(file_, qmt::FILE_CRC_ON);
  EXPECT_NE(qmt::file_open_stream(file_, stream, "in.bin", status_), 0);
  err.finish();
  EXPECT_EQ(file_->file, nullptr);
  std::string report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: file_desc != NULL\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: file_desc->CRC_mode != FILE_CRC_ON\n"), std::string::npos);
  // Both opens were refused, so the stream still belongs to the test and is closed here.
  std::fclose(stream);
}
