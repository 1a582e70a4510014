// The C interface against the log tool's own reading: the same records with every field,
// the same damage and the same stretches skipped, on the example log, generated logs and
// the mutated set; prtrec's report; misuse that must give an error code; follow; two
// handles on two threads; and nothing written to a file or standard error on the way.
#include <prtrec/log.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"
#include "tools/qmtlog/logread.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

constexpr int kMutants = qmt_test::kSanitized ? 300 : 1500;

class CInterface : public qmt_test::TempDirTest {};

// A log as both readers see it: its records' fields in one text each, and the skipped
// stretches.
struct Reading {
  std::vector<std::string> records;
  std::vector<std::string> skipped;
  bool damaged = false;
  std::string failure;
};

std::string field_line(std::uint64_t offset, std::uint64_t size, int location, std::int32_t capture,
                       std::int32_t receive, int code, const std::vector<int>& numbers,
                       const std::vector<std::vector<std::string>>& texts, const std::string& source, std::int32_t line,
                       const std::vector<std::string>& trace) {
  std::string out = std::to_string(offset) + "+" + std::to_string(size) + " loc " + std::to_string(location) + " t " +
                    std::to_string(capture) + "/" + std::to_string(receive) + " rc " + std::to_string(code);
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    out += " m" + std::to_string(numbers[k]);
    for (const std::string& t : texts[k]) out += "[" + t + "]";
  }
  out += " src[" + source + "]:" + std::to_string(line);
  for (const std::string& t : trace) out += " <" + t + ">";
  return out;
}

Reading tool_reading(const std::string& path) {
  Reading r;
  std::function<void(const qmtlog::Skipped&)> on_skip = [&r](const qmtlog::Skipped& s) {
    r.skipped.push_back(std::to_string(s.offset) + "+" + std::to_string(s.bytes));
  };
  qmtlog::ReadResult result = qmtlog::read_log(
      path,
      [&r](const qmtlog::Record& x, std::uint64_t, std::uint64_t offset) {
        std::vector<std::vector<std::string>> texts = {x.primary.texts, x.advanced.texts, x.info.texts, x.log.texts};
        r.records.push_back(field_line(offset, x.entry_size, x.location, x.capture_time, x.receive_time, x.return_code,
                                       {x.primary.index, x.advanced.index, x.info.index, x.log.index}, texts, x.source,
                                       x.line, x.trace));
      },
      &on_skip);
  r.damaged = result.damaged;
  return r;
}

std::string text_of(prtrec_log* log, int part, unsigned i) {
  const char* text = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(prtrec_log_text(log, part, i, &text, &length), PRTREC_OK);
  return text ? std::string(text, length) : std::string();
}

std::string interface_line(prtrec_log* log) {
  prtrec_record r{};
  EXPECT_EQ(prtrec_log_record(log, &r), PRTREC_OK);
  std::vector<int> numbers;
  std::vector<std::vector<std::string>> texts(4);
  for (int k = 0; k < 4; ++k) {
    numbers.push_back(r.message[k].number);
    for (unsigned i = 0; i < r.message[k].text_count; ++i) texts[k].push_back(text_of(log, k, i));
  }
  std::vector<std::string> trace;
  for (unsigned i = 0; i < r.trace_count; ++i) trace.push_back(text_of(log, PRTREC_TRACE, i));
  return field_line(r.offset, r.size, r.location, r.capture_time, r.receive_time, r.return_code, numbers, texts,
                    std::string(r.source, r.source_length), r.line, trace);
}

Reading interface_reading(const std::string& path, unsigned options = 0) {
  Reading r;
  prtrec_log* log = prtrec_log_new();
  EXPECT_NE(log, nullptr);
  int rc = prtrec_log_open(log, path.c_str(), nullptr, options);
  EXPECT_EQ(rc, PRTREC_OK) << prtrec_log_error(log);
  while (rc == PRTREC_OK) {
    rc = prtrec_log_next(log);
    if (rc == 1) {
      r.records.push_back(interface_line(log));
      rc = PRTREC_OK;
      continue;
    }
    if (rc != PRTREC_E_DAMAGED) break;
    r.damaged = true;
    prtrec_damage d{};
    EXPECT_EQ(prtrec_log_damage(log, &d), PRTREC_OK);
    EXPECT_NE(std::strlen(d.reason), 0u);
    std::uint64_t found = 0;
    rc = prtrec_log_resync(log, &found);
    if (rc != PRTREC_OK) break;
    EXPECT_EQ(prtrec_log_damage(log, &d), PRTREC_OK);
    EXPECT_EQ(found, d.offset + d.skipped);
    r.skipped.push_back(std::to_string(d.offset) + "+" + std::to_string(d.skipped));
  }
  if (rc < 0 && rc != PRTREC_E_GAVE_UP) r.failure = prtrec_log_error(log);
  prtrec_log_free(log);
  return r;
}

