#include "catalog/msg.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "catalog/msgfile.h"
#include "diag/calltree.h"
#include "diag/myassert.h"
#include "diag/qmt.h"

namespace qmt {

static const char module_id[] = "&(#) msg.cpp V1.0, 22-Dec-26";

static const char op_msg_load_ptr[] = "msg_load_ptr";
static const char op_msg_load_external[] = "msg_load_external";
static const char op_msg_load_va_arg[] = "msg_load_va_arg";
static const char op_msg_build_replace_list[] = "msg_build_replace_list";
static const char op_msg_get_format_info[] = "msg_get_format_info";
static const char op_msg_format_grouped[] = "msg_format_grouped";

static const char not_available_text[] = "QMT0000";
static const char not_found_format[] =
    "QMT%04u: Message not found.  Check your product documentation and/or contact the Valmo Support Team.\n";
static const char not_found_short_format[] = "QMT%04u";
static const char missing_replacement_text[] = "***error***";

// Work texts of the grouping routine; a grouped specifier is at most 19 characters.
static constexpr std::size_t GROUPED_WORK_SIZE = 20;
// Widths and precisions beyond this many digits are not handed to the formatter.
static constexpr int MAX_WIDTH_DIGITS = 5;

// Bisection over the sorted table, comparing signed 16-bit numbers.
static const msg_entry* msg_find(const msg_entry* table, msg_index_t index) {
  if (msg_file_loaded != bTRUE || table == nullptr || msg_list_count == 0) return nullptr;
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(msg_list_count) - 1;
  while (low <= high) {
    std::int64_t middle = (low + high) / 2;
    if (index < table[middle].index)
      high = middle - 1;
    else if (index > table[middle].index)
      low = middle + 1;
    else
      return table[middle].text ? &table[middle] : nullptr;
  }
  return nullptr;
}

const char* msg_load_ptr(msg_index_t index) {
  calltree_guard guard(op_msg_load_ptr);
  const msg_entry* entry = msg_find(msg_list_no_0, index);
  const char* message = entry ? entry->text : nullptr;
  if (msg_file_loaded == bTRUE) QMT_ASSERT(message != NULL || myassert_log("%d", (int)index));
  return message ? message : not_available_text;
}

// Appends characters to a buffer, keeping room for the terminator; what does not fit is cut.
struct bounded_writer {
  char* buffer;
  std::uint32_t capacity;  // characters, terminator excluded
  std::uint32_t used;

  void put(char c) {
    if (used < capacity) buffer[used++] = c;
  }
  void put(const char* text) {
    while (*text && used < capacity) buffer[used++] = *text++;
  }
  void finish() { buffer[used] = '\0'; }
};

void msg_load_external(msg_index_t index, char* buffer, std::uint32_t buffer_size, const char* const* repl_list,
                       std::uint32_t count) {
  calltree_guard guard(op_msg_load_external);
  QMT_ASSERT(buffer_size > 0);
  if (buffer == nullptr || buffer_size == 0) return;
  buffer[0] = '\0';

  const msg_entry* entry = msg_find(msg_list, index);
  if (!entry) {
    char work[120];
    std::snprintf(work, sizeof work, not_found_format, static_cast<unsigned>(index));
    if (std::strlen(work) < buffer_size) {
      str_copy(buffer, buffer_size, work);
      return;
    }
    std::snprintf(work, sizeof work, not_found_short_format, static_cast<unsigned>(index));
    if (std::strlen(work) < buffer_size) str_copy(buffer, buffer_size, work);
    return;
  }

  bounded_writer out{buffer, buffer_size - 1, 0};
  if (entry->show_number != 0) {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "QMT%04u: ", static_cast<unsigned>(index));
    out.put(prefix);
  }
  bool closing_line_feed = true;
  for (const char* p = entry->text; *p; ++p) {
    if (p[0] == '%' && p[1] == '0') {
      ++p;
      if (p[1] == '\n') ++p;
      closing_line_feed = false;
    } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      std::uint32_t n = static_cast<std::uint32_t>(p[1] - '0');
      if (count == 0) {
        out.put(p[0]);
        out.put(p[1]);
      } else if (n <= count && repl_list && repl_list[n - 1]) {
        out.put(repl_list[n - 1]);
      } else {
        out.put(missing_replacement_text);
      }
      ++p;
    } else {
      out.put(*p);
    }
  }
  if (closing_line_feed) out.put('\n');
  out.finish();
}

