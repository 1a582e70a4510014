// The JSON Lines form of a log: one object per record, its fields as stored and each
// message also expanded as the report shows it, so scripts and log pipelines read a log
// without parsing the report. Every string is valid UTF-8 JSON and keeps every byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/qmtlog/record.h"

namespace qmtlog {

// A byte that is not part of well-formed UTF-8 (always 0x80 to 0xFF) is written as the
// private-use code point U+EF00 plus the byte, "\uefXX". A well-formed sequence that
// itself encodes U+EF80 to U+EFFF is written byte by byte the same way, so a reader gets
// the bytes back by turning every U+EF80..U+EFFF into one byte and encoding the rest.
inline constexpr std::uint32_t kByteEscapeBase = 0xEF00;

// The catalog expansion of a message's slot: the room the report gives one message is at
// most the formatter's whole report buffer.
inline constexpr std::uint32_t kExpansionRoom = 40000;

// The "version" member every object ends with. It stays while members are only added;
// it goes up where a member is removed or renamed, or its type or meaning changes.
inline constexpr int kJsonVersion = 1;

// Appends bytes as one JSON string, quotes included.
void append_json_string(std::string* out, std::string_view bytes);

// Appends the characters a JSON string of bytes stands for, in UTF-8 and without escapes:
// well-formed UTF-8 as it is, every other byte as the escape code point above.
void append_utf8_mapped(std::string* out, std::string_view bytes);

// The message as a record's JSON "text" gives it (before the JSON escapes), valid until
// the next call.
std::string_view json_message_text(const Message& message);

// Appends one record found at byte offset of the log as an object and a line feed. The
// messages are expanded with the catalog loaded in this process.
void append_json_record(std::string* out, const Record& record, std::uint64_t offset);

// What a record's object says beside its fields: the log it comes from (when several are
// read together) and that it is the first record after a skipped stretch.
struct JsonNotes {
  std::string_view file;  // the record's file where records name theirs
  bool resynced = false;
};
void append_json_record(std::string* out, const Record& record, std::uint64_t offset, const JsonNotes& notes);

// Appends the object that stands for a stretch of damaged bytes read past.
void append_json_skipped(std::string* out, std::uint64_t bytes, std::uint64_t offset, const std::string& reason);

// Appends the last object of a damaged log: why it stopped and where the entry begins.
void append_json_error(std::string* out, const std::string& reason, std::uint64_t offset);

// Appends the objects of compact (one per line, as the appenders above write them)
// indented by two blanks a level, one member or element a line, each object ending
// with a line feed.
void append_json_pretty(std::string* out, std::string_view compact);

}  // namespace qmtlog
