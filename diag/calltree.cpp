#include "diag/calltree.h"

#include <cstring>
#include <ctime>

#include "diag/mem.h"
#include "diag/myassert.h"
#include "diag/qmt.h"
#include "driver/gwrite.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/file.h"

namespace qmt {

static const char module_id[] = "&(#) calltree.cpp V1.0, 22-Dec-26";

// How a slot that lost its name in a failed copy is shown.
static const char missing_name[] = "(no name)";

// Registry of the traces made in threaded mode, a plain linked list.
struct calltree_node {
  calltree_desc* desc;
  calltree_node* next;
};
struct calltree_registry {
  calltree_node* first;
};

static calltree_desc* running = nullptr;
static std::uint32_t running_excess = 0;  // enters past CALLTREE_MAX_CALLS
static int calltree_initialized = 0;
static int calltree_threaded = 0;
static calltree_registry* registry = nullptr;
static std::uint32_t next_thread_number = 1;

// The names a record can really hold, whatever its count says.
static std::uint32_t held_names(const calltree_desc* desc) {
  return desc->call_index < CALLTREE_MAX_CALLS ? desc->call_index : CALLTREE_MAX_CALLS;
}

static const char* shown_name(const char* name) { return name ? name : missing_name; }

static void release_owned_names(calltree_desc* desc) {
  if (desc->names_owned != 1) return;
  std::uint32_t n = held_names(desc);
  for (std::uint32_t i = 0; i < n; ++i) {
    mem_free(const_cast<char*>(desc->names[i]), module_id, __LINE__);
    desc->names[i] = nullptr;
  }
}

static void registry_add(calltree_desc* desc) {
  auto* node = static_cast<calltree_node*>(mem_alloc_raw(sizeof(calltree_node)));
  if (!node) return;
  node->desc = desc;
  node->next = registry->first;
  registry->first = node;
}

static void registry_remove(const calltree_desc* desc) {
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
  if (!running) return;
  calltree_initialized = 1;
  if (calltree_threaded == 1 && registry) {
    running->thread_number = next_thread_number++;
    registry_add(running);
  }
}

void calltree_cleanup() {
  if (!running) return;
  calltree_desc* calltree_desc = running;
  QMT_ASSERT(calltree_desc->call_index == 0);
  if (calltree_threaded == 1 && registry) registry_remove(calltree_desc);
  calltree_delete(calltree_desc);
  running = nullptr;
  running_excess = 0;
}

void calltree_enter(const char* name) {
  if (!running) return;
  if (running->call_index < CALLTREE_MAX_CALLS)
    running->names[running->call_index++] = name;
  else
    ++running_excess;
}

void calltree_leave(const char* /*name*/) {
  if (!running) return;
  if (running_excess > 0)
    --running_excess;
  else if (running->call_index > 0)
    --running->call_index;
}

void calltree_copy_current(calltree_desc* dest) {
  if (!running || !dest) return;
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
  release_owned_names(desc);
  desc->names_owned = 0;
  desc->call_index = 0;
}

void calltree_copy(calltree_desc* dest, const calltree_desc* source) {
  if (!dest || !source || dest == source) return;
  calltree_reset(dest);
  dest->names_owned = source->names_owned;
  std::uint32_t n = held_names(source);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* name = source->names[i];
    if (source->names_owned != 1 || !name) {
      dest->names[i] = name;
      continue;
    }
    std::size_t size = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(size <= MEM_MAX_BLOCK ? mem_alloc(static_cast<std::uint32_t>(size), module_id, __LINE__)
                                                         : nullptr);
    if (!copy) {
      QMT_ASSERT(ASSERT_FALSE);
      dest->names[i] = nullptr;
      continue;
    }
    std::memcpy(copy, name, size);
    dest->names[i] = copy;
  }
  dest->call_index = n;
}

void calltree_format(const calltree_desc* desc, char* buffer, std::uint32_t buffer_size) {
  static const char heading[] = "Call traceback:\n";
  if (!desc || !buffer || buffer_size <= sizeof heading || desc->call_index == 0) return;
  std::size_t used = str_copy(buffer, buffer_size, heading);
  std::uint32_t n = held_names(desc);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* name = shown_name(desc->names[i]);
    if (used + std::strlen(name) + 9 < buffer_size)
      used = str_append_format(buffer, buffer_size, "%6lu %s\n", static_cast<unsigned long>(i), name);
  }
}

void calltree_print_desc(const calltree_desc* desc, std::FILE* stream) {
  if (calltree_initialized != 1 || !desc) {
    gwrite_file(stream, "Calltree not initialized.\n");
    return;
  }
  gwrite_file(stream, "Call traceback:\n");
  std::uint32_t n = held_names(desc);
  for (std::uint32_t i = 0; i < n; ++i)
    gwrite_file(stream, "%6lu %s\n", static_cast<unsigned long>(i), shown_name(desc->names[i]));
}

void calltree_dump_thread(const calltree_desc* desc) {
  if (!desc) return;
  char time_text[26];
  calendar_text(std::time(nullptr), time_text, sizeof time_text);
  char trace[4096] = "";
  calltree_format(desc, trace, sizeof trace);
  std::FILE* dump = std::fopen("endpoint.dbg", "a");
  std::FILE* target = dump ? dump : stdout;
  gwrite_file(target, "Endpoint thread %d state at:  %s\n", static_cast<int>(desc->thread_number), time_text);
  gwrite_file(target, "%s\n", trace);
  if (dump) std::fclose(dump);
}

