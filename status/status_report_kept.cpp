// Kept report texts: the sections of a report that read the same for many records of a
// run (the four headings, the location sections, the return-code sections, the capture
// and receive time sections) are expanded once and kept in static state; the source
// section is kept as its catalog text expanded around its two replacements. The rule: a
// kept text stands for its expansion as long as the catalog tables (msg_tables_generation),
// for a location section the product type, and for a time section the time zone are the
// ones it was made under; it is used only where it fits the room whole, and anywhere else
// the message is expanded in place, so the report is byte for byte the one expanded each
// time.
#include "status/status_report_kept.h"

#include <cstring>
#include <ctime>

#include "catalog/msg.h"
#include "catalog/msgfile.h"
#include "diag/msgnum.h"
#include "diag/qmt.h"
#include "status/status.h"

namespace qmt {

static constexpr std::uint32_t KEPT_TEXT_SIZE = 256;
static constexpr std::uint32_t KEPT_HEADINGS = 4;  // 2710 to 2713

struct kept_text {
  bool made;
  std::uint32_t length;
  char text[KEPT_TEXT_SIZE];
};

// The time zone a calendar text was made in, as the last tzset left it: a kept time
// section is used again only in the same zone.
struct zone_key {
  const char* standard_name;
  const char* daylight_name;
  long seconds_west;
  int has_daylight;

  static zone_key current() { return {tzname[0], tzname[1], timezone, daylight}; }
  bool operator==(const zone_key&) const = default;
};

static constexpr std::uint32_t CALENDAR_NOT_FOUND = 0xFFFFFFFF;

// A time section, kept for the time it shows: records in a burst share their times. Where
// the section holds its calendar text exactly once, the section of a later time with a
// calendar text of the same length is the same text with the new calendar text in place.
struct kept_time {
  kept_text section;
  std::int32_t time;
  zone_key zone;
  calendar_window window;             // in zone
  char calendar[CALENDAR_TEXT_SIZE];  // the calendar text of time, for the section
  std::size_t calendar_length;        // its length
  // The window the calendar text was made through, and that window's start then: while
  // the window stands there and covers a later time, only the minutes and seconds move.
  const calendar_window* made_from;
  std::time_t made_from_start;
  std::uint32_t calendar_at;          // where the section holds it, or CALENDAR_NOT_FOUND
};

// The source section ("Raised in %1, line %2") as its expansion with two marker bytes
// for the name and the line, each found there once, the name's before the line's: the
// section of a source is the text before the first, the name, the text between, the
// line's digits and the rest.
struct kept_source {
  bool made;
  bool usable;  // the expansion held each marker once, in order
  std::uint32_t name_at;
  std::uint32_t line_at;
  std::uint32_t length;
  char text[KEPT_TEXT_SIZE];
};
static constexpr char SOURCE_NAME_MARK[] = "\x01";
static constexpr char SOURCE_LINE_MARK[] = "\x02";
// A longer name goes through the general path: its expansion cuts names near the size
// of the replacement buffer, and this keeps well clear of that.
static constexpr std::size_t SOURCE_NAME_KEPT_MAX = 400;

struct kept_texts {
  std::uint32_t generation;  // msg_tables_generation the texts were made under; 0: none
  std::uint8_t product;
  kept_text heading[KEPT_HEADINGS];
  kept_text location[STATUS_LOCATION_MASTER + 1];
  kept_text return_code[256];  // by the code's value; a run meets a handful of them
  kept_time capture;
  kept_time receive;
  kept_source source;
};
static kept_texts kept;

static void forget_kept_texts(kept_text* texts, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) texts[i].made = false;
}

void kept_forget_if_catalog_changed() {
  if (kept.generation == msg_tables_generation) return;
  forget_kept_texts(kept.heading, KEPT_HEADINGS);
  forget_kept_texts(kept.location, STATUS_LOCATION_MASTER + 1);
  forget_kept_texts(kept.return_code, 256);
  kept.capture.section.made = false;
  kept.receive.section.made = false;
  kept.source.made = false;
  kept.generation = msg_tables_generation;
}

