// Fuzz target: the record reader over damaged logs. The input is a log file, walked
// entry by entry as the formatter's record loop walks it: a counted read of the 4-byte
// marker, the comparison, status_load into the one record descriptor kept for the whole
// run, and status_format of every record loaded with all sections into a 40000-byte
// buffer at width 78. A small catalog holds the report's messages and a few record
// messages with replacement markers.
//
// Seeds: run once with QMT_RECORD_FUZZ_SEEDS=<existing directory> to have a few valid
// logs written there by status_save; the program then exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/mem.h"
#include "status/status.h"
#include "status/status_record.h"
#include "status/status_report.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/report_catalog.h"

namespace {

constexpr std::uint8_t kMarker[4] = {0x07, 0x14, 0x43, 0x1A};
constexpr std::uint32_t kReportSize = 40000;

// The report's texts and the messages of the fuzzed records: every replacement slot and
// "%0", the renumbered messages.
const std::vector<qmt_test::CatalogRecord> kCatalog = qmt_test::report_catalog({
    {300, "Log %1 %2 %3 %4 %5 %6 %7 %8 %9 %0", 0},
    {316, "Connection lost: %1%0\n", 1},
    {2353, "Sense data %1", 0},
    {2354, "Stop requested", 1},
    {2355, "File version %1 %2", 0},
});

qmt::status_desc* error_desc = nullptr;
qmt::status_desc* record = nullptr;
qmt::file_desc* file = nullptr;
qmt::filespec_desc* log_spec = nullptr;
char report[kReportSize];

void install_catalog() {
  qmt::msgfile_tables_new(static_cast<std::uint32_t>(kCatalog.size()));
  std::uint32_t i = 0;
  for (const qmt_test::CatalogRecord& entry : kCatalog) {
    std::size_t n = entry.text.size() + 1;
    auto* text = static_cast<char*>(qmt::mem_alloc(static_cast<std::uint32_t>(n), "fuzz", 0));
    std::memcpy(text, entry.text.c_str(), n);
    qmt::msgfile_add_record(i++, static_cast<qmt::msg_index_t>(entry.index), text,
                            static_cast<std::uint8_t>(entry.show_number));
  }
  qmt::msg_set_loaded();
}

void write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(qmt_fuzz::private_file_path(), "wb");
  if (!out) __builtin_trap();
  if (size) std::fwrite(data, 1, size, out);
  std::fclose(out);
}

// Whatever the record, loaded or not: at most 9 texts per slot, kept one after another
// inside the slot's buffer from its start, and at most 40 call-trace names.
void check_slot(const qmt::status_message& m) {
  if (m.repl_count > qmt::MSG_MAX_REPLACEMENTS) __builtin_trap();
  const char* at = m.repl_buffer;
  for (std::uint32_t i = 0; i < m.repl_count; ++i) {
    if (m.repl_list[i] != at) __builtin_trap();
    at += strnlen(at, static_cast<std::size_t>(m.repl_buffer + m.repl_buffer_size - at)) + 1;
    if (at > m.repl_buffer + m.repl_buffer_size) __builtin_trap();
  }
}

void check_record() {
  for (const qmt::status_message* m : {&record->primary, &record->advanced, &record->info, &record->log})
    check_slot(*m);
  if (record->file_name != nullptr || record->call_trace->call_index > qmt::CALLTREE_MAX_CALLS) __builtin_trap();
}

// Beyond the run itself: the same record into a block of a small size taken from its
// capture time, so the cuts at the end of the room are reached too; the block is exactly
// that size, so the sanitizer sees any byte written past it.
void check_cut() {
  const std::uint32_t small = 1 + static_cast<std::uint32_t>(record->capture_time) % 300;
  auto* cut = static_cast<char*>(std::malloc(small));
  qmt::status_format(record, qmt::STATUS_FORMAT_ALL, cut, small, qmt::STATUS_WRAP_WIDTH);
  if (strnlen(cut, small) >= small) __builtin_trap();
  std::free(cut);
}

