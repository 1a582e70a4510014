// The log reader.
#include "status/log_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/calltree.h"
#include "diag/errmap.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "status/status_record.h"
#include "storage/file.h"
#include "storage/loglock.h"

namespace qmt {

static const char module_id[] = "&(#) log_reader.cpp V1.0, 22-Dec-26";

// The log grows while an endpoint appends to it, but it must not shrink while it is
// read: records that were there at the start would go missing unreported.
static off_t regular_file_size(std::FILE* file) {
  struct stat status {};
  bool sized = file != nullptr && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  return sized ? status.st_size : -1;
}

void log_reader_start(log_reader* reader, file_desc* file_desc, status_desc* record, status_desc* error_desc) {
  off_t at = file_desc->file ? ftello(file_desc->file) : -1;
  *reader = {};
  reader->file_desc = file_desc;
  reader->record = record;
  reader->error_desc = error_desc;
  reader->start_size = regular_file_size(file_desc->file);
  reader->entry_offset = reader->next_offset = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  reader->step = LOG_STEP_END;
}

// The bytes read since count_before; the file layer's count is 32 bits and may wrap.
static std::uint32_t read_since(const log_reader* reader, std::uint32_t count_before) {
  return reader->file_desc->byte_count - count_before;
}

static rc_t fail_step(log_reader* reader, std::uint8_t step, rc_t rc, std::uint32_t count_before) {
  reader->step = step;
  reader->failed_offset = reader->entry_offset + read_since(reader, count_before);
  reader->next_offset = reader->entry_offset;
  return rc;
}

// The end of the file where a marker would begin: one that ends before its size at the
// start was cut while it was read, also where the cut falls between two records.
static rc_t end_of_log(log_reader* reader, std::uint32_t tail_length) {
  reader->tail_length = tail_length;
  reader->tail_kind = log_end_classify(reader->marker, tail_length);
  reader->next_offset = reader->entry_offset;
  std::uint64_t reached = reader->entry_offset + tail_length;
  reader->failed_offset = reached;
  if (reader->start_size < 0 || reached >= static_cast<std::uint64_t>(reader->start_size)) {
    reader->step = LOG_STEP_END;
    return QMT_RC_OKAY;
  }
  rc_t rc = status_capture_error(reader->error_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  reader->step = LOG_STEP_SHRANK;
  return rc;
}

static void keep_bytes(void* context, const void* bytes, std::uint32_t length) {
  auto* reader = static_cast<log_reader*>(context);
  if (reader->kept_length < reader->kept_size) {
    std::uint64_t room = reader->kept_size - reader->kept_length;
    std::memcpy(reader->kept + reader->kept_length, bytes, length < room ? length : room);
  }
  reader->kept_length += length;
}

void log_reader_keep(log_reader* reader, std::uint8_t* buffer, std::uint32_t size) {
  reader->kept = buffer;
  reader->kept_size = buffer ? size : 0;
  reader->kept_length = 0;
  reader->file_desc->read_copy = buffer ? keep_bytes : nullptr;
  reader->file_desc->read_copy_context = buffer ? reader : nullptr;
}

static rc_t position_at(log_reader* reader, std::uint64_t offset, unsigned line);

static rc_t step_once(log_reader* reader) {
  reader->kept_length = 0;
  reader->entry_offset = reader->next_offset;
  reader->tail_length = 0;
  std::uint32_t count_before = reader->file_desc->byte_count;
  std::uint32_t returned_length = 0;
  flag_t end_of_file = bFALSE;
  rc_t rc = file_read(reader->file_desc, RECORD_MARKER_SIZE, reader->marker, &returned_length, &end_of_file,
                      reader->error_desc);
  if (rc != QMT_RC_OKAY) return fail_step(reader, LOG_STEP_FIELD, rc, count_before);
  if (end_of_file) return end_of_log(reader, returned_length);
  if (std::memcmp(reader->marker, record_marker_get(0), RECORD_MARKER_SIZE) != 0)
    return fail_step(reader, LOG_STEP_MARKER,
                     status_capture_error(reader->error_desc, QMT_RC_ERROR, MSG_RECORD_MARKER_WRONG, module_id,
                                          __LINE__),
                     count_before);
  rc = status_load(reader->record, reader->file_desc, reader->error_desc);
  if (rc != QMT_RC_OKAY) return fail_step(reader, LOG_STEP_FIELD, rc, count_before);
  reader->next_offset = reader->entry_offset + read_since(reader, count_before);
  reader->step = LOG_STEP_RECORD;
  return QMT_RC_OKAY;
}

// Only an entry the end of the file cut is waited for: other damage is damage at once.
static bool cut_by_end_of_file(const log_reader* reader) {
  return reader->step == LOG_STEP_FIELD && reader->file_desc->file != nullptr && std::feof(reader->file_desc->file);
}

// The file ended inside the entry at offset: a writer may be appending it right now. A
// reader takes no lock (it must never hold a writer up): it waits, within the one budget
// of its process, while a writer holds the writers' lock, then reads the entry again from
// its marker. One still cut while a writer holds the lock is being written; one cut with
// no writer at work is damage. A file that takes no locks (a pipe) keeps its failure.
static rc_t step_after_writers(log_reader* reader, std::uint64_t offset, rc_t failure) {
  std::FILE* file = reader->file_desc->file;
  loglock_state writers = loglock_wait_for_writers(fileno(file));
  if (writers == LOGLOCK_NONE || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return failure;
  // A writer cuts a torn last entry off before it appends, so the log may shrink to
  // here; nothing whole was there behind this offset when the file ended inside it.
  if (reader->start_size > static_cast<off_t>(offset)) reader->start_size = static_cast<off_t>(offset);
  status_reset(reader->error_desc);
  reader->next_offset = offset;
  rc_t rc = step_once(reader);
  if (rc == QMT_RC_OKAY || writers != LOGLOCK_BUSY || !cut_by_end_of_file(reader)) return rc;
  reader->step = LOG_STEP_WRITING;
  status_reset(reader->error_desc);
  return status_capture_error(reader->error_desc, QMT_RC_ERROR, MSG_LOG_ENTRY_BEING_WRITTEN, module_id, __LINE__);
}

rc_t log_reader_step(log_reader* reader) {
  QMT_CALL_TRACE();
  // Skims read ahead: the file goes back to where this entry begins.
  if (reader->window_ahead) {
    rc_t rc = position_at(reader, reader->next_offset, __LINE__);
    if (rc != QMT_RC_OKAY) return fail_step(reader, LOG_STEP_FIELD, rc, reader->file_desc->byte_count);
    reader->window_ahead = false;
  }
  std::uint64_t offset = reader->next_offset;
  rc_t rc = step_once(reader);
  if (rc == QMT_RC_OKAY || !cut_by_end_of_file(reader)) return rc;
  return step_after_writers(reader, offset, rc);
}

static rc_t position_at(log_reader* reader, std::uint64_t offset, unsigned line) {
  std::FILE* file = reader->file_desc->file;
  if (file == nullptr || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    int error_number = file == nullptr ? EBADF : errno;
    errmap_map_errno_extended(reader->error_desc, error_number, nullptr, module_id, static_cast<std::uint16_t>(line));
    return reader->error_desc->return_code;
  }
  std::clearerr(file);
  return QMT_RC_OKAY;
}

rc_t log_reader_seek(log_reader* reader, std::uint64_t offset) {
  QMT_CALL_TRACE();
  rc_t rc = position_at(reader, offset, __LINE__);
  if (rc != QMT_RC_OKAY) return rc;
  reader->window_ahead = false;
  reader->entry_offset = reader->next_offset = offset;
  reader->kept_length = 0;
  reader->step = LOG_STEP_END;
  return QMT_RC_OKAY;
}

// The bytes behind the entry just loaded are the end of the log (a fragment of a marker
// included, as the reader ends there) or another marker.
static bool end_or_marker_follows(log_reader* reader) {
  std::uint8_t after[RECORD_MARKER_SIZE];
  std::uint32_t returned_length = 0;
  flag_t end_of_file = bFALSE;
  if (file_read(reader->file_desc, RECORD_MARKER_SIZE, after, &returned_length, &end_of_file, reader->error_desc) !=
      QMT_RC_OKAY)
    return false;
  return end_of_file || std::memcmp(after, record_marker_get(0), RECORD_MARKER_SIZE) == 0;
}

static bool whole_entry_at(log_reader* reader, std::uint64_t offset) {
  if (log_reader_seek(reader, offset) != QMT_RC_OKAY) return false;
  if (log_reader_step(reader) != QMT_RC_OKAY || reader->step != LOG_STEP_RECORD) return false;
  return end_or_marker_follows(reader);
}

// The scan reads a piece at a time; the last bytes of a piece, too few for a marker, are
// carried to the front of the next one, so a marker across two pieces is found.
static constexpr std::uint32_t RESYNC_PIECE = 4096;
static constexpr std::uint32_t RESYNC_CARRIED = RECORD_MARKER_SIZE - 1;

// Stands the reader at the end of what a resync read: a pipe cannot seek, but its end is
// where it stands already.
static rc_t resync_at_end(log_reader* reader, std::uint64_t end, std::uint64_t* found) {
  *found = end;
  status_reset(reader->error_desc);
  if (log_reader_seek(reader, end) == QMT_RC_OKAY) return QMT_RC_OKAY;
  status_reset(reader->error_desc);
  reader->window_ahead = false;
  reader->entry_offset = reader->next_offset = end;
  reader->kept_length = 0;
  reader->step = LOG_STEP_END;
  return QMT_RC_OKAY;
}

// Where the scan starts: the byte after the damaged entry's marker; in a pipe, which
// cannot go back, the byte after those the failed step read.
static std::uint64_t resync_start(log_reader* reader) {
  std::uint64_t at = reader->entry_offset + 1;
  if (position_at(reader, at, __LINE__) == QMT_RC_OKAY) return at;
  status_reset(reader->error_desc);
  return reader->failed_offset > at ? reader->failed_offset : at;
}

rc_t log_reader_resync(log_reader* reader, std::uint64_t* found) {
  QMT_CALL_TRACE();
  std::uint8_t piece[RESYNC_PIECE];
  std::uint64_t at = resync_start(reader);  // the offset of piece[0]
  const std::uint64_t scan_end = at + LOG_RESYNC_LIMIT;
  std::uint32_t carried = 0;
  for (;;) {
    // Past the bound, the input is given up.
    std::uint64_t left = scan_end - (at + carried);
    std::uint32_t want = left < RESYNC_PIECE - carried ? static_cast<std::uint32_t>(left) : RESYNC_PIECE - carried;
    if (want == 0) {
      status_reset(reader->error_desc);
      status_capture_error_extended(reader->error_desc, QMT_RC_ERROR, MSG_RESYNC_NO_RECORD, module_id, __LINE__,
                                    "%lu", static_cast<unsigned long>(LOG_RESYNC_LIMIT));
      reader->failed_offset = scan_end;
      return QMT_RC_ERROR;
    }
    std::uint32_t got = 0;
    flag_t end_of_file = bFALSE;
    rc_t rc = file_read(reader->file_desc, want, piece + carried, &got, &end_of_file, reader->error_desc);
    if (rc != QMT_RC_OKAY) return rc;
    std::uint32_t filled = carried + got;
    bool moved = false;  // a candidate was tried: the file stands elsewhere
    for (std::uint32_t i = 0; i + RECORD_MARKER_SIZE <= filled; ++i) {
      if (std::memcmp(piece + i, record_marker_get(0), RECORD_MARKER_SIZE) != 0) continue;
      moved = true;
      if (!whole_entry_at(reader, at + i)) continue;
      *found = at + i;
      status_reset(reader->error_desc);
      return log_reader_seek(reader, *found);
    }
    if (end_of_file || got < want) return resync_at_end(reader, at + filled, found);
    if (moved && (rc = position_at(reader, at + filled, __LINE__)) != QMT_RC_OKAY) return rc;
    carried = filled < RESYNC_CARRIED ? filled : RESYNC_CARRIED;
    std::memmove(piece, piece + filled - carried, carried);
    at += filled - carried;
  }
}

std::uint64_t log_reader_record_size(const log_reader* reader) {
  if (reader->step != LOG_STEP_RECORD) return 0;
  return reader->next_offset - reader->entry_offset - RECORD_MARKER_SIZE;
}

rc_t log_reader_record_bytes(log_reader* reader, std::uint8_t* buffer, std::uint64_t size) {
  QMT_CALL_TRACE();
  std::uint64_t length = log_reader_record_size(reader);
  if (reader->step != LOG_STEP_RECORD || buffer == nullptr || size < length)
    return status_capture_error(reader->error_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  if (reader->kept != nullptr && reader->kept_length == length + RECORD_MARKER_SIZE &&
      reader->kept_length <= reader->kept_size) {
    std::memcpy(buffer, reader->kept + RECORD_MARKER_SIZE, length);
    return QMT_RC_OKAY;
  }
  rc_t rc = position_at(reader, reader->entry_offset + RECORD_MARKER_SIZE, __LINE__);
  // The file layer reads at most a memory block at a time.
  for (std::uint64_t done = 0; rc == QMT_RC_OKAY && done < length;) {
    std::uint64_t rest = length - done;
    std::uint32_t piece = rest < WINMEM_MAX_OFFSET ? static_cast<std::uint32_t>(rest) : WINMEM_MAX_OFFSET;
    rc = file_read(reader->file_desc, piece, buffer + done, reader->error_desc);
    done += piece;
  }
  if (rc == QMT_RC_OKAY) rc = position_at(reader, reader->next_offset, __LINE__);
  return rc;
}

// ---- Skimming ----

void log_reader_set_window(log_reader* reader, std::uint8_t* window, std::uint32_t size) {
  reader->window = window;
  reader->window_size = size;
  reader->window_filled = 0;
  reader->window_sized_end = 0;
}

// Reads the window full from offset on; the bytes it holds.
static std::uint32_t fill_window(log_reader* reader, std::uint64_t offset) {
  reader->window_start = offset;
  reader->window_filled = 0;
  // A file that cannot go back (a pipe) stays where it is, for the step to read on.
  if (position_at(reader, offset, __LINE__) != QMT_RC_OKAY) return 0;
  reader->window_ahead = true;
  std::size_t got = std::fread(reader->window, 1, reader->window_size, reader->file_desc->file);
  reader->window_filled = static_cast<std::uint32_t>(got);
  return reader->window_filled;
}

static bool window_holds(const log_reader* reader, std::uint64_t offset) {
  return offset >= reader->window_start && offset - reader->window_start < reader->window_filled;
}

// The window's bytes up to end are still in the file, as far as a look at its size
// LOG_WINDOW_SIZED_SPAN bytes ago can tell: a record read ahead is loaded from the window
// only then, so a log cut while it is read loses no more records to the read-ahead than a
// 4 KiB buffer would, however large the window. A file that has no size (not a regular
// file) is never looked at again. Where the file is now shorter, the window is let go:
// what follows is read from the file.
static bool file_still_holds(log_reader* reader, std::uint64_t end) {
  if (end <= reader->window_sized_end) return true;
  off_t size = regular_file_size(reader->file_desc->file);
  if (size < 0) {
    reader->window_sized_end = UINT64_MAX;
    return true;
  }
  auto held = static_cast<std::uint64_t>(size);
  if (held < end) {
    reader->window_filled = 0;
    return false;
  }
  std::uint64_t span_end = end + LOG_WINDOW_SIZED_SPAN;
  reader->window_sized_end = held < span_end ? held : span_end;
  return true;
}

// The whole record of the entry at offset as it lies in the window. Where it may go on
// past the window's end, the window is read again from the entry's start, once.
// With texts, the record's texts are kept there too (status_raw_parse_texts). Inlined into
// its two callers, each of which runs it for every record it takes.
[[gnu::always_inline]] static inline bool skim_entry(log_reader* reader, std::uint64_t offset, status_raw_fields* fields, std::uint32_t* used,
                       status_raw_texts* texts = nullptr) {
  bool refilled = false;
  if (!window_holds(reader, offset)) {
    if (fill_window(reader, offset) == 0) return false;
    refilled = true;
  }
  for (;;) {
    std::uint32_t at = static_cast<std::uint32_t>(offset - reader->window_start);
    std::uint32_t room = reader->window_filled - at;
    const std::uint8_t* entry = reader->window + at;
    const std::uint8_t* record = entry + RECORD_MARKER_SIZE;
    if (room > RECORD_MARKER_SIZE && std::memcmp(entry, record_marker_get(0), RECORD_MARKER_SIZE) == 0 &&
        (texts ? status_raw_parse_texts(record, room - RECORD_MARKER_SIZE, fields, texts, used)
               : status_raw_parse_prefix(record, room - RECORD_MARKER_SIZE, fields, nullptr, nullptr, used)))
      return true;
    bool file_ended = reader->window_filled < reader->window_size;
    if (refilled || file_ended || fill_window(reader, offset) == 0) return false;
    refilled = true;
  }
}

// The entry just taken from the window at offset, used bytes behind its marker.
static void took_from_window(log_reader* reader, std::uint64_t offset, std::uint32_t used, std::uint8_t step) {
  reader->entry_offset = offset;
  reader->next_offset = offset + RECORD_MARKER_SIZE + used;
  reader->tail_length = 0;
  reader->window_ahead = true;
  reader->step = step;
}

rc_t log_reader_skim(log_reader* reader, status_raw_fields* fields) {
  QMT_CALL_TRACE();
  std::uint64_t offset = reader->next_offset;
  std::uint32_t used = 0;
  if (reader->window == nullptr || !skim_entry(reader, offset, fields, &used)) return log_reader_step(reader);
  took_from_window(reader, offset, used, LOG_STEP_SKIMMED);
  return QMT_RC_OKAY;
}

// ---- Loading in the window ----

bool log_reader_load_skimmed(log_reader* reader) {
  if (reader->step != LOG_STEP_SKIMMED || reader->window == nullptr || !window_holds(reader, reader->entry_offset))
    return false;
  std::uint32_t at = static_cast<std::uint32_t>(reader->entry_offset - reader->window_start);
  std::uint64_t length = reader->next_offset - reader->entry_offset;
  if (length <= RECORD_MARKER_SIZE || length > reader->window_filled - at) return false;
  status_raw_fields fields;
  status_raw_texts texts;
  std::uint32_t used = 0;
  const std::uint8_t* record = reader->window + at + RECORD_MARKER_SIZE;
  auto size = static_cast<std::uint32_t>(length - RECORD_MARKER_SIZE);
  if (!status_raw_parse_texts(record, size, &fields, &texts, &used) || used != size ||
      !file_still_holds(reader, reader->next_offset))
    return false;
  status_take take = status_take_ordinary(reader->record, fields, texts, reader->error_desc);
  if (take == status_take::out_of_memory) status_reset(reader->error_desc);  // the general path reports it
  if (take != status_take::taken) return false;
  reader->step = LOG_STEP_RECORD;
  return true;
}

rc_t log_reader_load(log_reader* reader) {
  // No call trace of its own: a failure reported below names the same calls as the
  // step's.
  std::uint64_t offset = reader->next_offset;
  status_raw_fields fields;
  status_raw_texts texts;
  std::uint32_t used = 0;
  // The texts collected stay where the parse found them, in the window, until they are
  // copied into the descriptor.
  if (reader->window == nullptr || !skim_entry(reader, offset, &fields, &used, &texts) ||
      !file_still_holds(reader, offset + RECORD_MARKER_SIZE + used))
    return log_reader_step(reader);
  status_take take = status_take_ordinary(reader->record, fields, texts, reader->error_desc);
  if (take == status_take::not_ordinary) return log_reader_step(reader);
  reader->kept_length = 0;
  if (take == status_take::out_of_memory) {
    // As a load that fails inside the record: the entry stays to be read again.
    reader->entry_offset = reader->next_offset = offset;
    reader->failed_offset = offset + RECORD_MARKER_SIZE + used;
    reader->tail_length = 0;
    reader->step = LOG_STEP_FIELD;
    return reader->error_desc->return_code;
  }
  took_from_window(reader, offset, used, LOG_STEP_RECORD);
  return QMT_RC_OKAY;
}

}  // namespace qmt
