#include "logwriter/logtail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/copyrite.h"
#include "diag/calltree.h"
#include "diag/errmap.h"
#include "diag/msgnum.h"
#include "status/status.h"
#include "status/status_record.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace qmt {

static const char module_id[] = "&(#) logtail.cpp V1.0, 22-Dec-26";

static constexpr mode_t LOGTAIL_FILE_MODE = 0666;  // narrowed by the process's umask

// The kept boundary: a tag, the log's device and inode, the boundary, and a check word,
// each 8 bytes, most significant first.
static constexpr unsigned char LOGTAIL_TAG[8] = {'Q', 'M', 'T', 'L', 'E', 'N', 'D', '1'};
static constexpr std::size_t LOGTAIL_RECORD_SIZE = 40;
static constexpr std::uint64_t LOGTAIL_CHECK_SEED = 0x5154'4c45'4e44'3031ULL;

struct log_boundary {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t end;
};

// The last boundary this process made: it serves where none can be kept beside the log.
static log_boundary known_here = {0, 0, 0};
static bool known_here_valid = false;

static std::uint64_t check_word(const log_boundary& b) { return b.device ^ (b.inode << 1) ^ ~b.end ^ LOGTAIL_CHECK_SEED; }

static void put_be64(unsigned char* p, std::uint64_t v) {
  put_be32(p, static_cast<std::uint32_t>(v >> 32));
  put_be32(p + 4, static_cast<std::uint32_t>(v));
}

static std::uint64_t get_be64(const unsigned char* p) {
  return (static_cast<std::uint64_t>(get_be32(p)) << 32) | get_be32(p + 4);
}

// The name beside the log; false when it would not fit.
static bool sidecar_name(const filespec_desc* log, char* name, std::size_t size) {
  int written = std::snprintf(name, size, "%s%s", log->filespec, LOGTAIL_SUFFIX);
  return written > 0 && static_cast<std::size_t>(written) < size;
}

// Opens the file beside the log; only a regular file that is no link is used, and the
// open never waits on a FIFO.
static int open_sidecar(const filespec_desc* log, int flags) {
  char name[FILESPEC_BUFFER_SIZE + sizeof LOGTAIL_SUFFIX];
  if (!sidecar_name(log, name, sizeof name)) return -1;
  int fd;
  do fd = open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, LOGTAIL_FILE_MODE);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

