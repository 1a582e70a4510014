// The raw view of a status record, over the field encodings of the cursors.
#include "status/status_raw.h"

#include "diag/calltree.h"
#include "storage/convert.h"
#include "storage/cursor.h"

namespace qmt {

static const char op_status_raw_parse[] = "status_raw_parse";

// A string field as stored: its count (length + 3), the bytes and a zero byte.
// A failed take leaves the cursor anywhere: the parse stops there. *damaged tells a field
// that is wrong from one the end of the bytes cut. Inlined into every kind of the parse:
// it runs for each text of every record read.
[[gnu::always_inline]] static inline bool take_raw_text(read_cursor* cursor, status_raw_text* text, bool* damaged) {
  std::uint16_t count = 0;
  const std::uint8_t* block = nullptr;
  if (!cursor_take_int16(cursor, &count)) return false;
  if (count < CONVERT_STRING_OVERHEAD) return !(*damaged = true);
  std::uint32_t length = count - CONVERT_STRING_OVERHEAD;
  if (!cursor_take_block(cursor, length + 1, &block)) return false;
  if (block[length] != 0) return !(*damaged = true);
  *text = {block, length};
  return true;
}

// The texts of part, each handed to take(part, index, text).
template <class Take>
static bool take_raw_texts(read_cursor* cursor, std::uint32_t part, std::uint32_t count, Take& take, bool* damaged) {
  for (std::uint32_t i = 0; i < count; ++i) {
    status_raw_text text{};
    if (!take_raw_text(cursor, &text, damaged)) return false;
    take(part, i, text);
  }
  return true;
}

template <class Take>
static bool take_raw_message(read_cursor* cursor, std::uint32_t part, status_raw_message* message, Take& take,
                             bool* damaged) {
  std::uint16_t index = 0;
  message->stored_count = 0;
  if (!cursor_take_int16(cursor, &index)) return false;
  message->stored_index = static_cast<std::int16_t>(index);
  if (index == 0) return true;
  return cursor_take_int16(cursor, &message->stored_count) &&
         take_raw_texts(cursor, part, message->stored_count, take, damaged);
}

bool status_raw_parse(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                      status_raw_text_sink sink, void* context) {
  std::uint32_t used = 0;
  return status_raw_parse_prefix(bytes, size, fields, sink, context, &used) && used == size;
}

// The parse, each text handed to take as it is met (a sink through its pointer, or the
// collection of status_raw_parse_texts in place).
template <class Take>
static bool raw_parse_prefix(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields, Take& take,
                             std::uint32_t* used, bool* damaged) {
  calltree_guard guard(op_status_raw_parse);
  *fields = {};
  read_cursor cursor = cursor_reader(bytes, size);
  bool ok = cursor_take_byte(&cursor, &fields->location) && cursor_take_int32(&cursor, &fields->capture_time) &&
            cursor_take_int32(&cursor, &fields->receive_time) &&
            cursor_take_int16(&cursor, &fields->return_code_field);
  for (std::uint32_t slot = 0; ok && slot < STATUS_RAW_SLOTS; ++slot)
    ok = take_raw_message(&cursor, slot, &fields->messages[slot], take, damaged);
  ok = ok && take_raw_text(&cursor, &fields->source, damaged) && cursor_take_int32(&cursor, &fields->line) &&
       cursor_take_int16(&cursor, &fields->trace_count);
  if (ok && fields->trace_count > CALLTREE_MAX_CALLS) ok = !(*damaged = true);
  ok = ok && take_raw_texts(&cursor, STATUS_RAW_TRACE, fields->trace_count, take, damaged);
  *used = cursor.offset;
  return ok;
}

// Hands each text to a sink through its pointer, where there is one.
struct sink_take {
  status_raw_text_sink sink;
  void* context;
  void operator()(std::uint32_t part, std::uint32_t index, status_raw_text text) const {
    if (sink) sink(context, part, index, text);
  }
};

static bool raw_parse_prefix(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                             status_raw_text_sink sink, void* context, std::uint32_t* used, bool* damaged) {
  sink_take take{sink, context};
  return raw_parse_prefix(bytes, size, fields, take, used, damaged);
}

bool status_raw_parse_prefix(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                             status_raw_text_sink sink, void* context, std::uint32_t* used) {
  bool damaged = false;
  return raw_parse_prefix(bytes, size, fields, sink, context, used, &damaged);
}

// Keeps each text in the collection by part and index, those beyond what it holds
// passed over.
struct collect_take {
  status_raw_texts* texts;
  void operator()(std::uint32_t part, std::uint32_t index, status_raw_text text) const {
    if (part < STATUS_RAW_SLOTS && index < STATUS_RAW_SLOT_TEXTS) texts->slot_texts[part][index] = text;
    if (part == STATUS_RAW_TRACE && index < STATUS_RAW_TRACE_TEXTS) texts->trace[index] = text;
  }
};

bool status_raw_parse_texts(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                            status_raw_texts* texts, std::uint32_t* used) {
  bool damaged = false;
  collect_take take{texts};
  return raw_parse_prefix(bytes, size, fields, take, used, &damaged);
}

bool status_raw_parse_cut(const std::uint8_t* bytes, std::uint32_t size) {
  status_raw_fields fields;
  std::uint32_t used = 0;
  bool damaged = false;
  return !raw_parse_prefix(bytes, size, &fields, nullptr, nullptr, &used, &damaged) && !damaged;
}

// A string field as take_raw_text reads it: count, the bytes, a zero byte.
static bool put_raw_text(write_cursor* cursor, status_raw_text text) {
  if (text.length > CONVERT_MAX_STRING_LENGTH || (text.bytes == nullptr && text.length > 0)) return false;
  return cursor_put_int16(cursor, static_cast<std::uint16_t>(text.length + CONVERT_STRING_OVERHEAD)) &&
         cursor_put_block(cursor, text.bytes, text.length) && cursor_put_byte(cursor, 0);
}

static bool put_raw_texts(write_cursor* cursor, std::uint32_t part, std::uint32_t count, status_raw_text_source source,
                          void* context) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (source == nullptr || !put_raw_text(cursor, source(context, part, i))) return false;
  return true;
}

