#include "status/require.h"

#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/cursor.h"
#include "storage/file.h"

namespace qmt {

static const char module_id[] = "&(#) require.cpp V1.0, 22-Dec-26";

// "X%02X " gives four characters per code.
static constexpr std::size_t HEX_CODE_LENGTH = 4;

// The protocol-stack layer of the endpoints. This library carries no network stack, so
// it answers as a machine on which no protocol stack is present.
static bool protstack_is_available(int /*protocol*/) { return false; }
static bool protstack_supports_multicast(int /*protocol*/) { return false; }
static bool protstack_flag_1a_1e() { return false; }  // flag A: governs codes 0x1A and 0x1E
static bool protstack_flag_1f_20() { return false; }  // flag B: governs codes 0x1F and 0x20

static constexpr int PROTOCOL_2 = 2;
static constexpr int PROTOCOL_UDP = 5;

static const std::uint8_t known_codes[] = {0x02, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x03, 0x0C, 0x0D, 0x0E,
                                           0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                           0x1A, 0x1E, 0x1C, 0x1F, 0x20, 0x1B, 0x22, 0x21, 0x23, 0x24};

// The codes that set a slot of the summary record to 1.
struct info_slot {
  std::uint8_t code;
  std::uint8_t slot;
};
static const info_slot info_slots[] = {{REQUIRE_CODE_INFO_1, 1}, {REQUIRE_CODE_MULTICAST, 2},
                                       {REQUIRE_CODE_PROTOCOL, 3}, {REQUIRE_CODE_INFO_4, 4},
                                       {REQUIRE_CODE_INFO_5, 5}, {REQUIRE_CODE_INFO_6, 6}};

// The codes a list can really hold, whatever its length says.
static std::uint32_t held_codes(const require_desc* require_desc) {
  return require_desc->length <= REQUIRE_MAX_CODES ? require_desc->length : REQUIRE_MAX_CODES;
}

static bool is_known_code(std::uint8_t code) {
  return std::memchr(known_codes, code, sizeof known_codes) != nullptr;
}

// A list in line form as taken from a buffer: its codes in place, and the length its
// count claims (count - 2, wrapping below zero as the unsigned length it would give),
// which the callers report.
struct line_list {
  const std::uint8_t* codes;
  std::uint32_t length;  // codes taken; 0 for a refused list
  std::uint32_t stored_length;
};

// Takes a line-form list from the cursor. A count the buffer cannot hold, or codes
// reaching past it, are reported; a damaged count (below its own two bytes, above 255
// codes) is left to the caller's report. A refused list leaves the cursor after its count
// (at the start when not even the count fits) and gives no codes.
static line_list take_line(read_cursor* cursor) {
  line_list line{nullptr, 0, 0};
  std::uint16_t count = 0;
  bool taken = cursor_take_int16(cursor, &count);
  QMT_ASSERT_AS(taken, "buffer_size >= 2");
  if (!taken) return line;
  line.stored_length = std::uint32_t{count} - INT16_SIZE;
  if (count < INT16_SIZE || line.stored_length > REQUIRE_MAX_CODES) return line;
  taken = cursor_take_block(cursor, line.stored_length, &line.codes);
  QMT_ASSERT_AS(taken, "*bytes_converted <= buffer_size");
  if (taken) line.length = line.stored_length;
  return line;
}

require_desc* require_new() {
  QMT_CALL_TRACE();
  auto* desc = static_cast<struct require_desc*>(mem_alloc(sizeof(struct require_desc), module_id, __LINE__));
  if (!desc) return nullptr;
  std::memset(desc, 0, sizeof *desc);
  return desc;
}

void require_copy(require_desc* dest, const require_desc* source) {
  QMT_CALL_TRACE();
  if (!dest || !source) return;
  dest->length = held_codes(source);
  std::memcpy(dest->list, source->list, dest->length);
}

void require_delete(require_desc* require_desc) {
  QMT_CALL_TRACE();
  mem_free(require_desc, module_id, __LINE__);
}

void require_add_item(require_desc* require_desc, std::uint8_t code) {
  QMT_CALL_TRACE();
  if (!require_desc) return;
  const std::uint32_t length = require_desc->length;
  QMT_ASSERT_AS(length < REQUIRE_MAX_CODES || myassert_log("bad require_desc->length: %u", length),
                "require_desc->length < sizeof(require_desc->list) || "
                "myassert_log(\"bad require_desc->length: %u\", (unsigned) require_desc->length)");
  if (length >= REQUIRE_MAX_CODES) return;
  require_desc->list[require_desc->length++] = code;
}

void require_remove_item(require_desc* require_desc, std::uint8_t code) {
  QMT_CALL_TRACE();
  if (!require_desc) return;
  std::uint32_t n = require_desc->length;
  if (n > REQUIRE_MAX_CODES) {
    QMT_ASSERT_AS(myassert_log("bad require_desc->length: %u", n),
                  "myassert_log(\"bad require_desc->length: %u\", (unsigned) n)");
    return;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    while (n > 0 && require_desc->list[n - 1] == code) --n;
    if (n == 0) break;
    if (i < n && require_desc->list[i] == code) require_desc->list[i] = require_desc->list[--n];
  }
  require_desc->length = n;
}

void require_convert_to_line(const require_desc* require_desc, std::uint8_t* buffer, std::uint32_t buffer_size,
                             std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  if (!require_desc || !buffer || !bytes_converted) return;
  std::uint32_t length = held_codes(require_desc);
  write_cursor cursor = cursor_writer(buffer, buffer_size);
  bool written = cursor_put_int16(&cursor, static_cast<std::uint16_t>(length + INT16_SIZE));
  QMT_ASSERT_AS(written && cursor_room(&cursor) > 0, "*bytes_converted < buffer_size");
  written = written && cursor_put_block(&cursor, require_desc->list, length);
  QMT_ASSERT_AS(written && cursor_room(&cursor) > 0, "*bytes_converted < buffer_size");
  *bytes_converted = cursor.offset;
}

void require_convert_from_line(require_desc* require_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted) {
  QMT_CALL_TRACE();
  if (!require_desc || !buffer || !bytes_converted) return;
  read_cursor cursor = cursor_reader(buffer, buffer_size);
  line_list line = take_line(&cursor);
  QMT_ASSERT_AS(line.stored_length <= REQUIRE_MAX_CODES ||
                    myassert_log("bad require_desc->length: %u", line.stored_length),
                "require_desc->length <= sizeof(require_desc->list) || "
                "myassert_log(\"bad require_desc->length: %u\", (unsigned) require_desc->length)");
  // A damaged list is left empty rather than filled past its codes or its buffer.
  require_desc->length = line.length;
  if (line.length > 0) std::memcpy(require_desc->list, line.codes, line.length);
  *bytes_converted = cursor.offset;
}

void require_extract_hex_string(const require_desc* require_desc, char* text, std::uint32_t text_size) {
  QMT_CALL_TRACE();
  if (!text || text_size == 0) return;
  text[0] = '\0';
  if (!require_desc) return;
  std::uint32_t length = held_codes(require_desc);
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < length && used + HEX_CODE_LENGTH + 1 <= text_size; ++i)
    used = str_append_format(text, text_size, "X%02X ", require_desc->list[i]);
}

