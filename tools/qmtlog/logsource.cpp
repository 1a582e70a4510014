#include "tools/qmtlog/logsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/msg.h"
#include "logwriter/log.h"
#include "status/record_text.h"
#include "storage/file.h"
#include "tools/qmtlog/grep_needle.h"
#include "tools/qmtlog/logread.h"

namespace qmtlog {

namespace {

constexpr std::uint32_t kReportSize = 40000;
// Records are stepped over in the reader's window, read a piece of this size at a time.
constexpr std::uint32_t kWindowSize = 1 << 20;
// A stream is read once: each entry is kept as it is read, room for sixteen of the
// writer's largest entries (a larger one cannot be read again from a stream).
constexpr std::uint32_t kKeptEntryBytes = 16 * qmt::LOG_ENTRY_BUFFER_SIZE;

std::string expanded(const qmt::status_message& m) {
  static char text[kReportSize];
  qmt::msg_load_external(m.index, text, sizeof text, m.repl_list, qmt::status_message_held_count(&m));
  return text;
}

}  // namespace

LogSource::LogSource() : window_size_(kWindowSize), source_(qmt::logio_new()), record_(qmt::status_new()), error_(qmt::status_new()) {
  if (error_) qmt::status_set_location(error_, qmt::STATUS_LOCATION_CONSOLE);
  if (source_) reader_ = qmt::logio_reader(source_);
}

LogSource::~LogSource() {
  qmt::logio_delete(source_);
  if (record_) qmt::status_delete(record_);
  if (error_) qmt::status_delete(error_);
}

std::string LogSource::path_of(const std::string& operand) {
  char name[qmt::LOGIO_NAME_SIZE];
  const char* path = nullptr;
  (void)qmt::logio_split_operand(operand.c_str(), name, sizeof name, &path);
  return path;
}

// The label and path of the operand; false where memory was short.
bool LogSource::start(const LogOperand& log, std::string* error) {
  close();
  if (!source_ || !record_ || !error_) {
    *error = "out of memory";
    return false;
  }
  char name[qmt::LOGIO_NAME_SIZE];
  const char* path = nullptr;
  bool named = qmt::logio_split_operand(log.operand.c_str(), name, sizeof name, &path);
  path_.assign(path);
  label_.assign(named ? name : path_ == "-" && !log.rotated ? "stdin" : path);
  rotated_ = log.rotated;
  file_.clear();
  qmt::status_reset(error_);
  return true;
}

bool LogSource::opened(qmt::rc_t rc, std::string* error) {
  if (rc != qmt::QMT_RC_OKAY) {
    error->assign("cannot open: ");
    error->append(qmt::logio_reason(source_));
    return false;
  }
  lend_buffers();
  return true;
}

// The window serves a file read as stored, the kept entry a stream (a rotated set may hold
// both); each is made once, when first needed.
void LogSource::lend_buffers() {
  if (!window_) window_ = std::make_unique_for_overwrite<std::uint8_t[]>(window_size_);
  qmt::logio_set_window(source_, window_.get(), window_size_);
  if (!rotated_ && qmt::logio_seekable(source_)) return;
  if (!kept_) kept_ = std::make_unique_for_overwrite<std::uint8_t[]>(kKeptEntryBytes);
  qmt::logio_keep(source_, kept_.get(), kKeptEntryBytes);
}

bool LogSource::open(const LogOperand& log, std::string* error) {
  if (!start(log, error)) return false;
  std::uint32_t options = log.rotated ? qmt::LOGIO_OPEN_ROTATED : 0;
  return opened(qmt::logio_open(source_, path_.c_str(), label_.c_str(), options, record_, error_), error);
}

bool LogSource::open_regular(const LogOperand& log, bool* irregular, std::string* error) {
  *irregular = false;
  if (log.rotated) return open(log, error);
  if (!start(log, error)) return false;
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error->assign("cannot open: ");
    error->append(std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The layer reads the very file looked at, through a copy of its descriptor.
  bool done = regular && opened(qmt::logio_open_fd(source_, fd, path_.c_str(), label_.c_str(), 0, record_, error_), error);
  ::close(fd);
  *irregular = !regular;
  return done;
}

void LogSource::close() {
  if (source_) qmt::logio_close(source_);
}

bool LogSource::is_open() const { return source_ && source_->opened; }

const std::string& LogSource::file() {
  if (!rotated_) return label_;
  if (file_member_ != source_->member_next || file_.empty()) {
    file_member_ = source_->member_next;
    file_ = label_;
    const char* member = qmt::logio_file_name(source_);
    if (std::strncmp(member, path_.c_str(), path_.size()) == 0) file_.append(member + path_.size());
  }
  return file_;
}

bool LogSource::seekable() const { return !rotated_ && qmt::logio_seekable(source_); }

std::uint64_t LogSource::position() const { return source_->reader.next_offset; }

bool LogSource::seek(std::uint64_t offset) {
  return qmt::logio_seekable(source_) && qmt::log_reader_seek(reader(), offset) == qmt::QMT_RC_OKAY;
}

void LogSource::restart(std::uint64_t offset) {
  std::FILE* file = is_open() ? source_->file_desc->file : nullptr;
  // The stream's buffer may hold bytes the file no longer has: drop them.
  if (!file || !qmt::logio_seekable(source_) || std::fflush(file) != 0 ||
      fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
    return;
  qmt::log_reader_start(reader(), source_->file_desc, record_, error_);
  lend_buffers();
}

// The reader leaves a file read as stored inside the entry; the next step reads it again
// from its marker (more of it may have arrived, or a resync starts there).
Step LogSource::failed_step(StepKind kind) {
  Step step;
  step.kind = kind;
  step.offset = reader()->entry_offset;
  step.reason = read_failure(*reader());
  const char* why = qmt::logio_reason(source_);
  if (why[0] != '\0') {
    step.reason.append("; ");
    step.reason.append(why);
  }
  seek(step.offset);
  return step;
}

Step LogSource::next() {
  bool ended = false;
  qmt::log_reader* r = reader();
  if (qmt::logio_step(source_, &fields_) == qmt::QMT_RC_OKAY) {
    if (r->step == qmt::LOG_STEP_RECORD || r->step == qmt::LOG_STEP_SKIMMED) {
      loaded_ = r->step == qmt::LOG_STEP_RECORD;
      Step step;
      step.kind = StepKind::kRecord;
      step.offset = r->entry_offset;
      step.next = r->next_offset;
      return step;
    }
    ended = !foreign_end(*r);
  }
  std::FILE* file = source_->file_desc->file;
  if (ended) {
    Step step;
    step.kind = StepKind::kEnd;
    step.offset = r->entry_offset;
    // A fragment of a marker may be the start of an entry still being written.
    seek(step.offset);
    return step;
  }
  if (r->step == qmt::LOG_STEP_SHRANK) return failed_step(StepKind::kShrank);
  bool writing = r->step == qmt::LOG_STEP_WRITING;
  bool cut = writing || (r->step == qmt::LOG_STEP_FIELD && file && std::feof(file));
  Step step = failed_step(cut ? StepKind::kCut : StepKind::kDamaged);
  step.being_written = writing;
  return step;
}

bool LogSource::resync(std::uint64_t offset, std::uint64_t* found, std::string* reason) {
  *found = offset;
  if (!qmt::logio_seekable(source_)) {
    reason->assign(kResyncNeedsFile);
    return false;
  }
  seek(offset);
  if (qmt::log_reader_resync(reader(), found) == qmt::QMT_RC_OKAY) return true;
  *reason = resync_failure(*reader());
  return false;
}

// Loads the skimmed entry: an ordinary record from the window where it lies; any other
// (an odd record, one no longer in the window) by stepping to it again with the loader.
// The reader stays where it was. A stream's steps always load.
bool LogSource::load() {
  if (loaded_) return true;
  if (is_open() && qmt::log_reader_load_skimmed(reader())) {
    loaded_ = true;
    return true;
  }
  std::uint64_t entry = reader()->entry_offset;
  if (!seek(entry) || qmt::log_reader_step(reader()) != qmt::QMT_RC_OKAY || reader()->step != qmt::LOG_STEP_RECORD)
    return false;
  loaded_ = true;
  return true;
}

// The result points at record_, which later steps load into, so use it before calling next()
// again.
const qmt::status_desc* LogSource::record() { return load() ? record_ : nullptr; }

RecordKey LogSource::key_of(const qmt::status_raw_fields& fields) {
  RecordKey k;
  k.location = fields.location;
  k.return_code = fields.return_code_field & 0xFF;
  k.capture_time = fields.capture_time;
  for (std::uint32_t i = 0; i < qmt::STATUS_RAW_SLOTS; ++i) k.messages[i] = fields.messages[i].stored_index;
  return k;
}

bool LogSource::load_at(std::uint64_t offset) {
  loaded_ = false;
  if (!seek(offset) || qmt::log_reader_step(reader()) != qmt::QMT_RC_OKAY || reader()->step != qmt::LOG_STEP_RECORD)
    return false;
  loaded_ = true;
  return true;
}

int LogSource::descriptor() const {
  return is_open() && qmt::logio_seekable(source_) && source_->file_desc->file ? fileno(source_->file_desc->file) : -1;
}

RecordKey LogSource::key() const {
  if (!loaded_) return key_of(fields_);
  RecordKey k;
  k.location = record_->location;
  k.return_code = record_->return_code;
  k.capture_time = record_->capture_time;
  k.messages[0] = record_->primary.index;
  k.messages[1] = record_->advanced.index;
  k.messages[2] = record_->info.index;
  k.messages[3] = record_->log.index;
  return k;
}

// A record only skimmed lies whole in the window: where the pattern has a needle, a
// record whose stored bytes rule it out is refused there, unloaded and unexpanded. Every
// other record (loaded, read from a stream, one the needle may be in) takes the general
// path.
bool LogSource::texts_match(const Filter& filter) {
  qmt::log_reader* r = reader();
  if (!loaded_ && r->step == qmt::LOG_STEP_SKIMMED && filter.needle) {
    const std::uint8_t* entry = r->window + (r->entry_offset - r->window_start) + qmt::RECORD_MARKER_SIZE;
    std::uint64_t size = r->next_offset - r->entry_offset - qmt::RECORD_MARKER_SIZE;
    if (size <= UINT32_MAX &&
        !grep_needle_record_may_match(filter.needle.get(), entry, static_cast<std::uint32_t>(size), fields_))
      return false;
  }
  return texts_match_expanded(filter);
}

bool LogSource::texts_match_expanded(const Filter& filter) {
  if (!load()) return false;
  for (const qmt::status_message* m : {&record_->primary, &record_->advanced, &record_->info, &record_->log})
    if (m->index != 0 && filter_match_text(filter, expanded(*m))) return true;
  if (record_->file_name_flow && filter_match_text(filter, record_->file_name_flow)) return true;
  const qmt::calltree_desc* trace = record_->call_trace;
  for (std::uint32_t i = 0; trace && i < trace->call_index && i < qmt::CALLTREE_MAX_CALLS; ++i)
    if (trace->names[i] && filter_match_text(filter, trace->names[i])) return true;
  return false;
}

bool LogSource::plain_record(Record* r) {
  // A skimmed record lies whole in the window: parsed from there, not loaded.
  if (!loaded_ && reader()->step == qmt::LOG_STEP_SKIMMED) return read_skimmed_record(*reader(), r);
  if (!load()) return false;
  return read_raw_record(reader(), r);
}

bool LogSource::identity(dev_t* device, ino_t* inode, std::uint64_t* size) const {
  struct stat st {};
  // A closed source is no seekable file.
  if (!qmt::logio_seekable(source_) || fstat(fileno(source_->file_desc->file), &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

int LogSource::error_number() const { return source_ ? qmt::logio_error_number(source_) : 0; }

std::string LogSource::bytes_at(std::uint64_t offset, std::size_t length) const {
  std::string bytes(length, '\0');
  ssize_t got = qmt::logio_seekable(source_) ? pread(fileno(source_->file_desc->file), bytes.data(), length, static_cast<off_t>(offset)) : -1;
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

void append_report(std::string* out, const qmt::status_desc* record) {
  static char text[qmt::STATUS_RECORD_TEXT_SIZE];
  out->append(text, qmt::status_record_text(record, qmt::status_record_form{}, text, sizeof text));
}

}  // namespace qmtlog
