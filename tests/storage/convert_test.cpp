/*
 * Checks how integers, strings and doubles are turned into stored bytes and back, first in plain
 * memory and then through a file record. The ConvertBuffer tests work on local arrays and look for
 * the assertion reports that damaged fields leave behind. The ConvertFile tests either save,
 * close, reopen and load, or load bytes written by hand, so the stored layout is pinned down
 * independently of the save functions. Both groups share that layout: integers are big-endian, and
 * a string is a two-byte count, its characters and a zero byte. A double is stored as such a
 * string.
 */
#include "storage/convert.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/mem.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/storage/file_fixture.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;
using Bytes = std::vector<std::uint8_t>;


class ConvertBuffer : public qmt_test::TempDirTest {
 protected:
  // Counts the reports made so far, so the place of the call matters: the doubles test calls it
  // before it provokes reports of its own.
  int reports() { return qmt_test::count_reports(qmt_test::assert_file()); }
};

TEST_F(ConvertBuffer, IntegersAreBigEndian) {
  std::uint8_t b[8];
  // 258 is 1 * 256 + 2, so its two bytes differ and a swapped order would show. Likewise 300 is 1
  // * 256 + 44, and 44 is 0x2C.
  qmt::convert_store_int16_in_buffer(258, b);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x01, 0x02}));
  qmt::convert_store_int16_in_buffer(300, b);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x01, 0x2C}));
  EXPECT_EQ(qmt::convert_get_int16_from_buffer(b), 300);
  qmt::convert_store_int32_in_buffer(1, b);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0, 0, 0, 1}));
  // A negative value is stored in two's complement, so -2 becomes 0xFFFFFFFE and must come back
  // with its sign.
  qmt::convert_store_int32_in_buffer(-2, b);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(qmt::convert_get_int32_from_buffer(b), -2);

  // The nonzero filler makes sure that the eight zero bytes expected below come from the call and
  // are not left over.
  std::memset(b, 0x77, sizeof b);
  EXPECT_EQ(qmt::convert_store_int64_in_buffer(0x1122334455667788LL, b), 8u);
  EXPECT_EQ(Bytes(b, b + 8), Bytes(8, 0));
}

TEST_F(ConvertBuffer, StringsCarryTheirCountAndTerminator) {
  std::uint8_t b[16];
  // The count covers the whole field: two bytes for itself, the characters and the terminator. An
  // empty string therefore gives 2 + 0 + 1 = 3, and "abc" gives 2 + 3 + 1 = 6. The same number is
  // returned, so a caller can add it to its position in the buffer.
  EXPECT_EQ(qmt::convert_store_string_in_buffer("", b), 3u);
  EXPECT_EQ(Bytes(b, b + 3), (Bytes{0x00, 0x03, 0x00}));
  EXPECT_EQ(qmt::convert_store_string_in_buffer("abc", b), 6u);
  EXPECT_EQ(Bytes(b, b + 6), (Bytes{0x00, 0x06, 'a', 'b', 'c', 0x00}));

  char out[8];
  // The return value is the number of buffer bytes stepped over, not the length of the text.
  EXPECT_EQ(qmt::convert_get_string_from_buffer(out, sizeof out, b), 6u);
  EXPECT_STREQ(out, "abc");
  char* copy = nullptr;
  // This form allocates the text itself, and the caller has to release it with mem_free.
  EXPECT_EQ(qmt::convert_get_newstr_from_buffer(&copy, b), 6u);
  EXPECT_STREQ(copy, "abc");
  qmt::mem_free(copy, "test", __LINE__);
  EXPECT_EQ(reports(), 0);
}

