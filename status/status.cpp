/*
 * Creates, fills, copies and releases the status descriptor through which an operation reports
 * failure. A descriptor starts in status_new, gets its location from status_set_location, takes an
 * error through one of the capture functions and may then gain advanced, log and info texts;
 * status_reset readies it for the next use. The capture functions and slot setters all end in
 * build_message, which prints typed values into the slot's own buffer. Copying moves the raw
 * buffer bytes and then rebuilds the pointers into them, so two descriptors never share
 * replacement texts.
 */
#include "status/status.h"

#include <cstring>
#include <ctime>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"

namespace qmt {

// A capture in this module stores this pointer in file_name without copying it, so the array must
// have static storage.
static const char module_id[] = "&(#) status.cpp V1.0, 22-Dec-26";

// The call trace shows the three _vargs setters under these names, without the suffix.
static const char op_status_set_advanced_msg[] = "status_set_advanced_msg";
static const char op_status_set_log_msg[] = "status_set_log_msg";
static const char op_status_set_info_msg[] = "status_set_info_msg";

static constexpr std::uint32_t REQUIRE_TEXT_SIZE = 1000;

// The range test relies on the four locations being consecutive, 1 to 4; STATUS_LOCATION_UNSET (0)
// fails it.
static bool valid_location(std::uint8_t location) {
  return location >= STATUS_LOCATION_CONSOLE && location <= STATUS_LOCATION_MASTER;
}

using slot_member = status_message status_desc::*;
// The loops that allocate, clear, copy and free slots all run over this table. A slot missing here
// would get no buffer, although descriptor_check names its four slots separately.
static constexpr slot_member message_slots[] = {&status_desc::primary, &status_desc::advanced, &status_desc::log,
                                                &status_desc::info};

// The descriptor exists and owns its four replacement buffers.
static bool descriptor_check(const status_desc* status_desc) {
  QMT_ASSERT_AS(status_desc != nullptr, "status_desc != NULL");
  // Only a missing descriptor gives false. A missing buffer is reported and the result is still
  // true, so code that writes to a slot tests repl_buffer again.
  if (status_desc == nullptr) return false;
  QMT_ASSERT_AS(status_desc->primary.repl_buffer != nullptr, "status_desc->primary.repl_buffer != NULL");
  QMT_ASSERT_AS(status_desc->advanced.repl_buffer != nullptr, "status_desc->advanced.repl_buffer != NULL");
  QMT_ASSERT_AS(status_desc->log.repl_buffer != nullptr, "status_desc->log.repl_buffer != NULL");
  QMT_ASSERT_AS(status_desc->info.repl_buffer != nullptr, "status_desc->info.repl_buffer != NULL");
  return true;
}

// Reads the descriptor without a null test, so callers must have ruled out null first.
static void location_check(const status_desc* status_desc) {
  QMT_ASSERT_AS(valid_location(status_desc->location),
                "status_desc->location == STATUS_LOCATION_CONSOLE || status_desc->location == STATUS_LOCATION_CLIENT || "
                "status_desc->location == STATUS_LOCATION_SERVER || status_desc->location == STATUS_LOCATION_MASTER");
}

static void clear_message(status_message* message) {
  // The pointers in repl_list stay as they were; a repl_count of 0 is what marks them as not to be
  // read.
  message->index = MSG_UNINITIALIZED;
  message->repl_count = 0;
  if (message->repl_buffer) message->repl_buffer[0] = '\0';
}

// Prints the replacement texts of a message slot from typed values.
static void build_message(status_message* message, msg_index_t index, const char* format, msg_values args) {
  message->index = index;
  message->repl_count = 0;
  // The message number is already stored, so a slot without a buffer still tells which message was
  // set, just without its texts.
  if (!message->repl_buffer) return;
  message->repl_buffer[0] = '\0';
  msg_build_replace_list(format, args, message->repl_list, &message->repl_count, message->repl_buffer,
                         message->repl_buffer_size);
}

void status_message_rebuild_list(status_message* message) {
  if (!message->repl_buffer || message->repl_buffer_size == 0) {
    message->repl_count = 0;
    return;
  }
  // Forces a terminator into the last byte, so that strlen below cannot run past the buffer
  // whatever bytes were copied in.
  message->repl_buffer[message->repl_buffer_size - 1] = '\0';
  std::uint32_t wanted = status_message_held_count(message);
  std::uint32_t offset = 0;
  std::uint32_t k = 0;
  // With "ab" and "cde" held and a count of 2, the texts start at offsets 0 and 3 and the walk
  // ends at 7. If the first text fills 511 of 512 bytes, offset becomes 512 and the walk stops
  // with one text, even if more were wanted.
  for (; k < wanted && offset < message->repl_buffer_size; ++k) {
    message->repl_list[k] = message->repl_buffer + offset;
    offset += static_cast<std::uint32_t>(std::strlen(message->repl_buffer + offset)) + 1;
  }
  message->repl_count = k;
}

static void copy_message(status_message* dest, const status_message* source) {
  dest->index = source->index;
  // Copied before the rebuild, which takes it as the number of texts to look for.
  dest->repl_count = source->repl_count;
  QMT_ASSERT(dest->repl_buffer_size == source->repl_buffer_size);
  if (!dest->repl_buffer || !source->repl_buffer) {
    dest->repl_count = 0;
    return;
  }
  // The smaller size bounds both the read and the write, should the two differ after the report
  // above.
  std::uint32_t size = dest->repl_buffer_size < source->repl_buffer_size ? dest->repl_buffer_size
                                                                         : source->repl_buffer_size;
  std::memcpy(dest->repl_buffer, source->repl_buffer, size);
  // The source's repl_list points into the source's buffer, so the pointers are worked out afresh
  // here instead of being copied.
  status_message_rebuild_list(dest);
}

status_desc* status_new() {
  QMT_CALL_TRACE();
  auto* desc = static_cast<status_desc*>(mem_alloc(sizeof(status_desc), module_id, __LINE__));
  if (!desc) return nullptr;
  std::memset(desc, 0, sizeof *desc);
  desc->call_trace = calltree_new();
  bool complete = desc->call_trace != nullptr;
  // The loop runs on after a failed allocation, so each slot has its final pointer, null or not,
  // when the cleanup below goes over them.
  for (slot_member slot : message_slots) {
    status_message* message = &(desc->*slot);
    message->repl_buffer = static_cast<char*>(mem_alloc(STATUS_REPL_BUFFER_SIZE, module_id, __LINE__));
    message->repl_buffer_size = STATUS_REPL_BUFFER_SIZE;
    complete = complete && message->repl_buffer != nullptr;
  }
  if (!complete) {
    calltree_delete(desc->call_trace);
    for (slot_member slot : message_slots) mem_free((desc->*slot).repl_buffer, module_id, __LINE__);
    mem_free(desc, module_id, __LINE__);
    return nullptr;
  }
  // status_reset releases whatever file_name_flow and require_desc point to, so both must be null
  // before it is called.
  desc->file_name_flow = nullptr;
  desc->file_name_flow_size = 0;
  desc->require_desc = nullptr;
  status_reset(desc);
  // status_reset leaves the location alone. It stays unset until status_set_location is called,
  // and located operations report it until then.
  desc->location = STATUS_LOCATION_UNSET;
  return desc;
}

void status_delete(status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!descriptor_check(status_desc)) return;
  calltree_delete(status_desc->call_trace);
  // The owned blocks go before the descriptor, since their pointers are read from it. file_name is
  // not freed because the descriptor does not own it.
  for (slot_member slot : message_slots) mem_free((status_desc->*slot).repl_buffer, module_id, __LINE__);
  mem_free(status_desc->file_name_flow, module_id, __LINE__);
  if (status_desc->require_desc) require_delete(status_desc->require_desc);
  mem_free(status_desc, module_id, __LINE__);
}

