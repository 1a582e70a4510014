#include "tools/qmtlog/show.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "catalog/copyrite.h"
#include "diag/visible.h"
#include "tools/common/outfile.h"
#include "tools/qmtlog/log_budget.h"
#include "tools/qmtlog/backward.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/logsource.h"

namespace qmtlog {

namespace {

using qmt_tools::kExitBadInput;
using qmt_tools::kExitOk;

// A kept record: its log, the entry's offset, and whether it is the first record after a
// skipped stretch. (Far more logs than a 32-bit index counts would not fit in memory.)
struct KeptRecord {
  std::uint64_t offset;
  std::uint32_t log;
  bool resynced;
};

// Logs read at once beyond this skim in a smaller window each, so memory stays a small
// figure per log.
constexpr std::size_t kLogsWithFullWindows = 16;
constexpr std::uint32_t kSharedWindowSize = 64 << 10;
// Where logs are parked and opened again, each opening fills the window anew: a small one.
constexpr std::uint32_t kParkedWindowSize = 8 << 10;

// How often a followed log is looked at: an append shows within two looks.
constexpr long kFollowTickNanoseconds = 100'000'000;
constexpr char kWatching[] = "not a regular file now; watching for the log to come back";
// Records read from the end are loaded a stretch at a time in the order of the file.
constexpr std::size_t kStretch = 1024;

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// ---- Arguments ----

bool parse_count(const std::string& text, std::uint64_t* n) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *n);
  return ec == std::errc() && p == end && !text.empty();
}

// One of show's own options by its long name, with its value; false with error set when
// the value is bad.
bool apply_own(const std::string& name, const std::string& v, ShowOptions* o, std::string* error) {
  if (name == "lines") {
    if (parse_count(v, &o->lines.emplace())) return true;
    *error = "-n takes a number of records, not '" + v + "'";
    return false;
  }
  if (name == "format") {
    if (output_form_parse(v, &o->form)) return true;
    *error = std::string("--format takes ") + output_form_names() + ", not '" + v + "'";
    return false;
  }
  if (name == "color") {
    if (qmt_tools::colour_when_parse(v, &o->colour)) return true;
    *error = "--color takes auto, never or always, not '" + v + "'";
    return false;
  }
  if (name == "reverse") o->reverse = true;
  if (name == "follow") o->follow = true;
  if (name == "no-pager") o->no_pager = true;
  return true;
}

// --json is the short form of --format json; given with another form it is refused.
std::string settle_form(const qmt_tools::Arguments& args, ShowOptions* o) {
  if (o->json && args.has("format") && !output_form_is_json(o->form))
    return "--json and --format " + args.value("format") + " do not go together";
  if (o->json && !args.has("format")) o->form = OutputForm::kJson;
  o->json = output_form_is_json(o->form);
  return "";
}

// ---- Output ----

// One write per record, so a record costs one call however it is buffered.
bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// ---- One log being read ----

struct Log {
  LogOperand operand;
  std::unique_ptr<LogSource> source = std::make_unique<LogSource>();
  bool stream = false;          // read once to its end: a pipe, standard input, a compressed log, a rotated set
  bool done = false;            // nothing more will be read from it
  bool missing = false;         // it could not be opened (yet)
  bool has_head = false;        // a selected record is loaded and waiting
  Step head;
  std::uint64_t resync_point = UINT64_MAX;  // where the last skipped stretch ended
  std::uint64_t read_up_to = 0;             // where the next entry begins
  Followed followed;         // followed: its file and first bytes, to tell what it did between looks
  bool irregular = false;    // followed: the name was last seen as no regular file (told once)
  // Closed to free its descriptor for another log, and opened again by its name where it
  // is needed: identity says what the file was.
  bool parked = false;
  bool listed = false;    // in the open files another may be parked for
  bool changed = false;   // it was not the same file when opened again: told, read no further
  std::int64_t head_time = 0;  // the head's capture time, for the merge while it is parked
  FileIdentity identity;
};

// Where the output goes: a terminal (directly or through the pager), with colour, and
// the width the one-line forms are cut to (0: not cut).
struct OutputPath {
  bool terminal = false;
  bool colour = false;
  std::size_t width = 0;
};

