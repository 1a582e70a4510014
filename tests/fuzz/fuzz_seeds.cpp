// fuzz_seeds: writes the seed inputs of the fuzz targets that the project's other tools
// cannot make, through the library itself (tests/fuzz/make_corpus runs it):
//   fuzz_seeds line LOG DIR   every record of LOG as a status line, and as a requirement
//                             line with a requirement list added, for line_fuzz
//   fuzz_seeds msg DIR        every text of the catalog beside this program as a
//                             msg_fuzz input: value count, value kinds, text, 0, format
// Files are named after their source (record number, message number).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/copyrite.h"
#include "catalog/msg.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "driver/args.h"
#include "driver/gcommon.h"
#include "status/require.h"
#include "status/status.h"
#include "status/status_line.h"
#include "status/status_record.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace {

// msg_fuzz's value selectors: kind 7 variant 0 is the text "text", kind 0 variant 0 is 42.
constexpr std::uint8_t TEXT_VALUE = 7;
constexpr std::uint8_t NUMBER_VALUE = 0;
constexpr std::uint32_t LINE_SIZE = 16384;

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

// The highest replacement marker %1..%9 of a catalog text.
std::uint32_t highest_marker(const char* text) {
  std::uint32_t highest = 0;
  for (const char* p = std::strchr(text, '%'); p && p[1]; p = std::strchr(p + 2, '%'))
    if (p[1] >= '1' && p[1] <= '9') highest = std::max<std::uint32_t>(highest, static_cast<std::uint32_t>(p[1] - '0'));
  return highest;
}

// One msg_fuzz input: the values are texts, the first a number in every third message.
std::vector<std::uint8_t> msg_input(const char* text, std::uint32_t count, bool number_first) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count)};
  std::string format;
  for (std::uint32_t i = 0; i < count; ++i) {
    bool number = number_first && i == 0;
    bytes.push_back(number ? NUMBER_VALUE : TEXT_VALUE);
    format += (i ? " " : "") + std::string(number ? "%d" : "%s");
  }
  bytes.insert(bytes.end(), text, text + std::strlen(text));
  bytes.push_back(0);
  bytes.insert(bytes.end(), format.begin(), format.end());
  return bytes;
}

int write_msg_seeds(const std::string& dir) {
  char text[200];
  qmt::product_set(2);
  if (qmt::msgfile_load(text, sizeof text) != qmt::QMT_RC_OKAY) {
    std::fprintf(stderr, "fuzz_seeds: no catalog beside the program: %s\n", text);
    return 1;
  }
  for (std::uint32_t i = 0; i < qmt::msg_list_count; ++i) {
    const qmt::msg_entry& entry = qmt::msg_list[i];
    if (entry.index == qmt::MSG_LIST_MAX) continue;
    std::uint32_t count = highest_marker(entry.text);
    std::vector<std::uint8_t> bytes = msg_input(entry.text, count, count > 0 && entry.index % 3 == 0);
    if (!write_file(dir + "/msg_" + std::to_string(entry.index), bytes)) return 1;
  }
  qmt::msgfile_unload();
  return 0;
}

bool write_line_pair(qmt::status_desc* record, const std::string& base) {
  std::vector<std::uint8_t> line(LINE_SIZE);
  std::uint32_t size = 0;
  qmt::status_convert_to_line(record, line.data(), LINE_SIZE, &size);
  line.resize(size);
  if (!write_file(base + ".line", line)) return false;
  record->require_desc = qmt::require_new();
  for (std::uint8_t code : {1, 7, 42, 255}) qmt::require_add_item(record->require_desc, code);
  line.assign(LINE_SIZE, 0);
  qmt::status_convert_req_to_line(record, line.data(), LINE_SIZE, &size);
  line.resize(size);
  return write_file(base + ".req", line);
}

int write_line_seeds(const char* log, const std::string& dir) {
  qmt::status_desc* error = qmt::status_new();
  qmt::status_set_location(error, qmt::STATUS_LOCATION_CONSOLE);
  qmt::status_desc* record = qmt::status_new();
  qmt::filespec_desc* filespec = qmt::filespec_new();
  qmt::file_desc* file = qmt::file_new();
  qmt::filespec_set_filespec(filespec, log);
  qmt::rc_t rc = qmt::file_open(file, filespec, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error);
  qmt::flag_t end = qmt::bFALSE;
  char name[qmt::FILESPEC_BUFFER_SIZE];
  qmt::filespec_get_filename_from_filespec(log, name);
  std::string base = dir + "/" + name;
  for (int n = 1; rc == qmt::QMT_RC_OKAY; ++n) {
    std::uint8_t marker[qmt::RECORD_MARKER_SIZE];
    std::uint32_t got = 0;
    rc = qmt::file_read(file, sizeof marker, marker, &got, &end, error);
    if (rc != qmt::QMT_RC_OKAY || end) break;
    qmt::status_reset(record);
    rc = qmt::status_load(record, file, error);
    if (rc == qmt::QMT_RC_OKAY && !write_line_pair(record, base + "_" + std::to_string(n))) rc = qmt::QMT_RC_ERROR;
  }
  if (rc != qmt::QMT_RC_OKAY) std::fprintf(stderr, "fuzz_seeds: %s could not be read\n", log);
  if (file->file) qmt::file_close(file, error);
  qmt::file_delete(file);
  qmt::filespec_delete(filespec);
  qmt::status_delete(record);
  qmt::status_delete(error);
  return rc == qmt::QMT_RC_OKAY ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qmt::args_set(argc, argv);
  qmt::gcommon_start();
  int code = 2;
  if (argc == 3 && std::strcmp(argv[1], "msg") == 0)
    code = write_msg_seeds(argv[2]);
  else if (argc == 4 && std::strcmp(argv[1], "line") == 0)
    code = write_line_seeds(argv[2], argv[3]);
  else
    std::fprintf(stderr, "usage: fuzz_seeds line LOG DIR | fuzz_seeds msg DIR\n");
  qmt::gcommon_end();
  return code;
}
