// Fuzz target: the field loaders over damaged files and buffers. The input becomes a
// file that is read field by field (strings into small and large buffers, allocated
// strings, doubles, integers, call traces, requirement lists) until the first failure.
// It is read twice: as it is (a protected open then checks its damaged header), and as
// the payload of a protected file with a correct header, so the fields are read behind
// the verification too. The same bytes are then read as one-line forms. The file is a
// private memory file of the fuzz support, opened by its absolute path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "status/calltree_store.h"
#include "status/require.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/crc.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

qmt::status_desc* status = nullptr;
qmt::file_desc* file = nullptr;
qmt::filespec_desc* spec_of_input = nullptr;
qmt::calltree_desc* trace = nullptr;
qmt::require_desc* list = nullptr;
qmt::CRC_desc* crc = nullptr;
const char* input_path = nullptr;

void write_input(const std::uint8_t* data, std::size_t size, bool with_header) {
  std::FILE* out = std::fopen(input_path, "wb");
  if (!out) __builtin_trap();
  if (with_header) {
    qmt::CRC_reset(crc);
    if (size) qmt::CRC_add_buffer(crc, data, static_cast<std::uint32_t>(size));
    std::uint32_t value = qmt::CRC_get_value(crc);
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::fwrite(header, 1, sizeof header, out);
  }
  if (size) std::fwrite(data, 1, size, out);
  std::fclose(out);
}

// Reads fields in an order chosen by the file's own bytes until one fails.
void read_fields() {
  qmt::rc_t rc = qmt::QMT_RC_OKAY;
  for (int field = 0; rc == qmt::QMT_RC_OKAY && field < 64; ++field) {
    std::uint8_t kind = qmt::convert_load_byte(&rc, file, status);
    if (rc != qmt::QMT_RC_OKAY) break;
    switch (kind % 8) {
      case 0: {
        char small[8];
        rc = qmt::convert_load_string(small, sizeof small, file, status);
        break;
      }
      case 1: {
        char large[65];
        rc = qmt::convert_load_string(large, sizeof large, file, status);
        break;
      }
      case 2: {
        char* text = nullptr;
        rc = qmt::convert_load_newstr(&text, file, status);
        qmt::mem_free(text, "fuzz", 0);
        break;
      }
      case 3:
        (void)qmt::convert_load_double(&rc, file, status);
        break;
      case 4:
        (void)qmt::convert_load_int32(&rc, file, status);
        break;
      case 5:
        rc = qmt::calltree_load(trace, file, status);
        break;
      case 6:
        rc = qmt::require_load(list, file, status);
        break;
      default:
        (void)qmt::convert_load_int16(&rc, file, status);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmt_fuzz::start_program_trace();
  status = qmt::status_new();
  qmt::status_set_location(status, qmt::STATUS_LOCATION_CONSOLE);
  file = qmt::file_new();
  spec_of_input = qmt::filespec_new();
  trace = qmt::calltree_new();
  list = qmt::require_new();
  crc = qmt::CRC_new();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (input_path == nullptr) {
    input_path = qmt_fuzz::private_file_path();
    if (std::strlen(input_path) > qmt::FILESPEC_FILESPEC_SIZE) __builtin_trap();
    qmt::filespec_set_filespec(spec_of_input, input_path);
  }
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint8_t crc_mode = pass == 0 ? qmt::FILE_CRC_OFF : qmt::FILE_CRC_ON;
    if (pass != 1) write_input(data, size, pass == 2);
    qmt::status_reset(status);
    qmt::file_set_crc_mode(file, crc_mode);
    if (qmt::file_open(file, spec_of_input, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, status) ==
        qmt::QMT_RC_OKAY) {
      read_fields();
      qmt::file_close(file, status);
    }
  }
  qmt::file_set_crc_mode(file, qmt::FILE_CRC_OFF);

  std::uint32_t converted = 0;
  qmt::calltree_get_from_buffer(trace, data, static_cast<std::uint32_t>(size), &converted);
  if (converted > size) __builtin_trap();
  qmt::require_convert_from_line(list, data, static_cast<std::uint32_t>(size), &converted);
  if (converted > size || list->length > qmt::REQUIRE_MAX_CODES) __builtin_trap();
  qmt::calltree_reset(trace);
  qmt_fuzz::require_balanced_trace();
  return 0;
}
