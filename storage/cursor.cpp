#include "storage/cursor.h"

#include <cstring>

#include "diag/qmt.h"
#include "storage/convert.h"

namespace qmt {

// The cursor's steps are helpers of the parsers, like the byte-order helpers they use:
// they take no call-trace entry of their own, so a parser's report shows the parser.

read_cursor cursor_reader(const std::uint8_t* buffer, std::uint32_t size) {
  return read_cursor{buffer, buffer ? size : 0, 0};
}

write_cursor cursor_writer(std::uint8_t* buffer, std::uint32_t size) {
  return write_cursor{buffer, buffer ? size : 0, 0};
}

std::uint32_t cursor_room(const write_cursor* cursor) { return cursor->size - cursor->offset; }


static std::uint8_t* reserve(write_cursor* cursor, std::uint32_t length) {
  if (length > cursor_room(cursor)) return nullptr;
  std::uint8_t* at = cursor->buffer + cursor->offset;
  cursor->offset += length;
  return at;
}

// True when the string field at the offset lies inside the buffer: its count, and the
// bytes the count claims unless the count is too small to be a field's (the field
// readers then step over the count alone).
static bool string_field_fits(const read_cursor* cursor) {
  std::uint32_t room = cursor_room(cursor);
  if (room < INT16_SIZE) return false;
  std::uint32_t count = get_be16(cursor->buffer + cursor->offset);
  return count < CONVERT_STRING_OVERHEAD || count <= room;
}

bool cursor_take_string(read_cursor* cursor, char* string, std::uint32_t string_size) {
  if (!string_field_fits(cursor)) {
    if (string && string_size > 0) string[0] = '\0';
    return false;
  }
  cursor->offset += convert_get_string_from_buffer(string, string_size, cursor->buffer + cursor->offset);
  return true;
}

bool cursor_skip_string(read_cursor* cursor) {
  if (!string_field_fits(cursor)) return false;
  std::uint32_t count = get_be16(cursor->buffer + cursor->offset);
  cursor->offset += count < CONVERT_STRING_OVERHEAD ? INT16_SIZE : count;
  return true;
}

bool cursor_skip(read_cursor* cursor, std::uint32_t length) { return cursor_take_bytes(cursor, length) != nullptr; }

bool cursor_skip(write_cursor* cursor, std::uint32_t length) { return reserve(cursor, length) != nullptr; }

bool cursor_take_newstr(read_cursor* cursor, char** string) {
  *string = nullptr;
  if (!string_field_fits(cursor)) return false;
  cursor->offset += convert_get_newstr_from_buffer(string, cursor->buffer + cursor->offset);
  return true;
}

bool cursor_put_byte(write_cursor* cursor, std::uint8_t value) {
  std::uint8_t* at = reserve(cursor, 1);
  if (at) at[0] = value;
  return at != nullptr;
}

bool cursor_put_int16(write_cursor* cursor, std::uint16_t value) {
  std::uint8_t* at = reserve(cursor, INT16_SIZE);
  if (at) put_be16(at, value);
  return at != nullptr;
}

bool cursor_put_int32(write_cursor* cursor, std::int32_t value) {
  std::uint8_t* at = reserve(cursor, INT32_SIZE);
  if (at) put_be32(at, static_cast<std::uint32_t>(value));
  return at != nullptr;
}

bool cursor_put_block(write_cursor* cursor, const void* block, std::uint32_t length) {
  std::uint8_t* at = reserve(cursor, length);
  if (at && length > 0) std::memcpy(at, block, length);
  return at != nullptr;
}

bool cursor_put_string(write_cursor* cursor, const char* string) {
  if (convert_string_field_size(string) > cursor_room(cursor)) return false;
  cursor->offset += convert_store_string_in_buffer(string, cursor->buffer + cursor->offset);
  return true;
}

}  // namespace qmt