// Fills the summary record from the codes; with_line_codes lets codes 0x01 and 0x15 set
// slot 0 too.
static void summarize(const std::uint8_t* codes, std::uint32_t length, std::uint8_t info[REQUIRE_INFO_SIZE],
                      bool with_line_codes) {
  std::memset(info, 0, REQUIRE_INFO_SIZE);
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint8_t code = codes[i];
    if (code == REQUIRE_CODE_KIND_04 || code == REQUIRE_CODE_KIND_06 ||
        (with_line_codes && (code == REQUIRE_CODE_OPT || code == REQUIRE_CODE_LINE_KIND)))
      info[0] = code;
    for (const info_slot& slot : info_slots)
      if (code == slot.code) info[slot.slot] = 1;
  }
}

void require_get_info(const require_desc* require_desc, std::uint8_t info[REQUIRE_INFO_SIZE]) {
  QMT_CALL_TRACE();
  if (!require_desc || !info) return;
  summarize(require_desc->list, held_codes(require_desc), info, false);
}

void require_get_info_from_line(const std::uint8_t* buffer, std::uint8_t info[REQUIRE_INFO_SIZE]) {
  QMT_CALL_TRACE();
  if (!buffer || !info) return;
  // The caller vouches for the buffer: it holds a whole line, at most the longest one.
  read_cursor cursor = cursor_reader(buffer, REQUIRE_MAX_LINE_SIZE);
  line_list line = take_line(&cursor);
  const bool sound = line.codes != nullptr;
  QMT_ASSERT_AS(sound || myassert_log("bad require_length: %u", unsigned{get_be16(buffer)}),
                "length >= 0 || myassert_log(\"bad require_length: %u\", (unsigned) get_be16(buffer))");
  summarize(line.codes, line.length, info, true);
}

