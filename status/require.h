// Requirement list: up to 255 one-byte codes of features a partner must offer, with its
// line form (int16 count = length + 2, then the codes), stored form (int32 length, then
// the codes) and text form ("X%02X " per code). The record owns nothing beyond itself.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

inline constexpr std::uint32_t REQUIRE_MAX_CODES = 255;
// The longest line form: the count and 255 codes.
inline constexpr std::uint32_t REQUIRE_MAX_LINE_SIZE = 2 + REQUIRE_MAX_CODES;

struct require_desc {
  std::uint32_t length;
  std::uint8_t list[REQUIRE_MAX_CODES];
};

struct file_desc;
struct status_desc;

// The codes the endpoint-side queries interpret. The endpoint programs define what each
// code means; the names say what this module does with it.
enum require_code : std::uint8_t {
  REQUIRE_CODE_OPT = 0x01,         // require_get_opt_info's code; info slot 0 from a line
  REQUIRE_CODE_FALLBACK = 0x02,    // added by require_build_unsupported (switches 2 and 3)
  REQUIRE_CODE_KIND_04 = 0x04,     // info slot 0
  REQUIRE_CODE_KIND_06 = 0x06,     // info slot 0
  REQUIRE_CODE_INFO_1 = 0x0C,      // info slot 1
  REQUIRE_CODE_MULTICAST = 0x10,   // info slot 2; needs multicast, refused by switch 1
  REQUIRE_CODE_PROTOCOL = 0x12,    // info slot 3; needs protocol 2 or 5 (UDP)
  REQUIRE_CODE_INFO_4 = 0x13,      // info slot 4
  REQUIRE_CODE_LINE_KIND = 0x15,   // info slot 0 from a line
  REQUIRE_CODE_NEVER_16 = 0x16,    // never supported
  REQUIRE_CODE_NEVER_17 = 0x17,    // never supported
  REQUIRE_CODE_INFO_5 = 0x18,      // info slot 5
  REQUIRE_CODE_INFO_6 = 0x19,      // info slot 6
  REQUIRE_CODE_FLAG_A_ON = 0x1A,   // needs flag A when switch 1 is set
  REQUIRE_CODE_FLAG_A_OFF = 0x1E,  // needs flag A when switch 1 is clear
  REQUIRE_CODE_FLAG_B_ON = 0x1F,   // needs flag B when switch 1 is set
  REQUIRE_CODE_FLAG_B_OFF = 0x20,  // needs flag B when switch 1 is clear
  REQUIRE_CODE_MARKER = 0x21,      // marker: copied only by switch 4, takes 0x1F/0x20 back
};

// The summary record of the info queries: slot 0 holds the last kind code met (0x04 or
// 0x06; from a line also 0x01 or 0x15), slots 1 to 6 are 1 when code 0x0C, 0x10, 0x12,
// 0x13, 0x18 or 0x19 is in the list, else 0.
inline constexpr std::uint32_t REQUIRE_INFO_SIZE = 7;

// Operations taking a list accept nullptr and then do nothing (the loads and saves return
// QMT_RC_ERROR). A line form with a count below 2, more than 255 codes, or codes reaching
// past its buffer is damaged: it is refused after its count and gives the empty list.

// A new empty list, or nullptr when memory is short.
require_desc* require_new();
// dest gets source's length and codes.
void require_copy(require_desc* dest, const require_desc* source);
void require_delete(require_desc* require_desc);
// Appends code. A full list keeps its codes; the new one is reported and dropped.
void require_add_item(require_desc* require_desc, std::uint8_t code);
// Removes every occurrence; the order of the remaining codes may change.
void require_remove_item(require_desc* require_desc, std::uint8_t code);
// The line form into buffer; *bytes_converted is what was written. A line that does not
// fit, or exactly fills the buffer, is reported ("*bytes_converted < buffer_size").
void require_convert_to_line(const require_desc* require_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                             std::uint32_t* bytes_converted);
// The list from its line form; *bytes_converted is what was taken (the count only, for a
// damaged line). A stored length above 255 is reported.
void require_convert_from_line(require_desc* require_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted);
// The text form, as many whole codes as fit (text_size 4 * 255 + 1 holds every list).
void require_extract_hex_string(const require_desc* require_desc, char* text, std::uint32_t text_size);

// Stored form: int32 length, then the codes as one block. A stored length above 255 is
// QMT_RC_ERROR with MSG_FILE_DAMAGED; the list is empty after any failed load.
rc_t require_save(const require_desc* require_desc, file_desc* file_desc, status_desc* status_desc);
rc_t require_load(require_desc* require_desc, file_desc* file_desc, status_desc* status_desc);

// ---- Endpoint-side queries (the formatter never calls them) ----

// The summary record of the list (slots as REQUIRE_INFO_SIZE says).
void require_get_info(const require_desc* require_desc, std::uint8_t info[REQUIRE_INFO_SIZE]);
// The summary record of a list in line form, codes 0x01 and 0x15 counting for slot 0 too.
// REQUIRES: buffer holds the whole line (at most REQUIRE_MAX_LINE_SIZE bytes are read); a
// damaged count is reported and summarizes as the empty list.
void require_get_info_from_line(const std::uint8_t* buffer, std::uint8_t info[REQUIRE_INFO_SIZE]);
// Sets *flag to 1 when code 0x01 is in the list; leaves it unchanged otherwise.
void require_get_opt_info(const require_desc* require_desc, std::uint8_t* flag);
// Whether the protocol stack offers multicast over UDP (here: never, no stack present).
bool require_get_multicast_support();
// Fills result with the codes of the partner's line-form list this side cannot honour,
// in the partner's order: codes not among the 32 known ones, 0x16 and 0x17 always, 0x10
// without multicast or with switch1 == 1, 0x12 without protocol 2 and 5, and 0x1A/0x1F
// (switch1 set) or 0x1E/0x20 (switch1 clear) when the stack flag governing them is off.
// The marker 0x21 is copied when switch4 is set; with the marker present, 0x1F and 0x20
// added during the walk are taken out again; without it, 0x02 is added when switch2 == 1
// and switch3 is set. *bytes_converted is what was taken of the partner's line.
void require_build_unsupported(require_desc* result, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted, std::uint8_t switch1, std::uint8_t switch2,
                               std::uint8_t switch3, std::uint8_t switch4);

}  // namespace qmt
