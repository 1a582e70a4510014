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
  msg_load_external(message->index, report->end(), report->room(), message->repl_list, count);
  report->grew();
}

// The source counts only with a name that is not empty and a line that is known.
static void append_source(report_text* report, const status_desc* status_desc) {
  const char* name = status_desc->file_name ? status_desc->file_name : status_desc->file_name_flow;
  if (name == nullptr || name[0] == '\0' || status_desc->file_line == 0) return;
  kept_append_source(report, name, static_cast<int>(status_desc->file_line));
}

static void append_sections(report_text* report, const status_desc* d, std::uint32_t level) {
  if (level & STATUS_FORMAT_TIME) {
    if (d->capture_time != 0) kept_append_time(report, MSG_REPORT_CAPTURE_TIME, d->capture_time);
    if (d->receive_time != 0) kept_append_time(report, MSG_REPORT_RECEIVE_TIME, d->receive_time);
  }
  if (level & STATUS_FORMAT_LOCATION) append_location(report, d->location);
  if (level & STATUS_FORMAT_RC) kept_append_return_code(report, d->return_code);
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
  QMT_CALL_TRACE();
  bool have_descriptor = status_check_descriptor(status_desc);
  status_check_location(status_desc);
  // format_level is 32 bits wide, so only its lower bound can be broken.
  QMT_ASSERT_AS(format_level > 0, "format_level > 0 && format_level <= STATUS_FORMAT_ALL");
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT(buffer_size != 0);
  if (buffer == nullptr || buffer_size == 0) return;
  buffer[0] = '\0';
  if (!have_descriptor) return;

  kept_forget_if_catalog_changed();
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
