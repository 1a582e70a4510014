#include "storage/convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "storage/file.h"

namespace qmt {

static const char module_id[] = "&(#) convert.cpp V1.0, 22-Dec-26";

static constexpr std::size_t CONVERT_DOUBLE_READ_SIZE = 128;
// A destination shortened by the file loader ends in these three characters.
static const char shortened_mark[] = "...";

// The length a string field can carry; a longer string is reported and cut.
static std::uint32_t storable_length(const char* string) {
  std::size_t string_length = std::strlen(string);
  QMT_ASSERT(string_length <= CONVERT_MAX_STRING_LENGTH);
  return string_length <= CONVERT_MAX_STRING_LENGTH ? static_cast<std::uint32_t>(string_length)
                                                     : CONVERT_MAX_STRING_LENGTH;
}

// Steps 1 and 2 of taking a string field out of a buffer: its count and length, with
// the field's invariants reported. False for a count too small to be a field.
static bool buffer_field(const std::uint8_t* buffer, std::uint32_t* count, std::uint32_t* string_length_out) {
  *count = get_be16(buffer);
  QMT_ASSERT(*count >= CONVERT_STRING_OVERHEAD);
  if (*count < CONVERT_STRING_OVERHEAD) return false;
  std::uint32_t string_length = *count - CONVERT_STRING_OVERHEAD;
  QMT_ASSERT(buffer[INT16_SIZE + string_length] == '\0');
  QMT_ASSERT_AS(memchr(buffer + INT16_SIZE, '\0', string_length) == nullptr, "memchr(buffer + INT16_SIZE, '\\0', string_length) == NULL");
  *string_length_out = string_length;
  return true;
}

std::uint32_t convert_string_field_size(const char* string) {
  std::size_t length = string ? std::strlen(string) : 0;
  if (length > CONVERT_MAX_STRING_LENGTH) length = CONVERT_MAX_STRING_LENGTH;
  return static_cast<std::uint32_t>(length) + CONVERT_STRING_OVERHEAD;
}

// The stored text of a double (cut to the buffer, which always holds it); returns the
// formatter's length.
static int double_text(double value, char (&text)[CONVERT_DOUBLE_TEXT_SIZE]) {
  return std::snprintf(text, sizeof text, CONVERT_DOUBLE_FORMAT, value);
}

static bool fits_double_text(int length) {
  return length >= 0 && static_cast<std::uint32_t>(length) < CONVERT_DOUBLE_TEXT_SIZE;
}

void convert_store_int16_in_buffer(std::uint16_t value, std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  put_be16(buffer, value);
}

std::uint16_t convert_get_int16_from_buffer(const std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  return get_be16(buffer);
}

void convert_store_int32_in_buffer(std::int32_t value, std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  put_be32(buffer, static_cast<std::uint32_t>(value));
}

std::int32_t convert_get_int32_from_buffer(const std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  return static_cast<std::int32_t>(get_be32(buffer));
}

std::uint32_t convert_store_int64_in_buffer(std::int64_t /*value*/, std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  std::memset(buffer, 0, CONVERT_INT64_SIZE);
  return CONVERT_INT64_SIZE;
}

std::int64_t convert_get_int64_from_buffer(const std::uint8_t* /*buffer*/) {
  QMT_CALL_TRACE();
  return 0;
}

std::uint32_t convert_store_string_in_buffer(const char* string, std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(string != nullptr, "string != NULL");
  if (string == nullptr) string = "";
  std::uint32_t n = storable_length(string);
  put_be16(buffer, static_cast<std::uint16_t>(n + CONVERT_STRING_OVERHEAD));
  std::memcpy(buffer + INT16_SIZE, string, n);
  buffer[INT16_SIZE + n] = '\0';
  return n + CONVERT_STRING_OVERHEAD;
}

std::uint32_t convert_get_string_from_buffer(char* string, std::uint32_t string_size, const std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  if (string != nullptr && string_size > 0) string[0] = '\0';
  std::uint32_t count = 0;
  std::uint32_t string_length = 0;
  if (!buffer_field(buffer, &count, &string_length)) return INT16_SIZE;
  QMT_ASSERT(string_length < string_size);
  if (string != nullptr && string_size > 0) {
    std::uint32_t n = string_length < string_size - 1 ? string_length : string_size - 1;
    str_copy(string, n + 1, reinterpret_cast<const char*>(buffer + INT16_SIZE));
  }
  return count;
}

std::uint32_t convert_get_newstr_from_buffer(char** string, const std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  *string = nullptr;
  std::uint32_t count = 0;
  std::uint32_t string_length = 0;
  if (!buffer_field(buffer, &count, &string_length)) return INT16_SIZE;
  *string = static_cast<char*>(mem_alloc(string_length + 1, module_id, __LINE__));
  QMT_ASSERT_AS(*string != nullptr, "*string != 0L");
  if (*string != nullptr) {
    // Terminated here, so a field with a damaged terminator still gives a text.
    str_copy(*string, string_length + 1, reinterpret_cast<const char*>(buffer + INT16_SIZE));
  }
  return count;
}

std::uint32_t convert_store_double_in_buffer(double value, std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  if (buffer == nullptr) return 0;
  char temp_string[CONVERT_DOUBLE_TEXT_SIZE];
  int length = double_text(value, temp_string);
  QMT_ASSERT_AS(fits_double_text(length) || myassert_log("%d", length),
                "string_length <= sizeof(temp_string)-1 || myassert_log(\"%d\", string_length)");
  return convert_store_string_in_buffer(temp_string, buffer);
}

std::uint32_t convert_get_double_from_buffer(double* value, const std::uint8_t* buffer) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  double result = 0.0;
  std::uint32_t bytes_converted = 0;
  if (buffer != nullptr) {
    char temp_string[CONVERT_DOUBLE_READ_SIZE];
    bytes_converted = convert_get_string_from_buffer(temp_string, sizeof temp_string, buffer);
    char* end = nullptr;
    result = std::strtod(temp_string, &end);
    if (*end != '\0') {
      QMT_ASSERT_AS(myassert_log("%s", temp_string), "0 || myassert_log(\"%s\", temp_string)");
      result = 0.0;
    }
  }
  if (value) *value = result;
  return bytes_converted;
}

