#include "tools/common/outfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "tools/common/cleanup.h"

namespace qmt_tools {

namespace {

constexpr int kMaxLinks = 40;
constexpr long kProcessTablesMagic = 0x9fa0;  // the file system of /proc

bool fail_because(std::string* error, const std::string& name, const std::string& what, const std::string& reason) {
  *error = name + ": " + what + ": " + reason;
  return false;
}

bool fail(std::string* error, const std::string& name, const std::string& what, int error_number) {
  return fail_because(error, name, what, std::strerror(error_number));
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name in folder, where "" is the working directory.
std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder above one with no link in it; "" is the working directory.
std::string parent_of(const std::string& folder) {
  if (folder == "/") return folder;
  if (folder.empty() || folder == ".." || folder.ends_with("/..")) return joined(folder, "..");
  std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Puts a path's parts on a stack, its first part on top.
void push_parts(const std::string& path, std::vector<std::string>* parts) {
  std::vector<std::string> in_order;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) in_order.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  parts->insert(parts->end(), in_order.rbegin(), in_order.rend());
}

// The kernel's rule for a link in a sticky folder anyone may write to (such as /tmp): it
// is followed only when it belongs to the follower or to the folder's owner. Applied here
// whatever the system's own setting, which is off on many machines.
bool may_follow(const std::string& folder, const struct stat& link, int* error_number) {
  struct stat status {};
  if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0) {
    *error_number = errno;
    return false;
  }
  *error_number = 0;
  bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

// A link of a process's file table (/proc/self/fd/N) names a pipe or a socket by a text
// such as "pipe:[N]" that is no file's name.
bool names_no_file(const std::string& folder, const std::string& text) {
  struct statfs system {};
  if (text.front() == '/' || statfs(folder.empty() ? "." : folder.c_str(), &system) != 0 ||
      system.f_type != kProcessTablesMagic)
    return false;
  struct stat status {};
  return lstat(joined(folder, text).c_str(), &status) != 0;
}

// Where a name leads: a name with no symbolic link in it (a relative link read against
// its own folder), or nowhere nameable (unnamed) where a file-table link names a pipe.
struct Destination {
  std::string path;
  bool unnamed = false;
};

bool find_destination(const std::string& path, Destination* out, std::string* error) {
  std::vector<std::string> parts;
  push_parts(path, &parts);
  std::string done = path.front() == '/' ? "/" : "";
  int links = 0;
  while (!parts.empty()) {
    std::string part = parts.back();
    parts.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      done = parent_of(done);
      continue;
    }
    std::string name = joined(done, part);
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0) {
      if (errno != ENOENT) return fail(error, path, "cannot open", errno);
      // A new file, or one in a folder that is not there: making it says which.
      for (done = name; !parts.empty(); parts.pop_back()) done = joined(done, parts.back());
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      done = name;
      continue;
    }
    if (++links > kMaxLinks) return fail(error, path, "cannot follow the link", ELOOP);
    int error_number = 0;
    if (!may_follow(done, status, &error_number)) {
      if (error_number != 0) return fail(error, path, "cannot follow the link " + name, error_number);
      return fail_because(error, path, "refused to follow the link " + name,
                          "it belongs to another user in a sticky folder anyone may write to");
    }
    std::vector<char> link(PATH_MAX + 1);
    ssize_t length = readlink(name.c_str(), link.data(), PATH_MAX);
    if (length <= 0) return fail(error, path, "cannot follow the link " + name, length < 0 ? errno : ENOENT);
    std::string text(link.data(), static_cast<std::size_t>(length));
    if (names_no_file(done, text)) {
      out->unnamed = true;
      return true;
    }
    if (text.front() == '/') done.assign(1, '/');  // g++ 12 warns wrongly (restrict) on = "/"
    push_parts(text, &parts);
  }
  out->path = done.empty() ? "." : done;
  return true;
}

// A file-size limit turns into EFBIG from write(2) instead of the signal's default end.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_);
  }
  ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What went to standard output through the streams goes before the bytes.
void flush_standard_output() {
  std::cout.flush();
  std::fflush(stdout);
}

bool write_standard_output(const std::string& bytes, std::string* error) {
  flush_standard_output();
  if (!write_all(STDOUT_FILENO, bytes)) return fail(error, "standard output", "write failed", errno);
  return true;
}

