// The log input layer: sources, rotated sets and labels.
#include "logio/logio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/calltree.h"
#include "diag/errmap.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "logio/logio_inflate.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace qmt {

static const char module_id[] = "&(#) logio.cpp V1.0, 02-Jan-27";

static const char stdin_label[] = "stdin";
// The suffixes of a rotated set's files, by compression.
static const char* const member_suffixes[] = {"", ".gz", ".xz", ".zst"};

static void copy_text(char* buffer, std::uint32_t size, const char* text) {
  std::snprintf(buffer, size, "%s", text);
}

logio_source* logio_new() {
  QMT_CALL_TRACE();
  auto* source = static_cast<logio_source*>(mem_alloc(sizeof(logio_source), module_id, __LINE__));
  if (source == nullptr) return nullptr;
  std::memset(static_cast<void*>(source), 0, sizeof *source);
  source->file_desc = file_new();
  if (source->file_desc == nullptr) {
    mem_free(source, module_id, __LINE__);
    return nullptr;
  }
  return source;
}

void logio_delete(logio_source* source) {
  QMT_CALL_TRACE();
  if (source == nullptr) return;
  logio_close(source);
  file_delete(source->file_desc);
  mem_free(source, module_id, __LINE__);
}

bool logio_split_operand(const char* operand, char* name, std::uint32_t name_size, const char** path) {
  QMT_CALL_TRACE();
  name[0] = '\0';
  *path = operand;
  std::size_t name_length = std::strcspn(operand, "=/");
  if (name_length == 0 || operand[name_length] != '=' || operand[name_length + 1] == '\0') return false;
  std::size_t kept = name_length < name_size ? name_length : name_size - 1;
  std::memcpy(name, operand, kept);
  name[kept] = '\0';
  *path = operand + name_length + 1;
  return true;
}

// A failed open: the system's reason, mapped into the error descriptor as every file
// failure is.
static rc_t refuse(logio_source* source, int error_number, unsigned line) {
  source->error_number = error_number;
  copy_text(source->reason, sizeof source->reason, std::strerror(error_number));
  errmap_map_errno_extended(source->error_desc, error_number, source->file_desc->filespec_desc, module_id,
                            static_cast<std::uint16_t>(line));
  return source->error_desc->return_code;
}

// The first bytes of fd, to tell its compression: peeked where the file is regular, so
// it is read from where it stands, else taken (a slow pipe may give them one at a time).
static ssize_t first_bytes(int fd, bool regular, std::uint8_t* bytes) {
  if (regular) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    ssize_t got;
    do {
      got = pread(fd, bytes, LOGIO_MAGIC_SIZE, at < 0 ? 0 : at);
    } while (got < 0 && errno == EINTR);
    return got;
  }
  std::uint32_t have = 0;
  while (have < LOGIO_MAGIC_SIZE) {
    ssize_t got = ::read(fd, bytes + have, LOGIO_MAGIC_SIZE - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::uint32_t>(got);
  }
  return have;
}

// The window is read ahead and gone back in, so only a seekable file takes it; a stream's
// skims are steps. Only a stream keeps its entries: a seekable file goes back for them.
static void lend_buffers(logio_source* source) {
  if (source->reader.file_desc == nullptr) return;
  bool windowed = source->seekable && source->window != nullptr;
  log_reader_set_window(&source->reader, windowed ? source->window : nullptr, windowed ? source->window_size : 0);
  bool keeping = !source->seekable && source->kept != nullptr;
  log_reader_keep(&source->reader, keeping ? source->kept : nullptr, keeping ? source->kept_size : 0);
}

