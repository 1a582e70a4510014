// Console writers: printf-style output to standard output, standard error or a stream.
// They keep no state and report nothing; a caller that cares tests the stream's error
// indicator afterwards.
#pragma once

#include <cstdio>

namespace qmt {

// REQUIRES: format != NULL (reported; nothing is written).
void gwrite_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));
// REQUIRES: format != NULL (reported; nothing is written).
void gwrite_stderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gwrite_file(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qmt