// Writes and closes fd; false with *error_number.
bool write_and_close(int fd, const std::string& bytes, bool sync, int* error_number) {
  bool ok = write_all(fd, bytes) && (!sync || fsync(fd) == 0);
  *error_number = errno;
  if (close(fd) != 0 && ok) ok = false, *error_number = errno;
  return ok;
}

// Devices, FIFOs, sockets and pipes (as /dev/stdout names one) take the bytes as they
// come; there is nothing to replace. Opened by the name, so the kernel's link rules apply.
bool write_directly(const std::string& name, const struct stat& named, const std::string& bytes, std::string* error) {
  int fd = open(name.c_str(), O_WRONLY | O_NOCTTY);
  if (fd < 0) return fail(error, name, "cannot open", errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || !same_file(opened, named)) {
    close(fd);
    return fail_because(error, name, "cannot open", "it changed while it was opened");
  }
  flush_standard_output();
  int error_number = 0;
  return write_and_close(fd, bytes, false, &error_number) || fail(error, name, "write failed", error_number);
}

// A new file "FOLDER/.BASE.XXXXXX" that a signal ending the tool removes too; removed when
// it goes unless released (renamed, or left on purpose).
class Temporary {
 public:
  Temporary(const std::string& folder, const std::string& base) {
    std::string pattern = joined(folder, "." + base + ".XXXXXX");
    name_.assign(pattern.begin(), pattern.end());
    name_.push_back('\0');
    CleanupSignalsHeld held;
    fd_ = mkstemp(name_.data());
    int error_number = errno;
    made_ = fd_ >= 0;
    if (made_) slot_ = cleanup_keep(name_.data(), false);
    errno = error_number;
  }
  ~Temporary() {
    if (fd_ >= 0) close(fd_);
    if (made_ && !released_) unlink(name_.data());
    cleanup_forget(slot_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  bool made() const { return made_; }
  int fd() const { return fd_; }
  std::string name() const { return name_.data(); }
  // Writes the whole content to the disk; false with *error_number.
  bool finish(const std::string& bytes, int* error_number) {
    int fd = fd_;
    fd_ = -1;
    return write_and_close(fd, bytes, true, error_number);
  }
  void release() {
    released_ = true;
    cleanup_forget(slot_);
    slot_ = -1;
  }

 private:
  std::vector<char> name_;
  int fd_ = -1;
  bool made_ = false;
  bool released_ = false;
  int slot_ = -1;
};

// The new file takes the old one's mode, and its owner and group as far as the user may
// set them; a new name gets the mode a created file gets.
void take_attributes(int fd, const struct stat* old) {
  if (old == nullptr) {
    mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    return;
  }
  if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
    // The user may set neither: the new file keeps the user's own owner and group.
  }
  (void)fchmod(fd, old->st_mode & 07777);
}

// A new file built beside the target and renamed over it only when whole.
bool replace_file(const std::string& name, const std::string& target, const struct stat* old, const std::string& bytes,
                  std::string* error) {
  Temporary temporary(folder_of(target), base_of(target));
  if (!temporary.made()) return fail(error, name, "cannot make a new file beside it", errno);
  take_attributes(temporary.fd(), old);
  int error_number = 0;
  if (!temporary.finish(bytes, &error_number)) return fail(error, name, "write failed, the file is unchanged", error_number);
  if (std::rename(temporary.name().c_str(), target.c_str()) != 0) return fail(error, name, "cannot replace it", errno);
  temporary.release();
  return true;
}

std::string scratch_folder() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// Where a new file would part the names of the old one (other hard links) or cannot be
// made (a folder the user may not write to), the file itself is rewritten: the new
// content is first kept whole beside it (or in the scratch folder), so a full disk leaves
// the old content; the file is then emptied and written, and a failure there says where
// the new content is.
bool rewrite_in_place(const std::string& name, const std::string& target, const struct stat& inspected,
                      bool folder_writable, const std::string& bytes, std::string* error) {
  std::string folder = folder_writable ? folder_of(target) : scratch_folder();
  Temporary copy(folder, base_of(target));
  std::string keeping = "cannot keep the new content in " + folder + ", the file is unchanged";
  if (!copy.made()) return fail(error, name, keeping, errno);
  int error_number = 0;
  if (!copy.finish(bytes, &error_number)) return fail(error, name, keeping, error_number);
  int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return fail(error, name, "cannot open", errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !same_file(opened, inspected)) {
    close(fd);
    return fail_because(error, name, "cannot open", "it changed while it was inspected");
  }
  if (ftruncate(fd, 0) != 0) {
    error_number = errno;
    close(fd);
    return fail(error, name, "cannot empty it, the file is unchanged", error_number);
  }
  if (write_and_close(fd, bytes, true, &error_number)) return true;
  copy.release();
  return fail(error, name, "write failed, the file is left incomplete and the new content is in " + copy.name(),
              error_number);
}

}  // namespace