std::uint64_t take(const unsigned char*& p, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= std::uint64_t{*p++} << (8 * k);
  return v;
}

std::string take_text(const unsigned char*& p) {
  std::size_t n = take(p, 4);
  std::string text(reinterpret_cast<const char*>(p), n);
  EXPECT_EQ(p[n], 0);
  p += n + 1;
  return text;
}

// What one read of many records gave: records to take, a read to make again (the text
// buffer was too small and is twice as large now, or damage was resynced past and noted
// in *r), or the end of the reading (with the failure noted, where there was one).
enum class Batch { kRecords, kAgain, kEnd };
Batch batch_result(prtrec_log* log, int rc, unsigned count, std::vector<unsigned char>* texts, Reading* r) {
  if (rc == PRTREC_E_RANGE) {
    EXPECT_EQ(count, 0u);
    texts->resize(texts->size() * 2);
    return Batch::kAgain;
  }
  if (rc == PRTREC_E_DAMAGED) {
    r->damaged = true;
    prtrec_damage d{};
    EXPECT_EQ(prtrec_log_damage(log, &d), PRTREC_OK);
    if (prtrec_log_resync(log, nullptr) != PRTREC_OK) return Batch::kEnd;
    EXPECT_EQ(prtrec_log_damage(log, &d), PRTREC_OK);
    r->skipped.push_back(std::to_string(d.offset) + "+" + std::to_string(d.skipped));
    return Batch::kAgain;
  }
  if (rc != 1) {
    if (rc < 0 && rc != PRTREC_E_GAVE_UP) r->failure = prtrec_log_error(log);
    return Batch::kEnd;
  }
  EXPECT_GT(count, 0u);
  return Batch::kRecords;
}

// As interface_reading through prtrec_log_read with a buffer of size bytes: the records
// decoded from their pieces, and in *expanded each slot expanded from them with the
// built catalog (held against prtrec_log_expand of a reading by steps).
Reading batch_reading(const std::string& path, std::size_t size, std::vector<std::string>* expanded) {
  Reading r;
  static prtrec_catalog* catalog = prtrec_catalog_open(QMT_PROGRAM_DIR "/lqmt.msg", nullptr, nullptr, 0);
  prtrec_log* log = prtrec_log_new();
  EXPECT_EQ(prtrec_log_open(log, path.c_str(), nullptr, 0), PRTREC_OK);
  std::vector<unsigned char> buffer(size);
  for (;;) {
    std::size_t used = 0;
    unsigned count = 0;
    int rc = prtrec_log_read(log, buffer.data(), buffer.size(), &used, &count);
    Batch got = batch_result(log, rc, count, &buffer, &r);
    if (got == Batch::kAgain) continue;
    if (got == Batch::kEnd) break;
    const unsigned char* p = buffer.data();
    for (unsigned k = 0; k < count; ++k) {
      const unsigned char* start = p;
      std::size_t piece = take(p, 4);
      std::uint64_t offset = take(p, 8), bytes = take(p, 8);
      auto capture = static_cast<std::int32_t>(take(p, 4)), receive = static_cast<std::int32_t>(take(p, 4));
      int location = static_cast<int>(take(p, 4)), code = static_cast<int>(take(p, 4));
      auto line = static_cast<std::int32_t>(take(p, 4));
      std::vector<int> numbers, currents;
      std::vector<unsigned> counts;
      for (int slot = 0; slot < 4; ++slot) {
        numbers.push_back(static_cast<int>(take(p, 4)));
        currents.push_back(static_cast<int>(take(p, 4)));
        counts.push_back(static_cast<unsigned>(take(p, 4)));
      }
      unsigned trace_count = static_cast<unsigned>(take(p, 4));
      std::vector<std::vector<std::string>> texts(4);
      for (int slot = 0; slot < 4; ++slot)
        for (unsigned i = 0; i < counts[slot]; ++i) texts[slot].push_back(take_text(p));
      std::vector<std::string> trace;
      for (unsigned i = 0; i < trace_count; ++i) trace.push_back(take_text(p));
      std::string source = take_text(p);
      for (int slot = 0; slot < 4; ++slot) {
        std::vector<const char*> list;
        for (const std::string& t : texts[slot]) list.push_back(t.c_str());
        char text[41000];
        if (numbers[slot] == 0 ||
            prtrec_catalog_expand(catalog, currents[slot], list.data(), static_cast<unsigned>(list.size()), text,
                                  sizeof text, nullptr) != PRTREC_OK)
          expanded->emplace_back();
        else
          expanded->emplace_back(text);
      }
      EXPECT_EQ(static_cast<std::size_t>(p - start), piece);
      r.records.push_back(
          field_line(offset, bytes, location, capture, receive, code, numbers, texts, source, line, trace));
    }
    EXPECT_LE(static_cast<std::size_t>(p - buffer.data()), used);
  }
  prtrec_log_free(log);
  return r;
}