void require_get_opt_info(const require_desc* require_desc, std::uint8_t* flag) {
  QMT_CALL_TRACE();
  if (!require_desc || !flag) return;
  if (std::memchr(require_desc->list, REQUIRE_CODE_OPT, held_codes(require_desc))) *flag = 1;
}

bool require_get_multicast_support() {
  QMT_CALL_TRACE();
  return protstack_supports_multicast(PROTOCOL_UDP);
}

// The four switches of require_build_unsupported and what the walk found out.
struct unsupported_walk {
  std::uint8_t switch1, switch2, switch3, switch4;
  bool multicast;
  bool marker_present;
  bool added_flag_b;
};

// True when this side cannot honour code; notes the marker and the flag-B codes.
static bool is_unsupported(std::uint8_t code, unsupported_walk* walk) {
  switch (code) {
    case REQUIRE_CODE_MARKER:
      walk->marker_present = true;
      return walk->switch4 != 0;
    case REQUIRE_CODE_NEVER_16:
    case REQUIRE_CODE_NEVER_17: return true;
    case REQUIRE_CODE_MULTICAST: return !walk->multicast || walk->switch1 == 1;
    case REQUIRE_CODE_PROTOCOL: return !protstack_is_available(PROTOCOL_2) && !protstack_is_available(PROTOCOL_UDP);
    case REQUIRE_CODE_FLAG_A_ON: return walk->switch1 != 0 && !protstack_flag_1a_1e();
    case REQUIRE_CODE_FLAG_A_OFF: return walk->switch1 == 0 && !protstack_flag_1a_1e();
    case REQUIRE_CODE_FLAG_B_ON:
    case REQUIRE_CODE_FLAG_B_OFF: {
      bool wanted = code == REQUIRE_CODE_FLAG_B_ON ? walk->switch1 != 0 : walk->switch1 == 0;
      bool unsupported = wanted && !protstack_flag_1f_20();
      walk->added_flag_b = walk->added_flag_b || unsupported;
      return unsupported;
    }
    default: return !is_known_code(code);
  }
}

void require_build_unsupported(require_desc* require_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted, std::uint8_t switch1, std::uint8_t switch2,
                               std::uint8_t switch3, std::uint8_t switch4) {
  QMT_CALL_TRACE();
  if (!require_desc || !buffer || !bytes_converted) return;
  require_desc->length = 0;
  read_cursor cursor = cursor_reader(buffer, buffer_size);
  line_list line = take_line(&cursor);
  *bytes_converted = cursor.offset;
  QMT_ASSERT_AS(line.stored_length <= REQUIRE_MAX_CODES || myassert_log("bad require_length: %u", line.stored_length),
                "require_length <= sizeof(require_desc->list) || "
                "myassert_log(\"bad require_length: %u\", (unsigned) require_length)");
  if (line.codes == nullptr) return;

  unsupported_walk walk{switch1, switch2, switch3, switch4, require_get_multicast_support(), false, false};
  for (std::uint32_t i = 0; i < line.length; ++i)
    if (is_unsupported(line.codes[i], &walk)) require_add_item(require_desc, line.codes[i]);
  if (walk.marker_present) {
    if (walk.added_flag_b) {
      require_remove_item(require_desc, REQUIRE_CODE_FLAG_B_ON);
      require_remove_item(require_desc, REQUIRE_CODE_FLAG_B_OFF);
    }
  } else if (switch2 == 1 && switch3 != 0) {
    require_add_item(require_desc, REQUIRE_CODE_FALLBACK);
  }
}

// ---- Stored form in a file ----

rc_t require_save(const require_desc* require_desc, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!require_desc) return QMT_RC_ERROR;
  std::uint32_t length = held_codes(require_desc);
  rc_t rc = convert_save_int32(static_cast<std::int32_t>(length), file_desc, status_desc);
  // An empty list has no block to write.
  if (rc == QMT_RC_OKAY && length > 0) rc = file_write(file_desc, require_desc->list, length, status_desc);
  return rc;
}

rc_t require_load(require_desc* require_desc, file_desc* file_desc, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!require_desc) return QMT_RC_ERROR;
  require_desc->length = 0;
  rc_t rc = QMT_RC_OKAY;
  std::uint32_t length = static_cast<std::uint32_t>(convert_load_int32(&rc, file_desc, status_desc));
  if (rc != QMT_RC_OKAY) return rc;
  if (length > REQUIRE_MAX_CODES) {
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  }
  if (length > 0) rc = file_read(file_desc, length, require_desc->list, status_desc);
  if (rc == QMT_RC_OKAY) require_desc->length = length;
  return rc;
}

}  // namespace qmt
