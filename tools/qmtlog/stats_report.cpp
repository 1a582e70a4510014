/*
 * Turns a finished Stats into one string, as text for a terminal or as JSON, and leaves the
 * printing to the caller. stats_text and stats_json append section after section to the same
 * string, both drawing on the stats_top_* lists and stats_histogram, so the two forms show the
 * same figures. The text form leaves out empty sections and fits names, message texts and bars to
 * the given columns; the JSON form keeps its sections and writes null for times and rates that do
 * not exist. The JSON helpers place commas by looking at the last character written, so they must
 * be called in output order.
 */
#include "tools/qmtlog/stats_report.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "catalog/msg.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/record.h"

namespace qmtlog {

namespace {

// The eighths of a column, from one eighth to seven.
const char* const kEighths[] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
const char kFullBlock[] = "\u2588";

// Both tables are indexed by slot number up to and including kAnySlot, so their order must follow
// the slots, with "any" last.
const char* const kSlotNames[] = {"primary", "advanced", "info", "log", "any"};
const char* const kSlotHeadings[] = {"By primary message", "By advanced message", "By info message",
                                     "By log message", "By message in any slot"};

constexpr char kClockFormat[] = "%Y-%m-%d %H:%M:%S";
constexpr char kIsoFormat[] = "%Y-%m-%dT%H:%M:%SZ";
// JSON readers get a message's text on one line as well, but not cut to a terminal's width.
constexpr std::size_t kJsonTextRoom = 1000;

// A reading of a clock (seconds from 1970-01-01 00:00 of that clock) in the given layout.
std::string clock_text(std::int64_t clock, const char* format) {
  std::time_t t = static_cast<std::time_t>(clock);
  std::tm tm{};
  char text[64];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, format, &tm) == 0) return "?";
  return text;
}

// An instant as the report shows it: on the clock the buckets align to.
std::string instant_text(std::int64_t t, bool utc) {
  if (utc) return clock_text(t, kClockFormat) + " UTC";
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[64];
  if (localtime_r(&tt, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm) == 0)
    return "?";
  return text;
}

std::string format(const char* layout, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 255 bytes, so texts of unbounded length, such as labels and messages, are
// appended by the callers and not passed through here.
std::string format(const char* layout, ...) {
  char text[256];
  va_list args;
  va_start(args, layout);
  std::vsnprintf(text, sizeof text, layout, args);
  va_end(args);
  return text;
}

// Five places hold "100.0", so the percent signs line up for every share up to the whole. A total
// of 0 gives 0.0% instead of a division by zero.
std::string share_text(std::uint64_t count, std::uint64_t total) {
  return format("%5.1f%%", total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total));
}

// A span of seconds as days, hours, minutes and seconds, leaving out the leading zeros.
std::string span_text(std::int64_t seconds) {
  static const struct {
    std::int64_t size;
    const char* unit;
  } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
  std::string text;
  for (const auto& u : units) {
    std::int64_t n = seconds / u.size;
    seconds %= u.size;
    // Zero units are dropped in the middle too: 3605 gives "1h 5s". Only the seconds are kept at
    // zero, and only when nothing was written before them, so a span of 0 reads "0s".
    if (n == 0 && (text.empty() ? u.size != 1 : true)) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(n);
    text += u.unit;
  }
  return text;
}

// The subtraction is unsigned, so without_time must never exceed records.
std::uint64_t timed_records(const Stats& s) { return s.records - s.without_time; }

// Records with a capture time per hour of the span; negative when the span is 0.
double rate_per_hour(const Stats& s) {
  // Widened before subtracting, because the difference of two 32-bit times can overflow 32 bits.
  // With 11 timed records over 7200 s the rate is 11 * 3600 / 7200 = 5.5; a single record has a
  // span of 0 and gets -1, which the callers show as no rate.
  std::int64_t span = static_cast<std::int64_t>(s.last_time) - s.first_time;
  if (timed_records(s) == 0 || span <= 0) return -1;
  return static_cast<double>(timed_records(s)) * 3600.0 / static_cast<double>(span);
}

