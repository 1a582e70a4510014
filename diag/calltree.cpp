/*
 * Records the names of running operations in one process-wide trace and turns that trace, or any
 * record of the same type, into text. The inline enter and leave functions of the header push and
 * pop names on the record that calltree_init creates; snapshots borrow its name pointers, while
 * copies of an owning record duplicate the texts. In threaded mode each new running trace also
 * goes on a linked list that a dump walks, so the mode has to be switched on before calltree_init.
 */
#include "diag/calltree.h"

#include <cstring>
#include <ctime>

#include "diag/mem.h"
#include "diag/myassert.h"
#include "diag/qmt.h"

namespace qmt {

static const char module_id[] = "&(#) calltree.cpp V1.0, 22-Dec-26";

// How a slot that lost its name in a failed copy is shown.
static const char missing_name[] = "(no name)";

static const char heading[] = "Call traceback:\n";
// put_line builds this same layout by hand, so a change here has to be made there and in
// LINE_EXTRA too.
static constexpr char line_format[] = "%6lu %s\n";
// What a line needs beside its name: six columns, a blank, the line feed and room for
// the terminator. A line is written only while it needs less than the bytes left, so one
// byte stays spare.
static constexpr std::size_t LINE_EXTRA = 9;
static constexpr std::size_t DUMP_TEXT_SIZE = 4096;
static const char dump_file_name[] = "endpoint.dbg";

// Registry of the traces made in threaded mode, a plain linked list.
struct calltree_node {
  calltree_desc* desc;
  calltree_node* next;
};
struct calltree_registry {
  calltree_node* first;
};

calltree_running_state calltree_running = {nullptr, 0};
// These references alias the exported struct, so the code here and the inlined enter and leave
// work on the same pointer and count.
static calltree_desc*& running = calltree_running.desc;
static std::uint32_t& running_excess = calltree_running.excess;
static int calltree_initialized = 0;
static int calltree_threaded = 0;
static calltree_registry* registry = nullptr;
static std::uint32_t next_thread_number = 1;

static const char* shown_name(const char* name) { return name ? name : missing_name; }

static void release_owned_names(calltree_desc* desc) {
  // Names that are not owned are constant texts or belong to another record, and must not be freed
  // here.
  if (desc->names_owned != 1) return;
  std::uint32_t n = calltree_held_names(desc);
  for (std::uint32_t i = 0; i < n; ++i) {
    mem_free(const_cast<char*>(desc->names[i]), module_id, __LINE__);
    desc->names[i] = nullptr;
  }
}

// Without memory for a node the trace still runs; it is just absent from calltree_dump_all.
static void registry_add(calltree_desc* desc) {
  auto* node = static_cast<calltree_node*>(mem_alloc_raw(sizeof(calltree_node)));
  if (!node) return;
  node->desc = desc;
  node->next = registry->first;
  registry->first = node;
}

static void registry_remove(const calltree_desc* desc) {
  // link addresses the pointer that leads to the node, so the first node is unlinked the same way
  // as a later one.
  for (calltree_node** link = &registry->first; *link; link = &(*link)->next) {
    if ((*link)->desc == desc) {
      calltree_node* gone = *link;
      *link = gone->next;
      mem_free_raw(gone);
      return;
    }
  }
}

void calltree_init() {
  running = calltree_new();
  running_excess = 0;
  // With no record, running stays null and entering and leaving do nothing.
  if (!running) return;
  calltree_initialized = 1;
  if (calltree_threaded == 1 && registry) {
    running->thread_number = next_thread_number++;
    registry_add(running);
  }
}

void calltree_cleanup() {
  if (!running) return;
  QMT_ASSERT_AS(running->call_index == 0, "calltree_desc->call_index == 0");
  // The node goes before the record is deleted, or the list would keep a pointer to released
  // memory.
  if (calltree_threaded == 1 && registry) registry_remove(running);
  calltree_delete(running);
  running = nullptr;
  running_excess = 0;
}

void calltree_copy_current(calltree_desc* dest) {
  if (!running || !dest) return;
  // The reset comes first: it frees names dest owns while their pointers are still there, and
  // clears names_owned so the borrowed ones are not freed later.
  calltree_reset(dest);
  std::memcpy(dest->names, running->names, running->call_index * sizeof(const char*));
  dest->call_index = running->call_index;
}

void calltree_format_current(char* buffer, std::uint32_t buffer_size) {
  if (running) calltree_format(running, buffer, buffer_size);
}

void calltree_print(std::FILE* stream) { calltree_print_desc(running, stream); }

void calltree_set_threaded(std::uint8_t flag) {
  if (flag != 1) return;
  // A repeated call keeps the existing list and its traces.
  if (!registry) {
    registry = static_cast<calltree_registry*>(mem_alloc_raw(sizeof(calltree_registry)));
    if (registry) registry->first = nullptr;
  }
  calltree_threaded = registry ? 1 : 0;
}

void calltree_dump_all() {
  if (!registry) return;
  for (calltree_node* node = registry->first; node; node = node->next)
    calltree_dump_thread(node->desc);
}

bool calltree_is_initialized() { return calltree_initialized == 1; }

calltree_desc* calltree_new() {
  auto* desc = static_cast<calltree_desc*>(mem_alloc_raw(sizeof(calltree_desc)));
  if (!desc) return nullptr;
  std::memset(desc, 0, sizeof *desc);
  desc->call_index = 0;
  desc->names_owned = 0;
  return desc;
}

void calltree_delete(calltree_desc* desc) {
  if (!desc) return;
  release_owned_names(desc);
  mem_free_raw(desc);
}

void calltree_reset(calltree_desc* desc) {
  if (!desc) return;
  // Must run before the fields below are cleared, since it reads names_owned and call_index to
  // find what to free.
  release_owned_names(desc);
  std::memset(desc->name_sizes, 0, sizeof desc->name_sizes);
  desc->names_owned = 0;
  desc->call_index = 0;
}

void calltree_copy(calltree_desc* dest, const calltree_desc* source) {
  // Copying a record onto itself would release its names before they were read.
  if (!dest || !source || dest == source) return;
  calltree_reset(dest);
  dest->names_owned = source->names_owned;
  std::uint32_t n = calltree_held_names(source);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* name = source->names[i];
    if (source->names_owned != 1 || !name) {
      dest->names[i] = name;
      continue;
    }
    std::size_t size = std::strlen(name) + 1;
    // A text above MEM_MAX_BLOCK counts as a failed copy here, before its size is narrowed to 32
    // bits.
    auto* copy = static_cast<char*>(size <= MEM_MAX_BLOCK ? mem_alloc(static_cast<std::uint32_t>(size), module_id, __LINE__)
                                                         : nullptr);
    if (!copy) {
      QMT_ASSERT(ASSERT_FALSE);
      // The slot stays, empty, so later names keep their entry numbers; freeing it later is
      // harmless because mem_free ignores null.
      dest->names[i] = nullptr;
      continue;
    }
    str_copy(copy, size, name);
    dest->names[i] = copy;
  }
  dest->call_index = n;
}

