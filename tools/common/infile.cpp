/*
 * Reads a named file or standard input whole into a string, in pieces, and turns failures into
 * messages carrying the system's reason.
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
    // A signal arriving before any data is not a failure, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(piece, static_cast<std::size_t>(n));
    // Checked after appending, so bytes can exceed the limit by up to one piece. True here means
    // no read error; too_long carries the refusal.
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
  // Saved first, because close may overwrite errno. Standard input was not opened here and stays
  // open.
  int error_number = errno;
  if (fd != STDIN_FILENO) close(fd);
  if (!ok) return fail(error, path, "cannot read", error_number);
  if (too_long) {
    *error = infile_name(path) + ": longer than " + largest + " (" + std::to_string(limit) + " bytes)";
    return false;
  }
  return true;
}

}  // namespace qmt_tools
