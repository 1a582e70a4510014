// A small strict JSON reader for the tests of the log tool's JSON output: it accepts
// only what the JSON grammar allows (raw text well-formed UTF-8, no raw control
// characters, surrogate escapes only in pairs, integers only as numbers), so a
// document it reads is one every conforming parser reads the same way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qmt_test {

// One value of a document; kind tells which of the other members counts. The reader fills a node
// without resetting it, and null leaves kind untouched, so hand it a fresh one.
struct Json {
  enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool boolean = false;
  long long number = 0;
  double real = 0;  // the number's value, also with a fraction where the reader allows one
  std::u32string string;  // code points
  std::vector<Json> array;
  std::map<std::string, Json> object;  // keys as UTF-8

  bool has(const std::string& key) const { return kind == OBJECT && object.count(key) != 0; }
  // An absent key gives a shared null node, so lookups can be chained without checks; has() tells
  // an absent key from a null value.
  const Json& at(const std::string& key) const {
    static const Json missing;
    auto it = object.find(key);
    return it == object.end() ? missing : it->second;
  }
  // In the map's sorted order, not in the order of the document.
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (const auto& [name, value] : object) k.push_back(name);
    return k;
  }
};

// The UTF-8 form of code points.
inline std::string utf8(const std::u32string& text) {
  std::string out;
  // The lead byte carries the top bits and each further byte six more: U+20AC becomes E2 82 AC.
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The bytes a string of the log tool stands for: U+EF80..U+EFFF are single bytes, every
// other code point its UTF-8 form.
inline std::string log_bytes(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    // The low byte is the byte meant: U+EFC4 gives C4.
    if (c >= 0xEF80 && c <= 0xEFFF)
      out += static_cast<char>(c - 0xEF00);
    else
      out += utf8(std::u32string(1, c));
  }
  return out;
}

class JsonReader {
 public:
  // fractions: numbers may have a fraction (digits behind a point); otherwise integers only.
  explicit JsonReader(const std::string& text, bool fractions = false) : s_(text), fractions_(fractions) {}

