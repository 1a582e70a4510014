#include "diag/qmt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qmt {

std::size_t str_copy(char* dst, std::size_t dst_size, const char* src) {
  if (dst_size == 0) return 0;
  std::size_t n = src ? strnlen(src, dst_size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

std::size_t str_append(char* dst, std::size_t dst_size, const char* src) {
  if (dst_size == 0) return 0;
  std::size_t used = strnlen(dst, dst_size - 1);
  return used + str_copy(dst + used, dst_size - used, src);
}

std::size_t str_append_format(char* dst, std::size_t dst_size, const char* format, ...) {
  if (dst_size == 0) return 0;
  std::size_t used = strnlen(dst, dst_size - 1);
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(dst + used, dst_size - used, format, args);
  va_end(args);
  if (n < 0) {
    dst[used] = '\0';
    return used;
  }
  std::size_t added = static_cast<std::size_t>(n);
  return used + (added < dst_size - used ? added : dst_size - used - 1);
}

// Puts value (0 to 99) as two digits, the "%.2d" of the classic layout.
static char* put_two_digits(char* out, int value) {
  return out + put_digits(out, static_cast<std::uint64_t>(value), 2, '0');
}

// The classic layout of a converted time, written by hand: every record of a log shows
// two of them. Fields outside the ranges the conversion gives go through snprintf.
static void calendar_layout(const std::tm& tm, const char* day, const char* month, char* buffer,
                            std::size_t buffer_size) {
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 ||
      tm.tm_sec < 0 || tm.tm_sec > 60) {
    std::snprintf(buffer, buffer_size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", day, month, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return;
  }
  char* out = buffer;
  std::memcpy(out, day, 3);
  out[3] = ' ';
  std::memcpy(out + 4, month, 3);
  // "%3d": the day right-aligned in three columns.
  out += 7;
  out += put_digits(out, static_cast<std::uint64_t>(tm.tm_mday), 3, ' ');
  *out++ = ' ';
  out = put_two_digits(out, tm.tm_hour);
  *out++ = ':';
  out = put_two_digits(out, tm.tm_min);
  *out++ = ':';
  out = put_two_digits(out, tm.tm_sec);
  *out++ = ' ';
  // The year has one to four digits (checked by the caller).
  out += put_digits(out, static_cast<std::uint64_t>(tm.tm_year + 1900), 1, '0');
  *out++ = '\n';
  *out = '\0';
}

// The calendar text of a converted time, or the empty text where the classic layout
// has no room for it (a year of more than four digits).
static void calendar_from_local(const std::tm& tm, char* buffer, std::size_t buffer_size) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The classic layout has room for four year digits only.
  if (tm.tm_year < -1900 || tm.tm_year > 9999 - 1900 || tm.tm_wday < 0 || tm.tm_wday > 6 ||
      tm.tm_mon < 0 || tm.tm_mon > 11)
    return;
  calendar_layout(tm, days[tm.tm_wday], months[tm.tm_mon], buffer, buffer_size);
}

// Starts a text: false, with the empty text where there is room for one, when the
// buffer cannot hold a calendar text.
static bool calendar_buffer(char* buffer, std::size_t buffer_size) {
  if (buffer_size == 0) return false;
  buffer[0] = '\0';
  return buffer_size >= CALENDAR_TEXT_SIZE;
}

void calendar_text(std::time_t t, char* buffer, std::size_t buffer_size) {
  if (!calendar_buffer(buffer, buffer_size)) return;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return;
  calendar_from_local(tm, buffer, buffer_size);
}

static constexpr int SECONDS_PER_HOUR = 3600;
// Where the classic layout ("Fri Aug 18 14:05:09 2000\n") has the minutes and the seconds.
static constexpr std::size_t CALENDAR_MINUTES_AT = 14;
static constexpr std::size_t CALENDAR_SECONDS_AT = 17;

// The local time seconds after base, counted on within base's hour.
// REQUIRES: base's minutes and seconds plus seconds stay within the hour.
static std::tm count_on(const std::tm& base, std::time_t seconds) {
  std::tm tm = base;
  int into_hour = base.tm_min * 60 + base.tm_sec + static_cast<int>(seconds);
  tm.tm_min = into_hour / 60;
  tm.tm_sec = into_hour % 60;
  return tm;
}

static bool same_local_time(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_isdst == b.tm_isdst;
}

// Moves the window to t: from t to the end of its local hour, where the local time of
// the hour's last second is what counting on gives (checked by end_holds once a later
// time asks), so no change of the zone's offset (nor a leap second) falls inside.
// Otherwise the window covers nothing. False when t cannot be converted.
static bool move_window(calendar_window* window, std::time_t t) {
  window->start = window->end = t;
  window->end_checked = false;
  if (localtime_r(&t, &window->local) == nullptr) return false;
  const std::tm& local = window->local;
  std::memset(window->text, 0, sizeof window->text);
  calendar_from_local(local, window->text, sizeof window->text);
  if (local.tm_min < 0 || local.tm_min > 59 || local.tm_sec < 0 || local.tm_sec > 59 ||
      window->text[CALENDAR_MINUTES_AT - 1] != ':' || window->text[CALENDAR_SECONDS_AT - 1] != ':')
    return true;
  std::time_t left = SECONDS_PER_HOUR - (local.tm_min * 60 + local.tm_sec);
  if (t > std::numeric_limits<std::time_t>::max() - left) return true;
  window->end = t + left;
  return true;
}

// Whether the window's hour counts on to its end: its last second converted and held
// against counting on, once; a window whose end does not hold covers nothing.
static bool end_holds(calendar_window* window) {
  if (window->end_checked) return true;
  std::time_t left = window->end - window->start;
  std::time_t last = window->end - 1;
  std::tm at_last{};
  if (localtime_r(&last, &at_last) == nullptr || !same_local_time(at_last, count_on(window->local, left - 1))) {
    window->end = window->start;
    return false;
  }
  window->end_checked = true;
  return true;
}

// The length of a calendar text in its buffer, at most CALENDAR_TEXT_SIZE - 1.
static std::size_t calendar_length(const char* text) { return strnlen(text, CALENDAR_TEXT_SIZE - 1); }

std::size_t calendar_text(calendar_window* window, std::time_t t, char* buffer, std::size_t buffer_size) {
  if (!calendar_buffer(buffer, buffer_size)) return 0;
  // t itself is the window's start, converted; a later time inside the window is counted
  // on from the start once the window's end holds.
  bool inside = window->start <= t && t < window->end && (t == window->start || end_holds(window));
  if (!inside) {
    // A time just converted is shown as converted (a leap second cannot be counted on).
    if (!move_window(window, t)) return 0;
    std::memcpy(buffer, window->text, CALENDAR_TEXT_SIZE);
    return calendar_length(buffer);
  }
  // Within the window only the minutes and the seconds change, at their places in the
  // text of the window's start.
  std::tm local = count_on(window->local, t - window->start);
  std::memcpy(buffer, window->text, CALENDAR_TEXT_SIZE);
  put_two_digits(buffer + CALENDAR_MINUTES_AT, local.tm_min);
  put_two_digits(buffer + CALENDAR_SECONDS_AT, local.tm_sec);
  return calendar_length(buffer);
}

bool calendar_count_on(const calendar_window* window, std::time_t t, char* calendar) {
  bool covered = window->start <= t && t < window->end && (t == window->start || window->end_checked);
  if (!covered) return false;
  std::tm local = count_on(window->local, t - window->start);
  put_two_digits(calendar + CALENDAR_MINUTES_AT, local.tm_min);
  put_two_digits(calendar + CALENDAR_SECONDS_AT, local.tm_sec);
  return true;
}

}  // namespace qmt
