#include "diag/qmt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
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
  out[7] = ' ';
  out = put_two_digits(out + 8, tm.tm_mday);
  if (tm.tm_mday < 10) buffer[8] = ' ';
  *out++ = ' ';
  out = put_two_digits(out, tm.tm_hour);
  *out++ = ':';
  out = put_two_digits(out, tm.tm_min);
  *out++ = ':';
  out = put_two_digits(out, tm.tm_sec);
  *out++ = ' ';
  // The year has one to four digits (checked by the caller).
  int year = tm.tm_year + 1900;
  char digits[4];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + year % 10);
    year /= 10;
  } while (year > 0 && count < 4);
  while (count > 0) *out++ = digits[--count];
  *out++ = '\n';
  *out = '\0';
}

void calendar_text(std::time_t t, char* buffer, std::size_t buffer_size) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (buffer_size == 0) return;
  buffer[0] = '\0';
  std::tm tm{};
  if (buffer_size < CALENDAR_TEXT_SIZE || localtime_r(&t, &tm) == nullptr) return;
  // The classic layout has room for four year digits only.
  if (tm.tm_year < -1900 || tm.tm_year > 9999 - 1900 || tm.tm_wday < 0 || tm.tm_wday > 6 ||
      tm.tm_mon < 0 || tm.tm_mon > 11)
    return;
  calendar_layout(tm, days[tm.tm_wday], months[tm.tm_mon], buffer, buffer_size);
}

}  // namespace qmt