// As interface_reading through prtrec_log_read_batch with room for max records and size
// bytes of texts, each record's texts taken from where its fields say.
Reading array_reading(const std::string& path, unsigned max, std::size_t size) {
  Reading r;
  prtrec_log* log = prtrec_log_new();
  EXPECT_EQ(prtrec_log_open(log, path.c_str(), nullptr, 0), PRTREC_OK);
  std::vector<prtrec_batch_record> records(max);
  std::vector<unsigned char> texts(size);
  for (;;) {
    std::size_t used = 0;
    unsigned count = 0;
    int rc = prtrec_log_read_batch(log, records.data(), max, texts.data(), texts.size(), &used, &count);
    Batch got = batch_result(log, rc, count, &texts, &r);
    if (got == Batch::kAgain) continue;
    if (got == Batch::kEnd) break;
    EXPECT_LE(count, max);
    for (unsigned k = 0; k < count; ++k) {
      const prtrec_batch_record& e = records[k];
      EXPECT_LE(std::size_t{e.packed_offset} + e.packed_length, used);
      const unsigned char* p = texts.data() + e.packed_offset;
      std::vector<int> numbers, currents;
      std::vector<std::vector<std::string>> slot_texts(4);
      for (int slot = 0; slot < 4; ++slot) {
        numbers.push_back(e.message[slot].number);
        currents.push_back(e.message[slot].current_number);
        for (unsigned i = 0; i < e.message[slot].text_count; ++i) slot_texts[slot].push_back(take_text(p));
      }
      std::vector<std::string> trace;
      for (unsigned i = 0; i < e.trace_count; ++i) trace.push_back(take_text(p));
      std::string source = take_text(p);
      EXPECT_EQ(p, texts.data() + e.packed_offset + e.packed_length);
      r.records.push_back(field_line(e.offset, e.size, e.location, e.capture_time, e.receive_time, e.return_code,
                                     numbers, slot_texts, source, e.line, trace));
    }
  }
  prtrec_log_free(log);
  return r;
}

// The expansions of every slot of every record, by steps.
std::vector<std::string> stepped_expansions(const std::string& path) {
  std::vector<std::string> out;
  prtrec_log* log = prtrec_log_new();
  EXPECT_EQ(prtrec_log_open(log, path.c_str(), nullptr, 0), PRTREC_OK);
  std::vector<char> text(41000);
  for (;;) {
    int rc = prtrec_log_next(log);
    if (rc == PRTREC_E_DAMAGED) {
      if (prtrec_log_resync(log, nullptr) != PRTREC_OK) break;
      continue;
    }
    if (rc != 1) break;
    for (int slot = 0; slot < 4; ++slot) {
      prtrec_record r{};
      prtrec_log_record(log, &r);
      if (r.message[slot].number == 0 || prtrec_log_expand(log, slot, text.data(), text.size(), nullptr) != PRTREC_OK)
        out.emplace_back();
      else
        out.emplace_back(text.data());
    }
  }
  prtrec_log_free(log);
  return out;
}

void expect_same_reading(const std::string& path, const std::string& what) {
  Reading tool = tool_reading(path);
  Reading lib = interface_reading(path);
  EXPECT_EQ(lib.failure, "") << what;
  EXPECT_EQ(lib.records, tool.records) << what;
  EXPECT_EQ(lib.skipped, tool.skipped) << what;
  EXPECT_EQ(lib.damaged, tool.damaged) << what;
}

