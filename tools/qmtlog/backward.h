// One log file read from its end with the library's backward reader: the entries newest
// first, each with its stored fields, until the start of the log or until the library
// cannot decide (the caller then reads the log forward). Owns the reader's buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "status/log_backward.h"

namespace qmtlog {

class BackwardLog {
 public:
  enum class Next { kEntry, kStart, kUndecided };

  // Starts at the end of the regular file open on fd (the descriptor stays the caller's);
  // false where the end already sends the caller forward.
  bool start(int fd);
  // The entry in front of the last one given.
  Next next();
  std::uint64_t offset() const { return reader_.entry_offset; }
  // Where the last whole entry of the log ends: where a forward read stops.
  std::uint64_t end() const { return reader_.end; }
  const qmt::status_raw_fields& fields() const { return reader_.fields; }

 private:
  qmt::log_backward reader_{};
  std::unique_ptr<std::uint8_t[]> window_;
  std::unique_ptr<qmt::log_backward_node[]> nodes_;
  std::unique_ptr<std::uint8_t[]> alive_;
};

}  // namespace qmtlog
