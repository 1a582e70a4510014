// Log and catalog files byte by byte, for tests and fuzz targets: the big-endian numbers
// and the string field every stored form is made of, the record marker, log entries
// field by field, and whole catalogs (the common header, the record count and the records, with or without a
// correct CRC header in front). Any field can be given a wrong value, so damaged files
// are made the same way as good ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/copyrite.h"
#include "storage/crc.h"

namespace qmt_test {

// The marker in front of every record of a catalog and of every entry of a log.
inline const std::string kMarker("\x07\x14\x43\x1A", 4);

inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
// A string field: count (length + 3), characters, zero byte.
inline std::string field(const std::string& text) {
  return be16(static_cast<std::uint32_t>(text.size() + 3)) + text + std::string(1, '\0');
}

// A log entry as stored. A message slot whose index is 0 holds nothing more; any other
// stores its replacement count and texts. The slots are stored primary, advanced, info,
// log.
struct RawSlot {
  int index = 0;
  std::vector<std::string> texts;
};
struct RawEntry {
  std::uint8_t location = 2;
  std::uint32_t capture_time = 0;
  std::uint32_t receive_time = 0;
  std::uint16_t return_code = 13;
  RawSlot primary, advanced, info, log;
  std::string source;
  std::int32_t line = 0;
  std::vector<std::string> trace;
};

// The marker and the record of e, field by field.
inline std::string log_entry(const RawEntry& e) {
  std::string out = kMarker + static_cast<char>(e.location) + be32(e.capture_time) + be32(e.receive_time) +
                    be16(e.return_code);
  for (const RawSlot* slot : {&e.primary, &e.advanced, &e.info, &e.log}) {
    out += be16(static_cast<std::uint16_t>(slot->index));
    if (slot->index == 0) continue;
    out += be16(static_cast<std::uint32_t>(slot->texts.size()));
    for (const std::string& t : slot->texts) out += field(t);
  }
  out += field(e.source) + be32(static_cast<std::uint32_t>(e.line)) + be16(static_cast<std::uint32_t>(e.trace.size()));
  for (const std::string& t : e.trace) out += field(t);
  return out;
}

struct RawRecord {
  std::int32_t index;
  std::string text;
  std::uint8_t show_number;
};

struct CatalogLayout {
  std::string notice = qmt::notice_get();
  std::string marker = kMarker;
  std::uint8_t type = 4;
  std::int64_t count = -1;  // -1: the number of records
};

// Everything behind the CRC header.
inline std::string catalog_body(const std::vector<RawRecord>& records, const CatalogLayout& layout = {}) {
  std::string out = field(layout.notice) + layout.marker + static_cast<char>(layout.type);
  out += be32(static_cast<std::uint32_t>(layout.count < 0 ? static_cast<std::int64_t>(records.size())
                                                           : layout.count));
  for (const RawRecord& r : records)
    out += be32(static_cast<std::uint32_t>(r.index)) + field(r.text) + static_cast<char>(r.show_number);
  return out;
}

// The CRC header over body (least significant byte first) followed by body.
inline std::string with_crc(const std::string& body) {
  qmt::CRC_desc* crc = qmt::CRC_new();
  if (!body.empty()) qmt::CRC_add_buffer(crc, body.data(), static_cast<std::uint32_t>(body.size()));
  std::uint32_t value = qmt::CRC_get_value(crc);
  qmt::CRC_delete(crc);
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift);
  return out + body;
}

inline std::string catalog_file(const std::vector<RawRecord>& records, const CatalogLayout& layout = {}) {
  return with_crc(catalog_body(records, layout));
}

}  // namespace qmt_test
