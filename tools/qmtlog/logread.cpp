/*
 * Turns the steps of a log source into records, skipped stretches and one final result, and puts
 * into words what stopped a read or what is odd about a record. read_log opens the source and
 * hands it to walk, which takes step after step: a record is fetched into one reused Record and
 * passed to the callback, while damage ends the read or, with a skip callback, leads to a resync.
 * Both raw readers end in the same parse, which fills the record's texts through a sink. The notes
 * work on a finished record and the loaded catalog and read nothing from the log.
 */
#include "tools/qmtlog/logread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/msg.h"
#include "catalog/msgfile.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "logwriter/log.h"
#include "status/status.h"
#include "status/status_raw.h"

namespace qmtlog {

namespace {

constexpr std::size_t kReasonSize = 2000;
std::string hex_bytes(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    // Room for the blank, two digits and the terminator; the bytes 0A and FF give "0A FF".
    char piece[4];
    std::snprintf(piece, sizeof piece, "%s%02X", k == 0 ? "" : " ", bytes[k]);
    out += piece;
  }
  return out;
}

// Expands the message into a local buffer, then flattens it to one line: a line feed inside
// becomes a blank and one at the very end is dropped, so "A\nB\n" gives "A B".
std::string message_text(const qmt::status_message& m) {
  char text[kReasonSize];
  qmt::msg_load_external(m.index, text, sizeof text, m.repl_list, m.repl_count);
  std::string out;
  for (const char* c = text; *c; ++c) {
    if (*c != '\n') out.push_back(*c);
    else if (c[1] != '\0') out.push_back(' ');
  }
  return out;
}

// The library's failure in one line: its primary and advanced messages, or their numbers
// when the catalog is not loaded.
std::string failure_text(const qmt::status_desc* error) {
  // Without the catalog there is no text to expand, so a failure with primary 12 and advanced 34
  // reads "message 12, message 34".
  if (qmt::msg_file_loaded != qmt::bTRUE) {
    // Appended piece by piece: g++ 12 at -O3 takes its own "text" + std::string for an
    // overlapping copy (-Wrestrict).
    std::string out = "message ";
    out += std::to_string(error->primary.index);
    if (error->advanced.index) {
      out += ", message ";
      out += std::to_string(error->advanced.index);
    }
    return out;
  }
  std::string out = message_text(error->primary);
  if (error->advanced.index != qmt::MSG_UNINITIALIZED) {
    out += ' ';
    out += message_text(error->advanced);
  }
  return out;
}

}  // namespace

// An end step alone does not mean a whole log: the tail kind tells whether the bytes behind the
// last record are foreign, which counts as damage.
bool foreign_end(const qmt::log_reader& reader) {
  return reader.step == qmt::LOG_STEP_END && reader.tail_kind == qmt::LOG_END_FOREIGN;
}

// Picks the words by the step that failed. The foreign end is the one case that leaves out the
// library's message, as it shows the bytes found instead; whatever no case claims falls through to
// the byte offset where the read failed.
std::string read_failure(const qmt::log_reader& reader) {
  std::string library = failure_text(reader.error_desc);
  if (reader.step == qmt::LOG_STEP_MARKER)
    return "no record marker here (found " + hex_bytes(reader.marker, qmt::RECORD_MARKER_SIZE) + "): " + library;
  if (reader.step == qmt::LOG_STEP_SHRANK) return "the log shrank while it was read: " + library;
  if (reader.step == qmt::LOG_STEP_WRITING) return library;
  if (foreign_end(reader))
    return std::to_string(reader.tail_length) + (reader.tail_length == 1 ? " byte" : " bytes") +
           " after the last record that are no record marker (found " + hex_bytes(reader.marker, reader.tail_length) +
           ")";
  return "the entry cannot be read at byte " + std::to_string(reader.failed_offset) + ": " + library;
}

std::string stop_note(std::uint64_t offset, const std::string& reason, bool being_written) {
  if (being_written) return "the last entry, at byte " + std::to_string(offset) + ", is still being written (" + reason + ")";
  return "damaged entry at byte " + std::to_string(offset) + ": " + reason;
}

std::string resync_failure(const qmt::log_reader& reader) {
  return "no record after the damaged entry at byte " + std::to_string(reader.entry_offset) + ": " +
         failure_text(reader.error_desc);
}

