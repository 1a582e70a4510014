#include "tools/qmtlog/record_line.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/msgnum.h"
#include "status/status_raw.h"
#include "tools/qmtlog/ascii_run.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/record.h"

namespace qmtlog {

namespace {

struct FormName {
  const char* name;
  OutputForm form;
};

constexpr FormName kForms[] = {
    {"full", OutputForm::kFull},   {"short", OutputForm::kShort}, {"short-iso", OutputForm::kShortIso},
    {"cat", OutputForm::kCat},     {"json", OutputForm::kJson},   {"json-pretty", OutputForm::kJsonPretty},
};

// The colours of the location and of the return code, and the reset after each.
constexpr char kLocationColour[] = "\x1b[36m";
constexpr char kCodeColour[] = "\x1b[1;31m";
constexpr char kReset[] = "\x1b[0m";
constexpr char kCutMark[] = "...";
constexpr std::size_t kCutMarkColumns = sizeof kCutMark - 1;

// What a record holds no value for.
constexpr char kNone[] = "-";

unsigned byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The length of the well-formed UTF-8 sequence of more than one byte beginning at s[i]
// (shortest form, no surrogates, at most U+10FFFF), or 0 when none begins there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  unsigned lead = byte_at(s, i);
  std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n == 0 || n > s.size() - i) return 0;
  std::uint32_t cp = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    unsigned c = byte_at(s, i + k);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void append_hex(std::string* out, unsigned c) {
  static const char digits[] = "0123456789ABCDEF";
  char form[4] = {'\\', 'x', digits[(c >> 4) & 0xF], digits[c & 0xF]};
  out->append(form, sizeof form);
}

// The number of a message as the catalog's prefix writes it, with its colon and blank
// (a 16-bit number: at most "QMT-32768: ").
std::size_t number_prefix(int index, char (&text)[16]) {
  if (index < 0 || index > 9999) {
    int n = std::snprintf(text, sizeof text, "QMT%04d: ", index);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  // Four digits, as "%04d" writes them, without the formatter's cost for every record.
  std::memcpy(text, "QMT0000: ", 10);
  for (int at = 6; index != 0; --at, index /= 10) text[at] = static_cast<char>('0' + index % 10);
  return 9;
}

// The message as the report expands it, the texts the record holds put in.
std::string_view expanded(const LineMessage& m) {
  static char text[kExpansionRoom];
  qmt::msg_load_external(static_cast<qmt::msg_index_t>(m.index), text, sizeof text, m.texts, m.count);
  return text;
}

void message_of(const qmt::status_message& m, LineMessage* line) {
  line->index = m.index;
  line->count = qmt::status_message_held_count(&m);
  for (std::uint32_t k = 0; k < line->count; ++k) line->texts[k] = m.repl_list[k];
}

// The texts of the skimmed record, slot by slot, as they come; ok false once one is not
// as a loaded record holds it.
struct SkimTexts {
  LineMessage* slots[qmt::STATUS_RAW_SLOTS];
  std::uint32_t bytes[qmt::STATUS_RAW_SLOTS] = {};
  bool ok = true;
};

void take_text(void* context, std::uint32_t part, std::uint32_t index, qmt::status_raw_text text) {
  auto* s = static_cast<SkimTexts*>(context);
  if (part >= qmt::STATUS_RAW_SLOTS) return;
  LineMessage* m = s->slots[part];
  s->bytes[part] += text.length + 1;
  // The text's field ends in a zero byte, so the bytes are a C text of its length.
  if (index >= qmt::MSG_MAX_REPLACEMENTS || s->bytes[part] > qmt::STATUS_REPL_BUFFER_SIZE ||
      std::memchr(text.bytes, 0, text.length) != nullptr) {
    s->ok = false;
    return;
  }
  m->texts[index] = reinterpret_cast<const char*>(text.bytes);
  m->count = index + 1;
}

void append_coloured(std::string* out, const char* colour, std::string_view text, bool on) {
  if (on) out->append(colour);
  out->append(text);
  if (on) out->append(kReset);
}

// A number in decimal, as "%d" writes it; room for every int.
std::string_view decimal(int value, char (&number)[12]) {
  std::to_chars_result r = std::to_chars(number, number + sizeof number, value);
  return std::string_view(number, static_cast<std::size_t>(r.ptr - number));
}

void append_location(std::string* out, int location, bool colour) {
  char number[12];
  std::string_view name;
  if (location >= 1 && location <= 4) {
    name = kLocationNames[location - 1];
  } else {
    name = decimal(location, number);
  }
  append_coloured(out, kLocationColour, name, colour);
}

void append_code(std::string* out, int code, bool colour) {
  char number[12];
  append_coloured(out, kCodeColour, decimal(code, number), colour);
}

// The capture time as the report shows it (local, the calendar text) or in ISO 8601 with
// the zone's offset (2001-03-14T10:26:53+0100).
void append_time(std::string* out, LineWriter* w, OutputForm form, std::int32_t t) {
  if (t == 0) {
    out->append(kNone);
    return;
  }
  if (form == OutputForm::kShort) {
    char text[qmt::CALENDAR_TEXT_SIZE];
    qmt::calendar_text(&w->calendar, t, text, sizeof text);
    std::size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') --n;
    out->append(n == 0 ? kNone : std::string_view(text, n));
    return;
  }
  if (w->iso_second != t) {
    std::time_t seconds = t;
    std::tm local{};
    std::size_t n = localtime_r(&seconds, &local) ? std::strftime(w->iso_text, sizeof w->iso_text, "%Y-%m-%dT%H:%M:%S%z", &local) : 0;
    w->iso_text[n] = '\0';
    w->iso_second = t;
  }
  out->append(w->iso_text[0] == '\0' ? kNone : w->iso_text);
}

// The primary message: its number as the catalog writes it, then its text.
void append_primary(std::string* out, const LineMessage& m, qmt::visible_charset charset) {
  if (m.index == qmt::MSG_UNINITIALIZED) {
    out->append(kNone);
    return;
  }
  char prefix[16];
  std::size_t n = number_prefix(m.index, prefix);
  std::string_view text = expanded(m);
  // A message the catalog numbers carries the prefix already.
  if (text.substr(0, n) != std::string_view(prefix, n)) out->append(prefix, n);
  append_line_visible(out, text, charset);
}

// The expanded texts of the filled slots, in the report's order, one blank between.
void append_texts(std::string* out, const LineRecord& r, qmt::visible_charset charset) {
  bool first = true;
  for (const LineMessage* m : {&r.primary, &r.advanced, &r.info, &r.log}) {
    if (m->index == qmt::MSG_UNINITIALIZED) continue;
    if (!first) out->push_back(' ');
    first = false;
    append_line_visible(out, expanded(*m), charset);
  }
}

}  // namespace

bool output_form_parse(std::string_view text, OutputForm* form) {
  for (const FormName& f : kForms)
    if (text == f.name) {
      *form = f.form;
      return true;
    }
  return false;
}

const char* output_form_names() { return "full, short, short-iso, cat, json or json-pretty"; }

bool output_form_is_line(OutputForm form) {
  return form == OutputForm::kShort || form == OutputForm::kShortIso || form == OutputForm::kCat;
}

bool output_form_is_json(OutputForm form) { return form == OutputForm::kJson || form == OutputForm::kJsonPretty; }

void append_line_visible(std::string* out, std::string_view text, qmt::visible_charset charset) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = ascii_run_end(text, i, AsciiRun::kPrintable);
    out->append(text.data() + i, run - i);
    if (run == text.size()) break;
    unsigned c = byte_at(text, run);
    std::size_t sequence = charset == qmt::VISIBLE_UTF8 && c >= 0x80 ? utf8_sequence(text, run) : 0;
    bool c1 = charset == qmt::VISIBLE_UTF8 ? sequence == 2 && c == 0xC2 && byte_at(text, run + 1) <= 0x9F
                                           : c >= 0x80 && c <= 0x9F;
    if (c == '\n') {
      out->push_back(' ');
      i = run + 1;
    } else if (c1) {
      for (std::size_t k = 0; k < (sequence ? sequence : 1); ++k) append_hex(out, byte_at(text, run + k));
      i = run + (sequence ? sequence : 1);
    } else if (c < 0x80 || (charset == qmt::VISIBLE_UTF8 && sequence == 0)) {
      append_hex(out, c);
      i = run + 1;
    } else {
      std::size_t n = sequence ? sequence : 1;
      out->append(text.data() + run, n);
      i = run + n;
    }
  }
}

