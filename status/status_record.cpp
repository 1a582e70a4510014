// Status records: a descriptor written to and read from a log file, field by field
// through the field encodings.
#include "status/status_record.h"

#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/calltree_store.h"
#include "status/status.h"
#include "status/status_report.h"
#include "storage/convert.h"

namespace qmt {

static const char module_id[] = "&(#) status_record.cpp V1.0, 22-Dec-26";

static constexpr std::uint32_t SAVE_REPORT_SIZE = 2000;
static constexpr std::uint32_t SAVE_REPORT_KEPT = 499;

// Only these numbers are stable enough to be written to files; the comparison is signed.
static bool storable(msg_index_t index) {
  return index <= MSG_MAX_STATIC_ID || index == MSG_INFO_SENSE_DATA || index == MSG_RUNTST_STOP_REQUESTED ||
         index == MSG_FILE_VERSION_LOG;
}

static void storable_check(const status_message* message) {
  QMT_ASSERT_AS(storable(message->index) || myassert_log("%d", static_cast<int>(message->index)),
                "((message->index <= MSG_MAX_STATIC_ID) || (message->index == MSG_INFO_SENSE_DATA) || "
                "(message->index == MSG_RUNTST_STOP_REQUESTED) || (message->index == MSG_FILE_VERSION_LOG)) || "
                "myassert_log(\"%d\", (int)message->index)");
}

rc_t status_message_save(const status_message* message, file_desc* file_desc, status_desc* error_desc) {
  QMT_CALL_TRACE();
  rc_t rc = convert_save_int16(static_cast<std::uint16_t>(message->index), file_desc, error_desc);
  if (rc != QMT_RC_OKAY || message->index == MSG_UNINITIALIZED) return rc;
  storable_check(message);
  std::uint32_t count = status_message_held_count(message);
  rc = convert_save_int16(static_cast<std::uint16_t>(count), file_desc, error_desc);
  for (std::uint32_t i = 0; i < count && rc == QMT_RC_OKAY; ++i)
    rc = convert_save_string(message->repl_list[i], file_desc, error_desc);
  return rc;
}

// Reads one replacement text into the rest of the slot's buffer (room bytes at place) and
// returns the bytes it took there, terminator included; 0 when nothing was stored.
// A text that fits is read whole; one that does not is shortened within the room, with
// "..." where the room has at least 4 bytes. With a smaller room, or none, the text passes
// through a scratch buffer, so the field is always read to its end.
static std::uint32_t load_one_text(char* place, std::uint32_t room, rc_t* rc, file_desc* file_desc,
                                   status_desc* error_desc) {
  if (room >= 4) {
    *rc = convert_load_string(place, room, file_desc, error_desc);
    return static_cast<std::uint32_t>(std::strlen(place)) + 1;
  }
  char scratch[STATUS_REPL_BUFFER_SIZE];
  *rc = convert_load_string(scratch, sizeof scratch, file_desc, error_desc);
  if (room == 0 || place == nullptr) return 0;
  return static_cast<std::uint32_t>(str_copy(place, room, scratch)) + 1;
}

// The texts of a block, kept one after another in repl_buffer; a count above 9 keeps the
// first 9 and reads past the others. repl_count ends as the number of texts kept.
static rc_t load_texts(status_message* message, std::uint32_t stored_count, file_desc* file_desc,
                       status_desc* error_desc) {
  rc_t rc = QMT_RC_OKAY;
  std::uint32_t repl_buffer_offset = 0;
  std::uint32_t size = message->repl_buffer ? message->repl_buffer_size : 0;
  for (std::uint32_t i = 0; i < stored_count && rc == QMT_RC_OKAY; ++i) {
    bool kept = message->repl_count < MSG_MAX_REPLACEMENTS && repl_buffer_offset < size;
    char* place = kept ? message->repl_buffer + repl_buffer_offset : nullptr;
    std::uint32_t taken = load_one_text(place, kept ? size - repl_buffer_offset : 0, &rc, file_desc, error_desc);
    if (taken == 0 || rc != QMT_RC_OKAY) continue;
    message->repl_list[message->repl_count++] = place;
    repl_buffer_offset += taken;
    QMT_ASSERT(repl_buffer_offset <= message->repl_buffer_size);
  }
  return rc;
}

rc_t status_message_load(status_message* message, file_desc* file_desc, status_desc* error_desc) {
  QMT_CALL_TRACE();
  rc_t rc = QMT_RC_OKAY;
  message->index = msg_current_number(static_cast<msg_index_t>(convert_load_int16(&rc, file_desc, error_desc)));
  storable_check(message);
  // An empty slot carries no texts; none of an earlier record's stay counted.
  message->repl_count = 0;
  if (message->repl_buffer && message->repl_buffer_size > 0) message->repl_buffer[0] = '\0';
  if (rc != QMT_RC_OKAY || message->index == MSG_UNINITIALIZED) return rc;

  std::uint32_t stored_count = convert_load_int16(&rc, file_desc, error_desc);
  if (rc != QMT_RC_OKAY) return rc;
  QMT_ASSERT_AS(stored_count <= MSG_MAX_REPLACEMENTS, "message->repl_count <= MSG_MAX_REPLACEMENTS");
  return load_texts(message, stored_count, file_desc, error_desc);
}

// A record without a source line cannot be traced to its origin: it is reported with its
// whole report as the detail, cut to SAVE_REPORT_KEPT characters.
static void report_missing_line(const status_desc* status_desc) {
  char temp_buffer[SAVE_REPORT_SIZE];
  status_format(status_desc, STATUS_FORMAT_ALL, temp_buffer, sizeof temp_buffer, STATUS_WRAP_WIDTH);
  temp_buffer[SAVE_REPORT_KEPT] = '\0';
  QMT_ASSERT(status_desc->file_line != 0);
  QMT_ASSERT(myassert_log("%s", temp_buffer));
}

static const char* source_name(const status_desc* status_desc) {
  if (status_desc->file_name) {
    QMT_ASSERT_AS(status_desc->file_name_flow == nullptr, "status_desc->file_name_flow == NULL");
    return status_desc->file_name;
  }
  return status_desc->file_name_flow ? status_desc->file_name_flow : "";
}

using slot = status_message status_desc::*;
// The order of the message blocks in a record (info before log).
static constexpr slot record_slots[] = {&status_desc::primary, &status_desc::advanced, &status_desc::info,
                                        &status_desc::log};

rc_t status_save(const status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc) {
  QMT_CALL_TRACE();
  bool have_record = status_check_descriptor(status_desc);
  if (have_record) status_check_location(status_desc);
  if (status_check_descriptor(error_desc)) status_check_location(error_desc);
  if (!have_record) return QMT_RC_ERROR;
  QMT_ASSERT(status_desc->return_code != QMT_RC_OKAY);

  rc_t rc = convert_save_byte(status_desc->location, file_desc, error_desc);
  if (rc == QMT_RC_OKAY) rc = convert_save_int32(status_desc->capture_time, file_desc, error_desc);
  if (rc == QMT_RC_OKAY) rc = convert_save_int32(status_desc->receive_time, file_desc, error_desc);
  if (rc == QMT_RC_OKAY) rc = convert_save_int16(status_desc->return_code, file_desc, error_desc);
  for (slot s : record_slots)
    if (rc == QMT_RC_OKAY) rc = status_message_save(&(status_desc->*s), file_desc, error_desc);
  if (rc == QMT_RC_OKAY) rc = convert_save_string(source_name(status_desc), file_desc, error_desc);
  if (rc == QMT_RC_OKAY) {
    if (status_desc->file_line == 0) report_missing_line(status_desc);
    rc = convert_save_int32(status_desc->file_line, file_desc, error_desc);
  }
  if (rc == QMT_RC_OKAY) rc = calltree_save(status_desc->call_trace, file_desc, error_desc);
  status_check_descriptor(status_desc);
  return rc;
}

// The bytes of the block the source name is in: as the loader noted them, or at least its
// text and terminator where it did not; 0 without a block.
static std::uint32_t source_block_size(const status_desc* status_desc) {
  const char* name = status_desc->file_name_flow;
  if (name == nullptr) return 0;
  return status_desc->file_name_flow_size != 0 ? status_desc->file_name_flow_size
                                               : static_cast<std::uint32_t>(std::strlen(name)) + 1;
}

// The source name goes into the block of the previous record's name where it fits the
// block's size (so the block only grows, to the longest name met).
static rc_t load_source_name(status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc) {
  char* block = status_desc->file_name_flow;
  std::uint32_t capacity = source_block_size(status_desc);
  rc_t rc = convert_load_reusing(&status_desc->file_name_flow, capacity, file_desc, error_desc);
  // A new block holds its name and terminator exactly.
  char* name = status_desc->file_name_flow;
  status_desc->file_name_flow_size =
      name == nullptr ? 0 : name == block ? capacity : static_cast<std::uint32_t>(std::strlen(name)) + 1;
  return rc;
}

rc_t status_load(status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc) {
  QMT_CALL_TRACE();
  bool have_record = status_check_descriptor(status_desc);
  if (status_check_descriptor(error_desc)) status_check_location(error_desc);
  if (!have_record) return QMT_RC_ERROR;

  rc_t rc = QMT_RC_OKAY;
  std::uint8_t location = convert_load_byte(&rc, file_desc, error_desc);
  if (rc != QMT_RC_OKAY) return rc;
  // A bad location is reported and kept, so the report shows what the record holds.
  status_desc->location = location;
  status_check_location(status_desc);

  status_desc->capture_time = convert_load_int32(&rc, file_desc, error_desc);
  if (rc == QMT_RC_OKAY) status_desc->receive_time = convert_load_int32(&rc, file_desc, error_desc);
  if (rc == QMT_RC_OKAY)
    status_desc->return_code = static_cast<rc_t>(convert_load_int16(&rc, file_desc, error_desc) & 0xFF);
  for (slot s : record_slots)
    if (rc == QMT_RC_OKAY) rc = status_message_load(&(status_desc->*s), file_desc, error_desc);
  if (rc == QMT_RC_OKAY) rc = load_source_name(status_desc, file_desc, error_desc);
  if (rc == QMT_RC_OKAY) {
    std::int32_t line = convert_load_int32(&rc, file_desc, error_desc);
    if (rc == QMT_RC_OKAY) status_desc->file_line = static_cast<std::int16_t>(static_cast<std::uint16_t>(line));
  }
  if (rc == QMT_RC_OKAY) rc = calltree_load(status_desc->call_trace, file_desc, error_desc);
  status_check_descriptor(status_desc);
  return rc;
}

// ---- Records parsed in memory ----

static_assert(STATUS_RAW_SLOT_TEXTS == MSG_MAX_REPLACEMENTS && STATUS_RAW_TRACE_TEXTS == CALLTREE_MAX_CALLS,
              "the raw view keeps the texts a descriptor keeps");

static bool holds_zero(status_raw_text text) { return std::memchr(text.bytes, 0, text.length) != nullptr; }

// The lowest number msg_current_number changes: a number below it stays as it is without
// a look at the table (most messages of a log are below it).
static constexpr msg_index_t lowest_renumbered() {
  msg_index_t lowest = MSG_RENUMBERED[0].earlier;
  for (const msg_renumbering& r : MSG_RENUMBERED)
    if (r.earlier < lowest) lowest = r.earlier;
  return lowest;
}

static msg_index_t current_number(msg_index_t stored) {
  return stored < lowest_renumbered() ? stored : msg_current_number(stored);
}

// A block status_message_load takes without a word: a storable number and texts that fit
// the slot's buffer whole, each with room for at least 4 bytes where it starts, none with
// a zero byte inside (the file record's read would cut it there).
static bool ordinary_message(const status_message* slot, msg_index_t index, const status_raw_message& stored,
                             const status_raw_text* texts) {
  if (!storable(index)) return false;
  if (stored.stored_count > MSG_MAX_REPLACEMENTS) return false;
  if (stored.stored_count > 0 && (slot->repl_buffer == nullptr || slot->repl_buffer_size == 0)) return false;
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < stored.stored_count; ++i) {
    std::uint32_t room = slot->repl_buffer_size - offset;
    if (offset >= slot->repl_buffer_size || room < 4 || texts[i].length >= room || holds_zero(texts[i])) return false;
    offset += texts[i].length + 1;
  }
  return true;
}

