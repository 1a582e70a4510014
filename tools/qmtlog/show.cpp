#include "tools/qmtlog/show.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/logsource.h"
#include "tools/qmtlog/timespec.h"

namespace qmtlog {

namespace {

constexpr int kDone = 0;
constexpr int kBadInput = 1;

// A kept record: the log's index in the top bits, a flag for the first record after a
// skipped stretch, and the entry's offset.
constexpr unsigned kOffsetBits = 56;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kResyncedBit = std::uint64_t{1} << 62;
constexpr unsigned kLogShift = kOffsetBits;
constexpr std::uint64_t kLogMask = 0x3F;

std::uint64_t pack(std::size_t log, std::uint64_t offset, bool resynced) {
  return (static_cast<std::uint64_t>(log) << kLogShift) | (offset & kOffsetMask) | (resynced ? kResyncedBit : 0);
}

// How often a followed log is looked at: an append shows within two looks.
constexpr long kFollowTickNanoseconds = 100'000'000;

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// ---- Arguments ----

struct ArgReader {
  const std::vector<std::string>& args;
  std::size_t i = 0;
  // The value of an option given as "--name VALUE", "--name=VALUE" or "-xVALUE".
  bool value(const std::string& arg, std::size_t name_length, std::string* out, std::string* error) {
    if (arg.size() > name_length) {
      std::size_t from = arg[name_length] == '=' ? name_length + 1 : name_length;
      *out = arg.substr(from);
      return true;
    }
    if (i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return false;
    }
    *out = args[++i];
    return true;
  }
};

bool parse_count(const std::string& text, std::uint64_t* n) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *n);
  return ec == std::errc() && p == end && !text.empty();
}

bool parse_time(const std::string& name, const std::string& text, std::time_t now, std::optional<std::int64_t>* out,
                std::string* error) {
  *out = time_parse(text, now);
  if (out->has_value()) return true;
  *error = name + " takes a time such as 2026-12-24, \"2026-12-24 06:00\", 2026-12-24T06:00:00Z, -15min, -2h, -1d, "
                  "today, yesterday or now, not '" + text + "'";
  return false;
}

// Which long option arg is, by its name up to an "=".
bool is_option(const std::string& arg, const char* name) {
  std::size_t n = std::char_traits<char>::length(name);
  return arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=');
}

// One option with a value; false with error set when it is bad, and *taken false when
// arg is not such an option.
bool value_option(ArgReader& r, const std::string& arg, std::time_t now, ShowOptions* o, bool* taken,
                  std::string* error) {
  struct Named {
    const char* name;
    int kind;
  };
  static const Named kNamed[] = {{"--lines", 0},    {"--since", 1}, {"--until", 2}, {"--location", 3},
                                 {"--code", 4},     {"--message", 5}, {"--grep", 6}};
  int kind = -1;
  std::size_t length = 0;
  for (const Named& n : kNamed) {
    if (is_option(arg, n.name)) {
      kind = n.kind;
      length = std::char_traits<char>::length(n.name);
    }
  }
  if (kind < 0 && arg.compare(0, 2, "-n") == 0) {
    kind = 0;
    length = 2;
  }
  *taken = kind >= 0;
  if (!*taken) return true;
  std::string v;
  if (!r.value(arg, length, &v, error)) return false;
  Filter& f = o->filter;
  switch (kind) {
    case 0:
      if (parse_count(v, &o->lines.emplace())) return true;
      *error = "-n takes a number of records, not '" + v + "'";
      return false;
    case 1: return parse_time("--since", v, now, &f.since, error);
    case 2: return parse_time("--until", v, now, &f.until, error);
    case 3: return filter_add_location(&f, v, error);
    case 4: return filter_add_codes(&f, v, error);
    case 5: return filter_add_message(&f, v, error);
    default:
      if (!v.empty()) {
        f.grep = v;
        return true;
      }
      *error = "--grep needs a text";
      return false;
  }
}

// Flags alone or together ("-rf").
bool flag_option(const std::string& arg, ShowOptions* o, bool* taken) {
  *taken = true;
  if (arg == "--reverse") o->reverse = true;
  else if (arg == "--follow") o->follow = true;
  else if (arg == "--json") o->json = true;
  else if (arg == "--resync") o->resync = true;
  else if (arg == "--ignore-case") o->filter.ignore_case = true;
  else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && arg.find_first_not_of("rfi", 1) == std::string::npos) {
    for (char c : arg.substr(1)) {
      if (c == 'r') o->reverse = true;
      if (c == 'f') o->follow = true;
      if (c == 'i') o->filter.ignore_case = true;
    }
  } else {
    *taken = false;
  }
  return true;
}

