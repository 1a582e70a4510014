#include "storage/loglock.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

#include "diag/calltree.h"

namespace qmt {

// The pause between two tries grows to this, so a long wait costs few system calls and
// a short one ends soon after the writer.
static constexpr long LOGLOCK_PAUSE_MAX_NS = 10 * 1000 * 1000;

static int lock_whole_file(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  int result;
  do result = fcntl(fd, command, &lock);
  while (result != 0 && errno == EINTR);
  return result;
}

bool loglock_write(int fd) {
  QMT_CALL_TRACE();
  return lock_whole_file(fd, F_WRLCK, F_SETLKW) == 0;
}

static std::int64_t now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A blocking wait for the lock could not be bounded without a signal handler, which a
// library must not install; so the lock is tried, with pauses, until the time runs out.
loglock_state loglock_wait_for_writers(int fd, std::uint32_t wait_ms) {
  QMT_CALL_TRACE();
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(wait_ms) * 1000000;
  long pause_ns = 100 * 1000;
  for (;;) {
    if (lock_whole_file(fd, F_RDLCK, F_SETLK) == 0) return LOGLOCK_HELD;
    if (errno != EAGAIN && errno != EACCES) return LOGLOCK_NONE;
    std::int64_t left = deadline - now_ns();
    if (left <= 0) return LOGLOCK_TIMED_OUT;
    struct timespec pause {};
    pause.tv_nsec = left < pause_ns ? static_cast<long>(left) : pause_ns;
    nanosleep(&pause, nullptr);
    if (pause_ns < LOGLOCK_PAUSE_MAX_NS) pause_ns *= 2;
  }
}

void loglock_release(int fd) { (void)lock_whole_file(fd, F_UNLCK, F_SETLK); }

}  // namespace qmt