class Show {
 public:
  Show(const ShowOptions& o, const OutputPath& path)
      : o_(o),
        names_files_(o.logs.size() > 1 || o.rotated),
        budget_(log_budget(o.logs.size())),
        names_sources_(o.logs.size() > 1 || o.rotated),
        terminal_(path.terminal) {
    line_.style = LineStyle{path.colour, path.width, qmt::visible_charset_of_environment()};
    // As tail and journal readers do, -f starts with the last few records.
    if (o_.follow && !o_.lines) o_.lines = kFollowLines;
    logs_.reserve(o.logs.size());
    for (const std::string& operand : o.logs) {
      waiting_.push_back(logs_.size());
      logs_.emplace_back();
      logs_.back().operand = {operand, o.rotated};
      if (o.logs.size() > kLogsWithFullWindows)
        logs_.back().source->set_window_size(budget_ < o.logs.size() ? kParkedWindowSize : kSharedWindowSize);
      char name[2];
      const char* path = nullptr;
      names_files_ = qmt::logio_split_operand(operand.c_str(), name, sizeof name, &path) || names_files_;
    }
  }

  int run();

 private:
  bool open(Log& log);
  bool selected(Log& log);
  bool advance(Log& log, bool following);
  bool skip_damage(Log& log, Step* damage);
  bool fill_heads(bool following);
  std::size_t pick();
  bool merge_later(std::size_t a, std::size_t b) const;
  bool reopen(Log& log);
  bool ensure_open(Log& log);
  bool open_in_budget(Log& log, bool regular_only, bool* irregular, std::string* error);
  void make_room(const Log& log);
  void park(Log& log);
  void refuse_changed(Log& log, const std::string& why);
  bool render(std::size_t index, std::uint64_t offset, bool resynced);
  void emit(std::size_t index, std::uint64_t offset, bool resynced);
  void output_record(const std::string& file, const std::string& text);
  void keep_texts();
  bool needs_file();
  void emit_head(std::size_t index);
  void stream();
  void keep_last();
  bool keep_from_end();
  bool load_from_end(std::uint64_t offset, bool check_texts);
  void take_texts_passing(std::vector<std::uint64_t>* pending, std::vector<std::uint64_t>* newest,
                          std::uint64_t wanted);
  void print_from_end(const std::vector<std::uint64_t>& newest, bool check_texts);
  void print_kept(const std::vector<KeptRecord>& items, bool newest_first);
  void follow();
  void poll(Log& log);
  bool watch_name(Log& log);
  void read_again(Log& log, const std::string& why);
  void drain(Log& log);
  void note(const Log& log, const std::string& text);
  void output(const std::string& text);
  void output_json(const std::string& text);

  ShowOptions o_;
  bool names_files_;  // JSON records name their file: several logs, a rotated set or a label
  std::string shown_file_;  // a rotated set's text form: the file of the last record written
  std::vector<Log> logs_;
  int code_ = kExitOk;
  bool streaming_ = true;  // records written as they are read (skips go in the stream)
  bool output_failed_ = false;
  int output_error_ = 0;  // the reason of the first failed write
  std::string text_;
  std::string visible_;  // a report in its visible form, for a terminal
  // The merge: the logs whose head is loaded, earliest first (a heap), and those whose
  // head was taken or has yet to be read.
  std::vector<std::size_t> heap_;
  std::vector<std::size_t> waiting_;
  // The descriptor budget: how many logs may be open at once, and the open files read as
  // stored, any of which may be parked for another (streams stay open: they cannot be
  // opened again where they were).
  std::size_t budget_;
  std::vector<std::size_t> open_files_;
  std::size_t streams_open_ = 0;
  int open_errno_ = 0;  // why the last open failed
  bool names_sources_;  // the report form names each record's source before it (several logs, a rotated set)
  std::vector<std::string> stretch_;  // the reports of a stretch read from the end
  // The texts a record carries come from other machines: on a terminal their control
  // bytes are shown, not obeyed, as prtrec shows them.
  bool terminal_;
  qmt::visible_charset charset_ = terminal_ ? qmt::visible_charset_of_environment() : qmt::VISIBLE_SINGLE_BYTE;
  LineWriter line_;
  std::string pretty_;
};