void append_summary(std::string* out, const Stats& s) {
  *out += format("Records:               %llu\n", static_cast<unsigned long long>(s.records));
  *out += format("Damaged stretches:     %llu skipped\n", static_cast<unsigned long long>(s.damaged_skipped));
  *out += format("Without capture time:  %llu\n", static_cast<unsigned long long>(s.without_time));
  // Without a timed record the first and last times mean nothing, so the lines built on them are
  // left out.
  if (timed_records(s) == 0) return;
  *out += "First capture:         " + instant_text(s.first_time, s.utc) + "\n";
  *out += "Last capture:          " + instant_text(s.last_time, s.utc) + "\n";
  std::int64_t span = static_cast<std::int64_t>(s.last_time) - s.first_time;
  *out += "Span:                  " + span_text(span) + format(" (%lld s)\n", static_cast<long long>(span));
  double rate = rate_per_hour(s);
  if (rate >= 0) *out += format("Mean rate:             %.1f records per hour\n", rate);
}

int digits(std::uint64_t n) { return static_cast<int>(std::to_string(n).size()); }

// One top list: value name, count, share of all records and, for messages, its text.
template <class Name>
void append_top(std::string* out, const char* heading, const std::vector<TopItem>& top, std::uint64_t total,
                bool with_text, int columns, Name name) {
  if (top.empty()) return;
  *out += "\n";
  *out += heading;
  *out += "\n";
  // The first item must have the largest count, since its digits set the width of the column for
  // the whole list.
  int width = digits(top.front().count);
  for (const TopItem& t : top) {
    std::string line = format("  %-8s %*llu %s", name(t.value).c_str(), width, static_cast<unsigned long long>(t.count),
                              share_text(t.count, total).c_str());
    if (with_text) {
      std::size_t used = line.size() + 2;
      // This width is the terminal's and hides the outer one, which counts digits. With counts of
      // 3 digits the line so far is 21 bytes, plus 2 blanks before the text, so 80 columns leave a
      // room of 57; a terminal that is too narrow leaves 0 and not a wrapped-around number.
      auto width = static_cast<std::size_t>(columns);
      std::size_t room = used < width ? width - used : 0;
      line += "  " + stats_message_line(t.value, room);
    }
    *out += line + "\n";
  }
}

std::string location_name(int location) {
  // Locations count from 1 while the name table counts from 0. A location outside 1 to 4 is shown
  // by its number, so the table is never read out of bounds.
  return location >= 1 && location <= 4 ? kLocationNames[location - 1] : std::to_string(location);
}
std::string number_name(int n) { return std::to_string(n); }

// A label cut to at most room bytes, "..." and its end (the end of a path tells the logs
// of a lab apart) from a whole UTF-8 character on. REQUIRES: room > 3.
std::string label_text(const std::string& label, std::size_t room) {
  if (label.size() <= room) return label;
  // Three bytes go to the dots: a label of 20 bytes in a room of 16 starts at byte 7 and keeps its
  // last 13. Moving on past continuation bytes (10xxxxxx) can only make the result shorter, so it
  // never exceeds room.
  std::size_t at = label.size() - (room - 3);
  while (at < label.size() && (static_cast<unsigned char>(label[at]) & 0xC0) == 0x80) ++at;
  return "..." + label.substr(at);
}

// The records by source, when more than one was read: the ten with the most, then the rest.
void append_sources(std::string* out, const Stats& s, int columns) {
  // A single source would only repeat the total.
  if (s.sources.size() < 2) return;
  TopSources t = stats_top_sources(s);
  if (t.top.empty()) return;
  std::string rest = format("%zu more", t.rest_sources);
  std::size_t room = static_cast<std::size_t>(std::max(columns / 2, 16));
  std::size_t name_width = std::max<std::size_t>(8, t.rest_sources != 0 ? rest.size() : 0);
  // Each label is measured as label_text will cut it, at most room bytes. This keeps name_width at
  // least as long as any name passed to line, whose padding is an unsigned subtraction that would
  // otherwise wrap around.
  for (const SourceCount& c : t.top) name_width = std::max(name_width, std::min(c.label.size(), room));
  int width = digits(t.top.front().count);
  auto line = [&](const std::string& name, std::uint64_t count) {
    *out += "  " + name + std::string(name_width - name.size(), ' ') +
            format(" %*llu %s\n", width, static_cast<unsigned long long>(count), share_text(count, s.records).c_str());
  };
  *out += "\nBy source\n";
  for (const SourceCount& c : t.top) line(label_text(c.label, room), c.count);
  if (t.rest_sources != 0) line(rest, t.rest_count);
}

std::string records_text(std::uint64_t n) {
  return format("%llu record%s", static_cast<unsigned long long>(n), n == 1 ? "" : "s");
}

