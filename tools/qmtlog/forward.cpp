#include "tools/qmtlog/forward.h"

#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "catalog/copyrite.h"
#include "tools/qmtlog/cursor.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/logsource.h"
#include "tools/qmtlog/follower.h"
#include "tools/qmtlog/show.h"

namespace qmtlog {

namespace {

using qmt_tools::kExitBadInput;
using qmt_tools::kExitOk;
using Clock = std::chrono::steady_clock;

// The records read from one log at a time, and the bytes waiting for the connection, at
// most: what is read beyond them waits in the log.
constexpr std::size_t kChunkRecords = 256;
constexpr std::size_t kOutLimit = std::size_t{1} << 18;
// How often a followed log is looked at, as show -f does.
constexpr auto kTick = std::chrono::milliseconds(100);
// How often the send queue is asked while records are on their way: each time, what
// became delivered is one batch, and the cursors are written for it.
constexpr auto kConfirmPoll = std::chrono::milliseconds(50);
constexpr int kConnectTimeoutMs = 2000;
constexpr int kFirstBackoffMs = 100;
constexpr int kLongestBackoffMs = 30000;
// After this long with nothing more to send, a link is told it is idle.
constexpr auto kIdleAfter = std::chrono::milliseconds(100);
// --once gives up after this long without a record delivered; a signal waits this long
// for what is on its way.
constexpr auto kOnceGiveUp = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(5);

volatile std::sig_atomic_t signals_seen = 0;
// A second signal ends the run at once; the cursors are as the last delivery left them.
void on_signal(int) {
  signals_seen = signals_seen + 1;
  if (signals_seen >= 2) _exit(kExitBadInput);
}

bool parse_count(const std::string& text, std::uint64_t* n) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *n);
  return ec == std::errc() && p == end && !text.empty();
}

// One of forward's own options by its long name; false with the problem for a bad value.
bool apply_own(const std::string& name, const std::string& v, ForwardOptions* o, std::string* problem) {
  std::uint64_t n = 0;
  if (name == "to") *problem = endpoint_parse(v, &o->to);
  else if (name == "state") o->state = v;
  else if (name == "from-start") o->from_start = true;
  else if (name == "once") o->once = true;
  else if (name == "hostname") *problem = syslog_check_hostname(v), o->message.hostname = v;
  else if (name == "app-name") *problem = syslog_check_app_name(v), o->message.app_name = v;
  else if (name == "sd-id") *problem = syslog_check_sd_id(v), o->message.sd_id = v;
  else if (name == "ca") o->tls.ca = v;
  else if (name == "cert") o->tls.cert = v;
  else if (name == "key") o->tls.key = v;
  else if (name == "insecure") o->tls.insecure = true;
  else if (name == "queue") {
    if (!parse_count(v, &n) || n == 0) *problem = "--queue takes a number of records above 0, not '" + v + "'";
    o->queue = n;
  } else if (name == "max-size") {
    if (!parse_count(v, &n) || n < kSmallestMaxSize || n > (std::uint64_t{1} << 24))
      *problem = "--max-size takes a number of bytes from " + std::to_string(kSmallestMaxSize) + " to 16777216, not '" +
                 v + "'";
    o->message.max_size = static_cast<std::size_t>(n);
  }
  return problem->empty();
}

std::string machine_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// The label of NAME=PATH, or "".
std::string label_of(const std::string& operand) {
  char name[256];
  const char* path = nullptr;
  if (!qmt::logio_split_operand(operand.c_str(), name, sizeof name, &path)) return "";
  return name;
}

// ---- One log being forwarded ----

