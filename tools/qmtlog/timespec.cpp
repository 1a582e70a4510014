#include "tools/qmtlog/timespec.h"


namespace qmtlog {

namespace {

constexpr std::int64_t kDay = 86400;

// Takes characters from the front of a text; every take checks before it advances.
struct Cursor {
  std::string_view rest;
  bool done() const { return rest.empty(); }
  bool take(char c) {
    if (rest.empty() || rest.front() != c) return false;
    rest.remove_prefix(1);
    return true;
  }
  // The text word, as it stands.
  bool word(std::string_view word) {
    if (rest.substr(0, word.size()) != word) return false;
    rest.remove_prefix(word.size());
    return true;
  }
  // Any number of blanks; how many.
  std::size_t blanks() {
    std::size_t n = 0;
    while (take(' ')) ++n;
    return n;
  }
  // 1 to most digits, as many as stand there.
  bool number(std::size_t most, std::int64_t* value) {
    std::size_t n = 0;
    std::int64_t v = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      if (n == most) return false;
      v = v * 10 + (rest[n] - '0');
      ++n;
    }
    if (n == 0) return false;
    rest.remove_prefix(n);
    *value = v;
    return true;
  }
  // The letters at the front, taken.
  std::string_view letters() {
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= 'a' && rest[n] <= 'z') || (rest[n] >= 'A' && rest[n] <= 'Z'))) ++n;
    std::string_view taken = rest.substr(0, n);
    rest.remove_prefix(n);
    return taken;
  }
  // Exactly n digits.
  bool digits(std::size_t n, int* value) {
    if (rest.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = rest[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    rest.remove_prefix(n);
    *value = v;
    return true;
  }
};

struct Clock {
  int hour = 0, minute = 0, second = 0;
};

// HH:MM or HH:MM:SS.
bool take_clock(Cursor& c, Clock* clock) {
  if (!c.digits(2, &clock->hour) || !c.take(':') || !c.digits(2, &clock->minute)) return false;
  if (c.take(':') && !c.digits(2, &clock->second)) return false;
  return clock->hour <= 23 && clock->minute <= 59 && clock->second <= 59;
}

// Z, UTC, or a sign with HH, HH:MM or HHMM: the zone's offset east of UTC in seconds.
bool take_zone(Cursor& c, std::int64_t* offset) {
  if (c.take('Z') || c.take('z') || c.word("UTC") || c.word("utc")) {
    *offset = 0;
    return true;
  }
  int sign = c.take('+') ? 1 : c.take('-') ? -1 : 0;
  int hours = 0, minutes = 0;
  if (sign == 0 || !c.digits(2, &hours)) return false;
  if (c.take(':')) {
    if (!c.digits(2, &minutes)) return false;
  } else if (!c.done() && !c.digits(2, &minutes)) {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  *offset = sign * (hours * 3600 + minutes * 60);
  return true;
}

// The calendar fields as given, or nothing when they name no real moment (February 30,
// a local time skipped by a clock change).
std::optional<std::int64_t> seconds_of(int year, int month, int day, const Clock& clock,
                                       const std::int64_t* zone) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = clock.hour;
  tm.tm_min = clock.minute;
  tm.tm_sec = clock.second;
  tm.tm_isdst = -1;
  std::tm check = tm;
  std::time_t t = zone ? timegm(&check) : std::mktime(&check);
  if (check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
      check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min)
    return std::nullopt;
  return static_cast<std::int64_t>(t) - (zone ? *zone : 0);
}

// Midnight of the local day now falls in, moved by days.
std::optional<std::int64_t> local_midnight(std::time_t now, int days) {
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return std::nullopt;
  tm.tm_mday += days;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

struct Unit {
  const char* name;
  std::int64_t seconds;
};
constexpr Unit kUnits[] = {{"s", 1},        {"sec", 1},       {"second", 1},    {"seconds", 1},
                           {"m", 60},       {"min", 60},      {"minute", 60},   {"minutes", 60},
                           {"h", 3600},     {"hour", 3600},   {"hours", 3600},  {"d", kDay},
                           {"day", kDay},   {"days", kDay},   {"w", 7 * kDay},  {"week", 7 * kDay},
                           {"weeks", 7 * kDay}};

// N UNIT (blanks between them allowed) in seconds; at most nine digits, so nothing
// overflows.
bool take_span(Cursor& c, std::int64_t* seconds) {
  std::int64_t n = 0;
  if (!c.number(9, &n)) return false;
  c.blanks();
  std::string_view unit = c.letters();
  for (const Unit& u : kUnits)
    if (unit == u.name) {
      *seconds = n * u.seconds;
      return true;
    }
  return false;
}

// -N UNIT or +N UNIT from now.
std::optional<std::int64_t> relative(std::string_view text, std::time_t now) {
  Cursor c{text};
  int sign = c.take('+') ? 1 : c.take('-') ? -1 : 0;
  std::int64_t span = 0;
  if (sign == 0 || !take_span(c, &span) || !c.done()) return std::nullopt;
  return static_cast<std::int64_t>(now) + sign * span;
}

// "N UNIT ago".
std::optional<std::int64_t> ago(std::string_view text, std::time_t now) {
  Cursor c{text};
  std::int64_t span = 0;
  if (!take_span(c, &span) || c.blanks() == 0 || !c.word("ago") || !c.done()) return std::nullopt;
  return static_cast<std::int64_t>(now) - span;
}

// @SECONDS since 1970 (UTC), as many digits as the calendar text reaches.
std::optional<std::int64_t> epoch(std::string_view text) {
  Cursor c{text};
  std::int64_t seconds = 0;
  if (!c.take('@')) return std::nullopt;
  int sign = c.take('-') ? -1 : 1;
  if (!c.number(12, &seconds) || !c.done()) return std::nullopt;
  return sign * seconds;
}

// A zone after a calendar time: a blank first where blank is true, else one allowed.
bool take_zone_after(Cursor& c, bool blank, std::int64_t* zone) {
  if (!c.take(' ') && blank) return false;
  return take_zone(c, zone) && c.done();
}

// YYYY-MM-DD, optionally with a time (after a blank or T), and a zone after either
// (after the date, a blank first).
std::optional<std::int64_t> calendar(std::string_view text) {
  Cursor c{text};
  int year = 0, month = 0, day = 0;
  if (!c.digits(4, &year) || !c.take('-') || !c.digits(2, &month) || !c.take('-') || !c.digits(2, &day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  Clock clock;
  std::int64_t zone = 0;
  bool zoned = false;
  bool timed = c.rest.size() >= 2 && (c.rest[0] == ' ' || c.rest[0] == 'T' || c.rest[0] == 't') &&
               c.rest[1] >= '0' && c.rest[1] <= '9';
  if (timed) {
    c.rest.remove_prefix(1);
    if (!take_clock(c, &clock)) return std::nullopt;
  }
  if (!c.done()) {
    if (!take_zone_after(c, !timed, &zone)) return std::nullopt;
    zoned = true;
  }
  return seconds_of(year, month, day, clock, zoned ? &zone : nullptr);
}

constexpr const char* kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// The place of a three-letter name among names, in any case; -1 for none.
template <std::size_t N>
int name_index(std::string_view word, const char* const (&names)[N]) {
  if (word.size() != 3) return -1;
  for (std::size_t k = 0; k < N; ++k) {
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i) same = same && (word[i] | 0x20) == names[k][i];
    if (same) return static_cast<int>(k);
  }
  return -1;
}

// The report's own form, "Wed Mar 14 09:28:07 2001" (the day may be padded with a
// blank), in local time as the report shows it; the weekday must be the date's.
std::optional<std::int64_t> report_form(std::string_view text) {
  Cursor c{text};
  int weekday = name_index(c.letters(), kWeekdays);
  if (weekday < 0 || c.blanks() == 0) return std::nullopt;
  int month = name_index(c.letters(), kMonths);
  std::int64_t day = 0;
  if (month < 0 || c.blanks() == 0 || !c.number(2, &day) || c.blanks() != 1) return std::nullopt;
  Clock clock;
  int year = 0;
  if (!take_clock(c, &clock) || c.blanks() != 1 || !c.digits(4, &year) || !c.done()) return std::nullopt;
  if (day < 1 || day > 31) return std::nullopt;
  std::optional<std::int64_t> t = seconds_of(year, month + 1, static_cast<int>(day), clock, nullptr);
  std::tm tm{};
  std::time_t seconds = t ? static_cast<std::time_t>(*t) : 0;
  if (!t || !localtime_r(&seconds, &tm) || tm.tm_wday != weekday) return std::nullopt;
  return t;
}

// HH:MM[:SS] of today, in local time.
std::optional<std::int64_t> clock_of_today(std::string_view text, std::time_t now) {
  Cursor c{text};
  Clock clock;
  if (!take_clock(c, &clock) || !c.done()) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return std::nullopt;
  return seconds_of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, clock, nullptr);
}

}  // namespace

std::optional<std::int64_t> time_parse(std::string_view text, std::time_t now) {
  if (text == "now") return static_cast<std::int64_t>(now);
  if (text == "today") return local_midnight(now, 0);
  if (text == "yesterday") return local_midnight(now, -1);
  if (text == "tomorrow") return local_midnight(now, 1);
  if (text.empty()) return std::nullopt;
  if (text.front() == '-' || text.front() == '+') return relative(text, now);
  if (text.front() == '@') return epoch(text);
  if ((text.front() | 0x20) >= 'a' && (text.front() | 0x20) <= 'z') return report_form(text);
  if (text.size() >= 3 && text[2] == ':') return clock_of_today(text, now);
  if (text.size() >= 5 && text[4] == '-') return calendar(text);
  return ago(text, now);
}

}  // namespace qmtlog