// The line of the records outside the buckets drawn: "12 records before ..., 1 after ...".
void append_left_out(std::string* out, const Histogram& h) {
  // The times come from the first and last bucket, so a nonzero before or after requires a
  // histogram with buckets. append_histogram calls this only after its too_fine and too_many
  // exits.
  if (h.before == 0 && h.after == 0) return;
  std::string line = "  ";
  if (h.before != 0) line += records_text(h.before) + " before " + clock_text(h.buckets.front().clock, kClockFormat);
  if (h.before != 0 && h.after != 0) line += ", ";
  if (h.after != 0)
    line += (h.before != 0 ? std::to_string(h.after) : records_text(h.after)) + " after " +
            clock_text(h.buckets.back().end_clock, kClockFormat);
  *out += line + "\n";
}

void append_histogram(std::string* out, const Stats& s, bool unicode, int columns) {
  Histogram h = stats_histogram(s);
  // A width of 0 means there is no histogram to draw, not even a heading.
  if (h.width == 0) return;
  *out += "\nErrors over time, buckets of " + h.name + (s.utc ? " (UTC)" : " (local time)") + "\n";
  if (h.too_fine) {
    *out += "  the capture times were counted in units of " + stats_width_name(h.unit) +
            ", too spread out for buckets of " + h.name + ": choose a multiple of " + stats_width_name(h.unit) + "\n";
    return;
  }
  if (h.too_many) {
    *out += format("  the span needs %lld buckets of this width, more than %zu: choose a wider one\n",
                   static_cast<long long>(h.needed), kMaxChosenBuckets);
    return;
  }
  append_left_out(out, h);
  std::uint64_t largest = 0;
  for (const Bucket& b : h.buckets) largest = std::max(largest, b.count);
  int width = digits(largest);
  // "  " time "  " count " " bar; a narrow terminal still gets a bar of a few columns.
  int bar_columns = std::max(columns - (2 + 19 + 2 + width + 1), kMinBarColumns);
  for (std::size_t i = 0; i < h.buckets.size(); ++i) {
    const Bucket& b = h.buckets[i];
    *out += "  " + clock_text(b.clock, kClockFormat) + format("  %*llu", width, static_cast<unsigned long long>(b.count));
    // A run of empty buckets is one line.
    std::size_t run = i;
    while (b.count == 0 && run + 1 < h.buckets.size() && h.buckets[run + 1].count == 0) ++run;
    // A lone empty bucket keeps an ordinary line with a count of 0. For a longer run the line ends
    // with the end of its last bucket, and i jumps to that bucket so that the loop goes on behind
    // it.
    if (run > i) {
      *out += format(" (%zu empty buckets, to ", run - i + 1) + clock_text(h.buckets[run].end_clock, kClockFormat) + ")\n";
      i = run;
      continue;
    }
    // No blank at the end of a line whose bar is empty.
    if (b.count != 0) {
      out->push_back(' ');
      *out += stats_bar(b.count, largest, bar_columns, unicode);
    }
    *out += "\n";
  }
}

// JSON ---------------------------------------------------------------------------

void json_key(std::string* out, const char* key) {
  // A comma is due unless the object or array has just been opened. out must not be empty, and a
  // value must be written in full before the next key.
  if (out->back() != '{' && out->back() != '[') out->push_back(',');
  append_json_string(out, key);
  out->push_back(':');
}
void json_number(std::string* out, const char* key, std::uint64_t n) {
  json_key(out, key);
  *out += std::to_string(n);
}
// An absent time is null, because 0 would read as a real instant in 1970. The layout ends in Z, so
// t has to be an instant in UTC and not a local clock reading.
void json_time(std::string* out, const char* key, std::int64_t t, bool present) {
  json_key(out, key);
  if (present)
    append_json_string(out, clock_text(t, kIsoFormat));
  else
    *out += "null";
}

// Every nonzero count of a table as "value": count.
void json_counts(std::string* out, const char* key, const std::uint64_t* counts, std::size_t n, int first_value,
                 bool locations) {
  json_key(out, key);
  out->push_back('{');
  for (std::size_t i = 0; i < n; ++i) {
    if (counts[i] == 0) continue;
    int value = first_value + static_cast<int>(i);
    std::string name = locations ? location_name(value) : std::to_string(value);
    json_number(out, name.c_str(), counts[i]);
  }
  out->push_back('}');
}

