// The C interface of include/prtrec/log.h over the log input layer: a handle owns one
// source with its record and error descriptors, the reader's window and kept buffer, a
// copy of the current record's texts, and its catalog when it uses the installed one.
// The fields come from the raw view of the entry the reader stepped to (the same bytes the
// loader accepts); only a report loads the record into its descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capi/catalog.h"
#include "catalog/copyrite.h"
#include "catalog/msg.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "include/prtrec/log.h"
#include "logio/logio.h"
#include "logwriter/log.h"
#include "status/log_reader.h"
#include "status/record_text.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "storage/file.h"
#include "tools/version.h"

namespace {

using namespace qmt;

// The reader's window: records are skimmed there, a piece of this size at a time.
constexpr std::uint32_t WINDOW_SIZE = 1 << 20;
// A stream keeps each entry as it reads it: room for sixteen of the writer's largest.
constexpr std::uint32_t KEPT_SIZE = 16 * LOG_ENTRY_BUFFER_SIZE;
constexpr std::size_t ERROR_SIZE = 1024;
constexpr std::size_t REASON_SIZE = 2048;

struct text_ref {
  std::uint32_t part;
  std::uint32_t at;  // of its bytes in packed
  std::uint32_t length;
};

// Memory the formatter's tables and kept texts are one set per process: a report is made
// under this lock.
std::mutex report_lock;

}  // namespace

struct prtrec_log {
  logio_source* source;
  status_desc* record;
  status_desc* error_desc;
  std::uint8_t* window;  // the big buffers come from malloc: they exceed the memory layer's blocks
  std::uint8_t* kept;
  std::uint8_t* raw;  // a record's bytes taken from the reader
  std::uint64_t raw_size;
  unsigned options;
  bool open;
  // The current record.
  bool has_record;
  bool loaded;  // in the record descriptor too
  status_raw_fields fields;
  std::uint64_t entry_offset;
  std::uint64_t entry_size;
  std::uint8_t* packed;
  std::uint32_t packed_length;
  std::uint32_t packed_room;
  text_ref* texts;
  std::uint32_t text_count;
  std::uint32_t text_room;
  std::uint32_t part_first[STATUS_RAW_TRACE + 2];  // the first text of each part; [5] the end
  bool pack_failed;
  // The last failed step.
  bool has_damage;
  // prtrec_log_read: the current record is still to be written, or the code of a step
  // that is still to be returned (0: none).
  bool read_pending_record;
  int read_pending_rc;
  prtrec_damage damage;
  char reason[REASON_SIZE];
  char damage_file[LOGIO_NAME_SIZE];
  char error[ERROR_SIZE];
  const prtrec_catalog* catalog;   // the caller's
  prtrec_catalog* installed;       // the handle's own copy of the installed catalog
  prtrec_diagnostic_fn diagnostic;
  void* diagnostic_context;
  int watch_fd;
  char* scratch;  // an expansion, a report
};

namespace {

// While one lives, the library's failed checks on this thread go to the handle's callback
// (or nowhere), never to a file or standard error.
class diagnostics_scope {
 public:
  explicit diagnostics_scope(prtrec_log* log) {
    previous_ = myassert_set_thread_handler(&diagnostics_scope::hand, log, &previous_context_);
  }
  ~diagnostics_scope() { myassert_set_thread_handler(previous_, previous_context_, nullptr); }
  diagnostics_scope(const diagnostics_scope&) = delete;
  diagnostics_scope& operator=(const diagnostics_scope&) = delete;

 private:
  static void hand(void* context, const char* report) {
    auto* log = static_cast<prtrec_log*>(context);
    if (log->diagnostic) log->diagnostic(log->diagnostic_context, report);
  }
  myassert_handler previous_;
  void* previous_context_ = nullptr;
};

int fail(prtrec_log* log, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fail(prtrec_log* log, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(log->error, sizeof log->error, format, args);
  va_end(args);
  return code;
}

// The checks every call on an open handle begins with.
int usable(prtrec_log* log) {
  if (!log) return PRTREC_E_INVALID;
  log->error[0] = '\0';
  if (!log->open) return fail(log, PRTREC_E_CLOSED, "no log is open");
  return PRTREC_OK;
}

int with_record(prtrec_log* log) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!log->has_record) return fail(log, PRTREC_E_NO_RECORD, "no current record");
  return PRTREC_OK;
}

// The handle's catalog: the caller's, or the installed one read once.
const prtrec_catalog* catalog_of(prtrec_log* log) {
  if (log->catalog) return log->catalog;
  if (!log->installed) {
    char why[600];
    int code = PRTREC_OK;
    log->installed = prtrec_catalog_open(nullptr, &code, why, sizeof why);
    if (!log->installed) fail(log, PRTREC_E_CATALOG, "%s", why);
  }
  return log->installed;
}

