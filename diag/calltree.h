// Call trace: the stack of names of the library operations that are running, and
// records holding snapshots of it. A record owns its name texts only when names_owned
// is 1 (loaded or copied from an owning record); otherwise it refers to constant names.
// Records come from the raw memory pair; owned names, like every loaded string, from
// the checked pair. Storing a record in a file or a line is status/calltree_store's job.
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
  // Kept by the record loader (status/calltree_store): the bytes of the block names[i]
  // owns, so a later name up to that size goes into the same block; 0 where not known.
  // calltree_reset clears them, so every other way of setting names leaves them 0.
  std::uint32_t name_sizes[CALLTREE_MAX_CALLS];
};

// Operations taking a record accept nullptr and then do nothing (print_desc says the
// trace is not initialized). A slot without a name is shown as "(no name)".

// ---- The running trace ----

// Creates the running trace; in threaded mode it is registered under the next number.
void calltree_init();
// Releases the running trace. REQUIRES: it is empty ("calltree_desc->call_index == 0",
// reported).
void calltree_cleanup();
// The running trace and the enters counted past CALLTREE_MAX_CALLS. Only the operations
// below change them; they are visible here so that entering and leaving, which every
// library operation does, are inlined.
struct calltree_running_state {
  calltree_desc* desc;
  std::uint32_t excess;
};
extern calltree_running_state calltree_running;

// Pushes name (a constant text); past CALLTREE_MAX_CALLS names the trace stops recording
// and counts the excess, so leaving stays balanced.
inline void calltree_enter(const char* name) {
  calltree_desc* running = calltree_running.desc;
  if (!running) return;
  if (running->call_index < CALLTREE_MAX_CALLS)
    running->names[running->call_index++] = name;
  else
    ++calltree_running.excess;
}
// Pops the innermost name (or one counted excess entry); name is not compared.
inline void calltree_leave(const char* /*name*/) {
  calltree_desc* running = calltree_running.desc;
  if (!running) return;
  if (calltree_running.excess > 0)
    --calltree_running.excess;
  else if (running->call_index > 0)
    --running->call_index;
}
// Makes dest a snapshot of the running trace: its name pointers, not owned.
void calltree_copy_current(calltree_desc* dest);
// calltree_format of the running trace.
void calltree_format_current(char* buffer, std::uint32_t buffer_size);
// calltree_print_desc of the running trace.
void calltree_print(std::FILE* stream);
// With flag 1, turns on the registry of traces made by later calltree_init calls.
void calltree_set_threaded(std::uint8_t flag);
// calltree_dump_thread of every registered trace.
void calltree_dump_all();
// True once calltree_init created a running trace (never cleared).
bool calltree_is_initialized();

// ---- Records ----

// A new empty record, or nullptr when memory is short.
calltree_desc* calltree_new();
// Releases the record and the names it owns.
void calltree_delete(calltree_desc* desc);
// Empties the record, releasing the names it owns.
void calltree_reset(calltree_desc* desc);
// Replaces dest's names with source's, copying the texts when source owns its own; a
// failed copy is reported and leaves its slot without a name.
void calltree_copy(calltree_desc* dest, const calltree_desc* source);
// "Call traceback:\n" and one "%6lu %s\n" line per name that fits. Leaves the buffer
// untouched when it has 17 bytes or fewer or the trace is empty. Returns the characters
// written; *longest_line (where given) receives the characters of the longest line
// without its line feed, or more (a name that holds a line feed makes shorter lines than
// its length), 0 where nothing was written.
std::size_t calltree_format(const calltree_desc* desc, char* buffer, std::uint32_t buffer_size,
                            std::size_t* longest_line = nullptr);
// Writes the heading and every name's line to stream, the heading also for an empty trace.
void calltree_print_desc(const calltree_desc* desc, std::FILE* stream);
// Appends the record with the time to "endpoint.dbg" (standard output when it cannot be
// opened).
void calltree_dump_thread(const calltree_desc* desc);

// The names the record really holds, whatever its count says.
inline std::uint32_t calltree_held_names(const calltree_desc* desc) {
  return desc->call_index < CALLTREE_MAX_CALLS ? desc->call_index : CALLTREE_MAX_CALLS;
}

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

// A guard for the rest of the block under the enclosing function's own name (__func__),
// as nearly every operation is named; one named otherwise uses calltree_guard itself.
#define QMT_CALL_TRACE() ::qmt::calltree_guard qmt_call_trace_guard_(__func__)

}  // namespace qmt