// The formatter's record loop, step by step.
void walk_log() {
  qmt::rc_t rc = qmt::file_open(file, log_spec, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error_desc);
  qmt::flag_t end_of_file = qmt::bFALSE;
  while (rc == qmt::QMT_RC_OKAY && end_of_file == qmt::bFALSE) {
    std::uint8_t marker[4];
    std::uint32_t returned_length = 0;
    rc = qmt::file_read(file, sizeof marker, marker, &returned_length, &end_of_file, error_desc);
    if (rc != qmt::QMT_RC_OKAY || end_of_file == qmt::bTRUE) continue;
    if (std::memcmp(marker, kMarker, sizeof marker) != 0) {
      rc = qmt::QMT_RC_ERROR;
      continue;
    }
    rc = qmt::status_load(record, file, error_desc);
    check_record();
    if (rc != qmt::QMT_RC_OKAY) continue;
    qmt::status_format(record, qmt::STATUS_FORMAT_ALL, report, kReportSize, qmt::STATUS_WRAP_WIDTH);
    if (strnlen(report, kReportSize) >= kReportSize) __builtin_trap();
    check_cut();
  }
  if (rc != qmt::QMT_RC_OKAY) {
    // The run's error report of a failed load.
    qmt::status_format(error_desc, qmt::STATUS_FORMAT_PRIMARY | qmt::STATUS_FORMAT_ADVANCED, report, kReportSize,
                       qmt::STATUS_WRAP_WIDTH);
    if (strnlen(report, kReportSize) >= kReportSize) __builtin_trap();
  }
  if (file->file) qmt::file_close(file, error_desc);
}

// ---- Seeds: valid logs written through status_save ----

void set_record(std::uint8_t location, qmt::rc_t rc, qmt::msg_index_t primary, int line) {
  qmt::status_reset(record);
  qmt::status_set_location(record, location);
  qmt::status_capture_error(record, rc, primary, "&(#) seed.cpp V1.0, 22-Dec-26", line);
  record->capture_time = 966607509;
}

void write_seed(const std::string& dir, const char* name, int variant) {
  qmt::filespec_desc* filespec = qmt::filespec_new();
  qmt::filespec_set_filespec(filespec, (dir + "/" + name).c_str());
  qmt::file_open(file, filespec, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, 3, error_desc);
  for (int n = 0; n <= variant; ++n) {
    if (variant == 0) {
      set_record(qmt::STATUS_LOCATION_CLIENT, qmt::QMT_RC_OUT_OF_MEMORY, 101, 1023);
      record->file_name = nullptr;
    } else if (n % 2 == 0) {
      set_record(static_cast<std::uint8_t>(1 + n % 4), 7, 117, 42 + n);
      qmt::status_set_advanced_msg(record, 1000, "%s", "/var/log/endpoint/error.log");
      qmt::status_set_info_msg(record, 2353, "%x", 0x3Fu);
      qmt::status_set_log_msg(record, 300, "%d %s %s %s %s %s %s %s %s", 1, "b", "c", "d", "e", "f", "g", "h", "i");
      record->receive_time = 966607600;
    } else {
      set_record(qmt::STATUS_LOCATION_MASTER, qmt::QMT_RC_ERROR, 2354, -1);
      qmt::status_set_advanced_msg(record, 2355, "%s %s", std::string(300, 'v').c_str(), std::string(200, 'w').c_str());
    }
    qmt::file_write(file, kMarker, sizeof kMarker, error_desc);
    qmt::status_save(record, file, error_desc);
  }
  qmt::file_close(file, error_desc);
  qmt::filespec_delete(filespec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmt_fuzz::start_program_trace();
  qmt::product_set(2);
  install_catalog();
  error_desc = qmt::status_new();
  qmt::status_set_location(error_desc, qmt::STATUS_LOCATION_CONSOLE);
  record = qmt::status_new();
  file = qmt::file_new();
  log_spec = qmt::filespec_new();
  if (std::strlen(qmt_fuzz::private_file_path()) > qmt::FILESPEC_FILESPEC_SIZE) __builtin_trap();
  qmt::filespec_set_filespec(log_spec, qmt_fuzz::private_file_path());
  if (const char* seeds = std::getenv("QMT_RECORD_FUZZ_SEEDS")) {
    write_seed(seeds, "one_record.log", 0);
    write_seed(seeds, "two_records.log", 1);
    write_seed(seeds, "four_records.log", 3);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_input(data, size);
  qmt::status_reset(error_desc);
  walk_log();
  qmt_fuzz::require_balanced_trace();
  return 0;
}