// Writes one line of line_format at out by hand: every record's report has a dozen of
// them. The entry number (below CALLTREE_MAX_CALLS) is right-aligned in six columns.
// REQUIRES: room for length + LINE_EXTRA bytes at out. Returns the characters written.
static std::size_t put_line(char* out, std::uint32_t number, const char* name, std::size_t length) {
  static_assert(CALLTREE_MAX_CALLS <= 100, "entry numbers have two digits at most");
  put_digits(out, number, 6, ' ');
  out[6] = ' ';
  std::memcpy(out + 7, name, length);
  out[7 + length] = '\n';
  out[8 + length] = '\0';
  // The terminator is not counted, so the next line overwrites it: a name of 5 characters gives 6
  // + 1 + 5 + 1 = 13.
  return length + LINE_EXTRA - 1;
}

std::size_t calltree_format(const calltree_desc* desc, char* buffer, std::uint32_t buffer_size,
                            std::size_t* longest_line) {
  if (longest_line) *longest_line = 0;
  if (!desc || !buffer || buffer_size <= sizeof heading || desc->call_index == 0) return 0;
  std::size_t used = str_copy(buffer, buffer_size, heading);
  // Leaves out the terminator and the line feed: 17 - 2 = 15.
  std::size_t longest = sizeof heading - 2;
  std::uint32_t n = calltree_held_names(desc);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* name = shown_name(desc->names[i]);
    std::size_t length = std::strlen(name);
    // A name that does not fit is skipped, not the end of the loop, so a shorter one after it may
    // still appear and the numbers shown can have gaps. With 40 bytes and 16 used, a name of 14
    // characters fits (39 < 40) and one of 15 does not.
    if (used + length + LINE_EXTRA >= buffer_size) continue;
    used += put_line(buffer + used, i, name, length);
    // The entry number's six columns and a blank before the name.
    if (length + 7 > longest) longest = length + 7;
  }
  if (longest_line) *longest_line = longest;
  return used;
}

void calltree_print_desc(const calltree_desc* desc, std::FILE* stream) {
  if (!stream) return;
  if (calltree_initialized != 1 || !desc) {
    std::fputs("Calltree not initialized.\n", stream);
    return;
  }
  std::fputs(heading, stream);
  std::uint32_t n = calltree_held_names(desc);
  for (std::uint32_t i = 0; i < n; ++i)
    std::fprintf(stream, line_format, static_cast<unsigned long>(i), shown_name(desc->names[i]));
}

void calltree_dump_thread(const calltree_desc* desc) {
  if (!desc) return;
  char time_text[CALENDAR_TEXT_SIZE];
  calendar_text(std::time(nullptr), time_text, sizeof time_text);
  // Starts empty because calltree_format leaves the buffer untouched for an empty trace, and the
  // text is printed either way.
  char trace[DUMP_TEXT_SIZE] = "";
  calltree_format(desc, trace, sizeof trace);
  std::FILE* dump = std::fopen(dump_file_name, "a");
  std::FILE* target = dump ? dump : stdout;
  std::fprintf(target, "Endpoint thread %d state at:  %s\n", static_cast<int>(desc->thread_number), time_text);
  std::fprintf(target, "%s\n", trace);
  if (dump) std::fclose(dump);
}

}  // namespace qmt
