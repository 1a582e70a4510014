// The end of a log: what the bytes behind the last whole entry are. One rule for every
// reader and the writer: nothing (the end), a marker cut by the end of the file, a torn
// entry a writer stopped part-way left, or bytes that are no part of an entry.
#pragma once

#include <cstdint>

namespace qmt {

enum log_end_kind : std::uint8_t {
  LOG_END_NONE = 0,        // no bytes: the log ends on an entry boundary
  LOG_END_CUT_MARKER = 1,  // one to three bytes that begin the marker: ignored by every reader
  LOG_END_TORN = 2,        // the marker and the fields so far of one entry, cut short by the end
  LOG_END_FOREIGN = 3,     // anything else: fewer than four bytes that do not begin the marker
                           // included, which no writer leaves
};

// What the length bytes behind the last whole entry of a log are, up to the end of the file.
log_end_kind log_end_classify(const std::uint8_t* bytes, std::uint64_t length);

}  // namespace qmt
