// genlog: writes a log of any number of realistic status records for the benchmark.
// Every record goes through the library's status_save behind its record marker, so the
// log has exactly the bytes an endpoint would write. The records are drawn from a small
// random generator of our own, so one count and one seed always give the same log.
//
//   genlog COUNT SEED LOG [SHAPE]
//
// SHAPE realistic (the default), each record: a location, a return code, capture and
// receive times (a few seconds apart, now and then missing), a primary message with as
// many replacement texts as its catalog text has markers, often an advanced message
// naming a file, sometimes an info or a log message, a source module and line, and a call
// trace of 3 to 12 names. Replacement texts are 10 to 200 characters: words with blanks
// or long path names without any.
// SHAPE short: the same without replacement texts (messages without markers, no advanced
// or log message) and a call trace of 3 names.
// SHAPE large: all four messages with two texts of 200 characters each and 12 names.
// SHAPE spread: the realistic messages with 0 to 9 replacement texts of 10 to 200
// characters each (as many as fit the slot's buffer), whatever their catalog text's
// markers, call traces of 3 to 12 names, and capture times spread over the years 1995 to
// 2024 in no order, so that records seldom share a time or even an hour.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/copyrite.h"
#include "diag/calltree.h"
#include "status/status.h"
#include "status/status_record.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace {

// splitmix64: small, fast and the same on every platform.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from low to high, both included.
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(next() % (high - low + 1));
  }
  bool percent(std::uint32_t p) { return between(1, 100) <= p; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[between(0, N - 1)];
  }
};

// Catalog messages a log may hold, with the number of replacement texts each takes.
struct Message {
  qmt::msg_index_t index;
  std::uint32_t texts;
};
constexpr Message kPrimary[] = {{101, 0}, {102, 2}, {104, 2}, {110, 0}, {111, 0}, {112, 0}, {113, 0},
                                {114, 0}, {116, 2}, {117, 2}, {118, 2}, {119, 2}, {125, 2}, {134, 0},
                                {173, 2}, {345, 2}, {316, 0}, {2354, 0}};
constexpr Message kAdvanced[] = {{1000, 1}};
constexpr Message kInfo[] = {{2353, 0}};
constexpr Message kLog[] = {{104, 2}, {2355, 0}, {102, 2}};

// The short shape's messages carry no texts; the large shape's carry two each.
constexpr Message kWithoutTexts[] = {{101, 0}, {110, 0}, {111, 0}, {112, 0}, {113, 0}, {114, 0}, {134, 0}, {316, 0}};
constexpr Message kTwoTexts[] = {{102, 2}, {104, 2}, {116, 2}, {117, 2}, {118, 2}, {125, 2}, {173, 2}, {345, 2}};

enum class Shape { realistic, short_records, large, spread };

constexpr qmt::rc_t kReturnCodes[] = {1, 7, 9, 13, 16};

const char* const kWords[] = {"the",     "file",   "endpoint", "script",  "connection", "partner", "was",
                              "refused", "timeout", "network", "stack",   "reported",   "error",   "while",
                              "sending", "data",   "buffer",   "pair",    "test",       "run",     "stopped",
                              "device",  "not",    "ready",    "retry",   "after",      "seconds", "address",
                              "port",    "closed", "by",       "remote",  "host",       "memory",  "queue"};
const char* const kDirectories[] = {"var", "lib", "endpoint", "scripts", "etc", "opt", "torvanex", "data",
                                    "results", "tmp", "runs", "2001-03-14", "pairs", "console"};
const char* const kModules[] = {"sendrecv", "script", "console", "runtest", "endpoint", "pairs",  "config",
                                "timer",    "stack",  "master",  "connect", "results",  "msgfile"};
const char* const kVersions[] = {"V4.2, 18-Aug-00", "V4.2, 02-Oct-00", "V4.2, 11-Jan-01", "V4.3, 27-Feb-01"};
const char* const kOperations[] = {"main",         "run_test",      "send_pairs",   "buffer_alloc", "endpoint_accept",
                                   "script_load",  "file_open",     "config_read",  "master_loop",  "runtest_stop",
                                   "pair_connect", "stack_send",    "stack_receive", "timer_wait",  "results_write",
                                   "msg_load",     "status_capture", "file_read",   "queue_put",    "contact_find"};

// Blank-separated words, cut to length characters.
std::string words_text(Random& r, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += r.pick(kWords);
  }
  text.resize(length);
  if (text.back() == ' ') text.back() = 'x';
  return text;
}