rc_t convert_save_int16(std::uint16_t value, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  std::uint8_t scratch[INT16_SIZE];
  put_be16(scratch, value);
  return file_write(file_desc, scratch, sizeof scratch, status_desc);
}

rc_t convert_save_int32(std::int32_t value, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  std::uint8_t scratch[INT32_SIZE];
  put_be32(scratch, static_cast<std::uint32_t>(value));
  return file_write(file_desc, scratch, sizeof scratch, status_desc);
}

rc_t convert_save_byte(std::uint8_t value, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  return file_write(file_desc, &value, 1, status_desc);
}

rc_t convert_save_string(const char* string, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(string != nullptr, "string != NULL");
  if (string == nullptr) string = "";
  std::uint32_t n = storable_length(string);
  rc_t rc = convert_save_int16(static_cast<std::uint16_t>(n + CONVERT_STRING_OVERHEAD), file_desc, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  if (string[n] == '\0') return file_write(file_desc, string, n + 1, status_desc);
  // A cut string has no terminator of its own at n.
  rc = file_write(file_desc, string, n, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  return file_write(file_desc, "", 1, status_desc);
}

rc_t convert_save_double(double value, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  char buffer[CONVERT_DOUBLE_TEXT_SIZE];
  QMT_ASSERT_AS(fits_double_text(double_text(value, buffer)), "len <= (sizeof(buffer)-1)");
  return convert_save_string(buffer, file_desc, status_desc);
}

// A number's bytes taken from the stream's buffer where it holds them: nothing there can
// fail, so the general path, with the operation's name in the call trace, is left to the
// reads the buffer does not hold.
static bool take_number(rc_t* rc, file_desc* file_desc, std::uint8_t* scratch, std::uint32_t size) {
  if (rc == nullptr || !file_take_buffered(file_desc, size, scratch)) return false;
  *rc = QMT_RC_OKAY;
  return true;
}

std::uint16_t convert_load_int16(rc_t* rc, file_desc* file_desc, status_desc* status_desc) {
  std::uint8_t scratch[INT16_SIZE];
  if (take_number(rc, file_desc, scratch, sizeof scratch)) return get_be16(scratch);
  QMT_CALL_TRACE();
  rc_t ignored;
  if (rc == nullptr) rc = &ignored;
  *rc = QMT_RC_OKAY;
  *rc = file_read(file_desc, sizeof scratch, scratch, status_desc);
  return *rc == QMT_RC_OKAY ? get_be16(scratch) : 0;
}

std::int32_t convert_load_int32(rc_t* rc, file_desc* file_desc, status_desc* status_desc) {
  std::uint8_t scratch[INT32_SIZE];
  if (take_number(rc, file_desc, scratch, sizeof scratch)) return static_cast<std::int32_t>(get_be32(scratch));
  QMT_CALL_TRACE();
  rc_t ignored;
  if (rc == nullptr) rc = &ignored;
  *rc = QMT_RC_OKAY;
  *rc = file_read(file_desc, sizeof scratch, scratch, status_desc);
  return *rc == QMT_RC_OKAY ? static_cast<std::int32_t>(get_be32(scratch)) : 0;
}

std::uint8_t convert_load_byte(rc_t* rc, file_desc* file_desc, status_desc* status_desc) {
  std::uint8_t value = 0;
  if (take_number(rc, file_desc, &value, 1)) return value;
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(rc != nullptr, "rc != NULL");
  rc_t ignored;
  if (rc == nullptr) rc = &ignored;
  *rc = QMT_RC_OKAY;
  *rc = file_read(file_desc, 1, &value, status_desc);
  return *rc == QMT_RC_OKAY ? value : 0;
}

double convert_load_double(rc_t* rc, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(rc != nullptr, "rc != NULL");
  rc_t ignored;
  if (rc == nullptr) rc = &ignored;
  *rc = QMT_RC_OKAY;
  double result = 0.0;
  char text[CONVERT_DOUBLE_TEXT_SIZE];
  *rc = convert_load_string(text, sizeof text, file_desc, status_desc);
  if (*rc == QMT_RC_OKAY) {
    char* end = nullptr;
    result = std::strtod(text, &end);
    if (*end != '\0') *rc = status_capture_error(status_desc, QMT_RC_ERROR, MSG_NOT_A_NUMBER, module_id, __LINE__);
  }
  return result;
}

// A text field whose byte behind its characters is not zero is damaged, however long it is
// and whether it is read whole or shortened: every reader gives it the same verdict.
static void capture_unterminated(status_desc* status_desc, std::uint32_t string_length, int line) {
  status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, line);
  status_set_advanced_msg(status_desc, MSG_TEXT_UNTERMINATED, "%lu", static_cast<unsigned long>(string_length));
}

// Ends a destination that received the first string_size bytes of a longer string.
static void mark_shortened(char* string, std::uint32_t string_size) {
  const std::uint32_t mark_size = sizeof shortened_mark;
  if (string_size >= mark_size)
    str_copy(string + string_size - mark_size, mark_size, shortened_mark);
  else
    string[string_size - 1] = '\0';
}

// Reads a string of string_length characters and its terminator, which fit string.
static rc_t load_fitting_string(char* string, std::uint32_t string_length, std::uint32_t count,
                                std::uint32_t string_size, file_desc* file_desc, status_desc* status_desc) {
  rc_t rc = file_read(file_desc, string_length + 1, string, status_desc);
  if (rc != QMT_RC_OKAY) {
    string[string_length] = '\0';
    return rc;
  }
  char last = string[string_length];
  if (last == '\0') return QMT_RC_OKAY;
  capture_unterminated(status_desc, string_length, __LINE__);
  // Left terminated at its length, so a caller that shows it stays inside it.
  string[string_length] = '\0';
  QMT_ASSERT(last == '\0' || myassert_log("'%s' '%c' %d %d %d\n", string, last, static_cast<int>(string_length),
                                          static_cast<int>(count), static_cast<int>(string_size)));
  return QMT_RC_ERROR;
}

// Reads and drops the rest bytes of a shortened field of string_length characters (its
// terminator the last of them) through a scratch buffer of piece_size bytes, so the next
// field is read from its start.
static rc_t skip_field_rest(std::uint32_t rest, std::uint32_t string_length, std::uint32_t piece_size,
                            file_desc* file_desc, status_desc* status_desc) {
  auto* scratch = static_cast<char*>(mem_alloc(piece_size, module_id, __LINE__));
  if (scratch == nullptr) return status_capture_error(status_desc, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, module_id, __LINE__);
  rc_t rc = QMT_RC_OKAY;
  char last = '\0';
  while (rest > 0 && rc == QMT_RC_OKAY) {
    std::uint32_t piece = rest < piece_size ? rest : piece_size;
    rc = file_read(file_desc, piece, scratch, status_desc);
    last = scratch[piece - 1];
    rest -= piece;
  }
  mem_free(scratch, module_id, __LINE__);
  if (rc != QMT_RC_OKAY || last == '\0') return rc;
  capture_unterminated(status_desc, string_length, __LINE__);
  return QMT_RC_ERROR;
}

// A text field the stream's buffer holds whole, sound, and fitting the capacity bytes of
// block, read into it: nothing there can fail, so the general path, with the operation's
// name in the call trace, is left to every other field.
static bool take_text_into_block(char* block, std::uint32_t capacity, file_desc* file_desc) {
  if (block == nullptr) return false;
  const char* count_bytes = file_peek_buffered(file_desc, INT16_SIZE);
  if (count_bytes == nullptr) return false;
  std::uint32_t count = get_be16(reinterpret_cast<const std::uint8_t*>(count_bytes));
  if (count < CONVERT_STRING_OVERHEAD || count - CONVERT_STRING_OVERHEAD >= capacity) return false;
  std::uint32_t string_length = count - CONVERT_STRING_OVERHEAD;
  const char* field = file_peek_buffered(file_desc, INT16_SIZE + string_length + 1);
  if (field == nullptr || field[INT16_SIZE + string_length] != '\0') return false;
  std::memcpy(block, field + INT16_SIZE, string_length + 1);
  file_skip_buffered(file_desc, INT16_SIZE + string_length + 1);
  return true;
}

rc_t convert_load_string(char* string, std::uint32_t string_size, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(string != nullptr, "string != NULL");
  QMT_ASSERT(string_size >= 4);
  if (string == nullptr || string_size == 0) return QMT_RC_ERROR;
  string[0] = '\0';

  rc_t rc = QMT_RC_OKAY;
  std::uint32_t count = convert_load_int16(&rc, file_desc, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  if (count < CONVERT_STRING_OVERHEAD) return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  std::uint32_t string_length = count - CONVERT_STRING_OVERHEAD;
  if (string_length < string_size)
    return load_fitting_string(string, string_length, count, string_size, file_desc, status_desc);

  rc = file_read(file_desc, string_size, string, status_desc);
  if (rc != QMT_RC_OKAY) {
    string[string_size - 1] = '\0';
    return rc;
  }
  mark_shortened(string, string_size);
  return skip_field_rest(string_length + 1 - string_size, string_length, string_size, file_desc, status_desc);
}

// Reads a text field into *string: into the block there where the text and its
// terminator fit its capacity bytes, else into a new block, the old one given back. On a
// failure *string is nullptr or a block the caller gives back.
static rc_t load_text_block(char** string, std::uint32_t capacity, file_desc* file_desc, status_desc* status_desc) {
  rc_t rc = QMT_RC_OKAY;
  std::uint32_t count = convert_load_int16(&rc, file_desc, status_desc);
  if (rc == QMT_RC_OKAY && count < CONVERT_STRING_OVERHEAD)
    rc = status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  if (rc != QMT_RC_OKAY) {
    mem_free(*string, module_id, __LINE__);
    *string = nullptr;
    return rc;
  }
  std::uint32_t string_length = count - CONVERT_STRING_OVERHEAD;

  if (*string == nullptr || string_length >= capacity) {
    mem_free(*string, module_id, __LINE__);
    *string = static_cast<char*>(mem_alloc(string_length + 1, module_id, __LINE__));
    if (*string == nullptr) return status_capture_error(status_desc, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, module_id, __LINE__);
  }
  // Zero-filled first, so the string is terminated whatever the read brings.
  std::memset(*string, 0, string_length + 1);
  rc = file_read(file_desc, string_length + 1, *string, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  if ((*string)[string_length] != '\0') {
    capture_unterminated(status_desc, string_length, __LINE__);
    (*string)[string_length] = '\0';
    QMT_ASSERT(ASSERT_FALSE);
    return QMT_RC_ERROR;
  }
  return QMT_RC_OKAY;
}

rc_t convert_load_newstr(char** string, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(string != nullptr, "string != NULL");
  if (string == nullptr) return QMT_RC_ERROR;
  *string = nullptr;
  return load_text_block(string, 0, file_desc, status_desc);
}

rc_t convert_load_reusing(char** string, std::uint32_t capacity, file_desc* file_desc, status_desc* status_desc) {
  if (string != nullptr && take_text_into_block(*string, capacity, file_desc)) return QMT_RC_OKAY;
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(string != nullptr, "string != NULL");
  if (string == nullptr) return QMT_RC_ERROR;
  return load_text_block(string, capacity, file_desc, status_desc);
}

}  // namespace qmt
