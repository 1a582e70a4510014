// Log writer: the one log of the process, to which every failed status handed to it is
// appended as one whole entry (record marker and status record), also offered to the
// platform's event log. The writer owns its file record, the log's filespec record, the
// entry buffer and two status descriptors kept ready (out of memory, its own failures).
#pragma once

#include <cstdint>

#include "diag/qmt.h"
#include "logwriter/logtail.h"

namespace qmt {

struct filespec_desc;
struct status_desc;

// Event type and category of the statuses the writer hands to the event log.
inline constexpr std::uint8_t LOG_EVENT_TYPE_ERROR = 3;
inline constexpr std::uint32_t LOG_EVENT_CATEGORY_STATUS = 1;
// Format level and room of the event text: time, location and the four messages.
inline constexpr std::uint32_t LOG_EVENT_FORMAT_LEVEL = 0xBE;
inline constexpr std::uint32_t LOG_EVENT_TEXT_SIZE = 1000;
// The largest entry the writer appends: the largest block of the memory layer.
inline constexpr std::uint32_t LOG_ENTRY_BUFFER_SIZE = LOGTAIL_ENTRY_MAX;

// Creates the writer's records; QMT_RC_OUT_OF_MEMORY keeps nothing. A second call while
// the writer is open keeps what it has.
rc_t qmt_log_init();
// Releases everything; later saves are accepted and ignored.
void qmt_log_cleanup();
// Takes over filespec_desc as the log's name. REQUIRES: the writer initialized.
void qmt_log_assign_filespec(filespec_desc* filespec_desc);
// Appends status_desc as one entry: either the whole entry reaches the log or the log
// stays as it was. A torn last entry (a writer killed part-way) is cut off first; any
// other end is left as it is, the entry goes behind it and the writer's own descriptor
// keeps message MSG_LOG_TAIL_FOREIGN with the offset (see qmt_log_last_tail). The
// writers' lock is waited for at most LOGLOCK_WRITER_WAIT_MS; past it the entry is
// appended without the lock and the end goes unchecked, as it does in a log the user may
// write but not read. A file size limit is a failure (EFBIG) whatever the caller's
// handling of SIGXFSZ. Failures go to error_status_desc; without one they are kept in
// the writer's own descriptor (qmt_log_error_status) and QMT_RC_OKAY is returned.
// REQUIRES: qmt_log_init succeeded (else reported, nothing touched), a filespec assigned
// (else QMT_RC_ERROR, nothing written).
rc_t qmt_log_status_save(const status_desc* status_desc, struct status_desc* error_status_desc);
// Appends entries already encoded (markers and records, length bytes) with one write
// under the same lock as qmt_log_status_save: all of them reach the log or none. Failures
// go to error_status_desc. REQUIRES: qmt_log_init succeeded, a filespec assigned.
rc_t qmt_log_entries_append(const std::uint8_t* bytes, std::uint32_t length, struct status_desc* error_status_desc);
// Logs QMT_RC_OUT_OF_MEMORY with message 101 at location without taking any memory.
void qmt_log_out_of_memory(std::uint8_t location);
// Offers the status, formatted with LOG_EVENT_FORMAT_LEVEL, to the event log.
void log_system_event(const status_desc* status_desc);
// The platform's event log: syslog(3) at LOG_ERR, unless a hook replaced it.
void qmt_log_system_event(const char* text, std::uint8_t event_type, std::uint32_t event_category);

// Replaces the platform's event log, for programs that make logs in bulk and for the
// tests; nullptr restores syslog(3).
using qmt_log_event_hook = void (*)(const char* text, std::uint8_t event_type, std::uint32_t event_category);
void qmt_log_set_event_hook(qmt_log_event_hook hook);
// What the last save or append found at the end of the log before it appended: a torn
// last entry cut off, an end it left as it is, or LOGTAIL_UNCHECKED.
logtail_report qmt_log_last_tail();
// The descriptor holding the writer's own last failure when no error descriptor was
// given, or the end of the log it last left as it is; nullptr while the writer is not open.
const status_desc* qmt_log_error_status();

// ---- Reporting a failed status (status operations that reach the log writer) ----

// Appends a status holding an error to the log, with no error descriptor. One without an
// error is reported with file_line, the caller's line, and not logged.
// REQUIRES: status_desc != NULL.
void status_report_log(const status_desc* status_desc, int file_line);
// status_report_log, then status_report_console.
void status_report(const status_desc* status_desc, int file_line);

}  // namespace qmt
