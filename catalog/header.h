// Common file header: the notice, the record marker and a file type byte that open the
// catalog and the other files of the product family. It owns nothing; the caller's file
// record is read or written at its current position.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

struct file_desc;
struct status_desc;

inline constexpr std::uint8_t HEADER_TYPE_ANY = 0;
inline constexpr std::uint8_t HEADER_TYPE_CATALOG = 4;
// The notice field is read into an area of this size; longer notices are cut.
inline constexpr std::uint32_t HEADER_NOTICE_AREA_SIZE = 65;

// Writes notice, marker and file_type; each write only after the earlier one succeeded.
// REQUIRES: file_desc open for writing.
rc_t header_save(file_desc* file_desc, std::uint8_t file_type, status_desc* status_desc);
// As header_save with notice in place of the built-in one, for a tool that writes a file
// back with the notice it was read with. REQUIRES: notice != NULL.
rc_t header_save_notice(file_desc* file_desc, std::uint8_t file_type, const char* notice, status_desc* status_desc);
// Reads and checks the header: a notice differing in its first 32 bytes is message 111,
// another marker 112, an unaccepted type 110 (each QMT_RC_ERROR). expected_type 0
// accepts any type, 5 also accepts 1 and 6 also accepts 2. found_type, when not null,
// receives the type byte read. REQUIRES: file_desc open for reading.
rc_t header_load_extended(file_desc* file_desc, std::uint8_t expected_type, std::uint8_t* found_type,
                          status_desc* status_desc);

}  // namespace qmt
