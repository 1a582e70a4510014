// Non-fatal assertions: a failed check appends a report (time, module, line, condition,
// pending detail, call trace) to the error file and repeats it on standard error.
// The only state is the pending detail text set by myassert_log and the handler, both
// per thread, and the quiet switch of the tools.
#pragma once

#include <cstdint>

namespace qmt {

// Condition of a branch that must never be reached: QMT_ASSERT(ASSERT_FALSE).
inline constexpr bool ASSERT_FALSE = false;

inline constexpr char MYASSERT_BUILD_LEVEL[] = "1000";
inline constexpr unsigned MYASSERT_DETAIL_SIZE = 512;
inline constexpr unsigned MYASSERT_CONDITION_SIZE = 201;

// Writes the report of a failed check; the caller goes on afterwards.
void myassert(const char* condition, const char* module_id, std::uint16_t line);

// Stores the formatted detail (cut to 511 characters) for the next report; returns 0,
// so that "cond || myassert_log(...)" fails with the detail attached.
int myassert_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The pending detail, empty when none is waiting (for the tests).
const char* myassert_pending_detail();

// While quiet, a failed check writes no report and is only counted: for a tool that
// reads foreign files through the library and reports what it finds in its own words.
void myassert_set_quiet(bool quiet);
// The failed checks since the last call, while quiet; the count starts again at 0.
unsigned myassert_take_quiet_count();

// Receives the report of a failed check in one line, in place of the error file and
// standard error, on the thread that set it: for a library whose caller decides where its
// diagnostics go. A handler comes before the quiet switch.
using myassert_handler = void (*)(void* context, const char* report);
// Sets this thread's handler (null: none) and returns the one before, with its context in
// *previous_context where that is not null.
myassert_handler myassert_set_thread_handler(myassert_handler handler, void* context, void** previous_context);

}  // namespace qmt

// Reports the condition's source text, this module's identification text and the line.
// Needs a `module_id` text in scope.
#define QMT_ASSERT(cond) QMT_ASSERT_AS(cond, #cond)
// As QMT_ASSERT where the report's condition text is not the C++ that checks it.
#define QMT_ASSERT_AS(cond, text) \
  ((cond) ? (void)0 : ::qmt::myassert(text, module_id, static_cast<std::uint16_t>(__LINE__)))
