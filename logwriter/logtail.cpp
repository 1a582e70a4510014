#include "logwriter/logtail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/copyrite.h"
#include "diag/calltree.h"
#include "status/log_end.h"
#include "status/status_raw.h"

namespace qmt {

// The writer is one per process and appends from one thread at a time: one window serves.
static std::uint8_t tail_window[LOGTAIL_WINDOW];

// Reads the last bytes of the log, up to the window; false when they cannot be read.
static bool read_window(int fd, std::uint64_t size, std::uint64_t* start, std::uint32_t* filled) {
  std::uint32_t want = size < LOGTAIL_WINDOW ? static_cast<std::uint32_t>(size) : LOGTAIL_WINDOW;
  *start = size - want;
  *filled = 0;
  while (*filled < want) {
    ssize_t n = pread(fd, tail_window + *filled, want - *filled, static_cast<off_t>(*start + *filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *filled += static_cast<std::uint32_t>(n);
  }
  return true;
}

// Where the whole entry that begins at `at` ends within the first n bytes of the window;
// 0 where no whole entry begins there.
static std::uint32_t entry_end(std::uint32_t at, std::uint32_t n) {
  if (n - at <= RECORD_MARKER_SIZE || std::memcmp(tail_window + at, record_marker_get(0), RECORD_MARKER_SIZE) != 0)
    return 0;
  status_raw_fields fields;
  std::uint32_t used = 0;
  if (!status_raw_parse_prefix(tail_window + at + RECORD_MARKER_SIZE, n - at - RECORD_MARKER_SIZE, &fields, nullptr,
                               nullptr, &used))
    return 0;
  return at + RECORD_MARKER_SIZE + used;
}

// The furthest end of any whole entry that begins in the window, 0 where none does. A text
// may hold bytes that read as an entry; taking the furthest end keeps every entry that
// really is whole before it. Read from the back, the last entry is usually met first.
static std::uint32_t last_whole_end(std::uint32_t n) {
  std::uint32_t furthest = 0;
  for (std::uint32_t at = n; at-- > 0;) {
    std::uint32_t end = entry_end(at, n);
    if (end == n) return n;
    if (end > furthest) furthest = end;
  }
  return furthest;
}

// Whether the length bytes are what a writer stopped part-way leaves: a marker cut by the
// end or a proper start of one entry no larger than a writer writes.
static bool torn_entry(const std::uint8_t* bytes, std::uint32_t length) {
  if (length >= LOGTAIL_ENTRY_MAX) return false;
  log_end_kind kind = log_end_classify(bytes, length);
  return kind == LOG_END_CUT_MARKER || kind == LOG_END_TORN;
}

logtail_report logtail_settle(int fd) {
  QMT_CALL_TRACE();
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {LOGTAIL_UNCHECKED, 0, 0};
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return {LOGTAIL_WHOLE, 0, 0};
  std::uint64_t start = 0;
  std::uint32_t filled = 0;
  if (!read_window(fd, size, &start, &filled)) return {LOGTAIL_UNCHECKED, size, 0};

  std::uint32_t boundary = last_whole_end(filled);
  logtail_report report = {LOGTAIL_WHOLE, start + boundary, filled - boundary};
  if (boundary == filled) return report;
  // With no whole entry in the window, only the start of the file is a known boundary.
  bool known = boundary != 0 || start == 0;
  if (!known || !torn_entry(tail_window + boundary, filled - boundary)) {
    report.found = LOGTAIL_FOREIGN;
    return report;
  }
  int result;
  do result = ftruncate(fd, static_cast<off_t>(report.offset));
  while (result != 0 && errno == EINTR);
  report.found = result == 0 ? LOGTAIL_CUT : LOGTAIL_TORN_KEPT;
  return report;
}

}  // namespace qmt