struct Log {
  LogOperand operand;
  std::string path;
  SyslogSettings message;  // its HOSTNAME among them
  std::unique_ptr<LogSource> source = std::make_unique<LogSource>();
  std::string cursor_file;
  Cursor delivered;  // what the server has, as the cursor file says
  bool cursor_dirty = false;
  bool cursor_failed = false;  // told once
  std::uint64_t read_up_to = 0;  // where the next entry to read begins
  std::uint64_t last_offset = 0, last_length = 0;  // the last entry read
  std::uint64_t in_flight = 0;  // records read and not yet delivered
  bool open = false;
  bool told_missing = false;
  bool at_end = false;  // read up to what is there; the next look says whether it grew
  bool done = false;    // nothing more is read from it
  std::string restart_why;  // shrank or written anew: read again from 0 once in_flight is 0
  bool replaced = false;    // a new file has the name: taken once the old one is read and delivered
  Followed followed;  // its file and first bytes, to tell what it did between looks
  // A damaged stretch read past, told in the next record's structured data.
  std::uint64_t skip_bytes = 0, skip_offset = 0;
  std::string skip_reason;
  std::uint64_t told_skip = UINT64_MAX;
};

// Records sent in one piece of one log: delivered once the connection took the bytes up
// to end and the grace passed.
struct Mark {
  std::size_t log = 0;
  std::uint64_t end = 0;  // in the bytes sent on this connection
  std::uint64_t last_offset = 0, last_length = 0, records = 0;
  bool taken = false;
  Clock::time_point taken_at{};
};

class Forwarder {
 public:
  explicit Forwarder(const ForwardOptions& o) : o_(o) {
    std::string host = o.message.hostname.empty() ? machine_name() : o.message.hostname;
    // A machine name a server cannot take as a HOSTNAME gives way to the name every
    // machine has.
    if (!syslog_check_hostname(host).empty()) host = "localhost";
    for (const std::string& operand : o.logs) {
      logs_.emplace_back();
      Log& log = logs_.back();
      log.operand = {operand, false};
      log.path = LogSource::path_of(operand);
      std::string label = label_of(operand);
      log.message = o.message;
      log.message.hostname = label.empty() ? host : label;
      log.cursor_file = cursor_file(o.state, log.path);
    }
  }
  int run();

 private:
  bool open_log(Log& log);
  void start_log(Log& log);
  std::uint64_t skip_to_end(Log& log);
  void begin_from(Log& log, std::uint64_t offset);
  void write_cursor(Log& log);
  std::size_t read_chunk(std::size_t index);
  bool read_on_past(Log& log, Step& s);
  bool fill();
  void send_out();
  void check_delivered(Clock::time_point now);
  void count_delivered(std::uint64_t up_to, Clock::time_point now);
  void lost(const std::string& why);
  void connect_if_due(Clock::time_point now);
  void look_at_logs();
  void look_at(Log& log);
  bool all_read() const;
  bool all_done() const;
  void wait(Clock::time_point now, bool busy);
  void note(const Log& log, const std::string& text) { qmtlog::note(log.path, text); }

  ForwardOptions o_;
  std::vector<Log> logs_;
  std::unique_ptr<Link> link_;
  bool connected_ = false;
  bool finishing_ = false;  // nothing more goes on this connection: the link closes it
  bool told_waiting_ = false;
  int backoff_ms_ = 0;
  Clock::time_point next_attempt_{};
  std::deque<Mark> marks_;
  std::string out_;            // frames not yet taken by the connection
  std::size_t out_at_ = 0;     // of them, those taken
  std::uint64_t appended_ = 0;  // bytes of frames made for this connection
  std::uint64_t in_flight_ = 0;
  std::string message_;
  Record record_;
  int code_ = kExitOk;
  bool given_up_ = false;  // --once: the server cannot be reached as asked
  std::minstd_rand jitter_{static_cast<unsigned>(getpid())};
};

bool Forwarder::open_log(Log& log) {
  std::string error;
  bool irregular = false;
  log.open = log.source->open_regular(log.operand, &irregular, &error);
  if (!log.open) {
    if (!log.told_missing) note(log, irregular ? std::string("not a regular file; forward reads logs as stored") : error);
    log.told_missing = true;
    if (o_.once || irregular) log.done = true, code_ = kExitBadInput;
    return false;
  }
  if (!log.source->seekable()) {
    note(log, "forward reads logs as stored (a regular file, not compressed): it reads records again after a lost "
              "connection");
    log.done = true;
    log.open = false;
    code_ = kExitBadInput;
    return false;
  }
  if (log.told_missing) note(log, "the log is there now");
  log.told_missing = false;
  follow_opened(&log.followed, *log.source);
  log.at_end = false;
  return true;
}