// Appends the expansion of index with format and values, through entry.
static void append_kept(report_text* report, kept_text* entry, msg_index_t index, const char* format,
                        msg_values values) {
  if (!entry->made) {
    msg_load_va_arg(index, entry->text, sizeof entry->text, format, values);
    entry->length = static_cast<std::uint32_t>(std::strlen(entry->text));
    entry->made = true;
  }
  // A text of KEPT_TEXT_SIZE - 1 characters may have been cut, so it is never used.
  if (entry->length + 1 < sizeof entry->text && entry->length < report->room()) {
    std::memcpy(report->end(), entry->text, entry->length + 1);
    report->length += entry->length;
    return;
  }
  msg_load_va_arg(index, report->end(), report->room(), format, values);
  report->grew();
}

// Notes where the section just made holds its calendar text, if it holds it once.
static void find_calendar(kept_time* entry) {
  entry->calendar_at = CALENDAR_NOT_FOUND;
  if (entry->calendar[0] == '\0') return;
  const char* first = std::strstr(entry->section.text, entry->calendar);
  if (first == nullptr || std::strstr(first + 1, entry->calendar) != nullptr) return;
  entry->calendar_at = static_cast<std::uint32_t>(first - entry->section.text);
}

// Puts calendar in place of the kept section's calendar text; false where the section
// has to be expanded again.
static bool replace_calendar(kept_time* entry, const char* calendar, std::size_t length) {
  if (!entry->section.made || entry->calendar_at == CALENDAR_NOT_FOUND || length == 0 ||
      length != entry->calendar_length)
    return false;
  std::memcpy(entry->section.text + entry->calendar_at, calendar, length);
  std::memcpy(entry->calendar, calendar, length);
  return true;
}

// The window a time is converted through: a receive time that falls in the capture
// time's window (most records are received within seconds of their capture) goes through
// that one, so a record whose times share an hour meets it once; anything else through
// its own section's window.
static calendar_window* window_for(kept_time* entry, const zone_key& zone, std::int32_t time) {
  const calendar_window& capture = kept.capture.window;
  bool in_capture = entry == &kept.receive && kept.capture.zone == zone && capture.start <= time && time < capture.end;
  return in_capture ? &kept.capture.window : &entry->window;
}

// The kept section of a time in the hour its calendar text was made in through the same
// window, standing where it stood: the minutes and seconds put in place, in the section
// and in its calendar text. False where the text has to be made again.
static bool count_on_in_place(kept_time* entry, const calendar_window* window, std::int32_t time) {
  if (!entry->section.made || entry->calendar_at == CALENDAR_NOT_FOUND || entry->made_from != window ||
      window->start != entry->made_from_start)
    return false;
  if (!calendar_count_on(window, static_cast<std::time_t>(time), entry->section.text + entry->calendar_at))
    return false;
  std::memcpy(entry->calendar, entry->section.text + entry->calendar_at, entry->calendar_length);
  return true;
}

// The section of a capture or receive time. The calendar text is made again only for a
// time or a zone other than the kept one's, and the section with it where the new text
// cannot take the old one's place.
void kept_append_time(report_text* report, msg_index_t index, std::int32_t time) {
  kept_time* entry = index == MSG_REPORT_CAPTURE_TIME ? &kept.capture : &kept.receive;
  zone_key zone = zone_key::current();
  if (!(entry->zone == zone)) {
    entry->window = calendar_window{};
    entry->section.made = false;
    entry->zone = zone;
  }
  if (!entry->section.made || entry->time != time) {
    calendar_window* window = window_for(entry, zone, time);
    entry->time = time;
    if (!count_on_in_place(entry, window, time)) {
      char calendar[CALENDAR_TEXT_SIZE];
      std::size_t length = calendar_text(window, static_cast<std::time_t>(time), calendar, sizeof calendar);
      if (!replace_calendar(entry, calendar, length)) {
        str_copy(entry->calendar, sizeof entry->calendar, calendar);
        entry->calendar_length = length;
        entry->section.made = false;
      }
      entry->made_from = window;
      entry->made_from_start = window->start;
    }
  }
  bool remade = !entry->section.made;
  const msg_value value[] = {msg_value(static_cast<const char*>(entry->calendar))};
  append_kept(report, &entry->section, index, "%s", value);
  if (remade) find_calendar(entry);
}

