// Requirement list: up to 255 one-byte codes of features a partner must offer, with its
// line form (int16 count + 2, codes), stored form (int32 length, codes) and text form.
// The record owns nothing beyond itself.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

inline constexpr std::uint32_t REQUIRE_MAX_CODES = 255;

struct require_desc {
  std::uint32_t length;
  std::uint8_t list[REQUIRE_MAX_CODES];
};

struct file_desc;
struct status_desc;

require_desc* require_new();
void require_copy(require_desc* dest, const require_desc* source);
void require_delete(require_desc* require_desc);
// A full list keeps its codes; the new one is reported and dropped.
void require_add_item(require_desc* require_desc, std::uint8_t code);
// Removes every occurrence; the order of the remaining codes may change.
void require_remove_item(require_desc* require_desc, std::uint8_t code);
void require_convert_to_line(const require_desc* require_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                             std::uint32_t* bytes_converted);
// A stored length above 255 is reported and refused: the list is left empty.
void require_convert_from_line(require_desc* require_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted);
// "X%02X " per code, as many as fit.
void require_extract_hex_string(const require_desc* require_desc, char* text, std::uint32_t text_size);

// Endpoint-side queries.
void require_get_info(const require_desc* require_desc, std::uint8_t info[7]);
void require_get_info_from_line(const std::uint8_t* buffer, std::uint8_t info[7]);
void require_get_opt_info(const require_desc* require_desc, std::uint8_t* flag);
bool require_get_multicast_support();
void require_build_unsupported(require_desc* result, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted, std::uint8_t switch1, std::uint8_t switch2,
                               std::uint8_t switch3, std::uint8_t switch4);

}  // namespace qmt

// ---- Stored form in a file: int32 length, then the codes ----

namespace qmt {

rc_t require_save(const require_desc* require_desc, file_desc* file_desc, status_desc* status_desc);
// A stored length above 255 is QMT_RC_ERROR with message 114; the list is then empty,
// as it is after any failed load.
rc_t require_load(require_desc* require_desc, file_desc* file_desc, status_desc* status_desc);

}  // namespace qmt
