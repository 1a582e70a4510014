// Call trace: the stack of names of the library operations that are running, and
// records holding snapshots of it. A record owns its name texts only when names_owned
// is 1 (loaded or copied from an owning record); otherwise it refers to constant names.
// Records come from the raw memory pair; owned names, like every loaded string, from
// the checked pair.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qmt {

inline constexpr std::uint32_t CALLTREE_MAX_CALLS = 40;

struct calltree_desc {
  const char* names[CALLTREE_MAX_CALLS];
  std::uint32_t call_index;
  std::uint32_t thread_number;
  std::uint8_t names_owned;
};

// Running trace.
void calltree_init();
// REQUIRES: the running trace is empty ("calltree_desc->call_index == 0", reported).
void calltree_cleanup();
// Past CALLTREE_MAX_CALLS names the trace stops recording and counts the excess.
void calltree_enter(const char* name);
void calltree_leave(const char* name);
void calltree_copy_current(calltree_desc* dest);
void calltree_format_current(char* buffer, std::uint32_t buffer_size);
void calltree_print(std::FILE* stream);
void calltree_set_threaded(std::uint8_t flag);
void calltree_dump_all();
// True once calltree_init created a running trace (never cleared).
bool calltree_is_initialized();

// Records.
calltree_desc* calltree_new();
void calltree_delete(calltree_desc* desc);
void calltree_reset(calltree_desc* desc);
void calltree_copy(calltree_desc* dest, const calltree_desc* source);
// Leaves the buffer untouched when it has 17 bytes or fewer or the trace is empty.
void calltree_format(const calltree_desc* desc, char* buffer, std::uint32_t buffer_size);
void calltree_print_desc(const calltree_desc* desc, std::FILE* stream);
void calltree_dump_thread(const calltree_desc* desc);

// Enters an operation's name for the lifetime of the guard, so it leaves on every way out.
class calltree_guard {
 public:
  explicit calltree_guard(const char* name) : name_(name) { calltree_enter(name); }
  ~calltree_guard() { calltree_leave(name_); }
  calltree_guard(const calltree_guard&) = delete;
  calltree_guard& operator=(const calltree_guard&) = delete;

 private:
  const char* name_;
};

}  // namespace qmt

// ---- Storing traces: inside status records (file) and one-line forms (buffer) ----
// Layout: int16 count, then each name as a string field, outermost first.

#include "diag/qmt.h"

namespace qmt {

struct file_desc;
struct status_desc;

rc_t calltree_save(const calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc);
// Replaces the record's names with owned copies of the stored ones. A stored count above
// CALLTREE_MAX_CALLS is QMT_RC_ERROR with message 114; after a failed load call_index
// counts only the names that arrived.
rc_t calltree_load(calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc);
// A trace that does not fit buffer_size is reported and stored cut to the names that fit.
void calltree_store_in_buffer(const calltree_desc* calltree_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted);
// Fields reaching past buffer_size, and counts above CALLTREE_MAX_CALLS, are reported
// and not taken.
void calltree_get_from_buffer(calltree_desc* calltree_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted);

}  // namespace qmt
