// The log tool's view of a log: the library's log reader walks it, exactly as the record
// printer does, and each loaded entry comes back with every field as stored. Fields that
// are odd but readable become notes; only what the reader refuses is damage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "status/log_reader.h"
#include "tools/qmtlog/logsource.h"
#include "tools/qmtlog/record.h"

namespace qmtlog {

// The words for a resync asked of a log that cannot go back.
inline constexpr char kResyncNeedsFile[] = "--resync needs a file";

struct ReadResult {
  bool opened = false;           // false: the log could not be opened or read (reason says why)
  std::string label;             // the source's label, for notes
  std::string file;              // the file the read stopped in as the user sees it (LogSource::file)
  std::uint64_t files = 0;       // the files records were read from (a rotated set: its members)
  bool seekable = false;         // opened: the entries read can be read again (one file as stored)
  std::uint64_t records = 0;     // whole records read
  std::uint64_t stop_offset = 0;  // the end of the last whole record, or where the damage begins
  bool damaged = false;
  bool being_written = false;    // damaged: the last entry is cut while a writer holds the lock
  std::string reason;            // what stopped the reader, when it was not the end
  std::uint32_t tail_length = 0;  // bytes of a cut marker after the last record, ignored
  std::uint64_t skipped_stretches = 0;  // damaged stretches read past (resync)
  std::uint64_t skipped_bytes = 0;
  bool gave_up = false;  // with resync: no record followed the damage at stop_offset (reason says why)
};

// While one lives, the library's assertions about odd fields (and about numbers the
// catalog lacks) are counted, not reported: the tool tells them as its notes.
struct QuietAssertions {
  QuietAssertions();
  ~QuietAssertions();
  QuietAssertions(const QuietAssertions&) = delete;
  QuietAssertions& operator=(const QuietAssertions&) = delete;
};

// A damaged stretch read past: where it begins, its bytes, and why its entry was refused.
struct Skipped {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  std::string reason;
  std::string file;  // read_log: the file the stretch is in as the user sees it
};

// "skipped N bytes at byte OFFSET: REASON".
std::string skipped_text(const Skipped& skipped);

// The stored form of the record the reader's last step loaded, in place of what *record
// held (its storage is reused).
bool read_raw_record(qmt::log_reader* reader, Record* record);
// As read_raw_record for the record the reader's last step skimmed in its window.
bool read_skimmed_record(const qmt::log_reader& reader, Record* record);

// Why the reader's last step failed, in one line.
std::string read_failure(const qmt::log_reader& reader);
// The note for the entry a reader stopped at: damage, or a last entry still being written.
std::string stop_note(std::uint64_t offset, const std::string& reason, bool being_written);
// Why a resync after the damaged entry of the reader's last step could not go on.
std::string resync_failure(const qmt::log_reader& reader);
// Whether the reader's last step met the end behind bytes that are no marker: damage.
bool foreign_end(const qmt::log_reader& reader);

// What check says about a record the reader takes but the writer would not have written
// as it stands, or the record printer shows differently from the stored value.
std::vector<std::string> record_notes(const Record& record);

// Where a record was read: its number (from 1), the byte offset of its entry within its
// file, and that file as the user sees it (LogSource::file).
struct RecordPlace {
  std::uint64_t number = 0;
  std::uint64_t offset = 0;
  const std::string* file = nullptr;
};

// Reads the log the operand names to its end or its first damage, handing each whole
// record to on_record with its place. With on_skip the read goes on past damage: each
// damaged stretch is handed to it and the reader goes on at the next whole entry (damaged
// stays set).
ReadResult read_log(const LogOperand& log, const std::function<void(const Record&, const RecordPlace&)>& on_record,
                    const std::function<void(const Skipped&)>* on_skip = nullptr);
// As read_log for one path ("-": standard input), each record with its number and offset.
ReadResult read_log(const std::string& path,
                    const std::function<void(const Record&, std::uint64_t number, std::uint64_t offset)>& on_record,
                    const std::function<void(const Skipped&)>* on_skip = nullptr);

}  // namespace qmtlog