void Show::note(const Log& log, const std::string& text) { qmtlog::note(log.source->file(), text); }

// Once standard output fails, nothing more is read: the failure is told at the end.
void Show::output(const std::string& text) {
  if (write_out(text) || output_failed_) return;
  output_failed_ = true;
  output_error_ = errno;
}

// A skip or an error object, in the JSON form asked for.
void Show::output_json(const std::string& text) {
  if (o_.form != OutputForm::kJsonPretty) return output(text);
  pretty_.clear();
  append_json_pretty(&pretty_, text);
  output(pretty_);
}

// A log given as standard input, a FIFO or another file that is no regular file is read
// once to its end, followed or not.
bool given_as_stream(const LogOperand& log) {
  struct stat st {};
  std::string path = LogSource::path_of(log.operand);
  if (log.rotated || path == "-") return true;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool Show::open(Log& log) {
  std::string error;
  // A follower opens regular files only where the name is one: a FIFO appearing at the
  // name later would hold it.
  bool irregular = false;
  bool regular_only = o_.follow && !given_as_stream(log.operand);
  log.missing = !open_in_budget(log, regular_only, &irregular, &error);
  if (log.missing) {
    if (!log.irregular) note(log, irregular ? std::string(kWatching) : error);
    log.irregular = irregular;
    return false;
  }
  log.stream = !log.source->seekable();
  if (log.stream) ++streams_open_;
  else if (!log.listed) open_files_.push_back(static_cast<std::size_t>(&log - logs_.data())), log.listed = true;
  log.parked = false;
  log.irregular = false;
  follow_opened(&log.followed, *log.source);
  log.read_up_to = 0;
  log.resync_point = UINT64_MAX;
  return true;
}

// Opens what the log's operand names, parking another log first where the budget is spent,
// and again where the system has fewer descriptors left than the budget thought.
bool Show::open_in_budget(Log& log, bool regular_only, bool* irregular, std::string* error) {
  make_room(log);
  for (;;) {
    errno = 0;
    bool done = regular_only ? log.source->open_regular(log.operand, irregular, error) : log.source->open(log.operand, error);
    open_errno_ = errno == EMFILE || errno == ENFILE || errno == ENOENT ? errno : log.source->error_number();
    if (done || (open_errno_ != EMFILE && open_errno_ != ENFILE)) return done;
    std::size_t open = streams_open_ + open_files_.size();
    if (open <= 1 || budget_ <= 1) return false;
    budget_ = std::min(budget_, open) - 1;
    make_room(log);
  }
}

// True where log a's head comes after log b's in the merge; a log without a head comes
// after every other.
bool Show::merge_later(std::size_t a, std::size_t b) const {
  const Log& x = logs_[a];
  const Log& y = logs_[b];
  if (!x.has_head || !y.has_head) return !x.has_head && y.has_head;
  return merge_before(y.head_time, b, x.head_time, a);
}

// Parks open files until one more fits the budget: first those with no head, then the one
// whose head the merge needs last.
void Show::make_room(const Log& log) {
  std::erase_if(open_files_, [this](std::size_t i) {
    Log& open = logs_[i];
    if (open.source->is_open()) return false;
    open.listed = false;
    return true;
  });
  while (streams_open_ + open_files_.size() >= budget_) {
    std::size_t victim = logs_.size();
    for (std::size_t i : open_files_)
      if (&logs_[i] != &log && (victim == logs_.size() || merge_later(i, victim))) victim = i;
    if (victim == logs_.size()) return;
    park(logs_[victim]);
  }
}

// Closes a file read as stored, keeping what tells it again and where reading stands.
void Show::park(Log& log) {
  std::size_t index = static_cast<std::size_t>(&log - logs_.data());
  std::erase(open_files_, index);
  log.listed = false;
  if (!file_identity(log.source->descriptor(), log.read_up_to, &log.identity)) {
    // Kept open, as a stream is.
    ++streams_open_;
    return;
  }
  log.source->close();
  log.source->release_window();
  log.parked = true;
}

void Show::refuse_changed(Log& log, const std::string& why) {
  note(log, why);
  code_ = kExitBadInput;
  log.changed = true;
  log.done = true;
  log.has_head = false;
  log.parked = true;
  log.source->close();
}

// Opens a parked log again where reading left off (its head loaded again); false, told,
// where the file is not the one closed.
bool Show::reopen(Log& log) {
  std::string error;
  bool irregular = false;
  // Only a regular file is opened again: a FIFO now at the name would hold the run.
  std::string why;
  FileIdentity now;
  if (!open_in_budget(log, true, &irregular, &error))
    why = irregular ? "no longer a regular file" : open_errno_ == ENOENT ? "removed" : error;
  else if (!log.source->seekable() || !file_identity(log.source->descriptor(), log.identity.read_up_to, &now))
    why = "no longer a log stored plain";
  else
    why = identity_change(log.identity, now);
  log.parked = !log.source->is_open();
  if (why.empty() && log.has_head) {
    Step again;
    bool same = log.source->seek(log.head.offset) && (again = log.source->next()).kind == StepKind::kRecord &&
                again.next == log.head.next;
    if (!same) why = "no longer holds its record at byte " + std::to_string(log.head.offset);
  } else if (why.empty()) {
    log.source->seek(log.read_up_to);
  }
  if (!why.empty() && o_.follow) {
    // A follower goes on with what the name holds, as after a rotation.
    note(log, why + " while it was closed to free its descriptor; following the name from its start");
    log.source->close();
    log.parked = false;
    log.has_head = false;
    return false;
  }
  if (!why.empty()) {
    refuse_changed(log, why + " while it was closed to free its descriptor; not read further");
    return false;
  }
  open_files_.push_back(static_cast<std::size_t>(&log - logs_.data()));
  log.listed = true;
  return true;
}

bool Show::ensure_open(Log& log) { return !log.parked || (!log.changed && reopen(log)); }

bool Show::selected(Log& log) {
  if (!filter_match_key(o_.filter, log.source->key())) return false;
  return !filter_needs_text(o_.filter) || log.source->texts_match(o_.filter);
}

// False, with why added to the damage's reason, where reading cannot go on past it.
bool Show::skip_damage(Log& log, Step* damage) {
  std::uint64_t found = damage->offset;
  std::string failure;
  if (!log.source->resync(damage->offset, &found, &failure)) {
    damage->reason += "; " + failure;
    return false;
  }
  Skipped skipped{damage->offset, found - damage->offset, damage->reason, log.source->file()};
  code_ = kExitBadInput;
  note(log, skipped_text(skipped));
  if (o_.json && streaming_) {
    text_.clear();
    append_json_skipped(&text_, skipped.bytes, skipped.offset, skipped.reason);
    output_json(text_);
  }
  log.resync_point = found;
  log.read_up_to = found;
  return true;
}

// Steps the log to its next selected record (true, the record loaded as its head), or to
// where there is nothing more to read now (false).
bool Show::advance(Log& log, bool following) {
  if (log.done || log.missing || !ensure_open(log) || !log.source->is_open()) return false;
  // A stream ends where it ends.
  following = following && !log.stream;
  for (;;) {
    Step s = log.source->next();
    switch (s.kind) {
      case StepKind::kRecord:
        log.read_up_to = s.next;
        if (!selected(log)) continue;
        log.head = s;
        log.head_time = log.source->key().capture_time;
        log.has_head = true;
        return true;
      case StepKind::kEnd:
        log.read_up_to = s.offset;
        if (!following) log.done = true;
        return false;
      case StepKind::kCut:
        // In a followed log the rest of the entry may still come.
        log.read_up_to = s.offset;
        if (following) return false;
        [[fallthrough]];
      case StepKind::kDamaged:
      case StepKind::kShrank:
        if (o_.resync && skip_damage(log, &s)) continue;
        code_ = kExitBadInput;
        note(log, stop_note(s.offset, s.reason, s.being_written));
        if (o_.json && streaming_) {
          text_.clear();
          append_json_error(&text_, s.reason, s.offset);
          output_json(text_);
        }
        log.done = true;
        return false;
    }
  }
}

// Loads the next head of each log whose head was taken; true where any log has one. The
// earliest is made ready to be read: a parked log is opened again for it.
bool Show::fill_heads(bool following) {
  if (output_failed_) return false;
  auto later = [this](std::size_t a, std::size_t b) { return merge_later(a, b); };
  for (std::size_t i : waiting_) {
    if (!logs_[i].has_head) advance(logs_[i], following);
    if (!logs_[i].has_head) continue;
    heap_.push_back(i);
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  waiting_.clear();
  while (!heap_.empty() && logs_[heap_.front()].parked) {
    std::size_t first = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    if (!reopen(logs_[first])) continue;
    heap_.push_back(first);
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  return !heap_.empty();
}

// The log of the earliest head, open; its head is taken.
std::size_t Show::pick() {
  std::size_t first = heap_.front();
  std::pop_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) { return merge_later(a, b); });
  heap_.pop_back();
  waiting_.push_back(first);
  return first;
}

// The record loaded in log index, found at offset, in text_; false where it cannot be
// read again.
bool Show::render(std::size_t index, std::uint64_t offset, bool resynced) {
  Log& log = logs_[index];
  text_.clear();
  if (output_form_is_line(o_.form)) {
    // A skimmed record is written from the reader's window, without loading it.
    LineRecord line;
    if (!line_record_of_skim(*log.source->reader(), &line)) {
      const qmt::status_desc* record = log.source->record();
      if (!record) return false;
      line_record_of(record, &line);
    }
    append_record_line(&text_, &line_, o_.form, line, log.source->file());
  } else if (!o_.json) {
    const qmt::status_desc* record = log.source->record();
    if (!record) return false;
    append_report(&text_, record);
    if (terminal_) {
      // Each byte takes at most the four of its \xHH form.
      visible_.resize(4 * text_.size() + 1);
      visible_.resize(qmt::visible_copy(text_.data(), text_.size(), charset_, visible_.data(), visible_.size()));
      text_.swap(visible_);
    }
  } else {
    Record record;
    if (!log.source->plain_record(&record)) return false;
    std::string file = names_files_ ? log.source->file() : std::string();
    append_json_record(&text_, record, offset, JsonNotes{file, resynced});
    if (o_.form == OutputForm::kJsonPretty) {
      pretty_.clear();
      append_json_pretty(&pretty_, text_);
      text_.swap(pretty_);
    }
  }
  return true;
}

// As tail does with several files, the report form of several logs or a rotated set names
// the source of a record before it where it is not that of the record before.
void Show::output_record(const std::string& file, const std::string& text) {
  if (names_sources_ && o_.form == OutputForm::kFull && file != shown_file_) {
    std::string header(shown_file_.empty() ? "" : "\n");
    header.append("==> ").append(file).append(" <==\n");
    output(header);
    shown_file_ = file;
  }
  output(text);
}

// Writes the record loaded in log index, found at offset.
void Show::emit(std::size_t index, std::uint64_t offset, bool resynced) {
  if (render(index, offset, resynced)) output_record(logs_[index].source->file(), text_);
}

void Show::emit_head(std::size_t index) {
  Log& log = logs_[index];
  log.has_head = false;
  emit(index, log.head.offset, log.head.offset == log.resync_point);
}

void Show::stream() {
  while (fill_heads(o_.follow)) emit_head(pick());
}

// Reads everything, keeping the offsets of the last -n records (or of all for
// --reverse), then reads those again to print them.
void Show::keep_last() {
  streaming_ = false;
  if (std::any_of(logs_.begin(), logs_.end(), [](const Log& l) { return l.stream; })) return keep_texts();
  if (keep_from_end()) return;
  std::vector<KeptRecord> all;
  LastRing<KeptRecord> ring(o_.lines ? *o_.lines : 0);
  while (fill_heads(o_.follow)) {
    std::size_t i = pick();
    Log& log = logs_[i];
    log.has_head = false;
    KeptRecord item{log.head.offset, static_cast<std::uint32_t>(i), log.head.offset == log.resync_point};
    if (o_.lines) ring.push(item);
    else all.push_back(item);
  }
  print_kept(o_.lines ? ring.in_order() : all, o_.reverse);
}

// -n and -r over one log file read it from its end, so what they cost does not grow with
// the log: the library gives the entries a forward read takes, newest first, or sends the
// reading forward where it cannot tell (damage, a torn end, bytes read more than one way),
// and then nothing has been written. With several logs the merge by capture time is read
// forward: its last records are the logs' last ones only where every log is in time order,
// which nothing but a forward read shows. --resync reads forward too. False: read forward.
bool Show::keep_from_end() {
  if (logs_.size() != 1 || o_.resync) return false;
  Log& log = logs_[0];
  BackwardLog back;
  if (log.done || log.missing || log.stream || !back.start(log.source->descriptor())) return false;
  const bool texts = filter_needs_text(o_.filter);
  const std::uint64_t wanted = o_.lines ? *o_.lines : UINT64_MAX;
  std::vector<std::uint64_t> newest, pending;
  // With -n and a text filter the records whose keys pass are loaded in stretches, in the
  // order of the file; without -n every record is printed and its texts looked at then.
  const bool stretches = texts && o_.lines;
  std::size_t stretch = 0;
  for (bool started = false; newest.size() < wanted && !started;) {
    BackwardLog::Next next = back.next();
    if (next == BackwardLog::Next::kUndecided) {
      log.source->seek(0);
      return false;
    }
    started = next == BackwardLog::Next::kStart;
    if (!started && filter_match_key(o_.filter, LogSource::key_of(back.fields())))
      (stretches ? pending : newest).push_back(back.offset());
    if (!stretches || (!started && pending.size() < std::max<std::uint64_t>(stretch, wanted - newest.size()))) continue;
    take_texts_passing(&pending, &newest, wanted);
    stretch = std::min(2 * std::max<std::size_t>(stretch, 1), kStretch);
  }
  log.read_up_to = back.end();
  log.done = !o_.follow;
  print_from_end(newest, texts && !o_.lines);
  return true;
}

// Moves the offsets of pending (newest first) whose texts pass the filter to newest, up to
// wanted in all; they are loaded oldest first, as a forward read loads them.
void Show::take_texts_passing(std::vector<std::uint64_t>* pending, std::vector<std::uint64_t>* newest,
                              std::uint64_t wanted) {
  std::vector<bool> passed(pending->size());
  for (std::size_t k = pending->size(); k-- > 0;) passed[k] = load_from_end((*pending)[k], true);
  for (std::size_t k = 0; k < pending->size() && newest->size() < wanted; ++k)
    if (passed[k]) newest->push_back((*pending)[k]);
  pending->clear();
}

// Loads the record at offset of the one log read from its end; false where it is not there
// whole or, with check_texts, its texts do not pass the filter.
bool Show::load_from_end(std::uint64_t offset, bool check_texts) {
  LogSource& source = *logs_[0].source;
  return source.load_at(offset) && (!check_texts || source.texts_match(o_.filter));
}

// Writes the records at the offsets (newest first) oldest first, or newest first with -r.
void Show::print_from_end(const std::vector<std::uint64_t>& newest, bool check_texts) {
  Log& log = logs_[0];
  if (!o_.reverse) {
    for (auto at = newest.rbegin(); at != newest.rend() && !output_failed_; ++at)
      if (load_from_end(*at, check_texts) && render(0, *at, false)) output_record(log.source->file(), text_);
  }
  // Newest first, a stretch at a time: loaded oldest first as a forward read loads them.
  for (std::size_t done = 0; o_.reverse && done < newest.size() && !output_failed_;) {
    std::size_t count = std::min(kStretch, newest.size() - done), kept = 0;
    if (stretch_.size() < count) stretch_.resize(count);
    for (std::size_t k = count; k-- > 0;)
      if (load_from_end(newest[done + k], check_texts) && render(0, newest[done + k], false))
        stretch_[kept++].assign(text_);
    while (kept > 0) output_record(log.source->file(), stretch_[--kept]);
    done += count;
  }
  // Following goes on at the end of the last whole entry.
  if (log.source->is_open()) log.source->seek(log.read_up_to);
}

// The last -n records of logs read once, kept as they are written (at most N of them),
// then written in the order asked for.
void Show::keep_texts() {
  struct Kept {
    std::string file;
    std::string text;
  };
  std::vector<Kept> ring;
  std::uint64_t pushed = 0;
  std::uint64_t capacity = *o_.lines;
  while (capacity > 0 && fill_heads(o_.follow)) {
    std::size_t i = pick();
    Log& log = logs_[i];
    log.has_head = false;
    if (!render(i, log.head.offset, log.head.offset == log.resync_point)) continue;
    Kept kept{log.source->file(), text_};
    if (ring.size() < capacity) ring.push_back(std::move(kept));
    else ring[pushed % capacity] = std::move(kept);
    ++pushed;
  }
  std::size_t start = ring.size() < capacity ? 0 : static_cast<std::size_t>(pushed % capacity);
  for (std::size_t k = 0; k < ring.size(); ++k) {
    std::size_t at = o_.reverse ? ring.size() - 1 - k : k;
    const Kept& kept = ring[(start + at) % ring.size()];
    output_record(kept.file, kept.text);
  }
}

// -r without -n goes back over the whole log, --resync back in it: a log read once
// cannot. Told for each such log; true where one was.
bool Show::needs_file() {
  bool whole_reverse = o_.reverse && !o_.lines;
  bool resync = o_.resync && !o_.rotated;
  if (!whole_reverse && !resync) return false;
  bool any = false;
  for (Log& log : logs_)
    if (log.stream && !log.done) {
      note(log, whole_reverse ? "-r needs a file (or -n N)" : kResyncNeedsFile);
      log.done = true;
      any = true;
    }
  return any;
}

void Show::print_kept(const std::vector<KeptRecord>& items, bool newest_first) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    const KeptRecord& item = items[newest_first ? items.size() - 1 - k : k];
    Log& log = logs_[item.log];
    if (!ensure_open(log) || !log.source->seek(item.offset) || log.source->next().kind != StepKind::kRecord) continue;
    emit(item.log, item.offset, item.resynced);
  }
  // Following goes on where the first pass ended.
  for (Log& log : logs_)
    if (log.source->is_open()) log.source->seek(log.read_up_to);
}