std::string genlog(int count, int seed, const std::string& shape) {
  std::string path = "gen-" + shape + "-" + std::to_string(count) + ".log";
  std::string command = std::string(QMT_PROGRAM_DIR "/genlog ") + std::to_string(count) + " " + std::to_string(seed) +
                        " " + path + " " + shape;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// Every field of every record, and every stretch a resync skips, as the log tool reads
// them; no file and no standard-error output on the way (the library's checks of odd
// fields go to the callback, which is not set).
TEST_F(CInterface, ReadsEveryLogAsTheLogToolDoes) {
  qmt_test::StreamCapture err(stderr);
  expect_same_reading(QMT_EXAMPLE_DIR "/sample.log", "sample.log");
  for (const char* shape : {"short", "realistic", "large"}) {
    std::string path = genlog(300, 7, shape);
    expect_same_reading(path, shape);
    std::vector<std::string> expanded;
    EXPECT_EQ(batch_reading(path, 1 << 16, &expanded).records, tool_reading(path).records) << shape;
    EXPECT_EQ(expanded, stepped_expansions(path)) << shape;
    EXPECT_EQ(array_reading(path, 7, 1 << 16).records, tool_reading(path).records) << shape;
  }
  std::string original = read_file(QMT_EXAMPLE_DIR "/sample.log") + read_file(genlog(20, 3, "realistic"));
  qmt_test::LogMutator mutator(20270102);
  int damaged = 0;
  for (int i = 0; i < kMutants; ++i) {
    write_file("mutant.log", mutator.mutate(original));
    Reading lib = interface_reading("mutant.log");
    damaged += lib.damaged;
    Reading tool = tool_reading("mutant.log");
    EXPECT_EQ(lib.records, tool.records) << "mutant " << i;
    EXPECT_EQ(lib.skipped, tool.skipped) << "mutant " << i;
    EXPECT_EQ(lib.failure, "") << "mutant " << i;
    // Many records at a time, in a buffer too small for some: the same records, and each
    // slot expanded from the texts it stores alone (a mutated number may ask for more).
    std::vector<std::string> expanded;
    Reading batch = batch_reading("mutant.log", 200 + static_cast<std::size_t>(i % 700), &expanded);
    EXPECT_EQ(expanded, stepped_expansions("mutant.log")) << "mutant " << i;
    if (i % 10 == 0) {
      EXPECT_EQ(batch.records, tool.records) << "mutant " << i;
      EXPECT_EQ(batch.skipped, tool.skipped) << "mutant " << i;
      // In arrays of few records with little room for texts: the same again.
      Reading array = array_reading("mutant.log", 1 + static_cast<unsigned>(i % 5), 100 + static_cast<std::size_t>(i % 700));
      EXPECT_EQ(array.records, tool.records) << "mutant " << i;
      EXPECT_EQ(array.skipped, tool.skipped) << "mutant " << i;
      EXPECT_EQ(array.failure, "") << "mutant " << i;
    }
  }
  EXPECT_GT(damaged, kMutants / 4);
  EXPECT_EQ(err.finish(), "");
  EXPECT_FALSE(qmt_test::file_exists("assert.err"));
}

TEST_F(CInterface, DiagnosticsGoToTheCallbackOnly) {
  // A record whose source line is 0 loads with a check failed; the tool only notes it.
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  qmt_test::LogMutator mutator(5);
  std::vector<std::string> seen;
  qmt_test::StreamCapture err(stderr);
  for (int i = 0; i < 200 && seen.empty(); ++i) {
    write_file("odd.log", mutator.mutate(sample));
    prtrec_log* log = prtrec_log_new();
    prtrec_log_set_diagnostics(
        log, [](void* ctx, const char* text) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); }, &seen);
    ASSERT_EQ(prtrec_log_open(log, "odd.log", nullptr, 0), PRTREC_OK);
    char report[40100];
    while (prtrec_log_next(log) == 1) (void)prtrec_log_report(log, report, sizeof report, nullptr);
    prtrec_log_free(log);
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].find("failed check"), std::string::npos) << seen[0];
  EXPECT_EQ(err.finish(), "");
  EXPECT_FALSE(qmt_test::file_exists("assert.err"));
}

std::string run_output(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  std::size_t n;
  while (p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (p) pclose(p);
  return out;
}

// The reports are prtrec's, record for record, with the same catalog.
TEST_F(CInterface, ReportsArePrtrecs) {
  std::string path = genlog(200, 11, "realistic");
  setenv("TZ", "UTC", 1);
  std::string printed = run_output(std::string(QMT_PROGRAM_DIR "/prtrec ") + path);
  prtrec_log* log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open(log, path.c_str(), nullptr, 0), PRTREC_OK);
  std::string reports;
  std::vector<char> buffer(40100);
  int records = 0;
  while (prtrec_log_next(log) == 1) {
    std::size_t needed = 0;
    ASSERT_EQ(prtrec_log_report(log, buffer.data(), buffer.size(), &needed), PRTREC_OK) << prtrec_log_error(log);
    EXPECT_EQ(needed, std::strlen(buffer.data()) + 1);
    reports += buffer.data();
    ++records;
  }
  prtrec_log_free(log);
  EXPECT_EQ(records, 200);
  ASSERT_GE(printed.size(), reports.size());
  EXPECT_EQ(printed.substr(printed.size() - reports.size()), reports);
}

