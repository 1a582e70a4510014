#include "catalog/msg.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "catalog/msgfile.h"
#include "diag/calltree.h"
#include "diag/myassert.h"
#include "diag/qmt.h"

namespace qmt {

static const char module_id[] = "&(#) msg.cpp V1.0, 22-Dec-26";

static const char not_available_text[] = "QMT0000";
static const char not_found_format[] =
    "QMT%04u: Message not found.  Check your product documentation and/or contact the Valmo Support Team.\n";
static const char not_found_short_format[] = "QMT%04u";
static const char missing_replacement_text[] = "***error***";

// Work areas: the not-found text is printed whole before it is measured against the
// caller's buffer; a number prefix holds at most "QMT4294967295: " (a negative number
// prints as its 32-bit unsigned value).
static constexpr std::size_t NOT_FOUND_WORK_SIZE = 120;
static constexpr std::size_t NUMBER_PREFIX_SIZE = 24;
// Work texts of the grouping routine; a grouped specifier is at most 19 characters.
static constexpr std::size_t GROUPED_WORK_SIZE = 20;
// The largest width or precision the formatter takes.
static constexpr std::uint32_t FORMATTER_MAX_FIELD = INT_MAX;
// Integers up to this magnitude are exact as a double.
static constexpr unsigned long long DOUBLE_EXACT_LIMIT = 1ULL << 53;

// Character classes of format and catalog bytes, which may be negative as plain chars.
static bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
static bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Lookup ---------------------------------------------------------------------------

// Bisection over the sorted table, comparing signed 16-bit numbers.
static const msg_entry* msg_find_in(const msg_entry* table, std::uint32_t count, msg_index_t index) {
  if (table == nullptr || count == 0) return nullptr;
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(count) - 1;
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

// The process's tables, once loaded.
static const msg_entry* msg_find(const msg_entry* table, msg_index_t index) {
  if (msg_file_loaded != bTRUE) return nullptr;
  return msg_find_in(table, msg_list_count, index);
}

const char* msg_load_ptr(msg_index_t index) {
  QMT_CALL_TRACE();
  const msg_entry* entry = msg_find(msg_list_no_0, index);
  const char* message = entry ? entry->text : nullptr;
  if (msg_file_loaded == bTRUE)
    QMT_ASSERT_AS(message != nullptr || myassert_log("%d", static_cast<int>(index)),
                  "message != NULL || myassert_log(\"%d\", (int)index)");
  return message ? message : not_available_text;
}

const char* msg_text_or_null(msg_index_t index) {
  QMT_CALL_TRACE();
  const msg_entry* entry = msg_find(msg_list_no_0, index);
  return entry ? entry->text : nullptr;
}

// Expansion ------------------------------------------------------------------------

// Appends to a buffer, keeping room for the terminator; what does not fit is cut.
struct bounded_writer {
  char* buffer;
  std::uint32_t capacity;  // characters, terminator excluded
  std::uint32_t used;

  void put(char c) {
    if (used < capacity) buffer[used++] = c;
  }
  void put(const char* text) {
    used += static_cast<std::uint32_t>(str_copy(buffer + used, capacity + 1 - used, text));
  }
  // The first length characters of text, as far as they fit.
  void put(const char* text, std::size_t length) {
    std::size_t room = capacity - used;
    std::size_t n = length < room ? length : room;
    std::memcpy(buffer + used, text, n);
    used += static_cast<std::uint32_t>(n);
  }
  void finish() { buffer[used] = '\0'; }
};

// The not-found text if it fits whole, else its short form if that fits, else nothing.
static void put_not_found(msg_index_t index, char* buffer, std::uint32_t buffer_size) {
  char work[NOT_FOUND_WORK_SIZE];
  for (const char* format : {not_found_format, not_found_short_format}) {
    std::snprintf(work, sizeof work, format, static_cast<unsigned>(index));
    if (std::strlen(work) < buffer_size) {
      str_copy(buffer, buffer_size, work);
      return;
    }
  }
}

// Puts replacement n (a digit 1 to 9) for its marker.
static void put_replacement(bounded_writer& out, char digit, const char* const* repl_list, std::uint32_t count) {
  std::uint32_t n = static_cast<std::uint32_t>(digit - '0');
  if (count == 0) {
    out.put('%');
    out.put(digit);
  } else if (n <= count && repl_list && repl_list[n - 1]) {
    out.put(repl_list[n - 1]);
  } else {
    out.put(missing_replacement_text);
  }
}

// Walks a stored text, expanding its markers; false when a "%0" asked for no closing line
// feed. The text between two percent signs is copied as one run.
static bool expand_text(const char* text, bounded_writer& out, const char* const* repl_list, std::uint32_t count) {
  bool closing_line_feed = true;
  const char* p = text;
  while (*p) {
    const char* mark = std::strchr(p, '%');
    if (mark == nullptr) {
      out.put(p, std::strlen(p));
      break;
    }
    out.put(p, static_cast<std::size_t>(mark - p));
    p = mark;
    if (p[1] == '0') {
      p += 2;
      if (*p == '\n') ++p;
      closing_line_feed = false;
    } else if (p[1] >= '1' && p[1] <= '9') {
      put_replacement(out, p[1], repl_list, count);
      p += 2;
    } else {
      out.put('%');
      ++p;
    }
  }
  return closing_line_feed;
}

// The number prefix "QMT%04u: " of index (as unsigned, like every numbered message of
// the catalog shows it), written by hand into prefix; returns its length.
static std::size_t number_prefix(msg_index_t index, char (&prefix)[NUMBER_PREFIX_SIZE]) {
  std::memcpy(prefix, "QMT", 3);
  std::size_t length = 3 + put_digits(prefix + 3, static_cast<unsigned>(index), 4, '0');
  prefix[length++] = ':';
  prefix[length++] = ' ';
  prefix[length] = '\0';
  return length;
}

const char* msg_text_in(const msg_tables* tables, msg_index_t index) {
  const msg_entry* entry = tables ? msg_find_in(tables->list_no_0, tables->count, index) : nullptr;
  return entry ? entry->text : nullptr;
}

// The entries of the message numbers expanded last from the process's tables, with their
// number prefixes: a log's records hold a few dozen numbers, each looked up and its prefix
// written once per state of the tables (msg_tables_generation changes with every change of
// them).
struct found_message {
  std::uint32_t generation;  // 0: nothing found yet
  msg_index_t index;
  const msg_entry* entry;  // as msg_find gives it for index
  std::uint32_t prefix_length;
  char prefix[NUMBER_PREFIX_SIZE];
};
static constexpr std::uint32_t FOUND_MESSAGES = 64;
static found_message found_messages[FOUND_MESSAGES];

static const found_message& find_message(msg_index_t index) {
  found_message& found = found_messages[static_cast<std::uint16_t>(index) % FOUND_MESSAGES];
  if (found.generation != msg_tables_generation || found.index != index) {
    found.generation = msg_tables_generation;
    found.index = index;
    found.entry = msg_find(msg_list, index);
    found.prefix_length = static_cast<std::uint32_t>(number_prefix(index, found.prefix));
  }
  return found;
}

// The expansion of entry (null: the not-found text) into buffer, prefix before it where
// the entry shows its number; returns the length written.
static std::uint32_t expand_entry(const msg_entry* entry, msg_index_t index, const char* prefix,
                                  std::size_t prefix_length, char* buffer, std::uint32_t buffer_size,
                                  const char* const* repl_list, std::uint32_t count) {
  if (buffer == nullptr || buffer_size == 0) return 0;
  buffer[0] = '\0';
  if (!entry) {
    put_not_found(index, buffer, buffer_size);
    return static_cast<std::uint32_t>(std::strlen(buffer));
  }
  bounded_writer out{buffer, buffer_size - 1, 0};
  if (entry->show_number != 0) out.put(prefix, prefix_length);
  if (expand_text(entry->text, out, repl_list, count)) out.put('\n');
  out.finish();
  // The catalog's texts hold no zero byte, nor do the replacement texts (C strings):
  // every byte put is the text's.
  return out.used;
}

std::uint32_t msg_load_external(msg_index_t index, char* buffer, std::uint32_t buffer_size,
                                const char* const* repl_list, std::uint32_t count) {
  QMT_CALL_TRACE();
  QMT_ASSERT(buffer_size > 0);
  if (buffer == nullptr || buffer_size == 0) return 0;
  const found_message& found = find_message(index);
  return expand_entry(found.entry, index, found.prefix, found.prefix_length, buffer, buffer_size, repl_list, count);
}

void msg_load_external_in(const msg_tables* tables, msg_index_t index, char* buffer, std::uint32_t buffer_size,
                          const char* const* repl_list, std::uint32_t count) {
  const msg_entry* entry = tables ? msg_find_in(tables->list, tables->count, index) : nullptr;
  char prefix[NUMBER_PREFIX_SIZE];
  std::size_t prefix_length = number_prefix(index, prefix);
  expand_entry(entry, index, prefix, prefix_length, buffer, buffer_size, repl_list, count);
}

void msg_load_va_arg(msg_index_t index, char* buffer, std::uint32_t buffer_size, const char* format,
                     msg_values args) {
  QMT_CALL_TRACE();
  char replace_buffer[MSG_LOAD_BUFFER_SIZE];
  char* repl_list[MSG_MAX_REPLACEMENTS];
  std::uint32_t count = 0;
  msg_build_replace_list(format, args, repl_list, &count, replace_buffer, sizeof replace_buffer);
  msg_load_external(index, buffer, buffer_size, repl_list, count);
}

// Specifier parsing ----------------------------------------------------------------
//
// A specifier is "%", at most one flag, a width, a precision, then a size modifier with
// its conversion letter or a conversion character alone. Each step reports what it finds
// wrong and parsing goes on with what was found.

// What parsing one specifier found.
struct specifier_info {
  std::uint32_t width;
  msg_repl_type type;
  char conversion;  // the conversion letter, '\0' when missing
  bool printable;   // the specifier as written is safe to hand to the formatter with its value
};

struct flag_entry {
  char flag;
  std::uint32_t width;  // what the flag adds to the declared width
};
static constexpr flag_entry flag_table[] = {{' ', 1}, {'+', 1}, {'#', 2}, {'-', 0}};

struct modifier_entry {
  char modifier;
  msg_repl_type type;
  const char* conversions;  // the letters the formatter accepts behind it
};
static constexpr modifier_entry modifier_table[] = {
    {'h', MSG_REPL_SHORT, "diouxX"}, {'l', MSG_REPL_LONG, "diouxX"}, {'L', MSG_REPL_LONG_DOUBLE, "efgEGaA"}};

struct conversion_entry {
  char conversion;
  msg_repl_type type;
};
static constexpr conversion_entry conversion_table[] = {
    {'d', MSG_REPL_INT},     {'i', MSG_REPL_INT},     {'o', MSG_REPL_INT},        {'u', MSG_REPL_INT},
    {'x', MSG_REPL_INT},     {'X', MSG_REPL_INT},     {'e', MSG_REPL_DOUBLE},     {'f', MSG_REPL_DOUBLE},
    {'g', MSG_REPL_DOUBLE},  {'E', MSG_REPL_DOUBLE},  {'G', MSG_REPL_DOUBLE},     {'c', MSG_REPL_CHAR},
    {'p', MSG_REPL_POINTER}, {'s', MSG_REPL_STRING},  {',', MSG_REPL_GROUPED},    {'C', MSG_REPL_WIDE_CHAR},
    {'m', MSG_REPL_MESSAGE},
};

static const char* skip_digits(const char* p) {
  while (is_digit(*p)) ++p;
  return p;
}

// The value of a run of digits, saturating at the largest 32-bit value.
static std::uint32_t digits_value(const char* begin, const char* end) {
  std::uint32_t value = 0;
  for (; begin < end; ++begin) {
    auto digit = static_cast<std::uint32_t>(*begin - '0');
    value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
  }
  return value;
}

static std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

static const char* parse_percent(const char* format, specifier_info& info) {
  QMT_ASSERT(*format == '%');
  if (*format == '%') return format + 1;
  info.printable = false;
  return format;
}

static const char* parse_flag(const char* format, specifier_info& info) {
  for (const flag_entry& entry : flag_table) {
    if (*format == entry.flag) {
      info.width += entry.width;
      return format + 1;
    }
  }
  return format;
}

// Leading zeros are skipped; at least one further digit must follow.
static const char* parse_width(const char* format, specifier_info& info) {
  QMT_ASSERT(*format != '*');
  if (*format == '*') {
    info.printable = false;
    ++format;
  }
  if (!is_digit(*format)) return format;
  while (*format == '0') ++format;
  const char* end_of_digits = skip_digits(format);
  QMT_ASSERT(end_of_digits != format);
  std::uint32_t digits = digits_value(format, end_of_digits);
  if (digits > FORMATTER_MAX_FIELD) info.printable = false;
  info.width = saturating_add(info.width, digits);
  QMT_ASSERT_AS(info.width != 0, "*width != 0");
  return end_of_digits;
}

// The precision does not count toward the declared width.
static const char* parse_precision(const char* format, specifier_info& info) {
  if (*format != '.') return format;
  ++format;
  QMT_ASSERT(*format != '*');
  if (*format == '*') {
    info.printable = false;
    ++format;
  }
  const char* end_of_digits = skip_digits(format);
  if (digits_value(format, end_of_digits) > FORMATTER_MAX_FIELD) info.printable = false;
  return end_of_digits;
}

static const modifier_entry* find_modifier(char c) {
  for (const modifier_entry& entry : modifier_table)
    if (entry.modifier == c) return &entry;
  return nullptr;
}

static msg_repl_type conversion_type(char c) {
  for (const conversion_entry& entry : conversion_table)
    if (entry.conversion == c) return entry.type;
  return MSG_REPL_NONE;
}

// Returns the position of the conversion letter.
static const char* parse_conversion(const char* format, specifier_info& info) {
  if (const modifier_entry* modifier = find_modifier(*format)) {
    // The letter behind a size modifier is not examined for the type, only for safety.
    info.type = modifier->type;
    ++format;
    if (*format == '\0' || std::strchr(modifier->conversions, *format) == nullptr) info.printable = false;
  } else {
    QMT_ASSERT_AS(is_alpha(*format) || *format == ',', "isalpha(*format) || *format == ','");
    info.type = conversion_type(*format);
    if (info.type == MSG_REPL_NONE) QMT_ASSERT(ASSERT_FALSE);
  }
  info.conversion = *format;
  return format;
}

// Nothing may follow the conversion letter. What does follow is printed as it stands,
// unless it holds a further conversion, which would have no value.
static void parse_end(const char* format, specifier_info& info) {
  if (*format == '\0') {
    info.printable = false;
    return;
  }
  QMT_ASSERT_AS(format[1] == '\0', "*(format+1) == '\\0'");
  if (std::strchr(format + 1, '%') != nullptr) info.printable = false;
}

static specifier_info parse_specifier(const char* format) {
  specifier_info info{0, MSG_REPL_NONE, '\0', true};
  format = parse_percent(format, info);
  format = parse_flag(format, info);
  format = parse_width(format, info);
  format = parse_precision(format, info);
  format = parse_conversion(format, info);
  parse_end(format, info);
  QMT_ASSERT_AS(info.type != MSG_REPL_NONE, "*va_type != (msg_repl_type)0");
  return info;
}

// The specifiers of the report's own sections, known without parsing: parse_specifier
// gives them exactly these and reports nothing.
struct plain_specifier {
  const char* text;
  specifier_info info;
};
static constexpr plain_specifier plain_specifiers[] = {
    {"%s", {0, MSG_REPL_STRING, 's', true}},
    {"%d", {0, MSG_REPL_INT, 'd', true}},
    {"%ld", {0, MSG_REPL_LONG, 'd', true}},
};

static specifier_info specifier_of(const char* specifier) {
  for (const plain_specifier& plain : plain_specifiers)
    if (std::strcmp(specifier, plain.text) == 0) return plain.info;
  return parse_specifier(specifier);
}

void msg_get_format_info(const char* format, std::uint32_t* width, msg_repl_type* va_type) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(width != nullptr, "width != NULL");
  QMT_ASSERT_AS(va_type != nullptr, "va_type != NULL");
  specifier_info info = format ? parse_specifier(format) : specifier_info{0, MSG_REPL_NONE, '\0', false};
  if (width) *width = info.width;
  if (va_type) *va_type = info.type;
}

// Thousands grouping ---------------------------------------------------------------

// Keeps the percent sign, the width digits and a precision of the specifier, then "s";
// a flag therefore ends the part kept.
static void grouped_text_format(const char* specifier, char* text_format, std::size_t size) {
  const char* end = specifier;
  if (*end == '%') ++end;
  end = skip_digits(end);
  if (*end == '.') end = skip_digits(end + 1);
  std::size_t kept = static_cast<std::size_t>(end - specifier);
  if (kept > size - 2) kept = size - 2;  // room for the closing 's'
  str_copy(text_format, kept + 1, specifier);
  str_append(text_format, size, "s");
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
  QMT_CALL_TRACE();
  format_grouped(value, format, buffer, buffer_size);
}

// Value printers -------------------------------------------------------------------
//
// One printer per value family. Each prints the value through the specifier into out
// (room bytes) and returns false, leaving out empty, when the value's kind does not fit
// the family without loss.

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

static bool signed_conversion(const specifier_info& info) { return info.conversion == 'd' || info.conversion == 'i'; }

// The decimal text of value cut to room - 1 characters, as "%d" and "%ld" print it.
// REQUIRES: room > 0.
static void put_decimal(long long value, char* out, std::uint32_t room) {
  char text[DIGITS_MAX + 1];
  std::size_t length = 0;
  if (value < 0) text[length++] = '-';
  std::uint64_t magnitude = value < 0 ? 0ULL - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  length += put_digits(text + length, magnitude, 1, '0');
  std::size_t kept = length < room ? length : room - 1;
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

// The formatter's output; a formatting error leaves the text empty. The plain
// specifiers of the report's sections are printed by hand with the formatter's text.
template <class T>
static bool print_through(const char* specifier, T value, char* out, std::uint32_t room) {
  if constexpr (std::is_same_v<T, const char*>) {
    if (std::strcmp(specifier, "%s") == 0 && room > 0) {
      str_copy(out, room, value);
      return true;
    }
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>) {
    if (std::strcmp(specifier, std::is_same_v<T, int> ? "%d" : "%ld") == 0 && room > 0) {
      put_decimal(value, out, room);
      return true;
    }
  }
  if (std::snprintf(out, room, specifier, value) < 0) out[0] = '\0';
  return true;
}

// int and short specifiers. A value above INT_MAX that fits an unsigned prints through
// the unsigned conversions.
static bool print_int(const char* specifier, const specifier_info& info, const msg_value& value, char* out,
                      std::uint32_t room) {
  integer_value n = get_integer(value);
  if (!n.ok) return false;
  if (!n.negative && n.u > static_cast<unsigned long long>(INT_MAX) && n.u <= UINT_MAX && !signed_conversion(info))
    return print_through(specifier, static_cast<unsigned>(n.u), out, room);
  if (n.negative ? n.s < INT_MIN : n.u > static_cast<unsigned long long>(INT_MAX)) return false;
  return print_through(specifier, static_cast<int>(n.s), out, room);
}

// The low byte of any integer is the character.
static bool print_char(const char* specifier, const specifier_info&, const msg_value& value, char* out,
                       std::uint32_t room) {
  integer_value n = get_integer(value);
  if (!n.ok) return false;
  return print_through(specifier, static_cast<int>(static_cast<unsigned char>(n.u)), out, room);
}

// A long of the stored formats is 32 bits wide; negative values print through unsigned
// conversions as their 32-bit pattern.
static bool print_long(const char* specifier, const specifier_info& info, const msg_value& value, char* out,
                       std::uint32_t room) {
  integer_value n = get_integer(value);
  if (!n.ok || (n.negative ? n.s < INT32_MIN : n.u > UINT32_MAX)) return false;
  if (!signed_conversion(info))
    return print_through(specifier, static_cast<unsigned long>(static_cast<std::uint32_t>(n.u)), out, room);
  if (!n.negative && n.u > static_cast<unsigned long long>(INT32_MAX)) return false;
  return print_through(specifier, static_cast<long>(n.s), out, room);
}

static bool print_long_double(const char* specifier, const specifier_info&, const msg_value& value, char* out,
                              std::uint32_t room) {
  integer_value n = get_integer(value);
  long double ld;
  if (value.kind == msg_value::LONG_DOUBLE)
    ld = value.ld;
  else if (value.kind == msg_value::DOUBLE)
    ld = value.d;
  else if (n.ok)
    ld = n.negative ? static_cast<long double>(n.s) : static_cast<long double>(n.u);
  else
    return false;
  return print_through(specifier, ld, out, room);
}

// A long double or an integer prints only when the double holds it exactly.
static bool print_double(const char* specifier, const specifier_info&, const msg_value& value, char* out,
                         std::uint32_t room) {
  integer_value n = get_integer(value);
  double d;
  if (value.kind == msg_value::DOUBLE)
    d = value.d;
  else if (value.kind == msg_value::LONG_DOUBLE && static_cast<long double>(static_cast<double>(value.ld)) == value.ld)
    d = static_cast<double>(value.ld);
  else if (n.ok && (n.negative ? n.s >= -static_cast<long long>(DOUBLE_EXACT_LIMIT) : n.u <= DOUBLE_EXACT_LIMIT))
    d = n.negative ? static_cast<double>(n.s) : static_cast<double>(n.u);
  else
    return false;
  return print_through(specifier, d, out, room);
}

static bool print_pointer(const char* specifier, const specifier_info&, const msg_value& value, char* out,
                          std::uint32_t room) {
  if (value.kind == msg_value::POINTER) return print_through(specifier, value.p, out, room);
  if (value.kind == msg_value::TEXT) return print_through(specifier, static_cast<const void*>(value.s), out, room);
  return false;
}

static bool print_text(const char* specifier, const specifier_info&, const msg_value& value, char* out,
                       std::uint32_t room) {
  if (value.kind != msg_value::TEXT) return false;
  return print_through(specifier, value.s ? value.s : "(null)", out, room);
}

static bool print_grouped(const char* specifier, const specifier_info&, const msg_value& value, char* out,
                          std::uint32_t room) {
  integer_value n = get_integer(value);
  if (!n.ok || n.negative || n.u > UINT32_MAX) return false;
  format_grouped(static_cast<std::uint32_t>(n.u), specifier, out, room);
  return true;
}

// Expands the message numbered by value, padded with blanks to the declared width.
static bool print_message(const char*, const specifier_info& info, const msg_value& value, char* out,
                          std::uint32_t room) {
  integer_value n = get_integer(value);
  if (!n.ok || (n.negative ? n.s < INT16_MIN : n.u > static_cast<unsigned long long>(INT16_MAX))) return false;
  if (room < 2) return true;
  msg_load_external(static_cast<msg_index_t>(n.s), out, room - 1, nullptr, 0);
  std::size_t length = std::strlen(out);
  while (length < info.width && length + 1 < room) out[length++] = ' ';
  out[length] = '\0';
  return true;
}

using value_printer = bool (*)(const char* specifier, const specifier_info& info, const msg_value& value, char* out,
                               std::uint32_t room);

struct printer_entry {
  msg_repl_type type;
  value_printer print;
  bool uses_specifier;  // hands the specifier to the formatter, so it must be printable
};
static constexpr printer_entry printer_table[] = {
    {MSG_REPL_INT, print_int, true},         {MSG_REPL_SHORT, print_int, true},
    {MSG_REPL_LONG, print_long, true},       {MSG_REPL_LONG_DOUBLE, print_long_double, true},
    {MSG_REPL_DOUBLE, print_double, true},   {MSG_REPL_CHAR, print_char, true},
    {MSG_REPL_POINTER, print_pointer, true}, {MSG_REPL_STRING, print_text, true},
    {MSG_REPL_GROUPED, print_grouped, true}, {MSG_REPL_MESSAGE, print_message, false},
};

static const printer_entry* find_printer(msg_repl_type type) {
  for (const printer_entry& entry : printer_table)
    if (entry.type == type) return &entry;
  return nullptr;
}

// Replacement lists ----------------------------------------------------------------

// The next blank-separated specifier of the working copy, terminated in place; nullptr at the end.
static char* next_specifier(char*& cursor) {
  while (*cursor == ' ') ++cursor;
  if (*cursor == '\0') return nullptr;
  char* specifier = cursor;
  while (*cursor && *cursor != ' ') ++cursor;
  if (*cursor) *cursor++ = '\0';
  return specifier;
}

// Writes replacement text number (counting from 1) into out; a rejected specifier, a
// missing value or a value that does not fit leaves it empty.
static void write_replacement(const char* specifier, const specifier_info& info, const msg_value* value, char* out,
                              std::uint32_t room, std::uint32_t number) {
  out[0] = '\0';
  const printer_entry* printer = find_printer(info.type);
  if (printer == nullptr) {
    QMT_ASSERT(ASSERT_FALSE);
    return;
  }
  QMT_ASSERT_AS(value != nullptr || myassert_log("no value for replacement %u (%s)", number, specifier),
                "value != NULL || myassert_log(\"no value for replacement %u (%s)\", *count, specifier)");
  if (value == nullptr) return;
  bool fits = (info.printable || !printer->uses_specifier) && printer->print(specifier, info, *value, out, room);
  QMT_ASSERT_AS(fits || myassert_log("replacement %u does not fit '%s'", number, specifier),
                "fits || myassert_log(\"replacement %u does not fit '%s'\", *count, specifier)");
  if (!fits) out[0] = '\0';
}

void msg_build_replace_list(const char* format, msg_values args, char** repl_list, std::uint32_t* count,
                            char* replace_buffer, std::uint32_t replace_buffer_size) {
  QMT_CALL_TRACE();
  if (count == nullptr) return;
  *count = 0;
  if (format == nullptr || repl_list == nullptr || replace_buffer == nullptr) return;

  char format_copy[MSG_FORMAT_SIZE];
  QMT_ASSERT_AS(std::strlen(format) < sizeof format_copy, "strlen(format) < sizeof(format_copy)");
  str_copy(format_copy, sizeof format_copy, format);

  std::uint32_t replace_offset = 0;
  std::size_t next_value = 0;
  char* cursor = format_copy;
  while (char* specifier = next_specifier(cursor)) {
    QMT_ASSERT(*count < MSG_MAX_REPLACEMENTS);
    if (*count >= MSG_MAX_REPLACEMENTS) break;
    specifier_info info = specifier_of(specifier);
    QMT_ASSERT_AS(std::uint64_t{info.width} + replace_offset + 1 < replace_buffer_size,
                  "(max_width+replace_offset+1) < replace_buffer_size");
    // No room left even for an empty text: this and the remaining specifiers get none,
    // so every entry stays inside the buffer.
    if (replace_offset >= replace_buffer_size) break;
    char* out = replace_buffer + replace_offset;
    repl_list[(*count)++] = out;
    const msg_value* value = next_value < args.size() ? &args[next_value] : nullptr;
    ++next_value;
    write_replacement(specifier, info, value, out, replace_buffer_size - replace_offset, *count);
    replace_offset += static_cast<std::uint32_t>(std::strlen(out)) + 1;
  }
}

}  // namespace qmt
