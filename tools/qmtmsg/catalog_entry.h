// One message of a catalog as the catalog tool handles it, and the limits a catalog
// must keep so that the library's loader can hold it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_raw.h"
#include "storage/convert.h"

namespace qmtmsg {

struct Entry {
  std::int64_t number = 0;      // as written or stored; 1..32000 in a good catalog
  std::string text;             // raw bytes, never a zero byte
  std::uint8_t show_number = 0; // nonzero: expansions start with the number prefix
  int line = 0;                 // source line of the entry (0 when read from a catalog)
};

inline constexpr std::int64_t MIN_NUMBER = 1;
inline constexpr std::int64_t SENTINEL = qmt::CATALOG_SENTINEL;
inline constexpr std::int64_t VERSION_NUMBER = qmt::MSG_CATALOG_VERSION;
inline constexpr const char* VERSION_TEXT = qmt::MSGCHECK_VERSION;
// What the loader can hold: the longest text, the most records.
inline constexpr std::size_t MAX_TEXT_LENGTH = qmt::CATALOG_MAX_TEXT_LENGTH;
inline constexpr std::size_t MAX_ENTRIES = qmt::CATALOG_MAX_RECORDS;
// The bytes of MAX_ENTRIES records with the longest texts: number, string field, flag.
inline constexpr std::size_t MAX_ENTRIES_BYTES = MAX_ENTRIES * (4 + qmt::CONVERT_STRING_OVERHEAD + MAX_TEXT_LENGTH + 1);

// One complaint about an input, with the place it refers to (a source line, or a byte
// offset and record number in a catalog).
struct Problem {
  std::string where;
  std::string what;
};

using Entries = std::vector<Entry>;
using Problems = std::vector<Problem>;

}  // namespace qmtmsg
