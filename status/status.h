// Status descriptor: what every fallible operation fills on failure (return code, location,
// four catalog messages, source, call trace). Its record in log files, its text report and
// its line form have headers of their own: status_record.h, status_report.h, status_line.h.
// It owns its four 512-byte replacement buffers, file_name_flow, require_desc and
// call_trace; file_name only refers to a module's constant identification text.
#pragma once

#include <cstdint>

#include "catalog/msg.h"
#include "diag/calltree.h"
#include "diag/msgnum.h"
#include "diag/qmt.h"
#include "status/require.h"

namespace qmt {

inline constexpr std::uint8_t STATUS_LOCATION_UNSET = 0;
inline constexpr std::uint8_t STATUS_LOCATION_CONSOLE = 1;
inline constexpr std::uint8_t STATUS_LOCATION_CLIENT = 2;
inline constexpr std::uint8_t STATUS_LOCATION_SERVER = 3;
inline constexpr std::uint8_t STATUS_LOCATION_MASTER = 4;

inline constexpr std::uint32_t STATUS_REPL_BUFFER_SIZE = 512;

// One message slot: a catalog number and its replacement texts, kept one after another
// in repl_buffer with repl_list pointing at each.
struct status_message {
  msg_index_t index;
  char* repl_list[MSG_MAX_REPLACEMENTS];
  std::uint32_t repl_count;
  char* repl_buffer;
  std::uint32_t repl_buffer_size;
};

struct status_desc {
  std::uint8_t location;
  rc_t return_code;
  std::int32_t capture_time;
  std::int32_t receive_time;
  status_message primary;
  status_message advanced;
  status_message log;
  status_message info;
  const char* file_name;
  char* file_name_flow;
  // Kept by the record loader: the bytes of the block file_name_flow points to, so a
  // later name up to that size goes into the same block; 0 where not known. Whatever
  // else gives file_name_flow a block leaves it 0 (status_reset and status_copy do).
  std::uint32_t file_name_flow_size;
  std::int16_t file_line;
  struct require_desc* require_desc;
  calltree_desc* call_trace;
};

// Every operation on a descriptor REQUIRES status_desc != NULL and its four replacement
// buffers; the operations marked "located" also REQUIRE one of the four locations. A broken
// precondition is reported and the operation goes on with what it was given.

// Rebuilds repl_list by walking the repl_count zero-terminated texts of repl_buffer;
// repl_count is lowered to the texts the buffer really holds.
void status_message_rebuild_list(status_message* message);

// A new descriptor (location 0, no error), or nullptr when memory is short.
status_desc* status_new();
// Releases the descriptor and everything it owns.
void status_delete(status_desc* status_desc);
// Clears the error and everything it brought; the location stays.
void status_reset(status_desc* status_desc);
// Copies source into dest, rebuilding dest's repl_list inside dest's own buffers; does
// nothing when either is null or both are the same.
rc_t status_copy(status_desc* dest, const status_desc* source);
// Sets where the descriptor lives. REQUIRES: location is one of the four locations.
void status_set_location(status_desc* status_desc, std::uint8_t location);
// Located: the location set, STATUS_LOCATION_UNSET without a descriptor.
std::uint8_t status_get_location(const status_desc* status_desc);

// Located. Captures an error: return code, primary message with replacement texts printed
// from the values, source and line, time, and a snapshot of the running call trace.
// REQUIRES: return_code != QMT_RC_OKAY, file_name != NULL.
void status_capture_error_vargs(status_desc* status_desc, rc_t return_code, msg_index_t index,
                                const char* file_name, int file_line, const char* format, msg_values args);

// As status_capture_error_vargs with the values given one by one.
template <class... V>
void status_capture_error_extended(status_desc* status_desc, rc_t return_code, msg_index_t index,
                                   const char* file_name, int file_line, const char* format, V&&... values) {
  status_capture_error_vargs(status_desc, return_code, index, file_name, file_line, format,
                             msg_pack(values...).values());
}

// A capture without replacement values; returns return_code, so a failing operation can
// end with "return status_capture_error(...)".
rc_t status_capture_error(status_desc* status_desc, rc_t return_code, msg_index_t index, const char* file_name,
                          int file_line);

// Takes over *require_list (the caller's place is cleared) and captures the
// requirements-not-met message naming the location and the list.
rc_t status_capture_require_error(status_desc* status_desc, struct require_desc** require_list);

// Located. The supplementary messages of an error already captured.
// REQUIRES: an error captured (return_code != QMT_RC_OKAY, primary.index set).
void status_set_advanced_msg_vargs(status_desc* status_desc, msg_index_t index, const char* format, msg_values args);
void status_set_log_msg_vargs(status_desc* status_desc, msg_index_t index, const char* format, msg_values args);
// Located. The informational message, which needs no error.
void status_set_info_msg_vargs(status_desc* status_desc, msg_index_t index, const char* format, msg_values args);

// The three slot setters above with the values given one by one.
template <class... V>
void status_set_advanced_msg(status_desc* status_desc, msg_index_t index, const char* format, V&&... values) {
  status_set_advanced_msg_vargs(status_desc, index, format, msg_pack(values...).values());
}
template <class... V>
void status_set_log_msg(status_desc* status_desc, msg_index_t index, const char* format, V&&... values) {
  status_set_log_msg_vargs(status_desc, index, format, msg_pack(values...).values());
}
template <class... V>
void status_set_info_msg(status_desc* status_desc, msg_index_t index, const char* format, V&&... values) {
  status_set_info_msg_vargs(status_desc, index, format, msg_pack(values...).values());
}

// The texts repl_list can hold, whatever repl_count says.
inline std::uint32_t status_message_held_count(const status_message* message) {
  return message->repl_count <= MSG_MAX_REPLACEMENTS ? message->repl_count : MSG_MAX_REPLACEMENTS;
}

// The descriptor check (the descriptor and its four replacement buffers, reported when
// missing; false without a descriptor) and the location check, shared by the modules of
// the status folder.
bool status_check_descriptor(const status_desc* status_desc);
void status_check_location(const status_desc* status_desc);

}  // namespace qmt
