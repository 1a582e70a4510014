// One log as the reading commands read it, through the library's log input layer: a path,
// "-", a FIFO, a compressed log or a rotated set, entry by entry, each step giving the
// entry's offset (within the file being read) and either a whole record, the end, an entry
// the file ends inside, or damage with its reason. The record of the last step stays loaded
// for filtering and printing; in a file read as stored any entry can be read again by its
// offset.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logio/logio.h"
#include "status/status.h"
#include "status/status_raw.h"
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

// What a log operand names: "NAME=PATH" or a path ("-": standard input), alone or as a
// rotated set.
struct LogOperand {
  std::string operand;
  bool rotated = false;
};

class LogSource {
 public:
  LogSource();
  ~LogSource();
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Opens what the operand names for reading from its first byte; false with the reason
  // ("cannot open: REASON").
  bool open(const LogOperand& log, std::string* error);
  // As open, but only a regular file: what path names is looked at without blocking (a
  // FIFO is never read) and the file opened is the one looked at. *irregular tells a name
  // that is there but no regular file (error is then left as it was).
  bool open_regular(const LogOperand& log, bool* irregular, std::string* error);
  void close();
  bool is_open() const;

  // The source's label: NAME of NAME=PATH, else the path as given ("stdin" for "-").
  const std::string& label() const { return label_; }
  // The path of the operand.
  const std::string& path() const { return path_; }
  // The path an operand names: PATH of NAME=PATH, else the operand.
  static std::string path_of(const std::string& operand);
  // The file of the last step as the user sees it: the label, and for a rotated set's
  // member the label with the member's suffix (".2.gz").
  const std::string& file();
  // True where the entries read can be read again by their offset (one file read as
  // stored); a stream, a compressed file and a rotated set cannot.
  bool seekable() const;

  // Steps over the entry at the current position.
  Step next();
  // The next entry is read from offset; false on a stream.
  bool seek(std::uint64_t offset);
  std::uint64_t position() const;
  // Reads on from offset as from a log opened now: the size it has now is the size it must
  // keep (a followed log that shrank).
  void restart(std::uint64_t offset);

  // After damage at offset: *found is the first later offset where a whole entry begins
  // that is followed by the end of the log or by another marker, or the end of the file
  // when there is none; the position is left there. False with *reason where the reader
  // cannot go on (no record in the bytes a resync scans, a stream that cannot go back).
  bool resync(std::uint64_t offset, std::uint64_t* found, std::string* reason);

  // The record of the last kRecord step, loaded now if it was only skimmed (null when it
  // cannot be loaded again).
  const qmt::status_desc* record();
  RecordKey key() const;
  // The key of a record by its stored fields, as key() gives it for a skimmed record.
  static RecordKey key_of(const qmt::status_raw_fields& fields);
  // Loads the entry at offset with the loader (no skim), for record(), texts_match and
  // plain_record; false where no whole record is there.
  bool load_at(std::uint64_t offset);
  // True when grep finds its text in an expanded message, the source name or a trace name.
  // A skimmed record is first looked at as stored, for the filter's needle: one that
  // cannot match is neither loaded nor expanded.
  bool texts_match(const Filter& filter);
  // As texts_match, every record loaded and its messages expanded (the general path).
  bool texts_match_expanded(const Filter& filter);
  // The record of the last kRecord step as stored, in the tool's plain fields (for JSON
  // and check); false if it cannot be read again.
  bool plain_record(Record* record);

  // The descriptor of the open file (a seekable source), -1 where there is none.
  int descriptor() const;
  // The open file: its device and inode and its size now.
  bool identity(dev_t* device, ino_t* inode, std::uint64_t* size) const;
  // The errno of the last failed open; 0 where it succeeded.
  int error_number() const;
  // The window a file read as stored is skimmed in from the next open on (one that reads
  // many logs at once takes a smaller one); release_window gives its memory back until then.
  void set_window_size(std::uint32_t size) {
    if (size != window_size_) window_.reset();
    window_size_ = size;
  }
  void release_window() { window_.reset(); }
  // The length bytes of the open file at offset, without moving the reading position;
  // fewer where the file ends before.
  std::string bytes_at(std::uint64_t offset, std::size_t length) const;

  // The reader of the file being read.
  qmt::log_reader* reader() { return reader_; }

 private:
  bool start(const LogOperand& log, std::string* error);
  bool opened(qmt::rc_t rc, std::string* error);
  void lend_buffers();
  Step failed_step(StepKind kind);
  bool load();
  bool loaded_ = false;       // the last record is in record_, not only in fields_
  bool rotated_ = false;
  std::string label_;
  std::string path_;
  std::string file_;               // file(), made again when a rotated set goes on to its next member
  std::uint32_t file_member_ = 0;  // the member file_ names
  qmt::status_raw_fields fields_{};
  std::unique_ptr<std::uint8_t[]> window_;
  std::uint32_t window_size_;
  std::unique_ptr<std::uint8_t[]> kept_;  // lent only where a file of the source is a stream
  qmt::logio_source* source_ = nullptr;
  qmt::log_reader* reader_ = nullptr;  // the source's
  qmt::status_desc* record_ = nullptr;
  qmt::status_desc* error_ = nullptr;
};

// The report form of a record, as prtrec writes it: the separator line, the report, a
// line feed.
void append_report(std::string* out, const qmt::status_desc* record);

}  // namespace qmtlog
