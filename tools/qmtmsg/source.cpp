#include "tools/qmtmsg/source.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <sstream>

#include "catalog/copyrite.h"
#include "storage/convert.h"

namespace qmtmsg {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Gives -1 for anything but a hexadecimal digit, so callers can test the sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one source line, keeping the place of the first thing wrong with it.
class LineReader {
 public:
  // Only a reference to the line is kept, so the string must outlive the reader and stay unchanged
  // while it is in use. A copied reader shares the line but moves on its own.
  LineReader(const std::string& line) : line_(line) {}

  void skip_blanks() {
    while (at_ < line_.size() && is_blank(line_[at_])) ++at_;
  }
  bool at_end() const { return at_ >= line_.size(); }
  // The zero character at the end lets callers compare with a quote or # without a bounds check of
  // their own.
  char peek() const { return at_end() ? '\0' : line_[at_]; }
  bool at_comment_or_end() {
    skip_blanks();
    return at_end() || peek() == '#';
  }

  // A run of characters up to a blank, a quote or a comment.
  std::string word() {
    // The result is empty when the cursor already stands on a stopping character or at the end. No
    // blank is needed before a quote: 12"abc" gives the word 12.
    std::size_t start = at_;
    while (!at_end() && !is_blank(peek()) && peek() != '"' && peek() != '#') ++at_;
    return line_.substr(start, at_ - start);
  }

  // One quoted text with its escapes, appended to text; false with error set.
  bool quoted(std::string& text, std::string& error) {
    // Callers must have seen the quote with peek(), as it is skipped unchecked. On failure, text
    // keeps what was appended up to that point.
    ++at_;  // the opening quote
    while (!at_end()) {
      // Where char is signed, bytes from 0x80 up would be negative and count as control
      // characters; as unsigned they pass into the text unchanged.
      unsigned char c = static_cast<unsigned char>(line_[at_++]);
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(text, error)) return false;
      } else if (c < 0x20 || c == 0x7F) {
        error = "control character in a text; write it as an escape such as \\t or \\x1B";
        return false;
      } else {
        text += static_cast<char>(c);
      }
    }
    error = "text not closed by a quote before the end of the line";
    return false;
  }

 private:
  bool escape(std::string& text, std::string& error) {
    if (at_end()) {
      error = "escape \\ at the end of the line";
      return false;
    }
    char c = line_[at_++];
    switch (c) {
      case 'n': text += '\n'; return true;
      case 't': text += '\t'; return true;
      case 'r': text += '\r'; return true;
      case '\\': text += '\\'; return true;
      case '"': text += '"'; return true;
      case 'x': {
        // Both digits are looked up with bounds checks before the cursor moves, so a line ending
        // after \x4 is refused, not read past.
        int high = at_ < line_.size() ? hex_value(line_[at_]) : -1;
        int low = at_ + 1 < line_.size() ? hex_value(line_[at_ + 1]) : -1;
        if (high < 0 || low < 0) {
          error = "escape \\x needs two hexadecimal digits";
          return false;
        }
        at_ += 2;
        if (high == 0 && low == 0) {
          error = "escape \\x00: a catalog text cannot hold a zero byte";
          return false;
        }
        // For \x1B this is 1 * 16 + 11 = 27. Exactly two digits are taken, so in \x1BA the A is
        // ordinary text.
        text += static_cast<char>(high * 16 + low);
        return true;
      }
      default:
        error = std::string("unknown escape \\") + c + " (known: \\n \\t \\r \\\\ \\\" \\xHH)";
        return false;
    }
  }

  const std::string& line_;
  std::size_t at_ = 0;
};

// The quoted texts that make up the rest of a line, appended to text.
bool texts_of_line(LineReader& reader, std::string& text, std::string& error) {
  reader.skip_blanks();
  if (reader.peek() != '"') {
    error = "expected a text in double quotes";
    return false;
  }
  // Several texts on one line are joined with nothing between them: "ab" "cd" gives abcd.
  while (reader.peek() == '"') {
    if (!reader.quoted(text, error)) return false;
    reader.skip_blanks();
  }
  if (!reader.at_comment_or_end()) {
    error = "unexpected characters after the text";
    return false;
  }
  return true;
}

bool parse_number(const std::string& word, std::int64_t& number) {
  // Nine digits at most keep std::stoll within range, and an empty word would make it throw.
  // Leading zeros count towards the nine, and a sign fails the digit test.
  if (word.empty() || word.size() > 9) return false;
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  number = std::stoll(word);
  return true;
}

