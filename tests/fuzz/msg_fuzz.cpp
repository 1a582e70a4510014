// Fuzz target: catalog texts and replacement formats from untrusted bytes, with values
// chosen by the input. The first byte gives the number of values (none up to one more
// than a message takes), the next bytes choose each value's kind and one of its edge
// values; so a format meets too few values, too many, and values of the wrong kind.
// The remaining bytes are split at the first zero byte into a message text, installed
// as a catalog entry, and a replacement format, and the entry is expanded into buffers
// of several sizes.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "catalog/msg.h"
#include "catalog/msgfile.h"
#include "diag/calltree.h"
#include "diag/mem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr qmt::msg_index_t FUZZ_MESSAGE = 7;
constexpr std::size_t MAX_TEXT_LENGTH = 4000;
constexpr std::size_t MAX_VALUES = qmt::MSG_MAX_REPLACEMENTS + 1;
constexpr std::uint8_t VALUE_KINDS = 9;
constexpr std::uint8_t VARIANTS = 4;

char long_text[301];

// The value that selector picks: kind selector % VALUE_KINDS, then one of VARIANTS
// values of that kind, edge values first.
qmt::msg_value choose_value(std::uint8_t selector, const char* format) {
  const unsigned variant = (selector / VALUE_KINDS) % VARIANTS;
  switch (selector % VALUE_KINDS) {
    case 0: {
      const int v[VARIANTS] = {42, -1, INT_MIN, INT_MAX};
      return v[variant];
    }
    case 1: {
      const long long v[VARIANTS] = {-7, 0, LLONG_MIN, LLONG_MAX};
      return v[variant];
    }
    case 2: {
      const unsigned long long v[VARIANTS] = {4000000000ULL, 1, UINT32_MAX + 1ULL, ULLONG_MAX};
      return v[variant];
    }
    case 3: {
      const long double v[VARIANTS] = {1.25L, -0.0L, LDBL_MAX, static_cast<long double>(INFINITY)};
      return v[variant];
    }
    case 4: {
      const double v[VARIANTS] = {3.5, NAN, -DBL_MAX, 4.9e-324};
      return v[variant];
    }
    case 5: {
      const char v[VARIANTS] = {'c', '\0', '%', static_cast<char>(0xff)};
      return v[variant];
    }
    case 6: {
      const void* const v[VARIANTS] = {format, nullptr, long_text, &long_text[300]};
      return v[variant];
    }
    case 7: {
      const char* const v[VARIANTS] = {"text", "", long_text, nullptr};
      return v[variant];
    }
    default: {
      const int v[VARIANTS] = {FUZZ_MESSAGE, 0, -1, qmt::MSG_LIST_MAX};
      return qmt::msg_value::message(v[variant]);
    }
  }
}

// Installs text as the catalog entry FUZZ_MESSAGE, followed by the end-of-list entry.
void install_catalog(const char* bytes, std::size_t text_length) {
  auto* text = static_cast<char*>(qmt::mem_alloc(static_cast<std::uint32_t>(text_length + 1), "fuzz", 0));
  std::memcpy(text, bytes, text_length);
  text[text_length] = '\0';
  qmt::msgfile_tables_new(2);
  qmt::msgfile_add_record(0, FUZZ_MESSAGE, text, static_cast<std::uint8_t>(text_length & 1));
  auto* sentinel = static_cast<char*>(qmt::mem_alloc(1, "fuzz", 0));
  sentinel[0] = '\0';
  qmt::msgfile_add_record(1, qmt::MSG_LIST_MAX, sentinel, 0);
  qmt::msg_set_loaded();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::memset(long_text, 'x', sizeof long_text - 1);
  qmt_fuzz::start_program_trace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t value_count = data[0] % (MAX_VALUES + 1);
  if (value_count > size - 1) value_count = size - 1;
  const std::uint8_t* selectors = data + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1 + value_count);
  const std::size_t rest = size - 1 - value_count;

  const char* split = static_cast<const char*>(std::memchr(bytes, 0, rest));
  const std::size_t text_length = split ? static_cast<std::size_t>(split - bytes) : rest;
  if (text_length > MAX_TEXT_LENGTH) return 0;
  char format[256] = "";
  if (split) {
    std::size_t format_length = rest - text_length - 1;
    if (format_length > sizeof format - 1) format_length = sizeof format - 1;
    std::memcpy(format, split + 1, format_length);
    format[format_length] = '\0';
  }

  install_catalog(bytes, text_length);
  static_assert(MAX_VALUES == 10, "one initial value per slot");
  qmt::msg_value values[MAX_VALUES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < value_count; ++i) values[i] = choose_value(selectors[i], format);

  char buffer[600];
  for (std::uint32_t size_given : {1u, 17u, static_cast<std::uint32_t>(sizeof buffer)}) {
    qmt::msg_load_va_arg(FUZZ_MESSAGE, buffer, size_given, format, qmt::msg_values(values, value_count));
    if (std::strlen(buffer) >= size_given) __builtin_trap();
  }
  (void)qmt::msg_load_ptr(FUZZ_MESSAGE);
  qmt::msgfile_unload();
  qmt_fuzz::require_balanced_trace();
  return 0;
}