// A report that fills the whole room a report has: the record's message comes from a
// caller's catalog whose text for it is longer than that room, so the report is cut
// where the room ends. Its text comes whole, the separator line first and a line feed
// last, in a buffer of exactly the size it needs, and is refused in one byte less.
TEST_F(CInterface, AReportOfTheLargestSizeComesWhole) {
  const std::size_t full = 24 + 40000;  // the separator line, then the report's whole room
  std::string words;
  while (words.size() < 41000) words += "endless words ";
  write_file("long.msg", qmt_test::catalog_file({{4, "1000", 0}, {101, words, 1}, {32000, "", 0}}));
  qmt_test::RawEntry entry;
  entry.primary = {101, {}};
  entry.source = "big.cpp";
  entry.trace = {"main"};
  write_file("big.log", qmt_test::log_entry(entry));
  int error = 0;
  char why[200] = "";
  prtrec_catalog* catalog = prtrec_catalog_open("long.msg", &error, why, sizeof why);
  ASSERT_NE(catalog, nullptr) << why;
  prtrec_log* log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_set_catalog(log, catalog), PRTREC_OK);
  ASSERT_EQ(prtrec_log_open(log, "big.log", nullptr, 0), PRTREC_OK);
  ASSERT_EQ(prtrec_log_next(log), 1);
  std::vector<char> text(full + 1);
  std::size_t needed = 0;
  EXPECT_EQ(prtrec_log_report(log, text.data(), full, &needed), PRTREC_E_RANGE);
  EXPECT_EQ(needed, full + 1);
  ASSERT_EQ(prtrec_log_report(log, text.data(), text.size(), &needed), PRTREC_OK) << prtrec_log_error(log);
  const std::string report(text.data());
  ASSERT_EQ(report.size(), full);
  EXPECT_EQ(report.substr(0, 24), "=======================\n");
  EXPECT_NE(report.find("QMT0101: endless words"), std::string::npos) << report.substr(0, 200);
  EXPECT_EQ(report.back(), '\n');
  prtrec_log_free(log);
  prtrec_catalog_close(catalog);
}

// A message longer than an expansion's room is cut where the log tool cuts it: 39,999
// bytes and the terminator.
TEST_F(CInterface, AnExpansionLongerThanItsRoomIsCutAsTheLogToolCutsIt) {
  write_file("long.msg", qmt_test::catalog_file({{4, "1000", 0}, {500, std::string(45000, 'm'), 0}, {32000, "", 0}}));
  int error = 0;
  char why[200] = "";
  prtrec_catalog* catalog = prtrec_catalog_open("long.msg", &error, why, sizeof why);
  ASSERT_NE(catalog, nullptr) << why;
  std::vector<char> text(50000);
  std::size_t needed = 0;
  ASSERT_EQ(prtrec_catalog_expand(catalog, 500, nullptr, 0, text.data(), text.size(), &needed), PRTREC_OK);
  EXPECT_EQ(std::string(text.data()), std::string(39999, 'm'));
  prtrec_catalog_close(catalog);
}

