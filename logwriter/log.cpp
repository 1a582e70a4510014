#include "logwriter/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "catalog/copyrite.h"
#include "diag/calltree.h"
#include "diag/errmap.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "storage/loglock.h"
#include "logwriter/logtail.h"
#include "status/status.h"
#include "status/status_record.h"
#include "status/status_report.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace qmt {

static const char module_id[] = "&(#) log.cpp V1.0, 22-Dec-26";

static constexpr mode_t LOG_FILE_MODE = 0666;  // narrowed by the process's umask

// The writer's state, one per process.
static file_desc* log_file_desc = nullptr;
static filespec_desc* log_filespec_desc = nullptr;
static flag_t log_initialized = bFALSE;
static flag_t log_closed = bFALSE;
static status_desc* log_memory_status = nullptr;
static status_desc* log_error_status = nullptr;
// Receives the failure of a save made without an error descriptor; a failure is then
// copied whole into log_error_status, which so keeps the last failure until another one.
static status_desc* log_save_status = nullptr;
// Each entry is built here whole before it is appended, so no allocation is needed per
// entry and the log never receives a part of one.
static std::uint8_t* log_entry_buffer = nullptr;
static qmt_log_event_hook log_event_hook = nullptr;
// What the last save found at the log's end before it appended.
static logtail_report log_last_tail = {LOGTAIL_WHOLE, 0, 0};

static void release_state() {
  if (log_filespec_desc) filespec_delete(log_filespec_desc);
  if (log_file_desc) file_delete(log_file_desc);
  if (log_memory_status) status_delete(log_memory_status);
  if (log_error_status) status_delete(log_error_status);
  if (log_save_status) status_delete(log_save_status);
  if (log_entry_buffer) mem_free(log_entry_buffer, module_id, __LINE__);
  log_filespec_desc = nullptr;
  log_file_desc = nullptr;
  log_memory_status = nullptr;
  log_error_status = nullptr;
  log_save_status = nullptr;
  log_entry_buffer = nullptr;
}

rc_t qmt_log_init() {
  QMT_CALL_TRACE();
  // Creating the records again would lose the ones in use.
  if (log_initialized == bTRUE && log_closed == bFALSE) return QMT_RC_OKAY;
  log_file_desc = file_new();
  log_memory_status = status_new();
  log_error_status = status_new();
  log_save_status = status_new();
  log_entry_buffer = static_cast<std::uint8_t*>(mem_alloc(LOG_ENTRY_BUFFER_SIZE, module_id, __LINE__));
  if (!log_file_desc || !log_memory_status || !log_error_status || !log_save_status || !log_entry_buffer) {
    // A filespec assigned before the failed start stays for the next attempt.
    filespec_desc* kept = log_filespec_desc;
    log_filespec_desc = nullptr;
    release_state();
    log_filespec_desc = kept;
    return QMT_RC_OUT_OF_MEMORY;
  }
  log_initialized = bTRUE;
  log_closed = bFALSE;
  return QMT_RC_OKAY;
}

void qmt_log_cleanup() {
  QMT_CALL_TRACE();
  if (log_closed == bTRUE) return;
  log_closed = bTRUE;
  release_state();
}

void qmt_log_assign_filespec(filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(log_file_desc != nullptr, "log_file_desc != NULL");
  if (log_filespec_desc) filespec_delete(log_filespec_desc);
  log_filespec_desc = filespec_desc;
  // A closed writer writes nothing more, and nothing would release the record later.
  if (log_closed == bTRUE && log_filespec_desc) {
    filespec_delete(log_filespec_desc);
    log_filespec_desc = nullptr;
  }
}

// Writes the marker and the record into the entry buffer; *length is the entry's size.
static rc_t encode_entry(const status_desc* status, status_desc* error, std::uint32_t* length) {
  rc_t rc = file_open_buffer(log_file_desc, log_filespec_desc, log_entry_buffer, LOG_ENTRY_BUFFER_SIZE, error);
  if (rc != QMT_RC_OKAY) return rc;
  rc = file_write(log_file_desc, record_marker_get(0), RECORD_MARKER_SIZE, error);
  if (rc == QMT_RC_OKAY) rc = status_save(status, log_file_desc, error);
  *length = log_file_desc->byte_count;
  // After a failure the first one stays the one reported.
  rc_t close_rc = file_close(log_file_desc, rc == QMT_RC_OKAY ? error : nullptr);
  if (rc == QMT_RC_OKAY) rc = close_rc;
  // Writing into memory fails only when the entry does not fit the entry buffer.
  if (rc != QMT_RC_OKAY) return status_capture_error(error, QMT_RC_ERROR, MSG_LOG_ENTRY_TOO_LARGE, module_id, __LINE__);
  return QMT_RC_OKAY;
}