namespace {

// The texts of one record as the parse hands them over, written into the strings the
// record already holds where it has them, so a record read again keeps their storage.
struct TextSink {
  Record* record;
  // How many texts of the current record each part has received so far, the call trace counted in
  // one more place behind the message slots.
  std::size_t used[qmt::STATUS_RAW_SLOTS + 1] = {};
  std::vector<std::string>* list(std::uint32_t part) {
    Message* slots[] = {&record->primary, &record->advanced, &record->info, &record->log};
    return part == qmt::STATUS_RAW_TRACE ? &record->trace : &slots[part]->texts;
  }
  // Drops what an earlier record left beyond this one's texts.
  void finish() {
    for (std::uint32_t part = 0; part <= qmt::STATUS_RAW_TRACE; ++part) list(part)->resize(used[part]);
  }
};

// Texts are stored in the order they arrive for their part, so the index handed over is not
// needed. The bytes are copied, overwriting a string the list already holds before a new one is
// added: after a record with three texts, one with two reuses the first two and leaves the third
// for finish to drop.
void take_text(void* context, std::uint32_t part, std::uint32_t, qmt::status_raw_text text) {
  auto* sink = static_cast<TextSink*>(context);
  std::vector<std::string>* texts = sink->list(part);
  const char* bytes = reinterpret_cast<const char*>(text.bytes);
  std::size_t& used = sink->used[part];
  if (used < texts->size())
    (*texts)[used].assign(bytes, text.length);
  else
    texts->emplace_back(bytes, text.length);
  ++used;
}

}  // namespace

std::string skipped_text(const Skipped& s) {
  return "skipped " + std::to_string(s.bytes) + " bytes at byte " + std::to_string(s.offset) + ": " + s.reason;
}

namespace {

// The fields of a record from its bytes behind the marker, size of them.
bool parse_raw_record(const std::uint8_t* bytes, std::uint64_t size, Record* record) {
  // The parser takes a 32-bit length; without this test the cast below would cut a larger size
  // short.
  if (size > UINT32_MAX) return false;
  qmt::status_raw_fields f{};
  TextSink sink{record};
  bool parsed = qmt::status_raw_parse(bytes, static_cast<std::uint32_t>(size), &f, take_text, &sink);
  // Runs before the result is looked at, so even a failed parse leaves no texts of an earlier
  // record behind. After a failure the texts are already replaced while the numbers are still the
  // old ones, so a caller must not use the record.
  sink.finish();
  if (!parsed) return false;
  record->location = f.location;
  record->capture_time = f.capture_time;
  record->receive_time = f.receive_time;
  // The whole stored field is kept, high byte included, so that record_notes can tell when the
  // shown code differs.
  record->return_code = f.return_code_field;
  Message* slots[] = {&record->primary, &record->advanced, &record->info, &record->log};
  for (std::uint32_t k = 0; k < qmt::STATUS_RAW_SLOTS; ++k) slots[k]->index = f.messages[k].stored_index;
  record->source.assign(reinterpret_cast<const char*>(f.source.bytes), f.source.length);
  record->line = f.line;
  // The marker is counted in, which makes the size comparable with the writer's largest entry in
  // record_notes.
  record->entry_size = size + qmt::RECORD_MARKER_SIZE;
  return true;
}

}  // namespace

// Reads nothing from the log: the whole entry must still lie in the reader's window. Offsets count
// from the start of the log, so with the window starting at 1000 and the entry at 1200 the entry
// begins 200 bytes into the window.
bool read_skimmed_record(const qmt::log_reader& reader, Record* record) {
  const std::uint8_t* entry = reader.window + (reader.entry_offset - reader.window_start);
  std::uint64_t size = reader.next_offset - reader.entry_offset - qmt::RECORD_MARKER_SIZE;
  return parse_raw_record(entry + qmt::RECORD_MARKER_SIZE, size, record);
}

bool read_raw_record(qmt::log_reader* reader, Record* record) {
  std::uint64_t size = qmt::log_reader_record_size(reader);
  if (size > UINT32_MAX) return false;
  // One buffer serves every record read.
  static thread_local std::vector<std::uint8_t> bytes;
  // The parse copies what it keeps into the record's own strings, so the next call may overwrite
  // these bytes.
  bytes.resize(size);
  if (qmt::log_reader_record_bytes(reader, bytes.data(), size) != qmt::QMT_RC_OKAY) return false;
  return parse_raw_record(bytes.data(), size, record);
}

