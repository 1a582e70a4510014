// Following a log file as it is written: what it did between two looks (grown, cut, cut
// and written again, replaced by a new file under its name, its name gone), told from the
// open file, what its name names now and the first bytes read before. show -f and
// forward follow their logs with it; what each then reads is its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tools/qmtlog/logsource.h"

namespace qmtlog {

// What a followed log did between two looks at it.
enum class FileChange { kSame, kGrew, kShrank, kReplaced, kGone };
// Compares the open file (device, inode, the position read up to) with what the path
// names now (found false when the path names nothing).
FileChange follow_change(dev_t open_device, ino_t open_inode, std::uint64_t read_up_to, std::uint64_t open_size,
                         bool found, dev_t path_device, ino_t path_inode);

// What the next look found: a change of the file, or kWrittenAnew for a log that shrank
// and grew again between two looks (its first bytes are not those read before, or no
// entry begins where reading left off); kUnknown where the open file cannot be asked.
enum class FollowLook { kSame, kGrew, kShrank, kWrittenAnew, kReplaced, kGone, kUnknown };

// What a reader keeps of a followed log between looks.
struct Followed {
  dev_t device = 0;
  ino_t inode = 0;
  std::string first_bytes;  // the log's first bytes as read, at most kFollowHeadBytes
};

// The first bytes of a followed log compared at each look.
inline constexpr std::size_t kFollowHeadBytes = 4096;

// The file source has just opened: its identity, nothing of it read yet.
void follow_opened(Followed* followed, const LogSource& source);
// The log is read again from its start (it shrank, or was written anew): the first bytes
// kept are forgotten, to be taken again from what is read now.
void follow_read_again(Followed* followed);
// Keeps the first bytes of what was read so far (up to read_up_to), for the next look.
void follow_remember(Followed* followed, const LogSource& source, std::uint64_t read_up_to);
// One look at the open file of source and at its name; its size now in *size.
FollowLook follow_look(const Followed& followed, const LogSource& source, std::uint64_t read_up_to,
                       std::uint64_t* size);

}  // namespace qmtlog
