#include "storage/loglock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "diag/calltree.h"

namespace qmt {

// The pause between two tries grows to this, so a long wait costs few system calls and
// a short one ends soon after the holder.
static constexpr long LOGLOCK_PAUSE_MAX_NS = 10 * 1000 * 1000;
static constexpr long LOGLOCK_PAUSE_FIRST_NS = 100 * 1000;
static constexpr std::int64_t NS_PER_MS = 1000 * 1000;

// What is left of the readers' wait in this process.
static std::int64_t reader_budget_ns = static_cast<std::int64_t>(LOGLOCK_READER_WAIT_MS) * NS_PER_MS;

static int lock_whole_file(int fd, short type, int command, struct flock* lock) {
  *lock = {};
  lock->l_type = type;
  lock->l_whence = SEEK_SET;
  lock->l_start = 0;
  lock->l_len = 0;
  int result;
  do result = fcntl(fd, command, lock);
  while (result != 0 && errno == EINTR);
  return result;
}

static std::int64_t now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sleeps the pause, or what is left until deadline when that is shorter; false once the
// deadline has passed. The pause doubles up to its maximum.
static bool pause_until(std::int64_t deadline, long* pause_ns) {
  std::int64_t left = deadline - now_ns();
  if (left <= 0) return false;
  struct timespec pause {};
  pause.tv_nsec = left < *pause_ns ? static_cast<long>(left) : *pause_ns;
  nanosleep(&pause, nullptr);
  if (*pause_ns < LOGLOCK_PAUSE_MAX_NS) *pause_ns *= 2;
  return true;
}

// A blocking wait for the lock could not be bounded without a signal handler, which a
// library must not install; so the lock is tried, with pauses, until the time runs out.
loglock_state loglock_write(int fd) {
  QMT_CALL_TRACE();
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(LOGLOCK_WRITER_WAIT_MS) * NS_PER_MS;
  long pause_ns = LOGLOCK_PAUSE_FIRST_NS;
  struct flock lock {};
  for (;;) {
    if (lock_whole_file(fd, F_WRLCK, F_SETLK, &lock) == 0) return LOGLOCK_HELD;
    if (errno != EAGAIN && errno != EACCES) return LOGLOCK_NONE;
    if (!pause_until(deadline, &pause_ns)) return LOGLOCK_BUSY;
  }
}

// Whether another process holds a lock that keeps readers out: a writer's.
static loglock_state writer_present(int fd) {
  struct flock lock {};
  if (lock_whole_file(fd, F_RDLCK, F_GETLK, &lock) != 0) return LOGLOCK_NONE;
  return lock.l_type == F_UNLCK ? LOGLOCK_FREE : LOGLOCK_BUSY;
}

loglock_state loglock_wait_for_writers(int fd) {
  QMT_CALL_TRACE();
  const std::int64_t start = now_ns();
  const std::int64_t deadline = start + (reader_budget_ns > 0 ? reader_budget_ns : 0);
  long pause_ns = LOGLOCK_PAUSE_FIRST_NS;
  loglock_state state;
  while ((state = writer_present(fd)) == LOGLOCK_BUSY && pause_until(deadline, &pause_ns)) {
  }
  reader_budget_ns -= now_ns() - start;
  return state;
}

void loglock_release(int fd) {
  struct flock lock {};
  (void)lock_whole_file(fd, F_UNLCK, F_SETLK, &lock);
}

void loglock_reset_reader_budget() { reader_budget_ns = static_cast<std::int64_t>(LOGLOCK_READER_WAIT_MS) * NS_PER_MS; }

}  // namespace qmt