bool grow(void** block, std::uint32_t* room, std::uint64_t needed, std::size_t unit) {
  if (needed <= *room) return true;
  if (needed > UINT32_MAX / 2) return false;
  std::uint64_t bigger = *room ? *room : 64;
  while (bigger < needed) bigger *= 2;
  void* grown = std::realloc(*block, bigger * unit);
  if (!grown) return false;
  *block = grown;
  *room = static_cast<std::uint32_t>(bigger);
  return true;
}

// Each text of the record as the raw view hands it over: its length, bytes and a zero
// byte into packed, and its place into texts.
void take_text(void* context, std::uint32_t part, std::uint32_t, status_raw_text text) {
  auto* log = static_cast<prtrec_log*>(context);
  std::uint64_t at = std::uint64_t{log->packed_length} + 4;
  if (!grow(reinterpret_cast<void**>(&log->packed), &log->packed_room, at + text.length + 1, 1) ||
      !grow(reinterpret_cast<void**>(&log->texts), &log->text_room, log->text_count + 1, sizeof(text_ref))) {
    log->pack_failed = true;
    return;
  }
  std::uint8_t* p = log->packed + log->packed_length;
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(text.length >> (8 * k));
  if (text.length) std::memcpy(p + 4, text.bytes, text.length);
  p[4 + text.length] = '\0';
  log->texts[log->text_count++] = {part, static_cast<std::uint32_t>(at), text.length};
  log->packed_length = static_cast<std::uint32_t>(at + text.length + 1);
}

// The record's fields from its bytes behind the marker.
bool parse_record(prtrec_log* log, const std::uint8_t* bytes, std::uint64_t size) {
  log->packed_length = 0;
  log->text_count = 0;
  log->pack_failed = false;
  if (size > UINT32_MAX) return false;
  if (!status_raw_parse(bytes, static_cast<std::uint32_t>(size), &log->fields, take_text, log) || log->pack_failed)
    return false;
  // Where each part's texts begin, in the order the view hands them (slots, then trace);
  // the source name goes last, as the packed block lists it.
  std::uint32_t i = 0;
  for (std::uint32_t part = 0; part <= STATUS_RAW_TRACE; ++part) {
    log->part_first[part] = i;
    while (i < log->text_count && log->texts[i].part == part) ++i;
  }
  log->part_first[STATUS_RAW_TRACE + 1] = i;
  take_text(log, STATUS_RAW_TRACE + 1, 0, log->fields.source);
  if (log->pack_failed) return false;
  return i + 1 == log->text_count;
}

const char* hex(const std::uint8_t* bytes, std::uint32_t n, char* out, std::size_t size) {
  std::size_t used = 0;
  out[0] = '\0';
  for (std::uint32_t k = 0; k < n && used + 4 < size; ++k)
    used += static_cast<std::size_t>(std::snprintf(out + used, size - used, "%s%02X", k ? " " : "", bytes[k]));
  return out;
}

// The library's failure in error_desc as text: its primary and advanced messages, or
// their numbers without a catalog.
void failure_text(prtrec_log* log, char* out, std::size_t size) {
  const status_desc* e = log->error_desc;
  const prtrec_catalog* catalog = catalog_of(log);
  if (!catalog) {
    std::snprintf(out, size, "message %d", static_cast<int>(e->primary.index));
    return;
  }
  std::size_t used = 0;
  for (const status_message* m : {&e->primary, &e->advanced}) {
    if (m->index == MSG_UNINITIALIZED || used + 2 >= size) continue;
    if (used) out[used++] = ' ';
    msg_load_external_in(&catalog->tables, m->index, out + used, static_cast<std::uint32_t>(size - used), m->repl_list,
                         status_message_held_count(m));
    // One line: line feeds inside become blanks, the closing one goes.
    for (char* c = out + used; *c; ++c)
      if (*c == '\n') *c = c[1] ? ' ' : '\0';
    used += std::strlen(out + used);
  }
  out[used] = '\0';
}

int damage_kind(const log_reader* r, bool at_end_of_file) {
  switch (r->step) {
    case LOG_STEP_MARKER: return PRTREC_DAMAGE_MARKER;
    case LOG_STEP_SHRANK: return PRTREC_DAMAGE_SHRANK;
    case LOG_STEP_WRITING: return PRTREC_DAMAGE_WRITING;
    case LOG_STEP_END: return PRTREC_DAMAGE_TAIL;
    default: return at_end_of_file ? PRTREC_DAMAGE_CUT : PRTREC_DAMAGE_FIELD;
  }
}

