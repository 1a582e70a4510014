/*
 * Works out how many logs can stay open under the descriptor limit, and tells whether a log closed
 * in between is still the same file. The budget raises the process's soft limit only when the logs
 * do not fit. For reopening, one snapshot is taken before the close and another from the new
 * descriptor at the same read position, and comparing them gives a reason or an empty string.
 */
#include "tools/qmtlog/log_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace qmtlog {

namespace {

// The descriptors this process holds now (the listing's own not counted).
std::size_t open_descriptors(rlim_t limit) {
  std::size_t count = 0;
  if (DIR* listing = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(listing))
      if (entry->d_name[0] != '.') ++count;
    closedir(listing);
    return count > 0 ? count - 1 : 0;
  }
  // Without /proc, each number is probed; the cap keeps a huge limit from costing as many calls.
  int highest = static_cast<int>(std::min<rlim_t>(limit, 4096));
  for (int fd = 0; fd < highest; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

// pread leaves the descriptor's file position alone; a failed or short read gives a shorter
// string.
std::string bytes_at(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  ssize_t got = pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::size_t log_budget(std::size_t logs) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return logs;
  // Cheap where the logs fit at a glance: no count of what is open.
  if (logs + 2 * kSpareDescriptors <= limit.rlim_cur) return logs;
  std::size_t held = open_descriptors(limit.rlim_cur);
  rlim_t wanted = static_cast<rlim_t>(logs + held + kSpareDescriptors);
  if (wanted > limit.rlim_cur && limit.rlim_max > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur >= wanted) return logs;
  rlim_t used = static_cast<rlim_t>(held + kSpareDescriptors);
  // The values are unsigned, so the comparison guards the subtraction. With a limit of 1024 that
  // cannot rise and 10 held, 1024 - 26 leaves 998 logs.
  return limit.rlim_cur > used ? std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur - used)) : 1;
}

bool file_identity(int fd, std::uint64_t read_up_to, FileIdentity* id) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = static_cast<std::uint64_t>(st.st_size);
  id->modified = st.st_mtim;
  id->changed = st.st_ctim;
  id->read_up_to = read_up_to;
  id->head = bytes_at(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(read_up_to, kIdentityBytes)));
  // Capped by read_up_to, so the offset below cannot wrap: at 100 the tail is bytes 36 to 99, at
  // 10 it equals the head.
  std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(read_up_to, kIdentityBytes));
  id->tail = bytes_at(fd, read_up_to - tail, tail);
  return true;
}

std::string identity_change(const FileIdentity& closed, const FileIdentity& now) {
  if (now.device != closed.device || now.inode != closed.inode) return "replaced by another file";
  // Tested before the bytes, as a cut file's shorter tail would otherwise report it as written
  // anew.
  if (now.size < closed.read_up_to)
    return "cut to " + std::to_string(now.size) + " bytes (it was read up to byte " + std::to_string(closed.read_up_to) + ")";
  if (now.head != closed.head || now.tail != closed.tail) return "written anew";
  // Appending grows a file: written to without growing, it was written over.
  bool touched = !same_time(now.modified, closed.modified) || !same_time(now.changed, closed.changed);
  if (touched && now.size <= closed.size) return "written over";
  return "";
}

}  // namespace qmtlog
