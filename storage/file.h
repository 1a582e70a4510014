// File access layer: every file the library reads or writes goes through a file record,
// which turns stream failures into status descriptors and can protect a file with a
// 4-byte CRC header. A record owns its CRC accumulator and its filespec record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/mem.h"
#include "diag/qmt.h"

namespace qmt {

struct CRC_desc;
struct filespec_desc;
struct status_desc;

inline constexpr std::uint8_t FILE_CRC_OFF = 0;
inline constexpr std::uint8_t FILE_CRC_ON = 1;

inline constexpr std::uint8_t FILE_OPEN_READ = 1;
inline constexpr std::uint8_t FILE_OPEN_WRITE = 2;      // create or truncate
inline constexpr std::uint8_t FILE_OPEN_READWRITE = 3;  // create or truncate
inline constexpr std::uint8_t FILE_OPEN_APPEND = 4;

inline constexpr std::uint8_t FILE_TYPE_BINARY = 1;
inline constexpr std::uint8_t FILE_TYPE_TEXT = 2;  // any type but binary

// The CRC header of a protected file: the CRC of the rest, least significant byte first.
inline constexpr std::uint32_t FILE_CRC_HEADER_SIZE = 4;

struct file_desc {
  std::FILE* file;  // null while the record is closed
  struct CRC_desc* CRC_desc;
  std::uint8_t CRC_mode;
  std::uint8_t open_tag;  // the opener's value, not interpreted here
  flag_t data_written;    // a write completed since the last protected open
  std::uint32_t byte_count;
  std::uint8_t open_mode;
  struct filespec_desc* filespec_desc;
  // While set, the bytes of every read are handed to it as well, so that a reader can
  // keep what it read from input it cannot go back in (a pipe). Null after file_new.
  void (*read_copy)(void* context, const void* bytes, std::uint32_t length);
  void* read_copy_context;
};

// Every operation taking a record REQUIRES: file_desc != NULL, file_desc->CRC_desc != NULL.
// A failing operation returns a nonzero code and has filled status_desc; codes other
// than QMT_RC_ERROR come from the error-number mapping.

// A closed record with CRC off, or nullptr when memory is short.
file_desc* file_new();
// Does not close the stream: close an open record first.
void file_delete(file_desc* file_desc);
// Applies to later opens. REQUIRES: file_desc->file == NULL (an open record keeps its mode).
void file_set_crc_mode(file_desc* file_desc, std::uint8_t CRC_mode);

// Opens the file named by filespec_desc, which is copied into the record. With CRC on,
// writing starts with a header placeholder and reading verifies the whole file first;
// after a failed verification the record is closed again.
// REQUIRES: file_desc->file == NULL; CRC on only with FILE_OPEN_READ or FILE_OPEN_WRITE
// and FILE_TYPE_BINARY.
rc_t file_open(file_desc* file_desc, const filespec_desc* filespec_desc, std::uint8_t open_mode,
               std::uint8_t type, std::uint8_t open_tag, status_desc* status_desc);
// As file_open with " type=memory" in the stream's mode text and no CRC step.
// REQUIRES: file_desc->file == NULL, file_desc->CRC_mode == FILE_CRC_OFF.
rc_t file_open_memory(file_desc* file_desc, const filespec_desc* filespec_desc, std::uint8_t open_mode,
                      std::uint8_t type, status_desc* status_desc);
// Makes the record write to standard output; always 0. REQUIRES: CRC off.
rc_t file_open_stdout(file_desc* file_desc, status_desc* status_desc);
// Makes the record read from stream, an open stream the record owns from now on
// (file_close closes it); name, copied into the record, names it in failures.
// REQUIRES: file_desc->file == NULL, CRC off, stream != NULL.
rc_t file_open_stream(file_desc* file_desc, std::FILE* stream, const char* name, status_desc* status_desc);

// Counted read: the end of the file is a condition, not a failure (*end_of_file set,
// code 0, however many bytes arrived).
// REQUIRES: the record open for reading, requested_length <= WINMEM_MAX_OFFSET,
// end of file not yet reached.
rc_t file_read(file_desc* file_desc, std::uint32_t requested_length, void* buffer, std::uint32_t* returned_length,
               flag_t* end_of_file, status_desc* status_desc);
// Exact read: fewer bytes than requested because the file ends is QMT_RC_ERROR with
// MSG_FILE_DAMAGED. REQUIRES: as the counted read.
inline rc_t file_read(file_desc* file_desc, std::uint32_t requested_length, void* buffer, status_desc* status_desc);
// REQUIRES: the record open for writing.
rc_t file_write(file_desc* file_desc, const void* buffer, std::uint32_t length, status_desc* status_desc);
// Back to offset 0 (the header of a protected file), indicators cleared.
void file_rewind(file_desc* file_desc);
// Writes the CRC header of a protected file that was written to, then closes the stream
// (standard output and standard error are only flushed). The record is closed afterwards
// even when a step failed.
rc_t file_close(file_desc* file_desc, status_desc* status_desc);
// Removes the named file; one that cannot be removed is emptied instead. A missing file
// counts as removed.
rc_t file_remove_memory(file_desc* file_desc, status_desc* status_desc);

}  // namespace qmt