void Show::drain(Log& log) {
  while (advance(log, true)) {
    log.has_head = false;
    emit(static_cast<std::size_t>(&log - logs_.data()), log.head.offset, log.head.offset == log.resync_point);
  }
  follow_remember(&log.followed, *log.source, log.read_up_to);
}

// A name that is now no regular file (a folder, a FIFO) is told once and watched: what the
// open log still holds is read, and it is followed again once a regular file is back.
// False while there is nothing to follow.
bool Show::watch_name(Log& log) {
  struct stat st {};
  bool found = stat(log.source->path().c_str(), &st) == 0;
  if (!found || S_ISREG(st.st_mode)) return true;
  if (log.source->is_open()) {
    drain(log);
    log.source->close();
  }
  if (!log.irregular) note(log, kWatching);
  log.irregular = true;
  return false;
}

// As tail -F does after a truncation: the log is read again from its start.
void Show::read_again(Log& log, const std::string& why) {
  note(log, why + "; reading it again from its start");
  log.source->restart(0);
  log.read_up_to = 0;
  log.resync_point = UINT64_MAX;
  follow_read_again(&log.followed);
  drain(log);
}

void Show::poll(Log& log) {
  if (log.stream) log.done = true;
  if (log.done || !watch_name(log) || !ensure_open(log)) return;
  if (!log.source->is_open()) {
    struct stat st {};
    // A log that appears later is followed from its start.
    if (stat(log.source->path().c_str(), &st) != 0 || !open(log)) return;
  }
  std::uint64_t size = 0;
  switch (follow_look(log.followed, *log.source, log.read_up_to, &size)) {
    case FollowLook::kUnknown:
      return;
    case FollowLook::kShrank:
      read_again(log, "the log shrank to " + std::to_string(size) + " bytes");
      return;
    case FollowLook::kWrittenAnew:
      read_again(log, "the log was cut and written again");
      return;
    case FollowLook::kReplaced:
      drain(log);
      if (open(log)) drain(log);
      return;
    default:
      drain(log);
  }
}