static bool read_sidecar(const filespec_desc* log, log_boundary* b) {
  int fd = open_sidecar(log, O_RDONLY);
  if (fd < 0) return false;
  unsigned char record[LOGTAIL_RECORD_SIZE];
  bool whole = pread(fd, record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
  close(fd);
  if (!whole || std::memcmp(record, LOGTAIL_TAG, sizeof LOGTAIL_TAG) != 0) return false;
  b->device = get_be64(record + 8);
  b->inode = get_be64(record + 16);
  b->end = get_be64(record + 24);
  return get_be64(record + 32) == check_word(*b);
}

// A boundary is of this log only when it names the log's device and inode and lies
// within it; the best one known is the one furthest on, else the start.
static std::uint64_t known_boundary(const filespec_desc* log, const struct stat& info) {
  auto fits = [&info](const log_boundary& b) {
    return b.device == static_cast<std::uint64_t>(info.st_dev) && b.inode == static_cast<std::uint64_t>(info.st_ino) &&
           b.end <= static_cast<std::uint64_t>(info.st_size);
  };
  std::uint64_t best = 0;
  log_boundary kept {};
  if (read_sidecar(log, &kept) && fits(kept)) best = kept.end;
  if (known_here_valid && fits(known_here) && known_here.end > best) best = known_here.end;
  return best;
}

enum tail_kind { TAIL_WHOLE, TAIL_TORN, TAIL_FOREIGN, TAIL_UNREADABLE };

// Puts the scratch record at start on a second descriptor of the log, opened once per
// check. It stays open until logtail_finish: closing any descriptor of the log would give
// up this process's lock on it.
static bool open_at(int fd, std::uint64_t start, file_desc* file) {
  if (file->file == nullptr) {
    int copy = dup(fd);
    if (copy < 0) return false;
    std::FILE* stream = fdopen(copy, "rb");
    if (stream == nullptr) {
      close(copy);
      return false;
    }
    file->file = stream;
    file->open_mode = FILE_OPEN_READ;
  }
  file->byte_count = 0;
  return fseeko(file->file, static_cast<off_t>(start), SEEK_SET) == 0;
}

// The entry the loader stopped in: the file ended inside it, or its bytes are not an entry.
static tail_kind stopped_entry(file_desc* file, rc_t rc) {
  if (std::feof(file->file)) return TAIL_TORN;
  return rc != QMT_RC_OKAY && std::ferror(file->file) ? TAIL_UNREADABLE : TAIL_FOREIGN;
}

// Loads the entries from start on with the record loader, to the end of the file;
// *last is where the last whole one ends.
static tail_kind scan_from(int fd, std::uint64_t start, logtail_scratch* s, std::uint64_t* last) {
  *last = start;
  if (!open_at(fd, start, s->file)) return TAIL_UNREADABLE;
  tail_kind kind = TAIL_WHOLE;
  for (;;) {
    status_reset(s->error);
    status_set_location(s->error, STATUS_LOCATION_MASTER);
    unsigned char marker[RECORD_MARKER_SIZE];
    std::uint32_t got = 0;
    flag_t end_of_file = bFALSE;
    rc_t rc = file_read(s->file, RECORD_MARKER_SIZE, marker, &got, &end_of_file, s->error);
    if (rc != QMT_RC_OKAY) {
      kind = TAIL_UNREADABLE;
    } else if (end_of_file == bTRUE) {
      // A few bytes of a marker are the start of an entry the file ends inside.
      kind = got == 0 ? TAIL_WHOLE : std::memcmp(marker, record_marker_get(0), got) == 0 ? TAIL_TORN : TAIL_FOREIGN;
    } else if (std::memcmp(marker, record_marker_get(0), RECORD_MARKER_SIZE) != 0) {
      kind = TAIL_FOREIGN;
    } else if ((rc = status_load(s->record, s->file, s->error)) != QMT_RC_OKAY) {
      kind = stopped_entry(s->file, rc);
    } else {
      *last = start + s->file->byte_count;
      continue;
    }
    break;
  }
  return kind;
}

rc_t logtail_settle(int fd, const filespec_desc* log, logtail_scratch* scratch, std::uint64_t* end,
                    logtail_repair* repair, status_desc* error) {
  QMT_CALL_TRACE();
  *repair = {0, 0};
  struct stat info {};
  if (fstat(fd, &info) != 0) return errmap_map_errno_extended(error, errno, log, module_id, __LINE__);
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t start = known_boundary(log, info);
  *end = start;
  if (start == size) return QMT_RC_OKAY;

  tail_kind kind = scan_from(fd, start, scratch, end);
  // A boundary kept beside the log may be of an earlier file that had the same identity:
  // before the append is refused, the whole log is read.
  if (kind == TAIL_FOREIGN && start != 0) kind = scan_from(fd, 0, scratch, end);
  if (kind == TAIL_WHOLE) return QMT_RC_OKAY;
  if (kind == TAIL_UNREADABLE) {
    int error_number = errno != 0 ? errno : EIO;
    return errmap_map_errno_extended(error, error_number, log, module_id, __LINE__);
  }
  if (kind == TAIL_TORN) {
    if (ftruncate(fd, static_cast<off_t>(*end)) != 0)
      return errmap_map_errno_extended(error, errno, log, module_id, __LINE__);
    *repair = {*end, size - *end};
    return QMT_RC_OKAY;
  }
  status_capture_error_extended(error, QMT_RC_ERROR, MSG_LOG_TAIL_FOREIGN, module_id, __LINE__, "%lu",
                                static_cast<unsigned long>(*end));
  status_set_advanced_msg(error, MSG_FILE_NAME, "%s", log->filespec);
  return QMT_RC_ERROR;
}

void logtail_remember(int fd, const filespec_desc* log, std::uint64_t end) {
  QMT_CALL_TRACE();
  struct stat info {};
  if (fstat(fd, &info) != 0) return;
  known_here = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), end};
  known_here_valid = true;
  int side = open_sidecar(log, O_WRONLY | O_CREAT);
  if (side < 0) return;
  unsigned char record[LOGTAIL_RECORD_SIZE];
  std::memcpy(record, LOGTAIL_TAG, sizeof LOGTAIL_TAG);
  put_be64(record + 8, known_here.device);
  put_be64(record + 16, known_here.inode);
  put_be64(record + 24, known_here.end);
  put_be64(record + 32, check_word(known_here));
  (void)!pwrite(side, record, sizeof record, 0);
  close(side);
}

void logtail_finish(logtail_scratch* scratch) {
  if (scratch->file != nullptr && scratch->file->file != nullptr) (void)file_close(scratch->file, nullptr);
}

void logtail_forget() { known_here_valid = false; }

}  // namespace qmt
