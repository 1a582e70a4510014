// The two codecs of one record layout, held against each other on mutated logs: the
// loader (status_load, into a descriptor, from a file) and the raw view (status_raw_parse,
// the fields as stored, from bytes in memory) accept exactly the same entries and read the
// same fields from them; and where a record is one the log writer writes, the raw view's
// encoder gives the very bytes status_save writes of the loaded descriptor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/msgnum.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "status/status_record.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::kMarker;
using qmt_test::read_file;
using qmt_test::write_file;

constexpr int kMutants = qmt_test::kSanitized ? 300 : 800;

// The texts of one record as the raw view hands them over, by part.
struct RawTexts {
  std::vector<std::string> parts[qmt::STATUS_RAW_SLOTS + 1];
};

void take_text(void* context, std::uint32_t part, std::uint32_t, qmt::status_raw_text text) {
  static_cast<RawTexts*>(context)->parts[part].emplace_back(reinterpret_cast<const char*>(text.bytes), text.length);
}

qmt::status_raw_text give_text(void* context, std::uint32_t part, std::uint32_t index) {
  const std::string& text = static_cast<RawTexts*>(context)->parts[part][index];
  return {reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())};
}

// A stored text as a C string reads it: up to its first zero byte.
std::string as_loaded(const std::string& stored) { return stored.substr(0, stored.find('\0')); }

// loaded is stored as read into a room too small for it: a shortened start, "..." behind it.
bool same_or_shortened(const std::string& loaded, const std::string& stored) {
  std::string whole = as_loaded(stored);
  if (loaded == whole) return true;
  std::string start = loaded.size() >= 3 && loaded.compare(loaded.size() - 3, 3, "...") == 0
                          ? loaded.substr(0, loaded.size() - 3)
                          : loaded;
  return start.size() < whole.size() && whole.compare(0, start.size(), start) == 0;
}

bool storable(int index) {
  return (index > 0 && index <= qmt::MSG_MAX_STATIC_ID) || index == qmt::MSG_INFO_SENSE_DATA ||
         index == qmt::MSG_RUNTST_STOP_REQUESTED || index == qmt::MSG_FILE_VERSION_LOG;
}

bool without_zero(const std::string& text) { return text.find('\0') == std::string::npos; }

// Whether the log writer writes these fields: a set location, a code without a high byte,
// current storable numbers with at most 9 texts that fit a slot, texts without zero bytes,
// a source line that is a 16-bit number.
bool writer_writes(const qmt::status_raw_fields& f, const RawTexts& texts) {
  if (f.location < qmt::STATUS_LOCATION_CONSOLE || f.location > qmt::STATUS_LOCATION_MASTER) return false;
  if (f.return_code_field == 0 || f.return_code_field > 0xFF) return false;
  for (std::uint32_t slot = 0; slot < qmt::STATUS_RAW_SLOTS; ++slot) {
    int index = f.messages[slot].stored_index;
    if (index == 0) continue;
    if (!storable(index) || qmt::msg_current_number(static_cast<qmt::msg_index_t>(index)) != index) return false;
    if (f.messages[slot].stored_count > qmt::MSG_MAX_REPLACEMENTS) return false;
    std::size_t room = 0;
    for (const std::string& t : texts.parts[slot]) {
      if (!without_zero(t)) return false;
      room += t.size() + 1;
    }
    if (room > qmt::STATUS_REPL_BUFFER_SIZE) return false;
  }
  for (const std::string& t : texts.parts[qmt::STATUS_RAW_TRACE])
    if (!without_zero(t)) return false;
  std::string source(reinterpret_cast<const char*>(f.source.bytes), f.source.length);
  return without_zero(source) && f.line != 0 && f.line == static_cast<std::int16_t>(f.line);
}

