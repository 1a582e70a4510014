// Line form of the status descriptor: the packed byte string in which a status travels
// between locations, and the shorter requirement line. Every field goes through the
// bounded cursor, so neither side ever touches a byte outside the caller's buffer.
#include "status/status_line.h"

#include <cstring>
#include <ctime>

#include "diag/calltree.h"
#include "diag/myassert.h"
#include "status/calltree_store.h"
#include "status/require.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/cursor.h"

namespace qmt {

static const char module_id[] = "&(#) status_line.cpp V1.0, 22-Dec-26";

using slot_member = status_message status_desc::*;
// The order of the message blocks on the line: info comes before log.
static constexpr slot_member line_slots[] = {&status_desc::primary, &status_desc::advanced, &status_desc::info,
                                             &status_desc::log};

// The checks every conversion opens with. Returns the place that counts the bytes
// converted, set to 0 (stand_in when the caller gave none), or nullptr when there is no
// descriptor to work on.
static std::uint32_t* entry_checks(const status_desc* status_desc, const void* buffer, std::uint32_t buffer_size,
                                   std::uint32_t* bytes_converted, std::uint32_t* stand_in) {
  bool present = status_check_descriptor(status_desc);
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT_AS(bytes_converted != nullptr, "bytes_converted != NULL");
  QMT_ASSERT(buffer_size != 0);
  if (bytes_converted == nullptr) bytes_converted = stand_in;
  *bytes_converted = 0;
  return present ? bytes_converted : nullptr;
}

// Hands back the bytes converted; a line that could not hold all its fields is reported.
static void finish(bool complete, std::uint32_t offset, std::uint32_t* bytes_converted) {
  *bytes_converted = offset;
  QMT_ASSERT_AS(complete, "buffer_size >= *bytes_converted");
}

// ---- Sending side ----

// The source name the line carries: file_name, else the private copy, else (reported)
// the empty text, so that the fields after it stay in place.
static const char* line_source_name(const status_desc* status_desc) {
  if (status_desc->file_name) {
    QMT_ASSERT_AS(status_desc->file_name_flow == nullptr, "status_desc->file_name_flow == NULL");
    return status_desc->file_name;
  }
  if (status_desc->file_name_flow) {
    QMT_ASSERT_AS(status_desc->file_name == nullptr, "status_desc->file_name == NULL");
    return status_desc->file_name_flow;
  }
  QMT_ASSERT(ASSERT_FALSE);
  return "";
}

// The call trace in the room the fields before it left; true when it went out whole
// (a trace too long for the room goes out as the names that fit).
static bool trace_to_line(const calltree_desc* trace, write_cursor* cursor) {
  if (trace == nullptr) return cursor_put_int16(cursor, 0);
  std::uint32_t names = calltree_held_names(trace);
  std::uint32_t needed = INT16_SIZE;
  for (std::uint32_t i = 0; i < names; ++i) needed += convert_string_field_size(trace->names[i]);
  bool fits = needed <= cursor_room(cursor);
  std::uint32_t written = 0;
  calltree_store_in_buffer(trace, cursor->buffer + cursor->offset, cursor_room(cursor), &written);
  cursor_skip(cursor, written);
  return fits;
}

bool status_message_to_line(const status_message* message, write_cursor* cursor) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(cursor != nullptr, "bytes_converted != NULL");
  if (message == nullptr || cursor == nullptr) return false;
  if (!cursor_put_int16(cursor, static_cast<std::uint16_t>(message->index))) return false;
  if (message->index == MSG_UNINITIALIZED) return true;
  std::uint32_t count = message->repl_buffer != nullptr ? status_message_held_count(message) : 0;
  if (!cursor_put_int16(cursor, static_cast<std::uint16_t>(count))) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!cursor_put_string(cursor, message->repl_list[i])) return false;
  return true;
}

