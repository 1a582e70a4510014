#include "tools/qmtlog/logwindow.h"

#include <sys/stat.h>

#include <cstring>

#include "catalog/copyrite.h"

namespace qmtlog {

namespace {

// Makes the window begin at offset, keeping the bytes it holds from there, and fills it.
void refill(LogWindow* w, std::uint64_t offset) {
  std::uint64_t end = w->start + w->length;
  if (offset >= w->start && offset <= end) {
    std::size_t kept = static_cast<std::size_t>(end - offset);
    std::memmove(w->bytes.data(), w->bytes.data() + (offset - w->start), kept);
    w->length = kept;
  } else {
    w->length = 0;
    if (fseeko(w->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
      w->start = offset;
      w->at_end = true;
      return;
    }
  }
  w->start = offset;
  std::size_t want = w->bytes.size() - w->length;
  std::size_t got = std::fread(w->bytes.data() + w->length, 1, want, w->file);
  w->length += got;
  w->at_end = got < want;
  if (w->at_end) std::clearerr(w->file);  // a growing log may hold more at the next look
}

// The entry at offset if the window holds it whole.
bool take_held(const LogWindow* w, std::uint64_t offset, qmt::status_raw_fields* fields, std::uint64_t* next) {
  if (offset < w->start || offset > w->start + w->length) return false;
  std::size_t at = static_cast<std::size_t>(offset - w->start);
  std::size_t held = w->length - at;
  const std::uint8_t* p = w->bytes.data() + at;
  if (held < qmt::RECORD_MARKER_SIZE || std::memcmp(p, qmt::record_marker_get(0), qmt::RECORD_MARKER_SIZE) != 0)
    return false;
  std::uint32_t used = 0;
  std::size_t rest = held - qmt::RECORD_MARKER_SIZE;
  if (!qmt::status_raw_parse_prefix(p + qmt::RECORD_MARKER_SIZE, static_cast<std::uint32_t>(rest), fields, nullptr,
                                    nullptr, &used))
    return false;
  *next = offset + qmt::RECORD_MARKER_SIZE + used;
  return true;
}

}  // namespace

bool window_open(LogWindow* w, const std::string& path, std::size_t size) {
  window_close(w);
  w->file = std::fopen(path.c_str(), "rb");
  if (w->file == nullptr) return false;
  struct stat status {};
  if (fstat(fileno(w->file), &status) != 0 || !S_ISREG(status.st_mode)) {
    window_close(w);
    return false;
  }
  w->bytes.assign(size, 0);
  w->start = w->length = 0;
  w->at_end = false;
  return true;
}

void window_close(LogWindow* w) {
  if (w->file) std::fclose(w->file);
  w->file = nullptr;
}

bool window_take(LogWindow* w, std::uint64_t offset, qmt::status_raw_fields* fields, std::uint64_t* next) {
  if (w->file == nullptr) return false;
  if (take_held(w, offset, fields, next)) return true;
  // The entry may go on past the window: once more with the window beginning at it,
  // unless it began there already and nothing more could come.
  bool whole_window = offset == w->start && (w->at_end || w->length == w->bytes.size());
  if (whole_window) return false;
  refill(w, offset);
  return take_held(w, offset, fields, next);
}

}  // namespace qmtlog