// Reads fd (owned from here on) as the file named name: a stream of its own kind and a
// reader started on it.
static rc_t start_file(logio_source* source, int fd, const char* name) {
  copy_text(source->file_name, sizeof source->file_name, name);
  filespec_set_filespec(source->file_desc->filespec_desc, name);
  struct stat status {};
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    int error_number = S_ISDIR(status.st_mode) ? EISDIR : errno;
    (void)::close(fd);
    return refuse(source, error_number, __LINE__);
  }
  bool regular = S_ISREG(status.st_mode);
  std::uint8_t magic[LOGIO_MAGIC_SIZE];
  ssize_t got = (source->options & LOGIO_OPEN_AS_STORED) ? 0 : first_bytes(fd, regular, magic);
  if (got < 0) {
    int error_number = errno;
    (void)::close(fd);
    return refuse(source, error_number, __LINE__);
  }
  std::uint8_t compression = logio_inflate_detect(magic, static_cast<std::uint32_t>(got));
  source->inflate = nullptr;
  std::FILE* stream;
  int error_number = 0;
  if (regular && compression == LOGIO_PLAIN) {
    stream = fdopen(fd, "rb");
    error_number = errno;
    if (stream == nullptr) (void)::close(fd);
  } else {
    // A peeked file still stands before its first bytes; a stream hands them on.
    std::uint32_t taken = regular ? 0 : static_cast<std::uint32_t>(got);
    stream = logio_inflate_open(fd, compression, magic, taken, &source->inflate);
    error_number = errno;
  }
  if (stream == nullptr) return refuse(source, error_number, __LINE__);
  (void)file_open_stream(source->file_desc, stream, name, source->error_desc);
  source->compression = compression;
  source->seekable = regular && compression == LOGIO_PLAIN;
  log_reader_start(&source->reader, source->file_desc, source->record, source->error_desc);
  lend_buffers(source);
  return QMT_RC_OKAY;
}

static rc_t open_path(logio_source* source, const char* path) {
  int flags = O_RDONLY | O_CLOEXEC | ((source->options & LOGIO_OPEN_PROBE) ? O_NONBLOCK : 0);
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    copy_text(source->file_name, sizeof source->file_name, path);
    filespec_set_filespec(source->file_desc->filespec_desc, path);
    return refuse(source, errno, __LINE__);
  }
  // The probe only keeps the open from waiting for a writer; reads wait for data as usual.
  if (flags & O_NONBLOCK) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return start_file(source, fd, path);
}

// ---- Rotated sets ----

// The number N of a name PATH.N[.gz|.xz|.zst] of the set whose file part is base; false for
// any other name.
static bool member_of(const char* name, const char* base, logio_member* member) {
  std::size_t base_length = std::strlen(base);
  if (std::strncmp(name, base, base_length) != 0 || name[base_length] != '.') return false;
  const char* digits = name + base_length + 1;
  if (*digits < '1' || *digits > '9') return false;
  std::uint32_t number = 0;
  const char* at = digits;
  for (; *at >= '0' && *at <= '9'; ++at) {
    if (number > 99999999u) return false;
    number = number * 10 + static_cast<std::uint32_t>(*at - '0');
  }
  for (std::uint8_t compression = LOGIO_PLAIN; compression <= LOGIO_ZSTD; ++compression) {
    if (std::strcmp(at, member_suffixes[compression]) == 0) {
      *member = {number, compression};
      return true;
    }
  }
  return false;
}

// Oldest first: the highest number first; of one number, the plain file first.
static int member_order(const void* left, const void* right) {
  const auto* a = static_cast<const logio_member*>(left);
  const auto* b = static_cast<const logio_member*>(right);
  if (a->number != b->number) return a->number > b->number ? -1 : 1;
  return a->compression < b->compression ? -1 : a->compression > b->compression ? 1 : 0;
}

