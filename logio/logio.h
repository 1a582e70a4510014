// The log input layer: opens whatever a user hands a program as a log (a path, standard
// input, a FIFO, a descriptor, a gzip, xz or zstd stream, a rotated set) and steps through it
// with the library's log reader. A source owns its file record, its decompressor and its
// member list; it borrows the record and error descriptors its steps fill.
#pragma once

#include <cstdint>

#include "diag/qmt.h"
#include "status/log_reader.h"

namespace qmt {

struct logio_inflate;
struct status_desc;

// Texts of a source: labels and file names, cut to fit; decompressor and open reasons.
inline constexpr std::uint32_t LOGIO_NAME_SIZE = 602;
inline constexpr std::uint32_t LOGIO_REASON_SIZE = 160;
// The most files a rotated set may hold, the log itself included.
inline constexpr std::uint32_t LOGIO_MEMBERS_MAX = 8000;
// The memory an xz stream may ask for; one that needs more is refused, not read.
inline constexpr std::uint64_t LOGIO_XZ_MEMLIMIT = 256ull << 20;
// The largest zstd window (2^27 bytes, 128 MiB) a stream may ask for.
inline constexpr int LOGIO_ZSTD_WINDOW_LOG_MAX = 27;

// Options of logio_open and logio_open_fd.
inline constexpr std::uint32_t LOGIO_OPEN_ROTATED = 1;  // PATH names a rotated set: PATH.N[.gz|.xz|.zst] ... PATH
inline constexpr std::uint32_t LOGIO_OPEN_PROBE = 2;    // a FIFO with no writer opens at once (and reads as empty)
// PATH is a file read as its bytes are stored: no compression is looked for and "-" is a
// file name, not standard input (a program that reads only stored logs).
inline constexpr std::uint32_t LOGIO_OPEN_AS_STORED = 4;

// How the bytes of the file being read are stored, found by their first bytes.
inline constexpr std::uint8_t LOGIO_PLAIN = 0;
inline constexpr std::uint8_t LOGIO_GZIP = 1;
inline constexpr std::uint8_t LOGIO_XZ = 2;
inline constexpr std::uint8_t LOGIO_ZSTD = 3;

// One file of a rotated set: PATH.number with the suffix (LOGIO_PLAIN: none); number 0 is
// PATH itself.
struct logio_member {
  std::uint32_t number;
  std::uint8_t compression;
};

struct logio_source {
  struct file_desc* file_desc;  // owned; open while a file of the source is read
  log_reader reader;            // steps through the file being read
  struct status_desc* record;   // borrowed from logio_open
  struct status_desc* error_desc;  // borrowed from logio_open
  logio_inflate* inflate;       // the decompressor behind the stream, owned by it; null for plain bytes
  std::uint8_t compression;     // of the file being read
  bool seekable;                // the file being read is a regular file read as stored
  bool opened;
  std::uint32_t options;
  char label[LOGIO_NAME_SIZE];      // the source's label
  char path[LOGIO_NAME_SIZE];       // as given (a rotated set: the log's own name)
  char file_name[LOGIO_NAME_SIZE];  // the file being read ("-" for standard input)
  logio_member* members;  // a rotated set, oldest first (mem_alloc'd); null otherwise
  std::uint32_t member_count;
  std::uint32_t member_next;  // the member logio_step opens when the current one ends
  int error_number;  // of the last failed open, 0 otherwise
  char reason[LOGIO_REASON_SIZE];  // why the last open failed or where the decompressor stopped
  // Lent by the caller and lent again to each file's reader.
  std::uint8_t* window;
  std::uint32_t window_size;
  std::uint8_t* kept;
  std::uint32_t kept_size;
};

// A closed source, or nullptr when memory is short.
logio_source* logio_new();
// Closes an open source first.
void logio_delete(logio_source* source);

// Splits a command-line operand of the form NAME=PATH. True where the operand has that form:
// NAME is not empty and holds no '/', PATH is not empty; NAME is copied into name (name_size
// bytes, cut to fit, terminated) and *path points just past the '='. False for a plain path,
// *path pointing at the operand and name empty. A file whose name holds a '=' before any '/'
// is therefore given as ./NAME (as "./a=b"), never split.
// REQUIRES: operand, name and path not null, name_size > 0.
bool logio_split_operand(const char* operand, char* name, std::uint32_t name_size, const char** path);

// Opens path for reading: "-" is standard input, anything else a file, a FIFO or a
// /dev/fd/N. label names the source (null: path as given, "stdin" for "-"). A regular
// file stored plain is read as stored (seekable, the reader's window, log_reader_seek); a
// gzip, xz or zstd file, found by its first bytes, and anything not a regular file are read
// as a stream (seeking refused). With LOGIO_OPEN_ROTATED, path names a rotated set read as
// one log, oldest first (highest N first, gaps allowed, where PATH.N is both plain and
// compressed the plain file is read); PATH itself may be missing where a PATH.N exists.
// Without LOGIO_OPEN_PROBE a FIFO with no writer waits for one, as any reader does.
// On failure the source stays closed, error_desc holds the failure (the error-number
// mapping), logio_reason the system's reason ("Is a directory", "No such file or
// directory", "Permission denied") and logio_error_number the errno.
// REQUIRES: the source closed; path, record and error_desc valid; record and error_desc
// live until logio_close.
rc_t logio_open(logio_source* source, const char* path, const char* label, std::uint32_t options,
                status_desc* record, status_desc* error_desc);
// As logio_open for a descriptor the caller keeps (the source reads a duplicate of it);
// name names it in failures and is the default label.
// REQUIRES: as logio_open, fd open for reading; LOGIO_OPEN_ROTATED not set.
rc_t logio_open_fd(logio_source* source, int fd, const char* name, const char* label, std::uint32_t options,
                   status_desc* record, status_desc* error_desc);

// Lends every file of the source the window of log_reader_set_window (null: none) and the
// buffer of log_reader_keep (null: none). The buffers stay the caller's and must outlive
// their use. A window is read ahead and gone back in: only a seekable file uses it, and on a
// stream every skim is a step (LOG_STEP_RECORD, the record loaded). Keep a buffer as large as
// the largest entry to take log_reader_record_bytes from a stream; only a stream keeps its
// entries (a seekable file goes back for them). REQUIRES: the source open.
void logio_set_window(logio_source* source, std::uint8_t* window, std::uint32_t size);
void logio_keep(logio_source* source, std::uint8_t* buffer, std::uint32_t size);

// Reads one entry as log_reader_step does (fields null) or log_reader_skim (fields not null),
// with their results; logio_reader(source)->step says what was met. The end of one file of
// a rotated set goes on with the next. A compressed stream that stops early or is damaged
// (a wrong check, a cut, an unreadable block) is damage where the decompressed log stops:
// QMT_RC_ERROR, step LOG_STEP_FIELD, failed_offset that stop, MSG_FILE_DAMAGED, and
// logio_reason the decompressor's reason ("gzip: unexpected end of stream").
// REQUIRES: the source open.
rc_t logio_step(logio_source* source, status_raw_fields* fields);
// As logio_step without fields, with its results, where a record that lies whole in the
// window is taken from there (log_reader_load): for a reader of every record.
rc_t logio_load(logio_source* source);
// The reader of the file being read, for log_reader_resync, log_reader_record_bytes and its
// offsets; its entry_offset is the offset within that file. Owned by the source.
log_reader* logio_reader(logio_source* source);

// The source's label; the name of the file being read (a rotated set: the member's path);
// the offset of the last step's entry within that file.
const char* logio_label(const logio_source* source);
const char* logio_file_name(const logio_source* source);
std::uint64_t logio_offset(const logio_source* source);
// Why the last open or step failed (a member that cannot be opened, where the decompressor
// stopped); "" where nothing failed.
const char* logio_reason(const logio_source* source);
// The errno of the last failed open; 0 where the open succeeded.
int logio_error_number(const logio_source* source);
// True where the file being read is read as stored and log_reader_seek may go back in it.
bool logio_seekable(const logio_source* source);
// The compression of the file being read (LOGIO_PLAIN ...).
std::uint8_t logio_compression(const logio_source* source);

// Closes the file being read and forgets the member list; a closed source is left as it is.
void logio_close(logio_source* source);

}  // namespace qmt
