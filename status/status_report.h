// Status report: the text users read, made from a descriptor in sections; the caller
// owns the buffer it is written into.
#pragma once

#include <cstdint>

#include "status/status.h"

namespace qmt {

// Sections, each selected by its bit, appear in this order: time, location, return code,
// primary, advanced, info (and a line feed), log (and a line feed), source, call trace.
inline constexpr std::uint32_t STATUS_FORMAT_RC = 0x001;
inline constexpr std::uint32_t STATUS_FORMAT_PRIMARY = 0x002;
inline constexpr std::uint32_t STATUS_FORMAT_ADVANCED = 0x004;
inline constexpr std::uint32_t STATUS_FORMAT_LOG = 0x008;
inline constexpr std::uint32_t STATUS_FORMAT_INFO = 0x010;
inline constexpr std::uint32_t STATUS_FORMAT_TIME = 0x020;
inline constexpr std::uint32_t STATUS_FORMAT_SOURCE = 0x040;
inline constexpr std::uint32_t STATUS_FORMAT_LOCATION = 0x080;
inline constexpr std::uint32_t STATUS_FORMAT_CALL_TRACE = 0x100;
inline constexpr std::uint32_t STATUS_FORMAT_ALL = 0xFFFFFFFF;
// The line width of every report that is wrapped.
inline constexpr std::uint32_t STATUS_WRAP_WIDTH = 78;

// Writes the selected sections into buffer, each cut to the room left so the text stays
// terminated within buffer_size, then wraps it at wrap_width (0: no wrapping). Returns
// the length of the text.
// REQUIRES: status_desc at a valid location, format_level > 0, buffer != NULL,
// buffer_size != 0 (reported; formatting goes on where it can).
std::uint32_t status_format(const status_desc* status_desc, std::uint32_t format_level, char* buffer,
                   std::uint32_t buffer_size, std::uint32_t wrap_width);
// Turns the last blank before a line grows past width into a line feed; a line without a
// blank stays whole however long.
void wrap_text(char* text, std::uint32_t width);
// The info message alone, or the empty text when there is none. REQUIRES: buffer_size > 0.
void status_get_info_msg(const status_desc* status_desc, char* buffer, std::uint32_t buffer_size);
// Writes a failed status (primary and advanced) to standard error; a status holding no
// error is reported as an assertion with the caller's line.
void status_report_console(const status_desc* status_desc, int file_line);

}  // namespace qmt