void status_reset(status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!descriptor_check(status_desc)) return;
  status_desc->return_code = QMT_RC_OKAY;
  calltree_reset(status_desc->call_trace);
  for (slot_member slot : message_slots) clear_message(&(status_desc->*slot));
  status_desc->file_name = nullptr;
  status_desc->file_line = 0;
  mem_free(status_desc->file_name_flow, module_id, __LINE__);
  // Nulled right after the free, because status_copy, status_delete and the next reset free this
  // pointer again; a stale size would likewise promise a block that is gone.
  status_desc->file_name_flow = nullptr;
  status_desc->file_name_flow_size = 0;
  if (status_desc->require_desc) require_delete(status_desc->require_desc);
  status_desc->require_desc = nullptr;
  status_desc->capture_time = 0;
  status_desc->receive_time = 0;
  descriptor_check(status_desc);
}

// A private copy of text through the memory layer, or nullptr.
static char* copy_text(const char* text) {
  // The bound leaves room for the terminator, so the request never exceeds MEM_MAX_BLOCK.
  std::size_t length = strnlen(text, MEM_MAX_BLOCK - 1);
  auto* copy = static_cast<char*>(mem_alloc(static_cast<std::uint32_t>(length + 1), module_id, __LINE__));
  if (copy) str_copy(copy, length + 1, text);
  return copy;
}