// Every misuse gives its code: a NULL handle or pointer, a handle with no log open, no
// current record, a buffer too small, a part or slot out of range, a stream asked to seek.
TEST_F(CInterface, MisuseGivesErrorCodes) {
  prtrec_log* closed = prtrec_log_new();
  prtrec_log* open = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open(open, QMT_EXAMPLE_DIR "/sample.log", nullptr, 0), PRTREC_OK);
  ASSERT_EQ(prtrec_log_next(open), 1);
  char small[8];
  char big[41000];
  unsigned char texts[64];
  prtrec_batch_record entries[2];
  std::size_t needed = 0;
  const char* text = nullptr;
  prtrec_record record{};
  prtrec_damage damage{};
  std::uint64_t offset = 0;
  unsigned count = 0;
  std::size_t used = 0;
  struct Case {
    const char* what;
    int got;
    int want;
  } cases[] = {
      {"next NULL", prtrec_log_next(nullptr), PRTREC_E_INVALID},
      {"next closed", prtrec_log_next(closed), PRTREC_E_CLOSED},
      {"open NULL handle", prtrec_log_open(nullptr, "x", nullptr, 0), PRTREC_E_INVALID},
      {"open NULL path", prtrec_log_open(closed, nullptr, nullptr, 0), PRTREC_E_INVALID},
      {"open missing", prtrec_log_open(closed, "missing.log", nullptr, 0), PRTREC_E_OPEN},
      {"open bad option", prtrec_log_open(closed, "x", nullptr, 64), PRTREC_E_INVALID},
      {"open_fd bad fd", prtrec_log_open_fd(closed, 987, nullptr, 0), PRTREC_E_INVALID},
      {"open_fd rotated", prtrec_log_open_fd(closed, 0, nullptr, PRTREC_OPEN_ROTATED), PRTREC_E_INVALID},
      {"record NULL handle", prtrec_log_record(nullptr, &record), PRTREC_E_INVALID},
      {"record closed", prtrec_log_record(closed, &record), PRTREC_E_CLOSED},
      {"record NULL out", prtrec_log_record(open, nullptr), PRTREC_E_INVALID},
      {"text closed", prtrec_log_text(closed, 0, 0, &text, nullptr), PRTREC_E_CLOSED},
      {"text bad part", prtrec_log_text(open, 9, 0, &text, nullptr), PRTREC_E_INVALID},
      {"text bad index", prtrec_log_text(open, PRTREC_TRACE, 99, &text, nullptr), PRTREC_E_INVALID},
      {"text NULL out", prtrec_log_text(open, PRTREC_TRACE, 0, nullptr, nullptr), PRTREC_E_INVALID},
      {"expand small", prtrec_log_expand(open, PRTREC_PRIMARY, small, sizeof small, &needed), PRTREC_E_RANGE},
      {"expand zero", prtrec_log_expand(open, PRTREC_PRIMARY, small, 0, nullptr), PRTREC_E_RANGE},
      {"expand NULL", prtrec_log_expand(open, PRTREC_PRIMARY, nullptr, 10, nullptr), PRTREC_E_INVALID},
      {"expand bad slot", prtrec_log_expand(open, 7, big, sizeof big, nullptr), PRTREC_E_INVALID},
      {"report small", prtrec_log_report(open, small, sizeof small, nullptr), PRTREC_E_RANGE},
      {"report closed", prtrec_log_report(closed, big, sizeof big, nullptr), PRTREC_E_CLOSED},
      {"report NULL", prtrec_log_report(nullptr, big, sizeof big, nullptr), PRTREC_E_INVALID},
      {"damage none", prtrec_log_damage(open, &damage), PRTREC_E_NO_RECORD},
      {"damage NULL", prtrec_log_damage(open, nullptr), PRTREC_E_INVALID},
      {"resync no damage", prtrec_log_resync(open, &offset), PRTREC_E_NO_RECORD},
      {"seek closed", prtrec_log_seek(closed, 0), PRTREC_E_CLOSED},
      {"seek_end NULL", prtrec_log_seek_end(nullptr), PRTREC_E_INVALID},
      {"position NULL", prtrec_log_position(open, nullptr), PRTREC_E_INVALID},
      {"wait closed", prtrec_log_wait(closed, 0), PRTREC_E_CLOSED},
      {"fd NULL", prtrec_log_fd(nullptr), PRTREC_E_INVALID},
      {"set_catalog NULL", prtrec_log_set_catalog(nullptr, nullptr), PRTREC_E_INVALID},
      {"diagnostics NULL", prtrec_log_set_diagnostics(nullptr, nullptr, nullptr), PRTREC_E_INVALID},
      {"close NULL", prtrec_log_close(nullptr), PRTREC_E_INVALID},
      {"lookup NULL", prtrec_catalog_lookup(nullptr, 101, &text), PRTREC_E_INVALID},
      {"read closed", prtrec_log_read(closed, reinterpret_cast<unsigned char*>(big), sizeof big, &used, &count),
       PRTREC_E_CLOSED},
      {"read NULL buffer", prtrec_log_read(open, nullptr, 10, &used, &count), PRTREC_E_INVALID},
      {"read small", prtrec_log_read(open, reinterpret_cast<unsigned char*>(small), sizeof small, &used, &count),
       PRTREC_E_RANGE},
      {"read_batch NULL records", prtrec_log_read_batch(open, nullptr, 1, texts, sizeof texts, &used, &count),
       PRTREC_E_INVALID},
      {"read_batch no room", prtrec_log_read_batch(open, entries, 0, texts, sizeof texts, &used, &count),
       PRTREC_E_INVALID},
      {"read_batch NULL texts", prtrec_log_read_batch(open, entries, 2, nullptr, 10, &used, &count), PRTREC_E_INVALID},
      {"read_batch closed", prtrec_log_read_batch(closed, entries, 2, texts, sizeof texts, &used, &count),
       PRTREC_E_CLOSED},
      {"read_batch small", prtrec_log_read_batch(open, entries, 2, texts, 8, &used, &count), PRTREC_E_RANGE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_GT(needed, sizeof small);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(count, 0u);
  EXPECT_NE(std::string(prtrec_log_error(open)).find(" needs "), std::string::npos) << prtrec_log_error(open);
  // After the end there is no current record.
  while (prtrec_log_next(open) == 1) {
  }
  EXPECT_EQ(prtrec_log_record(open, &record), PRTREC_E_NO_RECORD);
  EXPECT_EQ(prtrec_log_close(open), PRTREC_OK);
  EXPECT_EQ(prtrec_log_close(open), PRTREC_OK);
  EXPECT_EQ(prtrec_log_next(open), PRTREC_E_CLOSED);
  EXPECT_EQ(prtrec_log_label(open), nullptr);
  EXPECT_STRNE(prtrec_log_error(nullptr), "");
  prtrec_log_free(open);
  prtrec_log_free(closed);
  prtrec_log_free(nullptr);
  // A stream cannot seek.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "", 0), 0);
  ::close(fds[1]);
  prtrec_log* stream = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open_fd(stream, fds[0], "pipe", 0), PRTREC_OK) << prtrec_log_error(stream);
  ::close(fds[0]);
  EXPECT_STREQ(prtrec_log_label(stream), "pipe");
  EXPECT_EQ(prtrec_log_seek(stream, 0), PRTREC_E_NOT_SEEKABLE);
  EXPECT_EQ(prtrec_log_next(stream), 0);
  prtrec_log_free(stream);
}

