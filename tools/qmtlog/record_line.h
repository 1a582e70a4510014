// The one-line forms of a record, for eyes and line tools: its capture time, its source's
// label, location, return code and primary message on one line (short, short-iso), or the
// expanded texts alone (cat). Every byte of a text stays visible and none reaches the
// reader raw: a line break becomes a space, a control or invalid byte its \xHH form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "catalog/msg.h"
#include "diag/qmt.h"
#include "diag/visible.h"
#include "status/log_reader.h"
#include "status/status.h"

namespace qmtlog {

// What show and dump write for each record.
enum class OutputForm { kFull, kShort, kShortIso, kCat, kJson, kJsonPretty };

// The form named by text ("full", "short", ...); false where it names none.
bool output_form_parse(std::string_view text, OutputForm* form);
// The names, for the usage error: "full, short, short-iso, cat, json or json-pretty".
const char* output_form_names();
bool output_form_is_line(OutputForm form);
bool output_form_is_json(OutputForm form);

// How a line is written: with the colours of location and return code, cut to a width of
// columns (0: never cut) and with the control bytes of charset shown.
struct LineStyle {
  bool colour = false;
  std::size_t width = 0;
  qmt::visible_charset charset = qmt::VISIBLE_SINGLE_BYTE;
};

// What the one-line forms show of a record, borrowed from a loaded descriptor or from the
// reader's window: the message numbers current, each slot's texts as the report puts them
// in.
struct LineMessage {
  int index = 0;  // 0: an empty slot
  const char* texts[qmt::MSG_MAX_REPLACEMENTS] = {};
  std::uint32_t count = 0;
};
struct LineRecord {
  int location = 0;
  int return_code = 0;
  std::int32_t capture_time = 0;
  LineMessage primary, advanced, info, log;
};

// The fields of a loaded record.
void line_record_of(const qmt::status_desc* record, LineRecord* line);
// The fields of the record the reader's last step skimmed (step LOG_STEP_SKIMMED, the entry
// whole in its window), without loading it; false where a text is not as a loaded record
// would hold it (more texts than a slot keeps, more bytes than its buffer, a zero byte
// inside one), so the caller loads the record.
bool line_record_of_skim(const qmt::log_reader& reader, LineRecord* line);

// Reused from one record to the next: the local time of the last capture time and the
// line being built.
struct LineWriter {
  LineStyle style;
  qmt::calendar_window calendar{};
  std::int64_t iso_second = -1;  // the capture time iso_text holds
  char iso_text[32] = {};
  std::string line;
};

// Appends the record's line in form (short, short-iso or cat) and a line feed. label is
// its source's label.
void append_record_line(std::string* out, LineWriter* writer, OutputForm form, const LineRecord& record,
                        std::string_view label);

// Appends text with every byte visible on one line: a line feed as a blank, every other
// control byte (tab and carriage return too) and in UTF-8 each byte of no well-formed
// sequence as \xHH. Trailing line feeds are dropped.
void append_line_visible(std::string* out, std::string_view text, qmt::visible_charset charset);

// Cuts line (no line feed) to width columns of what it shows: a character (a whole UTF-8
// sequence in that charset) is one column, the colour sequences none. A cut line ends
// with "..." and, where a colour was open, its reset. Width 0 cuts nothing.
void cut_to_width(std::string* line, std::size_t width, qmt::visible_charset charset);

}  // namespace qmtlog