rc_t status_copy(status_desc* dest, const status_desc* source) {
  QMT_CALL_TRACE();
  // Copying a descriptor onto itself must stop here: the code below frees dest's file_name_flow
  // before reading the source's.
  if (!dest || !source || dest == source) return QMT_RC_OKAY;
  dest->location = source->location;
  dest->return_code = source->return_code;
  dest->capture_time = source->capture_time;
  dest->receive_time = source->receive_time;
  dest->file_name = source->file_name;
  dest->file_line = source->file_line;

  mem_free(dest->file_name_flow, module_id, __LINE__);
  dest->file_name_flow = source->file_name_flow ? copy_text(source->file_name_flow) : nullptr;
  dest->file_name_flow_size = 0;

  if (source->require_desc) {
    // A list dest already has is reused, and its contents are overwritten by require_copy, so each
    // descriptor goes on owning its own list.
    if (!dest->require_desc) dest->require_desc = require_new();
    QMT_ASSERT_AS(dest->require_desc != nullptr, "dest->require_desc != 0L");
    if (dest->require_desc) require_copy(dest->require_desc, source->require_desc);
  }

  if (dest->call_trace && source->call_trace) calltree_copy(dest->call_trace, source->call_trace);

  for (slot_member slot : message_slots) copy_message(&(dest->*slot), &(source->*slot));
  return QMT_RC_OKAY;
}

void status_set_location(status_desc* status_desc, std::uint8_t location) {
  QMT_CALL_TRACE();
  if (!descriptor_check(status_desc)) return;
  QMT_ASSERT(valid_location(location));
  status_desc->location = location;
}

std::uint8_t status_get_location(const status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!descriptor_check(status_desc)) return STATUS_LOCATION_UNSET;
  location_check(status_desc);
  return status_desc->location;
}

void status_capture_error_vargs(status_desc* status_desc, rc_t return_code, msg_index_t index,
                                const char* file_name, int file_line, const char* format, msg_values args) {
  // The snapshot shows the callers of the capture, not the capture itself.
  if (status_desc && status_desc->call_trace) calltree_copy_current(status_desc->call_trace);
  QMT_CALL_TRACE();
  if (!descriptor_check(status_desc)) return;
  location_check(status_desc);
  QMT_ASSERT(return_code != QMT_RC_OKAY);

  // The source name sits in either file_name or file_name_flow, and the line form reports a
  // descriptor that has both. A name left from a received status must therefore go before
  // file_name is set.
  mem_free(status_desc->file_name_flow, module_id, __LINE__);
  status_desc->file_name_flow = nullptr;
  status_desc->file_name_flow_size = 0;

  status_desc->capture_time = static_cast<std::int32_t>(std::time(nullptr));
  status_desc->return_code = return_code;
  status_desc->primary.index = index;

  QMT_ASSERT_AS(file_name != nullptr, "file_name != NULL");
  QMT_ASSERT_AS(status_desc->file_name_flow == nullptr, "status_desc->file_name_flow == NULL");
  status_desc->file_name = file_name;
  status_desc->file_line = static_cast<std::int16_t>(file_line);

  // Only the primary slot is rewritten. The advanced, log and info slots and require_desc keep
  // their contents, and status_capture_require_error relies on the latter.
  build_message(&status_desc->primary, index, format, args);
  descriptor_check(status_desc);
}

