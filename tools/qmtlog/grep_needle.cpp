#include "tools/qmtlog/grep_needle.h"

#include <cstring>
#include <string_view>

#include "catalog/msg.h"
#include "diag/msgnum.h"

namespace qmtlog {

namespace {

// The UTF-8 forms of the characters beyond ASCII whose case partner is in ASCII.
constexpr std::string_view kFoldingToAscii[] = {"\xe2\x84\xaa", "\xc5\xbf"};

// Whether the bytes hold seq, found by its first byte (glibc's memmem walks short needles
// byte by byte).
bool holds(const std::uint8_t* bytes, std::size_t size, std::string_view seq) {
  const std::uint8_t* end = bytes + size;
  for (const std::uint8_t* p = bytes; static_cast<std::size_t>(end - p) >= seq.size(); ++p) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, static_cast<unsigned char>(seq[0]), end - p));
    if (p == nullptr || static_cast<std::size_t>(end - p) < seq.size()) return false;
    if (std::memcmp(p, seq.data(), seq.size()) == 0) return true;
  }
  return false;
}

// Room for the expansion of a catalog text with one-byte replacement texts.
constexpr std::uint32_t kSkeletonSize = 8192;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

bool equal(const GrepLiteral& n, const unsigned char* a, const unsigned char* b, std::size_t length) {
  if (!n.caseless) return std::memcmp(a, b, length) == 0;
  for (std::size_t k = 0; k < length; ++k)
    if (lower(a[k]) != lower(b[k])) return false;
  return true;
}

// Eight bytes at a time: the texts are long and mostly ASCII.
bool has_high_byte(const std::uint8_t* bytes, std::size_t size) {
  std::size_t k = 0;
  for (; k + 8 <= size; k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + k, 8);
    if (word & 0x8080808080808080ULL) return true;
  }
  for (; k < size; ++k)
    if (bytes[k] >= 0x80) return true;
  return false;
}

