// The in-memory message tables and the loader of the catalog file. The tables own every
// message text for the life of the process: msg_list holds the texts as stored, and
// msg_list_no_0 the same texts without their "%0" markers (shared where a text has none).
#pragma once

#include <cstdint>

#include "catalog/msg.h"
#include "diag/qmt.h"

namespace qmt {

// The text comes first so an entry packs into 16 bytes: the table of a catalog must fit
// one block of the memory layer.
struct msg_entry {
  char* text;
  msg_index_t index;
  std::uint8_t show_number;
};

extern msg_entry* msg_list;
extern msg_entry* msg_list_no_0;
extern std::uint32_t msg_list_count;
extern flag_t msg_file_loaded;
// Changes whenever the tables change (made, filled, loaded, released), so a text expanded
// from them can be kept for as long as this value stays the same.
extern std::uint32_t msg_tables_generation;

// Allocates both tables for count cleared entries, releasing any tables held before.
// QMT_RC_OUT_OF_MEMORY when a table does not fit a block of the memory layer.
rc_t msgfile_tables_new(std::uint32_t count);

// Stores record i in both tables. text comes from mem_alloc and belongs to the tables
// from now on, also when the "%0"-free copy cannot be made (QMT_RC_OUT_OF_MEMORY).
// REQUIRES: i < msg_list_count.
rc_t msgfile_add_record(std::uint32_t i, msg_index_t index, char* text, std::uint8_t show_number);

// Lets the lookups search the tables.
void msg_set_loaded();

// Releases both tables and every text they hold; lookups afterwards find nothing.
void msgfile_unload();

}  // namespace qmt