// Selects the key that names a value in json_top and whether the value is written as a name, a
// number or a number with its text.
enum class TopKind { location, code, message };

void json_top(std::string* out, const char* key, const std::vector<TopItem>& top, std::uint64_t total, TopKind kind) {
  json_key(out, key);
  out->push_back('[');
  for (const TopItem& t : top) {
    // Objects in an array have no key, so json_key cannot set the comma between them; the loops
    // over arrays do it themselves.
    if (out->back() != '[') out->push_back(',');
    out->push_back('{');
    json_key(out, kind == TopKind::message ? "message" : kind == TopKind::code ? "return_code" : "location");
    if (kind == TopKind::location)
      append_json_string(out, location_name(t.value));
    else
      *out += std::to_string(t.value);
    if (kind == TopKind::message) {
      json_key(out, "text");
      append_json_string(out, stats_message_line(t.value, kJsonTextRoom));
    }
    json_number(out, "count", t.count);
    // A fraction of 1 here, where the text report gives a percentage: 1 record of 8 is 0.125000.
    json_key(out, "share");
    *out += format("%.6f", total == 0 ? 0.0 : static_cast<double>(t.count) / static_cast<double>(total));
    out->push_back('}');
  }
  out->push_back(']');
}

void json_histogram(std::string* out, const Stats& s) {
  Histogram h = stats_histogram(s);
  json_key(out, "histogram");
  out->push_back('{');
  json_number(out, "bucket_seconds", static_cast<std::uint64_t>(h.width));
  json_key(out, "bucket");
  if (h.width != 0)
    append_json_string(out, h.name);
  else
    *out += "null";
  json_key(out, "clock");
  append_json_string(out, s.utc ? "utc" : "local");
  json_number(out, "buckets_needed", static_cast<std::uint64_t>(h.needed));
  json_number(out, "before", h.before);
  json_number(out, "after", h.after);
  json_key(out, "buckets");
  out->push_back('[');
  // Empty buckets are written one by one, without the joining of the text report. The start is the
  // bucket's instant rather than its clock reading, since json_time marks it as UTC.
  for (const Bucket& b : h.buckets) {
    if (out->back() != '[') out->push_back(',');
    out->push_back('{');
    json_time(out, "start", b.start, true);
    json_number(out, "count", b.count);
    out->push_back('}');
  }
  *out += "]}";
}

// The records by source: how many sources were read, the ten with the most records and
// the rest.
void json_sources(std::string* out, const Stats& s) {
  TopSources t = stats_top_sources(s);
  auto share = [&s](std::uint64_t count) {
    return format("%.6f", s.records == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(s.records));
  };
  json_key(out, "by_source");
  out->push_back('{');
  json_number(out, "sources", s.sources.size());
  json_key(out, "top");
  out->push_back('[');
  for (const SourceCount& c : t.top) {
    if (out->back() != '[') out->push_back(',');
    out->push_back('{');
    json_key(out, "source");
    append_json_string(out, c.label);
    json_number(out, "count", c.count);
    json_key(out, "share");
    *out += share(c.count);
    out->push_back('}');
  }
  out->push_back(']');
  json_key(out, "rest");
  out->push_back('{');
  json_number(out, "sources", t.rest_sources);
  json_number(out, "count", t.rest_count);
  json_key(out, "share");
  *out += share(t.rest_count);
  *out += "}}";
}

}  // namespace

// COLUMNS wins over the terminal, and the fixed kReportColumns serves when neither gives a width,
// as when the output goes to a file or pipe.
int stats_columns() {
  const char* env = std::getenv("COLUMNS");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(env, &end, 10);
    // The whole value must be a number in range: "80x" stops at the x and is ignored. The leading
    // plus and blank are refused by hand because strtol accepts them, and errno was cleared first
    // because strtol sets it only on error.
    if (*end == '\0' && errno == 0 && n >= 1 && n <= kMaxReportColumns && env[0] != '+' && env[0] != ' ')
      return static_cast<int>(n);
  }
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kReportColumns;
}