TEST_F(ConvertBuffer, DamagedBufferFieldsAreReportedAndStayInBounds) {
  // Each row breaks one rule of the field. In the first, a count of 9 means 6 characters, but a
  // destination of 4 holds 3 and a terminator, so "abc" arrives while all 9 bytes are stepped
  // over. A zero inside the characters ends the text early, yet the full count is still consumed.
  // A count below 3 cannot describe a string: the text is empty and just the 2 count bytes are
  // passed.
  struct Case {
    Bytes field;
    std::uint32_t size;       // destination size
    std::uint32_t converted;  // bytes stepped over
    std::string text;
    // The failed condition exactly as it is worded in the converter; rewording an assertion there
    // means changing it here, too.
    const char* report;
  } cases[] = {
      {{0x00, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 0}, 4, 9, "abc", "string_length < string_size"},
      {{0x00, 0x06, 'a', 'b', 'c', 'X'}, 8, 6, "abc", "buffer[INT16_SIZE + string_length] == '\\0'"},
      {{0x00, 0x06, 'a', 0, 'c', 0}, 8, 6, "a", "memchr(buffer + INT16_SIZE, '\\0', string_length) == NULL"},
      {{0x00, 0x02, 'a', 'b'}, 8, 2, "", "*count >= CONVERT_STRING_OVERHEAD"},
      {{0x00, 0x00}, 8, 2, "", "*count >= CONVERT_STRING_OVERHEAD"},
  };
  for (const auto& c : cases) {
    // Without this, a report left by an earlier row could satisfy the search below.
    std::remove("assert.err");
    char out[8];
    // With no zero byte in the array beforehand, the terminator that ends the text has to be
    // written by the call.
    std::memset(out, '#', sizeof out);
    StreamCapture err(stderr);
    EXPECT_EQ(qmt::convert_get_string_from_buffer(out, c.size, c.field.data()), c.converted) << c.report;
    err.finish();
    EXPECT_EQ(std::string(out), c.text) << c.report;
    EXPECT_NE(qmt_test::assert_file().find(std::string("Failed assertion: ") + c.report + "\n"), std::string::npos)
        << c.report << "\n" << qmt_test::assert_file();
  }
  // The new-string form reports the same and never hands out an unterminated text.
  const Bytes unterminated{0x00, 0x06, 'a', 'b', 'c', 'X'};
  char* copy = nullptr;
  StreamCapture err(stderr);
  EXPECT_EQ(qmt::convert_get_newstr_from_buffer(&copy, unterminated.data()), 6u);
  const Bytes short_count{0x00, 0x01};
  // Starts as a non-null value that is never dereferenced, so finding null afterwards proves that
  // the call has set it.
  char* none = reinterpret_cast<char*>(1);
  EXPECT_EQ(qmt::convert_get_newstr_from_buffer(&none, short_count.data()), 2u);
  err.finish();
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(none, nullptr);
  qmt::mem_free(copy, "test", __LINE__);
}

TEST_F(ConvertBuffer, NewStringWithoutMemoryIsReported) {
  std::uint8_t b[8];
  qmt::convert_store_string_in_buffer("abc", b);
  char* copy = reinterpret_cast<char*>(1);
  StreamCapture err(stderr);
  // Makes the next allocation fail; the call with 0 switches this off again before anything else
  // allocates.
  qmt::mem_fail_nth(1);
  // The field is still stepped over in full, so a caller reading several fields stays in position
  // even though it got no copy.
  EXPECT_EQ(qmt::convert_get_newstr_from_buffer(&copy, b), 6u);
  qmt::mem_fail_nth(0);
  err.finish();
  EXPECT_EQ(copy, nullptr);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: *string != 0L\n"), std::string::npos);
}

TEST_F(ConvertBuffer, DoublesAreTheirSixteenDigitText) {
  std::uint8_t b[32];
  // "1.0000000000000000e+00" has 22 characters; with two count bytes and the terminator that makes
  // 25, or 0x19. The terminator is thus at index 24.
  EXPECT_EQ(qmt::convert_store_double_in_buffer(1.0, b), 25u);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x00, 0x19}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 2)), "1.0000000000000000e+00");
  EXPECT_EQ(b[24], 0);

  // Sixteen digits after the point are seventeen significant ones, enough to bring back the
  // identical double. The list includes the largest finite value, the smallest subnormal one and
  // 0.1, which has no exact binary form.
  for (double v : {1.0, -2.5e-300, 0.1, 1.7976931348623157e308, -0.0, 4.9e-324}) {
    std::uint32_t stored = qmt::convert_store_double_in_buffer(v, b);
    double back = 99.0;
    EXPECT_EQ(qmt::convert_get_double_from_buffer(&back, b), stored);
    EXPECT_EQ(back, v);
  }
  // A sign and a three-digit exponent give the longest text, 24 characters, and so a field of 27
  // bytes.
  EXPECT_EQ(qmt::convert_store_double_in_buffer(-2.5e-300, b), 27u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 2)), "-2.5000000000000000e-300");
  EXPECT_EQ(reports(), 0);

  // Stored as a plain string, "12abc" takes 2 + 5 + 1 = 8 bytes, and all 8 are stepped over
  // although the text is refused. The value becomes 0.0 here, whereas loading the same text from a
  // file keeps the 12.
  qmt::convert_store_string_in_buffer("12abc", b);
  double value = 99.0;
  StreamCapture err(stderr);
  EXPECT_EQ(qmt::convert_get_double_from_buffer(&value, b), 8u);
  EXPECT_EQ(qmt::convert_store_double_in_buffer(1.0, nullptr), 0u);
  err.finish();
  EXPECT_EQ(value, 0.0);
  std::string report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: 0 || myassert_log(\"%s\", temp_string)\nLog was: 12abc\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Failed assertion: buffer != NULL\n"), std::string::npos);
}