// The message texts: the installed catalog by default (found from the library's own file
// in the build tree's lib/), or one the caller opens; a damaged catalog is refused.
TEST_F(CInterface, CatalogsExpandAndLookUp) {
  int error = 0;
  char why[200];
  prtrec_catalog* catalog = prtrec_catalog_open(QMT_PROGRAM_DIR "/lqmt.msg", &error, why, sizeof why);
  ASSERT_NE(catalog, nullptr) << why;
  const char* text = nullptr;
  EXPECT_EQ(prtrec_catalog_lookup(catalog, 117, &text), PRTREC_OK);
  EXPECT_STREQ(text, "The file was not found (error %1: %2). Check the file name and its directory.");
  EXPECT_EQ(prtrec_catalog_lookup(catalog, 31999, &text), PRTREC_E_CATALOG);
  EXPECT_EQ(prtrec_catalog_lookup(catalog, 70000, &text), PRTREC_E_CATALOG);
  prtrec_catalog* installed = prtrec_catalog_open(nullptr, &error, why, sizeof why);
  ASSERT_NE(installed, nullptr) << why;
  EXPECT_NE(std::strstr(prtrec_catalog_path(installed), "/lib/prtrec/lqmt.msg"), nullptr);

  prtrec_log* log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open(log, QMT_EXAMPLE_DIR "/sample.log", "example", 0), PRTREC_OK);
  ASSERT_EQ(prtrec_log_next(log), 1);
  ASSERT_EQ(prtrec_log_next(log), 1);
  char expanded[2000];
  EXPECT_EQ(prtrec_log_expand(log, PRTREC_PRIMARY, expanded, sizeof expanded, nullptr), PRTREC_OK);
  std::string by_default = expanded;
  EXPECT_EQ(by_default,
            "QMT0117: The file was not found (error 2: No such file or directory). Check the file name and its "
            "directory.\n");
  EXPECT_EQ(prtrec_log_set_catalog(log, catalog), PRTREC_OK);
  EXPECT_EQ(prtrec_log_expand(log, PRTREC_PRIMARY, expanded, sizeof expanded, nullptr), PRTREC_OK);
  EXPECT_EQ(expanded, by_default);
  // A buffer of exactly the size needed holds the text; one byte less is too small.
  std::size_t needed = 0;
  EXPECT_EQ(prtrec_log_expand(log, PRTREC_PRIMARY, expanded, by_default.size() + 1, &needed), PRTREC_OK);
  EXPECT_EQ(needed, by_default.size() + 1);
  EXPECT_EQ(expanded, by_default);
  EXPECT_EQ(prtrec_log_expand(log, PRTREC_PRIMARY, expanded, by_default.size(), &needed), PRTREC_E_RANGE);
  // The same expansion from the slot's number and texts.
  const char* texts[] = {"2", "No such file or directory"};
  EXPECT_EQ(prtrec_catalog_expand(catalog, 117, texts, 2, expanded, sizeof expanded, nullptr), PRTREC_OK);
  EXPECT_EQ(expanded, by_default);
  EXPECT_STREQ(prtrec_log_label(log), "example");
  prtrec_log_free(log);
  prtrec_catalog_close(catalog);
  prtrec_catalog_close(installed);

  write_file("bad.msg", std::string(40, 'x'));
  EXPECT_EQ(prtrec_catalog_open("bad.msg", &error, why, sizeof why), nullptr);
  EXPECT_EQ(error, PRTREC_E_CATALOG);
  EXPECT_EQ(prtrec_catalog_open("none.msg", &error, nullptr, 0), nullptr);
  EXPECT_EQ(error, PRTREC_E_OPEN);
}

