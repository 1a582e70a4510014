#include "tools/qmtlog/logjson.h"

#include <charconv>
#include <cstring>


#include "catalog/msg.h"
#include "diag/msgnum.h"
#include "status/status_report.h"
#include "tools/qmtlog/ascii_run.h"
#include "tools/qmtlog/description.h"

namespace qmtlog {

namespace {

unsigned byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The length of the well-formed UTF-8 sequence beginning at s[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0 when none begins there. A sequence for one of the
// escape code points counts as none, so that those always stand for single bytes.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  unsigned lead = byte_at(s, i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (n > s.size() - i) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned c = byte_at(s, i + k);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= kByteEscapeBase + 0x80 && cp <= kByteEscapeBase + 0xFF) return 0;
  return n;
}

void append_u_escape(std::string* out, std::uint32_t code) {
  static const char kHex[] = "0123456789abcdef";
  char e[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out->append(e, sizeof e);
}

// The escape of an ASCII byte, or nullptr when it stands for itself.
const char* short_escape(unsigned c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

// The end of the run of bytes beginning at s[i] that go into a JSON string as they are.
std::size_t plain_run_end(std::string_view s, std::size_t i) { return ascii_run_end(s, i, AsciiRun::kJson); }

// A text that needs no escape, its quotes and bytes written in one step.
void append_plain_string(std::string* out, std::string_view text) {
  std::size_t at = out->size();
  out->resize(at + text.size() + 2);
  char* p = out->data() + at;
  p[0] = '"';
  if (!text.empty()) std::memcpy(p + 1, text.data(), text.size());
  p[text.size() + 1] = '"';
}

// The escape of the byte or sequence at bytes[i], which is not plain ASCII; the index
// after it.
std::size_t append_escape(std::string* out, std::string_view bytes, std::size_t i) {
  unsigned c = byte_at(bytes, i);
  if (c < 0x80) {
    const char* e = short_escape(c);
    if (e != nullptr)
      out->append(e);
    else
      append_u_escape(out, c);
    return i + 1;
  }
  std::size_t n = utf8_sequence(bytes, i);
  if (n == 0) {
    append_u_escape(out, kByteEscapeBase + c);
    return i + 1;
  }
  out->append(bytes.data() + i, n);
  return i + n;
}

// The fields of one object, each after a comma but the first. A field's name, and its
// value where that is a number, go in with one append.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string* out) : out_(out) {}
  template <std::size_t N>
  void key(const char (&name)[N]) {
    char piece[N + 3];
    out_->append(piece, static_cast<std::size_t>(put_key(piece, name) - piece));
  }
  template <std::size_t N>
  void number(const char (&name)[N], long long value) {
    char piece[N + 3 + 24];
    char* at = put_key(piece, name);
    at = std::to_chars(at, piece + sizeof piece, value).ptr;
    out_->append(piece, static_cast<std::size_t>(at - piece));
  }
  template <std::size_t N>
  void string(const char (&name)[N], std::string_view text) {
    key(name);
    append_json_string(out_, text);
  }
  template <std::size_t N>
  void strings(const char (&name)[N], const std::vector<std::string>& texts) {
    key(name);
    out_->push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i != 0) out_->push_back(',');
      append_json_string(out_, texts[i]);
    }
    out_->push_back(']');
  }
  std::string* out() { return out_; }
  void close() {
    if (separator_ == '{') out_->push_back('{');
    out_->push_back('}');
  }

 private:
  // The separator before the name: the object's opening brace for the first field.
  template <std::size_t N>
  char* put_key(char* at, const char (&name)[N]) {
    *at++ = separator_;
    separator_ = ',';
    *at++ = '"';
    std::memcpy(at, name, N - 1);
    at += N - 1;
    *at++ = '"';
    *at++ = ':';
    return at;
  }

  std::string* out_;
  char separator_ = '{';
};

// The message as the report expands it: the current number of a renumbered one, the
// texts the record holds, the library's own expansion with the catalog's line feeds, but
// not wrapped at the report's width, so that a script finds a phrase whole.
std::string_view expanded(const Message& m) {
  static char buffer[kExpansionRoom];
  const char* list[kMaxTexts];
  std::uint32_t count = 0;
  for (const std::string& text : m.texts) {
    if (count == kMaxTexts) break;
    list[count++] = text.c_str();
  }
  qmt::msg_index_t index = qmt::msg_current_number(static_cast<qmt::msg_index_t>(m.index));
  qmt::msg_load_external(index, buffer, sizeof buffer, list, count);
  return buffer;
}

template <std::size_t N>
void append_message(ObjectWriter* record, const char (&name)[N], const Message& m) {
  if (m.index == qmt::MSG_UNINITIALIZED) return;
  record->key(name);
  ObjectWriter message(record->out());
  message.number("number", m.index);
  message.strings("texts", m.texts);
  message.string("text", expanded(m));
  message.close();
}

template <std::size_t N>
void append_time(ObjectWriter* record, const char (&name)[N], std::int32_t t) {
  record->key(name);
  ObjectWriter time(record->out());
  time.number("number", t);
  if (t != 0) {
    // The text is plain ASCII: no escapes.
    char text[kUtcTextSize + 2];
    std::size_t n = utc_text(t, text + 1);
    text[0] = text[n + 1] = '"';
    time.key("utc");
    time.out()->append(text, n + 2);
  }
  time.close();
}

void append_indent(std::string* out, std::size_t depth) {
  out->push_back('\n');
  out->append(2 * depth, ' ');
}

// The index after the string that begins with the quote at compact[i].
std::size_t string_end(std::string_view compact, std::size_t i) {
  for (++i; i < compact.size() && compact[i] != '"'; ++i)
    if (compact[i] == '\\') ++i;
  return i < compact.size() ? i + 1 : compact.size();
}

}  // namespace

