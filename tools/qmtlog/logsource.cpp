#include "tools/qmtlog/logsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "catalog/copyrite.h"
#include "catalog/msg.h"
#include "status/record_text.h"
#include "tools/qmtlog/logread.h"

namespace qmtlog {

namespace {

constexpr std::uint8_t kOpenTag = 2;
constexpr std::uint32_t kReportSize = 40000;
// Records are stepped over in the reader's window, read a piece of this size at a time.
constexpr std::uint32_t kWindowSize = 1 << 20;

std::string expanded(const qmt::status_message& m) {
  static char text[kReportSize];
  qmt::msg_load_external(m.index, text, sizeof text, m.repl_list, qmt::status_message_held_count(&m));
  return text;
}

}  // namespace

LogSource::LogSource()
    : file_(qmt::file_new()), filespec_(qmt::filespec_new()), record_(qmt::status_new()), error_(qmt::status_new()) {
  if (error_) qmt::status_set_location(error_, qmt::STATUS_LOCATION_CONSOLE);
}

LogSource::~LogSource() {
  close();
  if (file_) qmt::file_delete(file_);
  if (filespec_) qmt::filespec_delete(filespec_);
  if (record_) qmt::status_delete(record_);
  if (error_) qmt::status_delete(error_);
}

bool LogSource::open(const std::string& path, std::string* error) {
  close();
  if (!file_ || !filespec_ || !record_ || !error_) {
    *error = "out of memory";
    return false;
  }
  qmt::status_reset(error_);
  errno = 0;
  if (qmt::filespec_set_filespec_safe(filespec_, path.c_str(), error_) != qmt::QMT_RC_OKAY ||
      qmt::file_open(file_, filespec_, qmt::FILE_OPEN_READ, qmt::FILE_TYPE_BINARY, kOpenTag, error_) !=
          qmt::QMT_RC_OKAY) {
    *error = std::string("cannot open: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  qmt::log_reader_start(&reader_, file_, record_, error_);
  lend_window();
  return true;
}

bool LogSource::open_regular(const std::string& path, bool* irregular, std::string* error) {
  *irregular = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The library opens the very file looked at, through the descriptor's name.
  bool opened = regular && open("/proc/self/fd/" + std::to_string(fd), error);
  ::close(fd);
  if (!regular) {
    *irregular = true;
    *error = "not a regular file";
  }
  return opened;
}

void LogSource::lend_window() {
  window_.resize(kWindowSize);
  qmt::log_reader_set_window(&reader_, window_.data(), kWindowSize);
}

void LogSource::close() {
  if (is_open()) (void)qmt::file_close(file_, error_);
}

bool LogSource::is_open() const { return file_ && file_->file; }

std::uint64_t LogSource::position() const { return reader_.next_offset; }

bool LogSource::seek(std::uint64_t offset) { return qmt::log_reader_seek(&reader_, offset) == qmt::QMT_RC_OKAY; }

void LogSource::restart(std::uint64_t offset) {
  // The stream's buffer may hold bytes the file no longer has: drop them.
  if (!is_open() || std::fflush(file_->file) != 0 || fseeko(file_->file, static_cast<off_t>(offset), SEEK_SET) != 0)
    return;
  qmt::log_reader_start(&reader_, file_, record_, error_);
  lend_window();
}

// The reader leaves the file inside the entry; the next step reads it again from its
// marker (more of it may have arrived, or a resync starts there).
Step LogSource::failed_step(StepKind kind) {
  Step step;
  step.kind = kind;
  step.offset = reader_.entry_offset;
  step.reason = read_failure(reader_);
  seek(step.offset);
  return step;
}

Step LogSource::next() {
  bool ended = false;
  if (qmt::log_reader_skim(&reader_, &fields_) == qmt::QMT_RC_OKAY) {
    if (reader_.step == qmt::LOG_STEP_RECORD || reader_.step == qmt::LOG_STEP_SKIMMED) {
      loaded_ = reader_.step == qmt::LOG_STEP_RECORD;
      Step step;
      step.kind = StepKind::kRecord;
      step.offset = reader_.entry_offset;
      step.next = reader_.next_offset;
      return step;
    }
    ended = !foreign_end(reader_);
  }
  std::FILE* file = file_->file;
  if (ended) {
    Step step;
    step.kind = StepKind::kEnd;
    step.offset = reader_.entry_offset;
    // A fragment of a marker may be the start of an entry still being written.
    seek(step.offset);
    return step;
  }
  if (reader_.step == qmt::LOG_STEP_SHRANK) return failed_step(StepKind::kShrank);
  bool writing = reader_.step == qmt::LOG_STEP_WRITING;
  bool cut = writing || (reader_.step == qmt::LOG_STEP_FIELD && file && std::feof(file));
  Step step = failed_step(cut ? StepKind::kCut : StepKind::kDamaged);
  step.being_written = writing;
  return step;
}

bool LogSource::resync(std::uint64_t offset, std::uint64_t* found, std::string* reason) {
  *found = offset;
  seek(offset);
  if (qmt::log_reader_resync(&reader_, found) == qmt::QMT_RC_OKAY) return true;
  *reason = resync_failure(reader_);
  return false;
}

// Steps to the skimmed entry again with the loader; the reader stays where it was.
bool LogSource::load() {
  if (loaded_) return true;
  std::uint64_t entry = reader_.entry_offset;
  if (!seek(entry) || qmt::log_reader_step(&reader_) != qmt::QMT_RC_OKAY || reader_.step != qmt::LOG_STEP_RECORD)
    return false;
  loaded_ = true;
  return true;
}

const qmt::status_desc* LogSource::record() { return load() ? record_ : nullptr; }

RecordKey LogSource::key() const {
  RecordKey k;
  if (!loaded_) {
    k.location = fields_.location;
    k.return_code = fields_.return_code_field & 0xFF;
    k.capture_time = fields_.capture_time;
    for (std::uint32_t i = 0; i < qmt::STATUS_RAW_SLOTS; ++i) k.messages[i] = fields_.messages[i].stored_index;
    return k;
  }
  k.location = record_->location;
  k.return_code = record_->return_code;
  k.capture_time = record_->capture_time;
  k.messages[0] = record_->primary.index;
  k.messages[1] = record_->advanced.index;
  k.messages[2] = record_->info.index;
  k.messages[3] = record_->log.index;
  return k;
}

bool LogSource::texts_match(const Filter& filter) {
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
  *r = Record();
  if (!load()) return false;
  return read_raw_record(&reader_, r);
}

bool LogSource::identity(dev_t* device, ino_t* inode, std::uint64_t* size) const {
  struct stat st {};
  if (!is_open() || fstat(fileno(file_->file), &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::string LogSource::bytes_at(std::uint64_t offset, std::size_t length) const {
  std::string bytes(length, '\0');
  ssize_t got = is_open() ? pread(fileno(file_->file), bytes.data(), length, static_cast<off_t>(offset)) : -1;
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

void append_report(std::string* out, const qmt::status_desc* record) {
  static char text[qmt::STATUS_RECORD_TEXT_SIZE];
  out->append(text, qmt::status_record_text(record, qmt::status_record_form{}, text, sizeof text));
}

}  // namespace qmtlog