// The reason of a damaged step in one line, as the log tool words it.
void damage_reason(prtrec_log* log, int kind) {
  const log_reader* r = logio_reader(log->source);
  char library[REASON_SIZE / 2];
  char bytes[32];
  failure_text(log, library, sizeof library);
  switch (kind) {
    case PRTREC_DAMAGE_MARKER:
      std::snprintf(log->reason, sizeof log->reason, "no record marker here (found %s): %s",
                    hex(r->marker, RECORD_MARKER_SIZE, bytes, sizeof bytes), library);
      break;
    case PRTREC_DAMAGE_SHRANK:
      std::snprintf(log->reason, sizeof log->reason, "the log shrank while it was read: %s", library);
      break;
    case PRTREC_DAMAGE_WRITING: std::snprintf(log->reason, sizeof log->reason, "%s", library); break;
    case PRTREC_DAMAGE_TAIL:
      std::snprintf(log->reason, sizeof log->reason, "%u %s after the last record that are no record marker (found %s)",
                    r->tail_length, r->tail_length == 1 ? "byte" : "bytes",
                    hex(r->marker, r->tail_length, bytes, sizeof bytes));
      break;
    default:
      std::snprintf(log->reason, sizeof log->reason, "the entry cannot be read at byte %llu: %s",
                    static_cast<unsigned long long>(r->failed_offset), library);
  }
  const char* why = logio_reason(log->source);
  if (why[0]) {
    std::size_t used = std::strlen(log->reason);
    std::snprintf(log->reason + used, sizeof log->reason - used, "; %s", why);
  }
}

bool seekable(const prtrec_log* log) { return logio_seekable(log->source); }

std::FILE* stream_of(const prtrec_log* log) {
  return log->source->file_desc ? log->source->file_desc->file : nullptr;
}

void forget_current(prtrec_log* log) {
  log->has_record = false;
  log->loaded = false;
  log->has_damage = false;
  // What a many-records read left for its next call belongs to the old position.
  log->read_pending_record = false;
  log->read_pending_rc = 0;
}

void close_watch(prtrec_log* log) {
  if (log->watch_fd >= 0) close(log->watch_fd);
  log->watch_fd = -1;
}

int opened(prtrec_log* log, rc_t rc, const char* what, unsigned options) {
  if (rc != QMT_RC_OKAY) {
    int code = logio_error_number(log->source) == ENOMEM ? PRTREC_E_NOMEM : PRTREC_E_OPEN;
    return fail(log, code, "%s: cannot open: %s", what, logio_reason(log->source));
  }
  logio_set_window(log->source, log->window, WINDOW_SIZE);
  if ((options & PRTREC_OPEN_ROTATED) || !logio_seekable(log->source)) logio_keep(log->source, log->kept, KEPT_SIZE);
  log->open = true;
  log->options = options;
  return PRTREC_OK;
}

int start_open(prtrec_log* log, unsigned options) {
  if (!log) return PRTREC_E_INVALID;
  prtrec_log_close(log);
  log->error[0] = '\0';
  if (options & ~(PRTREC_OPEN_ROTATED | PRTREC_OPEN_FOLLOW)) return fail(log, PRTREC_E_INVALID, "unknown options");
  status_reset(log->error_desc);
  return PRTREC_OK;
}

// The bytes of the size of the file being read now; false for a stream.
bool file_size(const prtrec_log* log, std::uint64_t* size) {
  std::FILE* file = stream_of(log);
  struct stat st {};
  if (!file || !seekable(log) || fstat(fileno(file), &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int ensure_watch(prtrec_log* log) {
  if (log->watch_fd >= 0) return log->watch_fd;
  std::FILE* file = stream_of(log);
  if (!file) return fail(log, PRTREC_E_CLOSED, "no file is being read");
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(log, PRTREC_E_IO, "cannot watch the log: %s", std::strerror(errno));
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file));
  if (inotify_add_watch(fd, self, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF) < 0) {
    int saved = errno;
    close(fd);
    return fail(log, PRTREC_E_IO, "cannot watch the log: %s", std::strerror(saved));
  }
  log->watch_fd = fd;
  return fd;
}

void drain(int fd) {
  char events[4096];
  while (read(fd, events, sizeof events) > 0) {
  }
}

}  // namespace

