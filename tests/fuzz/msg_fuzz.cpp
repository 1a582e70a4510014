// Fuzz target: catalog texts and replacement formats from untrusted bytes. The input is
// split at the first zero byte into a message text and a replacement format; the text
// is installed as a catalog entry and expanded with replacement texts built from the
// format and a fixed set of values of every kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "catalog/msg.h"
#include "catalog/msgfile.h"
#include "diag/mem.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmt_fuzz::quiet_assertions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* split = static_cast<const char*>(std::memchr(bytes, 0, size));
  std::size_t text_length = split ? static_cast<std::size_t>(split - bytes) : size;
  if (text_length > 4000) return 0;

  auto* text = static_cast<char*>(qmt::mem_alloc(static_cast<std::uint32_t>(text_length + 1), "fuzz", 0));
  std::memcpy(text, bytes, text_length);
  text[text_length] = '\0';
  char format[256] = "";
  if (split) {
    std::size_t format_length = size - text_length - 1;
    if (format_length > sizeof format - 1) format_length = sizeof format - 1;
    std::memcpy(format, split + 1, format_length);
    format[format_length] = '\0';
  }

  qmt::msgfile_tables_new(2);
  qmt::msgfile_add_record(0, 7, text, static_cast<std::uint8_t>(text_length & 1));
  auto* sentinel = static_cast<char*>(qmt::mem_alloc(1, "fuzz", 0));
  sentinel[0] = '\0';
  qmt::msgfile_add_record(1, qmt::MSG_LIST_MAX, sentinel, 0);
  qmt::msg_set_loaded();

  const qmt::msg_value values[] = {42, "text", 3.5, 'c', 4000000000UL, qmt::msg_value::message(7),
                                   -1L, 1.25L, static_cast<const void*>(format), 7};
  char buffer[600];
  for (std::uint32_t size_given : {1u, 17u, static_cast<std::uint32_t>(sizeof buffer)}) {
    qmt::msg_load_va_arg(7, buffer, size_given, format, values);
    if (std::strlen(buffer) >= size_given) __builtin_trap();
  }
  (void)qmt::msg_load_ptr(7);
  qmt::msgfile_unload();
  return 0;
}