void cut_to_width(std::string* line, std::size_t width, qmt::visible_charset charset) {
  if (width == 0) return;
  std::size_t columns = 0;
  std::size_t keep = std::string::npos;  // where the cut goes, once the line is known to be too wide
  bool colour_open = false, open_at_keep = false;
  std::size_t room = width > kCutMarkColumns ? width - kCutMarkColumns : width;
  for (std::size_t i = 0; i < line->size(); ++i) {
    unsigned c = byte_at(*line, i);
    if (c == 0x1b) {
      std::size_t end = line->find('m', i);
      if (end == std::string::npos) end = line->size() - 1;
      colour_open = line->compare(i, end + 1 - i, kReset) != 0;
      i = end;
      continue;
    }
    if (charset == qmt::VISIBLE_UTF8 && (c & 0xC0) == 0x80) continue;
    if (columns == room && keep == std::string::npos) {
      keep = i;
      open_at_keep = colour_open;
    }
    if (++columns > width) break;
  }
  if (columns <= width) return;
  line->resize(keep);
  if (open_at_keep) line->append(kReset);
  if (room < width) line->append(kCutMark);
}

void line_record_of(const qmt::status_desc* r, LineRecord* line) {
  line->location = r->location;
  line->return_code = r->return_code;
  line->capture_time = r->capture_time;
  message_of(r->primary, &line->primary);
  message_of(r->advanced, &line->advanced);
  message_of(r->info, &line->info);
  message_of(r->log, &line->log);
}