// Expands the source section around its markers, once per catalog.
static void make_source_template(kept_source* entry) {
  const char* const markers[] = {SOURCE_NAME_MARK, SOURCE_LINE_MARK};
  msg_load_external(MSG_REPORT_SOURCE, entry->text, sizeof entry->text, markers, 2);
  entry->made = true;
  entry->length = static_cast<std::uint32_t>(std::strlen(entry->text));
  const char* name = std::strchr(entry->text, SOURCE_NAME_MARK[0]);
  const char* line = std::strchr(entry->text, SOURCE_LINE_MARK[0]);
  entry->usable = entry->length + 1 < sizeof entry->text && name != nullptr && line != nullptr && name < line &&
                  std::strchr(name + 1, SOURCE_NAME_MARK[0]) == nullptr &&
                  std::strchr(line + 1, SOURCE_LINE_MARK[0]) == nullptr;
  if (!entry->usable) return;
  entry->name_at = static_cast<std::uint32_t>(name - entry->text);
  entry->line_at = static_cast<std::uint32_t>(line - entry->text);
}

// The section of a source, put together from the kept expansion where the name is short
// enough and the whole section fits the room; anywhere else expanded as "%s %d".
void kept_append_source(report_text* report, const char* name, int line) {
  kept_source* entry = &kept.source;
  if (!entry->made) make_source_template(entry);
  std::size_t name_length = entry->usable ? strnlen(name, SOURCE_NAME_KEPT_MAX + 1) : SOURCE_NAME_KEPT_MAX + 1;
  char digits[DIGITS_MAX + 2];
  std::size_t digits_length = 0;
  if (line < 0) digits[digits_length++] = '-';
  std::uint64_t magnitude = line < 0 ? 0ULL - static_cast<std::uint64_t>(static_cast<std::int64_t>(line))
                                     : static_cast<std::uint64_t>(line);
  digits_length += put_digits(digits + digits_length, magnitude, 1, '0');
  // Both markers are one byte: the section is the kept text less them plus the values.
  std::size_t length = entry->length - 2 + name_length + digits_length;
  if (name_length > SOURCE_NAME_KEPT_MAX || length + 1 > report->room()) {
    const msg_value values[] = {msg_value(name), msg_value(line)};
    msg_load_va_arg(MSG_REPORT_SOURCE, report->end(), report->room(), "%s %d", values);
    report->grew();
    return;
  }
  char* out = report->end();
  const char* text = entry->text;
  std::memcpy(out, text, entry->name_at);
  out += entry->name_at;
  std::memcpy(out, name, name_length);
  out += name_length;
  std::memcpy(out, text + entry->name_at + 1, entry->line_at - entry->name_at - 1);
  out += entry->line_at - entry->name_at - 1;
  std::memcpy(out, digits, digits_length);
  out += digits_length;
  // The rest with its terminator.
  std::memcpy(out, text + entry->line_at + 1, entry->length - entry->line_at);
  report->length += static_cast<std::uint32_t>(length);
}

void kept_append_heading(report_text* report, msg_index_t heading) {
  append_kept(report, &kept.heading[heading - MSG_REPORT_PRIMARY], heading, nullptr, {});
}

void kept_append_location(report_text* report, std::uint8_t product, std::uint8_t location, msg_index_t name) {
  if (kept.product != product) {
    forget_kept_texts(kept.location, STATUS_LOCATION_MASTER + 1);
    kept.product = product;
  }
  const msg_value value[] = {msg_value::message(name)};
  append_kept(report, &kept.location[location], MSG_REPORT_LOCATION, "%m", value);
}

void kept_append_return_code(report_text* report, std::uint8_t code) {
  const msg_value value[] = {msg_value(static_cast<long>(code))};
  append_kept(report, &kept.return_code[code], MSG_REPORT_RETURN_CODE, "%ld", value);
}

}  // namespace qmt