extern "C" {

const char* prtrec_version(void) { return QMT_VERSION; }

const char* prtrec_strerror(int code) {
  switch (code) {
    case PRTREC_OK: return "success";
    case PRTREC_E_INVALID: return "invalid argument";
    case PRTREC_E_CLOSED: return "no log is open";
    case PRTREC_E_RANGE: return "buffer too small";
    case PRTREC_E_NOMEM: return "out of memory";
    case PRTREC_E_OPEN: return "cannot open";
    case PRTREC_E_DAMAGED: return "damaged entry";
    case PRTREC_E_NOT_SEEKABLE: return "the log cannot seek";
    case PRTREC_E_NO_RECORD: return "no current record";
    case PRTREC_E_CATALOG: return "catalog failure";
    case PRTREC_E_IO: return "input/output failure";
    case PRTREC_E_GAVE_UP: return "no record after the damage";
    default: return "unknown error";
  }
}

const char* prtrec_location_name(int location) {
  static const char* const names[] = {"console", "client", "server", "master"};
  return location >= 1 && location <= 4 ? names[location - 1] : nullptr;
}

prtrec_log* prtrec_log_new(void) {
  auto* log = static_cast<prtrec_log*>(std::calloc(1, sizeof(prtrec_log)));
  if (!log) return nullptr;
  log->watch_fd = -1;
  {
    diagnostics_scope quiet(log);
    log->source = logio_new();
    log->record = status_new();
    log->error_desc = status_new();
  }
  log->window = static_cast<std::uint8_t*>(std::malloc(WINDOW_SIZE));
  log->kept = static_cast<std::uint8_t*>(std::malloc(KEPT_SIZE));
  log->scratch = static_cast<char*>(std::malloc(STATUS_RECORD_TEXT_SIZE + 1));
  if (!log->source || !log->record || !log->error_desc || !log->window || !log->kept || !log->scratch) {
    prtrec_log_free(log);
    return nullptr;
  }
  status_set_location(log->error_desc, STATUS_LOCATION_CONSOLE);
  return log;
}

void prtrec_log_free(prtrec_log* log) {
  if (!log) return;
  {
    diagnostics_scope quiet(log);
    prtrec_log_close(log);
    if (log->source) logio_delete(log->source);
    if (log->record) status_delete(log->record);
    if (log->error_desc) status_delete(log->error_desc);
  }
  prtrec_catalog_close(log->installed);
  std::free(log->window);
  std::free(log->kept);
  std::free(log->raw);
  std::free(log->packed);
  std::free(log->texts);
  std::free(log->scratch);
  std::free(log);
}

int prtrec_log_open(prtrec_log* log, const char* path, const char* label, unsigned options) {
  int rc = start_open(log, options);
  if (rc != PRTREC_OK) return rc;
  if (!path) return fail(log, PRTREC_E_INVALID, "no path");
  diagnostics_scope quiet(log);
  std::uint32_t flags = (options & PRTREC_OPEN_ROTATED) ? LOGIO_OPEN_ROTATED : 0;
  return opened(log, logio_open(log->source, path, label, flags, log->record, log->error_desc), path, options);
}

int prtrec_log_open_fd(prtrec_log* log, int fd, const char* label, unsigned options) {
  int rc = start_open(log, options);
  if (rc != PRTREC_OK) return rc;
  if (options & PRTREC_OPEN_ROTATED) return fail(log, PRTREC_E_INVALID, "a descriptor is no rotated set");
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return fail(log, PRTREC_E_INVALID, "descriptor %d is not open", fd);
  char name[32];
  std::snprintf(name, sizeof name, "fd:%d", fd);
  diagnostics_scope quiet(log);
  return opened(log, logio_open_fd(log->source, fd, name, label ? label : name, 0, log->record, log->error_desc), name,
                options);
}

int prtrec_log_close(prtrec_log* log) {
  if (!log) return PRTREC_E_INVALID;
  forget_current(log);
  close_watch(log);
  if (log->open) {
    diagnostics_scope quiet(log);
    logio_close(log->source);
  }
  log->open = false;
  return PRTREC_OK;
}

const char* prtrec_log_error(const prtrec_log* log) { return log ? log->error : "no handle"; }

int prtrec_log_set_diagnostics(prtrec_log* log, prtrec_diagnostic_fn fn, void* ctx) {
  if (!log) return PRTREC_E_INVALID;
  log->diagnostic = fn;
  log->diagnostic_context = ctx;
  return PRTREC_OK;
}

int prtrec_log_set_catalog(prtrec_log* log, const prtrec_catalog* catalog) {
  if (!log) return PRTREC_E_INVALID;
  log->catalog = catalog;
  return PRTREC_OK;
}

namespace {

// The record the reader stepped to, taken into log: 1, or the failure.
int take_found_record(prtrec_log* log, log_reader* r) {
  log->entry_offset = r->entry_offset;
  log->entry_size = r->next_offset - r->entry_offset;
  const std::uint8_t* bytes = nullptr;
  std::uint64_t size = 0;
  if (r->step == LOG_STEP_SKIMMED) {
    bytes = r->window + (r->entry_offset - r->window_start) + RECORD_MARKER_SIZE;
    size = log->entry_size - RECORD_MARKER_SIZE;
  } else {
    size = log_reader_record_size(r);
    if (size > log->raw_size) {
      auto* grown = static_cast<std::uint8_t*>(std::realloc(log->raw, size));
      if (!grown) return fail(log, PRTREC_E_NOMEM, "out of memory for an entry of %llu bytes",
                              static_cast<unsigned long long>(size));
      log->raw = grown;
      log->raw_size = size;
    }
    if (log_reader_record_bytes(r, log->raw, size) != QMT_RC_OKAY)
      return fail(log, PRTREC_E_IO, "the entry at byte %llu cannot be read again",
                  static_cast<unsigned long long>(r->entry_offset));
    bytes = log->raw;
    log->entry_size = size + RECORD_MARKER_SIZE;
  }
  if (!parse_record(log, bytes, size))
    return fail(log, log->pack_failed ? PRTREC_E_NOMEM : PRTREC_E_IO,
                "the entry at byte %llu does not parse as the loader read it",
                static_cast<unsigned long long>(r->entry_offset));
  log->loaded = r->step == LOG_STEP_RECORD;
  log->has_record = true;
  return 1;
}

// A step that found no record: 0 where the log ends for now (or, followed, where an entry
// is still being written), else the damage.
int take_no_record(prtrec_log* log, log_reader* r, rc_t step) {
  std::uint64_t at = r->entry_offset;
  bool tail = r->step == LOG_STEP_END && r->tail_kind == LOG_END_FOREIGN;
  if (step == QMT_RC_OKAY && !tail) {
    // The end, or a fragment of a marker that may begin an entry still being written:
    // read from there again once the file grows.
    if (seekable(log)) (void)log_reader_seek(r, at);
    return 0;
  }
  std::FILE* file = stream_of(log);
  int kind = damage_kind(r, file && std::feof(file));
  if ((log->options & PRTREC_OPEN_FOLLOW) && (kind == PRTREC_DAMAGE_CUT || kind == PRTREC_DAMAGE_WRITING) &&
      seekable(log)) {
    (void)log_reader_seek(r, at);
    return 0;
  }
  damage_reason(log, kind);
  std::snprintf(log->damage_file, sizeof log->damage_file, "%s", logio_file_name(log->source));
  log->damage = {at, 0, kind, log->reason, log->damage_file};
  log->has_damage = true;
  if (seekable(log)) (void)log_reader_seek(r, at);
  return fail(log, PRTREC_E_DAMAGED, "%s: damaged entry at byte %llu: %s", logio_label(log->source),
              static_cast<unsigned long long>(at), log->reason);
}

}  // namespace

int prtrec_log_next(prtrec_log* log) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  forget_current(log);
  diagnostics_scope quiet(log);
  log_reader* r = logio_reader(log->source);
  rc_t step = logio_step(log->source, &log->fields);
  if (step == QMT_RC_OKAY && (r->step == LOG_STEP_RECORD || r->step == LOG_STEP_SKIMMED))
    return take_found_record(log, r);
  return take_no_record(log, r, step);
}

