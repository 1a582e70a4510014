// The writers' lock of a log: a writer appends under an exclusive fcntl lock on the whole
// log file, waited for a bounded time, so a stopped or slow holder never stops logging.
// Readers take no lock: they only test whether a writer holds one (F_GETLK), so no reader
// ever delays a writer. The lock belongs to the open file of the caller's descriptor;
// this module owns nothing but the readers' wait budget of the process.
#pragma once

#include <cstdint>

namespace qmt {

// How long a writer waits for the lock. A writer holds it for one append, well under a
// millisecond; past this the entry goes to the log without the lock.
inline constexpr std::uint32_t LOGLOCK_WRITER_WAIT_MS = 250;
// How long the readers of one process wait, all logs together, for writers that hold the
// lock while the reader meets a cut last entry: once spent, a reader no longer waits.
inline constexpr std::uint32_t LOGLOCK_READER_WAIT_MS = 2000;

enum loglock_state : std::uint8_t {
  LOGLOCK_HELD = 0,  // the writer holds the lock: call loglock_release
  LOGLOCK_BUSY = 1,  // another process still held the lock when the wait ran out
  LOGLOCK_NONE = 2,  // the file takes no locks (a pipe, a file system without them)
  LOGLOCK_FREE = 3,  // the reader found no writer holding the lock
};

// Waits at most LOGLOCK_WRITER_WAIT_MS until fd's file is locked for this writer alone:
// LOGLOCK_HELD, LOGLOCK_BUSY or LOGLOCK_NONE. REQUIRES: fd open for writing.
loglock_state loglock_write(int fd);
// Waits, within what is left of the process's reader budget, until no other process
// holds a writer's lock on fd's file; takes no lock itself. LOGLOCK_FREE, LOGLOCK_BUSY
// or LOGLOCK_NONE.
loglock_state loglock_wait_for_writers(int fd);
// Gives up a lock loglock_write took on fd's file.
void loglock_release(int fd);
// Test-only: the readers of this process may wait their whole budget again.
void loglock_reset_reader_budget();

}  // namespace qmt
