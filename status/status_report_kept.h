// The report's text under construction and its kept sections, shared by the sources of
// the status report only (status_report.cpp, status_report_kept.cpp); the rule of the
// kept texts is at the top of status_report_kept.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "diag/qmt.h"

namespace qmt {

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

// Forgets the kept texts when the catalog tables changed since they were made.
void kept_forget_if_catalog_changed();
// Each appends its section through its kept text. heading: MSG_REPORT_PRIMARY to
// MSG_REPORT_LOG; index: MSG_REPORT_CAPTURE_TIME or MSG_REPORT_RECEIVE_TIME; location:
// STATUS_LOCATION_CONSOLE to STATUS_LOCATION_MASTER, named by catalog message name.
void kept_append_heading(report_text* report, msg_index_t heading);
void kept_append_time(report_text* report, msg_index_t index, std::int32_t time);
void kept_append_location(report_text* report, std::uint8_t product, std::uint8_t location, msg_index_t name);
void kept_append_return_code(report_text* report, std::uint8_t code);
// The source section of a name (not empty) and a line (not 0).
void kept_append_source(report_text* report, const char* name, int line);

}  // namespace qmt
