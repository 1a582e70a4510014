// Status report: a descriptor rendered as text, section by section, each framed by its
// catalog messages, into one caller buffer.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "catalog/msgfile.h"
#include "catalog/msgnum.h"
#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/myassert.h"
#include "status/status.h"

namespace qmt {

static const char module_id[] = "&(#) status_report.cpp V1.0, 22-Dec-26";

static const char op_status_format[] = "status_format";
static const char op_status_format_message[] = "status_format_message";
static const char op_wrap_text[] = "wrap_text";
static const char op_status_get_info_msg[] = "status_get_info_msg";
static const char op_status_report_console[] = "status_report_console";

static constexpr std::uint32_t CONSOLE_REPORT_SIZE = 500;
static constexpr std::uint8_t PRODUCT_TYPE_3 = 3;
static constexpr std::uint8_t PRODUCT_TYPE_4 = 4;

// The report so far: its length is kept as sections are appended, so no section measures
// the text before it again. The text is always terminated within size.
struct report_text {
  char* buffer;
  std::uint32_t size;
  std::uint32_t length;

  char* end() { return buffer + length; }
  std::uint32_t room() const { return size - length; }
  // Takes in what a writer put at end(), cut to the room it was given.
  void grew() { length += static_cast<std::uint32_t>(strnlen(end(), room() - 1)); }
  void line_feed() {
    if (room() < 2) return;
    buffer[length++] = '\n';
    buffer[length] = '\0';
  }
};

static void wrap_span(char* text, std::size_t length, std::size_t width);

template <class... V>
static void append_msg(report_text* report, msg_index_t index, const char* format, V&&... values) {
  msg_load(index, report->end(), report->room(), format, values...);
  report->grew();
}

// The headings and the location sections read the same for every record of a run, so
// each is expanded once and kept until the catalog tables or the product type change.
// A kept text is used only where it fits the room whole; anywhere else the message is
// expanded in place, so the report is byte for byte the one expanded each time.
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
  std::uint32_t calendar_at;          // where the section holds it, or CALENDAR_NOT_FOUND
};

struct kept_texts {
  std::uint32_t generation;  // msg_tables_generation the texts were made under; 0: none
  std::uint8_t product;
  kept_text heading[KEPT_HEADINGS];
  kept_text location[STATUS_LOCATION_MASTER + 1];
  kept_text return_code[256];  // by the code's value; a run meets a handful of them
  kept_time capture;
  kept_time receive;
};
static kept_texts kept;

static void forget_kept_texts(kept_text* texts, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) texts[i].made = false;
}

