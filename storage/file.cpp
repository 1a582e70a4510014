#include "storage/file.h"

#include <cerrno>
#include <cstring>

#include "diag/calltree.h"
#include "diag/errmap.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "storage/crc.h"
#include "storage/filespec.h"

namespace qmt {

static const char module_id[] = "&(#) file.cpp V1.0, 22-Dec-26";

static const char op_file_read[] = "file_read";

static constexpr std::uint32_t FILE_CRC_CHUNK = 1024;
static constexpr int FILE_CLOSE_RETRIES = 5;
static constexpr std::size_t FILE_MODE_TEXT_SIZE = 20;
static const char memory_mode_suffix[] = " type=memory";

// Captures the platform's current error number for this record's file.
static rc_t platform_failure(const file_desc* file_desc, status_desc* status_desc, unsigned line) {
  int error_number = errno;
  return errmap_map_errno_extended(status_desc, error_number, file_desc->filespec_desc, module_id,
                                   static_cast<std::uint16_t>(line));
}

static bool record_check(const file_desc* file_desc) {
  QMT_ASSERT_AS(file_desc != nullptr, "file_desc != NULL");
  if (file_desc == nullptr) return false;
  QMT_ASSERT_AS(file_desc->CRC_desc != nullptr, "file_desc->CRC_desc != NULL");
  return file_desc->CRC_desc != nullptr;
}

static bool open_check(const file_desc* file_desc) {
  if (!record_check(file_desc)) return false;
  QMT_ASSERT_AS(file_desc->file != nullptr, "file_desc->file != NULL");
  return file_desc->file != nullptr;
}

static void build_mode_text(std::uint8_t open_mode, std::uint8_t type, char* mode_text, std::size_t size) {
  const char* letters = "";
  switch (open_mode) {
    case FILE_OPEN_READ: letters = "r"; break;
    case FILE_OPEN_WRITE: letters = "w"; break;
    case FILE_OPEN_READWRITE: letters = "w+"; break;
    case FILE_OPEN_APPEND: letters = "a"; break;
    default: QMT_ASSERT(ASSERT_FALSE); break;
  }
  str_copy(mode_text, size, letters);
  if (type == FILE_TYPE_BINARY) str_append(mode_text, size, "b");
}

// The first steps of both opens: the record takes the file name and the mode, and
// the stream is opened with mode_suffix after the mode letters.
static rc_t open_stream(file_desc* file_desc, const filespec_desc* filespec_desc, std::uint8_t open_mode,
                        std::uint8_t type, const char* mode_suffix, status_desc* status_desc) {
  filespec_copy(file_desc->filespec_desc, filespec_desc);
  file_desc->open_mode = open_mode;

  char mode_text[FILE_MODE_TEXT_SIZE];
  build_mode_text(open_mode, type, mode_text, sizeof mode_text);
  str_append(mode_text, sizeof mode_text, mode_suffix);

  file_desc->file = std::fopen(file_desc->filespec_desc->filespec, mode_text);
  if (file_desc->file == nullptr) return platform_failure(file_desc, status_desc, __LINE__);
  return QMT_RC_OKAY;
}

// Closes or, for standard output and standard error, flushes the stream and marks the
// record closed. Failures are reported to status_desc unless rc already holds one or
// status_desc is null.
static rc_t close_stream(file_desc* file_desc, status_desc* status_desc, rc_t rc) {
  std::FILE* file = file_desc->file;
  bool report = rc == QMT_RC_OKAY && status_desc != nullptr;
  if (file == stdout || file == stderr) {
    std::fflush(file);
  } else {
    // fclose releases the stream even when it fails, so the retries go to the flush,
    // where a refused write leaves the stream usable.
    bool flushed = std::fflush(file) == 0;
    if (!flushed && report) {
      rc = platform_failure(file_desc, status_desc, __LINE__);
      report = false;
    }
    for (int attempt = 0; !flushed && attempt < FILE_CLOSE_RETRIES; ++attempt) {
      std::clearerr(file);
      flushed = std::fflush(file) == 0;
    }
    if (std::fclose(file) != 0 && report) rc = platform_failure(file_desc, status_desc, __LINE__);
  }
  file_desc->file = nullptr;
  file_desc->open_tag = 0;
  return rc;
}

// Rewinds and reads the CRC header, least significant byte first.
static rc_t read_crc_header(file_desc* file_desc, status_desc* status_desc, std::uint32_t* stored_crc) {
  unsigned char header[FILE_CRC_HEADER_SIZE];
  std::rewind(file_desc->file);
  if (std::fread(header, 1, sizeof header, file_desc->file) < sizeof header) {
    if (std::feof(file_desc->file)) return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
    return platform_failure(file_desc, status_desc, __LINE__);
  }
  *stored_crc = get_le32(header);
  return QMT_RC_OKAY;
}

static rc_t file_validate_crc(file_desc* file_desc, status_desc* status_desc, std::uint8_t open_mode) {
  QMT_CALL_TRACE();
  if (!open_check(file_desc)) return QMT_RC_ERROR;
  std::FILE* file = file_desc->file;

  if (open_mode == FILE_OPEN_WRITE) {
    const unsigned char placeholder[FILE_CRC_HEADER_SIZE] = {};
    if (std::fwrite(placeholder, 1, sizeof placeholder, file) != sizeof placeholder)
      return platform_failure(file_desc, status_desc, __LINE__);
    CRC_reset(file_desc->CRC_desc);
    return QMT_RC_OKAY;
  }

  if (std::fgetc(file) == EOF) {
    // A read error (a directory, a device) is the platform's failure, not an empty file.
    if (std::ferror(file)) return platform_failure(file_desc, status_desc, __LINE__);
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  }
  std::uint32_t stored_crc = 0;
  rc_t rc = read_crc_header(file_desc, status_desc, &stored_crc);
  if (rc != QMT_RC_OKAY) return rc;

  CRC_reset(file_desc->CRC_desc);
  unsigned char buffer[FILE_CRC_CHUNK];
  while (!std::feof(file)) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got > 0) CRC_add_buffer(file_desc->CRC_desc, buffer, static_cast<std::uint32_t>(got));
    // A read error need not set the end-of-file indicator: it ends the pass here.
    if (std::ferror(file) || (got < sizeof buffer && !std::feof(file)))
      return platform_failure(file_desc, status_desc, __LINE__);
  }
  if (CRC_get_value(file_desc->CRC_desc) != stored_crc)
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_CRC_WRONG, module_id, __LINE__);

  rc = read_crc_header(file_desc, status_desc, &stored_crc);
  if (rc != QMT_RC_OKAY) return rc;
  CRC_reset(file_desc->CRC_desc);
  return QMT_RC_OKAY;
}

