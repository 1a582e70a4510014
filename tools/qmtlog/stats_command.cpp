/*
 * Runs one counting pass over the logs named on the command line and prints a single report for
 * them together. stats_parse fills a StatsOptions through the shared read_parse, with apply_own
 * taking the options that belong to stats alone. stats_run then prepares one Stats and hands it to
 * stats_count_log for each log in turn, where the records that pass the filter go through
 * stats_entry into the shared counts. Formatting waits until the last log has been tried, so a log
 * that stops early still contributes what was counted before the stop.
 */
#include "tools/qmtlog/stats_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "diag/msgnum.h"
#include "tools/common/outfile.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/logsource.h"
#include "tools/qmtlog/show.h"
#include "tools/qmtlog/stats_report.h"

namespace qmtlog {

namespace {

using qmt_tools::kExitBadInput;
using qmt_tools::kExitOk;

// Show's reading options are refused in one sentence.
std::string refuse(const ReadCommand& command, const std::string& option) {
  if (option == "lines" || option == "reverse" || option == "follow") return "stats takes no -n, --reverse or --follow";
  return ReadCommand::refuse_by_name(command, option);
}

bool apply_own(const std::string& name, const std::string& v, StatsOptions* o, std::string* error) {
  if (name == "utc") o->utc = true;
  if (name != "bucket") return true;
  // Calendar sizes are tried first and bring their own kind; what is not one of them is parsed as
  // a fixed width.
  if (const BucketSize* calendar = stats_calendar_size(v)) {
    o->bucket = calendar->seconds;
    o->bucket_kind = calendar->kind;
    return true;
  }
  o->bucket = stats_parse_width(v);
  o->bucket_kind = BucketKind::fixed;
  // A 0 from the parser has to be refused here, because a bucket of 0 in StatsOptions asks for an
  // automatic width.
  if (o->bucket != 0) return true;
  *error = "--bucket " + v + ": not a width (such as 1s, 15min, 6h, 7d; at most 366d) or 1w, 1month, 3months, 1y, 10y";
  return false;
}

// The key is tested first because it is at hand, while searching the texts makes the source load
// the record.
bool selected(const Filter& filter, LogSource& source) {
  if (!filter_match_key(filter, source.key())) return false;
  return !filter_needs_text(filter) || source.texts_match(filter);
}

}  // namespace

// The records the log source skims are counted from their stored fields; it loads a
// record only when the texts are searched.
bool stats_count_log(const std::string& log, const StatsOptions& o, Stats* s, bool* opened) {
  LogSource source;
  std::string error;
  if (opened) *opened = false;
  if (!source.open(LogOperand{log, o.read.rotated}, &error)) {
    note(source.label(), error);
    return false;
  }
  // Looking for the next record after damage needs a source that can seek. *opened is still false
  // here, so stats_run treats this log like one that failed to open.
  if (o.read.resync && !o.read.rotated && !source.seekable()) {
    note(source.label(), kResyncNeedsFile);
    return false;
  }
  if (opened) *opened = true;
  stats_begin_source(s, source.label());
  bool whole = true;
  for (;;) {
    Step step = source.next();
    if (step.kind == StepKind::kEnd) return whole;
    if (step.kind == StepKind::kRecord) {
      if (selected(o.read.filter, source)) stats_add(s, stats_entry(source.key()));
      continue;
    }
    whole = false;
    std::uint64_t found = step.offset;
    std::string failure;
    // Without --resync the resync call is not made, failure stays empty and the reason is told
    // alone. A failed resync adds its own reason.
    if (!o.read.resync || !source.resync(step.offset, &found, &failure)) {
      if (!failure.empty()) step.reason += "; " + failure;
      note(source.file(), stop_note(step.offset, step.reason, step.being_written));
      return false;
    }
    ++s->damaged_skipped;
    // Damage at offset 4096 with the next record found at 5120 is told as 1024 bytes skipped. The
    // loop goes on, but whole stays false, so the exit code still shows the damage.
    note(source.file(), skipped_text(Skipped{step.offset, found - step.offset, step.reason, source.file()}));
  }
}

const ReadCommand& stats_command() {
  static const ReadCommand command{"stats",
                                   {
                                       {"bucket", 0, "a width"},
                                       {"utc", 0, nullptr},
                                   },
                                   true,
                                   true,
                                   kAnyLogs,
                                   refuse};
  return command;
}

std::string stats_parse(const qmt_tools::Arguments& args, std::time_t now, StatsOptions* o) {
  return read_parse(stats_command(), args, now, &o->read,
                    [o](const std::string& name, const std::string& v, std::string* error) {
                      return apply_own(name, v, o, error);
                    });
}

StatsEntry stats_entry(const RecordKey& key) {
  StatsEntry e;
  e.location = key.location;
  e.capture_time = static_cast<std::int32_t>(key.capture_time);
  e.return_code = key.return_code;
  // The key holds a skimmed record's numbers as stored: counted as the report shows them.
  static_assert(std::extent_v<decltype(RecordKey::messages)> == std::tuple_size_v<decltype(e.messages)>);
  std::transform(std::begin(key.messages), std::end(key.messages), e.messages.begin(),
                 [](int stored) { return qmt::msg_current_number(static_cast<qmt::msg_index_t>(stored)); });
  return e;
}

int stats_run(const StatsOptions& o) {
  Stats s;
  stats_init(&s, o.utc, o.bucket, o.bucket_kind);
  bool whole = true;
  bool any = false;
  for (const std::string& log : o.read.logs) {
    bool opened = false;
    // The call stands to the left of && so that a log is still read after an earlier one has
    // failed.
    whole = stats_count_log(log, o, &s, &opened) && whole;
    any = any || opened;
  }
  // Where no log could be read there is nothing to count.
  if (!any) return kExitBadInput;
  std::string report = o.read.json ? stats_json(s) : stats_text(s, stats_locale_utf8(), stats_columns());
  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() || std::fflush(stdout) != 0)
    return qmt_tools::StandardOutput::report_failure("qmtlog", errno);
  return whole ? kExitOk : kExitBadInput;
}

}  // namespace qmtlog
