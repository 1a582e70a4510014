// Status report: a descriptor rendered as text, section by section, each framed by its
// catalog messages, into one caller buffer.
#include "status/status_report.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "status/status_report_kept.h"

namespace qmt {

static const char module_id[] = "&(#) status_report.cpp V1.0, 22-Dec-26";

static constexpr std::uint32_t CONSOLE_REPORT_SIZE = 500;
static constexpr std::uint8_t PRODUCT_TYPE_3 = 3;
static constexpr std::uint8_t PRODUCT_TYPE_4 = 4;

static void wrap_span(char* text, std::size_t length, std::size_t width);

// The catalog name of a location depends on the product type for the console and for
// every location of product type 4.
static msg_index_t location_name(std::uint8_t product, std::uint8_t location) {
  if (product == PRODUCT_TYPE_3 && location == STATUS_LOCATION_CONSOLE) return MSG_LOCATION_CONSOLE_TYPE3;
  if (product == PRODUCT_TYPE_4) return MSG_LOCATION_TYPE4;
  return static_cast<msg_index_t>(MSG_REPORT_LOCATION + location);
}

static void append_location(report_text* report, std::uint8_t location) {
  std::uint8_t product = product_get();
  msg_index_t name = location_name(product, location);
  if (location >= STATUS_LOCATION_CONSOLE && location <= STATUS_LOCATION_MASTER) {
    kept_append_location(report, product, location, name);
    return;
  }
  const msg_value value[] = {msg_value::message(name)};
  msg_load_va_arg(MSG_REPORT_LOCATION, report->end(), report->room(), "%m", value);
  report->grew();
}

// A message with its heading, or nothing for an empty slot. The heading is expanded
// without replacements, so markers in it stay as they are.
static void status_format_message(report_text* report, msg_index_t heading, const status_message* message) {
  QMT_CALL_TRACE();
  if (message->index == MSG_UNINITIALIZED) return;
  kept_append_heading(report, heading);
  std::uint32_t count = status_message_held_count(message);
  report->length += msg_load_external(message->index, report->end(), report->room(), message->repl_list, count);
}

// The source counts only with a name that is not empty and a line that is known.
static void append_source(report_text* report, const status_desc* status_desc) {
  const char* name = status_desc->file_name ? status_desc->file_name : status_desc->file_name_flow;
  if (name == nullptr || name[0] == '\0' || status_desc->file_line == 0) return;
  kept_append_source(report, name, static_cast<int>(status_desc->file_line));
}

// The report is wrapped section by section as it is appended, which breaks its lines
// exactly where wrapping the whole report once would: a section is wrapped from the line
// feed before the line it begins on (or from the report's start), so a line the section
// goes on with is wrapped whole again, and a section that begins a line and has no line
// longer than the width is passed over (wrapping it would change nothing). Only the
// message sections, a long source name and long call-trace names are ever looked at.
struct report_wrap {
  report_text* report;
  std::size_t width;  // 0: no wrapping

  // The section from start to the report's end, none of whose lines is longer than
  // longest characters.
  void section(std::uint32_t start, std::size_t longest) const {
    if (width == 0 || start >= report->length) return;
    const char* text = report->buffer;
    bool line_start = start == 0 || text[start - 1] == '\n';
    if (line_start && longest <= width) return;
    std::size_t from = 0;
    if (line_start) {
      from = start == 0 ? 0 : start - 1;
    } else {
      const void* feed = memrchr(text, '\n', start);
      from = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text) : 0;
    }
    wrap_span(report->buffer + from, report->length - from, width);
  }
  // A section whose lines are no longer than the section itself.
  void section(std::uint32_t start) const { section(start, report->length - start); }
};

static void append_sections(report_text* report, const status_desc* d, std::uint32_t level, const report_wrap& wrap) {
  std::uint32_t start = report->length;
  if (level & STATUS_FORMAT_TIME) {
    if (d->capture_time != 0) kept_append_time(report, MSG_REPORT_CAPTURE_TIME, d->capture_time);
    wrap.section(start);
    start = report->length;
    if (d->receive_time != 0) kept_append_time(report, MSG_REPORT_RECEIVE_TIME, d->receive_time);
    wrap.section(start);
    start = report->length;
  }
  if (level & STATUS_FORMAT_LOCATION) append_location(report, d->location);
  wrap.section(start);
  start = report->length;
  if (level & STATUS_FORMAT_RC) kept_append_return_code(report, d->return_code);
  wrap.section(start);
  start = report->length;
  if (level & STATUS_FORMAT_PRIMARY) status_format_message(report, MSG_REPORT_PRIMARY, &d->primary);
  wrap.section(start);
  start = report->length;
  if (level & STATUS_FORMAT_ADVANCED) status_format_message(report, MSG_REPORT_ADVANCED, &d->advanced);
  wrap.section(start);
  start = report->length;
  if (level & STATUS_FORMAT_INFO) {
    status_format_message(report, MSG_REPORT_INFO, &d->info);
    report->line_feed();
  }
  wrap.section(start);
  start = report->length;
  if (level & STATUS_FORMAT_LOG) {
    status_format_message(report, MSG_REPORT_LOG, &d->log);
    report->line_feed();
  }
  wrap.section(start);
  start = report->length;
  if (level & STATUS_FORMAT_SOURCE) append_source(report, d);
  wrap.section(start);
  start = report->length;
  if ((level & STATUS_FORMAT_CALL_TRACE) && d->call_trace) {
    std::size_t longest = 0;
    report->length += static_cast<std::uint32_t>(calltree_format(d->call_trace, report->end(), report->room(), &longest));
    std::uint32_t length = report->length - start;
    wrap.section(start, longest < length ? longest : length);
  }
}

std::uint32_t status_format(const status_desc* status_desc, std::uint32_t format_level, char* buffer,
                            std::uint32_t buffer_size, std::uint32_t wrap_width) {
  QMT_CALL_TRACE();
  bool have_descriptor = status_check_descriptor(status_desc);
  status_check_location(status_desc);
  // format_level is 32 bits wide, so only its lower bound can be broken.
  QMT_ASSERT_AS(format_level > 0, "format_level > 0 && format_level <= STATUS_FORMAT_ALL");
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT(buffer_size != 0);
  if (buffer == nullptr || buffer_size == 0) return 0;
  buffer[0] = '\0';
  if (!have_descriptor) return 0;

  kept_forget_if_catalog_changed();
  report_text report{buffer, buffer_size, 0};
  append_sections(&report, status_desc, format_level, report_wrap{&report, wrap_width});
  status_check_descriptor(status_desc);
  return report.length;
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
      // The last blank from next to beyond.
      const void* last = memrchr(text + next, ' ', beyond + 1 - next);
      std::size_t blank = 0;
      if (last != nullptr) {
        blank = static_cast<std::size_t>(static_cast<const char*>(last) - text);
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
  QMT_CALL_TRACE();
  if (text == nullptr) return;
  wrap_span(text, std::strlen(text), width);
}

void status_get_info_msg(const status_desc* status_desc, char* buffer, std::uint32_t buffer_size) {
  QMT_CALL_TRACE();
  QMT_ASSERT(buffer_size > 0);
  if (buffer == nullptr || buffer_size == 0) return;
  buffer[0] = '\0';
  if (!status_check_descriptor(status_desc) || status_desc->info.index == MSG_UNINITIALIZED) return;
  const status_message* info = &status_desc->info;
  std::uint32_t count = status_message_held_count(info);
  msg_load_external(info->index, buffer, buffer_size, info->repl_list, count);
}

void status_report_console(const status_desc* status_desc, int file_line) {
  QMT_CALL_TRACE();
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