// ---- Output ----

// One write per record, so a record costs one call however it is buffered.
bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// ---- One log being read ----

struct Log {
  std::string name;
  std::unique_ptr<LogSource> source = std::make_unique<LogSource>();
  bool done = false;            // nothing more will be read from it
  bool has_head = false;        // a selected record is loaded and waiting
  Step head;
  std::uint64_t resync_point = UINT64_MAX;  // where the last skipped stretch ended
  std::uint64_t read_up_to = 0;             // where the next entry begins
  dev_t device = 0;
  ino_t inode = 0;
};

class Show {
 public:
  explicit Show(const ShowOptions& o) : o_(o), several_(o.logs.size() > 1) {
    // As tail and journal readers do, -f starts with the last few records.
    if (o_.follow && !o_.lines) o_.lines = kFollowLines;
    for (const std::string& name : o.logs) {
      logs_.emplace_back();
      logs_.back().name = name;
    }
  }

  int run();

 private:
  bool open(Log& log);
  bool selected(Log& log);
  bool advance(Log& log, bool following);
  void skip_damage(Log& log, const Step& damage);
  bool fill_heads(bool following);
  std::size_t pick();
  void emit(std::size_t index, std::uint64_t offset, bool resynced);
  void emit_head(std::size_t index);
  void stream();
  void keep_last();
  void print_kept(const std::vector<std::uint64_t>& items, bool newest_first);
  void follow();
  void poll(Log& log);
  void drain(Log& log);
  void note(const Log& log, const std::string& text);
  void output(const std::string& text);

  ShowOptions o_;
  bool several_;
  std::vector<Log> logs_;
  int code_ = kDone;
  bool streaming_ = true;  // records written as they are read (skips go in the stream)
  std::string text_;
  std::vector<std::optional<std::int64_t>> heads_;
};

void Show::note(const Log& log, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "qmtlog: %s: %s\n", log.name.c_str(), text.c_str());
}

void Show::output(const std::string& text) {
  if (!write_out(text)) code_ = kBadInput;
}

bool Show::open(Log& log) {
  std::string error;
  if (!log.source->open(log.name, &error)) {
    note(log, error);
    code_ = kBadInput;
    return false;
  }
  std::uint64_t size = 0;
  log.source->identity(&log.device, &log.inode, &size);
  log.read_up_to = 0;
  log.resync_point = UINT64_MAX;
  return true;
}

bool Show::selected(Log& log) {
  if (!filter_match_key(o_.filter, log.source->key())) return false;
  return !filter_needs_text(o_.filter) || log.source->texts_match(o_.filter);
}

void Show::skip_damage(Log& log, const Step& damage) {
  std::uint64_t found = log.source->resync(damage.offset);
  Skipped skipped{damage.offset, found - damage.offset, damage.reason};
  code_ = kBadInput;
  note(log, skipped_text(skipped));
  if (o_.json && streaming_) {
    text_.clear();
    append_json_skipped(&text_, skipped.bytes, skipped.offset, skipped.reason);
    output(text_);
  }
  log.resync_point = found;
  log.read_up_to = found;
}

// Steps the log to its next selected record (true, the record loaded as its head), or to
// where there is nothing more to read now (false).
bool Show::advance(Log& log, bool following) {
  if (log.done) return false;
  for (;;) {
    Step s = log.source->next();
    switch (s.kind) {
      case StepKind::kRecord:
        log.read_up_to = s.next;
        if (!selected(log)) continue;
        log.head = s;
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
        if (o_.resync) {
          skip_damage(log, s);
          continue;
        }
        code_ = kBadInput;
        note(log, "damaged entry at byte " + std::to_string(s.offset) + ": " + s.reason);
        if (o_.json && streaming_) {
          text_.clear();
          append_json_error(&text_, s.reason, s.offset);
          output(text_);
        }
        log.done = true;
        return false;
    }
  }
}

bool Show::fill_heads(bool following) {
  bool any = false;
  for (Log& log : logs_) {
    if (!log.has_head) advance(log, following);
    any = any || log.has_head;
  }
  return any;
}

std::size_t Show::pick() {
  if (logs_.size() == 1) return 0;
  heads_.clear();
  for (Log& log : logs_)
    heads_.push_back(log.has_head ? std::optional<std::int64_t>(log.source->key().capture_time) : std::nullopt);
  return merge_pick(heads_);
}

