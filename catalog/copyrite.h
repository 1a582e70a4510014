// Built-in product notice and record markers: the constant texts every file of the
// product family carries in its common header, and the markers that open log entries.
// Nothing here is owned or changes at run time.
#pragma once

#include <cstdint>

namespace qmt {

// Length of the notice, and how much of a stored notice must match it.
inline constexpr std::uint32_t NOTICE_LENGTH = 42;
inline constexpr std::uint32_t NOTICE_COMPARE_LENGTH = 32;
inline constexpr std::uint32_t RECORD_MARKER_SIZE = 4;

// The product notice (NOTICE_LENGTH characters).
const char* notice_get();
// 0 when the first NOTICE_COMPARE_LENGTH bytes of text equal the notice's; a shorter
// text differs. REQUIRES: text != NULL (a null text differs).
int notice_compare(const char* text);
// Marker n of the table (RECORD_MARKER_SIZE bytes); any n above 3 gives entry 3.
const std::uint8_t* record_marker_get(std::uint32_t n);

}  // namespace qmt
