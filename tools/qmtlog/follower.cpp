/*
 * Classifies what became of an open log by comparing its identity and size with what its path
 * names now, then checking kept bytes for a rewrite that size alone would pass as growth. The
 * caller records the identity on opening, keeps the first bytes as reading advances, and forgets
 * them before reading again from the start.
 */
#include "tools/qmtlog/follower.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "catalog/copyrite.h"

namespace qmtlog {

namespace {

// A size at or below read_up_to is never called a rewrite here. Fewer bytes than a whole marker at
// read_up_to prove nothing, since an entry may be only partly written.
bool written_anew(const Followed& f, const LogSource& source, std::uint64_t read_up_to, std::uint64_t size) {
  if (size <= read_up_to) return false;
  if (source.bytes_at(0, f.first_bytes.size()) != f.first_bytes) return true;
  std::string at = source.bytes_at(read_up_to, qmt::RECORD_MARKER_SIZE);
  return at.size() == qmt::RECORD_MARKER_SIZE &&
         std::memcmp(at.data(), qmt::record_marker_get(0), qmt::RECORD_MARKER_SIZE) != 0;
}

}  // namespace

FileChange follow_change(dev_t open_device, ino_t open_inode, std::uint64_t read_up_to, std::uint64_t open_size,
                         bool found, dev_t path_device, ino_t path_inode) {
  // The order decides: a missing or different name is reported even when the open file also
  // shrank.
  if (!found) return FileChange::kGone;
  if (path_device != open_device || path_inode != open_inode) return FileChange::kReplaced;
  if (open_size < read_up_to) return FileChange::kShrank;
  return open_size > read_up_to ? FileChange::kGrew : FileChange::kSame;
}

void follow_opened(Followed* followed, const LogSource& source) {
  std::uint64_t size = 0;
  source.identity(&followed->device, &followed->inode, &size);
  followed->first_bytes.clear();
}

void follow_read_again(Followed* followed) { followed->first_bytes.clear(); }

void follow_remember(Followed* followed, const LogSource& source, std::uint64_t read_up_to) {
  // Taken again until the full length is held: read up to 1000 keeps 1000 bytes, up to 6000 keeps
  // 4096, and later calls change nothing.
  if (followed->first_bytes.size() < kFollowHeadBytes && read_up_to > followed->first_bytes.size())
    followed->first_bytes =
        source.bytes_at(0, static_cast<std::size_t>(std::min<std::uint64_t>(read_up_to, kFollowHeadBytes)));
}

FollowLook follow_look(const Followed& followed, const LogSource& source, std::uint64_t read_up_to,
                       std::uint64_t* size) {
  dev_t device = 0;
  ino_t inode = 0;
  *size = 0;
  if (!source.identity(&device, &inode, size)) return FollowLook::kUnknown;
  struct stat st {};
  bool found = stat(source.path().c_str(), &st) == 0;
  switch (follow_change(followed.device, followed.inode, read_up_to, *size, found, st.st_dev, st.st_ino)) {
    case FileChange::kShrank: return FollowLook::kShrank;
    case FileChange::kReplaced: return FollowLook::kReplaced;
    case FileChange::kSame: return FollowLook::kSame;
    case FileChange::kGrew:
      return written_anew(followed, source, read_up_to, *size) ? FollowLook::kWrittenAnew : FollowLook::kGrew;
    case FileChange::kGone:
      // The open file may still grow, or be written anew, after its name went.
      return written_anew(followed, source, read_up_to, *size) ? FollowLook::kWrittenAnew : FollowLook::kGone;
  }
  return FollowLook::kUnknown;
}

}  // namespace qmtlog
