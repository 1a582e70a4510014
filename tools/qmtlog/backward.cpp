#include "tools/qmtlog/backward.h"

namespace qmtlog {

bool BackwardLog::start(int fd) {
  // Only the pages a reading touches are ever mapped: a short one reads a few of them.
  if (!window_) {
    window_ = std::make_unique_for_overwrite<std::uint8_t[]>(qmt::LOG_BACKWARD_WINDOW);
    nodes_ = std::make_unique_for_overwrite<qmt::log_backward_node[]>(qmt::LOG_BACKWARD_NODES);
    alive_ = std::make_unique_for_overwrite<std::uint8_t[]>(qmt::LOG_BACKWARD_NODES);
  }
  qmt::log_backward_start(&reader_, fd, window_.get(), qmt::LOG_BACKWARD_WINDOW, nodes_.get(), alive_.get(),
                          qmt::LOG_BACKWARD_NODES);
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