// The optional flag between number and text.
bool parse_flag(LineReader& reader, std::uint8_t& show_number, std::string& error) {
  reader.skip_blanks();
  // Without a flag, show_number keeps the value the entry came with.
  if (reader.peek() == '"') return true;
  std::string flag = reader.word();
  if (flag == "numbered") {
    show_number = 1;
    return true;
  }
  std::int64_t value = -1;
  if (flag.rfind("show=", 0) == 0) {
    // A bare show= leaves an empty word, which parse_number refuses. Only the upper bound needs a
    // test, since parse_number never yields a negative value: show=255 passes, show=256 does not.
    if (!parse_number(flag.substr(5), value) || value > UINT8_MAX) {
      error = "'" + flag + "': show= takes a number from 0 to " + std::to_string(UINT8_MAX);
      return false;
    }
    show_number = static_cast<std::uint8_t>(value);
    return true;
  }
  // The flag is empty when the line ends or a comment begins right after the number.
  error = flag.empty() ? "expected a text in double quotes" : "unknown flag '" + flag + "' (known: numbered, show=N)";
  return false;
}

// An entry line: number, optional flag, texts.
bool parse_entry(LineReader& reader, Entry& entry, std::string& error) {
  std::string word = reader.word();
  if (!parse_number(word, entry.number)) {
    error = "expected a message number, found '" + word + "'";
    return false;
  }
  // The sentinel's own number is allowed, so a source may define that entry itself.
  if (entry.number < MIN_NUMBER || entry.number > SENTINEL) {
    error = "message number " + word + " is outside " + std::to_string(MIN_NUMBER) + ".." + std::to_string(SENTINEL);
    return false;
  }
  // The order follows the line: parse_flag must move past the flag before the texts are read, and
  // its failure stops there so that its message is kept.
  return parse_flag(reader, entry.show_number, error) && texts_of_line(reader, entry.text, error);
}

// A notice line: the texts behind "notice", once, agreeing with the built-in notice where
// the loader compares them.
bool parse_notice(LineReader& reader, bool seen_before, std::string& notice, std::string& error) {
  // Parsed into a local string, so a refused line leaves the caller's notice as it was.
  std::string text;
  if (!texts_of_line(reader, text, error)) return false;
  if (seen_before) {
    error = "a second notice";
    return false;
  }
  if (text.size() > qmt::CONVERT_MAX_STRING_LENGTH) {
    error = "the notice has " + std::to_string(text.size()) + " characters; a catalog holds at most " +
            std::to_string(qmt::CONVERT_MAX_STRING_LENGTH);
    return false;
  }
  if (qmt::notice_compare(text.c_str()) != 0) {
    error = "the notice must begin with the " + std::to_string(qmt::NOTICE_COMPARE_LENGTH) +
            " characters the loader compares: \"" + std::string(qmt::notice_get(), qmt::NOTICE_COMPARE_LENGTH) + "\"";
    return false;
  }
  notice = text;
  return true;
}

// Message 4 is missing: named at the entry it would come before in the catalog, or
// after the last entry when all lie below it (line 1 of a source without entries).
Problem missing_version(const std::map<std::int64_t, int>& first_line, const std::string& name) {
  std::string what = "message 4, the catalog version, is missing";
  auto next = first_line.upper_bound(VERSION_NUMBER);
  if (next != first_line.end())
    return {name + ":" + std::to_string(next->second), what + " before message " + std::to_string(next->first)};
  if (first_line.empty()) return {name + ":1", what};
  auto last = std::prev(next);
  return {name + ":" + std::to_string(last->second), what + " after message " + std::to_string(last->first)};
}

// The refusals that need the whole source: duplicates, long texts, message 4, size.
void check_entries(const Entries& entries, const std::string& name, int last_line, Problems& problems) {
  std::map<std::int64_t, int> first_line;
  for (const Entry& e : entries) {
    auto [it, fresh] = first_line.emplace(e.number, e.line);
    if (!fresh)
      problems.push_back({name + ":" + std::to_string(e.line), "message " + std::to_string(e.number) +
                                                                   " is defined twice (first at line " +
                                                                   std::to_string(it->second) + ")"});
    if (e.text.size() > MAX_TEXT_LENGTH)
      problems.push_back({name + ":" + std::to_string(e.line),
                          "text of message " + std::to_string(e.number) + " has " + std::to_string(e.text.size()) +
                              " characters; a catalog holds at most " + std::to_string(MAX_TEXT_LENGTH)});
  }
  if (!first_line.count(VERSION_NUMBER)) problems.push_back(missing_version(first_line, name));
  std::size_t count = first_line.size() + (first_line.count(SENTINEL) ? 0 : 1);
  if (count > MAX_ENTRIES)
    problems.push_back({name + ":" + std::to_string(last_line), std::to_string(count) +
                                                                    " messages with the sentinel; a catalog holds at most " +
                                                                    std::to_string(MAX_ENTRIES)});
}

}  // namespace

Entries parse_source(const std::string& source, const std::string& name, Problems& problems, std::string* notice) {
  std::istringstream in(source);
  return parse_source(in, name, problems, notice);
}