// A path name without blanks, cut to length characters.
std::string path_text(Random& r, std::size_t length) {
  std::string text;
  while (text.size() < length) text += std::string("/") + r.pick(kDirectories);
  text.resize(length);
  return text;
}

std::string replacement_text(Random& r, std::size_t length) {
  return r.percent(30) ? path_text(r, length) : words_text(r, length);
}

// Fills slot with message m and fresh replacement texts (at most 2 of 200 characters, so
// they fit the slot's buffer with their terminators).
void fill_message(Random& r, qmt::status_message* slot, const Message& m, Shape shape) {
  slot->index = m.index;
  std::size_t offset = 0;
  for (std::uint32_t k = 0; k < m.texts; ++k) {
    std::string text = replacement_text(r, shape == Shape::large ? 200 : r.between(10, 200));
    std::memcpy(slot->repl_buffer + offset, text.c_str(), text.size() + 1);
    offset += text.size() + 1;
  }
  slot->repl_count = m.texts;
  qmt::status_message_rebuild_list(slot);
}

// The spread shape's message: 0 to 9 texts of 10 to 200 characters, as many of them as
// fit the slot's buffer with their terminators (a text that does not fit ends the list).
void fill_spread_message(Random& r, qmt::status_message* slot, const Message& m) {
  slot->index = m.index;
  std::uint32_t wanted = r.between(0, 9);
  std::size_t offset = 0;
  std::uint32_t count = 0;
  for (; count < wanted; ++count) {
    std::string text = replacement_text(r, r.between(10, 200));
    if (offset + text.size() + 1 > slot->repl_buffer_size) break;
    std::memcpy(slot->repl_buffer + offset, text.c_str(), text.size() + 1);
    offset += text.size() + 1;
  }
  if (count == 0) slot->repl_buffer[0] = '\0';
  slot->repl_count = count;
  qmt::status_message_rebuild_list(slot);
}

void clear_message(qmt::status_message* slot) {
  slot->index = qmt::MSG_UNINITIALIZED;
  slot->repl_count = 0;
  slot->repl_buffer[0] = '\0';
}

// The texts a record refers to: its source name and its trace names.
struct RecordTexts {
  std::string source;
  std::vector<std::string> trace;
};

// From 1995-01-01 to 2024-12-31, UTC.
constexpr std::uint32_t kSpreadFirst = 788918400;
constexpr std::uint32_t kSpreadLast = 1735689599;

void fill_times(Random& r, qmt::status_desc* s, std::int32_t* clock, Shape shape) {
  if (shape == Shape::spread)
    *clock = static_cast<std::int32_t>(r.between(kSpreadFirst, kSpreadLast));
  else
    *clock += static_cast<std::int32_t>(r.between(0, 3));
  s->capture_time = r.percent(5) ? 0 : *clock;
  s->receive_time = r.percent(20) ? 0 : *clock + static_cast<std::int32_t>(r.between(0, 2));
}

void fill_trace(Random& r, qmt::status_desc* s, RecordTexts* texts, std::uint32_t names) {
  texts->trace.assign(names, std::string());
  for (std::uint32_t k = 0; k < names; ++k) {
    texts->trace[k] = k == 0 ? "main" : r.pick(kOperations);
    s->call_trace->names[k] = texts->trace[k].c_str();
  }
  s->call_trace->call_index = names;
}

void fill_slots(Random& r, qmt::status_desc* s, Shape shape) {
  switch (shape) {
    case Shape::short_records:
      fill_message(r, &s->primary, r.pick(kWithoutTexts), shape);
      clear_message(&s->advanced);
      if (r.percent(30)) fill_message(r, &s->info, r.pick(kInfo), shape); else clear_message(&s->info);
      clear_message(&s->log);
      return;
    case Shape::large:
      for (qmt::status_message* slot : {&s->primary, &s->advanced, &s->info, &s->log})
        fill_message(r, slot, r.pick(kTwoTexts), shape);
      return;
    case Shape::spread:
      fill_spread_message(r, &s->primary, r.pick(kPrimary));
      if (r.percent(30)) fill_spread_message(r, &s->advanced, r.pick(kAdvanced)); else clear_message(&s->advanced);
      if (r.percent(20)) fill_spread_message(r, &s->info, r.pick(kInfo)); else clear_message(&s->info);
      if (r.percent(20)) fill_spread_message(r, &s->log, r.pick(kLog)); else clear_message(&s->log);
      return;
    case Shape::realistic:
      fill_message(r, &s->primary, r.pick(kPrimary), shape);
      if (r.percent(60)) fill_message(r, &s->advanced, r.pick(kAdvanced), shape); else clear_message(&s->advanced);
      if (r.percent(30)) fill_message(r, &s->info, r.pick(kInfo), shape); else clear_message(&s->info);
      if (r.percent(30)) fill_message(r, &s->log, r.pick(kLog), shape); else clear_message(&s->log);
      return;
  }
}