class ConvertFile : public qmt_test::FileTest {
 protected:
  // A failed ASSERT in a helper leaves just the helper, and the test itself goes on. Both helpers
  // need a closed record, since file_open refuses one that is already open.
  void open_write() { ASSERT_EQ(open_file(qmt::FILE_OPEN_WRITE), 0); }
  void reopen() { ASSERT_EQ(open_file(qmt::FILE_OPEN_READ), 0); }
};

TEST_F(ConvertFile, SavedFieldsLoadBack) {
  open_write();
  ASSERT_EQ(qmt::convert_save_int16(258, file_, status_), 0);
  ASSERT_EQ(qmt::convert_save_int32(-2, file_, status_), 0);
  ASSERT_EQ(qmt::convert_save_byte(0xAB, file_, status_), 0);
  ASSERT_EQ(qmt::convert_save_string("abc", file_, status_), 0);
  ASSERT_EQ(qmt::convert_save_string("", file_, status_), 0);
  ASSERT_EQ(qmt::convert_save_double(1.0, file_, status_), 0);
  // The length of 18 is given because the literal contains zero bytes, which would otherwise end
  // it. It is split before "abc" because a, b and c are hex digits and would be taken into the
  // \x06 escape.
  const std::string expected = std::string("\x01\x02\xFF\xFF\xFF\xFE\xAB\x00\x06" "abc\x00\x00\x03\x00\x00\x19", 18) +
                               "1.0000000000000000e+00" + std::string(1, '\0');
  EXPECT_EQ(close_and_read(), expected);

  open_read(expected);
  // A value that no load is expected to give, so the zero checked next must have been stored by
  // the call.
  qmt::rc_t rc = 99;
  EXPECT_EQ(qmt::convert_load_int16(&rc, file_, status_), 258);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(qmt::convert_load_int32(&rc, file_, status_), -2);
  EXPECT_EQ(qmt::convert_load_byte(&rc, file_, status_), 0xAB);
  char text[8];
  EXPECT_EQ(qmt::convert_load_string(text, sizeof text, file_, status_), 0);
  EXPECT_STREQ(text, "abc");
  char* empty = nullptr;
  // An empty string arrives as an allocated text of length zero, not as null, so it has to be
  // released as well.
  EXPECT_EQ(qmt::convert_load_newstr(&empty, file_, status_), 0);
  EXPECT_STREQ(empty, "");
  qmt::mem_free(empty, "test", __LINE__);
  EXPECT_EQ(qmt::convert_load_double(&rc, file_, status_), 1.0);
  EXPECT_EQ(rc, 0);
  // At the end of the file the value is 0, which could also be a stored number; the code in rc is
  // what tells the two apart.
  EXPECT_EQ(qmt::convert_load_int16(&rc, file_, status_), 0) << "nothing left";
  EXPECT_EQ(rc, qmt::QMT_RC_ERROR);
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

// The numbers may be read without a place for the code: the value still arrives; only
// the byte's and the double's reads report the missing place.
TEST_F(ConvertFile, NumbersLoadWithoutAPlaceForTheCode) {
  open_read(std::string("\x01\x02\xFF\xFF\xFF\xFE\xAB\x00\x19", 9) + "1.0000000000000000e+00" + std::string(1, '\0'));
  EXPECT_EQ(qmt::convert_load_int16(nullptr, file_, status_), 258);
  EXPECT_EQ(qmt::convert_load_int32(nullptr, file_, status_), -2);
  // The count runs over the whole test: the two integer loads add nothing, then the byte and the
  // double add one report each.
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
  EXPECT_EQ(qmt::convert_load_byte(nullptr, file_, status_), 0xAB);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 1);
  EXPECT_EQ(qmt::convert_load_double(nullptr, file_, status_), 1.0);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 2);
}

