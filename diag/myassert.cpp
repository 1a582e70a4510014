#include "diag/myassert.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/calltree.h"
#include "diag/qmt.h"

namespace qmt {

// Per thread: a detail belongs to the check its own thread is about to fail.
static thread_local char assert_log_text[MYASSERT_DETAIL_SIZE] = "";
static thread_local myassert_handler thread_handler = nullptr;
static thread_local void* thread_handler_context = nullptr;

static const char* const error_file_names[] = {"assert.err", "c:/assert.err"};

static constexpr std::size_t REPORT_TEXT_SIZE = 1024;
// Where the dots of a cut condition text begin: a text of up to this many characters
// ends before them and is shown whole.
static constexpr std::size_t CONDITION_DOTS_AT = MYASSERT_CONDITION_SIZE - 4;

// Writes the report lines that both the error file and standard error receive.
static void write_report(std::FILE* file, const char* report) {
  std::fputs("====  ", file);
  std::fputs(report, file);
  if (assert_log_text[0] != '\0') std::fprintf(file, "Log was: %s\n", assert_log_text);
  calltree_print(file);
}

// The condition text as the report shows it: at most CONDITION_DOTS_AT characters whole,
// a longer text as its first CONDITION_DOTS_AT followed by "...".
static void condition_shown(const char* condition, char (&shown)[MYASSERT_CONDITION_SIZE]) {
  std::memset(shown, 0, sizeof shown);
  str_copy(shown, sizeof shown, condition);
  std::memcpy(shown + CONDITION_DOTS_AT, "...", 3);
  shown[MYASSERT_CONDITION_SIZE - 1] = '\0';
}

// The first error file that opens for appending, or nullptr.
static std::FILE* open_error_file() {
  for (const char* name : error_file_names) {
    std::FILE* file = std::fopen(name, "a");
    if (file) return file;
  }
  return nullptr;
}

static bool quiet_reports = false;
static unsigned quiet_count = 0;

// The report in one line, for a handler.
static void hand_over(const char* condition, const char* module_id, std::uint16_t line) {
  char shown[MYASSERT_CONDITION_SIZE];
  condition_shown(condition, shown);
  char report[REPORT_TEXT_SIZE];
  std::snprintf(report, sizeof report, "%s, line %u: failed check: %s%s%s", module_id ? module_id : "",
                static_cast<unsigned>(line), shown, assert_log_text[0] ? " (detail: " : "",
                assert_log_text[0] ? assert_log_text : "");
  if (assert_log_text[0]) {
    std::size_t length = std::strlen(report);
    if (length + 1 < sizeof report) std::memcpy(report + length, ")", 2);
  }
  assert_log_text[0] = '\0';
  thread_handler(thread_handler_context, report);
}

void myassert(const char* condition, const char* module_id, std::uint16_t line) {
  if (thread_handler) {
    hand_over(condition, module_id, line);
    return;
  }
  if (quiet_reports) {
    ++quiet_count;
    assert_log_text[0] = '\0';
    return;
  }
  std::time_t now = std::time(nullptr);
  char shown[MYASSERT_CONDITION_SIZE];
  condition_shown(condition, shown);
  char time_text[CALENDAR_TEXT_SIZE];
  calendar_text(now, time_text, sizeof time_text);

  char report[REPORT_TEXT_SIZE];
  std::snprintf(report, sizeof report, "%s%s, line: %u\nFailed assertion: %s\n", time_text,
                module_id ? module_id : "", static_cast<unsigned>(line), shown);

  std::FILE* error_file = open_error_file();
  std::FILE* target = error_file ? error_file : stderr;
  write_report(target, report);
  std::fprintf(target, "Build level: %s\n", MYASSERT_BUILD_LEVEL);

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

void myassert_set_quiet(bool quiet) { quiet_reports = quiet; }

myassert_handler myassert_set_thread_handler(myassert_handler handler, void* context, void** previous_context) {
  myassert_handler previous = thread_handler;
  if (previous_context) *previous_context = thread_handler_context;
  thread_handler = handler;
  thread_handler_context = context;
  return previous;
}

unsigned myassert_take_quiet_count() {
  unsigned count = quiet_count;
  quiet_count = 0;
  return count;
}

}  // namespace qmt