static void take_message(status_message* slot, msg_index_t index, const status_raw_message& stored,
                         const status_raw_text* texts) {
  slot->index = index;
  slot->repl_count = 0;
  if (slot->repl_buffer && slot->repl_buffer_size > 0) slot->repl_buffer[0] = '\0';
  if (slot->index == MSG_UNINITIALIZED) return;
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < stored.stored_count; ++i) {
    char* place = slot->repl_buffer + offset;
    std::memcpy(place, texts[i].bytes, texts[i].length);
    place[texts[i].length] = '\0';
    slot->repl_list[slot->repl_count++] = place;
    offset += texts[i].length + 1;
  }
}

// The source name as load_source_name takes it: into the previous name's block where it
// fits, else into a new block (mem_text_block_size); a zero byte inside goes in as it is,
// as the file record's read puts it there.
static bool take_source_name(status_desc* status_desc, status_raw_text text) {
  char* name = status_desc->file_name_flow;
  std::uint32_t capacity = source_block_size(status_desc);
  if (name == nullptr || text.length >= capacity) {
    mem_free(name, module_id, __LINE__);
    capacity = mem_text_block_size(text.length);
    name = static_cast<char*>(mem_alloc(capacity, module_id, __LINE__));
    if (name == nullptr) capacity = 0;
    status_desc->file_name_flow = name;
  }
  status_desc->file_name_flow_size = capacity;
  if (name == nullptr) return false;
  std::memcpy(name, text.bytes, text.length);
  name[text.length] = '\0';
  return true;
}