namespace {

constexpr std::size_t READ_HEADER_SIZE = 92;

void put32(std::uint8_t*& p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) *p++ = static_cast<std::uint8_t>(v >> (8 * k));
}

void put64(std::uint8_t*& p, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) *p++ = static_cast<std::uint8_t>(v >> (8 * k));
}

// The current record in the form of prtrec_log_read at p (room bytes); the bytes it takes,
// or 0 where it does not fit (*needed: at least what it takes).
std::size_t put_record(prtrec_log* log, std::uint8_t* p, std::size_t room, std::size_t* needed) {
  prtrec_record r{};
  (void)prtrec_log_record(log, &r);
  std::size_t fixed = READ_HEADER_SIZE + r.packed_length;
  *needed = fixed;
  if (fixed > room) return 0;
  std::uint8_t* start = p;
  p += 4;  // the piece's size, known at the end
  put64(p, r.offset);
  put64(p, r.size);
  put32(p, static_cast<std::uint32_t>(r.capture_time));
  put32(p, static_cast<std::uint32_t>(r.receive_time));
  put32(p, static_cast<std::uint32_t>(r.location));
  put32(p, static_cast<std::uint32_t>(r.return_code));
  put32(p, static_cast<std::uint32_t>(r.line));
  for (const prtrec_message& m : r.message) {
    put32(p, static_cast<std::uint32_t>(m.number));
    put32(p, static_cast<std::uint32_t>(m.current_number));
    put32(p, m.text_count);
  }
  put32(p, r.trace_count);
  std::memcpy(p, r.packed, r.packed_length);
  p += r.packed_length;
  std::size_t size = static_cast<std::size_t>(p - start);
  std::uint8_t* head = start;
  put32(head, static_cast<std::uint32_t>(size));
  return size;
}