// Writes the record loaded in log index, found at offset.
void Show::emit(std::size_t index, std::uint64_t offset, bool resynced) {
  Log& log = logs_[index];
  text_.clear();
  if (!o_.json) {
    const qmt::status_desc* record = log.source->record();
    if (!record) return;
    append_report(&text_, record);
  } else {
    Record record;
    if (!log.source->plain_record(&record)) return;
    append_json_record(&text_, record, offset, JsonNotes{several_ ? log.name : std::string_view(), resynced});
  }
  output(text_);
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
  std::vector<std::uint64_t> all;
  OffsetRing ring(o_.lines ? *o_.lines : 0);
  while (fill_heads(o_.follow)) {
    std::size_t i = pick();
    Log& log = logs_[i];
    log.has_head = false;
    std::uint64_t item = pack(i, log.head.offset, log.head.offset == log.resync_point);
    if (o_.lines) ring.push(item);
    else all.push_back(item);
  }
  print_kept(o_.lines ? ring.in_order() : all, o_.reverse);
}

void Show::print_kept(const std::vector<std::uint64_t>& items, bool newest_first) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::uint64_t item = items[newest_first ? items.size() - 1 - k : k];
    std::size_t index = static_cast<std::size_t>((item >> kLogShift) & kLogMask);
    std::uint64_t offset = item & kOffsetMask;
    Log& log = logs_[index];
    if (!log.source->seek(offset) || log.source->next().kind != StepKind::kRecord) continue;
    emit(index, offset, (item & kResyncedBit) != 0);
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
}

void Show::poll(Log& log) {
  if (log.done) return;
  if (!log.source->is_open()) {
    struct stat st {};
    if (stat(log.name.c_str(), &st) != 0 || !open(log)) return;
    if (code_ == kBadInput) code_ = kDone;  // a log that appears later is followed from its start
  }
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  if (!log.source->identity(&device, &inode, &size)) return;
  struct stat st {};
  bool found = stat(log.name.c_str(), &st) == 0;
  switch (follow_change(log.device, log.inode, log.read_up_to, size, found, st.st_dev, st.st_ino)) {
    case FileChange::kShrank:
      note(log, "the log shrank to " + std::to_string(size) + " bytes; following it from its new end");
      log.source->restart(size);
      log.read_up_to = size;
      return;
    case FileChange::kReplaced:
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
  while (!stop_requested) {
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
  if (o_.lines || o_.reverse) keep_last();
  else stream();
  if (o_.follow) follow();
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "qmtlog: standard output: write failed\n");
    return kBadInput;
  }
  return code_;
}

}  // namespace

// ---- Parts ----

void OffsetRing::push(std::uint64_t item) {
  if (capacity_ == 0) return;
  if (items_.size() < capacity_) items_.push_back(item);
  else items_[pushed_ % capacity_] = item;
  ++pushed_;
}

std::vector<std::uint64_t> OffsetRing::in_order() const {
  if (items_.size() < capacity_ || capacity_ == 0) return items_;
  std::vector<std::uint64_t> out;
  std::size_t start = static_cast<std::size_t>(pushed_ % capacity_);
  for (std::size_t k = 0; k < items_.size(); ++k) out.push_back(items_[(start + k) % items_.size()]);
  return out;
}

std::size_t merge_pick(const std::vector<std::optional<std::int64_t>>& heads) {
  std::size_t best = heads.size();
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (!heads[i]) continue;
    if (*heads[i] == 0) return i;
    if (best == heads.size() || *heads[i] < *heads[best]) best = i;
  }
  return best;
}

FileChange follow_change(dev_t open_device, ino_t open_inode, std::uint64_t read_up_to, std::uint64_t open_size,
                         bool found, dev_t path_device, ino_t path_inode) {
  if (!found) return FileChange::kGone;
  if (path_device != open_device || path_inode != open_inode) return FileChange::kReplaced;
  if (open_size < read_up_to) return FileChange::kShrank;
  return open_size > read_up_to ? FileChange::kGrew : FileChange::kSame;
}

std::string show_parse(const std::vector<std::string>& args, std::time_t now, ShowOptions* o) {
  ArgReader r{args};
  bool options = true;
  std::string error;
  for (; r.i < args.size(); ++r.i) {
    const std::string& arg = args[r.i];
    bool taken = false;
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && arg.size() > 1 && arg[0] == '-') {
      if (!value_option(r, arg, now, o, &taken, &error)) return error;
      if (!taken) flag_option(arg, o, &taken);
      if (!taken) return "unknown option " + arg;
      continue;
    }
    o->logs.push_back(arg);
  }
  if (o->logs.empty()) return "show needs a log";
  if (o->logs.size() > kMaxShowLogs) return "show reads at most " + std::to_string(kMaxShowLogs) + " logs";
  if (o->follow && o->reverse) return "--follow and --reverse do not go together";
  return "";
}

int show_run(const ShowOptions& options) {
  Show show(options);
  return show.run();
}

}  // namespace qmtlog
