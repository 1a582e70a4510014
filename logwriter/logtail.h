// The end of a log: before a writer appends, it reads back from the end of the log a
// bounded window (never the whole log, so an append costs the same on any size of log)
// and finds the last whole entry there. A torn last entry behind it, which only a writer
// stopped part-way leaves, is cut off; anything else is left as it is and reported, and
// the entry goes behind it. No file is kept beside the log. This module owns its window.
#pragma once

#include <cstdint>

#include "diag/mem.h"
#include "diag/qmt.h"

namespace qmt {

// The largest entry a writer appends: the largest block of the memory layer.
inline constexpr std::uint32_t LOGTAIL_ENTRY_MAX = MEM_MAX_BLOCK;
// The bytes read back from the end: a torn entry of up to the largest size and the whole
// entry in front of it that shows where the torn one begins.
inline constexpr std::uint32_t LOGTAIL_WINDOW = 2 * LOGTAIL_ENTRY_MAX;

enum logtail_found : std::uint8_t {
  LOGTAIL_WHOLE = 0,      // the log ends on an entry boundary (or is empty)
  LOGTAIL_CUT = 1,        // a torn last entry was cut off
  LOGTAIL_TORN_KEPT = 2,  // a torn last entry that cannot be cut (append-only, no right)
  LOGTAIL_FOREIGN = 3,    // the end is no whole entry and no torn one: left as it is
  LOGTAIL_UNCHECKED = 4,  // not read: the log is not readable here, or the lock was not had
};

// What a writer found at the end of the log before it appended.
struct logtail_report {
  logtail_found found;
  std::uint64_t offset;  // where the bytes behind the last whole entry begin
  std::uint64_t length;  // how many there are (cut off with LOGTAIL_CUT); 0 with LOGTAIL_WHOLE
};

// Reads the end of the log open on fd and, where a torn entry is all that lies behind the
// last whole one, cuts it off. Never removes a byte of a whole entry, never refuses:
// the report says what the end holds. REQUIRES: fd open for writing, the writers' lock
// held (loglock_write), no other descriptor reading the log in this process.
logtail_report logtail_settle(int fd);

}  // namespace qmt
