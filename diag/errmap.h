// Error-number mapping: turns the C library's error number into the library's return
// code and catalog message, captured with the number and the platform's text for it,
// and names the file involved in the advanced message. No state, nothing owned.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

struct status_desc;
struct filespec_desc;

inline constexpr std::uint32_t ERRMAP_TEXT_SIZE = 300;

// Captures the mapped error in status_desc as raised at module_id, line; with a
// filespec record whose text is not empty, sets the advanced message MSG_FILE_NAME to that text.
// Returns the mapped return code.
rc_t errmap_map_errno_extended(status_desc* status_desc, int error_number, const filespec_desc* filespec_desc,
                               const char* module_id, std::uint16_t line);
// The return code and message for error_number; temp_file picks the messages for
// temporary files.
rc_t errmap_map_errno(int error_number, flag_t temp_file, msg_index_t* index);
// The platform's text for error_number, cut to size - 1 characters and terminated.
void errmap_get_error_text(int error_number, char* text, std::uint32_t size);

}  // namespace qmt