void status_convert_to_line(const status_desc* status_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                            std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  std::uint32_t stand_in = 0;
  bytes_converted = entry_checks(status_desc, buffer, buffer_size, bytes_converted, &stand_in);
  if (bytes_converted == nullptr) return;
  status_check_location(status_desc);

  write_cursor cursor = cursor_writer(buffer, buffer_size);
  bool fits = cursor_put_byte(&cursor, status_desc->location) &&
              cursor_put_int32(&cursor, status_desc->capture_time) &&
              cursor_put_int16(&cursor, status_desc->return_code);
  for (slot_member slot : line_slots) fits = fits && status_message_to_line(&(status_desc->*slot), &cursor);
  const char* source = line_source_name(status_desc);
  fits = fits && cursor_put_string(&cursor, source);
  QMT_ASSERT(status_desc->file_line != 0);
  fits = fits && cursor_put_int32(&cursor, status_desc->file_line);
  fits = fits && trace_to_line(status_desc->call_trace, &cursor);

  status_check_descriptor(status_desc);
  finish(fits, cursor.offset, bytes_converted);
}

// The requirement list in the room after the location; a missing list goes out empty,
// so the partner still receives a well-formed line.
static bool require_to_line(const require_desc* list, write_cursor* cursor) {
  static const require_desc empty_list = {};
  const require_desc* sent = list ? list : &empty_list;
  std::uint32_t codes = sent->length < REQUIRE_MAX_CODES ? sent->length : REQUIRE_MAX_CODES;
  bool fits = INT16_SIZE + codes <= cursor_room(cursor);
  std::uint32_t written = 0;
  require_convert_to_line(sent, cursor->buffer + cursor->offset, cursor_room(cursor), &written);
  cursor_skip(cursor, written);
  return fits;
}

void status_convert_req_to_line(const status_desc* status_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                                std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  std::uint32_t stand_in = 0;
  bytes_converted = entry_checks(status_desc, buffer, buffer_size, bytes_converted, &stand_in);
  if (bytes_converted == nullptr) return;
  status_check_location(status_desc);
  QMT_ASSERT_AS(status_desc->require_desc != nullptr, "status_desc->require_desc != NULL");

  write_cursor cursor = cursor_writer(buffer, buffer_size);
  bool fits = cursor_put_byte(&cursor, status_desc->location) && require_to_line(status_desc->require_desc, &cursor);
  finish(fits, cursor.offset, bytes_converted);
}

// ---- Receiving side ----

// A received status replaces whatever the descriptor held, and is stamped with the time
// it arrived here.
static void clear_for_receipt(status_desc* status_desc) {
  status_reset(status_desc);
  status_desc->receive_time = static_cast<std::int32_t>(std::time(nullptr));
}

// A bad location is reported and kept, like every other field of a damaged line.
static bool take_location(status_desc* status_desc, read_cursor* cursor) {
  if (!cursor_take_byte(cursor, &status_desc->location)) return false;
  status_check_location(status_desc);
  return true;
}

static bool take_return_code(status_desc* status_desc, read_cursor* cursor) {
  std::uint16_t value = 0;
  if (!cursor_take_int16(cursor, &value)) return false;
  status_desc->return_code = static_cast<rc_t>(value);
  return true;
}

static bool take_file_line(status_desc* status_desc, read_cursor* cursor) {
  std::int32_t value = 0;
  if (!cursor_take_int32(cursor, &value)) return false;
  status_desc->file_line = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return true;
}

// Reads count texts into the slot, one after another from the start of its buffer; texts
// beyond the ninth, or beyond a buffer already full, are stepped over.
static bool take_texts(status_message* message, read_cursor* cursor, std::uint32_t count) {
  std::uint32_t repl_buffer_offset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    bool keep = message->repl_count < MSG_MAX_REPLACEMENTS && repl_buffer_offset < message->repl_buffer_size;
    if (!keep) {
      if (!cursor_skip_string(cursor)) return false;
      continue;
    }
    char* text = message->repl_buffer + repl_buffer_offset;
    if (!cursor_take_string(cursor, text, message->repl_buffer_size - repl_buffer_offset)) return false;
    message->repl_list[message->repl_count++] = text;
    repl_buffer_offset += static_cast<std::uint32_t>(std::strlen(text)) + 1;
    QMT_ASSERT(repl_buffer_offset <= message->repl_buffer_size);
  }
  return true;
}

