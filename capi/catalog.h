// The C interface's catalogs: a catalog file read whole through the catalog's raw view
// into tables of its own (never the process's), so that handles with different catalogs
// expand their messages side by side. A catalog owns its tables and every text in them;
// it is not changed after it is made, so any number of threads may read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/msgfile.h"

struct prtrec_catalog {
  qmt::msg_tables tables;
  char* path;           // malloc'd
  std::uint64_t serial;  // a number no other catalog of the process has had
};

namespace qmt {

// The room of a message expanded: as much as the log tool gives it.
inline constexpr std::uint32_t CAPI_EXPANSION_SIZE = 40000;

// The installed catalog's path, found from the library's own file; false where it cannot
// be found (the text says why).
bool capi_installed_catalog(char* path, std::size_t size);

// Copies *text (its length) into buffer (size bytes) with its terminator: PRTREC_OK, or
// PRTREC_E_RANGE with nothing useful written; *needed is length + 1 where not null.
int capi_copy_out(const char* text, std::size_t length, char* buffer, std::size_t size, std::size_t* needed);

// Puts catalog's tables in place of the process's for the report formatter, unless they
// are there already. REQUIRES: the report lock held.
bool capi_process_tables_from(const prtrec_catalog* catalog);

}  // namespace qmt
