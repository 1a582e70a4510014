// CRC engine: a 32-bit accumulator (polynomial 0x04C11DB7, most significant bit first,
// start value 0, no final inversion) that the file layer feeds with protected files.
// Each record owns its own 256-entry lookup table, built once when it is made.
#pragma once

#include <cstdint>

namespace qmt {

struct CRC_desc {
  std::uint32_t crc_table[256];
  std::uint32_t crc_value;
};

// Every operation taking a record REQUIRES: CRC_desc != NULL (reported; nothing is done
// and CRC_get_value gives 0).

// A new accumulator at 0, or nullptr when memory is short.
CRC_desc* CRC_new();
// Releases the record; the caller's handle is not cleared.
void CRC_delete(CRC_desc* CRC_desc);
// Sets the running value back to 0.
void CRC_reset(CRC_desc* CRC_desc);
// The running value as it stands.
std::uint32_t CRC_get_value(const CRC_desc* CRC_desc);
// Feeds the bytes in order; additions are cumulative.
// REQUIRES: buffer != NULL, buffer_size > 0 (else nothing is added).
void CRC_add_buffer(CRC_desc* CRC_desc, const void* buffer, std::uint32_t buffer_size);

}  // namespace qmt
