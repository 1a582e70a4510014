#include "status/require.h"

#include <cstring>

#include "catalog/msgnum.h"
#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/file.h"

namespace qmt {

static const char module_id[] = "&(#) require.cpp V1.0, 22-Dec-26";

static const char op_require_new[] = "require_new";
static const char op_require_copy[] = "require_copy";
static const char op_require_delete[] = "require_delete";
static const char op_require_add_item[] = "require_add_item";
static const char op_require_remove_item[] = "require_remove_item";
static const char op_require_convert_to_line[] = "require_convert_to_line";
static const char op_require_convert_from_line[] = "require_convert_from_line";
static const char op_require_extract_hex_string[] = "require_extract_hex_string";
static const char op_require_get_info[] = "require_get_info";
static const char op_require_get_info_from_line[] = "require_get_info_from_line";
static const char op_require_get_opt_info[] = "require_get_opt_info";
static const char op_require_get_multicast_support[] = "require_get_multicast_support";
static const char op_require_build_unsupported[] = "require_build_unsupported";

// The protocol-stack layer of the endpoints. This library carries no network stack, so
// it answers as a machine on which no protocol stack is present.
static bool protstack_is_available(int /*protocol*/) { return false; }
static bool protstack_supports_multicast(int /*protocol*/) { return false; }
static bool protstack_flag_1a_1e() { return false; }  // governs codes 0x1A and 0x1E
static bool protstack_flag_1f_20() { return false; }  // governs codes 0x1F and 0x20

static constexpr int PROTOCOL_2 = 2;
static constexpr int PROTOCOL_UDP = 5;

static const std::uint8_t known_codes[] = {0x02, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x03, 0x0C, 0x0D, 0x0E,
                                           0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                           0x1A, 0x1E, 0x1C, 0x1F, 0x20, 0x1B, 0x22, 0x21, 0x23, 0x24};

// The codes a list can really hold, whatever its length says.
static std::uint32_t held_codes(const require_desc* require_desc) {
  return require_desc->length <= REQUIRE_MAX_CODES ? require_desc->length : REQUIRE_MAX_CODES;
}

static bool is_known_code(std::uint8_t code) {
  return std::memchr(known_codes, code, sizeof known_codes) != nullptr;
}

// Reads the count of a line-form list of buffer_size bytes. Returns the number of codes,
// or -1 when the count is damaged (below its own two bytes, more than 255 codes) or the
// buffer cannot hold the count or the codes. stored_length receives the length as
// stored, for the caller's report; bytes_converted the count's two bytes plus the codes,
// or only what could be read of a refused list.
static long read_line_header(const std::uint8_t* buffer, std::uint32_t buffer_size, std::uint32_t* stored_length,
                             std::uint32_t* bytes_converted) {
  *stored_length = 0;
  *bytes_converted = 0;
  QMT_ASSERT(buffer_size >= 2);
  if (buffer_size < 2) return -1;
  *bytes_converted = 2;
  long length = static_cast<long>(get_be16(buffer)) - 2;
  *stored_length = static_cast<std::uint32_t>(length);
  if (length < 0 || length > static_cast<long>(REQUIRE_MAX_CODES)) return -1;
  *bytes_converted += static_cast<std::uint32_t>(length);
  QMT_ASSERT(*bytes_converted <= buffer_size);
  if (*bytes_converted > buffer_size) {
    *bytes_converted = 2;
    return -1;
  }
  return length;
}

// The length of a line-form list whose buffer size the caller vouches for, or -1.
static long line_form_length(const std::uint8_t* buffer) {
  std::uint32_t stored = 0;
  std::uint32_t converted = 0;
  return read_line_header(buffer, 2 + REQUIRE_MAX_CODES, &stored, &converted);
}

require_desc* require_new() {
  calltree_guard guard(op_require_new);
  auto* desc = static_cast<struct require_desc*>(mem_alloc(sizeof(struct require_desc), module_id, __LINE__));
  if (!desc) return nullptr;
  std::memset(desc, 0, sizeof *desc);
  return desc;
}

void require_copy(require_desc* dest, const require_desc* source) {
  calltree_guard guard(op_require_copy);
  if (!dest || !source) return;
  dest->length = held_codes(source);
  std::memcpy(dest->list, source->list, dest->length);
}

void require_delete(require_desc* require_desc) {
  calltree_guard guard(op_require_delete);
  mem_free(require_desc, module_id, __LINE__);
}

void require_add_item(require_desc* require_desc, std::uint8_t code) {
  calltree_guard guard(op_require_add_item);
  if (!require_desc) return;
  QMT_ASSERT(require_desc->length < sizeof(require_desc->list) ||
             myassert_log("bad require_desc->length: %u", (unsigned) require_desc->length));
  if (require_desc->length >= sizeof(require_desc->list)) return;
  require_desc->list[require_desc->length++] = code;
}

void require_remove_item(require_desc* require_desc, std::uint8_t code) {
  calltree_guard guard(op_require_remove_item);
  if (!require_desc) return;
  std::uint32_t n = require_desc->length;
  if (n > REQUIRE_MAX_CODES) {
    QMT_ASSERT(myassert_log("bad require_desc->length: %u", (unsigned) n));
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
  calltree_guard guard(op_require_convert_to_line);
  if (!require_desc || !buffer || !bytes_converted) return;
  std::uint32_t length = held_codes(require_desc);
  *bytes_converted = 0;
  if (buffer_size >= 2) put_be16(buffer, static_cast<std::uint16_t>(length + 2));
  *bytes_converted += 2;
  QMT_ASSERT(*bytes_converted < buffer_size);
  if (buffer_size >= 2 + length) std::memcpy(buffer + 2, require_desc->list, length);
  *bytes_converted += length;
  QMT_ASSERT(*bytes_converted < buffer_size);
}

void require_convert_from_line(require_desc* require_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted) {
  calltree_guard guard(op_require_convert_from_line);
  if (!require_desc || !buffer || !bytes_converted) return;
  std::uint32_t stored_length = 0;
  long length = read_line_header(buffer, buffer_size, &stored_length, bytes_converted);
  require_desc->length = stored_length;
  QMT_ASSERT(require_desc->length <= sizeof(require_desc->list) ||
             myassert_log("bad require_desc->length: %u", (unsigned) require_desc->length));
  // A damaged list is left empty rather than filled past its codes or its buffer.
  require_desc->length = length < 0 ? 0 : static_cast<std::uint32_t>(length);
  if (length > 0) std::memcpy(require_desc->list, buffer + 2, require_desc->length);
}

void require_extract_hex_string(const require_desc* require_desc, char* text, std::uint32_t text_size) {
  calltree_guard guard(op_require_extract_hex_string);
  if (!text || text_size == 0) return;
  text[0] = '\0';
  if (!require_desc) return;
  std::uint32_t length = held_codes(require_desc);
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < length && used + 4 + 1 <= text_size; ++i)
    used = str_append_format(text, text_size, "X%02X ", require_desc->list[i]);
}

// Fills the summary record from the codes; with_line_codes adds codes 1 and 0x15 to byte 0.
static void summarize(const std::uint8_t* codes, std::uint32_t length, std::uint8_t info[7], bool with_line_codes) {
  std::memset(info, 0, 7);
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint8_t code = codes[i];
    switch (code) {
      case 0x01:
      case 0x15:
        if (with_line_codes) info[0] = code;
        break;
      case 0x04:
      case 0x06:
        info[0] = code;
        break;
      case 0x0C: info[1] = 1; break;
      case 0x10: info[2] = 1; break;
      case 0x12: info[3] = 1; break;
      case 0x13: info[4] = 1; break;
      case 0x18: info[5] = 1; break;
      case 0x19: info[6] = 1; break;
      default: break;
    }
  }
}