void Show::follow() {
  streaming_ = true;
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::fflush(stdout);
  for (Log& log : logs_) follow_remember(&log.followed, *log.source, log.read_up_to);
  while (!stop_requested && !output_failed_) {
    timespec tick{0, kFollowTickNanoseconds};
    nanosleep(&tick, nullptr);
    if (stop_requested) break;
    for (Log& log : logs_) poll(log);
    std::fflush(stdout);
    if (std::all_of(logs_.begin(), logs_.end(), [](const Log& l) { return l.done; })) break;
  }
}

int Show::run() {
  for (Log& log : logs_)
    if (!open(log) && !o_.follow) log.done = true;
  if (needs_file()) return kExitBadInput;
  if (o_.lines || o_.reverse) keep_last();
  else stream();
  if (o_.follow) follow();
  if (std::fflush(stdout) != 0 && !output_failed_) output_failed_ = true, output_error_ = errno;
  // The user quit the pager: nothing more was wanted.
  if (output_failed_ && qmt_tools::pager_quit(output_error_)) {
    qmt_tools::pager_drop_output();
    return kExitOk;
  }
  if (output_failed_ || std::ferror(stdout)) return qmt_tools::StandardOutput::report_failure("qmtlog", output_error_);
  bool missing = std::any_of(logs_.begin(), logs_.end(), [](const Log& l) { return l.missing; });
  return missing ? kExitBadInput : code_;
}

}  // namespace

