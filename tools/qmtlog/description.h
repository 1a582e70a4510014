// The readable description of a log: one "record" line per entry followed by its fields,
// one per line, as a user writes it by hand and as the dump prints it. Parsing checks
// every value against what a log may hold, so a description either makes a log whole or
// is refused with the line of each fault.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "tools/qmtlog/record.h"

namespace qmtlog {

struct Description {
  std::vector<Record> records;
  std::vector<std::size_t> lines;  // the line of each record's "record"
  std::vector<std::string> notes;  // "LINE: note: ..." for what is written but odd
};

struct DescriptionError {
  std::size_t line;
  std::string what;
};

// The reading of a description stops at this many faults.
inline constexpr std::size_t kMaxDescriptionErrors = 20;

// Reads a whole description; false with each fault in *errors, in the order of the
// lines, at most kMaxDescriptionErrors.
bool parse_description(std::istream& in, Description* out, std::vector<DescriptionError>* errors);

// The description of one record, ending in a blank line; number and offset go into a
// comment on its "record" line.
std::string describe_record(const Record& record, std::uint64_t number, std::uint64_t offset);

// A time value as "YYYY-MM-DDTHH:MM:SSZ" (UTC), and back; 0 stays "0".
std::string time_text(std::int32_t t);
bool parse_time(const std::string& text, std::int32_t* t);
// The same text of a time other than 0 written into text (kUtcTextSize bytes, no
// terminator); its length.
inline constexpr std::size_t kUtcTextSize = 20;
std::size_t utc_text(std::int32_t t, char* text);

}  // namespace qmtlog