// One write on a descriptor opened for appending puts the entry behind everything in
// the file; the loop only continues a write that the system cut short. *done is what
// reached the file.
static bool write_whole(int fd, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* done) {
  *done = 0;
  while (*done < length) {
    ssize_t n = write(fd, bytes + *done, length - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    *done += static_cast<std::uint32_t>(n);
  }
  return true;
}

// A file size limit must come back as EFBIG, not end the caller: SIGXFSZ is held back
// around the append, and one the append raised is taken before it is let through.
struct size_limit_signal_held {
  sigset_t xfsz;
  sigset_t old;
  bool was_pending;
  size_limit_signal_held() {
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, &old);
    was_pending = pending();
  }
  ~size_limit_signal_held() {
    if (!was_pending && pending()) {
      struct timespec none {};
      (void)sigtimedwait(&xfsz, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  static bool pending() {
    sigset_t set;
    return sigpending(&set) == 0 && sigismember(&set, SIGXFSZ) == 1;
  }
};

// An end of the log the writer could not mend goes into the writer's own descriptor: the
// entry is appended all the same, so logging never stops at what it found there.
static void keep_tail_note(const logtail_report& tail) {
  if (tail.found != LOGTAIL_FOREIGN && tail.found != LOGTAIL_TORN_KEPT) return;
  status_reset(log_error_status);
  status_set_location(log_error_status, STATUS_LOCATION_MASTER);
  status_capture_error_extended(log_error_status, QMT_RC_ERROR, MSG_LOG_TAIL_FOREIGN, module_id, __LINE__, "%lu",
                                static_cast<unsigned long>(tail.offset));
  status_set_advanced_msg(log_error_status, MSG_FILE_NAME, "%s", log_filespec_desc->filespec);
}

static std::uint64_t file_size(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The locked part of an append: the end of the log is settled, then the entry goes behind
// it whole, or the log is cut back to where it ended, as long as nothing but this
// entry's bytes lies behind that (a writer that gave up waiting for the lock appends
// without it).
static rc_t append_locked(int fd, const std::uint8_t* bytes, std::uint32_t length, status_desc* error) {
  log_last_tail = logtail_settle(fd);
  keep_tail_note(log_last_tail);
  const std::uint64_t end = file_size(fd);
  std::uint32_t done = 0;
  if (write_whole(fd, bytes, length, &done)) return QMT_RC_OKAY;
  rc_t rc = errmap_map_errno_extended(error, errno, log_filespec_desc, module_id, __LINE__);
  if (done != 0 && file_size(fd) == end + done && ftruncate(fd, static_cast<off_t>(end)) != 0) {
    // The write's failure stays the one reported; a torn tail left is cut by the next append.
  }
  return rc;
}

// Opens the log for appending, readable where the user may read it: a log the user may
// only write is appended to all the same, without the check of its end.
static int open_log() {
  const char* name = log_filespec_desc->filespec;
  int fd;
  do fd = open(name, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, LOG_FILE_MODE);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != EACCES) return fd;
  do fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LOG_FILE_MODE);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Appends the entry to the log file so that it arrives whole, behind everything in the
// file. Under the writers' lock the end is settled first; a lock not had within its wait
// (a stopped or slow holder) or a file system without locks gets the entry in one write
// on the appending descriptor, which keeps it whole beside other writers, unchecked.
static rc_t append_entry(const std::uint8_t* bytes, std::uint32_t length, status_desc* error) {
  size_limit_signal_held held;
  log_last_tail = {LOGTAIL_UNCHECKED, 0, 0};
  int fd = open_log();
  if (fd < 0) return errmap_map_errno_extended(error, errno, log_filespec_desc, module_id, __LINE__);

  rc_t rc = QMT_RC_OKAY;
  std::uint32_t done = 0;
  if (loglock_write(fd) == LOGLOCK_HELD) {
    rc = append_locked(fd, bytes, length, error);
  } else if (!write_whole(fd, bytes, length, &done)) {
    rc = errmap_map_errno_extended(error, errno, log_filespec_desc, module_id, __LINE__);
  }
  if (close(fd) != 0 && rc == QMT_RC_OKAY) rc = errmap_map_errno_extended(error, errno, log_filespec_desc, module_id, __LINE__);
  return rc;
}

// Steps of one save after the checks: no filespec is a failure that writes nothing.
static rc_t save_entry(const status_desc* status, status_desc* error) {
  if (log_filespec_desc == nullptr || log_filespec_desc->filespec == nullptr)
    return status_capture_error(error, QMT_RC_ERROR, MSG_LOG_NOT_READY, module_id, __LINE__);
  std::uint32_t length = 0;
  rc_t rc = encode_entry(status, error, &length);
  if (rc != QMT_RC_OKAY) return rc;
  return append_entry(log_entry_buffer, length, error);
}

rc_t qmt_log_status_save(const status_desc* status_desc, struct status_desc* error_status_desc) {
  QMT_CALL_TRACE();
  log_last_tail = {LOGTAIL_WHOLE, 0, 0};
  QMT_ASSERT(log_initialized == bTRUE);
  // Before a start there is no writer to touch a file with: the assertion is the report.
  if (log_initialized != bTRUE) return QMT_RC_OKAY;
  if (log_closed == bTRUE) return QMT_RC_OKAY;

  if (error_status_desc != nullptr) {
    rc_t rc = save_entry(status_desc, error_status_desc);
    log_system_event(status_desc);
    return rc;
  }
  // A fresh descriptor per save, so a kept failure is never a mix of two.
  status_reset(log_save_status);
  status_set_location(log_save_status, STATUS_LOCATION_MASTER);
  if (save_entry(status_desc, log_save_status) != QMT_RC_OKAY) {
    status_reset(log_error_status);
    status_copy(log_error_status, log_save_status);
  }
  log_system_event(status_desc);
  return QMT_RC_OKAY;
}

rc_t qmt_log_entries_append(const std::uint8_t* bytes, std::uint32_t length, struct status_desc* error_status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT(log_initialized == bTRUE);
  if (log_initialized != bTRUE || log_closed == bTRUE) return QMT_RC_OKAY;
  if (log_filespec_desc == nullptr || log_filespec_desc->filespec == nullptr)
    return status_capture_error(error_status_desc, QMT_RC_ERROR, MSG_LOG_NOT_READY, module_id, __LINE__);
  return append_entry(bytes, length, error_status_desc);
}

void qmt_log_out_of_memory(std::uint8_t location) {
  QMT_CALL_TRACE();
  if (log_closed == bTRUE) return;
  QMT_ASSERT(log_initialized == bTRUE);
  if (log_memory_status == nullptr) return;
  status_set_location(log_memory_status, location);
  status_capture_error(log_memory_status, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, module_id, __LINE__);
  qmt_log_status_save(log_memory_status, nullptr);
  log_system_event(log_memory_status);
}

void log_system_event(const status_desc* status_desc) {
  QMT_CALL_TRACE();
  char text[LOG_EVENT_TEXT_SIZE];
  status_format(status_desc, LOG_EVENT_FORMAT_LEVEL, text, sizeof text, 0);
  qmt_log_system_event(text, LOG_EVENT_TYPE_ERROR, LOG_EVENT_CATEGORY_STATUS);
}

void qmt_log_system_event(const char* text, std::uint8_t event_type, std::uint32_t event_category) {
  if (log_event_hook) {
    log_event_hook(text, event_type, event_category);
    return;
  }
  syslog(LOG_ERR, "%s", text ? text : "");
}

void qmt_log_set_event_hook(qmt_log_event_hook hook) { log_event_hook = hook; }

logtail_report qmt_log_last_tail() { return log_last_tail; }

const status_desc* qmt_log_error_status() { return log_closed == bTRUE ? nullptr : log_error_status; }

}  // namespace qmt
