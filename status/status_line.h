// Line form: a status packed for transfer to another location, and rebuilt there. No state.
// Status line: location byte, capture time, return code, the message blocks of primary,
// advanced, info and log, source name, line, call trace (no receive time: the receiver
// stamps its own). Requirement line: location byte, requirement list in its line form.
// Neither side touches a byte past buffer_size; a line that does not hold all its fields
// is reported as "buffer_size >= *bytes_converted", and *bytes_converted says how many
// bytes were written or read.
#pragma once

#include <cstdint>

#include "status/status.h"

namespace qmt {

struct read_cursor;
struct write_cursor;

// Packs the descriptor, stopping at the first field that does not fit.
// REQUIRES: a valid location, a source name, file_line != 0 (each reported, and sent).
void status_convert_to_line(const status_desc* status_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                            std::uint32_t* bytes_converted);
// Clears the descriptor and rebuilds it from the line, stamped with the time of receipt;
// the source name arrives as a private copy in file_name_flow. More than 9 texts in a
// message keep the first 9; a cut line leaves the fields read before the cut.
void status_convert_from_line(status_desc* status_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted);
// REQUIRES: require_desc != NULL (a missing list is reported and sent as an empty one).
void status_convert_req_to_line(const status_desc* status_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                                std::uint32_t* bytes_converted);
// Clears the descriptor into an error of return code 1 carrying the received list.
void status_convert_req_from_line(status_desc* status_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                                  std::uint32_t* bytes_converted);

// One message block at the cursor (index; for a message, count and texts); true when
// the whole block was written or read. REQUIRES: cursor != NULL.
bool status_message_to_line(const status_message* message, write_cursor* cursor);
bool status_message_from_line(status_message* message, read_cursor* cursor);

}  // namespace qmt
