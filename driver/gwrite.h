// Console writers: printf-style output to standard output, standard error or a stream.
// They keep no state and return nothing; a caller that cares tests the stream's error
// indicator afterwards.
#pragma once

#include <cstddef>
#include <cstdio>

#include "catalog/msg.h"

namespace qmt {

// A broken precondition is reported and nothing is written: gwrite_stdout, gwrite_stderr
// and the gwrite_msg_* writers REQUIRE format != NULL (gwrite_msg_va takes a null format as
// no replacements); every message writer REQUIRES file != NULL.

// Checked printf-style output to standard output.
void gwrite_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Checked printf-style output to standard error.
void gwrite_stderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style output to a stream; a null stream or format silently writes nothing.
void gwrite_file(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the bytes to standard output's file descriptor past its stream (which must hold
// nothing unwritten, as an unbuffered stream never does): a short write goes on with the
// rest, an interrupted one is tried again. False with errno set when a write fails.
bool gwrite_stdout_bytes(const char* bytes, std::size_t length);

inline constexpr std::uint32_t GWRITE_MSG_BUFFER_SIZE = 2400;

// Writes the expansion of a catalog message (cut to 2400 bytes) to the stream.
void gwrite_msg_va(std::FILE* file, msg_index_t index, const char* format, msg_values args);
// The format check of the three message writers below, then gwrite_msg_va.
void gwrite_msg_checked(std::FILE* file, msg_index_t index, const char* format, msg_values args);

// Writes a catalog message with the values given one by one to the stream.
template <class... V>
void gwrite_msg_file(std::FILE* file, msg_index_t index, const char* format, V&&... values) {
  gwrite_msg_checked(file, index, format, msg_pack(values...).values());
}
// As gwrite_msg_file to standard output.
template <class... V>
void gwrite_msg_stdout(msg_index_t index, const char* format, V&&... values) {
  gwrite_msg_file(stdout, index, format, values...);
}
// As gwrite_msg_file to standard error.
template <class... V>
void gwrite_msg_stderr(msg_index_t index, const char* format, V&&... values) {
  gwrite_msg_file(stderr, index, format, values...);
}

}  // namespace qmt
