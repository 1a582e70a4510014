// Status records: the binary form of a descriptor in a log file. No state of its own.
// Record: location byte, int32 capture and receive time, int16 return code, the message
// blocks primary, advanced, info, log, the source name string, int32 line, the call trace.
// The record marker in front of each entry is the caller's. Failures of the file go to
// error_desc, a descriptor other than the one written or read.
#pragma once

#include "diag/qmt.h"
#include "status/status.h"
#include "status/status_raw.h"

namespace qmt {

struct file_desc;

// REQUIRES: status_desc holds an error at a valid location, with a source line (reported;
// the record is written anyway).
rc_t status_save(const status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc);
// Fills status_desc in place from one record; file_name and require_desc are not touched.
// Earlier numbers of renumbered messages come back as their current ones. A damaged
// record never stores more than 9 replacement texts (the rest of the block is read past)
// nor more than 40 call-trace names (QMT_RC_ERROR, message 114).
// REQUIRES: error_desc at a valid location.
rc_t status_load(status_desc* status_desc, file_desc* file_desc, struct status_desc* error_desc);
// What status_take_ordinary did with a record.
enum class status_take { taken, not_ordinary, out_of_memory };
// Fills status_desc from a record parsed in memory, exactly as status_load fills it from
// the same bytes, where the record is ordinary: a valid location, messages of storable
// numbers with at most 9 texts that fit the slot's buffer whole, and no text holding a
// zero byte. not_ordinary, with status_desc untouched, for any other record: status_load,
// which reports what is odd, takes it. out_of_memory where a block for a name cannot be
// had, as status_load fails there: status_desc partly filled and error_desc holding
// MSG_OUT_OF_MEMORY.
status_take status_take_ordinary(status_desc* status_desc, const status_raw_fields& fields,
                                 const status_raw_texts& texts, struct status_desc* error_desc);
// One message block: int16 index; for a set index, int16 count and the texts.
rc_t status_message_save(const status_message* message, file_desc* file_desc, status_desc* error_desc);
rc_t status_message_load(status_message* message, file_desc* file_desc, status_desc* error_desc);

}  // namespace qmt