namespace {

// After damage: the stretch up to the next whole entry, handed on; false when the
// reader cannot go on.
bool skip_damage(LogSource* source, const Step& damage, ReadResult* result,
                 const std::function<void(const Skipped&)>& on_skip) {
  Skipped s{damage.offset, 0, damage.reason, source->file()};
  std::uint64_t found = s.offset;
  std::string failure;
  if (!source->resync(s.offset, &found, &failure)) {
    // The reason already holds the damage that walk stored; the failed resync is added behind it,
    // so the user reads both.
    result->gave_up = true;
    result->reason.append("; ");
    result->reason.append(failure);
    return false;
  }
  // Damage at byte 500 with the next whole entry at 740 makes a stretch of 240 bytes.
  s.bytes = found - s.offset;
  ++result->skipped_stretches;
  result->skipped_bytes += s.bytes;
  on_skip(s);
  return true;
}

void walk(LogSource* source, ReadResult* result,
          const std::function<void(const Record&, const RecordPlace&)>& on_record,
          const std::function<void(const Skipped&)>* on_skip) {
  Record record;  // read into again and again, keeping its storage
  std::string last_file;
  for (;;) {
    Step step = source->next();
    // Set at every step, so whichever break ends the loop leaves the offset of the step that ended
    // it.
    result->stop_offset = step.offset;
    if (step.kind == StepKind::kEnd) {
      result->tail_length = source->reader()->tail_length;
      break;
    }
    if (step.kind != StepKind::kRecord) {
      result->damaged = true;
      result->being_written = step.being_written;
      result->reason = step.reason;
      // After a successful skip the loop goes on with damaged still set and the reason of the
      // latest damage kept, so a result can be damaged and yet have reached the end.
      if (on_skip && skip_damage(source, step, result, *on_skip)) continue;
      break;
    }
    if (!source->plain_record(&record)) {
      result->damaged = true;
      // The raw view refuses exactly what the loader refuses, so this is a failed read.
      const qmt::status_desc* error = source->reader()->error_desc;
      result->reason.assign("the entry cannot be read again: ");
      result->reason.append(error->primary.index != qmt::MSG_UNINITIALIZED
                                ? failure_text(error)
                                : std::string("its fields do not parse as the loader read them"));
      break;
    }
    ++result->records;
    const std::string& file = source->file();
    // The first record counts its file even if the name equals the still empty last_file; later
    // ones count when the name changes from one record to the next.
    if (result->files == 0 || file != last_file) {
      ++result->files;
      last_file = file;
    }
    // The number is taken after the count went up and so starts at 1. The place merely points at
    // the file name, so a callback that wants it after the read must copy it.
    on_record(record, RecordPlace{result->records, step.offset, &file});
  }
  result->file = source->file();
}

}  // namespace

ReadResult read_log(const LogOperand& log, const std::function<void(const Record&, const RecordPlace&)>& on_record,
                    const std::function<void(const Skipped&)>* on_skip) {
  ReadResult result;
  // Lives until the return, so assertions stay quiet during the callbacks too.
  QuietAssertions quiet;
  LogSource source;
  result.opened = source.open(log, &result.reason);
  result.label = source.label();
  if (!result.opened) return result;
  result.seekable = source.seekable();
  // A resync goes back in the file; a stream is read once.
  if (on_skip && !log.rotated && !result.seekable) {
    // The source did open, but the result says otherwise so that the caller treats the refusal
    // like a failed open, before any record is handed out.
    result.opened = false;
    result.reason.assign(kResyncNeedsFile);
    return result;
  }
  walk(&source, &result, on_record, on_skip);
  return result;
}

ReadResult read_log(const std::string& path,
                    const std::function<void(const Record&, std::uint64_t number, std::uint64_t offset)>& on_record,
                    const std::function<void(const Skipped&)>* on_skip) {
  return read_log(
      LogOperand{path, false},
      [&on_record](const Record& record, const RecordPlace& at) { on_record(record, at.number, at.offset); }, on_skip);
}

bool storable_message(int index) {
  if (index <= qmt::MSG_MAX_STATIC_ID) return true;
  return index == qmt::MSG_INFO_SENSE_DATA || index == qmt::MSG_RUNTST_STOP_REQUESTED ||
         index == qmt::MSG_FILE_VERSION_LOG;
}