static rc_t list_members(logio_source* source) {
  char directory[LOGIO_NAME_SIZE];
  copy_text(directory, sizeof directory, source->path);
  char* slash = std::strrchr(directory, '/');
  const char* base = source->path;
  if (slash != nullptr) {
    base = source->path + (slash - directory) + 1;
    slash[slash == directory ? 1 : 0] = '\0';
  } else {
    copy_text(directory, sizeof directory, ".");
  }
  DIR* folder = opendir(directory);
  if (folder == nullptr) return refuse(source, errno, __LINE__);
  source->members = static_cast<logio_member*>(mem_alloc(LOGIO_MEMBERS_MAX * sizeof(logio_member), module_id, __LINE__));
  if (source->members == nullptr) {
    closedir(folder);
    return refuse(source, ENOMEM, __LINE__);
  }
  source->member_count = 0;
  rc_t rc = QMT_RC_OKAY;
  for (struct dirent* entry; rc == QMT_RC_OKAY && (entry = readdir(folder)) != nullptr;) {
    logio_member member{};
    if (!member_of(entry->d_name, base, &member)) continue;
    // One place stays for the log itself.
    if (source->member_count + 1 >= LOGIO_MEMBERS_MAX) rc = refuse(source, E2BIG, __LINE__);
    else source->members[source->member_count++] = member;
  }
  closedir(folder);
  if (rc != QMT_RC_OKAY) return rc;
  std::qsort(source->members, source->member_count, sizeof(logio_member), member_order);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < source->member_count; ++i)
    if (kept == 0 || source->members[kept - 1].number != source->members[i].number)
      source->members[kept++] = source->members[i];
  source->member_count = kept;
  struct stat status {};
  if (stat(source->path, &status) == 0 || errno != ENOENT || kept == 0)
    source->members[source->member_count++] = {0, LOGIO_PLAIN};
  return QMT_RC_OKAY;
}

static rc_t open_member(logio_source* source) {
  const logio_member& member = source->members[source->member_next++];
  char name[LOGIO_NAME_SIZE];
  int length = member.number == 0
                   ? std::snprintf(name, sizeof name, "%s", source->path)
                   : std::snprintf(name, sizeof name, "%s.%u%s", source->path, static_cast<unsigned>(member.number),
                                   member_suffixes[member.compression]);
  if (length < 0 || static_cast<std::uint32_t>(length) >= sizeof name) return refuse(source, ENAMETOOLONG, __LINE__);
  return open_path(source, name);
}

// ---- Opening and reading ----

static rc_t begin(logio_source* source, const char* path, const char* label, std::uint32_t options,
                  status_desc* record, status_desc* error_desc) {
  QMT_ASSERT_AS(!source->opened, "source->opened == FALSE");
  if (source->opened) logio_close(source);
  source->record = record;
  source->error_desc = error_desc;
  source->options = options;
  source->error_number = 0;
  source->reason[0] = '\0';
  copy_text(source->path, sizeof source->path, path);
  copy_text(source->label, sizeof source->label, label != nullptr ? label : path);
  return QMT_RC_OKAY;
}

rc_t logio_open(logio_source* source, const char* path, const char* label, std::uint32_t options,
                status_desc* record, status_desc* error_desc) {
  QMT_CALL_TRACE();
  bool standard_input = std::strcmp(path, "-") == 0 && !(options & (LOGIO_OPEN_ROTATED | LOGIO_OPEN_AS_STORED));
  if (standard_input) return logio_open_fd(source, STDIN_FILENO, path, label ? label : stdin_label, options, record, error_desc);
  (void)begin(source, path, label, options, record, error_desc);
  rc_t rc;
  if (options & LOGIO_OPEN_ROTATED) {
    // The members' names are made from the kept path: a cut one would name other files.
    rc = std::strlen(path) < sizeof source->path ? list_members(source) : refuse(source, ENAMETOOLONG, __LINE__);
    if (rc == QMT_RC_OKAY) rc = open_member(source);
  } else {
    rc = open_path(source, path);
  }
  if (rc != QMT_RC_OKAY) {
    logio_close(source);
    return rc;
  }
  source->opened = true;
  return QMT_RC_OKAY;
}

rc_t logio_open_fd(logio_source* source, int fd, const char* name, const char* label, std::uint32_t options,
                   status_desc* record, status_desc* error_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT(!(options & LOGIO_OPEN_ROTATED));
  (void)begin(source, name, label, options & ~LOGIO_OPEN_ROTATED, record, error_desc);
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  rc_t rc = own < 0 ? refuse(source, errno, __LINE__) : start_file(source, own, name);
  if (rc != QMT_RC_OKAY) {
    logio_close(source);
    return rc;
  }
  source->opened = true;
  return QMT_RC_OKAY;
}

void logio_set_window(logio_source* source, std::uint8_t* window, std::uint32_t size) {
  QMT_CALL_TRACE();
  source->window = window;
  source->window_size = window != nullptr ? size : 0;
  lend_buffers(source);
}

