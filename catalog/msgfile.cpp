#include "catalog/msgfile.h"

// The in-memory message tables: made, filled record by record, released. The loader of
// the catalog file, which fills them, is msgfile_load.cpp.
#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) msgfile.cpp V1.0, 22-Dec-26";

msg_entry* msg_list = nullptr;
msg_entry* msg_list_no_0 = nullptr;
std::uint32_t msg_list_count = 0;
flag_t msg_file_loaded = bFALSE;
std::uint32_t msg_tables_generation = 1;

// The bytes of one table of count entries, computed without wrap-around; a size past
// the largest block reads as the first size above it, which the memory layer refuses.
static std::uint32_t table_size(std::uint32_t count) {
  std::uint64_t bytes = std::uint64_t{count} * sizeof(msg_entry);
  return bytes > MEM_MAX_BLOCK ? MEM_MAX_BLOCK + 1 : static_cast<std::uint32_t>(bytes);
}

void msgfile_tables_release() {
  for (std::uint32_t i = 0; i < msg_list_count; ++i) {
    char* stored = msg_list ? msg_list[i].text : nullptr;
    char* stripped = msg_list_no_0 ? msg_list_no_0[i].text : nullptr;
    if (stripped && stripped != stored) mem_free(stripped, module_id, __LINE__);
    mem_free(stored, module_id, __LINE__);
  }
  mem_free(msg_list, module_id, __LINE__);
  mem_free(msg_list_no_0, module_id, __LINE__);
  msg_list = nullptr;
  msg_list_no_0 = nullptr;
  msg_list_count = 0;
  msg_file_loaded = bFALSE;
  ++msg_tables_generation;
}

rc_t msgfile_tables_new(std::uint32_t count) {
  msgfile_tables_release();
  if (count == 0) return QMT_RC_OUT_OF_MEMORY;
  std::uint32_t bytes = table_size(count);
  msg_list = static_cast<msg_entry*>(mem_alloc(bytes, module_id, __LINE__));
  msg_list_no_0 = static_cast<msg_entry*>(mem_alloc(bytes, module_id, __LINE__));
  if (!msg_list || !msg_list_no_0) {
    mem_free(msg_list, module_id, __LINE__);
    mem_free(msg_list_no_0, module_id, __LINE__);
    msg_list = msg_list_no_0 = nullptr;
    return QMT_RC_OUT_OF_MEMORY;
  }
  std::memset(msg_list, 0, bytes);
  std::memset(msg_list_no_0, 0, bytes);
  msg_list_count = count;
  return QMT_RC_OKAY;
}

char* msgfile_strip_no_break_markers(char* text) {
  if (!std::strstr(text, "%0")) return text;
  std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(mem_alloc(static_cast<std::uint32_t>(length + 1), module_id, __LINE__));
  if (!copy) return nullptr;
  std::size_t out = 0;
  for (std::size_t in = 0; in < length; ++in) {
    if (text[in] == '%' && text[in + 1] == '0') {
      ++in;
      if (text[in + 1] == '\n') ++in;
      continue;
    }
    copy[out++] = text[in];
  }
  copy[out] = '\0';
  return copy;
}

rc_t msgfile_add_record(std::uint32_t i, msg_index_t index, char* text, std::uint8_t show_number) {
  QMT_ASSERT(i < msg_list_count);
  if (i >= msg_list_count || !msg_list || !msg_list_no_0) {
    mem_free(text, module_id, __LINE__);
    return QMT_RC_ERROR;
  }
  ++msg_tables_generation;
  msg_list[i] = {text, index, show_number};
  msg_list_no_0[i] = {text ? msgfile_strip_no_break_markers(text) : nullptr, index, show_number};
  if (text && !msg_list_no_0[i].text) return QMT_RC_OUT_OF_MEMORY;
  return QMT_RC_OKAY;
}

void msg_set_loaded() {
  msg_file_loaded = msg_list_count > 0 ? bTRUE : bFALSE;
  ++msg_tables_generation;
}

void msgfile_unload() {
  QMT_CALL_TRACE();
  msgfile_tables_release();
}

}  // namespace qmt
