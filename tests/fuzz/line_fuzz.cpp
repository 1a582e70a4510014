// Fuzz target: the receiving side of the line forms. The input is received as a status
// line and as a requirement line of exactly its size (from a heap block of that size, so
// a read past it is caught), the status is checked for what it may hold, and is then sent
// into a buffer of a size chosen from the input, which must not be written past. A line
// that went out whole must come back as the same line: sending what arrived is stable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "diag/calltree.h"
#include "status/require.h"
#include "status/status.h"
#include "status/status_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

qmt::status_desc* received = nullptr;
qmt::status_desc* again = nullptr;

void check_slot(const qmt::status_message& m) {
  if (m.repl_count > qmt::MSG_MAX_REPLACEMENTS) __builtin_trap();
  const char* at = m.repl_buffer;
  for (std::uint32_t i = 0; i < m.repl_count; ++i) {
    if (m.repl_list[i] != at) __builtin_trap();
    at += std::strlen(at) + 1;
    if (at > m.repl_buffer + m.repl_buffer_size) __builtin_trap();
  }
}

void check_status(const qmt::status_desc* d) {
  for (const qmt::status_message* m : {&d->primary, &d->advanced, &d->info, &d->log}) check_slot(*m);
  if (d->file_name != nullptr || d->call_trace->call_index > qmt::CALLTREE_MAX_CALLS) __builtin_trap();
}

// A buffer size from the input's own bytes, up to a little beyond the input's size.
std::uint32_t chosen_size(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash % static_cast<std::uint32_t>(size + 64);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmt_fuzz::start_program_trace();
  received = qmt::status_new();
  again = qmt::status_new();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line_size = static_cast<std::uint32_t>(size);
  std::unique_ptr<std::uint8_t[]> line(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(line.get(), data, size);

  std::uint32_t converted = 0;
  qmt::status_convert_req_from_line(received, line.get(), line_size, &converted);
  if (converted > line_size) __builtin_trap();
  if (received->require_desc && received->require_desc->length > qmt::REQUIRE_MAX_CODES) __builtin_trap();

  qmt::status_convert_from_line(received, line.get(), line_size, &converted);
  if (converted > line_size) __builtin_trap();
  check_status(received);

  const std::uint32_t out_size = chosen_size(data, size);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[out_size ? out_size : 1]);
  std::uint32_t sent = 0;
  qmt::status_convert_to_line(received, out.get(), out_size, &sent);
  if (sent > out_size) __builtin_trap();

  // A whole line is canonical: received and sent again, it is the same bytes.
  const std::uint32_t whole = 2 * line_size + 4096;
  std::unique_ptr<std::uint8_t[]> first(new std::uint8_t[whole]);
  std::unique_ptr<std::uint8_t[]> second(new std::uint8_t[whole]);
  std::uint32_t first_size = 0;
  std::uint32_t second_size = 0;
  qmt::status_convert_to_line(received, first.get(), whole, &first_size);
  qmt::status_convert_from_line(again, first.get(), first_size, &converted);
  if (converted != first_size) __builtin_trap();
  check_status(again);
  qmt::status_convert_to_line(again, second.get(), whole, &second_size);
  if (second_size != first_size || std::memcmp(first.get(), second.get(), first_size) != 0) __builtin_trap();
  qmt_fuzz::require_balanced_trace();
  return 0;
}
