// Field encodings: every stored or transmitted field in its byte-order-fixed form
// (big-endian int16 and int32, counted strings, doubles as %.16e text), into and out of
// caller buffers or through an open file. No state; new strings belong to the caller.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

struct file_desc;
struct status_desc;

// Field sizes of the integers; the characters of a string field begin after its
// INT16_SIZE count.
inline constexpr std::uint32_t INT16_SIZE = 2;
inline constexpr std::uint32_t INT32_SIZE = 4;
// A string field is its count (length + 3), the characters and a zero byte.
inline constexpr std::uint32_t CONVERT_STRING_OVERHEAD = 3;
inline constexpr std::uint32_t CONVERT_MAX_STRING_LENGTH = 0xFFFF - CONVERT_STRING_OVERHEAD;
// A double travels as its text in this format, at most 24 characters and a terminator.
inline constexpr char CONVERT_DOUBLE_FORMAT[] = "%.16e";
inline constexpr std::uint32_t CONVERT_DOUBLE_TEXT_SIZE = 25;
inline constexpr std::uint32_t CONVERT_INT64_SIZE = 8;

// Buffer family: the caller vouches for the buffer's size (the cursor of storage/cursor.h
// checks it for the parsers). Results are the bytes converted. The double pair
// REQUIRES: buffer != NULL (else nothing is converted: 0 bytes, and 0.0 into *value).

// value as 2 bytes, most significant first.
void convert_store_int16_in_buffer(std::uint16_t value, std::uint8_t* buffer);
// The 2-byte value at buffer.
std::uint16_t convert_get_int16_from_buffer(const std::uint8_t* buffer);
// value as 4 bytes, two's complement, most significant first.
void convert_store_int32_in_buffer(std::int32_t value, std::uint8_t* buffer);
// The 4-byte value at buffer.
std::int32_t convert_get_int32_from_buffer(const std::uint8_t* buffer);
// The reserved 64-bit slot: eight zero bytes out, 0 in.
std::uint32_t convert_store_int64_in_buffer(std::int64_t value, std::uint8_t* buffer);
std::int64_t convert_get_int64_from_buffer(const std::uint8_t* buffer);
// The bytes the string field of string takes (null stores as the empty string), cut as
// the stores cut it.
std::uint32_t convert_string_field_size(const char* string);
// The string field of string. Strings longer than CONVERT_MAX_STRING_LENGTH are reported
// and cut to it; null is reported and stored as the empty string.
std::uint32_t convert_store_string_in_buffer(const char* string, std::uint8_t* buffer);
// Copies what fits into string_size bytes (reported when it does not) and returns the
// stored count, so the caller steps over the whole field. A damaged count (below 3)
// is reported; string is then empty and only the count is consumed.
std::uint32_t convert_get_string_from_buffer(char* string, std::uint32_t string_size, const std::uint8_t* buffer);
// As above into a new string (nullptr when it cannot be had).
std::uint32_t convert_get_newstr_from_buffer(char** string, const std::uint8_t* buffer);
// value as the string field of its CONVERT_DOUBLE_FORMAT text.
std::uint32_t convert_store_double_in_buffer(double value, std::uint8_t* buffer);
// A text that is not entirely a number is reported and gives 0.0.
std::uint32_t convert_get_double_from_buffer(double* value, const std::uint8_t* buffer);

// File family: each save returns the code of its write, each load the code of the first
// failing read (through *rc for the loads of values, which set it to QMT_RC_OKAY first
// and give 0 when the read failed). The byte and double loads REQUIRE: rc != NULL
// (reported; the code is then dropped).

// The same encodings as the buffer family, written to the file.
rc_t convert_save_int16(std::uint16_t value, file_desc* file_desc, status_desc* status_desc);
rc_t convert_save_int32(std::int32_t value, file_desc* file_desc, status_desc* status_desc);
rc_t convert_save_byte(std::uint8_t value, file_desc* file_desc, status_desc* status_desc);
rc_t convert_save_string(const char* string, file_desc* file_desc, status_desc* status_desc);
rc_t convert_save_double(double value, file_desc* file_desc, status_desc* status_desc);

// The values of the encodings above, read from the file.
std::uint16_t convert_load_int16(rc_t* rc, file_desc* file_desc, status_desc* status_desc);
std::int32_t convert_load_int32(rc_t* rc, file_desc* file_desc, status_desc* status_desc);
std::uint8_t convert_load_byte(rc_t* rc, file_desc* file_desc, status_desc* status_desc);
// A text that is not entirely a number is QMT_RC_ERROR with MSG_NOT_A_NUMBER; the value of
// its numeric beginning is returned.
double convert_load_double(rc_t* rc, file_desc* file_desc, status_desc* status_desc);
// A string longer than string_size - 1 is cut to string_size - 4 characters and "...";
// the whole field is consumed either way. A damaged field (count below 3, terminator not
// zero) is QMT_RC_ERROR with MSG_FILE_DAMAGED. REQUIRES: string_size >= 4.
rc_t convert_load_string(char* string, std::uint32_t string_size, file_desc* file_desc, status_desc* status_desc);
// Loads into a new string, owned by the caller whenever it was allocated (*string is
// nullptr otherwise); it is always terminated.
rc_t convert_load_newstr(char** string, file_desc* file_desc, status_desc* status_desc);
// As convert_load_newstr, reading into the block *string holds (nullptr: none) where the
// text and its terminator fit its capacity bytes; otherwise that block is given back and a
// new one taken. A record loaded again and again keeps its blocks this way.
rc_t convert_load_reusing(char** string, std::uint32_t capacity, file_desc* file_desc, status_desc* status_desc);

}  // namespace qmt