// ---- Writing into memory (the log writer builds each entry whole before appending it) ----

namespace qmt {

// Opens the record for writing into buffer (size bytes) instead of a file; byte_count
// tells how much was written, and a write past the end fails. filespec_desc names the
// file the bytes are meant for, so that failures name it.
// REQUIRES: file_desc->file == NULL, CRC off, buffer != NULL, size != 0.
rc_t file_open_buffer(file_desc* file_desc, const filespec_desc* filespec_desc, void* buffer, std::uint32_t size,
                      status_desc* status_desc);

// ---- The reads' fast path ----
// A record is mostly fields of one to a dozen bytes, fewer than the general path of a
// read costs; a read that the stream's buffer already holds is taken straight from it.

// The bytes the stream's buffer holds past its read position, where the C library shows
// them; 0 elsewhere, which sends every read down the general path.
inline std::size_t file_buffered_bytes([[maybe_unused]] const std::FILE* file) {
#if defined(__GLIBC__)
  return file->_IO_read_ptr < file->_IO_read_end ? static_cast<std::size_t>(file->_IO_read_end - file->_IO_read_ptr) : 0;
#else
  return 0;
#endif
}

// The next length bytes of the record's stream where its buffer holds them, not taken;
// nullptr for any read the general path must make (and check): a record not open for
// reading only, the end of the file seen, too few bytes buffered.
inline const char* file_peek_buffered(const file_desc* file_desc, std::uint32_t length) {
  if (file_desc == nullptr || file_desc->CRC_desc == nullptr || file_desc->file == nullptr ||
      file_desc->open_mode != FILE_OPEN_READ || length > WINMEM_MAX_OFFSET)
    return nullptr;
  std::FILE* file = file_desc->file;
  if (feof_unlocked(file) || file_buffered_bytes(file) < length) return nullptr;
#if defined(__GLIBC__)
  return file->_IO_read_ptr;
#else
  return nullptr;
#endif
}

// Passes over length bytes that file_peek_buffered showed, handing them to the record's
// copy of what it reads as the general path does.
inline void file_skip_buffered(file_desc* file_desc, std::uint32_t length) {
#if defined(__GLIBC__)
  if (file_desc->read_copy != nullptr && length > 0)
    file_desc->read_copy(file_desc->read_copy_context, file_desc->file->_IO_read_ptr, length);
  file_desc->file->_IO_read_ptr += length;
#endif
  file_desc->byte_count += length;
}

// Takes a read that the stream's buffer holds; false, with nothing taken, where
// file_peek_buffered shows nothing or the buffer is missing.
inline bool file_take_buffered(file_desc* file_desc, std::uint32_t requested_length, void* buffer) {
  const char* held = buffer ? file_peek_buffered(file_desc, requested_length) : nullptr;
  if (held == nullptr) return false;
  std::memcpy(buffer, held, requested_length);
  file_skip_buffered(file_desc, requested_length);
  return true;
}

// The exact read where the stream's buffer does not hold it.
rc_t file_read_general(file_desc* file_desc, std::uint32_t requested_length, void* buffer, status_desc* status_desc);

inline rc_t file_read(file_desc* file_desc, std::uint32_t requested_length, void* buffer, status_desc* status_desc) {
  if (file_take_buffered(file_desc, requested_length, buffer)) return QMT_RC_OKAY;
  return file_read_general(file_desc, requested_length, buffer, status_desc);
}

}  // namespace qmt