void append_json_string(std::string* out, std::string_view bytes) {
  // Runs of plain ASCII go in whole: most texts are nothing else.
  std::size_t run = plain_run_end(bytes, 0);
  if (run == bytes.size()) {
    append_plain_string(out, bytes);
    return;
  }
  out->push_back('"');
  std::size_t i = 0;
  for (;;) {
    out->append(bytes.data() + i, run - i);
    if (run == bytes.size()) break;
    i = append_escape(out, bytes, run);
    run = plain_run_end(bytes, i);
  }
  out->push_back('"');
}

void append_utf8_mapped(std::string* out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII go in whole.
    std::size_t run = i;
    for (std::uint64_t w = 0; bytes.size() - run >= sizeof w; run += sizeof w) {
      std::memcpy(&w, bytes.data() + run, sizeof w);
      if ((w & 0x8080808080808080ULL) != 0) break;
    }
    while (run < bytes.size() && byte_at(bytes, run) < 0x80) ++run;
    out->append(bytes.data() + i, run - i);
    i = run;
    if (i == bytes.size()) break;
    std::size_t n = utf8_sequence(bytes, i);
    if (n != 0) {
      out->append(bytes.data() + i, n);
      i += n;
      continue;
    }
    std::uint32_t code = kByteEscapeBase + byte_at(bytes, i++);
    char e[3] = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (code & 0x3F))};
    out->append(e, sizeof e);
  }
}

std::string_view json_message_text(const Message& message) { return expanded(message); }

void append_json_record(std::string* out, const Record& r, std::uint64_t offset) {
  append_json_record(out, r, offset, JsonNotes{});
}

void append_json_record(std::string* out, const Record& r, std::uint64_t offset, const JsonNotes& notes) {
  ObjectWriter record(out);
  if (!notes.file.empty()) record.string("file", notes.file);
  record.number("offset", static_cast<long long>(offset));
  record.key("location");
  ObjectWriter location(out);
  location.number("number", r.location);
  if (r.location >= 1 && r.location <= 4) location.string("name", kLocationNames[r.location - 1]);
  location.close();
  append_time(&record, "capture_time", r.capture_time);
  append_time(&record, "receive_time", r.receive_time);
  record.number("return_code", r.return_code);
  append_message(&record, "primary", r.primary);
  append_message(&record, "advanced", r.advanced);
  append_message(&record, "info", r.info);
  append_message(&record, "log", r.log);
  record.key("source");
  ObjectWriter source(out);
  source.string("name", r.source);
  source.number("line", r.line);
  source.close();
  record.strings("call_trace", r.trace);
  if (notes.resynced) {
    record.key("resynced");
    out->append("true");
  }
  record.number("version", kJsonVersion);
  record.close();
  out->push_back('\n');
}

void append_json_skipped(std::string* out, std::uint64_t bytes, std::uint64_t offset, const std::string& reason) {
  ObjectWriter skipped(out);
  skipped.number("skipped", static_cast<long long>(bytes));
  skipped.number("offset", static_cast<long long>(offset));
  skipped.string("reason", reason);
  skipped.number("version", kJsonVersion);
  skipped.close();
  out->push_back('\n');
}

void append_json_error(std::string* out, const std::string& reason, std::uint64_t offset) {
  ObjectWriter error(out);
  error.string("error", reason);
  error.number("offset", static_cast<long long>(offset));
  error.number("version", kJsonVersion);
  error.close();
  out->push_back('\n');
}

void append_json_pretty(std::string* out, std::string_view compact) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < compact.size();) {
    char c = compact[i];
    if (c == '"') {
      std::size_t end = string_end(compact, i);
      out->append(compact.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
    switch (c) {
      case '{':
      case '[':
        out->push_back(c);
        // An empty object or array stays as it is.
        if (i < compact.size() && (compact[i] == '}' || compact[i] == ']')) {
          out->push_back(compact[i++]);
          break;
        }
        append_indent(out, ++depth);
        break;
      case '}':
      case ']':
        append_indent(out, depth > 0 ? --depth : 0);
        out->push_back(c);
        break;
      case ',':
        out->push_back(',');
        append_indent(out, depth);
        break;
      case ':':
        out->append(": ");
        break;
      case '\n':
        depth = 0;
        out->push_back('\n');
        break;
      default:
        out->push_back(c);
    }
  }
}

}  // namespace qmtlog
