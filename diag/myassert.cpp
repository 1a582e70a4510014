#include "diag/myassert.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/calltree.h"
#include "diag/qmt.h"
#include "driver/gwrite.h"

namespace qmt {

static char assert_log_text[MYASSERT_DETAIL_SIZE] = "";

static const char* const error_file_names[] = {"assert.err", "c:/assert.err"};

// Writes the report lines that both the error file and standard error receive.
static void write_report(std::FILE* file, const char* report) {
  gwrite_file(file, "====  ");
  gwrite_file(file, "%s", report);
  if (assert_log_text[0] != '\0') gwrite_file(file, "Log was: %s\n", assert_log_text);
  calltree_print(file);
}

void myassert(const char* condition, const char* module_id, std::uint16_t line) {
  std::time_t now = std::time(nullptr);

  char condition_copy[MYASSERT_CONDITION_SIZE] = {};
  if (condition) std::strncpy(condition_copy, condition, MYASSERT_CONDITION_SIZE - 1);
  // A text of up to 196 characters ends before the dots and is shown whole.
  std::memcpy(condition_copy + 197, "...", 3);
  condition_copy[200] = '\0';

  char time_text[26];
  calendar_text(now, time_text, sizeof time_text);

  char report[1024];
  std::snprintf(report, sizeof report, "%s%s, line: %u\nFailed assertion: %s\n", time_text,
                module_id ? module_id : "", static_cast<unsigned>(line), condition_copy);

  std::FILE* error_file = nullptr;
  for (const char* name : error_file_names) {
    error_file = std::fopen(name, "a");
    if (error_file) break;
  }
  std::FILE* target = error_file ? error_file : stderr;

  write_report(target, report);
  char build_line[64];
  std::snprintf(build_line, sizeof build_line, "Build level: %s\n", MYASSERT_BUILD_LEVEL);
  gwrite_file(target, "%s", build_line);

  if (error_file) {
    std::fclose(error_file);
    write_report(stderr, report);
  }
  assert_log_text[0] = '\0';
}

int myassert_log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(assert_log_text, sizeof assert_log_text, format, args);
  va_end(args);
  if (n < 0) assert_log_text[0] = '\0';
  return 0;
}

const char* myassert_pending_detail() { return assert_log_text; }

}  // namespace qmt
