/*
 * Keeps the place reached in a log as a small text file and judges whether that place still fits
 * the log. A log path becomes a cursor file name, and reading and writing turn that file into a
 * Cursor and back, as named decimal fields under a fixed first line. The check then compares a
 * Cursor with the log's present identity, size and last entry, using the same checksum that the
 * Cursor holds. Nothing is kept in memory between calls, and a failed read or write returns false
 * with its reason in *error.
 */
#include "tools/qmtlog/cursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "storage/crc.h"

namespace qmtlog {

namespace {

constexpr char kFirstLine[] = "qmtlog-cursor 1";

std::string reason() { return std::strerror(errno); }

// The folders of path made where missing, as mkdir -p does (mode 0700: the cursors say
// which logs a host forwards).
bool make_folders(const std::string& path, std::string* error) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    // Each slash and the end of the path closes one folder: "/a/b" makes "/a" at 2 and "/a/b" at
    // 4. Starting at 1 passes over the root's slash.
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = part + ": cannot make the folder: " + reason();
      return false;
    }
  }
  return true;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The cast keeps bytes from 0x80 up from being sign-extended, which would give another hash, and
  // so another cursor file, where char is signed.
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the write before any byte is taken; the same piece is then tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string folder_of(const std::string& file) {
  std::size_t slash = file.rfind('/');
  // "x" gives ".", "/x" gives "/" and "/a/x" gives "/a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::string cursor_default_folder() {
  if (geteuid() == 0) return "/var/lib/qmtlog";
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value is passed over, since it would move the state with the working directory.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/qmtlog";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/state/qmtlog";
}

std::string cursor_file(const std::string& folder, const std::string& log_path) {
  std::string absolute = log_path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + log_path;
  }
  std::string name;
  for (char c : absolute.substr(absolute.rfind('/') + 1))
    name.push_back((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
                       ? c
                       : '_');
  // Cutting the readable part loses no distinction, because the hash covers the whole absolute
  // path.
  if (name.size() > 100) name.resize(100);
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(absolute)));
  return folder + "/" + name + "-" + hash + ".cursor";
}

bool cursor_read(const std::string& file, Cursor* cursor, std::string* error) {
  error->clear();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *error = file + ": cannot read the cursor: " + reason();
    return false;
  }
  std::string text;
  char buffer[4096];
  // Reading ends once 64 KiB are held, so a wrong file under this name cannot fill the memory.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;) text.append(buffer, n);
  close(fd);
  std::istringstream in(text);
  std::string line;
  Cursor c;
  int fields = 0;
  if (!std::getline(in, line) || line != kFirstLine) {
    *error = file + ": not a cursor of this version";
    return false;
  }
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    unsigned long long value = 0;
    if (!(words >> name)) continue;
    // The path is there for a person to read; it is no number and must be skipped before the value
    // is parsed.
    if (name == "path") continue;
    if (!(words >> value)) break;
    // Each field sets its own bit, so repeated lines cannot stand in for a missing one.
    if (name == "device") c.device = static_cast<dev_t>(value), fields |= 1;
    if (name == "inode") c.inode = static_cast<ino_t>(value), fields |= 2;
    if (name == "next") c.next = value, fields |= 4;
    if (name == "last-offset") c.last_offset = value, fields |= 8;
    if (name == "last-length") c.last_length = value, fields |= 16;
    if (name == "last-crc32") c.last_crc = static_cast<std::uint32_t>(value), fields |= 32;
  }
  // 63 is 1+2+4+8+16+32, all six fields seen. The last entry must also end at or before the next
  // record: offset 100 and length 50 need next to be at least 150.
  if (fields != 63 || c.last_offset + c.last_length > c.next) {
    *error = file + ": the cursor is damaged";
    return false;
  }
  *cursor = c;
  return true;
}

bool cursor_write(const std::string& file, const std::string& log_path, const Cursor& c, std::string* error) {
  std::string folder = folder_of(file);
  std::ostringstream text;
  text << kFirstLine << "\npath " << log_path << "\ndevice " << static_cast<unsigned long long>(c.device)
       << "\ninode " << static_cast<unsigned long long>(c.inode) << "\nnext " << c.next << "\nlast-offset "
       << c.last_offset << "\nlast-length " << c.last_length << "\nlast-crc32 " << c.last_crc << "\n";
  std::string temporary = file + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The folder is made the first time.
  if (fd < 0 && errno == ENOENT) {
    if (!make_folders(folder, error)) return false;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    *error = temporary + ": cannot write the cursor: " + reason();
    return false;
  }
  // The bytes must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool ok = write_all(fd, text.str()) && fsync(fd) == 0;
  // Kept now because close and unlink may change errno before the message is built.
  int saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  if (!ok || rename(temporary.c_str(), file.c_str()) != 0) {
    if (ok) saved = errno;
    unlink(temporary.c_str());
    *error = file + ": cannot write the cursor: " + std::strerror(saved);
    return false;
  }
  // The rename itself lasts only once the folder is on the disk.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::uint32_t cursor_checksum(std::string_view bytes) {
  qmt::CRC_desc* crc = qmt::CRC_new();
  if (crc == nullptr) return 0;
  qmt::CRC_add_buffer(crc, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::uint32_t value = qmt::CRC_get_value(crc);
  qmt::CRC_delete(crc);
  return value;
}

CursorState cursor_check(const Cursor& c, dev_t device, ino_t inode, std::uint64_t size,
                         std::string_view last_entry_now) {
  // Identity comes first: the size and bytes of another file say nothing about this cursor.
  if (c.device != device || c.inode != inode) return CursorState::kReplaced;
  // A size equal to next is good and means that nothing new has been added.
  if (size < c.next) return CursorState::kTruncated;
  // With no entry delivered yet there are no bytes to compare, so identity and size alone decide.
  if (c.last_length != 0 &&
      (last_entry_now.size() != c.last_length || cursor_checksum(last_entry_now) != c.last_crc))
    return CursorState::kRewritten;
  return CursorState::kGood;
}

std::string cursor_state_text(CursorState state) {
  switch (state) {
    case CursorState::kReplaced: return "the log was replaced since its cursor was written";
    case CursorState::kTruncated: return "the log is shorter than its cursor";
    case CursorState::kRewritten: return "the log was cut and written again since its cursor was written";
    case CursorState::kGood: break;
  }
  return "";
}

}  // namespace qmtlog