status_take status_take_ordinary(status_desc* status_desc, const status_raw_fields& fields,
                                 const status_raw_texts& texts, struct status_desc* error_desc) {
  bool ordinary = status_desc != nullptr && status_desc->call_trace != nullptr &&
                  fields.location >= STATUS_LOCATION_CONSOLE && fields.location <= STATUS_LOCATION_MASTER &&
                  fields.trace_count <= CALLTREE_MAX_CALLS;
  msg_index_t index[STATUS_RAW_SLOTS];
  for (std::uint32_t s = 0; ordinary && s < STATUS_RAW_SLOTS; ++s) {
    index[s] = current_number(fields.messages[s].stored_index);
    ordinary = ordinary_message(&(status_desc->*record_slots[s]), index[s], fields.messages[s], texts.slot_texts[s]);
  }
  if (!ordinary || !status_check_descriptor(status_desc)) return status_take::not_ordinary;

  status_desc->location = fields.location;
  status_desc->capture_time = fields.capture_time;
  status_desc->receive_time = fields.receive_time;
  status_desc->return_code = static_cast<rc_t>(fields.return_code_field & 0xFF);
  for (std::uint32_t s = 0; s < STATUS_RAW_SLOTS; ++s)
    take_message(&(status_desc->*record_slots[s]), index[s], fields.messages[s], texts.slot_texts[s]);
  bool taken = take_source_name(status_desc, fields.source);
  if (taken) status_desc->file_line = static_cast<std::int16_t>(static_cast<std::uint16_t>(fields.line));
  taken = taken && calltree_take_names(status_desc->call_trace, texts.trace, fields.trace_count);
  if (taken) return status_take::taken;
  status_capture_error(error_desc, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, module_id, __LINE__);
  return status_take::out_of_memory;
}

}  // namespace qmt
