// A record as it is printed: the separator line, the record's full report and a line feed,
// made in the caller's buffer so that a printer writes each record with one write. On a
// terminal the report goes out in its visible form: the control bytes of the log's texts
// (from other machines) are shown as \xHH, never obeyed. No state of its own.
#pragma once

#include <cstdint>

#include "diag/visible.h"
#include "status/status.h"

namespace qmt {

// The line above every record.
inline constexpr char STATUS_RECORD_SEPARATOR[] = "=======================\n";
inline constexpr std::uint32_t STATUS_RECORD_SEPARATOR_LENGTH = sizeof STATUS_RECORD_SEPARATOR - 1;
// The room of a record's report, its terminator included.
inline constexpr std::uint32_t STATUS_RECORD_REPORT_SIZE = 40000;
// A record's text at most: the line feed takes the place of the report's terminator.
inline constexpr std::uint32_t STATUS_RECORD_TEXT_SIZE = STATUS_RECORD_SEPARATOR_LENGTH + STATUS_RECORD_REPORT_SIZE;

// How the report is shown.
struct status_record_form {
  bool visible;             // in the visible form, for a terminal
  visible_charset charset;  // with visible: how the terminal reads bytes above 0x7F
  char* scratch;            // with visible: STATUS_RECORD_REPORT_SIZE bytes the report is made in first
};

// Writes record into buffer (size bytes) as it is printed and returns its length; the text
// is not terminated. The report is cut to the room left, at most STATUS_RECORD_REPORT_SIZE
// bytes with its terminator, and wrapped at STATUS_WRAP_WIDTH; its visible form is cut
// within the same room. REQUIRES: record at a valid location, size >
// STATUS_RECORD_SEPARATOR_LENGTH + 1, a scratch with form.visible (reported; nothing is
// written, 0 returned).
std::uint32_t status_record_text(const status_desc* record, const status_record_form& form, char* buffer,
                                 std::uint32_t size);

}  // namespace qmt