void require_get_info(const require_desc* require_desc, std::uint8_t info[7]) {
  calltree_guard guard(op_require_get_info);
  if (!require_desc || !info) return;
  std::uint32_t length = held_codes(require_desc);
  summarize(require_desc->list, length, info, false);
}

void require_get_info_from_line(const std::uint8_t* buffer, std::uint8_t info[7]) {
  calltree_guard guard(op_require_get_info_from_line);
  if (!buffer || !info) return;
  long length = line_form_length(buffer);
  QMT_ASSERT(length >= 0 || myassert_log("bad require_length: %u", (unsigned) get_be16(buffer)));
  summarize(buffer + 2, length < 0 ? 0 : static_cast<std::uint32_t>(length), info, true);
}

void require_get_opt_info(const require_desc* require_desc, std::uint8_t* flag) {
  calltree_guard guard(op_require_get_opt_info);
  if (!require_desc || !flag) return;
  std::uint32_t length = held_codes(require_desc);
  if (std::memchr(require_desc->list, 0x01, length)) *flag = 1;
}

bool require_get_multicast_support() {
  calltree_guard guard(op_require_get_multicast_support);
  return protstack_supports_multicast(PROTOCOL_UDP);
}

void require_build_unsupported(require_desc* require_desc, const std::uint8_t* buffer, std::uint32_t buffer_size,
                               std::uint32_t* bytes_converted, std::uint8_t switch1, std::uint8_t switch2,
                               std::uint8_t switch3, std::uint8_t switch4) {
  calltree_guard guard(op_require_build_unsupported);
  if (!require_desc || !buffer || !bytes_converted) return;
  require_desc->length = 0;
  std::uint32_t require_length = 0;
  long length = read_line_header(buffer, buffer_size, &require_length, bytes_converted);
  QMT_ASSERT(require_length <= sizeof(require_desc->list) ||
             myassert_log("bad require_length: %u", (unsigned) require_length));
  if (length < 0) return;
  require_length = static_cast<std::uint32_t>(length);

  const bool multicast = require_get_multicast_support();
  bool marker_present = false;
  bool added_1f_20 = false;
  for (std::uint32_t i = 0; i < require_length; ++i) {
    std::uint8_t code = buffer[2 + i];
    bool unsupported = false;
    if (code == 0x21) {
      marker_present = true;
      unsupported = switch4 != 0;
    } else if (!is_known_code(code) || code == 0x16 || code == 0x17) {
      unsupported = true;
    } else if (code == 0x10) {
      unsupported = !multicast || switch1 == 1;
    } else if (code == 0x12) {
      unsupported = !protstack_is_available(PROTOCOL_2) && !protstack_is_available(PROTOCOL_UDP);
    } else if (code == 0x1A) {
      unsupported = switch1 != 0 && !protstack_flag_1a_1e();
    } else if (code == 0x1E) {
      unsupported = switch1 == 0 && !protstack_flag_1a_1e();
    } else if (code == 0x1F || code == 0x20) {
      unsupported = (code == 0x1F ? switch1 != 0 : switch1 == 0) && !protstack_flag_1f_20();
      added_1f_20 = added_1f_20 || unsupported;
    }
    if (unsupported) require_add_item(require_desc, code);
  }
  if (marker_present) {
    if (added_1f_20) {
      require_remove_item(require_desc, 0x1F);
      require_remove_item(require_desc, 0x20);
    }
  } else if (switch2 == 1 && switch3 != 0) {
    require_add_item(require_desc, 0x02);
  }
}

// ---- Stored form in a file: int32 length, then the codes ----

static const char op_require_save[] = "require_save";
static const char op_require_load[] = "require_load";

rc_t require_save(const require_desc* require_desc, file_desc* file_desc, status_desc* status_desc) {
  calltree_guard guard(op_require_save);
  if (!require_desc) return QMT_RC_ERROR;
  std::uint32_t length = held_codes(require_desc);
  rc_t rc = convert_save_int32(static_cast<std::int32_t>(length), file_desc, status_desc);
  // An empty list has no block to write.
  if (rc == QMT_RC_OKAY && length > 0) rc = file_write(file_desc, require_desc->list, length, status_desc);
  return rc;
}

rc_t require_load(require_desc* require_desc, file_desc* file_desc, status_desc* status_desc) {
  calltree_guard guard(op_require_load);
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