// Where a log starts: its cursor, else its end (or its start with --from-start or --once).
void Forwarder::start_log(Log& log) {
  if (!open_log(log)) return;
  Cursor c;
  std::string error;
  if (cursor_read(log.cursor_file, &c, &error)) {
    std::uint64_t size = 0;
    log.source->identity(&log.followed.device, &log.followed.inode, &size);
    std::string last = log.source->bytes_at(c.last_offset, static_cast<std::size_t>(c.last_length));
    CursorState state = cursor_check(c, log.followed.device, log.followed.inode, size, last);
    if (state == CursorState::kGood) {
      log.delivered = c;
      log.last_offset = c.last_offset;
      log.last_length = c.last_length;
      log.source->seek(c.next);
      log.read_up_to = c.next;
      return;
    }
    note(log, cursor_state_text(state) + "; forwarding it from its start");
    begin_from(log, 0);
    return;
  }
  if (!error.empty()) {
    note(log, error + "; forwarding the log from its start");
    begin_from(log, 0);
    return;
  }
  begin_from(log, o_.from_start || o_.once ? 0 : skip_to_end(log));
}

// Steps over the records there are now; where the next one will begin.
std::uint64_t Forwarder::skip_to_end(Log& log) {
  for (;;) {
    Step s = log.source->next();
    if (s.kind != StepKind::kRecord) return s.offset;
    log.last_offset = s.offset;
    log.last_length = s.next - s.offset;
  }
}

// A cursor at offset of the open file, written at once: what is appended from now on is
// forwarded after a restart too.
void Forwarder::begin_from(Log& log, std::uint64_t offset) {
  if (offset == 0) log.last_offset = log.last_length = 0;
  log.delivered = Cursor{log.followed.device, log.followed.inode, offset, log.last_offset, log.last_length, 0};
  log.source->seek(offset);
  log.read_up_to = offset;
  log.cursor_dirty = true;
  write_cursor(log);
}

void Forwarder::write_cursor(Log& log) {
  if (!log.cursor_dirty) return;
  log.cursor_dirty = false;
  Cursor& c = log.delivered;
  c.last_crc = cursor_checksum(log.source->bytes_at(c.last_offset, static_cast<std::size_t>(c.last_length)));
  std::string error;
  if (cursor_write(log.cursor_file, log.path, c, &error)) {
    log.cursor_failed = false;
    return;
  }
  if (!log.cursor_failed) qmtlog::say(error + " (forwarding goes on; a restart sends again what it sent since)");
  log.cursor_failed = true;
}

// After damage: read on past it with --resync, else stop reading the log. True where
// reading goes on.
bool Forwarder::read_on_past(Log& log, Step& s) {
  std::uint64_t found = s.offset;
  std::string failure;
  if (o_.resync && log.source->resync(s.offset, &found, &failure)) {
    Skipped skipped{s.offset, found - s.offset, s.reason, log.path};
    if (log.told_skip != s.offset) note(log, skipped_text(skipped));
    log.told_skip = s.offset;
    log.skip_bytes = skipped.bytes;
    log.skip_offset = skipped.offset;
    log.skip_reason = skipped.reason;
    log.read_up_to = found;
    code_ = kExitBadInput;
    return true;
  }
  if (!failure.empty()) s.reason += "; " + failure;
  note(log, stop_note(s.offset, s.reason, s.being_written) + "; nothing after it is forwarded");
  log.done = true;
  code_ = kExitBadInput;
  return false;
}