bool stats_locale_utf8() {
  // A program starts in the "C" locale, so the user's character set is known only after this call.
  // Only LC_CTYPE is set, which leaves the decimal point printf uses as it was.
  std::setlocale(LC_CTYPE, "");
  const char* set = nl_langinfo(CODESET);
  return set != nullptr && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

// Draws count against largest, which gets the full width; count must not exceed largest or the bar
// outgrows columns. In Unicode a step is an eighth of a column: 1 of 3 in 10 columns is (2 * 80 +
// 3) / 6 = 27 steps, three full blocks and three eighths. In ASCII the same count gives (2 * 10 +
// 3) / 6 = 3 signs.
std::string stats_bar(std::uint64_t count, std::uint64_t largest, int columns, bool unicode) {
  if (count == 0 || largest == 0 || columns <= 0) return "";
  std::uint64_t steps = unicode ? 8 : 1;
  std::uint64_t full = static_cast<std::uint64_t>(columns) * steps;
  // Rounded to the nearest step; a count above 0 gets at least one.
  std::uint64_t n = (2 * count * full + largest) / (2 * largest);
  if (n == 0) n = 1;
  if (!unicode) return std::string(n, '#');
  std::string bar;
  for (std::uint64_t i = 0; i < n / 8; ++i) bar += kFullBlock;
  // A remainder of 0 picks the empty string, so a bar of whole columns gets nothing added.
  return bar + kEighths[n % 8];
}

std::string stats_message_line(int number, std::size_t room) {
  const char* text = qmt::msg_text_or_null(static_cast<qmt::msg_index_t>(number));
  std::string line = text ? text : "(not in the catalog)";
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    // The text ends at its first control character, a line break included, which keeps it on one
    // line. The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and
    // cut the text as well.
    if (c < 0x20 || c == 0x7F) {
      line.resize(i);
      break;
    }
  }
  if (line.size() <= room) return line;
  // No room for the dots: the text is simply cut, and a room of 0 gives an empty string. Otherwise
  // a room of 10 keeps 7 bytes and "...".
  if (room < 3) return line.substr(0, room);
  return line.substr(0, room - 3) + "...";
}

std::string stats_text(const Stats& s, bool unicode, int columns) {
  std::string out;
  append_summary(&out, s);
  append_sources(&out, s, columns);
  append_top(&out, "By location", stats_top_locations(s), s.records, false, columns, location_name);
  append_top(&out, "By return code", stats_top_codes(s), s.records, false, columns, number_name);
  for (int slot = 0; slot <= kAnySlot; ++slot)
    append_top(&out, kSlotHeadings[slot], stats_top_messages(s, slot), s.records, true, columns, number_name);
  append_histogram(&out, s, unicode, columns);
  return out;
}

std::string stats_json(const Stats& s) {
  std::string out = "{";
  bool timed = timed_records(s) != 0;
  json_number(&out, "records", s.records);
  json_number(&out, "damaged_skipped", s.damaged_skipped);
  json_number(&out, "without_capture_time", s.without_time);
  json_time(&out, "first_capture", s.first_time, timed);
  json_time(&out, "last_capture", s.last_time, timed);
  json_key(&out, "span_seconds");
  out += timed ? std::to_string(static_cast<std::int64_t>(s.last_time) - s.first_time) : "null";
  json_key(&out, "rate_per_hour");
  double rate = rate_per_hour(s);
  out += rate >= 0 ? format("%.3f", rate) : "null";
  // Element 0 of the table is passed over, so the first element handed on stands for location 1.
  json_counts(&out, "by_location", s.by_location.data() + 1, s.by_location.size() - 1, 1, true);
  json_counts(&out, "by_return_code", s.by_code.data(), s.by_code.size(), 0, false);
  json_key(&out, "by_message");
  out.push_back('{');
  for (int slot = 0; slot <= kAnySlot; ++slot) {
    const auto& table = s.by_message[static_cast<std::size_t>(slot)];
    // The message tables start at the lowest signed 16-bit number: index 0 is -32768, index 32768
    // is message 0 and index 32769 is message 1.
    json_counts(&out, kSlotNames[slot], table.data(), table.size(), -32768, false);
  }
  out.push_back('}');
  json_key(&out, "top");
  out.push_back('{');
  json_top(&out, "location", stats_top_locations(s), s.records, TopKind::location);
  json_top(&out, "return_code", stats_top_codes(s), s.records, TopKind::code);
  for (int slot = 0; slot <= kAnySlot; ++slot)
    json_top(&out, kSlotNames[slot], stats_top_messages(s, slot), s.records, TopKind::message);
  out.push_back('}');
  json_histogram(&out, s);
  json_sources(&out, s);
  out += "}\n";
  return out;
}

}  // namespace qmtlog
