// One message of a catalog as the catalog tool handles it, and the limits a catalog
// must keep so that the library's loader can hold it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmtmsg {

struct Entry {
  std::int64_t number = 0;      // as written or stored; 1..32000 in a good catalog
  std::string text;             // raw bytes, never a zero byte
  std::uint8_t show_number = 0; // nonzero: expansions start with the number prefix
  int line = 0;                 // source line of the entry (0 when read from a catalog)
};

inline constexpr std::int64_t MIN_NUMBER = 1;
inline constexpr std::int64_t SENTINEL = 32000;
inline constexpr std::int64_t VERSION_NUMBER = 4;
inline constexpr const char* VERSION_TEXT = "1000";
// The loader takes each text into one block of 65280 bytes, terminator included, and
// each table of 16-byte entries into one such block.
inline constexpr std::size_t MAX_TEXT_LENGTH = 65279;
inline constexpr std::size_t MAX_ENTRIES = 65280 / 16;
// The bytes of MAX_ENTRIES records with the longest texts: number, count, text, zero, flag.
inline constexpr std::size_t MAX_ENTRIES_BYTES = MAX_ENTRIES * (4 + 2 + MAX_TEXT_LENGTH + 1 + 1);

// One complaint about an input, with the place it refers to (a source line, or a byte
// offset and record number in a catalog).
struct Problem {
  std::string where;
  std::string what;
};

using Entries = std::vector<Entry>;
using Problems = std::vector<Problem>;

}  // namespace qmtmsg
