// Runs of plain ASCII in a text: the bytes a line or a JSON string takes as they are,
// found many at a time, since most texts are nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace qmtlog {

enum class AsciiRun {
  kPrintable,  // 0x20 to 0x7E
  kJson,       // the same without the quote and the backslash
};

// The end of the run of such bytes beginning at s[i] (s.size() where it runs to the end).
// REQUIRES: i <= s.size().
std::size_t ascii_run_end(std::string_view s, std::size_t i, AsciiRun kind);

}  // namespace qmtlog