void expect_same_fields(const qmt::status_desc* d, const qmt::status_raw_fields& f, const RawTexts& texts) {
  EXPECT_EQ(d->location, f.location);
  EXPECT_EQ(d->capture_time, f.capture_time);
  EXPECT_EQ(d->receive_time, f.receive_time);
  EXPECT_EQ(d->return_code, f.return_code_field & 0xFF);
  const qmt::status_message* slots[] = {&d->primary, &d->advanced, &d->info, &d->log};
  for (std::uint32_t slot = 0; slot < qmt::STATUS_RAW_SLOTS; ++slot) {
    SCOPED_TRACE(slot);
    const qmt::status_message& m = *slots[slot];
    const std::vector<std::string>& stored = texts.parts[slot];
    EXPECT_EQ(m.index, qmt::msg_current_number(f.messages[slot].stored_index));
    ASSERT_EQ(stored.size(), f.messages[slot].stored_index == 0 ? 0u : f.messages[slot].stored_count);
    ASSERT_LE(m.repl_count, stored.size());
    ASSERT_LE(m.repl_count, qmt::MSG_MAX_REPLACEMENTS);
    std::size_t room = 0;
    for (const std::string& t : stored) room += as_loaded(t).size() + 1;
    // Texts that fit the slot are all kept, whole.
    if (stored.size() <= qmt::MSG_MAX_REPLACEMENTS && room <= qmt::STATUS_REPL_BUFFER_SIZE) {
      EXPECT_EQ(m.repl_count, stored.size());
    }
    for (std::uint32_t i = 0; i < m.repl_count; ++i)
      EXPECT_TRUE(same_or_shortened(m.repl_list[i], stored[i])) << m.repl_list[i];
  }
  std::string source(reinterpret_cast<const char*>(f.source.bytes), f.source.length);
  EXPECT_EQ(std::string(d->file_name_flow ? d->file_name_flow : ""), as_loaded(source));
  EXPECT_EQ(d->file_line, static_cast<std::int16_t>(static_cast<std::uint16_t>(f.line)));
  ASSERT_EQ(d->call_trace->call_index, f.trace_count);
  for (std::uint32_t i = 0; i < f.trace_count; ++i)
    EXPECT_TRUE(same_or_shortened(d->call_trace->names[i], texts.parts[qmt::STATUS_RAW_TRACE][i])) << i;
}

// Entries with the odd values a log may hold, beside the example log's: empty texts, more
// than 9 texts, texts beyond a slot, a renumbered message, a line beyond 16 bits, a full
// trace, a code with a high byte, an unknown location.
std::string odd_entries() {
  using qmt_test::be16;
  using qmt_test::be32;
  using qmt_test::field;
  auto entry = [](const std::string& location, const std::string& rc, const std::string& primary,
                  const std::string& source, const std::string& line, const std::string& trace) {
    return kMarker + location + be32(0x399D4295) + be32(0x399D4299) + rc + primary + be16(1000) + be16(1) +
           field("/tmp/x") + be16(0) + be16(0) + source + line + trace;
  };
  std::string ten, forty;
  for (int k = 0; k < 10; ++k) ten += field("t" + std::to_string(k));
  for (int k = 0; k < 40; ++k) forty += field("f" + std::to_string(k));
  const std::string main_only = be16(1) + field("main");
  return entry("\x02", be16(13), be16(101) + be16(2) + field("") + field("x"), field(""), be32(1023), be16(0)) +
         entry("\x03", be16(7), be16(5) + be16(10) + ten, field("s.cpp"), be32(7), main_only) +
         entry("\x01", be16(7), be16(5) + be16(2) + field(std::string(300, 'a')) + field(std::string(300, 'b')),
               field("s.cpp"), be32(7), main_only) +
         entry("\x02", be16(13), be16(2646) + be16(0), field("s.cpp"), be32(70000), forty) +
         entry("\x09", be16(0x105), be16(117) + be16(1) + field(std::string("a\0b", 3)), field("s.cpp"),
               be32(0xFFFFFFF0), main_only);
}