void msg_load_va_arg(msg_index_t index, char* buffer, std::uint32_t buffer_size, const char* format,
                     msg_values args) {
  calltree_guard guard(op_msg_load_va_arg);
  char replace_buffer[MSG_LOAD_BUFFER_SIZE];
  char* repl_list[MSG_MAX_REPLACEMENTS];
  std::uint32_t count = 0;
  msg_build_replace_list(format, args, repl_list, &count, replace_buffer, sizeof replace_buffer);
  msg_load_external(index, buffer, buffer_size, repl_list, count);
}

// What parsing one specifier found.
struct specifier_info {
  std::uint32_t width;
  msg_repl_type type;
  bool printable;  // the specifier as written is safe to hand to the formatter with its value
};

static bool has_conversion(const char* allowed, char c) { return c != '\0' && std::strchr(allowed, c) != nullptr; }

// Skips a run of digits; false when it is too long to be a sane width or precision.
static bool skip_digits(const char*& p, std::uint32_t* value) {
  std::uint32_t v = 0;
  int digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    if (digits < MAX_WIDTH_DIGITS + 1) v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    ++digits;
    ++p;
  }
  if (value) *value = v;
  return digits <= MAX_WIDTH_DIGITS;
}

static specifier_info parse_specifier(const char* format) {
  specifier_info info{0, MSG_REPL_NONE, true};
  std::uint32_t* width = &info.width;
  msg_repl_type* va_type = &info.type;

  QMT_ASSERT(*format == '%');
  if (*format == '%')
    ++format;
  else
    info.printable = false;

  switch (*format) {
    case ' ':
    case '+':
      *width += 1;
      ++format;
      break;
    case '#':
      *width += 2;
      ++format;
      break;
    case '-':
      ++format;
      break;
    default:
      break;
  }

  QMT_ASSERT(*format != '*');
  if (*format == '*') {
    info.printable = false;
    ++format;
  }
  if (std::isdigit(static_cast<unsigned char>(*format))) {
    while (*format == '0') ++format;
    const char* end_of_digits = format;
    std::uint32_t value = 0;
    if (!skip_digits(end_of_digits, &value)) info.printable = false;
    QMT_ASSERT(end_of_digits != format);
    format = end_of_digits;
    *width += value;
    QMT_ASSERT(*width != 0);
  }

  if (*format == '.') {
    ++format;
    QMT_ASSERT(*format != '*');
    if (*format == '*') {
      info.printable = false;
      ++format;
    }
    if (!skip_digits(format, nullptr)) info.printable = false;
  }

  const char* conversions = nullptr;
  switch (*format) {
    case 'h':
      info.type = MSG_REPL_SHORT;
      conversions = "diouxX";
      ++format;
      break;
    case 'l':
      info.type = MSG_REPL_LONG;
      conversions = "diouxX";
      ++format;
      break;
    case 'L':
      info.type = MSG_REPL_LONG_DOUBLE;
      conversions = "efgEGaA";
      ++format;
      break;
    default:
      break;
  }

  if (conversions) {
    // The letter behind a size modifier is not examined for the type, only for safety.
    if (!has_conversion(conversions, *format)) info.printable = false;
  } else {
    QMT_ASSERT(isalpha(*format) || *format == ',');
    switch (*format) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        info.type = MSG_REPL_INT;
        break;
      case 'e': case 'f': case 'g': case 'E': case 'G':
        info.type = MSG_REPL_DOUBLE;
        break;
      case 'c':
        info.type = MSG_REPL_CHAR;
        break;
      case 'p':
        info.type = MSG_REPL_POINTER;
        break;
      case 's':
        info.type = MSG_REPL_STRING;
        break;
      case ',':
        info.type = MSG_REPL_GROUPED;
        break;
      case 'C':
        info.type = MSG_REPL_WIDE_CHAR;
        break;
      case 'm':
        info.type = MSG_REPL_MESSAGE;
        break;
      default:
        QMT_ASSERT(ASSERT_FALSE);
        info.type = MSG_REPL_NONE;
        break;
    }
  }

  if (*format != '\0') {
    QMT_ASSERT(*(format+1) == '\0');
    if (*(format + 1) != '\0') info.printable = false;
  } else {
    info.printable = false;
  }
  QMT_ASSERT(*va_type != (msg_repl_type)0);
  return info;
}

void msg_get_format_info(const char* format, std::uint32_t* width, msg_repl_type* va_type) {
  calltree_guard guard(op_msg_get_format_info);
  QMT_ASSERT(width != NULL);
  QMT_ASSERT(va_type != NULL);
  specifier_info info = format ? parse_specifier(format) : specifier_info{0, MSG_REPL_NONE, false};
  if (width) *width = info.width;
  if (va_type) *va_type = info.type;
}