QuietAssertions::QuietAssertions() { qmt::myassert_set_quiet(true); }

QuietAssertions::~QuietAssertions() {
  qmt::myassert_set_quiet(false);
  (void)qmt::myassert_take_quiet_count();
}

// False as long as no catalog is loaded, so a number is not reported as lacking when there was
// nothing to look it up in.
bool catalog_lacks(int index) {
  // The lookup's stand-in text for a number the catalog does not hold.
  return qmt::msg_file_loaded == qmt::bTRUE &&
         std::strcmp(qmt::msg_load_ptr(static_cast<qmt::msg_index_t>(index)), "QMT0000") == 0;
}

namespace {

// In the order of the slots array in record_notes, which picks a name by the same index.
const char* const kSlotNames[] = {"primary", "advanced", "info", "log"};

void message_notes(const Message& m, const char* name, std::vector<std::string>* notes) {
  // Number 0 marks an empty slot, which gets no notes.
  if (m.index == 0) return;
  auto stored = static_cast<qmt::msg_index_t>(m.index);
  qmt::msg_index_t current = qmt::msg_current_number(stored);
  std::string what = std::string("the ") + name + " message " + std::to_string(m.index);
  // An older number is noted as such and not tested for being storable; the catalog is asked for
  // the current number, the one that is shown.
  if (current != stored)
    notes->push_back(what + " is an older number, shown as " + std::to_string(current));
  else if (!storable_message(m.index))
    notes->push_back(what + " is not one the log writer stores");
  if (catalog_lacks(current))
    notes->push_back(what + " is not in the catalog");
  if (m.texts.size() > static_cast<std::size_t>(kMaxTexts))
    notes->push_back(what + " has " + std::to_string(m.texts.size()) + " replacement texts; the first " + std::to_string(kMaxTexts) + " are shown");
  for (const std::string& t : m.texts)
    if (t.find('\0') != std::string::npos) {
      notes->push_back(what + " has a replacement text holding a zero byte, one the log writer cannot write");
      break;
    }
  // Each text takes its bytes and a terminator: "abc" and "de" need 4 + 3 = 7.
  std::size_t room = 0;
  for (const std::string& t : m.texts) room += t.size() + 1;
  if (room > kTextRoom)
    notes->push_back(what + " has replacement texts of " + std::to_string(room) +
                     " bytes with their terminators, more than a slot's " + std::to_string(kTextRoom) +
                     "; they are shown shortened");
}

}  // namespace

std::vector<std::string> record_notes(const Record& r) {
  std::vector<std::string> notes;
  if (r.location < 1 || r.location > 4)
    notes.push_back("the location " + std::to_string(r.location) + " is not one of the four locations");
  // A field of 260 (0x0104) is shown as 4. One of 256 is shown as 0 but gets this note, not the
  // one about code 0.
  if (r.return_code > 0xFF)
    notes.push_back("the return code field " + std::to_string(r.return_code) + " has a high byte; shown as " +
                    std::to_string(r.return_code & 0xFF));
  else if (r.return_code == 0)
    notes.push_back("the return code 0 is no error");
  for (int k = 0; k < 4; ++k) {
    const Message* slots[] = {&r.primary, &r.advanced, &r.info, &r.log};
    message_notes(*slots[k], kSlotNames[k], &notes);
  }
  // Narrowed to signed 16 bits to compare with the stored line: 40000 comes out as -25536 and is
  // noted.
  auto shown = static_cast<std::int16_t>(static_cast<std::uint16_t>(r.line));
  if (shown != r.line)
    notes.push_back("the source line " + std::to_string(r.line) + " does not fit 16 bits; shown as " +
                    std::to_string(shown));
  else if (r.line == 0)
    notes.push_back("the source line is 0");
  if (r.source.find('\0') != std::string::npos)
    notes.push_back("the source name holds a zero byte, one the log writer cannot write");
  for (const std::string& name : r.trace)
    if (name.find('\0') != std::string::npos) {
      notes.push_back("a call-trace name holds a zero byte, one the log writer cannot write");
      break;
    }
  if (r.entry_size > qmt::LOG_ENTRY_BUFFER_SIZE)
    notes.push_back("the entry takes " + std::to_string(r.entry_size) + " bytes, more than the log writer's " +
                    std::to_string(qmt::LOG_ENTRY_BUFFER_SIZE));
  return notes;
}

}  // namespace qmtlog
