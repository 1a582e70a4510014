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
  std::snprintf(buffer, buffer_size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday],
                months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
}

}  // namespace qmt