// Builds the "%<digits>[.<digits>]s" text format of a grouped specifier.
static void grouped_text_format(const char* format, char* text_format, std::size_t size) {
  bounded_writer out{text_format, static_cast<std::uint32_t>(size - 2), 0};  // room for the closing 's'
  const char* p = format;
  if (*p == '%') out.put(*p++);
  while (std::isdigit(static_cast<unsigned char>(*p))) out.put(*p++);
  if (*p == '.') {
    out.put(*p++);
    while (std::isdigit(static_cast<unsigned char>(*p))) out.put(*p++);
  }
  out.capacity = static_cast<std::uint32_t>(size - 1);
  out.put('s');
  out.finish();
}

static void format_grouped(std::uint32_t value, const char* format, char* buffer, std::size_t buffer_size) {
  if (buffer_size == 0) return;
  buffer[0] = '\0';
  char grouped[GROUPED_WORK_SIZE] = "";
  char work[GROUPED_WORK_SIZE];
  unsigned long v = value;
  while (v >= 1000) {
    std::snprintf(work, sizeof work, ",%03lu%s", v % 1000, grouped);
    str_copy(grouped, sizeof grouped, work);
    v /= 1000;
  }
  std::snprintf(work, sizeof work, "%lu%s", v, grouped);
  str_copy(grouped, sizeof grouped, work);

  char specifier[GROUPED_WORK_SIZE];
  str_copy(specifier, sizeof specifier, format ? format : "%,");
  char text_format[GROUPED_WORK_SIZE];
  grouped_text_format(specifier, text_format, sizeof text_format);
  if (std::snprintf(buffer, buffer_size, text_format, grouped) < 0) buffer[0] = '\0';
}

void msg_format_grouped(std::uint32_t value, const char* format, char* buffer, std::uint32_t buffer_size) {
  calltree_guard guard(op_msg_format_grouped);
  format_grouped(value, format, buffer, buffer_size);
}

// An integer value of any integer kind, as signed when it fits, else unsigned.
struct integer_value {
  bool ok;
  bool negative;
  long long s;
  unsigned long long u;
};

static integer_value get_integer(const msg_value& v) {
  switch (v.kind) {
    case msg_value::INT:
    case msg_value::LONG:
    case msg_value::CHAR:
    case msg_value::MESSAGE:
      return {true, v.i < 0, v.i, static_cast<unsigned long long>(v.i)};
    case msg_value::ULONG:
      return {true, false, static_cast<long long>(v.u), v.u};
    default:
      return {false, false, 0, 0};
  }
}

static bool signed_conversion(const char* specifier) {
  char c = specifier[std::strlen(specifier) - 1];
  return c == 'd' || c == 'i';
}

// Prints value through specifier into out (room bytes). False when the value's kind does not
// fit the specifier's type without loss; out is then empty.
static bool print_value(const char* specifier, const specifier_info& info, const msg_value& value, char* out,
                        std::uint32_t room) {
  out[0] = '\0';
  integer_value n = get_integer(value);
  int written = 0;
  switch (info.type) {
    case MSG_REPL_INT:
    case MSG_REPL_SHORT:
    case MSG_REPL_CHAR: {
      if (!n.ok) return false;
      int as_int;
      if (info.type == MSG_REPL_CHAR) {
        as_int = static_cast<unsigned char>(n.u);
      } else if (!n.negative && n.u > static_cast<unsigned long long>(INT_MAX) && n.u <= UINT_MAX &&
                 !signed_conversion(specifier)) {
        written = std::snprintf(out, room, specifier, static_cast<unsigned>(n.u));
        break;
      } else if (n.negative ? n.s >= INT_MIN : n.u <= static_cast<unsigned long long>(INT_MAX)) {
        as_int = static_cast<int>(n.s);
      } else {
        return false;
      }
      written = std::snprintf(out, room, specifier, as_int);
      break;
    }
    case MSG_REPL_LONG:
      // A long of the stored formats is 32 bits wide; negative values print through
      // unsigned conversions as their 32-bit pattern.
      if (!n.ok || (n.negative ? n.s < INT32_MIN : n.u > UINT32_MAX)) return false;
      if (signed_conversion(specifier)) {
        if (!n.negative && n.u > static_cast<unsigned long long>(INT32_MAX)) return false;
        written = std::snprintf(out, room, specifier, static_cast<long>(n.s));
      } else {
        written = std::snprintf(out, room, specifier,
                                static_cast<unsigned long>(static_cast<std::uint32_t>(n.u)));
      }
      break;
    case MSG_REPL_LONG_DOUBLE: {
      long double ld;
      if (value.kind == msg_value::LONG_DOUBLE)
        ld = value.ld;
      else if (value.kind == msg_value::DOUBLE)
        ld = value.d;
      else if (n.ok)
        ld = n.negative ? static_cast<long double>(n.s) : static_cast<long double>(n.u);
      else
        return false;
      written = std::snprintf(out, room, specifier, ld);
      break;
    }
    case MSG_REPL_DOUBLE: {
      double d;
      if (value.kind == msg_value::DOUBLE)
        d = value.d;
      else if (value.kind == msg_value::LONG_DOUBLE && static_cast<long double>(static_cast<double>(value.ld)) == value.ld)
        d = static_cast<double>(value.ld);
      else if (n.ok && (n.negative ? n.s >= -(1LL << 53) : n.u <= (1ULL << 53)))
        d = n.negative ? static_cast<double>(n.s) : static_cast<double>(n.u);
      else
        return false;
      written = std::snprintf(out, room, specifier, d);
      break;
    }
    case MSG_REPL_POINTER:
      if (value.kind == msg_value::POINTER)
        written = std::snprintf(out, room, specifier, value.p);
      else if (value.kind == msg_value::TEXT)
        written = std::snprintf(out, room, specifier, static_cast<const void*>(value.s));
      else
        return false;
      break;
    case MSG_REPL_STRING:
      if (value.kind != msg_value::TEXT) return false;
      written = std::snprintf(out, room, specifier, value.s ? value.s : "(null)");
      break;
    case MSG_REPL_GROUPED:
      if (!n.ok || n.negative || n.u > UINT32_MAX) return false;
      format_grouped(static_cast<std::uint32_t>(n.u), specifier, out, room);
      break;
    default:
      return false;
  }
  if (written < 0) out[0] = '\0';
  return true;
}