// Reads the next records of one log into frames; how many.
std::size_t Forwarder::read_chunk(std::size_t index) {
  Log& log = logs_[index];
  if (!log.open || log.done || log.at_end || !log.restart_why.empty()) return 0;
  std::size_t n = 0;
  while (n < kChunkRecords && out_.size() - out_at_ < kOutLimit && in_flight_ + n < o_.queue) {
    Step s = log.source->next();
    if (s.kind == StepKind::kEnd || (s.kind == StepKind::kCut && !o_.once)) {
      // A cut last entry of a followed log may still be being written.
      log.read_up_to = s.offset;
      log.at_end = true;
      break;
    }
    if (s.kind != StepKind::kRecord) {
      if (read_on_past(log, s)) continue;
      break;
    }
    if (!log.source->plain_record(&record_)) continue;
    SyslogPlace place{log.path, s.offset, log.skip_bytes, log.skip_offset, log.skip_reason};
    message_.clear();
    syslog_append_message(&message_, record_, place, log.message);
    std::size_t before = out_.size();
    link_->append_frame(&out_, message_);
    appended_ += out_.size() - before;
    log.skip_bytes = 0;
    log.read_up_to = s.next;
    log.last_offset = s.offset;
    log.last_length = s.next - s.offset;
    ++n;
  }
  if (n == 0) return 0;
  marks_.push_back(Mark{index, appended_, log.last_offset, log.last_length, n});
  log.in_flight += n;
  in_flight_ += n;
  return n;
}

// One pass over the logs; true where any record was read.
bool Forwarder::fill() {
  bool any = false;
  for (std::size_t i = 0; i < logs_.size(); ++i) {
    if (out_.size() - out_at_ >= kOutLimit || in_flight_ >= o_.queue) break;
    any = read_chunk(i) > 0 || any;
  }
  return any;
}

void Forwarder::send_out() {
  while (connected_ && out_at_ < out_.size()) {
    std::string error;
    long n = link_->send(out_.data() + out_at_, out_.size() - out_at_, &error);
    if (n < 0) return lost(error);
    if (n == 0) break;
    out_at_ += static_cast<std::size_t>(n);
  }
  if (out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
  } else if (out_at_ > kOutLimit) {
    out_.erase(0, out_at_);
    out_at_ = 0;
  }
}

void Forwarder::check_delivered(Clock::time_point now) {
  if (!connected_ || marks_.empty()) return;
  std::uint64_t up_to = 0;
  std::string error;
  if (!link_->confirmed(&up_to, &error)) return lost(error);
  count_delivered(up_to, now);
}

// The marks up to up_to are taken; those taken for the grace (none for acknowledgements)
// are delivered, and the cursors written.
void Forwarder::count_delivered(std::uint64_t up_to, Clock::time_point now) {
  for (Mark& m : marks_) {
    if (m.end > up_to) break;
    if (!m.taken) m.taken = true, m.taken_at = now;
  }
  auto grace = std::chrono::milliseconds(link_->acknowledged() ? 0 : kGraceMilliseconds);
  while (!marks_.empty() && marks_.front().taken && now - marks_.front().taken_at >= grace) {
    const Mark& m = marks_.front();
    Log& log = logs_[m.log];
    log.delivered.next = m.last_offset + m.last_length;
    log.delivered.last_offset = m.last_offset;
    log.delivered.last_length = m.last_length;
    log.cursor_dirty = true;
    log.in_flight -= m.records;
    in_flight_ -= m.records;
    marks_.pop_front();
  }
  for (Log& log : logs_) write_cursor(log);
}

// Everything not delivered is read again and sent once the connection is back.
void Forwarder::lost(const std::string& why) {
  qmtlog::say(o_.to.url + ": " + why + "; connecting again");
  // What the server acknowledged before the failure is delivered all the same.
  if (link_->acknowledged()) count_delivered(link_->acknowledged_before_failure(), Clock::now());
  link_->close();
  connected_ = false;
  marks_.clear();
  out_.clear();
  out_at_ = 0;
  in_flight_ = 0;
  for (Log& log : logs_) {
    log.in_flight = 0;
    if (!log.open || !log.restart_why.empty()) continue;
    log.source->seek(log.delivered.next);
    log.read_up_to = log.delivered.next;
    log.last_offset = log.delivered.last_offset;
    log.last_length = log.delivered.last_length;
    log.skip_bytes = 0;
    if (!log.done) log.at_end = false;
  }
  next_attempt_ = Clock::now();
}