file_desc* file_new() {
  QMT_CALL_TRACE();
  auto* desc = static_cast<struct file_desc*>(mem_alloc(sizeof(struct file_desc), module_id, __LINE__));
  if (!desc) return nullptr;
  desc->CRC_desc = CRC_new();
  desc->filespec_desc = filespec_new();
  if (!desc->CRC_desc || !desc->filespec_desc) {
    if (desc->CRC_desc) CRC_delete(desc->CRC_desc);
    if (desc->filespec_desc) filespec_delete(desc->filespec_desc);
    mem_free(desc, module_id, __LINE__);
    return nullptr;
  }
  desc->file = nullptr;
  desc->CRC_mode = FILE_CRC_OFF;
  desc->open_tag = 0;
  desc->data_written = 0;
  desc->byte_count = 0;
  desc->open_mode = 0;
  desc->read_copy = nullptr;
  desc->read_copy_context = nullptr;
  return desc;
}

void file_delete(file_desc* file_desc) {
  QMT_CALL_TRACE();
  record_check(file_desc);
  if (file_desc == nullptr) return;
  if (file_desc->CRC_desc) CRC_delete(file_desc->CRC_desc);
  if (file_desc->filespec_desc) filespec_delete(file_desc->filespec_desc);
  file_desc->file = nullptr;
  mem_free(file_desc, module_id, __LINE__);
}

