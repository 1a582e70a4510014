// The raw view of a catalog file's bytes, for a tool that checks a catalog or prints it
// back: every field as stored with the place it begins, read through the bounded cursor,
// and the first fault with its place, where the loader would refuse the file or could not
// hold it. The layout: a CRC of the rest (4 bytes, least significant first), the notice
// as a string field, the record marker, the file type, a record count (int32), then per
// record its number (int32), its text (string field) and its number-prefix flag (byte).
// The view points into the caller's bytes; it owns nothing.
#pragma once

#include <cstdint>

#include "catalog/msg.h"
#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "diag/mem.h"
#include "diag/msgnum.h"

namespace qmt {

// What the loader can hold: each text in one block of the memory layer, terminator
// included; each table of entries in one such block. The last number is the sentinel.
inline constexpr std::uint32_t CATALOG_MAX_TEXT_LENGTH = MEM_MAX_BLOCK - 1;
inline constexpr std::uint32_t CATALOG_MAX_RECORDS = MEM_MAX_BLOCK / sizeof(msg_entry);
inline constexpr msg_index_t CATALOG_SENTINEL = MSG_LIST_MAX;
inline constexpr std::uint32_t CATALOG_CRC_SIZE = 4;

// The first fault of a catalog's bytes.
enum catalog_raw_fault : std::uint8_t {
  CATALOG_RAW_WHOLE = 0,         // no fault: every record read
  CATALOG_RAW_NO_CRC,            // shorter than the CRC
  CATALOG_RAW_CRC_MISMATCH,      // value: the CRC stored; value2: the CRC of the contents
  CATALOG_RAW_CUT_LENGTH,        // the file ends inside a string field's count
  CATALOG_RAW_SHORT_LENGTH,      // value: a string field's count below 3
  CATALOG_RAW_CUT_TEXT,          // value: the text length the count claims, past the end
  CATALOG_RAW_NO_TERMINATOR,     // value: the text length; its terminator is not 0
  CATALOG_RAW_ZERO_IN_TEXT,      // a text holds a zero byte
  CATALOG_RAW_FOREIGN_NOTICE,    // the notice is not the product family's
  CATALOG_RAW_CUT_MARKER,
  CATALOG_RAW_WRONG_MARKER,
  CATALOG_RAW_CUT_TYPE,
  CATALOG_RAW_WRONG_TYPE,        // value: the type byte
  CATALOG_RAW_CUT_COUNT,
  CATALOG_RAW_NEGATIVE_COUNT,    // value: the count, as int32
  CATALOG_RAW_ZERO_COUNT,
  CATALOG_RAW_COUNT_TOO_LARGE,   // value: the count
  CATALOG_RAW_CUT_RECORD,        // the file ends before a record's number
  CATALOG_RAW_CUT_FLAG,          // the file ends before a record's flag
  CATALOG_RAW_NOT_CATALOG,       // the CRC is wrong and no catalog header follows it
};

struct catalog_raw_text {
  const std::uint8_t* bytes;  // inside the caller's buffer
  std::uint32_t length;       // without the terminator
};

struct catalog_raw_record {
  std::int32_t number;
  catalog_raw_text text;
  std::uint8_t show_number;
  std::uint32_t offset;  // where the record begins
};

struct catalog_raw_view {
  catalog_raw_text notice;
  std::int32_t count;        // the record count as stored
  bool in_records;           // the header was whole: a fault is in the records
  std::uint32_t records;     // the whole records read
  std::uint32_t end;         // where the last field read ends
  std::uint8_t fault;        // a catalog_raw_fault
  std::uint32_t fault_offset;  // where the field at fault begins
  std::uint32_t value;
  std::uint32_t value2;
};

// Receives each whole record in stored order.
using catalog_raw_sink = void (*)(void* context, const catalog_raw_record* record);

// Reads the size bytes at bytes into *view, handing each whole record to sink, up to the
// first fault. True where every record was read (fault CATALOG_RAW_WHOLE). The rules
// of order, sentinel and version are the caller's to check on the records.
bool catalog_raw_parse(const std::uint8_t* bytes, std::uint32_t size, catalog_raw_view* view, catalog_raw_sink sink,
                       void* context);

}  // namespace qmt