void Forwarder::connect_if_due(Clock::time_point now) {
  if (connected_ || now < next_attempt_) return;
  std::string error;
  if (!link_->connect(kConnectTimeoutMs, &error)) {
    if (link_->refused_for_good() && o_.once) {
      qmtlog::say(o_.to.url + ": " + error);
      given_up_ = true;
      return;
    }
    if (!told_waiting_) qmtlog::say(o_.to.url + ": " + error + "; waiting for the server (nothing is dropped)");
    told_waiting_ = true;
    backoff_ms_ = backoff_ms_ == 0 ? kFirstBackoffMs : std::min(backoff_ms_ * 2, kLongestBackoffMs);
    // Between half and all of the back-off, so that many senders do not come back at once.
    int wait_ms = backoff_ms_ / 2 + static_cast<int>(jitter_() % static_cast<unsigned>(backoff_ms_ / 2 + 1));
    next_attempt_ = Clock::now() + std::chrono::milliseconds(wait_ms);
    return;
  }
  if (told_waiting_) qmtlog::say(o_.to.url + ": connected again");
  told_waiting_ = false;
  backoff_ms_ = 0;
  connected_ = true;
  finishing_ = false;
  appended_ = 0;
}

// What happened to one followed log since the last look (show -f's changes): grown, cut,
// written anew or replaced by a new file (rotation).
void Forwarder::look_at(Log& log) {
  if (log.done) return;
  if (!log.open) {
    struct stat st {};
    if (stat(log.path.c_str(), &st) == 0) start_log(log);
    return;
  }
  if (!log.restart_why.empty()) {
    if (log.in_flight != 0) return;
    note(log, log.restart_why + "; forwarding it again from its start");
    log.restart_why.clear();
    log.source->restart(0);
    follow_read_again(&log.followed);
    begin_from(log, 0);
    return;
  }
  std::uint64_t size = 0;
  follow_remember(&log.followed, *log.source, log.read_up_to);
  switch (follow_look(log.followed, *log.source, log.read_up_to, &size)) {
    case FollowLook::kShrank:
      log.restart_why = "the log shrank to " + std::to_string(size) + " bytes";
      return;
    case FollowLook::kReplaced:
      // The old file is read to its end and delivered before the new one is taken.
      if (size > log.read_up_to) log.at_end = false;
      if (!log.at_end || log.in_flight != 0) return;
      note(log, "a new file has the log's name (rotated); forwarding it from its start");
      log.source->close();
      if (open_log(log)) begin_from(log, 0);
      return;
    case FollowLook::kWrittenAnew:
      log.restart_why = "the log was cut and written again";
      return;
    case FollowLook::kGrew:
    case FollowLook::kGone:  // what the open file still gets is read, as show -f reads it
      if (size > log.read_up_to) log.at_end = false;
      return;
    default:
      return;
  }
}

void Forwarder::look_at_logs() {
  for (Log& log : logs_) look_at(log);
}

bool Forwarder::all_read() const {
  return std::all_of(logs_.begin(), logs_.end(), [](const Log& l) { return l.done || !l.open || l.at_end; });
}

// No log can give another record: each was refused or ended by damage.
bool Forwarder::all_done() const {
  return std::all_of(logs_.begin(), logs_.end(), [](const Log& l) { return l.done; });
}

// Until the connection can take more, a record is on its way, the next look or the next
// try to connect.
void Forwarder::wait(Clock::time_point now, bool busy) {
  if (busy) return;
  auto until = now + kTick;
  if (!connected_) until = std::min(until, std::max(next_attempt_, now));
  if (connected_ && !marks_.empty()) until = std::min(until, now + kConfirmPoll / 5);
  short events = static_cast<short>((out_at_ < out_.size() ? POLLOUT : 0) | (finishing_ ? POLLIN : 0));
  pollfd p{connected_ ? link_->fd() : -1, events, 0};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0)));
}

