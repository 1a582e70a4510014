#include "tools/qmtlog/stats_command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "catalog/msgnum.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/stats_report.h"

namespace qmtlog {

namespace {

constexpr int kDone = 0;
constexpr int kBadInput = 1;
constexpr int kUsage = 2;

const char kStatsUsage[] = "usage: qmtlog stats [--json] [--bucket WIDTH] [--utc] LOG...\n";

struct StatsOptions {
  bool json = false;
  bool utc = false;
  std::int64_t bucket = 0;  // 0: the smallest width that fits
  std::vector<std::string> logs;
};

int usage(const std::string& problem) {
  std::cerr << "qmtlog: " << problem << "\n" << kStatsUsage;
  return kUsage;
}

// An empty result means the arguments were good.
std::string parse(const std::vector<std::string>& args, StatsOptions* o) {
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--json") {
      o->json = true;
    } else if (options && a == "--utc") {
      o->utc = true;
    } else if (options && a == "--bucket") {
      if (i + 1 >= args.size()) return "--bucket needs a width";
      o->bucket = stats_parse_width(args[++i]);
      if (o->bucket == 0) return "--bucket " + args[i] + ": not a width (such as 1s, 15min, 6h, 7d; at most 366d)";
    } else if (options && a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      o->logs.push_back(a);
    }
  }
  return o->logs.empty() ? "stats needs a log" : "";
}

// Counts the records of one log; false when it could not be opened or is damaged, told
// on standard error. The records before a damaged entry are counted.
bool count_log(const std::string& log, Stats* s) {
  errno = 0;
  std::ifstream in(log, std::ios::binary);
  if (!in) {
    std::cerr << "qmtlog: " << log << ": cannot open: " << std::strerror(errno) << "\n";
    return false;
  }
  ReadResult r = read_log(in, [s](const Record& record, std::uint64_t, std::uint64_t) { stats_add(s, stats_entry(record)); });
  if (!r.damaged) return true;
  std::cerr << "qmtlog: " << log << ": damaged entry at byte " << r.damage_offset << " (record " << r.records + 1
            << "): " << r.reason << "\n";
  return false;
}

}  // namespace

StatsEntry stats_entry(const Record& record) {
  StatsEntry e;
  e.location = record.location;
  e.capture_time = record.capture_time;
  e.return_code = record.return_code;
  const Message* slots[] = {&record.primary, &record.advanced, &record.info, &record.log};
  for (std::size_t i = 0; i < e.messages.size(); ++i)
    e.messages[i] = qmt::msg_current_number(static_cast<qmt::msg_index_t>(slots[i]->index));
  return e;
}

int stats_main(const std::vector<std::string>& args) {
  StatsOptions o;
  std::string problem = parse(args, &o);
  if (!problem.empty()) return usage(problem);
  Stats s;
  stats_init(&s, o.utc, o.bucket);
  bool whole = true;
  for (const std::string& log : o.logs) whole = count_log(log, &s) && whole;
  bool unicode = stats_locale_utf8();
  std::string report = o.json ? stats_json(s) : stats_text(s, unicode);
  std::cout.write(report.data(), static_cast<std::streamsize>(report.size()));
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "qmtlog: standard output: write failed\n";
    return kBadInput;
  }
  return whole ? kDone : kBadInput;
}

}  // namespace qmtlog
