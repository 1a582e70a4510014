// Which records a user asked for: by location, return code, message, capture time and a
// fixed string in the record's texts. Every filter given must hold; a filter not given
// lets every record through. The fields come from the stored record, so a record that
// is not wanted is refused before anything of it is formatted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmtlog {

struct Filter {
  std::vector<int> locations;  // any of them; empty: every location
  std::vector<int> codes;      // return codes, any of them
  std::vector<int> messages;   // current message numbers, in any of the four slots
  std::optional<std::int64_t> since, until;  // capture time, both ends included
  std::string grep;            // a fixed string; empty: no text filter
  bool ignore_case = false;    // for grep, ASCII letters
};

// The fields of one record the key filters look at: the stored location, the return code
// as the report shows it, the capture time (0: none) and the four slots' stored numbers.
struct RecordKey {
  int location = 0;
  int return_code = 0;
  std::int64_t capture_time = 0;
  int messages[4] = {0, 0, 0, 0};
};

// Adders for the command line, each false with a reason for a bad value. A location is
// console, client, server, master or a number 0 to 255; codes are a comma list of 0 to
// 255; a message is a number -32768 to 32767, taken by its current number.
bool filter_add_location(Filter* filter, std::string_view text, std::string* error);
bool filter_add_codes(Filter* filter, std::string_view text, std::string* error);
bool filter_add_message(Filter* filter, std::string_view text, std::string* error);

// True when the record passes location, code, message and time.
bool filter_match_key(const Filter& filter, const RecordKey& key);

// True when grep is set: the caller must then look at the texts with filter_match_text.
bool filter_needs_text(const Filter& filter);

// True when text holds the grep string (ignoring ASCII case when asked).
bool filter_match_text(const Filter& filter, std::string_view text);

}  // namespace qmtlog
