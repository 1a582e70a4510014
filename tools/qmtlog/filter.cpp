#include "tools/qmtlog/filter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "diag/msgnum.h"
#include "tools/qmtlog/grep_needle.h"

namespace qmtlog {

// One pattern compiled twice: by characters for texts that are well-formed UTF-8, and
// byte by byte for the others; one match block serves both. Either may be missing (a
// pattern that is no UTF-8 itself; one that names a character beyond a byte), and the
// other then serves every text: the character form is compiled so that no text can make
// a match fail.
struct GrepPattern {
  pcre2_code* utf = nullptr;
  pcre2_code* bytes = nullptr;
  pcre2_match_data* match = nullptr;
  bool told = false;  // a match PCRE2 could not finish was told
  GrepPattern() = default;
  GrepPattern(const GrepPattern&) = delete;
  GrepPattern& operator=(const GrepPattern&) = delete;
  ~GrepPattern() {
    pcre2_match_data_free(match);
    pcre2_code_free(utf);
    pcre2_code_free(bytes);
  }
};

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

bool in_time(const Filter& f, std::int64_t t) {
  if (!f.since && !f.until) return true;
  // A record without a capture time fails once either bound is set; otherwise its 0 would pass an
  // until of 100.
  if (t == 0) return false;
  return (!f.since || t >= *f.since) && (!f.until || t <= *f.until);
}

// True when a slot holds a message of list (its stored number taken as the current one).
bool holds_message(const std::vector<int>& list, const RecordKey& key) {
  for (int stored : key.messages)
    if (stored != 0 && contains(list, qmt::msg_current_number(static_cast<qmt::msg_index_t>(stored)))) return true;
  return false;
}

// Wanted (any of them, where given) and not excluded.
bool passes(const std::vector<int>& wanted, const std::vector<int>& excluded, int value) {
  return (wanted.empty() || contains(wanted, value)) && !contains(excluded, value);
}

bool location_number(std::string_view text, int* n) {
  for (const LocationName& l : kLocations) {
    if (text == l.name) {
      *n = l.number;
      return true;
    }
  }
  return whole_number(text, 0, 255, n);
}

bool code_number(std::string_view text, int* n) { return whole_number(text, 0, 255, n); }

bool message_number(std::string_view text, int* n) {
  if (!whole_number(text, -32768, 32767, n) || *n == 0) return false;
  *n = qmt::msg_current_number(static_cast<qmt::msg_index_t>(*n));
  return true;
}

// A comma list of values, each read by one, into list; false, with nothing added, at the
// first piece that is none (an empty one too).
bool add_list(std::string_view text, bool (*one)(std::string_view, int*), std::vector<int>* list) {
  std::vector<int> values;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    int n = 0;
    if (!one(piece, &n)) return false;
    values.push_back(n);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  list->insert(list->end(), values.begin(), values.end());
  return true;
}

bool add_or_tell(std::string_view text, bool (*one)(std::string_view, int*), std::vector<int>* list,
                 const char* option, const char* takes, std::string* error) {
  if (add_list(text, one, list)) return true;
  *error = std::string(option) + " takes " + takes + ", separated by commas, not '" + std::string(text) + "'";
  return false;
}

// Whether a pattern holds an upper-case letter A to Z; in a regular expression, not one
// right after a backslash, where it names a class or an escape (\S, \W, \D).
bool has_upper(const std::string& pattern, bool fixed) {
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (!fixed && pattern[k] == '\\') ++k;
    else if (pattern[k] >= 'A' && pattern[k] <= 'Z') return true;
  }
  return false;
}

// PCRE2's reason for an error code.
std::string reason_of(int code) {
  PCRE2_UCHAR text[256];
  if (pcre2_get_error_message(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(text);
}

// The count of continuation bytes after lead byte c, with the range the first of them
// must lie in (overlong forms, surrogates and code points past U+10FFFF are no UTF-8);
// -1 for a byte that leads nothing.
int continuation(unsigned char c, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) return 1;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) *low = 0xA0;
    if (c == 0xED) *high = 0x9F;
    return 2;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) *low = 0x90;
    if (c == 0xF4) *high = 0x8F;
    return 3;
  }
  return -1;
}

