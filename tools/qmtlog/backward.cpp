#include "tools/qmtlog/backward.h"

#include <sys/stat.h>

#include <algorithm>

namespace qmtlog {

bool BackwardLog::start(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A small log gets buffers of its own size: no more than its bytes can fill (a node
  // begins with a marker, and markers do not overlap). Of large ones only the pages a
  // reading touches are ever mapped.
  auto size = static_cast<std::uint64_t>(st.st_size);
  auto window = static_cast<std::uint32_t>(std::min<std::uint64_t>(qmt::LOG_BACKWARD_WINDOW, size));
  auto nodes = static_cast<std::uint32_t>(std::min<std::uint64_t>(qmt::LOG_BACKWARD_NODES, size / 4 + 1));
  window_ = std::make_unique_for_overwrite<std::uint8_t[]>(window);
  nodes_ = std::make_unique_for_overwrite<qmt::log_backward_node[]>(nodes);
  alive_ = std::make_unique_for_overwrite<std::uint8_t[]>(nodes);
  qmt::log_backward_start(&reader_, fd, window_.get(), window, nodes_.get(), alive_.get(), nodes);
  return reader_.state == qmt::LOG_BACKWARD_ENTRY;
}

BackwardLog::Next BackwardLog::next() {
  switch (qmt::log_backward_step(&reader_)) {
    case qmt::LOG_BACKWARD_ENTRY:
      return Next::kEntry;
    case qmt::LOG_BACKWARD_START:
      return Next::kStart;
    default:
      return Next::kUndecided;
  }
}

}  // namespace qmtlog
