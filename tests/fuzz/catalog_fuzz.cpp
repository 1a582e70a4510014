// Fuzz target: the catalog loader over damaged catalogs. The input becomes lqmt.msg
// beside a stand-in program file, and msgfile_load reads it from there. When the first
// byte is odd, the first four bytes are replaced by the correct CRC header of the rest,
// so half the inputs get past the CRC check into the header and the records. A load
// that succeeds is then searched for every message it holds and released again.
#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/execname.h"
#include "catalog/msg.h"
#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "driver/args.h"
#include "storage/crc.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

char program[PATH_MAX];
char* arguments[2] = {program, nullptr};
const char* catalog_path = nullptr;
qmt::CRC_desc* crc = nullptr;

void write_catalog(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (size >= 4 && (data[0] & 1) != 0) {
    qmt::CRC_reset(crc);
    if (size > 4) qmt::CRC_add_buffer(crc, data + 4, static_cast<std::uint32_t>(size - 4));
    std::uint32_t value = qmt::CRC_get_value(crc);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::FILE* out = std::fopen(catalog_path, "wb");
  if (!out) __builtin_trap();
  if (size) std::fwrite(bytes.data(), 1, size, out);
  std::fclose(out);
}

// Every entry of a loaded catalog is found, and texts stay within what was read.
void use_tables() {
  if (qmt::msg_file_loaded != qmt::bTRUE || !qmt::msg_list || !qmt::msg_list_no_0 || qmt::msg_list_count == 0)
    __builtin_trap();
  char buffer[200];
  (void)qmt::msgcheck_verify(buffer, sizeof buffer);
  if (std::memchr(buffer, 0, sizeof buffer) == nullptr) __builtin_trap();
  for (std::uint32_t i = 0; i < qmt::msg_list_count && i < 64; ++i) {
    (void)std::strlen(qmt::msg_load_ptr(qmt::msg_list[i].index));
    char expansion[300];
    qmt::msg_load_external(qmt::msg_list[i].index, expansion, sizeof expansion, nullptr, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmt_fuzz::start_program_trace();
  catalog_path = qmt_fuzz::private_folder_file("lqmt.msg");
  std::snprintf(program, sizeof program, "%s", qmt_fuzz::private_folder_file("prog"));
  std::FILE* stand_in = std::fopen(program, "w");
  if (!stand_in) __builtin_trap();
  std::fclose(stand_in);
  chmod(program, 0755);  // a program file may be run
  qmt::args_set(1, arguments);
  // The stand-in program, not the fuzzer's own file, is the one beside the catalog.
  qmt::execname_set_self_link(nullptr);
  qmt::product_set(2);
  crc = qmt::CRC_new();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_catalog(data, size);
  char buffer[200];
  std::memset(buffer, '#', sizeof buffer);
  qmt::rc_t rc = qmt::msgfile_load(buffer, sizeof buffer);
  if (std::memchr(buffer, 0, sizeof buffer) == nullptr) __builtin_trap();
  if (rc == qmt::QMT_RC_OKAY) {
    if (buffer[0] != '\0') __builtin_trap();
    use_tables();
    qmt::msgfile_unload();
  } else if (qmt::msg_list || qmt::msg_list_no_0 || qmt::msg_file_loaded == qmt::bTRUE) {
    __builtin_trap();
  }
  qmt_fuzz::require_balanced_trace();
  return 0;
}
