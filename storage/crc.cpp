#include "storage/crc.h"

#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) crc.cpp V1.0, 22-Dec-26";

static constexpr std::uint32_t CRC_POLYNOMIAL = 0x04C11DB7;
static constexpr int CRC_BITS = 32;

// A 32 x 32 bit matrix over GF(2); column k stands for register bit 31 - k.
struct crc_matrix {
  std::uint32_t column[CRC_BITS];
};

static constexpr std::uint32_t matrix_times_vector(const crc_matrix& m, std::uint32_t v) {
  std::uint32_t result = 0;
  for (int k = 0; k < CRC_BITS; ++k)
    if (v & (0x80000000u >> k)) result ^= m.column[k];
  return result;
}

static constexpr crc_matrix matrix_square(const crc_matrix& m) {
  crc_matrix product{};
  for (int k = 0; k < CRC_BITS; ++k) product.column[k] = matrix_times_vector(m, m.column[k]);
  return product;
}

struct crc_table_entries {
  std::uint32_t entry[256];
};

// Built by the compiler: every CRC record starts from a copy, so no program spends its
// start-up on it.
static constexpr crc_table_entries build_table() {
  // The operator that shifts one zero bit into the register.
  crc_matrix m{};
  m.column[0] = CRC_POLYNOMIAL;
  for (int k = 1; k < CRC_BITS; ++k) m.column[k] = 0x80000000u >> (k - 1);

  // Three squarings give the operator for eight zero bits: one byte.
  for (int n = 0; n < 3; ++n) m = matrix_square(m);

  crc_table_entries table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = 0;
    for (int j = 0; j < 8; ++j)
      if (i & (1u << j)) entry ^= m.column[7 - j];
    table.entry[i] = entry;
  }
  return table;
}

static constexpr crc_table_entries CRC_TABLE = build_table();

CRC_desc* CRC_new() {
  QMT_CALL_TRACE();
  auto* desc = static_cast<struct CRC_desc*>(mem_alloc(sizeof(struct CRC_desc), module_id, __LINE__));
  if (!desc) return nullptr;
  static_assert(sizeof desc->crc_table == sizeof CRC_TABLE.entry);
  std::memcpy(desc->crc_table, CRC_TABLE.entry, sizeof desc->crc_table);
  CRC_reset(desc);
  return desc;
}

void CRC_delete(CRC_desc* CRC_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(CRC_desc != nullptr, "CRC_desc != NULL");
  mem_free(CRC_desc, module_id, __LINE__);
}

void CRC_reset(CRC_desc* CRC_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(CRC_desc != nullptr, "CRC_desc != NULL");
  if (CRC_desc == nullptr) return;
  CRC_desc->crc_value = 0;
}

std::uint32_t CRC_get_value(const CRC_desc* CRC_desc) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(CRC_desc != nullptr, "CRC_desc != NULL");
  return CRC_desc == nullptr ? 0 : CRC_desc->crc_value;
}

void CRC_add_buffer(CRC_desc* CRC_desc, const void* buffer, std::uint32_t buffer_size) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(CRC_desc != nullptr, "CRC_desc != NULL");
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT(buffer_size > 0);
  if (CRC_desc == nullptr || buffer == nullptr || buffer_size == 0) return;

  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint32_t crc_value = CRC_desc->crc_value;
  for (std::uint32_t i = 0; i < buffer_size; ++i) {
    std::uint32_t index = ((crc_value >> 24) ^ bytes[i]) & 0xFF;
    crc_value = (crc_value << 8) ^ CRC_desc->crc_table[index];
  }
  // Carrying the value over makes a file fed in pieces give the same result as one call.
  CRC_desc->crc_value = crc_value;
}

}  // namespace qmt
