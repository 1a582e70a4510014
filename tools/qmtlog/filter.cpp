/*
 * Turns command-line values into the lists of a Filter and tests records against them in two
 * stages. The adders check each value and append it, so repeating an option widens that list.
 * filter_match_key then needs only a RecordKey, while filter_match_text needs the record's text
 * and matters only when filter_needs_text is true.
 */
#include "tools/qmtlog/filter.h"

#include <algorithm>
#include <charconv>

#include "diag/msgnum.h"

namespace qmtlog {

namespace {

struct LocationName {
  const char* name;
  int number;
};
constexpr LocationName kLocations[] = {{"console", 1}, {"client", 2}, {"server", 3}, {"master", 4}};

// A whole decimal number within low and high.
bool whole_number(std::string_view text, int low, int high, int* value) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  // from_chars takes no leading space or plus sign and reports empty or overflowing text through
  // ec. The test of p refuses trailing characters, so "12x" fails although 12 was read.
  if (ec != std::errc() || p != end || v < low || v > high) return false;
  *value = v;
  return true;
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool in_time(const Filter& f, std::int64_t t) {
  if (!f.since && !f.until) return true;
  // A record without a capture time fails once either bound is set; otherwise its 0 would pass an
  // until of 100.
  if (t == 0) return false;
  return (!f.since || t >= *f.since) && (!f.until || t <= *f.until);
}

bool holds_message(const Filter& f, const RecordKey& key) {
  if (f.messages.empty()) return true;
  // Stored numbers are mapped to current ones here, as filter_add_message does with the wanted
  // ones, so both sides compare in the same numbering. A slot holding 0 is skipped.
  for (int stored : key.messages)
    if (stored != 0 && contains(f.messages, qmt::msg_current_number(static_cast<qmt::msg_index_t>(stored))))
      return true;
  return false;
}

}  // namespace

bool filter_add_location(Filter* filter, std::string_view text, std::string* error) {
  for (const LocationName& l : kLocations) {
    if (text == l.name) {
      filter->locations.push_back(l.number);
      return true;
    }
  }
  int n = 0;
  if (!whole_number(text, 0, 255, &n)) {
    *error = "--location takes console, client, server, master or a number 0 to 255, not '" + std::string(text) + "'";
    return false;
  }
  filter->locations.push_back(n);
  return true;
}

bool filter_add_codes(Filter* filter, std::string_view text, std::string* error) {
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // With no comma left, the count is npos and the piece runs to the end. An empty piece, as in
    // "1,,2" or after a final comma, is refused by whole_number.
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    int n = 0;
    if (!whole_number(piece, 0, 255, &n)) {
      *error = "--code takes return codes 0 to 255 separated by commas, not '" + std::string(text) + "'";
      return false;
    }
    filter->codes.push_back(n);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool filter_add_message(Filter* filter, std::string_view text, std::string* error) {
  int n = 0;
  if (!whole_number(text, -32768, 32767, &n) || n == 0) {
    *error = "--message takes a message number (-32768 to 32767, not 0), not '" + std::string(text) + "'";
    return false;
  }
  filter->messages.push_back(qmt::msg_current_number(static_cast<qmt::msg_index_t>(n)));
  return true;
}

bool filter_match_key(const Filter& f, const RecordKey& key) {
  if (!f.locations.empty() && !contains(f.locations, key.location)) return false;
  if (!f.codes.empty() && !contains(f.codes, key.return_code)) return false;
  return in_time(f, key.capture_time) && holds_message(f, key);
}

bool filter_needs_text(const Filter& filter) { return !filter.grep.empty(); }

bool filter_match_text(const Filter& f, std::string_view text) {
  if (f.grep.empty()) return true;
  if (!f.ignore_case) return text.find(f.grep) != std::string_view::npos;
  // Both sides are folded for the comparison only; bytes outside A to Z must match exactly.
  auto same = [](char a, char b) { return lower(a) == lower(b); };
  return std::search(text.begin(), text.end(), f.grep.begin(), f.grep.end(), same) != text.end();
}

}  // namespace qmtlog
