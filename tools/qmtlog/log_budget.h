// How many logs a reading command keeps open at once under the descriptor limit, and how
// a log closed to free its descriptor is known again when it is opened by its name: the
// same file, the bytes read before still in it, at most grown at its end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace qmtlog {

// Descriptors left for everything else a reading command opens: the catalog, assert.err,
// a pager, a writer's lock.
inline constexpr std::size_t kSpareDescriptors = 16;
// The bytes of a file compared when it is opened again: its first ones and those just
// before where reading had got to.
inline constexpr std::size_t kIdentityBytes = 64;

// How many logs may be open at once when logs are to be read: the descriptor limit
// (RLIMIT_NOFILE, its soft value raised toward the hard one where the logs need it) less
// the descriptors open now and kSpareDescriptors; at least 1. Where the limit leaves room
// for all of them, logs.
std::size_t log_budget(std::size_t logs);

// What tells one file from another, and the file's state, when it is closed.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  timespec modified{};
  timespec changed{};
  std::uint64_t read_up_to = 0;
  std::string head;  // the first bytes, at most kIdentityBytes
  std::string tail;  // the bytes before read_up_to, at most kIdentityBytes
};

// The identity of the open regular file fd, read up to read_up_to; false where fd is no
// regular file or cannot be read.
bool file_identity(int fd, std::uint64_t read_up_to, FileIdentity* identity);

// Why the file opened again (now, taken at closed.read_up_to) is not the file closed, in
// words for a note; empty where it is the same file, grown or not.
std::string identity_change(const FileIdentity& closed, const FileIdentity& now);

}  // namespace qmtlog