static void forget_if_catalog_changed() {
  if (kept.generation == msg_tables_generation) return;
  forget_kept_texts(kept.heading, KEPT_HEADINGS);
  forget_kept_texts(kept.location, STATUS_LOCATION_MASTER + 1);
  forget_kept_texts(kept.return_code, 256);
  kept.capture.section.made = false;
  kept.receive.section.made = false;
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
static bool replace_calendar(kept_time* entry, const char* calendar) {
  std::size_t length = std::strlen(calendar);
  if (!entry->section.made || entry->calendar_at == CALENDAR_NOT_FOUND || length == 0 ||
      length != std::strlen(entry->calendar))
    return false;
  std::memcpy(entry->section.text + entry->calendar_at, calendar, length);
  std::memcpy(entry->calendar, calendar, length);
  return true;
}

// The section of a capture or receive time. The calendar text is made again only for a
// time or a zone other than the kept one's, and the section with it where the new text
// cannot take the old one's place.
static void append_calendar(report_text* report, kept_time* entry, msg_index_t index, std::int32_t time) {
  zone_key zone = zone_key::current();
  if (!(entry->zone == zone)) {
    entry->window = calendar_window{};
    entry->section.made = false;
    entry->zone = zone;
  }
  if (!entry->section.made || entry->time != time) {
    char calendar[CALENDAR_TEXT_SIZE];
    calendar_text(&entry->window, static_cast<std::time_t>(time), calendar, sizeof calendar);
    entry->time = time;
    if (!replace_calendar(entry, calendar)) {
      str_copy(entry->calendar, sizeof entry->calendar, calendar);
      entry->section.made = false;
    }
  }
  bool remade = !entry->section.made;
  const msg_value value[] = {msg_value(static_cast<const char*>(entry->calendar))};
  append_kept(report, &entry->section, index, "%s", value);
  if (remade) find_calendar(entry);
}

// The catalog name of a location depends on the product type for the console and for
// every location of product type 4.
static msg_index_t location_name(std::uint8_t product, std::uint8_t location) {
  if (product == PRODUCT_TYPE_3 && location == STATUS_LOCATION_CONSOLE) return MSG_LOCATION_CONSOLE_TYPE3;
  if (product == PRODUCT_TYPE_4) return MSG_LOCATION_TYPE4;
  return static_cast<msg_index_t>(MSG_REPORT_LOCATION + location);
}

static void append_location(report_text* report, std::uint8_t location) {
  std::uint8_t product = product_get();
  if (kept.product != product) {
    forget_kept_texts(kept.location, STATUS_LOCATION_MASTER + 1);
    kept.product = product;
  }
  const msg_value name[] = {msg_value::message(location_name(product, location))};
  if (location >= STATUS_LOCATION_CONSOLE && location <= STATUS_LOCATION_MASTER) {
    append_kept(report, &kept.location[location], MSG_REPORT_LOCATION, "%m", name);
    return;
  }
  msg_load_va_arg(MSG_REPORT_LOCATION, report->end(), report->room(), "%m", name);
  report->grew();
}

// A message with its heading, or nothing for an empty slot. The heading is expanded
// without replacements, so markers in it stay as they are.
static void status_format_message(report_text* report, msg_index_t heading, const status_message* message) {
  calltree_guard guard(op_status_format_message);
  if (message->index == MSG_UNINITIALIZED) return;
  append_kept(report, &kept.heading[heading - MSG_REPORT_PRIMARY], heading, nullptr, {});
  std::uint32_t count = status_message_held_count(message);
  msg_load_external(message->index, report->end(), report->room(), message->repl_list, count);
  report->grew();
}

// The source counts only with a name that is not empty and a line that is known.
static void append_source(report_text* report, const status_desc* status_desc) {
  const char* name = status_desc->file_name ? status_desc->file_name : status_desc->file_name_flow;
  if (name == nullptr || name[0] == '\0' || status_desc->file_line == 0) return;
  append_msg(report, MSG_REPORT_SOURCE, "%s %d", name, static_cast<int>(status_desc->file_line));
}

static void append_sections(report_text* report, const status_desc* d, std::uint32_t level) {
  if (level & STATUS_FORMAT_TIME) {
    if (d->capture_time != 0) append_calendar(report, &kept.capture, MSG_REPORT_CAPTURE_TIME, d->capture_time);
    if (d->receive_time != 0) append_calendar(report, &kept.receive, MSG_REPORT_RECEIVE_TIME, d->receive_time);
  }
  if (level & STATUS_FORMAT_LOCATION) append_location(report, d->location);
  if (level & STATUS_FORMAT_RC) {
    const msg_value code[] = {msg_value(static_cast<long>(d->return_code))};
    append_kept(report, &kept.return_code[d->return_code], MSG_REPORT_RETURN_CODE, "%ld", code);
  }
  if (level & STATUS_FORMAT_PRIMARY) status_format_message(report, MSG_REPORT_PRIMARY, &d->primary);
  if (level & STATUS_FORMAT_ADVANCED) status_format_message(report, MSG_REPORT_ADVANCED, &d->advanced);
  if (level & STATUS_FORMAT_INFO) {
    status_format_message(report, MSG_REPORT_INFO, &d->info);
    report->line_feed();
  }
  if (level & STATUS_FORMAT_LOG) {
    status_format_message(report, MSG_REPORT_LOG, &d->log);
    report->line_feed();
  }
  if (level & STATUS_FORMAT_SOURCE) append_source(report, d);
  if ((level & STATUS_FORMAT_CALL_TRACE) && d->call_trace) {
    calltree_format(d->call_trace, report->end(), report->room());
    report->grew();
  }
}

void status_format(const status_desc* status_desc, std::uint32_t format_level, char* buffer,
                   std::uint32_t buffer_size, std::uint32_t wrap_width) {
  calltree_guard guard(op_status_format);
  bool have_descriptor = status_check_descriptor(status_desc);
  status_check_location(status_desc);
  // format_level is 32 bits wide, so only its lower bound can be broken.
  QMT_ASSERT_AS(format_level > 0, "format_level > 0 && format_level <= STATUS_FORMAT_ALL");
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT(buffer_size != 0);
  if (buffer == nullptr || buffer_size == 0) return;
  buffer[0] = '\0';
  if (!have_descriptor) return;

  forget_if_catalog_changed();
  report_text report{buffer, buffer_size, 0};
  append_sections(&report, status_desc, format_level);
  if (wrap_width != 0) wrap_span(buffer, report.length, wrap_width);
  status_check_descriptor(status_desc);
}

// The line breaks of wrap_text, over a text of length characters, a line at a time
// rather than a character at a time: a line that fits is passed over in one memchr, and
// only a line that grows past width is searched, backward from its first character
// beyond width, for the blank to break. The breaks are the ones a walk that keeps the
// start of the line and its last blank at every character would make: the first
// character r with r - line_start > width and a blank of the line at or before it
// turns the last such blank into a line feed, which starts the next line. Between the
// start of a line and next, the position of the walk, the line holds no blank.
static void wrap_span(char* text, std::size_t length, std::size_t width) {
  std::size_t line_start = 0;
  std::size_t next = 0;
  while (next < length) {
    const void* feed = std::memchr(text + next, '\n', length - next);
    std::size_t line_end = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text) : length;
    for (;;) {
      std::size_t beyond = line_start + width + 1;
      if (beyond < next) beyond = next;
      if (beyond >= line_end) break;
      std::size_t blank = beyond + 1;
      while (blank > next && text[blank - 1] != ' ') --blank;
      if (blank > next) {
        --blank;
      } else {
        const void* later = std::memchr(text + beyond + 1, ' ', line_end - beyond - 1);
        if (later == nullptr) break;
        blank = static_cast<std::size_t>(static_cast<const char*>(later) - text);
        beyond = blank;
      }
      text[blank] = '\n';
      line_start = blank;
      next = beyond + 1;
    }
    line_start = line_end;
    next = line_end + 1;
  }
}

