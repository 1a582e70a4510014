// The in-memory message tables (msgfile.cpp) and the loader of the catalog file
// (msgfile_load.cpp). The tables own every message text for the life of the process:
// msg_list holds the texts as stored, and msg_list_no_0 the same texts without their
// "%0" markers (shared where a text has none).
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

// Tables held apart from the process's (a library handle's catalog), sorted by number,
// each text terminated; list_no_0 as msg_list_no_0. Their owner keeps and releases them.
struct msg_tables {
  msg_entry* list;
  msg_entry* list_no_0;
  std::uint32_t count;
};

// msg_text_or_null and msg_load_external over such tables (null: none), without a
// report and without the process's tables.
const char* msg_text_in(const msg_tables* tables, msg_index_t index);
void msg_load_external_in(const msg_tables* tables, msg_index_t index, char* buffer, std::uint32_t buffer_size,
                          const char* const* repl_list, std::uint32_t count);

// The text with every "%0" and one line feed directly behind it left out (mem_alloc'd),
// or text itself when it holds no "%0"; nullptr when the copy cannot be allocated.
char* msgfile_strip_no_break_markers(char* text);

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

// Releases both tables and every text they hold (a shared text once); lookups afterwards
// find nothing. msgfile_unload is the same with its call-trace entry, for callers outside.
void msgfile_tables_release();
void msgfile_unload();

// Catalog file names of the product types 1 to 6: upper case as texts show them, lower
// case as the file is opened. nullptr for any other product type.
const char* msgfile_catalog_name(std::uint8_t product, bool upper_case);

// Loads the catalog of the current product type from the program's directory into the
// tables and lets the lookups search them; the buffer becomes the empty text. On failure
// no tables are left and the buffer receives the failure text. A product type outside
// 1 to 6 fails with QMT_RC_ERROR without opening a file; a record count of 0 is a
// damaged catalog (QMT_RC_ERROR). REQUIRES: buffer != NULL, buffer_size >= 120.
rc_t msgfile_load(char* buffer, std::uint32_t buffer_size);
// Test-only: the primary message the last load recorded in its private status
// descriptor before it released it (MSG_UNINITIALIZED after a success).
msg_index_t msgfile_last_failure_message();

}  // namespace qmt