// Where a many-records read writes: put writes the current record (false where it does not
// fit, *needed: the bytes it wants); at most max records.
struct read_sink {
  bool (*put)(prtrec_log* log, read_sink* sink, std::size_t* needed);
  unsigned char* buffer;
  std::size_t size;
  std::size_t used;
  prtrec_batch_record* records;
  unsigned max;
  unsigned count;
};

bool put_piece(prtrec_log* log, read_sink* sink, std::size_t* needed) {
  std::size_t n = put_record(log, sink->buffer + sink->used, sink->size - sink->used, needed);
  sink->used += n;
  return n != 0;
}

bool put_entry(prtrec_log* log, read_sink* sink, std::size_t* needed) {
  prtrec_record r{};
  (void)prtrec_log_record(log, &r);
  *needed = r.packed_length;
  // The offsets of the texts are 32 bits: a buffer beyond that is used up to there.
  std::size_t room = sink->size < UINT32_MAX ? sink->size : UINT32_MAX;
  if (r.packed_length > room - sink->used) return false;
  prtrec_batch_record& e = sink->records[sink->count];
  e.offset = r.offset;
  e.size = r.size;
  e.capture_time = r.capture_time;
  e.receive_time = r.receive_time;
  e.location = r.location;
  e.return_code = r.return_code;
  e.line = r.line;
  e.trace_count = r.trace_count;
  for (int k = 0; k < 4; ++k) e.message[k] = r.message[k];
  e.packed_offset = static_cast<std::uint32_t>(sink->used);
  e.packed_length = static_cast<std::uint32_t>(r.packed_length);
  std::memcpy(sink->buffer + sink->used, r.packed, r.packed_length);
  sink->used += r.packed_length;
  return true;
}

// Steps over records into sink while they fit, as prtrec_log_read tells it.
int read_many(prtrec_log* log, read_sink* sink) {
  if (log->read_pending_rc) {
    int rc = log->read_pending_rc;
    log->read_pending_rc = 0;
    return rc < 0 ? rc : 0;
  }
  for (;;) {
    // A full array stops before the next step, so the last record written stays current.
    if (sink->count >= sink->max) return 1;
    if (!log->read_pending_record) {
      char saved_error[ERROR_SIZE];
      std::memcpy(saved_error, log->error, sizeof saved_error);
      std::uint32_t member = log->source->member_next;
      int rc = prtrec_log_next(log);
      // One file per call: a record of the next file of a rotated set waits for the next.
      if (rc == 1 && sink->count > 0 && log->source->member_next != member) {
        log->read_pending_record = true;
        return 1;
      }
      if (rc != 1) {
        if (sink->count == 0) return rc;
        // The records so far first; a failure on the next call (the end is met again).
        if (rc < 0)
          log->read_pending_rc = rc;
        else
          std::memcpy(log->error, saved_error, sizeof saved_error);
        return 1;
      }
    }
    std::size_t needed = 0;
    if (!sink->put(log, sink, &needed)) {
      log->read_pending_record = true;
      if (sink->count == 0)
        return fail(log, PRTREC_E_RANGE, "the record at byte %llu needs %zu bytes",
                    static_cast<unsigned long long>(log->entry_offset), needed);
      return 1;
    }
    log->read_pending_record = false;
    ++sink->count;
  }
}

}  // namespace

int prtrec_log_read(prtrec_log* log, unsigned char* buffer, size_t size, size_t* used, unsigned* count) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!buffer || !used || !count) return fail(log, PRTREC_E_INVALID, "no buffer or counts");
  read_sink sink{put_piece, buffer, size, 0, nullptr, UINT_MAX, 0};
  rc = read_many(log, &sink);
  *used = sink.used;
  *count = sink.count;
  return rc;
}

int prtrec_log_read_batch(prtrec_log* log, prtrec_batch_record* records, unsigned max, unsigned char* texts,
                          size_t size, size_t* used, unsigned* count) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!records || !max || !texts || !used || !count) return fail(log, PRTREC_E_INVALID, "no records, texts or counts");
  read_sink sink{put_entry, texts, size, 0, records, max, 0};
  rc = read_many(log, &sink);
  *used = sink.used;
  *count = sink.count;
  return rc;
}

