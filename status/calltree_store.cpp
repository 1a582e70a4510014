#include "status/calltree_store.h"

#include <cstring>

#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "storage/convert.h"
#include "storage/cursor.h"
#include "storage/file.h"

namespace qmt {

static const char module_id[] = "&(#) calltree_store.cpp V1.0, 22-Dec-26";

// A slot without a name (after a failed copy) is stored as the empty name.
static const char* stored_name(const char* name) { return name ? name : ""; }

// Empties a record about to be loaded. Owned names held before are released rather than
// lost; names_owned changes only when a name arrives.
static void clear_for_load(calltree_desc* desc) {
  std::uint8_t names_owned = desc->names_owned;
  calltree_reset(desc);
  desc->names_owned = names_owned;
}

rc_t calltree_save(const calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(calltree_desc != nullptr, "calltree_desc != NULL");
  if (calltree_desc == nullptr) return QMT_RC_ERROR;
  std::uint32_t n = calltree_held_names(calltree_desc);
  rc_t rc = convert_save_int16(static_cast<std::uint16_t>(n), file_desc, status_desc);
  for (std::uint32_t i = 0; i < n && rc == QMT_RC_OKAY; ++i)
    rc = convert_save_string(stored_name(calltree_desc->names[i]), file_desc, status_desc);
  return rc;
}

// Gives back the owned name blocks of slots from to end, which no loaded name took.
static void release_unused(calltree_desc* desc, std::uint32_t from, std::uint32_t end) {
  for (std::uint32_t i = from; i < end; ++i) {
    mem_free(const_cast<char*>(desc->names[i]), module_id, __LINE__);
    desc->names[i] = nullptr;
    desc->name_sizes[i] = 0;
  }
}

// The bytes of the block slot i owns: as the loader noted them, or at least its text and
// terminator where it did not (a name copied in). 0 for a slot that owns none.
static std::uint32_t block_size(const calltree_desc* desc, std::uint32_t i, const char* name) {
  if (name == nullptr) return 0;
  return desc->name_sizes[i] != 0 ? desc->name_sizes[i] : static_cast<std::uint32_t>(std::strlen(name)) + 1;
}

// Loads the name of slot i, into the block the slot owns from the previous load where the
// name fits the block's size (so a slot's block only grows, to the longest name it met);
// a name that fails leaves the slot empty and the trace ending before it.
static rc_t load_name(calltree_desc* desc, std::uint32_t i, bool slot_owned, file_desc* file_desc,
                      status_desc* status_desc) {
  char* block = slot_owned ? const_cast<char*>(desc->names[i]) : nullptr;
  std::uint32_t capacity = block_size(desc, i, block);
  char* name = block;
  desc->names_owned = 1;
  rc_t rc = convert_load_reusing(&name, capacity, file_desc, status_desc);
  if (rc != QMT_RC_OKAY) {
    mem_free(name, module_id, __LINE__);
    name = nullptr;
    desc->call_index = i;
  }
  // A new block holds its name and terminator exactly.
  desc->name_sizes[i] = name == nullptr ? 0 : name == block ? capacity : static_cast<std::uint32_t>(std::strlen(name)) + 1;
  desc->names[i] = name;
  return rc;
}

rc_t calltree_load(calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(calltree_desc != nullptr, "calltree_desc != NULL");
  if (calltree_desc == nullptr) return QMT_RC_ERROR;
  // The blocks of the names owned before are used again where the new names fit them.
  std::uint32_t owned = calltree_desc->names_owned ? calltree_held_names(calltree_desc) : 0;
  if (owned == 0) clear_for_load(calltree_desc);
  calltree_desc->call_index = 0;

  rc_t rc = QMT_RC_OKAY;
  std::uint32_t count = convert_load_int16(&rc, file_desc, status_desc);
  // A stored count beyond what a trace holds is damage: reported, and the record refused.
  if (rc == QMT_RC_OKAY) QMT_ASSERT_AS(count <= CALLTREE_MAX_CALLS, "calltree_desc->call_index <= CALLTREE_MAX_CALLS");
  if (rc == QMT_RC_OKAY && count > CALLTREE_MAX_CALLS)
    rc = status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  std::uint32_t i = 0;
  if (rc == QMT_RC_OKAY) {
    calltree_desc->call_index = count;
    for (; i < count && rc == QMT_RC_OKAY; ++i) rc = load_name(calltree_desc, i, i < owned, file_desc, status_desc);
  }
  release_unused(calltree_desc, i, owned);
  return rc;
}

// The name of slot i from memory, as load_name takes it from the file; a new block has
// room for a slightly longer name of the next record.
static bool take_name(calltree_desc* desc, std::uint32_t i, bool slot_owned, status_raw_text text) {
  char* block = slot_owned ? const_cast<char*>(desc->names[i]) : nullptr;
  std::uint32_t capacity = block_size(desc, i, block);
  desc->names_owned = 1;
  char* name = block;
  if (block == nullptr || text.length >= capacity) {
    mem_free(block, module_id, __LINE__);
    capacity = mem_text_block_size(text.length);
    name = static_cast<char*>(mem_alloc(capacity, module_id, __LINE__));
  }
  if (name == nullptr) {
    desc->call_index = i;
    desc->names[i] = nullptr;
    desc->name_sizes[i] = 0;
    return false;
  }
  std::memcpy(name, text.bytes, text.length);
  name[text.length] = '\0';
  desc->names[i] = name;
  desc->name_sizes[i] = capacity;
  return true;
}

bool calltree_take_names(calltree_desc* calltree_desc, const status_raw_text* names, std::uint32_t count) {
  std::uint32_t owned = calltree_desc->names_owned ? calltree_held_names(calltree_desc) : 0;
  if (owned == 0) clear_for_load(calltree_desc);
  calltree_desc->call_index = count;
  bool taken = true;
  std::uint32_t i = 0;
  for (; i < count && taken; ++i) taken = take_name(calltree_desc, i, i < owned, names[i]);
  release_unused(calltree_desc, i, owned);
  return taken;
}

void calltree_store_in_buffer(const calltree_desc* calltree_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  if (bytes_converted == nullptr) return;
  *bytes_converted = 0;
  if (calltree_desc == nullptr || buffer == nullptr) return;

  // The count goes in first as a placeholder and is set to the names that fit, so a trace
  // too large for the buffer is stored as a shorter but well-formed trace.
  write_cursor cursor = cursor_writer(buffer, buffer_size);
  std::uint32_t n = calltree_held_names(calltree_desc);
  std::uint32_t stored = 0;
  bool fits = cursor_put_int16(&cursor, 0);
  while (fits && stored < n && cursor_put_string(&cursor, stored_name(calltree_desc->names[stored]))) ++stored;
  QMT_ASSERT_AS(fits && stored == n, "*bytes_converted <= buffer_size");
  if (!fits) return;
  write_cursor count = cursor_writer(buffer, buffer_size);
  cursor_put_int16(&count, static_cast<std::uint16_t>(stored));
  *bytes_converted = cursor.offset;
}

void calltree_get_from_buffer(calltree_desc* calltree_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  if (bytes_converted == nullptr) return;
  *bytes_converted = 0;
  if (calltree_desc == nullptr || buffer == nullptr) return;
  clear_for_load(calltree_desc);

  read_cursor cursor = cursor_reader(buffer, buffer_size);
  std::uint16_t count = 0;
  bool taken = cursor_take_int16(&cursor, &count);
  QMT_ASSERT_AS(taken, "*bytes_converted <= buffer_size");
  if (!taken) return;
  *bytes_converted = cursor.offset;
  QMT_ASSERT(count <= CALLTREE_MAX_CALLS);
  if (count > CALLTREE_MAX_CALLS) return;

  for (std::uint32_t i = 0; i < count; ++i) {
    char* name = nullptr;
    taken = cursor_take_newstr(&cursor, &name);
    QMT_ASSERT_AS(taken, "*bytes_converted <= buffer_size");
    if (!taken) break;
    calltree_desc->names_owned = 1;
    calltree_desc->names[i] = name;
    calltree_desc->call_index = i + 1;
  }
  *bytes_converted = cursor.offset;
}

}  // namespace qmt