void file_set_crc_mode(file_desc* file_desc, std::uint8_t CRC_mode) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return;
  QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == NULL");
  // Switching an open record would write a header into a file that has none, or not
  // write one into a file that has its placeholder.
  if (file_desc->file != nullptr) return;
  file_desc->CRC_mode = CRC_mode;
}

rc_t file_open(file_desc* file_desc, const filespec_desc* filespec_desc, std::uint8_t open_mode, std::uint8_t type,
               std::uint8_t open_tag, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == NULL");
  QMT_ASSERT_AS(file_desc->filespec_desc != nullptr, "file_desc->filespec_desc != NULL");
  // Opening over an open stream would lose it unclosed.
  if (file_desc->file != nullptr || file_desc->filespec_desc == nullptr || filespec_desc == nullptr) return QMT_RC_ERROR;
  if (open_mode == FILE_OPEN_READWRITE || open_mode == FILE_OPEN_APPEND)
    QMT_ASSERT(file_desc->CRC_mode == FILE_CRC_OFF);
  if (file_desc->CRC_mode == FILE_CRC_ON) QMT_ASSERT(type == FILE_TYPE_BINARY);

  rc_t rc = open_stream(file_desc, filespec_desc, open_mode, type, "", status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  file_desc->open_tag = open_tag;
  file_desc->byte_count = 0;

  if (file_desc->CRC_mode == FILE_CRC_ON) {
    file_desc->data_written = bFALSE;
    rc = file_validate_crc(file_desc, status_desc, file_desc->open_mode);
    if (rc != QMT_RC_OKAY) {
      const char* name = file_desc->filespec_desc->filespec;
      if (name[0] != '\0') status_set_advanced_msg(status_desc, MSG_FILE_NAME, "%s", name);
      // The validation's failure stays the one reported.
      close_stream(file_desc, nullptr, rc);
      QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == 0L");
    }
  }
  return rc;
}

rc_t file_open_memory(file_desc* file_desc, const filespec_desc* filespec_desc, std::uint8_t open_mode,
                      std::uint8_t type, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == NULL");
  QMT_ASSERT(file_desc->CRC_mode == FILE_CRC_OFF);
  if (file_desc->file != nullptr || file_desc->filespec_desc == nullptr || filespec_desc == nullptr) return QMT_RC_ERROR;

  rc_t rc = open_stream(file_desc, filespec_desc, open_mode, type, memory_mode_suffix, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  file_desc->open_tag = 0;
  file_desc->byte_count = 0;
  return QMT_RC_OKAY;
}

rc_t file_open_stdout(file_desc* file_desc, status_desc* /*status_desc*/) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT(file_desc->CRC_mode != FILE_CRC_ON);
  filespec_set_filespec(file_desc->filespec_desc, "stdout");
  file_desc->open_mode = FILE_OPEN_WRITE;
  file_desc->file = stdout;
  file_desc->byte_count = 0;
  return QMT_RC_OKAY;
}

rc_t file_open_stream(file_desc* file_desc, std::FILE* stream, const char* name, status_desc* /*status_desc*/) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == NULL");
  QMT_ASSERT(file_desc->CRC_mode != FILE_CRC_ON);
  QMT_ASSERT_AS(stream != nullptr, "stream != NULL");
  if (file_desc->file != nullptr || stream == nullptr || file_desc->CRC_mode == FILE_CRC_ON) return QMT_RC_ERROR;
  // The name only labels failures: a long one is cut rather than refused.
  filespec_set_filespec(file_desc->filespec_desc, name);
  file_desc->open_mode = FILE_OPEN_READ;
  file_desc->file = stream;
  file_desc->open_tag = 0;
  file_desc->data_written = bFALSE;
  file_desc->byte_count = 0;
  return QMT_RC_OKAY;
}

// Fields of at most this many bytes are taken from the stream byte by byte.
static constexpr std::uint32_t FILE_SMALL_READ = 16;