void wrap_text(char* text, std::uint32_t width) {
  calltree_guard guard(op_wrap_text);
  if (text == nullptr) return;
  wrap_span(text, std::strlen(text), width);
}

void status_get_info_msg(const status_desc* status_desc, char* buffer, std::uint32_t buffer_size) {
  calltree_guard guard(op_status_get_info_msg);
  QMT_ASSERT(buffer_size > 0);
  if (buffer == nullptr || buffer_size == 0) return;
  buffer[0] = '\0';
  if (!status_check_descriptor(status_desc) || status_desc->info.index == MSG_UNINITIALIZED) return;
  const status_message* info = &status_desc->info;
  std::uint32_t count = status_message_held_count(info);
  msg_load_external(info->index, buffer, buffer_size, info->repl_list, count);
}

void status_report_console(const status_desc* status_desc, int file_line) {
  calltree_guard guard(op_status_report_console);
  QMT_ASSERT_AS(status_desc != nullptr, "status_desc != NULL");
  if (status_desc == nullptr) return;
  if (status_desc->return_code == QMT_RC_OKAY) {
    QMT_ASSERT(myassert_log("RC set but status not filled in, caller line:%d\n", file_line));
    return;
  }
  char buffer[CONSOLE_REPORT_SIZE];
  status_format(status_desc, STATUS_FORMAT_PRIMARY | STATUS_FORMAT_ADVANCED, buffer, sizeof buffer,
                STATUS_WRAP_WIDTH);
  std::fputs(buffer, stderr);
}

}  // namespace qmt
