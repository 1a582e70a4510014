// Which records a user asked for: by location, return code, message, capture time and a
// regular expression or fixed string in the record's texts. Every filter given must
// hold; a filter not given lets every record through. The fields come from the stored
// record, so a record that is not wanted is refused before anything of it is formatted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmtlog {

// How --grep treats case: by the pattern (insensitive unless it holds an upper-case
// letter A to Z), or as -i or --case-sensitive say.
enum class GrepCase { kByPattern, kIgnore, kSensitive };

// A compiled --grep pattern (filter.cpp); shared by the copies of a filter.
struct GrepPattern;
// The literal every match of it holds, where one is sure (grep_needle.h).
struct GrepNeedle;

struct Filter {
  // The lists of the key filters: a record passes a list given when it is among the
  // wanted (any of them) and among none of the excluded.
  std::vector<int> locations, not_locations;
  std::vector<int> codes, not_codes;          // return codes as the report shows them
  std::vector<int> messages, not_messages;    // current message numbers, in any of the four slots
  std::optional<std::int64_t> since, until;   // capture time, both ends included
  std::shared_ptr<GrepPattern> grep;          // nullptr: no text filter
  std::shared_ptr<GrepNeedle> needle;         // with grep; nullptr: every record is matched in full
};

// The fields of one record the key filters look at: the stored location, the return code
// as the report shows it, the capture time (0: none) and the four slots' stored numbers.
struct RecordKey {
  int location = 0;
  int return_code = 0;
  std::int64_t capture_time = 0;
  int messages[4] = {0, 0, 0, 0};
};

// Adders for the command line, each taking a comma list into the wanted list, or with
// excluded into the excluded one, false with a reason for a bad value. A location is
// console, client, server, master or a number 0 to 255; a code 0 to 255; a message a
// number -32768 to 32767 (not 0), taken by its current number.
bool filter_add_location(Filter* filter, std::string_view text, std::string* error, bool excluded = false);
bool filter_add_codes(Filter* filter, std::string_view text, std::string* error, bool excluded = false);
bool filter_add_message(Filter* filter, std::string_view text, std::string* error, bool excluded = false);

// Sets the text filter: pattern is a regular expression (PCRE2 syntax) or, with fixed, a
// string taken as it is. False with the reason (PCRE2's, and the offset where it found
// it) for a pattern that does not compile. Texts that are well-formed UTF-8 are matched
// by characters, any others byte by byte.
bool filter_set_grep(Filter* filter, const std::string& pattern, bool fixed, GrepCase grep_case, std::string* error);

// True when the record passes location, code, message and time.
bool filter_match_key(const Filter& filter, const RecordKey& key);

// True when a text filter is set: the caller must then look at the texts with
// filter_match_text.
bool filter_needs_text(const Filter& filter);

// True when text matches the text filter (or there is none). A match that PCRE2 cannot
// finish (its limits of steps or stack) counts as none, told once on standard error.
bool filter_match_text(const Filter& filter, std::string_view text);

}  // namespace qmtlog
