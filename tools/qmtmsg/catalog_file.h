// Binary catalogs for the catalog tool: writing through the library's file header and
// CRC-protected file layer, and reading back with every check a catalog must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/qmtmsg/catalog_entry.h"

namespace qmtmsg {

// Writes the catalog to a file of the caller's own (it needs a file it can go back into
// for the CRC); false with a reason in error when it cannot be written.
// The catalog's notice is notice (the built-in one when empty).
bool write_catalog(const Entries& entries, const std::string& path, std::string& error,
                   const std::string& notice = "");

// What was read from a catalog's bytes: the records, where each began, and where the
// last one ended.
struct Catalog {
  std::string notice;  // as stored
  Entries entries;
  std::vector<std::size_t> offsets;
  std::size_t end = 0;
};

// Reads the layout (CRC, notice, marker, type, count, records); the first fault ends the
// reading and is the one problem added.
Catalog read_catalog(const std::vector<std::uint8_t>& bytes, Problems& problems);

// The rules a readable catalog must also keep: numbers 1..32000 in ascending order, the
// sentinel last, the version "1000", texts the loader can hold, nothing behind the last
// record (file_size bytes in all). Adds one problem per rule broken.
void check_rules(const Catalog& catalog, std::size_t file_size, Problems& problems);

}  // namespace qmtmsg
