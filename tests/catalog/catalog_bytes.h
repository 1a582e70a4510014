// Catalog files byte by byte, for tests and fuzz targets: the common header, the record
// count and the records, with or without a correct CRC header in front. Any field can be
// given a wrong value, so damaged catalogs are made the same way as good ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/copyrite.h"
#include "storage/crc.h"

namespace qmt_test {

struct RawRecord {
  std::int32_t index;
  std::string text;
  std::uint8_t show_number;
};

inline void put_be16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
// A string field: count (length + 3), characters, zero byte.
inline void put_string(std::string& out, const std::string& text) {
  put_be16(out, static_cast<std::uint16_t>(text.size() + 3));
  out += text;
  out += '\0';
}

struct CatalogLayout {
  std::string notice = qmt::notice_get();
  std::string marker = std::string("\x07\x14\x43\x1A", 4);
  std::uint8_t type = 4;
  std::int64_t count = -1;  // -1: the number of records
};

// Everything behind the CRC header.
inline std::string catalog_body(const std::vector<RawRecord>& records, const CatalogLayout& layout = {}) {
  std::string out;
  put_string(out, layout.notice);
  out += layout.marker;
  out += static_cast<char>(layout.type);
  put_be32(out, static_cast<std::uint32_t>(layout.count < 0 ? static_cast<std::int64_t>(records.size())
                                                            : layout.count));
  for (const RawRecord& r : records) {
    put_be32(out, static_cast<std::uint32_t>(r.index));
    put_string(out, r.text);
    out += static_cast<char>(r.show_number);
  }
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
