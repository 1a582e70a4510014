// The writers' lock of a log: a writer appends under an exclusive fcntl lock on the whole
// log file; a reader that meets the end of the file inside an entry waits, for a bounded
// time, for a shared lock on the same file, which no writer holds while it appends.
// The lock belongs to the open file of the caller's descriptor; this module owns nothing.
#pragma once

#include <cstdint>

namespace qmt {

// How long a reader waits for the writers: a writer holds the lock for one append, so
// only a stopped or hung writer makes the wait run out.
inline constexpr std::uint32_t LOGLOCK_READER_WAIT_MS = 3000;

enum loglock_state : std::uint8_t {
  LOGLOCK_HELD = 0,       // the lock is held: call loglock_release
  LOGLOCK_TIMED_OUT = 1,  // a writer still held the lock when the wait ran out
  LOGLOCK_NONE = 2,       // the file takes no locks (a pipe, a file system without them)
};

// Waits until fd's file is locked for this writer alone (no other writer, no reader
// holding the shared lock); false when the file takes no locks.
// REQUIRES: fd open for writing.
bool loglock_write(int fd);
// Waits at most wait_ms for the writers to finish: takes the shared lock on fd's file.
// REQUIRES: fd open for reading.
loglock_state loglock_wait_for_writers(int fd, std::uint32_t wait_ms);
// Gives up a lock loglock_write or loglock_wait_for_writers took on fd's file.
void loglock_release(int fd);

}  // namespace qmt