class StatusCodecs : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    record_ = qmt::status_new();
    error_ = qmt::status_new();
    qmt::status_set_location(error_, qmt::STATUS_LOCATION_CONSOLE);
    in_spec_ = qmt::filespec_new();
    out_spec_ = qmt::filespec_new();
    qmt::filespec_set_filespec(in_spec_, "mutant.log");
    qmt::filespec_set_filespec(out_spec_, "saved.log");
    in_ = qmt::file_new();
    out_ = qmt::file_new();
  }
  void TearDown() override {
    qmt::file_delete(in_);
    qmt::file_delete(out_);
    qmt::filespec_delete(in_spec_);
    qmt::filespec_delete(out_spec_);
    qmt::status_delete(record_);
    qmt::status_delete(error_);
    TempDirTest::TearDown();
  }
  // Loads the record behind the marker at offset of the open mutant.
  qmt::rc_t load_at(std::size_t offset) {
    std::fseek(in_->file, static_cast<long>(offset + kMarker.size()), SEEK_SET);
    std::clearerr(in_->file);
    qmt::status_reset(error_);
    return qmt::status_load(record_, in_, error_);
  }
  qmt::status_desc* record_ = nullptr;
  qmt::status_desc* error_ = nullptr;
  qmt::filespec_desc* in_spec_ = nullptr;
  qmt::filespec_desc* out_spec_ = nullptr;
  qmt::file_desc* in_ = nullptr;
  qmt::file_desc* out_ = nullptr;
};

// Every offset of a mutant where a marker stands is an entry to both codecs: the first
// entries of the log as well as what a resync would try inside damage.
TEST_F(StatusCodecs, TheLoaderAndTheRawViewReadEveryMutatedEntryAlike) {
  std::string sample = read_file(QMT_EXAMPLE_DIR "/sample.log");
  ASSERT_FALSE(sample.empty());
  qmt_test::LogMutator mutator(20270103);
  int accepted = 0, refused = 0, encoded = 0;
  qmt_test::StreamCapture quiet(stderr);  // the loader reports odd fields as assertions
  for (int n = 0; n < kMutants && !HasFatalFailure(); ++n) {
    SCOPED_TRACE("mutant " + std::to_string(n));
    const std::string log = mutator.mutate(sample + odd_entries() + sample);
    write_file("mutant.log", log);
    ASSERT_EQ(qmt::file_open(in_, in_spec_, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, 2, error_), 0);
    ASSERT_EQ(qmt::file_open(out_, out_spec_, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, 3, error_), 0);
    std::string encodings;
    for (std::size_t at = log.find(kMarker); at != std::string::npos; at = log.find(kMarker, at + 1)) {
      SCOPED_TRACE("entry at byte " + std::to_string(at));
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(log.data()) + at + kMarker.size();
      auto size = static_cast<std::uint32_t>(log.size() - at - kMarker.size());
      qmt::status_raw_fields fields{};
      RawTexts texts;
      std::uint32_t used = 0;
      bool parsed = qmt::status_raw_parse_prefix(bytes, size, &fields, take_text, &texts, &used);
      bool loaded = load_at(at) == qmt::QMT_RC_OKAY;
      ASSERT_EQ(parsed, loaded);
      if (!parsed) {
        ++refused;
        continue;
      }
      ++accepted;
      EXPECT_EQ(std::ftell(in_->file), static_cast<long>(at + kMarker.size() + used));
      expect_same_fields(record_, fields, texts);
      if (!writer_writes(fields, texts)) continue;
      std::vector<std::uint8_t> out(used + 16);
      std::uint32_t length = 0;
      ASSERT_TRUE(qmt::status_raw_encode(&fields, give_text, &texts, out.data(), static_cast<std::uint32_t>(out.size()),
                                         &length));
      EXPECT_EQ(length, used);
      encodings.append(reinterpret_cast<const char*>(out.data()), length);
      ASSERT_EQ(qmt::status_save(record_, out_, error_), qmt::QMT_RC_OKAY);
      ++encoded;
    }
    (void)qmt::file_close(in_, error_);
    ASSERT_EQ(qmt::file_close(out_, error_), 0);
    EXPECT_EQ(read_file("saved.log"), encodings);
  }
  quiet.finish();
  // Both outcomes, and records the writer writes, are met often.
  EXPECT_GT(accepted, kMutants);
  EXPECT_GT(refused, kMutants / 10);
  EXPECT_GT(encoded, kMutants);
  std::printf("entries accepted: %d, refused: %d, encoded both ways: %d\n", accepted, refused, encoded);
}

}  // namespace