// Following: the end of a growing file, a cut last entry that is still being written, a
// wait that times out and one that sees the growth through the descriptor.
TEST_F(CInterface, FollowsAGrowingLog) {
  std::string whole = read_file(QMT_EXAMPLE_DIR "/sample.log");
  std::size_t second = whole.find(qmt_test::kMarker, 4);
  ASSERT_NE(second, std::string::npos);
  write_file("grow.log", whole.substr(0, second + 10));  // a record and a cut one
  prtrec_log* log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open(log, "grow.log", nullptr, PRTREC_OPEN_FOLLOW), PRTREC_OK);
  EXPECT_EQ(prtrec_log_next(log), 1);
  EXPECT_EQ(prtrec_log_next(log), 0);
  EXPECT_GE(prtrec_log_fd(log), 0);
  std::uint64_t at = 0;
  EXPECT_EQ(prtrec_log_position(log, &at), PRTREC_OK);
  EXPECT_EQ(at, second);
  // The cut entry has grown past the position already: the wait says so at once.
  EXPECT_EQ(prtrec_log_wait(log, 0), 1);
  EXPECT_EQ(prtrec_log_next(log), 0);
  std::thread writer([&whole, second] {
    usleep(100000);
    std::FILE* f = std::fopen("grow.log", "ab");
    std::fwrite(whole.data() + second + 10, 1, whole.size() - second - 10, f);
    std::fclose(f);
  });
  EXPECT_EQ(prtrec_log_wait(log, 20000), 1);
  writer.join();
  // The writer is done: its changes made the descriptor readable, and a wait empties it.
  pollfd p{prtrec_log_fd(log), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(prtrec_log_wait(log, 0), 1);
  EXPECT_EQ(poll(&p, 1, 0), 0);
  int more = 0;
  while (prtrec_log_next(log) == 1) ++more;
  EXPECT_EQ(more, 3);
  EXPECT_EQ(prtrec_log_wait(log, 50), 0);
  EXPECT_EQ(prtrec_log_seek(log, 0), PRTREC_OK);
  EXPECT_EQ(prtrec_log_seek_end(log), PRTREC_OK);
  EXPECT_EQ(prtrec_log_position(log, &at), PRTREC_OK);
  EXPECT_EQ(at, whole.size());
  prtrec_log_free(log);

  // Without PRTREC_OPEN_FOLLOW the cut entry is damage at the end of the file.
  write_file("cut.log", whole.substr(0, second + 10));
  log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open(log, "cut.log", nullptr, 0), PRTREC_OK);
  EXPECT_EQ(prtrec_log_next(log), 1);
  EXPECT_EQ(prtrec_log_next(log), PRTREC_E_DAMAGED);
  prtrec_damage d{};
  EXPECT_EQ(prtrec_log_damage(log, &d), PRTREC_OK);
  EXPECT_EQ(d.kind, PRTREC_DAMAGE_CUT);
  EXPECT_EQ(d.offset, second);
  EXPECT_STREQ(d.file, "cut.log");
  prtrec_log_free(log);

  // A field that cannot be read well before the end of the file is no cut entry: the
  // second record of the example (at byte 115) with a text length made too long.
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  sample[135] = '\xff';
  write_file("field.log", sample);
  log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open(log, "field.log", nullptr, 0), PRTREC_OK);
  EXPECT_EQ(prtrec_log_next(log), 1);
  EXPECT_EQ(prtrec_log_next(log), PRTREC_E_DAMAGED);
  EXPECT_EQ(prtrec_log_damage(log, &d), PRTREC_OK);
  EXPECT_EQ(d.kind, PRTREC_DAMAGE_FIELD) << d.reason;
  EXPECT_EQ(d.offset, 115u);
  prtrec_log_free(log);
  // Read many at a time from a stream, which cannot go back: the record before it, then
  // the damage.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], sample.data(), sample.size()), static_cast<ssize_t>(sample.size()));
  ::close(fds[1]);
  log = prtrec_log_new();
  ASSERT_EQ(prtrec_log_open_fd(log, fds[0], "pipe", 0), PRTREC_OK);
  ::close(fds[0]);
  prtrec_batch_record records[4];
  unsigned char texts[4096];
  std::size_t used = 0;
  unsigned count = 0;
  EXPECT_EQ(prtrec_log_read_batch(log, records, 4, texts, sizeof texts, &used, &count), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(prtrec_log_read_batch(log, records, 4, texts, sizeof texts, &used, &count), PRTREC_E_DAMAGED);
  EXPECT_EQ(count, 0u);
  prtrec_log_free(log);
}

// Two handles read on two threads at once, reports included (run under TSan by
// tests/capi/tsan_check).
TEST_F(CInterface, SeparateHandlesOnSeparateThreads) {
  std::string path = genlog(400, 5, "realistic");
  std::string expected = interface_reading(path).records.back();
  auto reader = [&path](std::string* last, int* count) {
    prtrec_log* log = prtrec_log_new();
    if (!log || prtrec_log_open(log, path.c_str(), nullptr, 0) != PRTREC_OK) return;
    std::vector<char> report(40100);
    while (prtrec_log_next(log) == 1) {
      ++*count;
      *last = interface_line(log);
      char text[2000];
      (void)prtrec_log_expand(log, PRTREC_PRIMARY, text, sizeof text, nullptr);
      if (*count % 7 == 0) (void)prtrec_log_report(log, report.data(), report.size(), nullptr);
    }
    prtrec_log_free(log);
  };
  std::string last[2];
  int count[2] = {0, 0};
  std::thread a(reader, &last[0], &count[0]);
  std::thread b(reader, &last[1], &count[1]);
  a.join();
  b.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(count[k], 400);
    EXPECT_EQ(last[k], expected);
  }
}

}  // namespace