static bool put_raw_message(write_cursor* cursor, std::uint32_t part, const status_raw_message* message,
                            status_raw_text_source source, void* context) {
  if (!cursor_put_int16(cursor, static_cast<std::uint16_t>(message->stored_index))) return false;
  if (message->stored_index == 0) return true;
  return cursor_put_int16(cursor, message->stored_count) &&
         put_raw_texts(cursor, part, message->stored_count, source, context);
}

bool status_raw_encode(const status_raw_fields* fields, status_raw_text_source source, void* context,
                       std::uint8_t* bytes, std::uint32_t size, std::uint32_t* length) {
  QMT_CALL_TRACE();
  *length = 0;
  write_cursor cursor = cursor_writer(bytes, size);
  bool ok = cursor_put_byte(&cursor, fields->location) && cursor_put_int32(&cursor, fields->capture_time) &&
            cursor_put_int32(&cursor, fields->receive_time) && cursor_put_int16(&cursor, fields->return_code_field);
  for (std::uint32_t slot = 0; ok && slot < STATUS_RAW_SLOTS; ++slot)
    ok = put_raw_message(&cursor, slot, &fields->messages[slot], source, context);
  ok = ok && put_raw_text(&cursor, fields->source) && cursor_put_int32(&cursor, fields->line) &&
       fields->trace_count <= CALLTREE_MAX_CALLS && cursor_put_int16(&cursor, fields->trace_count) &&
       put_raw_texts(&cursor, STATUS_RAW_TRACE, fields->trace_count, source, context);
  if (ok) *length = cursor.offset;
  return ok;
}

}  // namespace qmt
