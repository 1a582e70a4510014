// Where forwarding a log stands: a small text file per log in the state folder holding
// the identity of the file (device, inode), the last entry delivered (its place and a
// checksum of its bytes) and the offset of the next record, replaced atomically.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qmtlog {

struct Cursor {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t next = 0;         // where the next record to send begins
  std::uint64_t last_offset = 0;  // the last entry delivered: where it begins
  std::uint64_t last_length = 0;  // its bytes (0: none delivered from this file yet)
  std::uint32_t last_crc = 0;     // CRC-32 of them
};

// The state folder when none is given: $XDG_STATE_HOME/qmtlog, else ~/.local/state/qmtlog,
// and /var/lib/qmtlog for root.
std::string cursor_default_folder();

// The cursor file of a log in folder: the log's absolute path made a file name, with a
// hash of it so that two paths never share a file.
std::string cursor_file(const std::string& folder, const std::string& log_path);

// Reads a cursor file; false with *error empty when there is none, else with the reason.
bool cursor_read(const std::string& file, Cursor* cursor, std::string* error);
// Writes it beside, fsyncs and renames it over the old one (and fsyncs the folder); false
// with the reason. The folder is made where it is missing.
bool cursor_write(const std::string& file, const std::string& log_path, const Cursor& cursor, std::string* error);

std::uint32_t cursor_checksum(std::string_view bytes);

enum class CursorState { kGood, kReplaced, kTruncated, kRewritten };
// Whether the cursor still fits the file open now: its identity and size and the bytes of
// its last entry, as read from the file now.
CursorState cursor_check(const Cursor& cursor, dev_t device, ino_t inode, std::uint64_t size,
                         std::string_view last_entry_now);
// What a state other than kGood says on standard error.
std::string cursor_state_text(CursorState state);

}  // namespace qmtlog
