/*
 * Parses a catalog held in memory and hands its records one by one to a sink. The stored CRC is
 * checked first, then the file header and record count, and only then are records read, all
 * through one cursor that moves forward. The first failed check ends the parse and leaves its
 * code, offset and value in the view. Texts are not copied but point into the caller's buffer, so
 * that buffer must outlive them.
 */
#include "catalog/catalog_raw.h"

#include <cstring>

#include "catalog/copyrite.h"
#include "catalog/header.h"
#include "storage/convert.h"
#include "storage/crc.h"
#include "storage/cursor.h"

namespace qmt {

namespace {

// Returning false lets a failed check record its details and leave in one statement. A later call
// replaces the earlier fault but leaves value2 alone.
bool fault(catalog_raw_view* view, std::uint8_t what, std::uint32_t at, std::uint32_t value = 0) {
  view->fault = what;
  view->fault_offset = at;
  view->value = value;
  return false;
}

// A string field, whole and free of zero bytes, as a text inside the buffer.
bool take_text(read_cursor* in, catalog_raw_view* view, catalog_raw_text* text) {
  std::uint32_t at = in->offset;
  std::uint16_t count = 0;
  if (!cursor_take_int16(in, &count)) return fault(view, CATALOG_RAW_CUT_LENGTH, at);
  if (count < CONVERT_STRING_OVERHEAD) return fault(view, CATALOG_RAW_SHORT_LENGTH, at, count);
  // The check above keeps this subtraction from wrapping. A count equal to the overhead gives an
  // empty text, which still needs its terminator byte, hence length + 1 below.
  std::uint32_t length = count - CONVERT_STRING_OVERHEAD;
  const std::uint8_t* block = nullptr;
  if (!cursor_take_block(in, length + 1, &block)) return fault(view, CATALOG_RAW_CUT_TEXT, at, length);
  if (block[length] != 0) return fault(view, CATALOG_RAW_NO_TERMINATOR, at, length);
  if (std::memchr(block, 0, length) != nullptr) return fault(view, CATALOG_RAW_ZERO_IN_TEXT, at);
  *text = {block, length};
  return true;
}

bool take_crc(const std::uint8_t* bytes, std::uint32_t size, read_cursor* in, catalog_raw_view* view) {
  const std::uint8_t* stored = nullptr;
  if (!cursor_take_block(in, CATALOG_CRC_SIZE, &stored)) return fault(view, CATALOG_RAW_NO_CRC, 0);
  std::uint32_t value = 0;
  // Lowest byte first, whatever the host's byte order: 78 56 34 12 becomes 0x12345678.
  for (std::uint32_t i = 0; i < CATALOG_CRC_SIZE; ++i) value |= std::uint32_t{stored[i]} << (8 * i);
  CRC_desc* crc = CRC_new();
  // The stored CRC does not cover itself, so summing starts right behind it.
  if (size > CATALOG_CRC_SIZE) CRC_add_buffer(crc, bytes + CATALOG_CRC_SIZE, size - CATALOG_CRC_SIZE);
  std::uint32_t computed = CRC_get_value(crc);
  CRC_delete(crc);
  if (value == computed) return true;
  view->value2 = computed;
  return fault(view, CATALOG_RAW_CRC_MISMATCH, 0, value);
}

// Notice, marker and type: how every catalog begins behind its CRC.
bool take_file_header(read_cursor* in, catalog_raw_view* view) {
  std::uint32_t at = in->offset;
  if (!take_text(in, view, &view->notice)) return false;
  char notice[NOTICE_COMPARE_LENGTH + 1] = {};
  // A shorter notice leaves zeros behind it, and the extra array element keeps a longer one
  // terminated after the cut.
  std::memcpy(notice, view->notice.bytes,
              view->notice.length < NOTICE_COMPARE_LENGTH ? view->notice.length : NOTICE_COMPARE_LENGTH);
  if (notice_compare(notice) != 0) return fault(view, CATALOG_RAW_FOREIGN_NOTICE, at);
  at = in->offset;
  const std::uint8_t* marker = nullptr;
  if (!cursor_take_block(in, RECORD_MARKER_SIZE, &marker)) return fault(view, CATALOG_RAW_CUT_MARKER, at);
  if (std::memcmp(marker, record_marker_get(0), RECORD_MARKER_SIZE) != 0)
    return fault(view, CATALOG_RAW_WRONG_MARKER, at);
  at = in->offset;
  std::uint8_t type = 0;
  if (!cursor_take_byte(in, &type)) return fault(view, CATALOG_RAW_CUT_TYPE, at);
  if (type != HEADER_TYPE_CATALOG) return fault(view, CATALOG_RAW_WRONG_TYPE, at, type);
  return true;
}

// The file header and the record count.
bool take_header(read_cursor* in, catalog_raw_view* view) {
  if (!take_file_header(in, view)) return false;
  std::uint32_t at = in->offset;
  if (!cursor_take_int32(in, &view->count)) return fault(view, CATALOG_RAW_CUT_COUNT, at);
  // The fault value is unsigned, so a count of -1 is reported as 0xFFFFFFFF.
  auto count = static_cast<std::uint32_t>(view->count);
  if (view->count < 0) return fault(view, CATALOG_RAW_NEGATIVE_COUNT, at, count);
  if (view->count == 0) return fault(view, CATALOG_RAW_ZERO_COUNT, at);
  if (count > CATALOG_MAX_RECORDS) return fault(view, CATALOG_RAW_COUNT_TOO_LARGE, at, count);
  return true;
}

// A wrong CRC over bytes that do not begin like a catalog says the file is some other
// kind, not a damaged catalog.
bool begins_like_catalog(const std::uint8_t* bytes, std::uint32_t size) {
  read_cursor in = cursor_reader(bytes, size);
  const std::uint8_t* crc = nullptr;
  // Faults met while probing land here and leave the caller's CRC mismatch intact.
  catalog_raw_view scratch{};
  return cursor_take_block(&in, CATALOG_CRC_SIZE, &crc) && take_file_header(&in, &scratch);
}

bool take_record(read_cursor* in, catalog_raw_view* view, catalog_raw_record* record) {
  record->offset = in->offset;
  if (!cursor_take_int32(in, &record->number)) return fault(view, CATALOG_RAW_CUT_RECORD, record->offset);
  // Moves the fault from the text to the start of the record, as for the other record faults; code
  // and value stay.
  if (!take_text(in, view, &record->text)) return view->fault_offset = record->offset, false;
  if (!cursor_take_byte(in, &record->show_number)) return fault(view, CATALOG_RAW_CUT_FLAG, record->offset);
  return true;
}

}  // namespace

bool catalog_raw_parse(const std::uint8_t* bytes, std::uint32_t size, catalog_raw_view* view, catalog_raw_sink sink,
                       void* context) {
  *view = {};
  read_cursor in = cursor_reader(bytes, size);
  bool whole = take_crc(bytes, size, &in, view) && take_header(&in, view);
  if (view->fault == CATALOG_RAW_CRC_MISMATCH && !begins_like_catalog(bytes, size))
    fault(view, CATALOG_RAW_NOT_CATALOG, CATALOG_CRC_SIZE);
  // Stays true when a record fails later, which tells such a failure from one in the CRC or
  // header.
  view->in_records = whole;
  for (std::int32_t i = 0; whole && i < view->count; ++i) {
    catalog_raw_record record{};
    whole = take_record(&in, view, &record);
    if (!whole) break;
    ++view->records;
    // The record lives only for this call, so a sink must copy what it keeps. Earlier records are
    // already delivered when a later one fails: with a count of 3 and the second cut short, the
    // sink runs once and the result is false.
    if (sink != nullptr) sink(context, &record);
  }
  // Set on failure too, as the point where reading stopped.
  view->end = in.offset;
  return whole;
}

}  // namespace qmt
