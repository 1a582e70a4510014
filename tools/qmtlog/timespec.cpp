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

// Z, or a sign with HH, HH:MM or HHMM: the zone's offset east of UTC in seconds.
bool take_zone(Cursor& c, std::int64_t* offset) {
  if (c.take('Z') || c.take('z')) {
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

// -N UNIT or +N UNIT from now; at most nine digits, so nothing overflows.
std::optional<std::int64_t> relative(std::string_view text, std::time_t now) {
  Cursor c{text};
  int sign = c.take('+') ? 1 : c.take('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  std::int64_t n = 0;
  std::size_t count = 0;
  while (!c.done() && c.rest.front() >= '0' && c.rest.front() <= '9' && count < 10) {
    n = n * 10 + (c.rest.front() - '0');
    c.rest.remove_prefix(1);
    ++count;
  }
  if (count == 0 || count > 9) return std::nullopt;
  for (const Unit& u : kUnits)
    if (c.rest == u.name) return static_cast<std::int64_t>(now) + sign * n * u.seconds;
  return std::nullopt;
}

// YYYY-MM-DD, optionally with a time (after a blank or T) and a zone.
std::optional<std::int64_t> calendar(std::string_view text) {
  Cursor c{text};
  int year = 0, month = 0, day = 0;
  if (!c.digits(4, &year) || !c.take('-') || !c.digits(2, &month) || !c.take('-') || !c.digits(2, &day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  Clock clock;
  std::int64_t zone = 0;
  bool zoned = false;
  if (!c.done()) {
    if (!(c.take(' ') || c.take('T') || c.take('t')) || !take_clock(c, &clock)) return std::nullopt;
    if (!c.done()) {
      if (!take_zone(c, &zone) || !c.done()) return std::nullopt;
      zoned = true;
    }
  }
  return seconds_of(year, month, day, clock, zoned ? &zone : nullptr);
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
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) return relative(text, now);
  if (text.size() >= 3 && text[2] == ':') return clock_of_today(text, now);
  return calendar(text);
}

}  // namespace qmtlog