rc_t status_capture_error(status_desc* status_desc, rc_t return_code, msg_index_t index, const char* file_name,
                          int file_line) {
  // No format and no values, so the message has no replacement texts. The code is returned even
  // when a null descriptor prevented the capture.
  status_capture_error_vargs(status_desc, return_code, index, file_name, file_line, nullptr, {});
  return return_code;
}

rc_t status_capture_require_error(status_desc* status_desc, struct require_desc** require_list) {
  QMT_CALL_TRACE();
  // Leaves before *require_list is touched, so without a descriptor the caller still owns the
  // list.
  if (!descriptor_check(status_desc)) return QMT_RC_ERROR;
  struct require_desc* taken = require_list ? *require_list : nullptr;
  if (require_list) *require_list = nullptr;
  // If the descriptor already holds the very list being handed over, deleting it would leave
  // require_desc pointing at freed memory, hence the comparison.
  if (status_desc->require_desc && status_desc->require_desc != taken) require_delete(status_desc->require_desc);
  status_desc->require_desc = taken;

  char text[REQUIRE_TEXT_SIZE];
  require_extract_hex_string(taken, text, sizeof text);
  // The location is itself a catalog message: location 3 (server) gives MSG_REPORT_LOCATION + 3,
  // so those catalog entries must follow the order of the location constants.
  status_capture_error_extended(status_desc, QMT_RC_ERROR, MSG_REQUIREMENTS_NOT_MET, module_id, __LINE__, "%m %s",
                                msg_value::message(MSG_REPORT_LOCATION + status_desc->location), text);
  return QMT_RC_ERROR;
}

// Sets a supplementary slot; error_required for the advanced and log messages, which
// belong to an error already captured.
static void set_slot(status_desc* status_desc, slot_member slot, bool error_required,
                     msg_index_t index, const char* format, msg_values args) {
  if (!descriptor_check(status_desc)) return;
  location_check(status_desc);
  if (error_required) {
    // These checks only report; the slot is filled even when no error was captured.
    QMT_ASSERT(status_desc->return_code != QMT_RC_OKAY);
    QMT_ASSERT(status_desc->primary.index != MSG_UNINITIALIZED);
  }
  build_message(&(status_desc->*slot), index, format, args);
  descriptor_check(status_desc);
}

void status_set_advanced_msg_vargs(status_desc* status_desc, msg_index_t index, const char* format, msg_values args) {
  calltree_guard guard(op_status_set_advanced_msg);
  set_slot(status_desc, &status_desc::advanced, true, index, format, args);
}

void status_set_log_msg_vargs(status_desc* status_desc, msg_index_t index, const char* format, msg_values args) {
  calltree_guard guard(op_status_set_log_msg);
  set_slot(status_desc, &status_desc::log, true, index, format, args);
}

void status_set_info_msg_vargs(status_desc* status_desc, msg_index_t index, const char* format, msg_values args) {
  calltree_guard guard(op_status_set_info_msg);
  set_slot(status_desc, &status_desc::info, false, index, format, args);
}

bool status_check_descriptor(const status_desc* status_desc) { return descriptor_check(status_desc); }

void status_check_location(const status_desc* status_desc) {
  // location_check reads through the pointer, so a null descriptor is passed over silently here;
  // status_check_descriptor is the one that reports it.
  if (status_desc) location_check(status_desc);
}

}  // namespace qmt
