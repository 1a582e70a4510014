// Base vocabulary of the common library: return codes, flags, locations and the
// few helpers every module shares (bounded text copy, big-endian bytes, calendar text).
// Nothing here owns memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace qmt {

using rc_t = std::uint8_t;

inline constexpr rc_t QMT_RC_OKAY = 0;
inline constexpr rc_t QMT_RC_ERROR = 1;
inline constexpr rc_t QMT_RC_FILE_SYSTEM_ERROR = 7;
inline constexpr rc_t QMT_RC_FILESPEC_TOO_LONG = 9;
inline constexpr rc_t QMT_RC_OUT_OF_MEMORY = 13;
inline constexpr rc_t QMT_RC_PERMISSION_DENIED = 16;

// Signed 16-bit catalog message number; MSG_UNINITIALIZED means no message.
using msg_index_t = std::int16_t;
inline constexpr msg_index_t MSG_UNINITIALIZED = 0;

using flag_t = std::uint8_t;
inline constexpr flag_t bFALSE = 0;
inline constexpr flag_t bTRUE = 1;

// Copies src into dst (dst_size bytes in all), cutting it so that dst stays
// terminated. Returns the length of the text now in dst. dst_size 0 writes nothing.
std::size_t str_copy(char* dst, std::size_t dst_size, const char* src);

// Appends src to the terminated text in dst, cutting it to fit dst_size.
// Returns the new length of dst.
std::size_t str_append(char* dst, std::size_t dst_size, const char* src);

// Appends printf-style output to the terminated text in dst, cut to fit.
std::size_t str_append_format(char* dst, std::size_t dst_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Big-endian byte order, most significant byte first.
inline void put_be16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline std::uint16_t get_be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Little-endian byte order, least significant byte first (the CRC header of a file).
inline void put_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The most characters put_digits writes for a value: the 20 digits of the largest
// 64-bit one.
inline constexpr std::size_t DIGITS_MAX = 20;

// Writes the decimal digits of value at out, right-aligned in width columns filled in front
// with fill ("%0*llu" with fill '0', "%*llu" with ' '); a wider value takes the columns
// it needs. No terminator. Returns the characters written, the larger of width and the
// number of digits. REQUIRES: room at out for that many; width <= DIGITS_MAX.
// "00" to "99", two characters each: put_digits writes two digits at a time.
inline constexpr struct digit_pairs {
  char text[200];
  constexpr digit_pairs() : text{} {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} DIGIT_PAIRS{};

inline std::size_t put_digits(char* out, std::uint64_t value, std::size_t width, char fill) {
  char digits[DIGITS_MAX];
  char* first = digits + DIGITS_MAX;
  for (; value >= 100; value /= 100) {
    first -= 2;
    first[0] = DIGIT_PAIRS.text[value % 100 * 2];
    first[1] = DIGIT_PAIRS.text[value % 100 * 2 + 1];
  }
  if (value >= 10) {
    first -= 2;
    first[0] = DIGIT_PAIRS.text[value * 2];
    first[1] = DIGIT_PAIRS.text[value * 2 + 1];
  } else {
    *--first = static_cast<char>('0' + value);
  }
  std::size_t count = static_cast<std::size_t>(digits + DIGITS_MAX - first);
  std::size_t written = 0;
  for (; written + count < width; ++written) out[written] = fill;
  for (std::size_t i = 0; i < count; ++i) out[written++] = first[i];
  return written;
}

// Room for the calendar text: 24 characters, the line feed and the terminator.
inline constexpr std::size_t CALENDAR_TEXT_SIZE = 26;

// Local time as the classic 24-character calendar text plus a line feed
// ("Fri Aug 18 14:05:09 2000\n"). A time that cannot be converted, or a buffer
// of fewer than CALENDAR_TEXT_SIZE bytes, gives the empty text.
void calendar_text(std::time_t t, char* buffer, std::size_t buffer_size);

// A run of seconds within one local hour over which the local time only counts on: its
// first second converted once, the others derived from it. Zero-initialised it covers
// nothing. A caller that changes the time zone starts a new window.
struct calendar_window {
  std::time_t start;  // the first second covered
  std::time_t end;    // the first second past the window; start == end covers nothing
  std::tm local;      // the local time of start
  char text[CALENDAR_TEXT_SIZE];  // the calendar text of start
  // Whether the hour's last second was converted and found to be what counting on from
  // start gives. Only then does the window cover more than start: the check is made when
  // a later time first falls inside it, so a time that meets a new hour costs one
  // conversion where no later time of the same hour follows.
  bool end_checked;
};

// calendar_text of t, converting only where t falls outside the window, which then moves
// to t's local hour; the text is the one calendar_text gives. Returns its length.
std::size_t calendar_text(calendar_window* window, std::time_t t, char* buffer, std::size_t buffer_size);
// Where the window covers t without a conversion (t is its start, or a later second of it
// once its end was checked), writes t's minutes and seconds into calendar, a calendar
// text that calendar_text made through this window at its present start, so that it
// reads as calendar_text of t, and returns true; false, calendar left alone, elsewhere.
bool calendar_count_on(const calendar_window* window, std::time_t t, char* calendar);

}  // namespace qmt
