// Console writers: printf-style output to standard output, standard error or a stream.
// They keep no state and report nothing; a caller that cares tests the stream's error
// indicator afterwards.
#pragma once

#include <cstdio>

#include "catalog/msg.h"

namespace qmt {

// REQUIRES: format != NULL (reported; nothing is written).
void gwrite_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));
// REQUIRES: format != NULL (reported; nothing is written).
void gwrite_stderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gwrite_file(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline constexpr std::uint32_t GWRITE_MSG_BUFFER_SIZE = 2400;

// Writes the expansion of a catalog message (cut to 2400 bytes) to the stream.
// REQUIRES: file != NULL (reported; nothing is written).
void gwrite_msg_va(std::FILE* file, msg_index_t index, const char* format, msg_values args);
// The argument checks of the three message writers, then gwrite_msg_va.
// REQUIRES: format != NULL (reported; nothing is written).
void gwrite_msg_checked(std::FILE* file, msg_index_t index, const char* format, msg_values args);

template <class... V>
void gwrite_msg_file(std::FILE* file, msg_index_t index, const char* format, V&&... values) {
  const msg_value list[sizeof...(V) + 1] = {msg_value(values)..., msg_value(0)};
  gwrite_msg_checked(file, index, format, msg_values(list, sizeof...(V)));
}
template <class... V>
void gwrite_msg_stdout(msg_index_t index, const char* format, V&&... values) {
  gwrite_msg_file(stdout, index, format, values...);
}
template <class... V>
void gwrite_msg_stderr(msg_index_t index, const char* format, V&&... values) {
  gwrite_msg_file(stderr, index, format, values...);
}

}  // namespace qmt
