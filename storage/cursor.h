// Bounded cursor: walks a caller's byte buffer field by field in the buffer encodings of
// the field module (one raw byte, big-endian int16 and int32, counted string fields).
// The record is the buffer, its size and the offset of the next field; it owns nothing.
#pragma once

#include <cstdint>

#include "diag/qmt.h"
#include "storage/convert.h"

namespace qmt {

// Every step checks that its whole field lies between offset and size before it touches
// a byte, then advances past the field and returns true. A field that does not fit gives
// false, leaves the offset where it was and reads or writes nothing, so a parser stops at
// the first false and reports its overrun in its own terms. offset never exceeds size.
// A cursor made over a null buffer has size 0: every step on it fails.

struct read_cursor {
  const std::uint8_t* buffer;
  std::uint32_t size;
  std::uint32_t offset;
};

struct write_cursor {
  std::uint8_t* buffer;
  std::uint32_t size;
  std::uint32_t offset;
};

// A cursor at the first byte of the size bytes at buffer.
read_cursor cursor_reader(const std::uint8_t* buffer, std::uint32_t size);
write_cursor cursor_writer(std::uint8_t* buffer, std::uint32_t size);

// The bytes between the offset and the end of the buffer.
inline std::uint32_t cursor_room(const read_cursor* cursor) { return cursor->size - cursor->offset; }
std::uint32_t cursor_room(const write_cursor* cursor);

// The next length bytes, or nullptr when they do not lie inside the buffer; the offset
// steps over them only when they do. The take-steps below are inline: the record parsers
// step over millions of fields.
inline const std::uint8_t* cursor_take_bytes(read_cursor* cursor, std::uint32_t length) {
  if (length > cursor_room(cursor)) return nullptr;
  const std::uint8_t* at = cursor->buffer + cursor->offset;
  cursor->offset += length;
  return at;
}

// ---- Take-steps (receiving side) ----

inline bool cursor_take_byte(read_cursor* cursor, std::uint8_t* value) {
  const std::uint8_t* at = cursor_take_bytes(cursor, 1);
  if (at) *value = at[0];
  return at != nullptr;
}

inline bool cursor_take_int16(read_cursor* cursor, std::uint16_t* value) {
  const std::uint8_t* at = cursor_take_bytes(cursor, INT16_SIZE);
  if (at) *value = get_be16(at);
  return at != nullptr;
}

inline bool cursor_take_int32(read_cursor* cursor, std::int32_t* value) {
  const std::uint8_t* at = cursor_take_bytes(cursor, INT32_SIZE);
  if (at) *value = static_cast<std::int32_t>(get_be32(at));
  return at != nullptr;
}

// length raw bytes, left in place: *block points at them inside the buffer.
inline bool cursor_take_block(read_cursor* cursor, std::uint32_t length, const std::uint8_t** block) {
  const std::uint8_t* at = cursor_take_bytes(cursor, length);
  if (at) *block = at;
  return at != nullptr;
}
// A string field into string (string_size bytes, terminator included), by the rules of
// convert_get_string_from_buffer: a text too long for string is reported and cut to
// string_size - 1 characters, the whole field is stepped over; a damaged count (below 3)
// is reported, gives the empty text and steps over the count only. False, with string
// empty, when the field the count claims reaches past the buffer.
bool cursor_take_string(read_cursor* cursor, char* string, std::uint32_t string_size);
// As cursor_take_string into a new string of the checked memory pair, owned by the caller
// (convert_get_newstr_from_buffer): *string is nullptr for a damaged count, a failed
// allocation (reported) and a false result.
bool cursor_take_newstr(read_cursor* cursor, char** string);

// Steps over a string field without keeping it, by the rules of cursor_take_string.
bool cursor_skip_string(read_cursor* cursor);
// Steps over length bytes already in the buffer: those another buffer-form reader has
// taken, or another writer has written, at the offset.
bool cursor_skip(read_cursor* cursor, std::uint32_t length);
bool cursor_skip(write_cursor* cursor, std::uint32_t length);

// ---- Put-steps (sending side) ----

bool cursor_put_byte(write_cursor* cursor, std::uint8_t value);
bool cursor_put_int16(write_cursor* cursor, std::uint16_t value);
bool cursor_put_int32(write_cursor* cursor, std::int32_t value);
// length raw bytes from block (which may be null when length is 0).
bool cursor_put_block(write_cursor* cursor, const void* block, std::uint32_t length);
// A string field by the rules of convert_store_string_in_buffer (null is reported and
// stored as the empty string, a text above CONVERT_MAX_STRING_LENGTH is reported and cut).
bool cursor_put_string(write_cursor* cursor, const char* string);

}  // namespace qmt
