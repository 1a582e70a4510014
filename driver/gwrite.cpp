#include "driver/gwrite.h"

#include <cstdarg>

#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) gwrite.cpp V1.0, 22-Dec-26";

void gwrite_stdout(const char* format, ...) {
  QMT_ASSERT(format != NULL);
  if (format == NULL) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

void gwrite_stderr(const char* format, ...) {
  QMT_ASSERT(format != NULL);
  if (format == NULL) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void gwrite_file(std::FILE* file, const char* format, ...) {
  if (file == NULL || format == NULL) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
}

}  // namespace qmt
