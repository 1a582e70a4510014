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
std::string param(std::string_view name, std::string_view value) {
  std::string p(" ");
  p.append(name).append("=\"");
  syslog_append_param_value(&p, value);
  p.push_back('"');
  return p;
}

std::string number_param(std::string_view name, long long value) {
  std::string digits;
  append_number(&digits, value);
  return param(name, digits);
}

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
  out->append(number_param("location", r.location));
  out->append(number_param("return_code", r.return_code));
  if (r.primary.index != qmt::MSG_UNINITIALIZED) out->append(number_param("primary", r.primary.index));
}

// The rest, in the order they are kept when the size runs short.
std::vector<std::string> optional_params(const Record& r, const SyslogPlace& place) {
  std::vector<std::string> p;
  if (r.advanced.index != qmt::MSG_UNINITIALIZED) p.push_back(number_param("advanced", r.advanced.index));
  if (r.info.index != qmt::MSG_UNINITIALIZED) p.push_back(number_param("info", r.info.index));
  if (r.log.index != qmt::MSG_UNINITIALIZED) p.push_back(number_param("log", r.log.index));
  if (r.location >= 1 && r.location <= 4) p.push_back(param("location_name", kLocationNames[r.location - 1]));
  if (r.receive_time != 0) {
    char text[kUtcTextSize];
    p.push_back(param("receive_time", std::string_view(text, utc_text(r.receive_time, text))));
  }
  p.push_back(param("source", r.source));
  p.push_back(number_param("line", r.line));
  p.push_back(param("file", place.file));
  p.push_back(number_param("offset", static_cast<long long>(place.offset)));
  if (place.skipped_bytes != 0) {
    p.push_back(number_param("skipped", static_cast<long long>(place.skipped_bytes)));
    p.push_back(number_param("skipped_offset", static_cast<long long>(place.skipped_offset)));
    p.push_back(param("skipped_reason", place.skipped_reason));
  }
  for (const std::string& name : r.trace) p.push_back(param("trace", name));
  return p;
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
  std::string mapped;
  append_utf8_mapped(&mapped, bytes);
  std::size_t from = 0;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    char c = mapped[i];
    if (c != ']' && c != '"' && c != '\\') continue;
    out->append(mapped, from, i - from);
    out->push_back('\\');
    from = i;
  }
  out->append(mapped, from, std::string::npos);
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
  std::vector<std::string> rest = optional_params(r, place);
  std::size_t dropped = 0;
  bool trace_cut = false;
  for (const std::string& p : rest) {
    bool trace = p.compare(0, 8, " trace=\"") == 0;
    bool fits = out->size() - start + p.size() + kDroppedRoom + 1 + text_room <= s.max_size;
    if (fits && !(trace && trace_cut)) {
      out->append(p);
      continue;
    }
    ++dropped;
    trace_cut = trace_cut || trace;
  }
  if (dropped != 0) out->append(number_param("dropped", static_cast<long long>(dropped)));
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