bool outfile_write(const std::string& path, const std::string& bytes, std::string* error) {
  FileSizeSignalIgnored signal_ignored;
  if (path == "-") return write_standard_output(bytes, error);
  if (path.empty()) return fail(error, path, "cannot open", ENOENT);
  Destination destination;
  if (!find_destination(path, &destination, error)) return false;
  // Through the kernel, with its own link rules, to what the name names now.
  struct stat named {};
  bool exists = stat(path.c_str(), &named) == 0;
  if (!exists && errno != ENOENT) return fail(error, path, "cannot open", errno);
  if (exists && S_ISDIR(named.st_mode)) return fail(error, path, "cannot write", EISDIR);
  if (exists && !S_ISREG(named.st_mode)) return write_directly(path, named, bytes, error);
  struct stat found {};
  bool present = !destination.unnamed && lstat(destination.path.c_str(), &found) == 0;
  if (present != exists || (exists && !same_file(found, named)))
    return fail_because(error, path, "cannot open", "the file it names has no name to replace it by");
  if (!exists) return replace_file(path, destination.path, nullptr, bytes, error);
  bool folder_writable = access(folder_of(destination.path).c_str(), W_OK | X_OK) == 0;
  if (found.st_nlink > 1 || !folder_writable)
    return rewrite_in_place(path, destination.path, found, folder_writable, bytes, error);
  return replace_file(path, destination.path, &found, bytes, error);
}

ScratchFile::ScratchFile() {
  std::string pattern = scratch_folder() + "/qmt-tool.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  CleanupSignalsHeld held;
  if (mkdtemp(name.data()) == nullptr) return;
  folder_ = name.data();
  path_ = folder_ + "/output";
  folder_slot_ = cleanup_keep(folder_.c_str(), true);
  file_slot_ = cleanup_keep(path_.c_str(), false);
}

ScratchFile::~ScratchFile() {
  if (folder_.empty()) return;
  unlink(path_.c_str());
  rmdir(folder_.c_str());
  cleanup_forget(file_slot_);
  cleanup_forget(folder_slot_);
}

bool ScratchFile::take(std::string* bytes, std::string* error) const {
  bytes->clear();
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  // A writer that had nothing to write made no file.
  if (file == nullptr && errno == ENOENT) return true;
  if (file == nullptr) return fail(error, path_, "cannot open", errno);
  char piece[65536];
  std::size_t n = 0;
  while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) bytes->append(piece, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok || fail(error, path_, "read failed", EIO);
}

// Collects what std::cout is given and writes it in pieces; after a failed write the
// rest is dropped and the failure's error number kept.
class StandardOutput::Buffer : public std::streambuf {
 public:
  Buffer() { setp(piece_, piece_ + sizeof piece_); }
  int error_number() const { return error_number_; }
  int sync() override {
    std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    setp(piece_, piece_ + sizeof piece_);
    if (n == 0 || error_number_ != 0) return 0;
    if (!write_all(STDOUT_FILENO, std::string_view(piece_, n))) error_number_ = errno;
    return 0;
  }
  int_type overflow(int_type c) override {
    sync();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

 private:
  char piece_[65536];
  int error_number_ = 0;
};

StandardOutput::StandardOutput() : buffer_(new Buffer), saved_(std::cout.rdbuf(buffer_)) {}

StandardOutput::~StandardOutput() {
  std::cout.flush();
  std::cout.rdbuf(static_cast<std::streambuf*>(saved_));
  delete buffer_;
}

int StandardOutput::finish(const char* program, int code) {
  std::cout.flush();
  std::fflush(stdout);
  int error_number = buffer_->error_number();
  if (error_number == 0 && std::ferror(stdout)) error_number = EIO;
  if (error_number == 0) return code;
  return report_failure(program, error_number);
}

int StandardOutput::report_failure(const char* program, int error_number) {
  std::cerr << program << ": standard output: write failed: " << std::strerror(error_number ? error_number : EIO)
            << "\n";
  std::clearerr(stdout);
  return 1;
}

}  // namespace qmt_tools