// How rare a byte is in the texts of a log, lower for rarer: punctuation, then letters
// by their rarity in English words, then digits, then the blank.
int rarity(unsigned char c) {
  static constexpr std::string_view kLetters = "qjzxkvbpygfwmucldrhsnioate";
  if (c == ' ') return 100;
  if (c >= '0' && c <= '9') return 90;
  std::size_t at = kLetters.find(static_cast<char>(lower(c)));
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// Whether a regular expression's top is one sequence, with nothing in it that the scan
// cannot follow: no class (a bracket or a parenthesis in it is a literal), no quoted
// run, no option group, comment or verb.
bool plain_sequence(const std::string& p) {
  int depth = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    char c = p[k];
    char next = k + 1 < p.size() ? p[k + 1] : '\0';
    if (c == '\\') {
      if (next == 'Q') return false;
      ++k;
    } else if (c == '[') {
      return false;
    } else if (c == '(') {
      if (next == '*' || (next == '?' && (k + 2 >= p.size() || p[k + 2] != ':'))) return false;
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kSpecial = "\\^$.[|()?*+{";

// The length of the run of plain characters of p from at on.
std::size_t plain_run(const std::string& p, std::size_t at) {
  std::size_t k = at;
  while (k < p.size() && p[k] >= 0x20 && p[k] < 0x7F && kSpecial.find(p[k]) == std::string_view::npos) ++k;
  return k - at;
}

bool quantifier_without_one(char c) { return c == '?' || c == '*' || c == '{'; }

// The run of plain characters of p from at on, less its last one where a quantifier that
// allows none of it follows; *end is where the run stops.
std::string literal_run(const std::string& p, std::size_t at, std::size_t* end) {
  std::size_t length = plain_run(p, at);
  *end = at + length;
  if (*end < p.size() && quantifier_without_one(p[*end]) && length > 0) --length;
  return p.substr(at, length);
}

// The literals of a plain sequence: its literal start; where a group of plain
// alternatives follows it at once, the start with each alternative, and with the literal
// after the group where the group is taken exactly once.
std::vector<std::string> sequence_literals(const std::string& p) {
  std::size_t end = 0;
  std::string start = literal_run(p, 0, &end);
  if (end >= p.size() || p[end] != '(' || start.size() != end) return {start};
  std::size_t open = end + (p.compare(end, 3, "(?:") == 0 ? 3 : 1);
  std::vector<std::string> alternatives;
  std::size_t k = open;
  for (;;) {
    std::size_t length = plain_run(p, k);
    alternatives.push_back(p.substr(k, length));
    k += length;
    if (k < p.size() && p[k] == '|') {
      ++k;
      continue;
    }
    if (k >= p.size() || p[k] != ')') return {start};
    break;
  }
  ++k;
  std::string after;
  if (k < p.size() && (quantifier_without_one(p[k]) || p[k] == '+')) {
    if (p[k] != '+') return {start};
  } else {
    after = literal_run(p, k, &end);
  }
  for (std::string& a : alternatives) a = start + a + after;
  return alternatives;
}

// Whether a match of the needle can reach a byte of run, a piece of catalog text between
// replacements: the needle inside it, it inside the needle, or the needle's start at the
// run's end or its end at the run's start.
bool touches(const GrepLiteral& n, const unsigned char* run, std::size_t length) {
  if (length == 0) return false;
  if (n.caseless && has_high_byte(run, length)) return true;
  const auto* text = reinterpret_cast<const unsigned char*>(n.text.data());
  std::size_t m = n.text.size();
  if (length >= m && grep_literal_in(n, run, length)) return true;
  if (length < m)
    for (std::size_t at = 0; at + length <= m; ++at)
      if (equal(n, text + at, run, length)) return true;
  for (std::size_t k = 1; k < m && k <= length; ++k) {
    if (equal(n, run + length - k, text, k)) return true;
    if (equal(n, run, text + m - k, k)) return true;
  }
  return false;
}

// The expansion of index with count one-byte replacement texts, each the byte mark.
std::uint32_t skeleton(int index, std::uint32_t count, const char* mark, char* out) {
  const char* list[qmt::MSG_MAX_REPLACEMENTS];
  for (const char*& text : list) text = mark;
  return qmt::msg_load_external(static_cast<qmt::msg_index_t>(index), out, kSkeletonSize, list, count);
}

// Whether, with count replacement texts, every match lies inside one of them. The two
// skeletons differ exactly where a replacement text stands.
bool inside_only_with(const GrepLiteral& n, int index, std::uint32_t count) {
  static char one[kSkeletonSize], two[kSkeletonSize];
  std::uint32_t length = skeleton(index, count, "\x01", one);
  if (length != skeleton(index, count, "\x02", two) || length + 1 >= kSkeletonSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(one);
  std::uint32_t run = 0;
  for (std::uint32_t k = 0; k <= length; ++k) {
    bool replacement = k < length && one[k] != two[k];
    if (k < length && !replacement) continue;
    // Two replacement texts side by side: a match may span both.
    if (replacement && k == run && k > 0) return false;
    if (touches(n, bytes + run, k - run)) return false;
    run = k + 1;
  }
  return true;
}

}  // namespace

std::shared_ptr<GrepNeedle> grep_needle_of(const std::string& pattern, bool fixed, bool caseless) {
  std::vector<std::string> texts;
  if (fixed) texts.push_back(pattern);
  else if (plain_sequence(pattern)) texts = sequence_literals(pattern);
  auto needle = std::make_shared<GrepNeedle>();
  needle->caseless = caseless;
  for (std::string& text : texts) {
    if (text.empty()) return nullptr;
    if (caseless && has_high_byte(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return nullptr;
    GrepLiteral& n = needle->any.emplace_back();
    n.text = std::move(text);
    n.caseless = caseless;
    for (std::size_t k = 1; k < n.text.size(); ++k)
      if (rarity(static_cast<unsigned char>(n.text[k])) < rarity(static_cast<unsigned char>(n.text[n.pivot]))) n.pivot = k;
  }
  if (needle->any.empty()) return nullptr;
  return needle;
}

bool grep_literal_in(const GrepLiteral& n, const std::uint8_t* bytes, std::size_t size) {
  std::size_t m = n.text.size();
  if (size < m) return false;
  if (!n.caseless) return memmem(bytes, size, n.text.data(), m) != nullptr;
  const auto* text = reinterpret_cast<const unsigned char*>(n.text.data());
  unsigned char c = text[n.pivot];
  // The pivot byte of a match lies in [pivot, size - (m - pivot)].
  const std::uint8_t* from = bytes + n.pivot;
  const std::uint8_t* end = bytes + size - (m - n.pivot) + 1;
  const std::uint8_t* next_lower = nullptr;
  const std::uint8_t* next_upper = nullptr;
  bool two = is_letter(c);
  while (from < end) {
    if (next_lower < from) next_lower = static_cast<const std::uint8_t*>(std::memchr(from, lower(c), end - from));
    if (two && next_upper < from) next_upper = static_cast<const std::uint8_t*>(std::memchr(from, upper(c), end - from));
    if (next_lower == nullptr) next_lower = end;
    if (!two || next_upper == nullptr) next_upper = end;
    const std::uint8_t* at = next_lower < next_upper ? next_lower : next_upper;
    if (at >= end) return false;
    if (equal(n, at - n.pivot, text, m)) return true;
    from = at + 1;
  }
  return false;
}

bool grep_literal_inside_only(GrepLiteral* n, int index) {
  auto found = n->inside_only.find(index);
  if (found != n->inside_only.end()) return found->second;
  bool inside = true;
  for (std::uint32_t count = 0; inside && count <= qmt::MSG_MAX_REPLACEMENTS; ++count)
    inside = inside_only_with(*n, index, count);
  n->inside_only.emplace(index, inside);
  return inside;
}

namespace {

// Whether the literal may match in the record: a message whose catalog text may take
// part, or the literal in the stored bytes (the texts a loaded record holds are each the
// start of a stored one).
bool literal_may_match(GrepLiteral* n, const std::uint8_t* bytes, std::uint32_t size,
                       const qmt::status_raw_fields& fields) {
  if (n->stored_inside_only.empty()) n->stored_inside_only.assign(1 << 16, 0);
  for (const qmt::status_raw_message& m : fields.messages) {
    std::uint8_t& known = n->stored_inside_only[static_cast<std::size_t>(m.stored_index + 32768)];
    if (known == 0) {
      int index = qmt::msg_current_number(m.stored_index);
      known = index == 0 || grep_literal_inside_only(n, index) ? 1 : 2;
    }
    if (known == 2) return true;
  }
  return grep_literal_in(*n, bytes, size);
}

}  // namespace

bool grep_needle_record_may_match(GrepNeedle* needle, const std::uint8_t* bytes, std::uint32_t size,
                                  const qmt::status_raw_fields& fields) {
  bool may = false;
  for (GrepLiteral& n : needle->any) may = may || literal_may_match(&n, bytes, size, fields);
  if (may) return true;
  if (!needle->caseless) return false;
  // By Unicode's case rules two characters beyond ASCII match an ASCII one without case:
  // the Kelvin sign (k) and the long s (s). A text holding neither matches the literal
  // without case only where its ASCII bytes do.
  for (std::string_view folding : kFoldingToAscii)
    if (holds(bytes, size, folding)) return true;
  return false;
}

}  // namespace qmtlog