int prtrec_log_resync(prtrec_log* log, uint64_t* found) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!log->has_damage) return fail(log, PRTREC_E_NO_RECORD, "the last step met no damage");
  if (!seekable(log)) return fail(log, PRTREC_E_NOT_SEEKABLE, "a resync needs a file");
  diagnostics_scope quiet(log);
  log_reader* r = logio_reader(log->source);
  std::uint64_t at = log->damage.offset;
  std::uint64_t next = at;
  if (log_reader_seek(r, at) != QMT_RC_OKAY) return fail(log, PRTREC_E_IO, "cannot go back to byte %llu",
                                                        static_cast<unsigned long long>(at));
  status_reset(log->error_desc);
  if (log_reader_resync(r, &next) != QMT_RC_OKAY) {
    char library[REASON_SIZE / 2];
    failure_text(log, library, sizeof library);
    return fail(log, PRTREC_E_GAVE_UP, "no record after the damaged entry at byte %llu: %s",
                static_cast<unsigned long long>(at), library);
  }
  log->damage.skipped = next - at;
  if (found) *found = next;
  return PRTREC_OK;
}

int prtrec_log_damage(const prtrec_log* log, prtrec_damage* damage) {
  if (!log || !damage) return PRTREC_E_INVALID;
  if (!log->open) return PRTREC_E_CLOSED;
  if (!log->has_damage) return PRTREC_E_NO_RECORD;
  *damage = log->damage;
  return PRTREC_OK;
}

int prtrec_log_seek(prtrec_log* log, uint64_t offset) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!seekable(log)) return fail(log, PRTREC_E_NOT_SEEKABLE, "the log is a stream");
  forget_current(log);
  diagnostics_scope quiet(log);
  if (log_reader_seek(logio_reader(log->source), offset) != QMT_RC_OKAY)
    return fail(log, PRTREC_E_IO, "cannot seek to byte %llu", static_cast<unsigned long long>(offset));
  return PRTREC_OK;
}

int prtrec_log_seek_end(prtrec_log* log) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!seekable(log)) return fail(log, PRTREC_E_NOT_SEEKABLE, "the log is a stream");
  diagnostics_scope quiet(log);
  log_reader* r = logio_reader(log->source);
  status_raw_fields fields{};
  for (;;) {
    rc_t step = logio_step(log->source, &fields);
    if (step == QMT_RC_OKAY && (r->step == LOG_STEP_RECORD || r->step == LOG_STEP_SKIMMED)) continue;
    break;
  }
  forget_current(log);
  std::uint64_t at = r->entry_offset;
  bool end = r->step == LOG_STEP_END && r->tail_kind != LOG_END_FOREIGN;
  if (log_reader_seek(r, at) != QMT_RC_OKAY) return fail(log, PRTREC_E_IO, "cannot seek to byte %llu",
                                                        static_cast<unsigned long long>(at));
  if (!end) return fail(log, PRTREC_E_DAMAGED, "damaged entry at byte %llu", static_cast<unsigned long long>(at));
  return PRTREC_OK;
}

int prtrec_log_position(const prtrec_log* log, uint64_t* offset) {
  if (!log || !offset) return PRTREC_E_INVALID;
  if (!log->open) return PRTREC_E_CLOSED;
  *offset = log->source->reader.next_offset;
  return PRTREC_OK;
}

int prtrec_log_fd(prtrec_log* log) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!seekable(log)) {
    std::FILE* file = stream_of(log);
    return file ? fileno(file) : fail(log, PRTREC_E_CLOSED, "no file is being read");
  }
  return ensure_watch(log);
}

int prtrec_log_wait(prtrec_log* log, int timeout_ms) {
  int rc = usable(log);
  if (rc != PRTREC_OK) return rc;
  if (!seekable(log)) return 1;
  int fd = ensure_watch(log);
  if (fd < 0) return fd;
  long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    drain(fd);
    std::uint64_t size = 0;
    if (!file_size(log, &size)) return fail(log, PRTREC_E_IO, "cannot see the log's size: %s", std::strerror(errno));
    if (size > log->source->reader.next_offset) return 1;
    long long left = deadline < 0 ? -1 : deadline - now_ms();
    if (deadline >= 0 && left <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, left < 0 ? -1 : static_cast<int>(left > 1000000 ? 1000000 : left));
    if (n < 0 && errno != EINTR) return fail(log, PRTREC_E_IO, "cannot wait for the log: %s", std::strerror(errno));
  }
}

int prtrec_log_record(prtrec_log* log, prtrec_record* record) {
  int rc = with_record(log);
  if (rc != PRTREC_OK) return rc;
  if (!record) return fail(log, PRTREC_E_INVALID, "no record to fill");
  const status_raw_fields& f = log->fields;
  record->offset = log->entry_offset;
  record->size = log->entry_size;
  record->capture_time = f.capture_time;
  record->receive_time = f.receive_time;
  record->location = f.location;
  record->return_code = f.return_code_field;
  record->line = f.line;
  const text_ref& source = log->texts[log->text_count - 1];
  record->source = reinterpret_cast<const char*>(log->packed + source.at);
  record->source_length = source.length;
  record->trace_count = log->part_first[STATUS_RAW_TRACE + 1] - log->part_first[STATUS_RAW_TRACE];
  for (std::uint32_t k = 0; k < STATUS_RAW_SLOTS; ++k) {
    msg_index_t stored = f.messages[k].stored_index;
    record->message[k].number = stored;
    record->message[k].current_number = stored ? msg_current_number(stored) : 0;
    record->message[k].text_count = log->part_first[k + 1] - log->part_first[k];
  }
  record->packed = log->packed;
  record->packed_length = log->packed_length;
  return PRTREC_OK;
}

