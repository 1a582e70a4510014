#include "tools/qmtlog/syslog_message.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "diag/msgnum.h"
#include "tools/qmtlog/description.h"
#include "tools/qmtlog/logjson.h"

namespace qmtlog {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr std::size_t kBomSize = 3;
// The room kept for the parameter that counts those left out (a record has fewer than a
// hundred parameters: 40 trace names and a few more).
constexpr std::size_t kDroppedRoom = sizeof " dropped=\"99\"" - 1;

// The characters a parameter value escapes.
bool is_closing(char c) { return c == ']' || c == '"' || c == '\\'; }

// RFC 5424 PRINTUSASCII.
bool printable(char c) { return c >= 33 && c <= 126; }

std::string check_name(std::string_view text, std::size_t longest, const char* what) {
  if (text.empty()) return std::string(what) + " is empty";
  if (text.size() > longest) return std::string(what) + " is longer than " + std::to_string(longest) + " characters";
  for (char c : text)
    if (!printable(c)) return std::string(what) + " holds a character other than printable ASCII";
  return "";
}

void append_number(std::string* out, long long value) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, static_cast<std::size_t>(end - digits));
}

// One PARAM-NAME="VALUE" with its leading space.
void append_param(std::string* out, std::string_view name, std::string_view value) {
  out->push_back(' ');
  out->append(name).append("=\"");
  syslog_append_param_value(out, value);
  out->push_back('"');
}

