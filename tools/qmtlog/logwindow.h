// A window over a regular log file for passes that look only at stored fields (stats):
// the log is read in large pieces and each entry whose marker and record the library's
// raw view takes whole is handed out with its fields. Any other entry (damage, a record
// larger than the window, the end of the log) is left to the log source, which judges it
// as every program does; the window never decides that bytes are damaged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "status/log_reader.h"

namespace qmtlog {

inline constexpr std::size_t kWindowSize = std::size_t{1} << 20;

struct LogWindow {
  std::FILE* file = nullptr;
  std::vector<std::uint8_t> bytes;  // kWindowSize, allocated once
  std::uint64_t start = 0;          // the file offset of bytes[0]
  std::size_t length = 0;           // bytes held
  bool at_end = false;              // the last read met the end of the file
};

// Opens path for a window of size bytes; false when it cannot be opened or is no regular
// file (a pipe is read through the log source alone).
bool window_open(LogWindow* w, const std::string& path, std::size_t size = kWindowSize);
void window_close(LogWindow* w);

// Takes the whole entry at offset: true with its fields and the offset of the entry after
// it; false when the log source must read the entry at offset.
bool window_take(LogWindow* w, std::uint64_t offset, qmt::status_raw_fields* fields, std::uint64_t* next);

}  // namespace qmtlog