int prtrec_log_text(prtrec_log* log, int part, unsigned index, const char** text, size_t* length) {
  int rc = with_record(log);
  if (rc != PRTREC_OK) return rc;
  if (!text) return fail(log, PRTREC_E_INVALID, "no text pointer");
  *text = nullptr;
  if (part < 0 || part > PRTREC_TRACE) return fail(log, PRTREC_E_INVALID, "no part %d", part);
  std::uint32_t first = log->part_first[part];
  if (index >= log->part_first[part + 1] - first) return fail(log, PRTREC_E_INVALID, "no text %u", index);
  const text_ref& ref = log->texts[first + index];
  *text = reinterpret_cast<const char*>(log->packed + ref.at);
  if (length) *length = ref.length;
  return PRTREC_OK;
}

int prtrec_log_expand(prtrec_log* log, int slot, char* buffer, size_t size, size_t* needed) {
  int rc = with_record(log);
  if (rc != PRTREC_OK) return rc;
  if (slot < PRTREC_PRIMARY || slot > PRTREC_LOG) return fail(log, PRTREC_E_INVALID, "no slot %d", slot);
  if (!buffer) return fail(log, PRTREC_E_INVALID, "no buffer");
  msg_index_t stored = log->fields.messages[slot].stored_index;
  if (stored == MSG_UNINITIALIZED) return capi_copy_out("", 0, buffer, size, needed);
  const prtrec_catalog* catalog = catalog_of(log);
  if (!catalog) return PRTREC_E_CATALOG;
  // The texts as a report takes them: at most nine, each to its first zero byte.
  const char* list[MSG_MAX_REPLACEMENTS];
  std::uint32_t count = 0;
  for (std::uint32_t i = log->part_first[slot]; i < log->part_first[slot + 1] && count < MSG_MAX_REPLACEMENTS; ++i)
    list[count++] = reinterpret_cast<const char*>(log->packed + log->texts[i].at);
  msg_load_external_in(&catalog->tables, msg_current_number(stored), log->scratch, CAPI_EXPANSION_SIZE, list, count);
  rc = capi_copy_out(log->scratch, std::strlen(log->scratch), buffer, size, needed);
  return rc == PRTREC_E_RANGE ? fail(log, rc, "the text needs %zu bytes", std::strlen(log->scratch) + 1) : rc;
}

int prtrec_log_report(prtrec_log* log, char* buffer, size_t size, size_t* needed) {
  int rc = with_record(log);
  if (rc != PRTREC_OK) return rc;
  if (!buffer) return fail(log, PRTREC_E_INVALID, "no buffer");
  const prtrec_catalog* catalog = catalog_of(log);
  if (!catalog) return PRTREC_E_CATALOG;
  diagnostics_scope quiet(log);
  log_reader* r = logio_reader(log->source);
  if (!log->loaded) {
    // Skimmed in the window: step to it again with the loader, and on to where it was.
    std::uint64_t next = r->next_offset;
    if (log_reader_seek(r, log->entry_offset) != QMT_RC_OKAY || log_reader_step(r) != QMT_RC_OKAY ||
        r->step != LOG_STEP_RECORD || r->next_offset != next)
      return fail(log, PRTREC_E_IO, "the record at byte %llu cannot be loaded again",
                  static_cast<unsigned long long>(log->entry_offset));
    log->loaded = true;
  }
  std::uint32_t length = 0;
  {
    std::lock_guard<std::mutex> hold(report_lock);
    if (!capi_process_tables_from(catalog)) return fail(log, PRTREC_E_NOMEM, "out of memory for the catalog");
    length = status_record_text(log->record, status_record_form{}, log->scratch, STATUS_RECORD_TEXT_SIZE);
  }
  rc = capi_copy_out(log->scratch, length, buffer, size, needed);
  return rc == PRTREC_E_RANGE ? fail(log, rc, "the report needs %u bytes", length + 1) : rc;
}

const char* prtrec_log_label(const prtrec_log* log) {
  return log && log->open ? logio_label(log->source) : nullptr;
}

const char* prtrec_log_file(const prtrec_log* log) {
  return log && log->open ? logio_file_name(log->source) : nullptr;
}

}  // extern "C"