// ---- Storing traces: inside status records (file) and one-line forms (buffer) ----

static const char op_calltree_save[] = "calltree_save";
static const char op_calltree_load[] = "calltree_load";
static const char op_calltree_store_in_buffer[] = "calltree_store_in_buffer";
static const char op_calltree_get_from_buffer[] = "calltree_get_from_buffer";

static const char* stored_name(const char* name) { return name ? name : ""; }

static std::uint32_t string_field_size(const char* name) {
  std::size_t length = std::strlen(stored_name(name));
  if (length > CONVERT_MAX_STRING_LENGTH) length = CONVERT_MAX_STRING_LENGTH;
  return static_cast<std::uint32_t>(length) + CONVERT_STRING_OVERHEAD;
}

// Empties a record about to be loaded. Owned names held before are released rather than
// lost; names_owned changes only when a name arrives.
static void clear_for_load(calltree_desc* desc) {
  std::uint8_t names_owned = desc->names_owned;
  calltree_reset(desc);
  desc->names_owned = names_owned;
}

rc_t calltree_save(const calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc) {
  calltree_guard guard(op_calltree_save);
  QMT_ASSERT(calltree_desc != NULL);
  if (calltree_desc == NULL) return QMT_RC_ERROR;
  std::uint32_t n = held_names(calltree_desc);
  rc_t rc = convert_save_int16(static_cast<std::uint16_t>(n), file_desc, status_desc);
  for (std::uint32_t i = 0; i < n && rc == QMT_RC_OKAY; ++i)
    rc = convert_save_string(stored_name(calltree_desc->names[i]), file_desc, status_desc);
  return rc;
}

rc_t calltree_load(calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc) {
  calltree_guard guard(op_calltree_load);
  QMT_ASSERT(calltree_desc != NULL);
  if (calltree_desc == NULL) return QMT_RC_ERROR;
  clear_for_load(calltree_desc);

  rc_t rc = QMT_RC_OKAY;
  std::uint32_t count = convert_load_int16(&rc, file_desc, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  if (count > CALLTREE_MAX_CALLS) {
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  }
  calltree_desc->call_index = count;
  for (std::uint32_t i = 0; i < count && rc == QMT_RC_OKAY; ++i) {
    calltree_desc->names_owned = 1;
    char* name = nullptr;
    rc = convert_load_newstr(&name, file_desc, status_desc);
    if (rc != QMT_RC_OKAY) {
      mem_free(name, module_id, __LINE__);
      name = nullptr;
      calltree_desc->call_index = i;
    }
    calltree_desc->names[i] = name;
  }
  return rc;
}

void calltree_store_in_buffer(const calltree_desc* calltree_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted) {
  calltree_guard guard(op_calltree_store_in_buffer);
  if (bytes_converted == nullptr) return;
  *bytes_converted = 0;
  if (calltree_desc == nullptr || buffer == nullptr) return;

  // Sized first, so that a trace too large for the buffer is stored as a shorter but
  // well-formed trace instead of running past the buffer.
  std::uint32_t n = held_names(calltree_desc);
  std::uint32_t total = INT16_SIZE;
  std::uint32_t fitting = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    total += string_field_size(calltree_desc->names[i]);
    if (total <= buffer_size && fitting == i) ++fitting;
  }
  *bytes_converted = total;
  QMT_ASSERT(*bytes_converted <= buffer_size);
  *bytes_converted = 0;
  if (buffer_size < INT16_SIZE) return;

  convert_store_int16_in_buffer(static_cast<std::uint16_t>(fitting), buffer);
  *bytes_converted = INT16_SIZE;
  for (std::uint32_t i = 0; i < fitting; ++i)
    *bytes_converted += convert_store_string_in_buffer(stored_name(calltree_desc->names[i]), buffer + *bytes_converted);
}

// True when size bytes from *bytes_converted on lie inside the buffer, and then steps
// over them; otherwise the overrun is reported and nothing is taken.
static bool buffer_take(std::uint32_t* bytes_converted, std::uint32_t size, std::uint32_t buffer_size) {
  std::uint32_t before = *bytes_converted;
  *bytes_converted += size;
  QMT_ASSERT(*bytes_converted <= buffer_size);
  if (*bytes_converted <= buffer_size) return true;
  *bytes_converted = before;
  return false;
}

void calltree_get_from_buffer(calltree_desc* calltree_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted) {
  calltree_guard guard(op_calltree_get_from_buffer);
  if (bytes_converted == nullptr) return;
  *bytes_converted = 0;
  if (calltree_desc == nullptr || buffer == nullptr) return;
  clear_for_load(calltree_desc);

  if (!buffer_take(bytes_converted, INT16_SIZE, buffer_size)) return;
  std::uint32_t count = convert_get_int16_from_buffer(buffer);
  QMT_ASSERT(count <= CALLTREE_MAX_CALLS);
  if (count > CALLTREE_MAX_CALLS) return;

  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t at = *bytes_converted;
    // A field's own count says how far it reaches; a damaged one is just its count.
    std::uint32_t field = INT16_SIZE;
    if (at + INT16_SIZE <= buffer_size) {
      std::uint32_t stored = get_be16(buffer + at);
      if (stored > field) field = stored;
    }
    if (!buffer_take(bytes_converted, field, buffer_size)) break;
    char* name = nullptr;
    convert_get_newstr_from_buffer(&name, buffer + at);
    calltree_desc->names_owned = 1;
    calltree_desc->names[i] = name;
    calltree_desc->call_index = i + 1;
  }
}

}  // namespace qmt