void fill_record(Random& r, qmt::status_desc* s, RecordTexts* texts, std::int32_t* clock, Shape shape) {
  s->location = static_cast<std::uint8_t>(r.between(qmt::STATUS_LOCATION_CONSOLE, qmt::STATUS_LOCATION_MASTER));
  s->return_code = r.pick(kReturnCodes);
  fill_times(r, s, clock, shape);
  fill_slots(r, s, shape);
  // One draw after the other: the operands of + are evaluated in any order, which would
  // make the log depend on the compiler.
  const auto& version = r.pick(kVersions);
  const auto& module = r.pick(kModules);
  texts->source = std::string("&(#) ") + module + ".cpp " + version;
  s->file_name = texts->source.c_str();
  s->file_line = static_cast<std::int16_t>(r.between(1, 9999));
  std::uint32_t names = shape == Shape::short_records ? 3 : shape == Shape::large ? 12 : r.between(3, 12);
  fill_trace(r, s, texts, names);
}

int fail(const char* what) {
  std::fprintf(stderr, "genlog: %s\n", what);
  return 1;
}

// Writes count records to the open file; false at the first failed write.
bool write_records(unsigned long count, std::uint64_t seed, Shape shape, qmt::file_desc* file,
                   qmt::status_desc* failure) {
  qmt::status_desc* record = qmt::status_new();
  if (!record) return false;
  Random r{seed};
  RecordTexts texts;
  std::int32_t clock = 984562013;  // 2001-03-14T09:26:53Z
  bool ok = true;
  for (unsigned long i = 0; ok && i < count; ++i) {
    fill_record(r, record, &texts, &clock, shape);
    ok = qmt::file_write(file, qmt::record_marker_get(0), qmt::RECORD_MARKER_SIZE, failure) == qmt::QMT_RC_OKAY &&
         qmt::status_save(record, file, failure) == qmt::QMT_RC_OKAY;
  }
  // The descriptor refers to texts it does not own; it lets go of them first.
  record->file_name = nullptr;
  record->call_trace->call_index = 0;
  qmt::status_delete(record);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return fail("usage: genlog COUNT SEED LOG [realistic|short|large|spread]");
  char* end = nullptr;
  unsigned long count = std::strtoul(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0') return fail("COUNT must be a number");
  std::uint64_t seed = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0') return fail("SEED must be a number");
  Shape shape = Shape::realistic;
  const char* shape_name = argc == 5 ? argv[4] : "realistic";
  if (std::strcmp(shape_name, "short") == 0)
    shape = Shape::short_records;
  else if (std::strcmp(shape_name, "large") == 0)
    shape = Shape::large;
  else if (std::strcmp(shape_name, "spread") == 0)
    shape = Shape::spread;
  else if (std::strcmp(shape_name, "realistic") != 0)
    return fail("SHAPE must be realistic, short, large or spread");

  qmt::calltree_init();
  qmt::status_desc* failure = qmt::status_new();
  qmt::filespec_desc* name = qmt::filespec_new();
  qmt::file_desc* file = qmt::file_new();
  if (!failure || !name || !file) return fail("out of memory");
  qmt::status_set_location(failure, qmt::STATUS_LOCATION_CONSOLE);
  if (qmt::filespec_set_filespec_safe(name, argv[3], failure) != qmt::QMT_RC_OKAY) return fail("log name too long");
  if (qmt::file_open(file, name, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, 0, failure) != qmt::QMT_RC_OKAY)
    return fail("cannot create the log");
  bool ok = write_records(count, seed, shape, file, failure);
  ok = qmt::file_close(file, failure) == qmt::QMT_RC_OKAY && ok;
  qmt::file_delete(file);
  qmt::filespec_delete(name);
  qmt::status_delete(failure);
  return ok ? 0 : fail("cannot write the log");
}