// Reads up to length bytes as fread does, with the same end-of-file and error
// indicators. A status record is mostly fields of one to a dozen bytes; those are taken
// from the stream's buffer under one lock, where fread's general path costs more than
// the bytes it moves.
static std::size_t read_bytes(std::FILE* file, void* buffer, std::uint32_t length) {
  if (length > FILE_SMALL_READ) return std::fread(buffer, 1, length, file);
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  flockfile(file);
  while (got < length) {
    int c = getc_unlocked(file);
    if (c == EOF) break;
    out[got++] = static_cast<unsigned char>(c);
  }
  funlockfile(file);
  return got;
}

// The checks both reads share; false when the read cannot be attempted at all. at_end
// receives the stream's end-of-file indicator, which the reads look at next.
static bool read_check(const file_desc* file_desc, const void* buffer, std::uint32_t requested_length,
                       bool* at_end) {
  if (!open_check(file_desc)) return false;
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  if (buffer == nullptr) return false;
  QMT_ASSERT(requested_length <= WINMEM_MAX_OFFSET);
  *at_end = std::feof(file_desc->file) != 0;
  QMT_ASSERT_AS(!*at_end, "feof(file_desc->file) == 0");
  QMT_ASSERT(file_desc->open_mode == FILE_OPEN_READ || file_desc->open_mode == FILE_OPEN_READWRITE);
  return true;
}

// Hands the bytes just read to the record's copy hook, where one is set.
static void copy_read(const file_desc* file_desc, const void* buffer, std::size_t got) {
  if (file_desc->read_copy != nullptr && got > 0)
    file_desc->read_copy(file_desc->read_copy_context, buffer, static_cast<std::uint32_t>(got));
}

rc_t file_read(file_desc* file_desc, std::uint32_t requested_length, void* buffer, std::uint32_t* returned_length,
               flag_t* end_of_file, status_desc* status_desc) {
  if (returned_length != nullptr && end_of_file != nullptr && file_take_buffered(file_desc, requested_length, buffer)) {
    *returned_length = requested_length;
    *end_of_file = bFALSE;
    return QMT_RC_OKAY;
  }
  // The general path, where a failure can be reported, runs under the operation's name.
  calltree_guard guard(op_file_read);
  QMT_ASSERT_AS(returned_length != nullptr, "returned_length != NULL");
  QMT_ASSERT_AS(end_of_file != nullptr, "end_of_file != NULL");
  if (returned_length == nullptr || end_of_file == nullptr) return QMT_RC_ERROR;
  *returned_length = 0;
  *end_of_file = bFALSE;
  bool at_end = false;
  if (!read_check(file_desc, buffer, requested_length, &at_end)) return QMT_RC_ERROR;

  std::FILE* file = file_desc->file;
  std::size_t got = at_end ? 0 : read_bytes(file, buffer, requested_length);
  *returned_length = static_cast<std::uint32_t>(got);
  file_desc->byte_count += static_cast<std::uint32_t>(got);
  copy_read(file_desc, buffer, got);
  if (std::feof(file)) {
    *end_of_file = bTRUE;
    return QMT_RC_OKAY;
  }
  if (got < requested_length) return platform_failure(file_desc, status_desc, __LINE__);
  return QMT_RC_OKAY;
}

rc_t file_read_general(file_desc* file_desc, std::uint32_t requested_length, void* buffer, status_desc* status_desc) {
  calltree_guard guard(op_file_read);
  bool at_end = false;
  if (!read_check(file_desc, buffer, requested_length, &at_end)) return QMT_RC_ERROR;

  std::FILE* file = file_desc->file;
  if (at_end) return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  std::size_t got = read_bytes(file, buffer, requested_length);
  file_desc->byte_count += static_cast<std::uint32_t>(got);
  copy_read(file_desc, buffer, got);
  if (got < requested_length) {
    if (std::feof(file)) return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
    return platform_failure(file_desc, status_desc, __LINE__);
  }
  return QMT_RC_OKAY;
}

