/*
 * Translates between log records and their text form, a "record" line followed by field lines, and
 * between 32-bit times and UTC text. For reading, parse_description feeds lines to a reader, which
 * splits each into tokens, fills the record under construction and adds it to the result when the
 * next "record" line or the end of the input closes it. Helpers report a fault by returning false
 * with *error set; parse_description collects the faults and decides whether to go on. For
 * writing, describe_record produces the same syntax, with escapes and "stored" numbers that the
 * reader understands.
 */
#include "tools/qmtlog/description.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "diag/msgnum.h"
#include "tools/qmtlog/logread.h"

namespace qmtlog {

namespace {

struct Token {
  std::string text;
  // Keeps a quoted text apart from a bare word, so that "stored" in quotes is not taken for the
  // keyword.
  bool quoted;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number the reader renews or the writer does not store: written "stored NUMBER".
bool stored_only(int index) {
  auto stored = static_cast<qmt::msg_index_t>(index);
  return !storable_message(index) || qmt::msg_current_number(stored) != stored;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

// One quoted text starting at line[*i] (the opening quote); *i ends behind the closing one.
bool take_quoted(const std::string& line, std::size_t* i, std::string* out, std::string* error) {
  // Each pass uses up one character or one escape. The cases leave *i on the last character they
  // used, and the loop header steps past it; the first step skips the opening quote.
  for (++*i; *i < line.size(); ++*i) {
    char c = line[*i];
    if (c == '\0') return fail(error, "a text cannot hold a zero byte");
    if (c == '"') {
      ++*i;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash that ends the line escapes nothing, so the text counts as not closed.
    if (++*i >= line.size()) break;
    switch (line[*i]) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case 'x': {
        // A digit beyond the end of the line becomes -1, like a character that is not hexadecimal.
        // For \x41 the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter A.
        int high = *i + 1 < line.size() ? hex_digit(line[*i + 1]) : -1;
        int low = *i + 2 < line.size() ? hex_digit(line[*i + 2]) : -1;
        if (high < 0 || low < 0) return fail(error, "\\x needs two hexadecimal digits");
        if (high == 0 && low == 0) return fail(error, "a text cannot hold a zero byte (\\x00)");
        out->push_back(static_cast<char>(high * 16 + low));
        *i += 2;
        break;
      }
      default: return fail(error, std::string("unknown escape \\") + line[*i]);
    }
  }
  return fail(error, "a quoted text is not closed");
}

// Splits a line into words and quoted texts; an unquoted '#' starts a comment.
bool tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    // A '#' counts as a comment only where a token could begin; inside a word, as in a#b, it is an
    // ordinary character.
    if (i >= line.size() || line[i] == '#') return true;
    Token t{"", line[i] == '"'};
    if (t.quoted) {
      if (!take_quoted(line, &i, &t.text, error)) return false;
      if (i < line.size() && !blank(line[i])) return fail(error, "a quoted text must be followed by a blank");
    } else {
      while (i < line.size() && !blank(line[i])) {
        if (line[i] == '\0') return fail(error, "a zero byte inside a word");
        if (line[i] == '"') return fail(error, "a quote inside a word; quote the whole text");
        t.text.push_back(line[i++]);
      }
    }
    tokens->push_back(t);
  }
}

bool parse_integer(const std::string& text, long long low, long long high, long long* value) {
  // Twenty characters are enough for the longest 64-bit value, -9223372036854775808.
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // strtoll alone would skip leading blanks and accept a '+', so the first character is checked as
  // well. A lone "-" converts nothing, which leaves end on the '-' and refuses it.
  if (errno != 0 || *end != '\0' || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year 306, day of
  // era 135080. Then 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; that keeps
  // yoe within 0 to 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
void civil_from_days(long long z, long long* y, unsigned* m, unsigned* d) {
  // Undoes the shift to 1 March of year 0, then splits the days into 400-year eras of 146097 days,
  // again rounding down for negative values.
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year. For day of
  // era 135080 this is (135080 - 92 + 3 - 0) / 365 = 369.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March = 0. Day of year 306 gives (1530 + 2) / 153 = 10, which is
  // January.
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

bool all_digits(const std::string& s, std::size_t from, std::size_t n) {
  // The caller must have made sure that from + n lies within the text; parse_time checks the
  // length of 20 first.
  for (std::size_t k = from; k < from + n; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

// A record under construction and the fields it has been given.
struct Building {
  Record record;
  // The number of this record's own "record" line, where a missing field is reported.
  std::size_t line = 0;
  std::vector<std::string> seen;
};

bool once(Building* b, const std::string& name, std::string* error) {
  for (const std::string& s : b->seen)
    if (s == name) return fail(error, "a second '" + name + "' in this record");
  // Noted before the value is parsed, so a field with a faulty value still counts as given and
  // finish_record does not also report it as missing.
  b->seen.push_back(name);
  return true;
}

bool arguments(const std::vector<Token>& t, std::size_t n, std::string* error) {
  // The field name is itself a token, hence n + 1.
  if (t.size() == n + 1) return true;
  return fail(error, "'" + t[0].text + "' takes " + std::to_string(n) + (n == 1 ? " value" : " values"));
}

bool parse_location(const std::string& text, int* location) {
  // Names stand for 1 to 4 in table order; other text must be a number that fits a byte.
  for (int k = 0; k < 4; ++k)
    if (text == kLocationNames[k]) return (*location = k + 1), true;
  long long v = 0;
  if (!parse_integer(text, 0, 255, &v)) return false;
  *location = static_cast<int>(v);
  return true;
}

// "NAME NUMBER TEXT..." or, for a number as an older endpoint stored it (one the reader
// renews, or one the writer does not store), "NAME stored NUMBER TEXT...".
bool parse_message(Message* m, const std::vector<Token>& t, std::string* error) {
  // With "stored" the number is token 2 and the texts start at token 3; without it they are tokens
  // 1 and 2.
  bool as_stored = t.size() >= 2 && !t[1].quoted && t[1].text == "stored";
  std::size_t first_text = as_stored ? 3 : 2;
  long long index = 0;
  // The size test comes first because it guards the access to the number token. It also keeps the
  // unsigned subtraction t.size() - first_text below from wrapping.
  if (t.size() < first_text || !parse_integer(t[first_text - 1].text, -32768, 32767, &index))
    return fail(error, "'" + t[0].text + "' takes a message number from -32768 to 32767, then its texts");
  if (!as_stored && stored_only(static_cast<int>(index)))
    return fail(error, "message " + t[1].text + " is not one a log may hold (" +
                           std::to_string(qmt::MSG_MAX_STATIC_ID) + " and below, " +
                           std::to_string(qmt::MSG_INFO_SENSE_DATA) + ", " +
                           std::to_string(qmt::MSG_RUNTST_STOP_REQUESTED) + ", " +
                           std::to_string(qmt::MSG_FILE_VERSION_LOG) + "); 'stored " + t[1].text +
                           "' writes it as an older endpoint stored it");
  if (index == 0 && t.size() > first_text) return fail(error, "message 0 means no message and takes no texts");
  if (t.size() - first_text > static_cast<std::size_t>(kMaxTexts))
    return fail(error, "a message takes at most " + std::to_string(kMaxTexts) + " replacement texts");
  m->index = static_cast<int>(index);
  std::size_t room = 0;
  for (std::size_t k = first_text; k < t.size(); ++k) {
    m->texts.push_back(t[k].text);
    // Each text is counted with a terminating zero byte: "ab" and "c" take 3 + 2 = 5 bytes.
    room += t[k].text.size() + 1;
  }
  if (room > kTextRoom)
    return fail(error, "the replacement texts take " + std::to_string(room) +
                     " bytes with their terminators, more than " + std::to_string(kTextRoom));
  return true;
}

bool parse_field(Building* b, const std::vector<Token>& t, std::string* error) {
  const std::string& name = t[0].text;
  Record& r = b->record;
  long long v = 0;
  if (name == "location" || name == "return-code" || name == "capture-time" || name == "receive-time" ||
      name == "source" || name == "trace" || name == "primary" || name == "advanced" || name == "info" ||
      name == "log") {
    // The name is checked against the list before it is noted, so an unknown field is reported as
    // unknown each time it appears.
    if (!once(b, name, error)) return false;
  } else {
    return fail(error, "unknown field '" + name + "'");
  }
  if (name == "location") {
    if (!arguments(t, 1, error)) return false;
    if (!parse_location(t[1].text, &r.location))
      return fail(error, "location must be console, client, server, master or a byte 0 to 255");
  } else if (name == "return-code") {
    if (!arguments(t, 1, error)) return false;
    if (!parse_integer(t[1].text, 0, 255, &v)) return fail(error, "return-code must be 0 to 255");
    r.return_code = static_cast<int>(v);
  } else if (name == "capture-time" || name == "receive-time") {
    if (!arguments(t, 1, error)) return false;
    if (!parse_time(t[1].text, name == "capture-time" ? &r.capture_time : &r.receive_time))
      return fail(error, name + " must be seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, from 1901 to 2038");
  } else if (name == "source") {
    if (!arguments(t, 2, error)) return false;
    if (!parse_integer(t[2].text, -32768, 32767, &v))
      return fail(error, "the source line must be -32768 to 32767");
    r.source = t[1].text;
    r.line = static_cast<std::int32_t>(v);
  } else if (name == "trace") {
    if (t.size() - 1 > kMaxTraceNames)
      return fail(error, "a call trace holds at most " + std::to_string(kMaxTraceNames) + " names");
    for (std::size_t k = 1; k < t.size(); ++k) r.trace.push_back(t[k].text);
  } else {
    // Reached by the names without a branch of their own, with "log" as the last choice. A field
    // added to the list above needs its own branch, or it would be parsed as the log message.
    Message* m = name == "primary" ? &r.primary : name == "advanced" ? &r.advanced : name == "info" ? &r.info : &r.log;
    return parse_message(m, t, error);
  }
  return true;
}

bool finish_record(const Building& b, std::string* error) {
  // Only these three are demanded; an absent time, message or trace keeps what a new Record holds.
  for (const char* required : {"location", "return-code", "source"}) {
    bool found = false;
    for (const std::string& s : b.seen) found = found || s == required;
    if (!found) return fail(error, std::string("the record has no '") + required + "'");
  }
  return true;
}

void append_quoted(std::string* out, const std::string& text) {
  out->push_back('"');
  for (char c : text) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative and print as
    // more than two digits.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (u < 0x20 || u >= 0x7F) {
      // Control bytes and bytes above ASCII would reach the terminal as they are.
      char piece[5];
      // Two digits are written even for small values, as take_quoted requires: byte 7 becomes
      // \x07. That is four characters and the terminator, filling piece exactly.
      std::snprintf(piece, sizeof piece, "\\x%02X", u);
      *out += piece;
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

void describe_message(std::string* out, const char* name, const Message& m) {
  // Number 0 means no message, so the field is left out altogether.
  if (m.index == 0) return;
  *out += name;
  *out += stored_only(m.index) ? " stored " : " ";
  *out += std::to_string(m.index);
  for (const std::string& t : m.texts) {
    out->push_back(' ');
    append_quoted(out, t);
  }
  out->push_back('\n');
}

}  // namespace

bool parse_time(const std::string& text, std::int32_t* t) {
  long long v = 0;
  // Plain seconds are tried first, so "2001" means 2001 seconds after the start of 1970, not a
  // year.
  if (parse_integer(text, INT32_MIN, INT32_MAX, &v)) {
    *t = static_cast<std::int32_t>(v);
    return true;
  }
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z' || !all_digits(text, 0, 4) || !all_digits(text, 5, 2) ||
      !all_digits(text, 8, 2) || !all_digits(text, 11, 2) || !all_digits(text, 14, 2) || !all_digits(text, 17, 2))
    return false;
  long long year = std::stoll(text.substr(0, 4));
  unsigned month = static_cast<unsigned>(std::stoul(text.substr(5, 2)));
  unsigned day = static_cast<unsigned>(std::stoul(text.substr(8, 2)));
  unsigned hour = static_cast<unsigned>(std::stoul(text.substr(11, 2)));
  unsigned minute = static_cast<unsigned>(std::stoul(text.substr(14, 2)));
  unsigned second = static_cast<unsigned>(std::stoul(text.substr(17, 2)));
  // These ranges must hold before the date is converted: day 0 would wrap in the unsigned
  // arithmetic, and the conversion does not check the month.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  // The day must exist in its month.
  long long y2 = 0;
  unsigned m2 = 0, d2 = 0;
  // Converting to days and back exposes a day its month lacks: 2001-02-30 comes back as 2001-03-02
  // and is refused.
  long long days = days_from_civil(year, month, day);
  civil_from_days(days, &y2, &m2, &d2);
  if (y2 != year || m2 != month || d2 != day) return false;
  long long seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  // A four-digit year reaches far beyond 32 bits; the last second accepted is
  // 2038-01-19T03:14:07Z.
  if (seconds < INT32_MIN || seconds > INT32_MAX) return false;
  *t = static_cast<std::int32_t>(seconds);
  return true;
}

namespace {

// Takes values from 0 to 99 and returns the place behind the two digits, so that calls can be
// chained.
char* two_digits(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

}  // namespace

// Writes exactly 20 characters and no terminator, so callers must use the returned length.
std::size_t utc_text(std::int32_t t, char* text) {
  long long s = t;
  // Rounds down, so times before 1970 fall on the right day: -1 gives day -1 with 86399 seconds
  // left, which is 1969-12-31T23:59:59Z.
  long long days = (s >= 0 ? s : s - 86399) / 86400;
  auto rest = static_cast<unsigned>(s - days * 86400);
  long long y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, &y, &m, &d);
  // Every 32-bit time falls in the years 1901 to 2038: four digits.
  auto year = static_cast<unsigned>(y);
  char* at = two_digits(two_digits(text, year / 100), year % 100);
  *at++ = '-';
  at = two_digits(at, m);
  *at++ = '-';
  at = two_digits(at, d);
  *at++ = 'T';
  at = two_digits(at, rest / 3600);
  *at++ = ':';
  at = two_digits(at, rest / 60 % 60);
  *at++ = ':';
  at = two_digits(at, rest % 60);
  *at++ = 'Z';
  return static_cast<std::size_t>(at - text);
}

std::string time_text(std::int32_t t) {
  // Zero stays a bare number instead of becoming the first second of 1970; parse_time reads it
  // back as 0.
  if (t == 0) return "0";
  char text[kUtcTextSize];
  return std::string(text, utc_text(t, text));
}

namespace {

// The records of a description as its lines arrive. A fault sets the line it belongs
// to: an incomplete record is at fault on its own "record" line. After a fault the
// reading goes on, so that one pass finds every fault.
class DescriptionReader {
 public:
  explicit DescriptionReader(Description* out) : out_(out) {}

  bool line(const std::string& text, std::size_t number, std::size_t* fault_line, std::string* error) {
    *fault_line = number;
    std::vector<Token> tokens;
    if (!tokenize(text, &tokens, error)) return false;
    if (tokens.empty()) return true;
    if (tokens[0].quoted) return fail(error, "a line begins with a field name");
    if (tokens[0].text == "record") {
      // The previous record is closed first, but the new one is opened even if that fails, so the
      // fields that follow are checked against the right record.
      bool finished = finish(fault_line, error);
      current_ = Building();
      current_.line = number;
      open_ = true;
      if (!finished) return false;
      *fault_line = number;
      return tokens.size() == 1 || fail(error, "'record' takes no values");
    }
    if (!open_) return fail(error, "'" + tokens[0].text + "' before the first 'record'");
    if (!parse_field(&current_, tokens, error)) return false;
    note_uncatalogued(tokens[0].text, number);
    return true;
  }
  bool finish(std::size_t* fault_line, std::string* error) {
    if (!open_) return true;
    // Cleared before the check, so a record is either added or reported once and never closed
    // twice.
    open_ = false;
    if (!finish_record(current_, error)) {
      *fault_line = current_.line;
      return false;
    }
    // records and lines grow together: the same index gives a record and the line it began on.
    out_->records.push_back(current_.record);
    out_->lines.push_back(current_.line);
    return true;
  }

 private:
  // A number the catalog does not hold is written as it is, as older endpoints wrote such
  // numbers; the user hears of it.
  void note_uncatalogued(const std::string& field, std::size_t number) {
    const Record& r = current_.record;
    const Message* m = field == "primary" ? &r.primary : field == "advanced" ? &r.advanced
                       : field == "info"  ? &r.info    : field == "log"      ? &r.log
                                                                            : nullptr;
    if (m == nullptr || m->index == 0) return;
    // The lookup uses the renewed number, so an old number whose successor is in the catalog
    // causes no note. The note itself names the number as written.
    if (!catalog_lacks(qmt::msg_current_number(static_cast<qmt::msg_index_t>(m->index)))) return;
    out_->notes.push_back(std::to_string(number) + ": note: message " + std::to_string(m->index) +
                          " is not in the catalog; it is written as it is");
  }

  Description* out_;
  Building current_;
  bool open_ = false;
};

}  // namespace

bool parse_description(std::istream& in, Description* out, std::vector<DescriptionError>* errors) {
  QuietAssertions quiet;
  DescriptionReader reader(out);
  std::string text, error;
  std::size_t number = 0, fault_line = 0;
  // Records the current fault and tells whether reading may go on; it gives false once
  // kMaxDescriptionErrors is reached.
  auto fault = [&] {
    errors->push_back({fault_line, error});
    return errors->size() < kMaxDescriptionErrors;
  };
  while (std::getline(in, text)) {
    if (!reader.line(text, ++number, &fault_line, &error) && !fault()) return false;
  }
  // After a read error the last record may be cut short, so it is not finished and no misleading
  // missing field is reported.
  if (in.bad()) {
    fault_line = number;
    error = "the description cannot be read";
    fault();
    return false;
  }
  // No further "record" line follows the last record, so it is closed here.
  if (!reader.finish(&fault_line, &error)) fault();
  // *errors must be empty on entry for this result to be right. On false, *out may still hold
  // records whose faulty fields were not filled in, so it should not be used.
  return errors->empty();
}

std::string describe_record(const Record& r, std::uint64_t number, std::uint64_t offset) {
  // The number and offset stand behind '#', so the reader skips them as a comment.
  std::string out = "record  # " + std::to_string(number) + ", byte " + std::to_string(offset) + "\n";
  out += "location ";
  // Values outside 1 to 4 have no name and are written as numbers, which parse_location takes back
  // for 0 to 255.
  out += r.location >= 1 && r.location <= 4 ? kLocationNames[r.location - 1] : std::to_string(r.location);
  out += "\nreturn-code " + std::to_string(r.return_code) + "\n";
  out += "capture-time " + time_text(r.capture_time) + "\n";
  out += "receive-time " + time_text(r.receive_time) + "\n";
  describe_message(&out, "primary", r.primary);
  describe_message(&out, "advanced", r.advanced);
  describe_message(&out, "info", r.info);
  describe_message(&out, "log", r.log);
  out += "source ";
  append_quoted(&out, r.source);
  out += ' ';
  out += std::to_string(r.line) + "\n";
  if (!r.trace.empty()) {
    out += "trace";
    for (const std::string& name : r.trace) {
      out.push_back(' ');
      append_quoted(&out, name);
    }
    out.push_back('\n');
  }
  out.push_back('\n');
  return out;
}

}  // namespace qmtlog
