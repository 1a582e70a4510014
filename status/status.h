// Status descriptor: what every fallible operation fills on failure (return code, location,
// four catalog messages, source, call trace), its record in log files and its text report.
// It owns its four 512-byte replacement buffers, file_name_flow, require_desc and
// call_trace; file_name only refers to a module's constant identification text.
#pragma once

#include <cstdint>

#include "catalog/msg.h"
#include "catalog/msgnum.h"
#include "diag/calltree.h"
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

// ---- Status records: the binary form of a descriptor in a log file ----
// Record: location byte, int32 capture and receive time, int16 return code, the message
// blocks primary, advanced, info, log, the source name string, int32 line, the call trace.
// The record marker in front of each entry is the caller's. Failures of the file go to
// error_desc, a descriptor other than the one written or read.

struct file_desc;

// REQUIRES: status_desc holds an error at a valid location, with a source line (reported;
// the record is written anyway).
rc_t status_save(const status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc);
// Fills status_desc in place from one record; file_name and require_desc are not touched.
// Earlier numbers of renumbered messages come back as their current ones. A damaged
// record never stores more than 9 replacement texts (the rest of the block is read past)
// nor more than 40 call-trace names (QMT_RC_ERROR, message 114).
// REQUIRES: error_desc at a valid location.
rc_t status_load(status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc);
// One message block: int16 index; for a set index, int16 count and the texts.
rc_t status_message_save(const status_message* message, file_desc* file_desc, status_desc* error_desc);
rc_t status_message_load(status_message* message, file_desc* file_desc, status_desc* error_desc);

// ---- Status report: the text users read ----
// Sections, each selected by its bit, appear in this order: time, location, return code,
// primary, advanced, info (and a line feed), log (and a line feed), source, call trace.
inline constexpr std::uint32_t STATUS_FORMAT_RC = 0x001;
inline constexpr std::uint32_t STATUS_FORMAT_PRIMARY = 0x002;
inline constexpr std::uint32_t STATUS_FORMAT_ADVANCED = 0x004;
inline constexpr std::uint32_t STATUS_FORMAT_LOG = 0x008;
inline constexpr std::uint32_t STATUS_FORMAT_INFO = 0x010;
inline constexpr std::uint32_t STATUS_FORMAT_TIME = 0x020;
inline constexpr std::uint32_t STATUS_FORMAT_SOURCE = 0x040;
inline constexpr std::uint32_t STATUS_FORMAT_LOCATION = 0x080;
inline constexpr std::uint32_t STATUS_FORMAT_CALL_TRACE = 0x100;
inline constexpr std::uint32_t STATUS_FORMAT_ALL = 0xFFFFFFFF;
// The line width of every report that is wrapped.
inline constexpr std::uint32_t STATUS_WRAP_WIDTH = 78;

// Writes the selected sections into buffer, each cut to the room left so the text stays
// terminated within buffer_size, then wraps it at wrap_width (0: no wrapping).
// REQUIRES: status_desc at a valid location, format_level > 0, buffer != NULL,
// buffer_size != 0 (reported; formatting goes on where it can).
void status_format(const status_desc* status_desc, std::uint32_t format_level, char* buffer,
                   std::uint32_t buffer_size, std::uint32_t wrap_width);
// Turns the last blank before a line grows past width into a line feed; a line without a
// blank stays whole however long.
void wrap_text(char* text, std::uint32_t width);
// The info message alone, or the empty text when there is none. REQUIRES: buffer_size > 0.
void status_get_info_msg(const status_desc* status_desc, char* buffer, std::uint32_t buffer_size);
// Writes a failed status (primary and advanced) to standard error; a status holding no
// error is reported as an assertion with the caller's line.
void status_report_console(const status_desc* status_desc, int file_line);

}  // namespace qmt

// ---- Line form: a status packed for transfer to another location, and rebuilt there ----
// Status line: location byte, capture time, return code, the message blocks of primary,
// advanced, info and log, source name, line, call trace (no receive time: the receiver
// stamps its own). Requirement line: location byte, requirement list in its line form.
// Neither side touches a byte past buffer_size; a line that does not hold all its fields
// is reported as "buffer_size >= *bytes_converted", and *bytes_converted says how many
// bytes were written or read.

namespace qmt {

struct read_cursor;
struct write_cursor;

// Packs the descriptor, stopping at the first field that does not fit.
// REQUIRES: a valid location, a source name, file_line != 0 (each reported, and sent).
void status_convert_to_line(const status_desc* status_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                            std::uint32_t* bytes_converted);
// Clears the descriptor and rebuilds it from the line, stamped with the time of receipt;
// the source name arrives as a private copy in file_name_flow. More than 9 texts in a
// message keep the first 9; a cut line leaves the fields read before the cut.
void status_convert_from_line(status_desc* status_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted);
// REQUIRES: require_desc != NULL (a missing list is reported and sent as an empty one).
void status_convert_req_to_line(const status_desc* status_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                                std::uint32_t* bytes_converted);
// Clears the descriptor into an error of return code 1 carrying the received list.
void status_convert_req_from_line(status_desc* status_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                                  std::uint32_t* bytes_converted);

// One message block at the cursor (index; for a message, count and texts); true when
// the whole block was written or read. REQUIRES: cursor != NULL.
bool status_message_to_line(const status_message* message, write_cursor* cursor);
bool status_message_from_line(status_message* message, read_cursor* cursor);

}  // namespace qmt