int Forwarder::run() {
  std::string error;
  link_ = link_new(o_.to, o_.tls, &error);
  if (!link_) {
    qmtlog::say(error);
    return kExitBadInput;
  }
  if (o_.tls.insecure)
    qmtlog::say(o_.to.url + ": --insecure: the server's certificate and name are not checked; anyone on the way "
                            "can read and change the records");
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A server that goes away is a failed send to tell and mend, not the end (the libraries
  // underneath may write to a closed connection).
  std::signal(SIGPIPE, SIG_IGN);
  for (Log& log : logs_) start_log(log);
  Clock::time_point next_look = Clock::now() + kTick;
  Clock::time_point next_confirm = Clock::now();
  Clock::time_point last_busy = Clock::now();
  Clock::time_point progress = Clock::now();
  bool stopping = false;
  Clock::time_point stop_by{};
  for (;;) {
    Clock::time_point now = Clock::now();
    if (signals_seen != 0 && !stopping) stopping = true, stop_by = now + kStopWait;
    if (stopping && ((marks_.empty() && out_.empty()) || now >= stop_by)) break;
    if (all_done() && marks_.empty() && out_.empty()) break;
    connect_if_due(now);
    bool busy = false;
    if (connected_ && !stopping) busy = fill();
    send_out();
    std::uint64_t before = in_flight_;
    if (connected_ && !busy && out_.empty() && !marks_.empty() && now - last_busy >= kIdleAfter) link_->idle();
    if (busy) last_busy = now;
    // At the end, what was sent is delivered once the server closed its end after ours.
    if (connected_ && out_.empty() && !marks_.empty() && (stopping || (o_.once && all_read())))
      link_->finish(), finishing_ = true;
    if (now >= next_confirm || finishing_) {
      check_delivered(now);
      next_confirm = now + kConfirmPoll;
    }
    // Waiting for a server that does not answer is no progress, with or without records
    // on their way.
    if (in_flight_ < before || (connected_ && marks_.empty())) progress = now;
    if (o_.once) {
      if (all_read() && marks_.empty() && out_.empty()) break;
      if (now - progress > kOnceGiveUp || given_up_) break;
    } else if (now >= next_look) {
      look_at_logs();
      next_look = now + kTick;
    }
    wait(Clock::now(), busy);
  }
  if (!marks_.empty() || (o_.once && !all_read())) {
    std::uint64_t left = in_flight_;
    if (left != 0)
      qmtlog::say(o_.to.url + ": " + std::to_string(left) + (left == 1 ? " record" : " records") +
                  " sent but not known to be delivered; the cursors keep them for the next run");
    else if (!given_up_)
      qmtlog::say(o_.to.url + ": not every record could be delivered; the cursors keep them for the next run");
    if (o_.once) code_ = kExitBadInput;
  }
  for (Log& log : logs_) write_cursor(log);
  link_->close();
  return stopping ? kExitOk : code_;
}

}  // namespace

std::string forward_parse(const qmt_tools::Arguments& args, std::time_t now, ForwardOptions* o) {
  std::string problem = read_parse(forward_command(), args, now, o, [o](const std::string& name, const std::string& v,
                                                                         std::string* error) {
    return apply_own(name, v, o, error);
  });
  if (!problem.empty()) return problem;
  if (o->logs.empty()) return "forward needs a log";
  if (o->to.url.empty()) return "forward needs --to URL";
  if (o->rotated) return "forward takes no --rotated: it follows each log through its rotation";
  bool tls_options = !o->tls.ca.empty() || !o->tls.cert.empty() || !o->tls.key.empty() || o->tls.insecure;
  if (tls_options && o->to.scheme != Scheme::kTls) return "--ca, --cert, --key and --insecure go with tls:// only";
  if (o->tls.cert.empty() != o->tls.key.empty()) return "--cert and --key go together";
  for (const std::string& operand : o->logs) {
    std::string label = label_of(operand);
    if (label.empty()) continue;
    std::string bad = syslog_check_hostname(label);
    if (!bad.empty()) return "the label of " + operand + " is the host name: " + bad;
  }
  if (o->state.empty()) o->state = cursor_default_folder();
  return "";
}

int forward_run(const ForwardOptions& options) {
  Forwarder forwarder(options);
  return forwarder.run();
}

}  // namespace qmtlog