// Whether text is well-formed UTF-8; plain ASCII, the usual text, is passed over eight
// bytes at a time.
bool well_formed_utf8(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    std::uint64_t word = 0;
    if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    unsigned char low = 0, high = 0;
    int more = continuation(*p++, &low, &high);
    if (more < 0 || end - p < more) return false;
    for (int k = 0; k < more; ++k, ++p) {
      if (*p < low || *p > high) return false;
      low = 0x80;
      high = 0xBF;
    }
  }
  return true;
}

pcre2_code* compile(const std::string& pattern, std::uint32_t options, int* code, PCRE2_SIZE* offset) {
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, code, offset, nullptr);
  // Where the platform has no just-in-time compiler the interpreter matches alike.
  if (compiled) (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  return compiled;
}

// 1 matched, 0 not, or PCRE2's negative error code.
int match(pcre2_code* code, pcre2_match_data* data, std::string_view text) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  return rc >= 0 ? 1 : rc == PCRE2_ERROR_NOMATCH ? 0 : rc;
}

}  // namespace

bool filter_add_location(Filter* filter, std::string_view text, std::string* error, bool excluded) {
  return add_or_tell(text, location_number, excluded ? &filter->not_locations : &filter->locations,
                     excluded ? "--not-location" : "--location",
                     "console, client, server, master or numbers 0 to 255", error);
}

bool filter_add_codes(Filter* filter, std::string_view text, std::string* error, bool excluded) {
  return add_or_tell(text, code_number, excluded ? &filter->not_codes : &filter->codes,
                     excluded ? "--not-code" : "--code", "return codes 0 to 255", error);
}

bool filter_add_message(Filter* filter, std::string_view text, std::string* error, bool excluded) {
  return add_or_tell(text, message_number, excluded ? &filter->not_messages : &filter->messages,
                     excluded ? "--not-message" : "--message", "message numbers -32768 to 32767 (not 0)", error);
}

bool filter_set_grep(Filter* filter, const std::string& pattern, bool fixed, GrepCase grep_case, std::string* error) {
  bool caseless = grep_case == GrepCase::kIgnore || (grep_case == GrepCase::kByPattern && !has_upper(pattern, fixed));
  std::uint32_t options = (fixed ? PCRE2_LITERAL : 0) | (caseless ? PCRE2_CASELESS : 0);
  auto grep = std::make_shared<GrepPattern>();
  int utf_code = 0, bytes_code = 0;
  PCRE2_SIZE utf_offset = 0, bytes_offset = 0;
  grep->utf = compile(pattern, options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &utf_code, &utf_offset);
  grep->bytes = compile(pattern, options, &bytes_code, &bytes_offset);
  if (grep->utf == nullptr && grep->bytes == nullptr) {
    // The reason in the form the pattern was meant for.
    bool utf = well_formed_utf8(pattern);
    *error = std::string(fixed ? "--grep-fixed" : "--grep") + " '" + pattern + "': " +
             reason_of(utf ? utf_code : bytes_code) + " at offset " + std::to_string(utf ? utf_offset : bytes_offset);
    return false;
  }
  grep->match = pcre2_match_data_create(1, nullptr);
  if (grep->match == nullptr) {
    *error = "--grep: out of memory";
    return false;
  }
  filter->grep = std::move(grep);
  filter->needle = grep_needle_of(pattern, fixed, caseless);
  return true;
}

bool filter_match_key(const Filter& f, const RecordKey& key) {
  if (!passes(f.locations, f.not_locations, key.location)) return false;
  if (!passes(f.codes, f.not_codes, key.return_code)) return false;
  if (!f.messages.empty() && !holds_message(f.messages, key)) return false;
  return !holds_message(f.not_messages, key) && in_time(f, key.capture_time);
}

bool filter_needs_text(const Filter& filter) { return filter.grep != nullptr; }

bool filter_match_text(const Filter& f, std::string_view text) {
  GrepPattern* g = f.grep.get();
  if (g == nullptr) return true;
  bool by_characters = g->utf && (g->bytes == nullptr || well_formed_utf8(text));
  int rc = match(by_characters ? g->utf : g->bytes, g->match, text);
  if (rc >= 0) return rc == 1;
  if (!g->told) {
    std::fflush(stdout);
    std::fprintf(stderr, "qmtlog: --grep: %s; such texts are taken as not matching\n", reason_of(rc).c_str());
    g->told = true;
  }
  return false;
}

}  // namespace qmtlog
