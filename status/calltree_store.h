// Stored call traces: a call-trace record inside a status record of a file, and in the
// one-line form a status travels in. Both have one layout: int16 count, then each name
// as a string field, outermost first. No state; loaded names belong to the record.
#pragma once

#include <cstdint>

#include "diag/calltree.h"
#include "diag/qmt.h"

namespace qmt {

struct file_desc;
struct status_desc;
struct status_raw_text;

// Every operation REQUIRES: calltree_desc != NULL (reported; the file pair then returns
// QMT_RC_ERROR, the buffer pair converts nothing). Loading replaces the record's names
// with owned copies of the stored ones (names_owned becomes 1 once a name arrives).

// Writes the count and the names; returns the code of the first failing write.
rc_t calltree_save(const calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc);
// A stored count above CALLTREE_MAX_CALLS is QMT_RC_ERROR with MSG_FILE_DAMAGED; after a
// failed load call_index counts only the names that arrived.
rc_t calltree_load(calltree_desc* calltree_desc, file_desc* file_desc, status_desc* status_desc);
// As calltree_load of a stored trace whose count (at most CALLTREE_MAX_CALLS) and names
// (none holding a zero byte) are already at hand in memory: the same names, in the same
// blocks. False only where memory for a name is short (the trace then ends before it).
bool calltree_take_names(calltree_desc* calltree_desc, const status_raw_text* names, std::uint32_t count);
// A trace that does not fit buffer_size is reported ("*bytes_converted <= buffer_size")
// and stored cut to the names that fit, still well-formed; *bytes_converted is what was
// written.
void calltree_store_in_buffer(const calltree_desc* calltree_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted);
// Fields reaching past buffer_size are reported and not taken; a count above
// CALLTREE_MAX_CALLS is reported and refused after the count. *bytes_converted is what
// was taken.
void calltree_get_from_buffer(calltree_desc* calltree_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                              std::uint32_t* bytes_converted);

}  // namespace qmt