rc_t file_write(file_desc* file_desc, const void* buffer, std::uint32_t length, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!open_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  if (buffer == nullptr) return QMT_RC_ERROR;
  QMT_ASSERT(file_desc->open_mode == FILE_OPEN_WRITE || file_desc->open_mode == FILE_OPEN_APPEND ||
             file_desc->open_mode == FILE_OPEN_READWRITE);

  if (std::fwrite(buffer, 1, length, file_desc->file) != length)
    return platform_failure(file_desc, status_desc, __LINE__);
  file_desc->data_written = bTRUE;
  file_desc->byte_count += length;
  if (file_desc->CRC_mode == FILE_CRC_ON) CRC_add_buffer(file_desc->CRC_desc, buffer, length);
  return QMT_RC_OKAY;
}

void file_rewind(file_desc* file_desc) {
  QMT_CALL_TRACE();
  if (!open_check(file_desc)) return;
  std::rewind(file_desc->file);
}

rc_t file_close(file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!open_check(file_desc)) return QMT_RC_OKAY;

  rc_t rc = QMT_RC_OKAY;
  if (file_desc->data_written == bTRUE && file_desc->CRC_mode == FILE_CRC_ON) {
    unsigned char header[FILE_CRC_HEADER_SIZE];
    put_le32(header, CRC_get_value(file_desc->CRC_desc));
    std::rewind(file_desc->file);
    if (std::fwrite(header, 1, sizeof header, file_desc->file) == sizeof header)
      CRC_reset(file_desc->CRC_desc);
    else
      rc = platform_failure(file_desc, status_desc, __LINE__);
  }
  return close_stream(file_desc, status_desc, rc);
}

rc_t file_remove_memory(file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == NULL");
  QMT_ASSERT_AS(file_desc->filespec_desc != nullptr, "file_desc->filespec_desc != NULL");
  if (file_desc->filespec_desc == nullptr) return QMT_RC_ERROR;
  QMT_ASSERT_AS(file_desc->filespec_desc->filespec != nullptr, "file_desc->filespec_desc->filespec != NULL");
  if (file_desc->filespec_desc->filespec == nullptr) return QMT_RC_ERROR;

  if (std::remove(file_desc->filespec_desc->filespec) == 0) return QMT_RC_OKAY;
  // A file that is not there is as good as removed; emptying it would create it.
  if (errno == ENOENT) return QMT_RC_OKAY;
  rc_t rc = file_open_memory(file_desc, file_desc->filespec_desc, FILE_OPEN_WRITE, FILE_TYPE_TEXT, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  QMT_ASSERT_AS(file_desc->file != nullptr, "file_desc->file != NULL");
  return file_close(file_desc, status_desc);
}

}  // namespace qmt

// ---- Writing into memory ----

namespace qmt {

rc_t file_open_buffer(file_desc* file_desc, const filespec_desc* filespec_desc, void* buffer, std::uint32_t size,
                      status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!record_check(file_desc)) return QMT_RC_ERROR;
  QMT_ASSERT_AS(file_desc->file == nullptr, "file_desc->file == NULL");
  QMT_ASSERT(file_desc->CRC_mode == FILE_CRC_OFF);
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT(size != 0);
  if (file_desc->file != nullptr || file_desc->filespec_desc == nullptr || filespec_desc == nullptr || buffer == nullptr ||
      size == 0)
    return QMT_RC_ERROR;

  filespec_copy(file_desc->filespec_desc, filespec_desc);
  file_desc->open_mode = FILE_OPEN_WRITE;
  file_desc->open_tag = 0;
  file_desc->byte_count = 0;
  file_desc->data_written = bFALSE;
  file_desc->file = fmemopen(buffer, size, "wb");
  if (file_desc->file == nullptr) return platform_failure(file_desc, status_desc, __LINE__);
  // The stream's own buffer would only copy every byte twice.
  std::setvbuf(file_desc->file, nullptr, _IONBF, 0);
  return QMT_RC_OKAY;
}

}  // namespace qmt
