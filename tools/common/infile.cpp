/*
 * Reads inputs in two ways: infile_read gathers one whole into a string, while TextInput is a
 * stream buffer that refills one fixed piece at a time for its istream. A stream reader sees the
 * same end of file for a real end, a failed read, a zero byte or an exceeded limit, so the reason
 * is kept in members and finish has to be asked after reading. Both ways retry a read interrupted
 * by a signal and leave standard input open.
 */
#include "tools/common/infile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmt_tools {

namespace {

bool fail(std::string* error, const std::string& path, const char* what, int error_number) {
  *error = infile_name(path) + ": " + what + ": " + std::strerror(error_number);
  return false;
}

// Reads fd to its end or until it has given more than limit bytes.
bool read_all(int fd, std::size_t limit, std::string* bytes, bool* too_long) {
  char piece[65536];
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(piece, static_cast<std::size_t>(n));
    // Checked after the append, so bytes may hold up to one piece more than limit; an input of
    // exactly limit bytes passes. The result is true because no read failed, and too_long carries
    // the refusal.
    if (limit != 0 && bytes->size() > limit) return *too_long = true, true;
  }
}

}  // namespace

std::string infile_name(const std::string& path) { return path == "-" ? "standard input" : path; }

bool infile_read(const std::string& path, std::size_t limit, const char* largest, std::string* bytes,
                 std::string* error) {
  bytes->clear();
  bool too_long = false;
  int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return fail(error, path, "cannot open", errno);
  bool ok = read_all(fd, limit, bytes, &too_long);
  // Kept before close, which may set errno itself.
  int error_number = errno;
  if (fd != STDIN_FILENO) close(fd);
  if (!ok) return fail(error, path, "cannot read", error_number);
  if (too_long) {
    *error = infile_name(path) + ": longer than " + largest + " (" + std::to_string(limit) + " bytes)";
    return false;
  }
  return true;
}

TextInput::TextInput(const std::string& path, std::size_t limit, const char* largest)
    : path_(path), limit_(limit), largest_(largest) {}

TextInput::~TextInput() {
  if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
}

bool TextInput::open(std::string* error) {
  fd_ = path_ == "-" ? STDIN_FILENO : ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  return fd_ >= 0 || fail(error, path_, "cannot open", errno);
}

TextInput::int_type TextInput::underflow() {
  if (fd_ < 0 || read_error_ != 0 || zero_byte_ || too_long_) return traits_type::eof();
  ssize_t n = 0;
  do n = read(fd_, piece_, sizeof piece_);
  while (n < 0 && errno == EINTR);
  if (n < 0) read_error_ = errno;
  if (n <= 0) return traits_type::eof();
  std::size_t length = static_cast<std::size_t>(n);
  if (const void* zero = std::memchr(piece_, 0, length)) {
    zero_byte_ = true;
    // The zero byte itself is handed on, so the reader can say where in its line it is.
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - piece_) + 1;
  }
  // given_ never exceeds limit_, so the subtraction cannot wrap. With a limit of 100000 and 65536
  // bytes given, a second full piece is cut to 34464.
  if (limit_ != 0 && length > limit_ - given_) {
    too_long_ = true;
    length = limit_ - given_;
  }
  given_ += length;
  // Earlier pieces met the limit exactly, so nothing of this one is handed on.
  if (length == 0) return traits_type::eof();
  setg(piece_, piece_, piece_ + length);
  return traits_type::to_int_type(piece_[0]);
}

bool TextInput::finish(std::string* error) const {
  if (read_error_ != 0) return fail(error, path_, "cannot read", read_error_);
  if (zero_byte_) {
    *error = infile_name(path_) + ": a zero byte at byte " + std::to_string(given_ - 1) + ": not a text file";
    return false;
  }
  if (too_long_) {
    *error = infile_name(path_) + ": longer than " + largest_ + " (" + std::to_string(limit_) + " bytes)";
    return false;
  }
  return true;
}

}  // namespace qmt_tools
