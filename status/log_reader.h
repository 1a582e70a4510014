// The log reader: walks a log entry by entry for every program that reads logs. It checks
// each marker, loads the record behind it with status_load, keeps where each entry begins
// and ends, and tells the end of the log from damage (a wrong marker, a damaged field, a
// log that shrank while it was read). It borrows its file, record and error descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "catalog/copyrite.h"
#include "diag/qmt.h"
#include "status/log_end.h"

namespace qmt {

struct file_desc;
struct status_desc;
struct status_raw_fields;

// What the last step met.
inline constexpr std::uint8_t LOG_STEP_RECORD = 0;  // a whole record, loaded
inline constexpr std::uint8_t LOG_STEP_END = 1;     // the end of the log where a marker begins
inline constexpr std::uint8_t LOG_STEP_MARKER = 2;  // four bytes that are not the marker
inline constexpr std::uint8_t LOG_STEP_FIELD = 3;   // a field that cannot be read or is damaged
inline constexpr std::uint8_t LOG_STEP_SHRANK = 4;  // the log ends before its size at the start
inline constexpr std::uint8_t LOG_STEP_SKIMMED = 5;  // a whole record, its fields in the skim's view only
inline constexpr std::uint8_t LOG_STEP_WRITING = 6;  // the last entry, cut while a writer holds the lock

struct log_reader {
  struct file_desc* file_desc;  // open for reading
  struct status_desc* record;   // each step loads into it
  struct status_desc* error_desc;  // receives the failure of a step
  off_t start_size;         // the log's size at the start; -1 where it has none (a pipe)
  std::uint64_t entry_offset;  // where the entry of the last step begins
  std::uint64_t next_offset;   // where the entry after it begins (the stop offset after damage: entry_offset)
  std::uint64_t failed_offset;  // after a failed step: how far the reader got
  std::uint32_t tail_length;   // with LOG_STEP_END: the bytes behind the last entry (0 to 3)
  log_end_kind tail_kind;      // with LOG_STEP_END: what they are (log_end_classify)
  std::uint8_t marker[RECORD_MARKER_SIZE];  // the four bytes of the last step's marker
  std::uint8_t step;
  // The skim's window (borrowed): bytes of the log from window_start on, read ahead.
  std::uint8_t* window;
  std::uint32_t window_size;
  std::uint32_t window_filled;
  std::uint64_t window_start;
  bool window_ahead;  // the file stands past next_offset
  std::uint64_t window_sized_end;  // records ending here or before are loaded from the window unchecked
  std::uint8_t* kept;         // with log_reader_keep: the last step's bytes, as read
  std::uint32_t kept_size;
  std::uint64_t kept_length;  // the bytes the last step read; beyond kept_size they were not all kept
};

// Starts reading at the file's position, usually 0 right after file_open.
// REQUIRES: the record open for reading, record and error_desc valid descriptors.
void log_reader_start(log_reader* reader, file_desc* file_desc, status_desc* record, status_desc* error_desc);
// Reads one entry. QMT_RC_OKAY with step LOG_STEP_RECORD: the record is loaded; with
// LOG_STEP_END: the log is done, with fewer than four bytes of any kind behind the last
// entry (tail_kind tells a cut marker from foreign bytes, which a tool calls damage). Any
// other code: step says what is wrong, error_desc holds the failure as the formatter
// reports it, and entry_offset is where it begins.
rc_t log_reader_step(log_reader* reader);
// From now on each step keeps the bytes it reads in buffer (size bytes), so that
// log_reader_record_bytes takes them from there, also from a pipe; an entry larger than
// buffer is read again from the file instead. A null buffer stops the keeping.
// REQUIRES: the reader lives as long as its file is read through the file record.
void log_reader_keep(log_reader* reader, std::uint8_t* buffer, std::uint32_t size);
// Goes to offset for the next step, so a caller may return to an entry or pass over bytes.
rc_t log_reader_seek(log_reader* reader, std::uint64_t offset);
// Lends the reader a window of size bytes for log_reader_skim (null: no window).
void log_reader_set_window(log_reader* reader, std::uint8_t* window, std::uint32_t size);
// As log_reader_step, but a whole record that lies in the window is only parsed into
// *fields (step LOG_STEP_SKIMMED, the record descriptor untouched), without loading or
// copying its texts; every other entry (damage, the end, a record larger than the window)
// is taken by log_reader_step, with its results. The raw view accepts exactly the records
// status_load accepts, so a skimmed entry loads whole when it is stepped to again.
rc_t log_reader_skim(log_reader* reader, status_raw_fields* fields);
// The two loads below take a record read ahead into the window only while the file, sized
// no more than this many bytes of records ago, still holds it: however large the window, a
// log cut while it is read loses no more records to the read-ahead than a 4 KiB buffer
// would, and past a cut the step reads the file itself. (A skim does not look.)
inline constexpr std::uint32_t LOG_WINDOW_SIZED_SPAN = 4096;
// As log_reader_step, with the same results: a whole record that lies in the window and
// is ordinary (status_take_ordinary) is parsed there and put into the record descriptor
// without going through the file record's field reads; every other entry (damage, an odd
// record, the end, a record larger than the window or across its end that a refill does
// not bring whole) is taken by log_reader_step. Without a window it is log_reader_step.
rc_t log_reader_load(log_reader* reader);
// Loads the record of the last step (LOG_STEP_SKIMMED) into the record descriptor from the
// window where it was skimmed, without the file: true with step LOG_STEP_RECORD, the
// offsets and the file's position as they were. False, the step left as it was, where the
// record is odd (status_take_ordinary), is no longer in the window or memory is short:
// the caller then goes back to the entry and steps to it (the general path).
bool log_reader_load_skimmed(log_reader* reader);

// After damage at the entry of the last step, scans forward from the byte after it for
// the first offset where a marker begins an entry that loads whole and is followed by the
// end of the log or by another marker, and goes there (the next step reads that entry).
// *found is that offset, or the end of the file when no such entry follows. A marker
// inside a text is taken only when it passes the same test.
// Past LOG_RESYNC_LIMIT bytes without such an entry it gives up: error_desc then holds
// MSG_RESYNC_NO_RECORD, so an endless input (a zero device, a pipe of text) ends.
rc_t log_reader_resync(log_reader* reader, std::uint64_t* found);
// 64 MiB: far more than a thousand of the log writer's largest entries.
inline constexpr std::uint64_t LOG_RESYNC_LIMIT = std::uint64_t{64} << 20;
// The bytes of the last loaded record behind its marker.
std::uint64_t log_reader_record_size(const log_reader* reader);
// Copies those bytes into buffer (size bytes, at least log_reader_record_size): the kept
// ones, else read again from the file, keeping the position for the next step. REQUIRES: the last step gave LOG_STEP_RECORD.
rc_t log_reader_record_bytes(log_reader* reader, std::uint8_t* buffer, std::uint64_t size);

}  // namespace qmt
