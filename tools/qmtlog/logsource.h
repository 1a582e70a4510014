// One log as the show command reads it: entry by entry through the library's record
// loader, each step giving the entry's offset and either a whole record, the end, an entry
// the file ends inside, or damage with its reason. The record of the last step stays
// loaded for filtering and printing; any entry can be read again by its offset.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "status/log_reader.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "storage/file.h"
#include "storage/filespec.h"
#include "tools/qmtlog/filter.h"
#include "tools/qmtlog/record.h"

namespace qmtlog {

enum class StepKind {
  kRecord,   // a whole record, loaded
  kEnd,      // the end of the log where an entry would begin (a fragment below 4 bytes too)
  kCut,      // the file ends inside the entry: damage, or an entry still being written
  kDamaged,  // the bytes at the offset are no whole entry
  kShrank,   // the log ends before the size it had when it was opened
};

struct Step {
  StepKind kind = StepKind::kEnd;
  std::uint64_t offset = 0;  // where the entry begins
  std::uint64_t next = 0;    // where the next entry begins (kRecord)
  std::string reason;        // kCut, kDamaged
  bool being_written = false;  // kCut: a writer still holds the lock on the cut last entry
};

class LogSource {
 public:
  LogSource();
  ~LogSource();
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Opens path for reading from its first byte; false with the reason.
  bool open(const std::string& path, std::string* error);
  // As open, but only a regular file: what path names is looked at without blocking (a
  // FIFO is never read) and the file opened is the one looked at. *irregular tells a name
  // that is there but no regular file.
  bool open_regular(const std::string& path, bool* irregular, std::string* error);
  void close();
  bool is_open() const;

  // Steps over the entry at the current position.
  Step next();
  // The next entry is read from offset.
  bool seek(std::uint64_t offset);
  std::uint64_t position() const;
  // Reads on from offset as from a log opened now: the size it has now is the size it must
  // keep (a followed log that shrank).
  void restart(std::uint64_t offset);

  // After damage at offset: *found is the first later offset where a whole entry begins
  // that is followed by the end of the log or by another marker, or the end of the file
  // when there is none; the position is left there. False with *reason where the reader
  // cannot go on (no record in the bytes a resync scans, a pipe that cannot go back).
  bool resync(std::uint64_t offset, std::uint64_t* found, std::string* reason);

  // The record of the last kRecord step, loaded now if it was only skimmed (null when it
  // cannot be loaded again).
  const qmt::status_desc* record();
  RecordKey key() const;
  // True when grep finds its text in an expanded message, the source name or a trace name.
  bool texts_match(const Filter& filter);
  // The record as stored, in the tool's plain fields (for JSON); false if it cannot be
  // read again.
  bool plain_record(Record* record);

  // The open file: its device and inode and its size now.
  bool identity(dev_t* device, ino_t* inode, std::uint64_t* size) const;
  // The length bytes of the open file at offset, without moving the reading position;
  // fewer where the file ends before.
  std::string bytes_at(std::uint64_t offset, std::size_t length) const;

 private:
  Step failed_step(StepKind kind);
  bool load();
  void lend_window();
  bool loaded_ = false;       // the last record is in record_, not only in fields_
  qmt::status_raw_fields fields_{};
  std::vector<std::uint8_t> window_;
  qmt::log_reader reader_{};
  qmt::file_desc* file_ = nullptr;
  qmt::filespec_desc* filespec_ = nullptr;
  qmt::status_desc* record_ = nullptr;
  qmt::status_desc* error_ = nullptr;
};

// The report form of a record, as prtrec writes it: the separator line, the report, a
// line feed.
void append_report(std::string* out, const qmt::status_desc* record);

}  // namespace qmtlog