TEST_F(ConvertFile, OverlongStringIsShortenedAndTheWholeFieldConsumed) {
  struct Case {
    std::string stored;
    std::uint32_t size;
    std::string loaded;
  } cases[] = {
      {"abcdefghij", 8, "abcd..."},
      {"abcdefg", 8, "abcdefg"},  // exactly string_size - 1: no shortening
      {"abcdefgh", 8, "abcd..."},
      {std::string(30, 'x') + "END", 8, "xxxx..."},  // the rest is skipped in several pieces
      {"abcdefghij", 4, "..."},
  };
  // With a size of 8, seven characters fit, and for a longer text the last three of them become
  // dots: "abcdefghij" gives "abcd" and "...". With a size of 4 there is room for the dots alone.
  // The number saved behind each string shows whether the load has skipped the rest of the field.
  for (const auto& c : cases) {
    open_write();
    qmt::convert_save_string(c.stored.c_str(), file_, status_);
    qmt::convert_save_int16(0x1234, file_, status_);
    close_and_read();
    reopen();
    // One byte more than the load is told about, as a guard against writing past the end.
    std::vector<char> text(c.size + 1, '#');
    EXPECT_EQ(qmt::convert_load_string(text.data(), c.size, file_, status_), 0) << c.stored;
    EXPECT_EQ(std::string(text.data()), c.loaded);
    EXPECT_EQ(text[c.size], '#') << "nothing written past the destination";
    qmt::rc_t rc = 99;
    EXPECT_EQ(qmt::convert_load_int16(&rc, file_, status_), 0x1234) << "next field from the right place";
    EXPECT_EQ(rc, 0);
    qmt::file_close(file_, status_);
  }
  // Shortening is not a failure: neither the status nor the reports show it.
  EXPECT_EQ(status_->return_code, qmt::QMT_RC_OKAY);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

TEST_F(ConvertFile, CountBelowThreeIsADamagedField) {
  // Counts of 2 and 0 are both too small for a count and a terminator. The explicit length keeps
  // the leading zero byte in the string.
  for (const std::string& content : {std::string("\x00\x02xyzw", 6), std::string("\x00\x00xyzw", 6)}) {
    open_read(content);
    char text[8];
    std::memset(text, '#', sizeof text);
    // Clears the failure left by the load before, so the check below sees the one from this load.
    qmt::status_reset(status_);
    EXPECT_EQ(qmt::convert_load_string(text, sizeof text, file_, status_), qmt::QMT_RC_ERROR);
    expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(file_->byte_count, 2u) << "nothing read beyond the count";
    qmt::file_close(file_, status_);

    open_read(content);
    char* made = reinterpret_cast<char*>(1);
    qmt::status_reset(status_);
    EXPECT_EQ(qmt::convert_load_newstr(&made, file_, status_), qmt::QMT_RC_ERROR);
    expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
    EXPECT_EQ(made, nullptr);
    qmt::file_close(file_, status_);
  }
}

TEST_F(ConvertFile, NonZeroTerminatorIsADamagedField) {
  // The count of 6 promises three characters and a terminator, but an X stands where the zero
  // belongs.
  const std::string content("\x00\x06" "abcX", 6);
  open_read(content);
  char text[10];
  StreamCapture err(stderr);
  EXPECT_EQ(qmt::convert_load_string(text, sizeof text, file_, status_), qmt::QMT_RC_ERROR);
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  EXPECT_STREQ(text, "abc") << "kept terminated";
  qmt::file_close(file_, status_);

  open_read(content);
  char* made = nullptr;
  qmt::status_reset(status_);
  EXPECT_EQ(qmt::convert_load_newstr(&made, file_, status_), qmt::QMT_RC_ERROR);
  err.finish();
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  // The text is handed out in spite of the error, so the caller must release it even after a
  // failed load.
  EXPECT_STREQ(made, "abc");
  qmt::mem_free(made, "test", __LINE__);

  std::string report = qmt_test::assert_file();
  // The logged numbers match the three characters, the stored count of 6 and the size of text, so
  // changing that array changes this line.
  EXPECT_NE(report.find("Log was: 'abc' 'X' 3 6 10\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Failed assertion: ASSERT_FALSE\n"), std::string::npos);
}

TEST_F(ConvertFile, EndOfFileInsideAFieldIsDamage) {
  // 0x0D is 13, which is 10 characters and 3 bytes of overhead, while just three characters
  // follow.
  open_read(std::string("\x00\x0D" "abc", 5));  // count promises 10 characters
  char text[16];
  EXPECT_EQ(qmt::convert_load_string(text, sizeof text, file_, status_), qmt::QMT_RC_ERROR);
  expect_failure(qmt::QMT_RC_ERROR, qmt::MSG_FILE_DAMAGED);
  EXPECT_LT(std::strlen(text), sizeof text);
  qmt::file_close(file_, status_);

  open_read(std::string("\x00\x0D" "abc", 5));
  char* made = nullptr;
  EXPECT_EQ(qmt::convert_load_newstr(&made, file_, status_), qmt::QMT_RC_ERROR);
  ASSERT_NE(made, nullptr) << "allocated, so it belongs to the caller";
  EXPECT_STREQ(made, "abc");
  qmt::mem_free(made, "test", __LINE__);
  qmt::file_close(file_, status_);

  // One byte of the four is there; the load gives 0 and an error instead of a number made from a
  // part.
  open_read(std::string("\x00", 1));
  qmt::rc_t rc = 0;
  EXPECT_EQ(qmt::convert_load_int32(&rc, file_, status_), 0);
  EXPECT_EQ(rc, qmt::QMT_RC_ERROR);
}

// A text of more than the 24 characters a double is stored in is read shortened, so
// characters remain after its number, too.
TEST_F(ConvertFile, DoubleWithTrailingLettersKeepsItsNumber) {
  const std::pair<const char*, double> cases[] = {{"12abc", 12.0}, {"1.0000000000000000000e+00", 1.0}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    open_write();
    qmt::convert_save_string(text, file_, status_);
    close_and_read();
    reopen();
    qmt::rc_t rc = 0;
    EXPECT_EQ(qmt::convert_load_double(&rc, file_, status_), value);
    // The code reports the damage while the number in front is still returned, so a caller has to
    // look at both.
    EXPECT_EQ(rc, qmt::QMT_RC_ERROR);
    expect_failure(qmt::QMT_RC_ERROR, 134);
    qmt::file_close(file_, status_);
    qmt::status_reset(status_);
  }
}

TEST_F(ConvertFile, OutOfMemoryWhileLoadingStrings) {
  open_write();
  // Ten characters do not fit the destination of 8 used below, which makes the load allocate in
  // order to skip the rest.
  qmt::convert_save_string("abcdefghij", file_, status_);
  close_and_read();

  reopen();
  char text[8];
  qmt::mem_fail_nth(1);  // the scratch buffer for the rest of the field
  EXPECT_EQ(qmt::convert_load_string(text, sizeof text, file_, status_), qmt::QMT_RC_OUT_OF_MEMORY);
  qmt::mem_fail_nth(0);
  expect_failure(qmt::QMT_RC_OUT_OF_MEMORY, 101);
  qmt::file_close(file_, status_);

  reopen();
  char* made = reinterpret_cast<char*>(1);
  qmt::status_reset(status_);
  qmt::mem_fail_nth(1);
  EXPECT_EQ(qmt::convert_load_newstr(&made, file_, status_), qmt::QMT_RC_OUT_OF_MEMORY);
  qmt::mem_fail_nth(0);
  expect_failure(qmt::QMT_RC_OUT_OF_MEMORY, 101);
  EXPECT_EQ(made, nullptr);
}

TEST_F(ConvertFile, FailedWritesArePassedOn) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  qmt::filespec_set_filespec(fs_, "/dev/full");
  open_write();
  // Large enough to overflow the stream's buffer, so the full device is met during the save and
  // not first at the close.
  const std::string big(70000, 'b');
  EXPECT_EQ(qmt::convert_save_string(big.c_str(), file_, status_), qmt::QMT_RC_FILE_SYSTEM_ERROR);
  EXPECT_EQ(status_->primary.index, 102);
}

}  // namespace