void append_number_param(std::string* out, std::string_view name, long long value) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  append_param(out, name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The parameters after the first ones: each is kept where the message up to it still
// fits in limit bytes from start, else taken out again and counted; a trace name left
// out ends the trace.
class OptionalParams {
 public:
  OptionalParams(std::string* out, std::size_t start, std::size_t limit) : out_(out), start_(start), limit_(limit) {}
  void text(std::string_view name, std::string_view value, bool trace = false) {
    if (trace && trace_cut_) {
      ++dropped_;
      return;
    }
    std::size_t before = out_->size();
    append_param(out_, name, value);
    keep_or_drop(before, trace);
  }
  void number(std::string_view name, long long value) {
    std::size_t before = out_->size();
    append_number_param(out_, name, value);
    keep_or_drop(before, false);
  }
  std::uint64_t dropped() const { return dropped_; }

 private:
  void keep_or_drop(std::size_t before, bool trace) {
    if (out_->size() - start_ <= limit_) return;
    out_->resize(before);
    ++dropped_;
    trace_cut_ = trace_cut_ || trace;
  }
  std::string* out_;
  std::size_t start_;
  std::size_t limit_;
  std::uint64_t dropped_ = 0;
  bool trace_cut_ = false;
};

// The length of the longest start of text, at most room bytes, that ends at a character
// boundary. text is valid UTF-8.
std::size_t cut_point(std::string_view text, std::size_t room) {
  if (room >= text.size()) return text.size();
  std::size_t at = room;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

void append_header(std::string* out, const Record& r, const SyslogSettings& s) {
  out->push_back('<');
  append_number(out, s.priority);
  out->append(">1 ");
  if (r.capture_time != 0) {
    char text[kUtcTextSize];
    out->append(text, utc_text(r.capture_time, text));
  } else {
    out->push_back('-');
  }
  out->append(" ").append(s.hostname).append(" ").append(s.app_name).append(" - ");
  if (r.primary.index == qmt::MSG_UNINITIALIZED) {
    out->push_back('-');
  } else {
    char msgid[16];
    int n = std::snprintf(msgid, sizeof msgid, "QMT%04d",
                          static_cast<int>(qmt::msg_current_number(static_cast<qmt::msg_index_t>(r.primary.index))));
    out->append(msgid, static_cast<std::size_t>(n));
  }
  out->push_back(' ');
}

// The parameters that always fit, whatever the rest of the record holds.
void append_essential(std::string* out, const Record& r) {
  append_number_param(out, "location", r.location);
  append_number_param(out, "return_code", r.return_code);
  if (r.primary.index != qmt::MSG_UNINITIALIZED) append_number_param(out, "primary", r.primary.index);
}

// The rest, in the order they are kept when the size runs short.
void append_optional(OptionalParams* p, const Record& r, const SyslogPlace& place) {
  if (r.advanced.index != qmt::MSG_UNINITIALIZED) p->number("advanced", r.advanced.index);
  if (r.info.index != qmt::MSG_UNINITIALIZED) p->number("info", r.info.index);
  if (r.log.index != qmt::MSG_UNINITIALIZED) p->number("log", r.log.index);
  if (r.location >= 1 && r.location <= 4) p->text("location_name", kLocationNames[r.location - 1]);
  if (r.receive_time != 0) {
    char text[kUtcTextSize];
    p->text("receive_time", std::string_view(text, utc_text(r.receive_time, text)));
  }
  p->text("source", r.source);
  p->number("line", r.line);
  p->text("file", place.file);
  p->number("offset", static_cast<long long>(place.offset));
  if (place.skipped_bytes != 0) {
    p->number("skipped", static_cast<long long>(place.skipped_bytes));
    p->number("skipped_offset", static_cast<long long>(place.skipped_offset));
    p->text("skipped_reason", place.skipped_reason);
  }
  for (const std::string& name : r.trace) p->text("trace", name, true);
}

}  // namespace

std::string syslog_check_hostname(std::string_view text) { return check_name(text, 255, "the host name"); }

std::string syslog_check_app_name(std::string_view text) { return check_name(text, 48, "the app name"); }

std::string syslog_check_sd_id(std::string_view text) {
  std::string problem = check_name(text, 32, "the SD-ID");
  if (!problem.empty()) return problem;
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
    return "the SD-ID is not NAME@NUMBER (a private enterprise number)";
  for (char c : text.substr(0, at))
    if (c == '=' || c == ']' || c == '"') return "the SD-ID's name holds =, ] or \"";
  for (char c : text.substr(at + 1))
    if ((c < '0' || c > '9') && c != '.') return "the SD-ID's enterprise number is not digits";
  return "";
}

void syslog_append_param_value(std::string* out, std::string_view bytes) {
  std::size_t from = out->size();
  append_utf8_mapped(out, bytes);
  std::size_t escapes = 0;
  for (std::size_t i = from; i < out->size(); ++i) escapes += is_closing((*out)[i]) ? 1 : 0;
  if (escapes == 0) return;
  // Moved back to front, each closing character behind its backslash.
  std::size_t end = out->size();
  out->resize(end + escapes);
  for (std::size_t i = end, to = end + escapes; i > from;) {
    char c = (*out)[--i];
    (*out)[--to] = c;
    if (is_closing(c)) (*out)[--to] = '\\';
  }
}

void syslog_append_message(std::string* out, const Record& r, const SyslogPlace& place, const SyslogSettings& s) {
  std::size_t start = out->size();
  append_header(out, r, s);
  out->push_back('[');
  out->append(s.sd_id);
  append_essential(out, r);
  bool has_text = r.primary.index != qmt::MSG_UNINITIALIZED;
  std::string text;
  if (has_text) append_utf8_mapped(&text, json_message_text(r.primary));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The text keeps at least half the room; the parameters that do not fit whole in the
  // rest are left out and counted (and a trace name left out ends the trace).
  std::size_t text_room = has_text ? 1 + kBomSize + std::min(text.size(), s.max_size / 2) : 0;
  OptionalParams rest(out, start, s.max_size - kDroppedRoom - 1 - text_room);
  append_optional(&rest, r, place);
  if (rest.dropped() != 0) append_number_param(out, "dropped", static_cast<long long>(rest.dropped()));
  out->push_back(']');
  if (!has_text) return;
  out->push_back(' ');
  out->append(kBom, kBomSize);
  std::size_t used = out->size() - start;
  if (used + text.size() <= s.max_size) {
    out->append(text);
    return;
  }
  std::size_t room = s.max_size - used - (sizeof kCutMarker - 1);
  out->append(text, 0, cut_point(text, room));
  out->append(kCutMarker);
}

}  // namespace qmtlog