bool line_record_of_skim(const qmt::log_reader& reader, LineRecord* line) {
  if (reader.step != qmt::LOG_STEP_SKIMMED || reader.entry_offset < reader.window_start) return false;
  std::uint64_t at = reader.entry_offset - reader.window_start + qmt::RECORD_MARKER_SIZE;
  std::uint64_t size = reader.next_offset - reader.entry_offset - qmt::RECORD_MARKER_SIZE;
  if (at + size > reader.window_filled) return false;
  *line = LineRecord{};
  SkimTexts texts{{&line->primary, &line->advanced, &line->info, &line->log}};
  qmt::status_raw_fields fields{};
  if (!qmt::status_raw_parse(reader.window + at, static_cast<std::uint32_t>(size), &fields, take_text, &texts) ||
      !texts.ok)
    return false;
  line->location = fields.location;
  line->return_code = fields.return_code_field & 0xFF;
  line->capture_time = fields.capture_time;
  for (std::uint32_t k = 0; k < qmt::STATUS_RAW_SLOTS; ++k) {
    if (fields.messages[k].stored_count > qmt::MSG_MAX_REPLACEMENTS) return false;
    texts.slots[k]->index = qmt::msg_current_number(fields.messages[k].stored_index);
  }
  return true;
}

void append_record_line(std::string* out, LineWriter* w, OutputForm form, const LineRecord& r,
                        std::string_view label) {
  std::string& line = w->line;
  line.clear();
  const LineStyle& s = w->style;
  if (form == OutputForm::kCat) {
    append_texts(&line, r, s.charset);
  } else {
    append_time(&line, w, form, r.capture_time);
    line.push_back(' ');
    append_line_visible(&line, label.empty() ? std::string_view(kNone) : label, s.charset);
    line.push_back(' ');
    append_location(&line, r.location, s.colour);
    line.push_back(' ');
    append_code(&line, r.return_code, s.colour);
    line.push_back(' ');
    append_primary(&line, r.primary, s.charset);
  }
  cut_to_width(&line, s.width, s.charset);
  out->append(line);
  out->push_back('\n');
}

}  // namespace qmtlog