// ---- Parts ----

bool merge_before(std::int64_t a_time, std::size_t a, std::int64_t b_time, std::size_t b) {
  // No capture time goes first; equal times in the order of the logs.
  if ((a_time == 0) != (b_time == 0)) return a_time == 0;
  return a_time != b_time ? a_time < b_time : a < b;
}

std::size_t merge_pick(const std::vector<std::optional<std::int64_t>>& heads) {
  std::size_t best = heads.size();
  for (std::size_t i = 0; i < heads.size(); ++i)
    if (heads[i] && (best == heads.size() || merge_before(*heads[i], i, *heads[best], best))) best = i;
  return best;
}

const ReadCommand& show_command() {
  static const ReadCommand command{"show",
                                   {
                                       // -n alone is the last 10, as journal readers take it.
                                       {"lines", 'n', "a number of records", false, "10"},
                                       {"reverse", 'r', nullptr},
                                       {"follow", 'f', nullptr},
                                       {"format", 0, "an output form"},
                                       {"color", 0, "auto, never or always"},
                                       {"no-pager", 0, nullptr},
                                   },
                                   true,
                                   true,
                                   kAnyLogs};
  return command;
}

std::string show_parse(const qmt_tools::Arguments& args, std::time_t now, ShowOptions* o) {
  std::string problem = read_parse(show_command(), args, now, o, [o](const std::string& name, const std::string& v,
                                                                      std::string* error) {
    return apply_own(name, v, o, error);
  });
  if (!problem.empty()) return problem;
  problem = settle_form(args, o);
  if (!problem.empty()) return problem;
  if (o->follow && o->reverse) return "--follow and --reverse do not go together";
  return "";
}

int show_run(const ShowOptions& options) {
  OutputPath path;
  path.terminal = isatty(STDOUT_FILENO) == 1;
  // As journal readers do: a terminal's output is paged, a followed log's never.
  bool page = path.terminal && !options.follow && !options.no_pager;
  std::string pager = page ? qmt_tools::pager_command("QMTLOG_PAGER") : "";
  bool paging = qmt_tools::pager_start(pager);
  bool pager_colour = paging && qmt_tools::pager_shows_colour(pager, qmt_tools::pager_less_options());
  path.colour = qmt_tools::colour_wanted(options.colour, path.terminal, paging, pager_colour);
  // A pager cuts or wraps lines itself.
  path.width = path.terminal && !paging ? qmt_tools::terminal_width(STDOUT_FILENO) : 0;
  int code = Show(options, path).run();
  qmt_tools::pager_finish();
  return code;
}

}  // namespace qmtlog