Entries parse_source(std::istream& in, const std::string& name, Problems& problems, std::string* notice) {
  Entries entries;
  std::string notice_text;
  bool notice_seen = false;
  std::string line;
  int number = 0;
  // Quoted lines go on with the entry above them until a blank line; after an entry that
  // was refused they are passed over, so one mistake gives one complaint.
  enum { NO_ENTRY, ENTRY_OPEN, ENTRY_REFUSED } state = NO_ENTRY;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LineReader reader(line);
    reader.skip_blanks();
    if (reader.at_end()) state = NO_ENTRY;
    if (reader.at_comment_or_end()) continue;
    std::string error;
    if (reader.peek() == '"') {
      if (state == NO_ENTRY)
        error = "text without a message number before it";
      else if (state == ENTRY_OPEN && !texts_of_line(reader, entries.back().text, error))
        state = ENTRY_REFUSED;
    } else if (LineReader probe = reader; probe.word() == "notice") {
      if (parse_notice(probe, notice_seen, notice_text, error)) notice_seen = true;
      state = NO_ENTRY;
    } else {
      Entry entry;
      entry.line = number;
      state = parse_entry(reader, entry, error) ? ENTRY_OPEN : ENTRY_REFUSED;
      if (state == ENTRY_OPEN) entries.push_back(entry);
    }
    if (!error.empty()) problems.push_back({name + ":" + std::to_string(number), error});
  }
  check_entries(entries, name, std::max(number, 1), problems);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.number < b.number; });
  if (entries.empty() || entries.back().number != SENTINEL) entries.push_back({SENTINEL, "", 0, number});
  if (notice) *notice = notice_text;
  return entries;
}

namespace {

std::string escaped(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // Bytes from 0x7F up are escaped too, which keeps the output plain ASCII: 0xE9 becomes
        // \xE9.
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += digits[c >> 4];
          out += digits[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The pieces a text is written in: one per line of the text, and long lines cut behind
// a blank, so that a source line stays within DUMP_WIDTH columns where it can.
std::vector<std::string> pieces_of(const std::string& text, std::size_t room) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t used = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of(" \n", start);
    // The blank or line feed stays with the word before it, so the pieces joined together give
    // back the exact text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string word = text.substr(start, end - start);
    // Measured as written, since a line feed takes two columns and a \xHH escape four.
    const std::size_t width = escaped(word).size();
    // With room 10, "alpha beta gamma" splits into "alpha " and "beta gamma", as 6 + 5 is over 10
    // and 5 + 5 is not. A word wider than room gets a piece of its own, uncut.
    if (!piece.empty() && used + width > room) {
      pieces.push_back(piece);
      piece.clear();
      used = 0;
    }
    piece += word;
    used += width;
    if (word.back() == '\n') {
      pieces.push_back(piece);
      piece.clear();
      used = 0;
    }
    start = end;
  }
  // An empty text still yields one empty piece, because the parser demands a quoted text after the
  // number.
  if (!piece.empty() || pieces.empty()) pieces.push_back(piece);
  return pieces;
}

}  // namespace

std::string write_source(const Entries& entries, const std::string& origin, const std::string& notice) {
  constexpr std::size_t DUMP_WIDTH = 78;
  std::ostringstream out;
  // The name is written escaped: a line feed in it must not start a line of source.
  out << "# Message catalog source, dumped by qmtmsg from " << escaped(origin) << ".\n"
      << "# NUMBER [numbered | show=N] \"TEXT\"; a text goes on over further quoted lines.\n"
      << "# Escapes: \\n \\t \\r \\\\ \\\" \\xHH.\n";
  // Written on a single line whatever its length, as the parser does not continue a notice.
  if (!notice.empty() && notice != qmt::notice_get()) out << "\nnotice \"" << escaped(notice) << "\"\n";
  for (const Entry& e : entries) {
    std::string head = std::to_string(e.number);
    if (e.show_number == 1)
      head += " numbered";
    else if (e.show_number != 0)
      head += " show=" + std::to_string(e.show_number);
    const std::string indent(head.size() + 1, ' ');
    // The 2 is for the quotes. For "12 numbered" the indent is 12, leaving 78 - 12 - 2 = 64
    // columns. The comparison comes first because the unsigned subtraction would wrap around.
    const std::size_t room = DUMP_WIDTH > indent.size() + 2 ? DUMP_WIDTH - indent.size() - 2 : 1;
    // The leading line feed leaves a blank line before each entry, which also ends the previous
    // one when the text is parsed.
    out << "\n" << head << " ";
    bool first = true;
    for (const std::string& piece : pieces_of(e.text, room)) {
      if (!first) out << "\n" << indent;
      out << '"' << escaped(piece) << '"';
      first = false;
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace qmtmsg