bool status_message_from_line(status_message* message, read_cursor* cursor) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(cursor != nullptr, "bytes_converted != NULL");
  if (message == nullptr || cursor == nullptr) return false;
  message->repl_count = 0;
  std::uint16_t index = 0;
  if (!cursor_take_int16(cursor, &index)) return false;
  message->index = static_cast<msg_index_t>(index);
  if (message->index == MSG_UNINITIALIZED) return true;
  std::uint16_t count = 0;
  if (!cursor_take_int16(cursor, &count)) return false;
  QMT_ASSERT_AS(count <= MSG_MAX_REPLACEMENTS, "message->repl_count <= MSG_MAX_REPLACEMENTS");
  if (message->repl_buffer == nullptr) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (!cursor_skip_string(cursor)) return false;
    return true;
  }
  return take_texts(message, cursor, count);
}

// The call trace from the room the fields before it left, its names private copies.
// True unless the line ended before the names its count promised (a count beyond what
// a trace holds is damage the trace reader reports and refuses itself).
static bool trace_from_line(calltree_desc* trace, read_cursor* cursor) {
  read_cursor peek = *cursor;
  std::uint16_t count = 0;
  bool counted = cursor_take_int16(&peek, &count);
  if (trace == nullptr) return false;
  std::uint32_t taken = 0;
  calltree_get_from_buffer(trace, cursor->buffer + cursor->offset, cursor_room(cursor), &taken);
  cursor_skip(cursor, taken);
  return counted && (count > CALLTREE_MAX_CALLS || trace->call_index == count);
}

void status_convert_from_line(status_desc* status_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  std::uint32_t stand_in = 0;
  bytes_converted = entry_checks(status_desc, buffer, buffer_size, bytes_converted, &stand_in);
  if (bytes_converted == nullptr) return;
  clear_for_receipt(status_desc);

  read_cursor cursor = cursor_reader(buffer, buffer_size);
  bool complete = take_location(status_desc, &cursor) && cursor_take_int32(&cursor, &status_desc->capture_time) &&
                  take_return_code(status_desc, &cursor);
  for (slot_member slot : line_slots) complete = complete && status_message_from_line(&(status_desc->*slot), &cursor);
  complete = complete && cursor_take_newstr(&cursor, &status_desc->file_name_flow);
  complete = complete && take_file_line(status_desc, &cursor);
  complete = complete && trace_from_line(status_desc->call_trace, &cursor);

  status_check_descriptor(status_desc);
  finish(complete, cursor.offset, bytes_converted);
}

// The requirement list from the room after the location. True unless the line ended
// before the codes its count promised (a damaged count the list reader reports itself).
static bool require_from_line(require_desc* list, read_cursor* cursor) {
  read_cursor peek = *cursor;
  std::uint16_t count = 0;
  bool counted = cursor_take_int16(&peek, &count);
  if (list == nullptr) return counted;
  std::uint32_t taken = 0;
  require_convert_from_line(list, cursor->buffer + cursor->offset, cursor_room(cursor), &taken);
  cursor_skip(cursor, taken);
  bool damaged = count < INT16_SIZE || count - INT16_SIZE > REQUIRE_MAX_CODES;
  return counted && (damaged || taken == count);
}

void status_convert_req_from_line(status_desc* status_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                                  std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  std::uint32_t stand_in = 0;
  bytes_converted = entry_checks(status_desc, buffer, buffer_size, bytes_converted, &stand_in);
  if (bytes_converted == nullptr) return;
  clear_for_receipt(status_desc);
  status_desc->return_code = QMT_RC_ERROR;

  read_cursor cursor = cursor_reader(buffer, buffer_size);
  bool complete = take_location(status_desc, &cursor);
  status_desc->require_desc = require_new();
  QMT_ASSERT_AS(status_desc->require_desc != nullptr, "status_desc->require_desc != NULL");
  complete = complete && require_from_line(status_desc->require_desc, &cursor);
  finish(complete, cursor.offset, bytes_converted);
}

}  // namespace qmt