  // One whole document; false with error() set when the text is not exactly one value.
  bool read(Json* out) {
    blanks();
    if (!value(out, 0)) return false;
    blanks();
    return i_ == s_.size() || fail("text after the value");
  }
  // Values one after another, blanks between (a stream of indented objects); false with
  // error() set where one is not a value.
  bool read_all(std::vector<Json>* out) {
    for (blanks(); i_ < s_.size(); blanks()) {
      out->emplace_back();
      if (!value(&out->back(), 0)) return false;
    }
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what) {
    // The first message wins, so the inner cause survives when a caller such as object() fails in
    // turn.
    if (error_.empty()) error_ = what + " at " + std::to_string(i_);
    return false;
  }
  // 0x100 lies outside the byte range, so the end of the text matches no character test and
  // differs from a zero byte.
  unsigned peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0x100; }
  void blanks() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++i_;
  }
  bool literal(const char* word) {
    std::string w(word);
    // compare stops at the end of the text, so a word cut short is simply unequal.
    if (s_.compare(i_, w.size(), w) != 0) return fail("bad literal");
    i_ += w.size();
    return true;
  }

  bool value(Json* out, int depth) {
    // Bounds the recursion, and with it the stack. The outermost value has depth 0; 64 still
    // passes, 65 fails.
    if (depth > 64) return fail("too deep");
    unsigned c = peek();
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out->kind = Json::STRING;
      return string(&out->string);
    }
    if (c == 't' || c == 'f') {
      out->kind = Json::BOOL;
      out->boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') return literal("null");
    // Whatever starts no other kind lands here, the end of the text included, and is refused as
    // "not a value".
    return number(out);
  }

  // Integers only: the log tool writes no fractions.
  bool number(Json* out) {
    std::size_t start = i_;
    if (peek() == '-') ++i_;
    // A leading zero stands alone: in "01" the number ends after the 0 and the caller refuses the
    // 1.
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return fail("not a value");
    }
    // Taken before any fraction is read: with fractions allowed, 2.75 gives number 2 and real
    // 2.75.
    out->number = std::stoll(s_.substr(start, i_ - start));
    if (fractions_ && peek() == '.') {
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail("no digit behind the point");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    // Exponents are refused in both modes, as is a second point.
    if (peek() == '.' || peek() == 'e' || peek() == 'E') return fail("not an integer");
    out->kind = Json::NUMBER;
    out->real = std::stod(s_.substr(start, i_ - start));
    return true;
  }

  bool array(Json* out, int depth) {
    out->kind = Json::ARRAY;
    ++i_;
    blanks();
    // Only here may the bracket close without an element; after a comma the loop demands a value,
    // so "[1,]" fails.
    if (peek() == ']') return ++i_, true;
    for (;;) {
      blanks();
      out->array.emplace_back();
      if (!value(&out->array.back(), depth + 1)) return false;
      blanks();
      if (peek() == ']') return ++i_, true;
      if (peek() != ',') return fail("expected , or ]");
      ++i_;
    }
  }

  bool object(Json* out, int depth) {
    out->kind = Json::OBJECT;
    ++i_;
    blanks();
    if (peek() == '}') return ++i_, true;
    for (;;) {
      blanks();
      std::u32string key;
      if (peek() != '"' || !string(&key)) return fail("expected a key");
      if (out->object.count(utf8(key))) return fail("a key twice");
      blanks();
      if (peek() != ':') return fail("expected :");
      ++i_;
      blanks();
      if (!value(&out->object[utf8(key)], depth + 1)) return false;
      blanks();
      if (peek() == '}') return ++i_, true;
      if (peek() != ',') return fail("expected , or }");
      ++i_;
    }
  }

  bool hex4(std::uint32_t* v) {
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned c = peek();
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return fail("bad \\u escape");
      *v = *v * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return true;
  }

  bool escape(std::u32string* out) {
    unsigned c = peek();
    ++i_;
    static const std::string simple = "\"\\/bfnrt";
    static const char32_t meaning[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'};
    // The position found here indexes meaning, so both tables must keep the same order: n is at 5
    // in each.
    std::size_t k = simple.find(static_cast<char>(c));
    if (c != 'u' && k != std::string::npos && c < 0x80) return out->push_back(meaning[k]), true;
    if (c != 'u') return fail("bad escape");
    std::uint32_t v = 0;
    if (!hex4(&v)) return false;
    if (v >= 0xDC00 && v <= 0xDFFF) return fail("lone low surrogate");
    if (v >= 0xD800 && v <= 0xDBFF) {
      std::uint32_t low = 0;
      // Each step moves the cursor only if the one before matched, so the second escape must
      // follow directly.
      if (peek() != '\\' || (++i_, peek() != 'u') || (++i_, !hex4(&low)) || low < 0xDC00 || low > 0xDFFF)
        return fail("lone high surrogate");
      // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex).
      v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
    }
    out->push_back(v);
    return true;
  }

  // One raw UTF-8 character, well formed in its shortest form.
  bool raw_character(std::u32string* out) {
    unsigned lead = peek();
    // C0 and C1 could only begin overlong forms and F5 upward lies beyond U+10FFFF; these and
    // stray continuation bytes get length 0.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (n == 0) return fail("not UTF-8");
    // The mask drops the length bits of the lead byte: 1F, 0F and 07 for two, three and four
    // bytes.
    std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      // Past the end a 0 stands in, which fails the continuation test, so a cut character is
      // refused.
      unsigned c = i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : 0;
      if ((c & 0xC0) != 0x80) return fail("not UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    static const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Catches what the lead byte cannot show: E0 80 80 is overlong, ED A0 80 is a surrogate, F4 90
    // 80 80 is above the last code point.
    if ((n > 1 && cp < shortest[n]) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("not UTF-8");
    // Moved only after all checks, so an error names the offset of the lead byte.
    i_ += n;
    out->push_back(cp);
    return true;
  }

  bool string(std::u32string* out) {
    // Skips the opening quote, which the caller has already seen.
    ++i_;
    for (;;) {
      unsigned c = peek();
      if (c == 0x100) return fail("string not closed");
      if (c == '"') return ++i_, true;
      if (c < 0x20) return fail("raw control character");
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
      } else if (!raw_character(out)) {
        return false;
      }
    }
  }

  std::string s_;
  bool fractions_ = false;
  std::size_t i_ = 0;
  std::string error_;
};

}  // namespace qmt_test