// Expands the message numbered by value into out, padded with blanks to width.
static bool print_message(const specifier_info& info, const msg_value& value, char* out, std::uint32_t room) {
  out[0] = '\0';
  integer_value n = get_integer(value);
  if (!n.ok || (n.negative ? n.s < INT16_MIN : n.u > static_cast<unsigned long long>(INT16_MAX))) return false;
  if (room < 2) return true;
  msg_load_external(static_cast<msg_index_t>(n.s), out, room - 1, nullptr, 0);
  std::size_t length = std::strlen(out);
  while (length < info.width && length + 1 < room) out[length++] = ' ';
  out[length] = '\0';
  return true;
}

void msg_build_replace_list(const char* format, msg_values args, char** repl_list, std::uint32_t* count,
                            char* replace_buffer, std::uint32_t replace_buffer_size) {
  calltree_guard guard(op_msg_build_replace_list);
  if (count == nullptr) return;
  *count = 0;
  if (format == nullptr || repl_list == nullptr || replace_buffer == nullptr) return;

  char format_copy[100];
  QMT_ASSERT(strlen(format) < sizeof(format_copy));
  str_copy(format_copy, sizeof format_copy, format);

  std::uint32_t replace_offset = 0;
  std::size_t next_value = 0;
  char* cursor = format_copy;
  while (true) {
    while (*cursor == ' ') ++cursor;
    if (*cursor == '\0') break;
    char* specifier = cursor;
    while (*cursor && *cursor != ' ') ++cursor;
    if (*cursor) *cursor++ = '\0';

    QMT_ASSERT(*count < MSG_MAX_REPLACEMENTS);
    if (*count >= MSG_MAX_REPLACEMENTS) break;

    specifier_info info = parse_specifier(specifier);
    std::uint32_t max_width = info.width;
    QMT_ASSERT((max_width+replace_offset+1) < replace_buffer_size);
    // No room left even for an empty text: this and the remaining specifiers get none,
    // so every entry stays inside the buffer.
    if (replace_offset >= replace_buffer_size) break;
    char* out = replace_buffer + replace_offset;
    repl_list[(*count)++] = out;
    std::uint32_t room = replace_buffer_size - replace_offset;
    out[0] = '\0';

    const msg_value* value = next_value < args.size() ? &args[next_value] : nullptr;
    ++next_value;
    if (info.type == MSG_REPL_NONE || info.type == MSG_REPL_WIDE_CHAR) {
      QMT_ASSERT(ASSERT_FALSE);
    } else if (value == nullptr) {
      QMT_ASSERT(value != NULL || myassert_log("no value for replacement %u (%s)", *count, specifier));
    } else {
      bool fits = info.type == MSG_REPL_MESSAGE ? print_message(info, *value, out, room)
                  : info.printable             ? print_value(specifier, info, *value, out, room)
                                               : false;
      QMT_ASSERT(fits || myassert_log("replacement %u does not fit '%s'", *count, specifier));
      if (!fits) out[0] = '\0';
    }
    replace_offset += static_cast<std::uint32_t>(std::strlen(out)) + 1;
  }
}

}  // namespace qmt
