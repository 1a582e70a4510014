#include "tools/common/outfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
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

namespace qmt_tools {

namespace {

constexpr int kMaxLinks = 40;

bool fail(std::string* error, const std::string& name, const std::string& what, int error_number) {
  *error = name + ": " + what + ": " + std::strerror(error_number);
  return false;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a chain of symbolic links ends at, also where the last one points nowhere yet.
bool follow_links(const std::string& path, std::string* target, std::string* error) {
  std::string name = path;
  for (int n = 0; n < kMaxLinks; ++n) {
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = name;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    ssize_t length = readlink(name.c_str(), link.data(), PATH_MAX);
    if (length < 0) return fail(error, path, "cannot follow the link", errno);
    std::string to(link.data(), static_cast<std::size_t>(length));
    name = to[0] == '/' ? to : folder_of(name) + "/" + to;
  }
  return fail(error, path, "cannot follow the link", ELOOP);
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

bool write_standard_output(const std::string& bytes, std::string* error) {
  std::cout.flush();
  std::fflush(stdout);
  if (!write_all(STDOUT_FILENO, bytes)) return fail(error, "standard output", "write failed", errno);
  return true;
}

// Devices, FIFOs and sockets take the bytes as they come; there is nothing to replace.
bool write_directly(const std::string& name, const std::string& target, const std::string& bytes, std::string* error) {
  int fd = open(target.c_str(), O_WRONLY | O_NOCTTY);
  if (fd < 0) return fail(error, name, "cannot open", errno);
  bool ok = write_all(fd, bytes);
  int error_number = errno;
  if (close(fd) != 0 && ok) ok = false, error_number = errno;
  return ok || fail(error, name, "write failed", error_number);
}

// Where a rename would lose something (other hard links, a folder the user may not
// write to), the file itself is rewritten; a failure then says what it holds.
bool write_in_place(const std::string& name, const std::string& target, const std::string& bytes,
                    std::string* error) {
  int fd = open(target.c_str(), O_WRONLY | O_NOCTTY);
  if (fd < 0) return fail(error, name, "cannot open", errno);
  bool ok = ftruncate(fd, 0) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
  int error_number = errno;
  if (close(fd) != 0 && ok) ok = false, error_number = errno;
  if (ok) return true;
  return fail(error, name, "write failed, the file is left incomplete", error_number);
}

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

bool replace_file(const std::string& name, const std::string& target, const struct stat* old, const std::string& bytes,
                  std::string* error) {
  std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::string pattern = folder_of(target) + "/." + base + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  int fd = mkstemp(temporary.data());
  if (fd < 0) return fail(error, name, "cannot make a new file beside it", errno);
  take_attributes(fd, old);
  bool ok = write_all(fd, bytes) && fsync(fd) == 0;
  int error_number = errno;
  if (close(fd) != 0 && ok) ok = false, error_number = errno;
  if (ok && std::rename(temporary.data(), target.c_str()) != 0) {
    unlink(temporary.data());
    return fail(error, name, "cannot replace it", errno);
  }
  if (ok) return true;
  unlink(temporary.data());
  return fail(error, name, "write failed, the file is unchanged", error_number);
}

}  // namespace

bool outfile_write(const std::string& path, const std::string& bytes, std::string* error) {
  FileSizeSignalIgnored signal_ignored;
  if (path == "-") return write_standard_output(bytes, error);
  std::string target;
  if (!follow_links(path, &target, error)) return false;
  struct stat status {};
  if (stat(target.c_str(), &status) != 0) {
    if (errno != ENOENT) return fail(error, path, "cannot open", errno);
    return replace_file(path, target, nullptr, bytes, error);
  }
  if (!S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) return fail(error, path, "cannot write", EISDIR);
    return write_directly(path, target, bytes, error);
  }
  bool folder_writable = access(folder_of(target).c_str(), W_OK | X_OK) == 0;
  if (status.st_nlink > 1 || !folder_writable) return write_in_place(path, target, bytes, error);
  return replace_file(path, target, &status, bytes, error);
}

ScratchFile::ScratchFile() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qmt-tool.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return;
  folder_ = name.data();
  path_ = folder_ + "/output";
}

ScratchFile::~ScratchFile() {
  if (folder_.empty()) return;
  unlink(path_.c_str());
  rmdir(folder_.c_str());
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
