// The command `qmtlog stats`: reads logs in one pass through the log reader, takes the
// records that pass the filters of `show`, counts them without formatting any report, and
// prints the figures as text or JSON.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "tools/qmtlog/read_options.h"
#include "tools/qmtlog/stats.h"

namespace qmtlog {

struct StatsOptions {
  ReadOptions read;          // the filters, --resync, --json and the logs, as show takes them
  bool utc = false;
  std::int64_t bucket = 0;   // 0: the smallest width that fits
  BucketKind bucket_kind = BucketKind::fixed;  // or a calendar size
};

// stats' command line: the filters, --json, --resync, its own --bucket and --utc, and the
// logs, any number of them (read one after another).
const ReadCommand& stats_command();

// Takes stats' options and the logs from args, refusing those of other commands; an empty
// result means they were good. Relative times are taken against now.
std::string stats_parse(const qmt_tools::Arguments& args, std::time_t now, StatsOptions* options);

// What a record the reader loaded contributes.
StatsEntry stats_entry(const RecordKey& key);

// Counts the selected records of one log into s; false when the log could not be opened or
// read whole (with --resync: held a damaged stretch), told on standard error; *opened (where
// given) tells whether it was opened and read at all.
bool stats_count_log(const std::string& log, const StatsOptions& options, Stats* s, bool* opened = nullptr);

// Runs stats; the exit code (0 done, 1 damage or a log that cannot be read).
int stats_run(const StatsOptions& options);

}  // namespace qmtlog
