/*
 * Formats printf-style text onto C streams and expands catalog messages into a stack buffer before
 * printing them. Checked message calls pass from the format test through the expansion to
 * gwrite_file. Raw bytes take a separate path, straight to the descriptor.
 */
#include "driver/gwrite.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "diag/calltree.h"
#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) gwrite.cpp V1.0, 22-Dec-26";

// The checked writers: a missing format is reported and nothing is written.
static void write_checked(std::FILE* stream, const char* format, std::va_list args) {
  QMT_ASSERT_AS(format != nullptr, "format != NULL");
  if (format == nullptr) return;
  // Uses up args; the caller that ran va_start still has to run va_end.
  std::vfprintf(stream, format, args);
}

void gwrite_stdout(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_checked(stdout, format, args);
  va_end(args);
}

void gwrite_stderr(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_checked(stderr, format, args);
  va_end(args);
}

bool gwrite_stdout_bytes(const char* bytes, std::size_t length) {
  // A zero length succeeds without calling write.
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes += written;
    // If 4 of 10 bytes went out, bytes now points at the fifth and 6 remain.
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void gwrite_file(std::FILE* file, const char* format, ...) {
  if (file == nullptr || format == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
}

void gwrite_msg_va(std::FILE* file, msg_index_t index, const char* format, msg_values args) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(file != nullptr, "file != NULL");
  if (file == nullptr) return;
  char buffer[GWRITE_MSG_BUFFER_SIZE];
  msg_load_va_arg(index, buffer, sizeof buffer, format, args);
  // Passed as a value, not as the format, so a percent sign in the expanded message prints as
  // itself.
  gwrite_file(file, "%s", buffer);
}

void gwrite_msg_checked(std::FILE* file, msg_index_t index, const char* format, msg_values args) {
  QMT_ASSERT_AS(format != nullptr, "format != NULL");
  if (format == nullptr) return;
  gwrite_msg_va(file, index, format, args);
}

}  // namespace qmt
