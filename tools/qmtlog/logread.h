// Reading a log entry by entry without formatting: every field is checked as the
// formatter would need it, and the first damaged entry is located by its byte offset.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "tools/qmtlog/record.h"

namespace qmtlog {

struct ReadResult {
  std::uint64_t records = 0;     // whole records read
  std::uint64_t bytes = 0;       // bytes read, up to and including the damage
  bool damaged = false;
  std::uint64_t damage_offset = 0;  // where the damaged entry begins
  std::string reason;               // what is wrong with it, naming the field's byte
};

// Reads entries until the end of in or the first damaged entry, handing each whole
// record to on_record with its number (from 1) and the byte offset of its entry.
ReadResult read_log(std::istream& in,
                    const std::function<void(const Record&, std::uint64_t number, std::uint64_t offset)>& on_record);

}  // namespace qmtlog
