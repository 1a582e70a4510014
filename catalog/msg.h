// Message lookup and expansion: turns a catalog message number into text, expanding its
// markers and filling in replacement texts built from typed values. Lookups hand out
// read-only references into the catalog tables; expansions go into caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "diag/qmt.h"

namespace qmt {

inline constexpr msg_index_t MSG_LIST_MAX = 32000;
inline constexpr std::uint32_t MSG_MAX_REPLACEMENTS = 9;
inline constexpr std::uint32_t MSG_LOAD_BUFFER_SIZE = 500;  // replacement buffer of msg_load
inline constexpr std::uint32_t MSG_FORMAT_SIZE = 100;       // a replacement format is shorter

enum msg_repl_type : int {
  MSG_REPL_NONE = 0,
  MSG_REPL_INT = 1,
  MSG_REPL_SHORT = 2,
  MSG_REPL_LONG = 3,
  MSG_REPL_LONG_DOUBLE = 4,
  MSG_REPL_DOUBLE = 5,
  MSG_REPL_CHAR = 6,
  MSG_REPL_POINTER = 7,
  MSG_REPL_STRING = 8,
  MSG_REPL_GROUPED = 9,
  MSG_REPL_WIDE_CHAR = 10,
  MSG_REPL_MESSAGE = 11,
};

// One typed replacement value. Values travel as an array of these instead of C varargs,
// so a value that does not fit its specifier is caught instead of misread. The long double
// stays outside the union: a union holding one is passed differently by older compilers,
// and keeping it out keeps the value's calling convention the same everywhere.
struct msg_value {
  enum kind_t : std::uint8_t { INT, LONG, ULONG, LONG_DOUBLE, DOUBLE, CHAR, POINTER, TEXT, MESSAGE };
  kind_t kind;
  long double ld = 0;
  union {
    long long i;
    unsigned long long u;
    double d;
    const void* p;
    const char* s;
  };

  msg_value(int v) : kind(INT), i(v) {}
  msg_value(short v) : kind(INT), i(v) {}
  msg_value(signed char v) : kind(INT), i(v) {}
  msg_value(unsigned char v) : kind(INT), i(v) {}
  msg_value(unsigned short v) : kind(INT), i(v) {}
  msg_value(long v) : kind(LONG), i(v) {}
  msg_value(long long v) : kind(LONG), i(v) {}
  msg_value(unsigned v) : kind(ULONG), u(v) {}
  msg_value(unsigned long v) : kind(ULONG), u(v) {}
  msg_value(unsigned long long v) : kind(ULONG), u(v) {}
  msg_value(double v) : kind(DOUBLE), d(v) {}
  msg_value(long double v) : kind(LONG_DOUBLE), ld(v) {}
  msg_value(char v) : kind(CHAR), i(static_cast<unsigned char>(v)) {}
  msg_value(const char* v) : kind(TEXT), s(v) {}
  msg_value(char* v) : kind(TEXT), s(v) {}
  msg_value(const void* v) : kind(POINTER), p(v) {}
  msg_value(void* v) : kind(POINTER), p(v) {}
  msg_value(std::nullptr_t) : kind(POINTER), p(nullptr) {}

  // A catalog message number for a "%m" specifier.
  static msg_value message(int number) {
    msg_value v(number);
    v.kind = MESSAGE;
    return v;
  }
};

using msg_values = std::span<const msg_value>;

// The typed values of a variadic front end, packed for its argument-list form. The array
// has one spare element so that an empty pack is still an array.
template <std::size_t N>
struct msg_pack {
  msg_value list[N + 1];

  template <class... V>
  explicit msg_pack(const V&... values) : list{msg_value(values)..., msg_value(0)} {}
  msg_values values() const { return msg_values(list, N); }
};
template <class... V>
msg_pack(const V&...) -> msg_pack<sizeof...(V)>;

// Every operation taking a replacement format REQUIRES a format shorter than MSG_FORMAT_SIZE
// of at most MSG_MAX_REPLACEMENTS specifiers, one value of a fitting kind for each; a
// violation is reported, the offending text is left empty and the work goes on.

// The bare catalog text (no prefix, no expansion, no "%0"); "QMT0000" when not available.
const char* msg_load_ptr(msg_index_t index);

// The bare catalog text as msg_load_ptr gives it, or nullptr when the catalog lacks the
// number or is not loaded: for tools asking about numbers a log holds, without a report.
const char* msg_text_or_null(msg_index_t index);

// Expands message index into buffer with ready replacement texts; always terminated,
// cut to buffer_size. repl_list may be null when count is 0. REQUIRES: buffer_size > 0.
// Returns the length of the text (as strlen finds it; 0 for a buffer it cannot use).
std::uint32_t msg_load_external(msg_index_t index, char* buffer, std::uint32_t buffer_size,
                                const char* const* repl_list, std::uint32_t count);

// Expands message index with replacement texts printed from typed values.
void msg_load_va_arg(msg_index_t index, char* buffer, std::uint32_t buffer_size, const char* format,
                     msg_values args);

// As msg_load_va_arg with the values given one by one.
template <class... V>
void msg_load(msg_index_t index, char* buffer, std::uint32_t buffer_size, const char* format,
              V&&... values) {
  msg_load_va_arg(index, buffer, buffer_size, format, msg_pack(values...).values());
}

// Prints one replacement text per specifier of format into replace_buffer; repl_list[k]
// points at text k + 1 and count receives the number of texts (0 for a null format).
void msg_build_replace_list(const char* format, msg_values args, char** repl_list, std::uint32_t* count,
                            char* replace_buffer, std::uint32_t replace_buffer_size);

// Parses one specifier: declared width and replacement type.
// REQUIRES: width != NULL, va_type != NULL, *format == '%'.
void msg_get_format_info(const char* format, std::uint32_t* width, msg_repl_type* va_type);

// Prints value with thousands separators through the "%...," specifier format, cut to
// buffer_size.
void msg_format_grouped(std::uint32_t value, const char* format, char* buffer, std::uint32_t buffer_size);

}  // namespace qmt
