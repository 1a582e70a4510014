// The literal every match of a --grep pattern holds (the fixed string itself, or the
// literal start of a regular expression without alternatives), used to pass over records
// that cannot match without expanding their messages. Every test here is a necessary
// condition only: "cannot match" is exact, "may match" sends the record to the full match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "status/status_raw.h"

namespace qmtlog {

struct GrepLiteral {
  std::string text;       // never empty
  bool caseless = false;  // letters A to Z match either case
  std::size_t pivot = 0;  // the byte of text searched for first (a rare one)
  // Message number: whether no match can touch the catalog's own text of its expansion
  // (for any replacement count), so a match lies inside one replacement text.
  std::unordered_map<int, bool> inside_only;
  // The same by the number as stored (before renumbering), 32768 added: 0 not known
  // yet, 1 inside only, 2 not.
  std::vector<std::uint8_t> stored_inside_only;
};

// Every match holds one of the literals: the fixed string, or for a regular expression
// its literal start, followed where a group of plain alternatives comes next by each of
// them and the literal after the group.
struct GrepNeedle {
  std::vector<GrepLiteral> any;
  bool caseless = false;
};

// The needle of a pattern, or nullptr where none is sure: a regular expression with an
// alternative at its top, a class, an option group or a verb, or one that starts with no
// literal; a caseless needle holding a byte beyond ASCII (Unicode case rules reach past
// bytes).
std::shared_ptr<GrepNeedle> grep_needle_of(const std::string& pattern, bool fixed, bool caseless);

// True where the literal occurs in the size bytes at bytes, by its case rule.
bool grep_literal_in(const GrepLiteral& literal, const std::uint8_t* bytes, std::size_t size);

// True where no match of the literal in an expansion of message index can reach a byte
// of the catalog's own text: each lies inside one replacement text. Worked out once per
// number from the catalog loaded now.
bool grep_literal_inside_only(GrepLiteral* literal, int index);

// False where the stored record in the size bytes at bytes (a record as status_raw_parse
// takes it, with *fields its parse) cannot match: the needle is in none of its bytes, each
// message's catalog text cannot take part in a match, and (caseless) no byte holds a
// character beyond ASCII that matches an ASCII one without case. True where it may.
bool grep_needle_record_may_match(GrepNeedle* needle, const std::uint8_t* bytes, std::uint32_t size,
                                  const qmt::status_raw_fields& fields);

}  // namespace qmtlog