void logio_keep(logio_source* source, std::uint8_t* buffer, std::uint32_t size) {
  QMT_CALL_TRACE();
  source->kept = buffer;
  source->kept_size = buffer != nullptr ? size : 0;
  lend_buffers(source);
}

// The decompressed log ended where a marker may begin, but its compressed stream was cut
// or damaged there: that is damage at this offset, not the end of the log.
static rc_t stopped_early(logio_source* source) {
  log_reader* reader = &source->reader;
  reader->step = LOG_STEP_FIELD;
  reader->failed_offset = reader->entry_offset + reader->tail_length;
  reader->next_offset = reader->entry_offset;
  return status_capture_error(source->error_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
}

static void close_file(logio_source* source) {
  if (source->file_desc->file != nullptr) (void)file_close(source->file_desc, nullptr);
  source->inflate = nullptr;
}

// How a step takes an entry of stored bytes: log_reader_step, log_reader_skim or
// log_reader_load.
enum class step_kind { step, skim, load };

static rc_t reader_step(log_reader* reader, step_kind kind, status_raw_fields* fields) {
  switch (kind) {
    case step_kind::skim: return log_reader_skim(reader, fields);
    case step_kind::load: return log_reader_load(reader);
    case step_kind::step: break;
  }
  return log_reader_step(reader);
}

// The reader's step under the source's name: it enters no call trace of its own, so a
// report made inside the reader names the same calls as when a program steps the reader.
// Inlined into logio_step and logio_load, which run it for every entry.
[[gnu::always_inline]] static inline rc_t source_step(logio_source* source, step_kind kind, status_raw_fields* fields) {
  QMT_ASSERT_AS(source->opened, "source->opened == TRUE");
  if (!source->opened) return QMT_RC_ERROR;
  log_reader* reader = &source->reader;
  source->reason[0] = '\0';
  for (;;) {
    if (source->file_desc->file == nullptr) {
      // The member before ended, or could not be opened (the next step goes on after it).
      if (source->member_next >= source->member_count) {
        reader->step = LOG_STEP_END;
        return QMT_RC_OKAY;
      }
      rc_t rc = open_member(source);
      if (rc != QMT_RC_OKAY) {
        reader->step = LOG_STEP_FIELD;
        reader->entry_offset = reader->next_offset = reader->failed_offset = 0;
        return rc;
      }
    }
    rc_t rc = reader_step(reader, kind, fields);
    // A whole entry of stored bytes: nothing more to look at.
    if (source->inflate == nullptr && rc == QMT_RC_OKAY && reader->step != LOG_STEP_END) return rc;
    const char* reason = logio_inflate_reason(source->inflate);
    if (reason[0] != '\0') copy_text(source->reason, sizeof source->reason, reason);
    if (rc != QMT_RC_OKAY || reader->step != LOG_STEP_END) return rc;
    if (reason[0] != '\0') return stopped_early(source);
    if (source->member_next >= source->member_count) return QMT_RC_OKAY;
    close_file(source);
  }
}

rc_t logio_step(logio_source* source, status_raw_fields* fields) {
  return source_step(source, fields != nullptr ? step_kind::skim : step_kind::step, fields);
}

rc_t logio_load(logio_source* source) { return source_step(source, step_kind::load, nullptr); }

log_reader* logio_reader(logio_source* source) { return &source->reader; }

const char* logio_label(const logio_source* source) { return source->label; }

const char* logio_file_name(const logio_source* source) { return source->file_name; }

std::uint64_t logio_offset(const logio_source* source) { return source->reader.entry_offset; }

const char* logio_reason(const logio_source* source) { return source->reason; }

int logio_error_number(const logio_source* source) { return source->error_number; }

bool logio_seekable(const logio_source* source) { return source->seekable; }

std::uint8_t logio_compression(const logio_source* source) { return source->compression; }

void logio_close(logio_source* source) {
  QMT_CALL_TRACE();
  close_file(source);
  mem_free(source->members, module_id, __LINE__);
  source->members = nullptr;
  source->member_count = source->member_next = 0;
  source->opened = false;
  source->seekable = false;
  source->compression = LOGIO_PLAIN;
  source->window = source->kept = nullptr;
  source->window_size = source->kept_size = 0;
}

}  // namespace qmt
