// qmtlog stats: the counts, top lists and histogram of known logs, the bucket choice, the
// bars in a terminal and in a pipe, and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"
#include "diag/myassert.h"
#include "tests/support/catalog_fixture.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/stats.h"
#include "tools/qmtlog/stats_command.h"
#include "tools/qmtlog/stats_report.h"

namespace {

using qmt_test::Json;
using qmt_test::RunResult;
using qmt_test::write_file;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
// A whole UTC hour, so kT itself begins a bucket at widths such as 1 s, 5 s, 15 s, 1 min, 10 min
// and 1 h. The expected bucket counts below rest on that. It lies 8 hours after a UTC midnight,
// which the tests with day-long spans use.
constexpr std::int32_t kT = 1798099200;  // 2026-12-24T08:00:00Z

// COLUMNS of the test's own environment does not reach the program unless a test sets it.
RunResult qmtlog(const std::vector<std::string>& args, const std::string& env = "LC_ALL=C TZ=UTC ") {
  return qmt_test::run_program(kQmtlog, args, "unset COLUMNS; " + env);
}

// One record of a generated log: what stats counts; time 0 is "no capture time".
struct Row {
  const char* location;
  int code;
  std::int32_t time;
  // Message numbers by slot; 0 leaves the slot out of the record.
  int primary, advanced, info, log;
};

// Turns rows into the text that "qmtlog make" reads, one block of lines per record. Slots and
// times that are 0 get no line at all, which is how a record comes to have no capture time.
std::string description(const std::vector<Row>& rows) {
  std::string d;
  auto slot = [&d](const char* name, int n) {
    if (n == 0) return;
    // Message 1000 has the text "File: %1", so it is given one argument to fill the marker; the
    // other numbers are written bare.
    d += std::string(name) + " " + std::to_string(n) + (n == 1000 ? " \"file.txt\"" : "") + "\n";
  };
  for (const Row& r : rows) {
    d += "record\nlocation " + std::string(r.location) + "\nreturn-code " + std::to_string(r.code) + "\n";
    if (r.time != 0) d += "capture-time " + std::to_string(r.time) + "\n";
    slot("primary", r.primary);
    slot("advanced", r.advanced);
    slot("info", r.info);
    slot("log", r.log);
    d += "source s.cpp 10\n";
  }
  return d;
}

// Twelve records over half an hour with counts that differ, two without a time, a number
// in two slots of one record (row 11) and in different slots of others (110).
const std::vector<Row> kRows = {
    {"client", 13, kT + 0, 101, 1000, 0, 0},     {"client", 13, kT + 10, 101, 0, 0, 0},
    {"client", 13, kT + 70, 110, 1000, 2353, 0}, {"client", 7, kT + 75, 110, 0, 0, 0},
    {"client", 7, kT + 600, 101, 0, 0, 2355},    {"client", 1, kT + 1799, 111, 1000, 0, 0},
    {"server", 13, kT + 1800, 101, 0, 0, 0},     {"server", 7, 0, 112, 0, 0, 0},
    {"server", 255, kT + 125, 110, 0, 0, 0},     {"master", 13, kT + 130, 113, 1000, 0, 110},
    {"master", 7, 0, 101, 0, 0, 101},            {"console", 1, kT + 1800, 114, 0, 0, 0},
};

// The one JSON object stats writes, fractions allowed.
Json parsed(const std::string& out) {
  Json j;
  qmt_test::JsonReader reader(out, true);
  // EXPECT, not ASSERT, because a function that returns a value cannot use ASSERT. After a failed
  // read the caller goes on with whatever was read.
  EXPECT_TRUE(reader.read(&j)) << reader.error() << " in " << out;
  return j;
}

// The text from the heading of the histogram to the end.
std::string histogram_text(const std::string& report) {
  std::size_t at = report.find("\nErrors over time");
  return at == std::string::npos ? "" : report.substr(at + 1);
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// File names in these tests are relative: the test process writes them and the child qmtlog opens
// them by the same names, so both must work in the same directory.
class QmtlogStats : public qmt_test::TempDirTest {
 protected:
  // Builds a binary log by way of in.desc, which each call overwrites. A failed ASSERT returns
  // only from make; the calling test runs on.
  void make(const std::vector<Row>& rows, const std::string& log) {
    write_file("in.desc", description(rows));
    RunResult r = qmtlog({"make", "in.desc", "-o", log});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // For runs that must end with exit code 0. Tests that expect a code of 1 along with valid JSON
  // call qmtlog() and parsed() themselves.
  Json json(const std::vector<std::string>& args) {
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return parsed(r.out);
  }
};

using Counts = std::map<std::string, long long>;
// Flattens a JSON object to a map, so a comparison fails on a missing or an extra key but says
// nothing of the order. Order is checked through top_of.
Counts counts_of(const Json& j) {
  Counts c;
  for (const auto& [key, value] : j.object) c[key] = value.number;
  return c;
}

// A top list as "value count" pairs, and the shares as permille.
std::vector<std::string> top_of(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const Json& item : list.array) {
    const Json& v = item.at(key);
    // Locations come as strings, return codes and message numbers as numbers; both end up as text
    // so that one function serves all the lists.
    std::string value = v.kind == Json::STRING ? qmt_test::utf8(v.string) : std::to_string(v.number);
    // Adding 0.5 before the cut rounds to the nearest permille: 5 of 12 is 0.41667, so 417.17 is
    // cut to 417.
    out.push_back(value + " " + std::to_string(item.at("count").number) + " " +
                  std::to_string(static_cast<long long>(item.at("share").real * 1000 + 0.5)));
  }
  return out;
}

TEST_F(QmtlogStats, JsonHoldsEveryCountTopListAndBucket) {
  make(kRows, "a.log");
  Json j = json({"stats", "--json", "a.log"});
  EXPECT_EQ(j.at("records").number, 12);
  EXPECT_EQ(j.at("damaged_skipped").number, 0);
  // Rows 8 and 11 have time 0. They count in the totals but take no part in the span, the rate or
  // the histogram.
  EXPECT_EQ(j.at("without_capture_time").number, 2);
  EXPECT_EQ(qmt_test::utf8(j.at("first_capture").string), "2026-12-24T08:00:00Z");
  EXPECT_EQ(qmt_test::utf8(j.at("last_capture").string), "2026-12-24T08:30:00Z");
  EXPECT_EQ(j.at("span_seconds").number, 1800);
  EXPECT_DOUBLE_EQ(j.at("rate_per_hour").real, 20.0);  // 10 timed records in half an hour
  EXPECT_EQ(counts_of(j.at("by_location")), Counts({{"client", 6}, {"server", 3}, {"master", 2}, {"console", 1}}));
  EXPECT_EQ(counts_of(j.at("by_return_code")), Counts({{"13", 5}, {"7", 4}, {"1", 2}, {"255", 1}}));
  const Json& m = j.at("by_message");
  EXPECT_EQ(counts_of(m.at("primary")),
            Counts({{"101", 5}, {"110", 3}, {"111", 1}, {"112", 1}, {"113", 1}, {"114", 1}}));
  EXPECT_EQ(counts_of(m.at("advanced")), Counts({{"1000", 4}}));
  EXPECT_EQ(counts_of(m.at("info")), Counts({{"2353", 1}}));
  EXPECT_EQ(counts_of(m.at("log")), Counts({{"101", 1}, {"110", 1}, {"2355", 1}}));
  // A record counts once per number here, however many slots hold it. Row 11 has 101 as primary
  // and as log message, yet 101 stays at 5. 110 is primary in three records and the log message of
  // row 10, which makes 4.
  EXPECT_EQ(counts_of(m.at("any")), Counts({{"101", 5}, {"110", 4}, {"1000", 4}, {"111", 1}, {"112", 1},
                                            {"113", 1}, {"114", 1}, {"2353", 1}, {"2355", 1}}));
  const Json& top = j.at("top");
  using Top = std::vector<std::string>;
  EXPECT_EQ(top_of(top.at("location"), "location"),
            Top({"client 6 500", "server 3 250", "master 2 167", "console 1 83"}));
  EXPECT_EQ(top_of(top.at("return_code"), "return_code"), Top({"13 5 417", "7 4 333", "1 2 167", "255 1 83"}));
  // Equal counts are ordered by the smaller number, so 110 comes before 1000. Shares are of the 12
  // records, not of the messages, so they can add up to more than 1000 permille.
  EXPECT_EQ(top_of(top.at("any"), "message"), Top({"101 5 417", "110 4 333", "1000 4 333", "111 1 83", "112 1 83",
                                                   "113 1 83", "114 1 83", "2353 1 83", "2355 1 83"}));
  EXPECT_EQ(top_of(top.at("log"), "message"), Top({"101 1 83", "110 1 83", "2355 1 83"}));
  // The catalog's text on one line, its markers unfilled.
  EXPECT_EQ(qmt_test::utf8(top.at("primary").array.at(0).at("text").string),
            "There is not enough memory for this operation. Close other programs and try again.");
  // Half an hour: 121 buckets of 15 s are too many, 31 of a minute fit.
  const Json& h = j.at("histogram");
  EXPECT_EQ(h.at("bucket_seconds").number, 60);
  ASSERT_EQ(h.at("buckets").array.size(), 31u);
  // Seconds 0 and 10 fall in minute 0, 70 and 75 in minute 1, 125 and 130 in minute 2. 1799 is
  // still in minute 29, while the two records at 1800 open minute 30. Those are the 10 timed
  // records.
  std::map<int, long long> expected = {{0, 2}, {1, 2}, {2, 2}, {10, 1}, {29, 1}, {30, 2}};
  for (int i = 0; i < 31; ++i) {
    const Json& b = h.at("buckets").array[static_cast<std::size_t>(i)];
    char start[32];
    std::snprintf(start, sizeof start, "2026-12-24T08:%02d:00Z", i);
    EXPECT_EQ(qmt_test::utf8(b.at("start").string), start);
    // Minutes without a record must still be listed, with a count of 0, so that the buckets run on
    // without gaps.
    EXPECT_EQ(b.at("count").number, expected.count(i) ? expected[i] : 0) << "minute " << i;
  }
}

// The whole report, under LC_ALL=C (bars of '#') and in UTC; the counts are those of the
// JSON test, the bars 55 columns for the largest bucket (80 less the time and the count).
const char kReport[] = R"(Records:               12
Damaged stretches:     0 skipped
Without capture time:  2
First capture:         2026-12-24 08:00:00 UTC
Last capture:          2026-12-24 08:30:00 UTC
Span:                  30min (1800 s)
Mean rate:             20.0 records per hour

By location
  client   6  50.0%
  server   3  25.0%
  master   2  16.7%
  console  1   8.3%

By return code
  13       5  41.7%
  7        4  33.3%
  1        2  16.7%
  255      1   8.3%

By primary message
  101      5  41.7%  There is not enough memory for this operation. Close oth...
  110      3  25.0%  The file is not of the expected kind. It may belong to a...
  111      1   8.3%  The file does not begin with the product family's notice...
  112      1   8.3%  A record marker is missing. The file is damaged, or it i...
  113      1   8.3%  The file is damaged: its CRC check value does not match ...
  114      1   8.3%  The file is damaged or ends too early.

By advanced message
  1000     4  33.3%  File: %1

By info message
  2353     1   8.3%  The network protocol stack reported sense data.

By log message
  101      1   8.3%  There is not enough memory for this operation. Close oth...
  110      1   8.3%  The file is not of the expected kind. It may belong to a...
  2355     1   8.3%  The version of a file was logged.

By message in any slot
  101      5  41.7%  There is not enough memory for this operation. Close oth...
  110      4  33.3%  The file is not of the expected kind. It may belong to a...
  1000     4  33.3%  File: %1
  111      1   8.3%  The file does not begin with the product family's notice...
  112      1   8.3%  A record marker is missing. The file is damaged, or it i...
  113      1   8.3%  The file is damaged: its CRC check value does not match ...
  114      1   8.3%  The file is damaged or ends too early.
  2353     1   8.3%  The network protocol stack reported sense data.
  2355     1   8.3%  The version of a file was logged.

Errors over time, buckets of 10min (UTC)
  2026-12-24 08:00:00  6 #######################################################
  2026-12-24 08:10:00  1 #########
  2026-12-24 08:20:00  1 #########
  2026-12-24 08:30:00  2 ##################
)";

TEST_F(QmtlogStats, TextReportInThePlainLocale) {
  make(kRows, "a.log");
  RunResult r = qmtlog({"stats", "--utc", "--bucket", "10min", "a.log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The bars follow from the counts: 1 of 6 is 55 / 6 = 9.2, drawn as 9 marks, and 2 of 6 is 18.3,
  // drawn as 18. A change of the line's layout changes the 55 and with it each bar.
  EXPECT_EQ(r.out, kReport);
}

TEST_F(QmtlogStats, EmptyLogsLogsWithoutTimesAndSeveralLogs) {
  write_file("empty.log", "");
  RunResult r = qmtlog({"stats", "empty.log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Records:               0\nDamaged stretches:     0 skipped\nWithout capture time:  0\n");
  Json j = json({"stats", "--json", "empty.log"});
  EXPECT_EQ(j.at("records").number, 0);
  EXPECT_EQ(j.at("first_capture").kind, Json::NUL);
  EXPECT_EQ(j.at("rate_per_hour").kind, Json::NUL);
  EXPECT_EQ(j.at("histogram").at("bucket_seconds").number, 0);
  EXPECT_TRUE(j.at("histogram").at("buckets").array.empty());
  EXPECT_TRUE(j.at("top").at("any").array.empty());

  make({{"client", 1, 0, 101, 0, 0, 0}, {"server", 1, 0, 101, 0, 0, 0}}, "untimed.log");
  r = qmtlog({"stats", "untimed.log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Errors over time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Without capture time:  2\n\nBy location\n"), std::string::npos) << r.out;
  // One time only: a span of 0, no rate, one bucket of a second.
  make({{"client", 1, kT, 101, 0, 0, 0}}, "once.log");
  j = json({"stats", "--json", "untimed.log", "once.log"});
  EXPECT_EQ(j.at("records").number, 3);
  EXPECT_EQ(j.at("without_capture_time").number, 2);
  EXPECT_EQ(j.at("span_seconds").number, 0);
  EXPECT_EQ(j.at("rate_per_hour").kind, Json::NUL);
  EXPECT_EQ(j.at("histogram").at("bucket_seconds").number, 1);
  EXPECT_EQ(counts_of(j.at("by_location")), Counts({{"client", 2}, {"server", 1}}));
  r = qmtlog({"stats", "once.log"});
  EXPECT_NE(r.out.find("Last capture:          2026-12-24 08:00:00 +0000\nSpan:                  0s (0 s)\n\n"),
            std::string::npos) << r.out;
  // The last capture is the latest, wherever its record stands.
  make({{"client", 1, kT + 60, 101, 0, 0, 0}, {"client", 1, kT + 5, 101, 0, 0, 0}}, "unordered.log");
  r = qmtlog({"stats", "--utc", "unordered.log"});
  EXPECT_NE(r.out.find("First capture:         2026-12-24 08:00:05 UTC\n"
                       "Last capture:          2026-12-24 08:01:00 UTC\nSpan:                  55s (55 s)\n"),
            std::string::npos) << r.out;
  j = json({"stats", "--json", "unordered.log"});
  EXPECT_EQ(qmt_test::utf8(j.at("last_capture").string), "2026-12-24T08:01:00Z");
  EXPECT_EQ(j.at("span_seconds").number, 55);
}

// --bucket takes the calendar sizes of the ladder by name, aligned as the ladder aligns
// them; 7d still counts from 1970-01-01, a Thursday.
TEST_F(QmtlogStats, ChosenCalendarSizesBeginWhereTheCalendarDoes) {
  make({{"client", 1, kT, 101, 0, 0, 0}, {"client", 1, kT + 86400 * 40, 101, 0, 0, 0}}, "two.log");
  const struct {
    const char* size;
    std::vector<std::string> starts;
  } cases[] = {
      // The empty weeks between are one line.
      {"1w", {"2026-12-21", "2026-12-28", "2027-02-01"}},
      {"1month", {"2026-12-01", "2027-01-01", "2027-02-01"}},
      {"3months", {"2026-10-01", "2027-01-01"}},
      {"1y", {"2026-01-01", "2027-01-01"}},
      {"10y", {"2020-01-01"}},
      {"7d", {"2026-12-24", "2026-12-31", "2027-01-28"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RunResult r = qmtlog({"stats", "--utc", "--bucket", c.size, "two.log"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string h = histogram_text(r.out);
    EXPECT_EQ(h.substr(0, h.find('\n')), std::string("Errors over time, buckets of ") + c.size + " (UTC)");
    std::vector<std::string> starts;
    for (std::size_t at = h.find("\n  "); at != std::string::npos; at = h.find("\n  ", at + 1))
      starts.push_back(h.substr(at + 3, 10));
    EXPECT_EQ(starts, c.starts) << h;
  }
  RunResult r = qmtlog({"stats", "--bucket", "1mon", "two.log"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--bucket 1mon: not a width (such as 1s, 15min, 6h, 7d; at most 366d) or 1w, 1month, 3months, "
                       "1y, 10y"),
            std::string::npos) << r.err;
}

// Buckets align to the local clock, but a JSON bucket start is the instant in UTC: 08:00 UTC
// is 13:30 five and a half hours east, in the local hour that began at 07:30 UTC.
TEST_F(QmtlogStats, JsonBucketStartsAreInstantsWhateverTheClock) {
  make({{"client", 1, kT, 101, 0, 0, 0}}, "once.log");
  RunResult r = qmtlog({"stats", "--json", "--bucket", "1h", "once.log"}, "LC_ALL=C TZ=XST-5:30 ");
  ASSERT_EQ(r.code, 0) << r.err;
  Json j = parsed(r.out);
  EXPECT_EQ(qmt_test::utf8(j.at("first_capture").string), "2026-12-24T08:00:00Z");
  const Json& h = j.at("histogram");
  EXPECT_EQ(qmt_test::utf8(h.at("clock").string), "local");
  ASSERT_EQ(h.at("buckets").array.size(), 1u);
  EXPECT_EQ(qmt_test::utf8(h.at("buckets").array[0].at("start").string), "2026-12-24T07:30:00Z");
}

TEST_F(QmtlogStats, DamagedOrMissingLogIsToldAfterTheRecordsBeforeIt) {
  make(kRows, "a.log");
  std::string bytes = qmt_test::read_file("a.log");
  write_file("cut.log", bytes.substr(0, bytes.size() - 3));
  RunResult r = qmtlog({"stats", "--json", "cut.log", "missing.log"});
  EXPECT_EQ(r.code, 1);
  Json j = parsed(r.out);
  EXPECT_EQ(j.at("records").number, 11);
  EXPECT_NE(r.err.find("qmtlog: cut.log: damaged entry at byte "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qmtlog: missing.log: cannot open: No such file or directory\n"), std::string::npos) << r.err;
  // A log that cannot be opened fails the command on its own, beside a whole one.
  r = qmtlog({"stats", "--json", "a.log", "missing.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(parsed(r.out).at("records").number, 12);
  EXPECT_EQ(r.err, "qmtlog: missing.log: cannot open: No such file or directory\n");
}

TEST_F(QmtlogStats, RefusesBadArguments) {
  make(kRows, "a.log");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stats"}, {"stats", "--bucket"}, {"stats", "--bucket", "3x", "a.log"},
           {"stats", "--bucket", "0s", "a.log"}, {"stats", "--colour", "a.log"}}) {
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, "");
    // One line for the problem, one on where to look.
    EXPECT_EQ(r.err.find('\n'), r.err.find("\nTry 'qmtlog --help'.\n")) << r.err;
    EXPECT_EQ(r.err.size(), r.err.find("\nTry 'qmtlog --help'.\n") + 22) << r.err;
  }
}

TEST_F(QmtlogStats, CountsOnlyWhatTheFiltersOfShowLetThrough) {
  make(kRows, "a.log");
  // Case 1 keeps rows 1 to 3. Case 2 runs from second 70 to second 600 and keeps rows 3, 4, 9 and
  // 10, row 3 lying exactly on --since. In case 3 only row 7 of the three server rows has message
  // 101. Case 4 matches nothing, which is a result of 0 records and not an error.
  const struct {
    std::vector<std::string> filters;
    long long records;
    Counts codes;
  } cases[] = {
      {{"--location", "client", "--code", "13"}, 3, {{"13", 3}}},
      // Both ends of the range are included; 110 in the log slot of row 10 counts.
      {{"--since", "2026-12-24T08:01:10Z", "--until", "2026-12-24T08:10:00Z", "--message", "110"}, 4,
       {{"7", 1}, {"13", 2}, {"255", 1}}},
      // The text of message 101 holds "memory".
      {{"--grep", "MEMORY", "-i", "--location", "server"}, 1, {{"13", 1}}},
      {{"--code", "99"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters.front());
    std::vector<std::string> args = {"stats", "--json"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    args.push_back("a.log");
    Json j = json(args);
    EXPECT_EQ(j.at("records").number, c.records);
    EXPECT_EQ(counts_of(j.at("by_return_code")), c.codes);
  }
  // Options of show that pick or order records rather than filter them are refused by name, with
  // the exit code of a usage error.
  RunResult r = qmtlog({"stats", "-n", "3", "a.log"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("qmtlog: stats takes no -n, --reverse or --follow\n"), std::string::npos) << r.err;
}

TEST_F(QmtlogStats, ResyncCountsTheDamagedStretchesItSkips) {
  make(kRows, "a.log");
  std::string bytes = qmt_test::read_file("a.log");
  // Three whole logs with two stretches of junk between them. The second stretch opens with 07 14,
  // the bytes that also open the record built by hand further down, so the search for the next
  // record must not settle for those two bytes.
  write_file("two.log", bytes + "not a record" + bytes + std::string("\x07\x14", 2) + "junk" + bytes);
  RunResult r = qmtlog({"stats", "--json", "--resync", "two.log"});
  // Skipping damage still ends with exit code 1, even though all 3 x 12 records were found.
  EXPECT_EQ(r.code, 1);
  Json j = parsed(r.out);
  EXPECT_EQ(j.at("records").number, 36);
  EXPECT_EQ(j.at("damaged_skipped").number, 2);
  EXPECT_EQ(counts_of(j.at("by_location")), Counts({{"client", 18}, {"server", 9}, {"master", 6}, {"console", 3}}));
  // "not a record" is 12 bytes long and begins right after the first copy, so its offset is the
  // size of one log.
  EXPECT_NE(r.err.find("qmtlog: two.log: skipped 12 bytes at byte " + std::to_string(bytes.size())),
            std::string::npos) << r.err;
  // Without --resync reading stops at the first damage: only the first copy is counted, and
  // nothing counts as skipped.
  r = qmtlog({"stats", "two.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Records:               12\nDamaged stretches:     0 skipped\n"), std::string::npos);
}

// stats (whose reader skims the records) and the tools' full read of every record (as
// check and dump read it) must find the same records, stop at the same damage and skip the
// same stretches, on logs with bytes changed, cut, doubled or inserted anywhere.
TEST_F(QmtlogStats, CountsWhatTheFullReadFindsOnDamagedLogs) {
  std::vector<Row> rows;
  for (int i = 0; i < 4; ++i) rows.insert(rows.end(), kRows.begin(), kRows.end());
  make(rows, "base.log");
  const std::string base = qmt_test::read_file("base.log");
  // Damaged input is read inside the test process here, so the process-wide quiet mode is set for
  // the rounds and taken back at the end.
  qmt::myassert_set_quiet(true);
  // A fixed seed repeats the same damage on each run, so a failing round named in the trace can be
  // reproduced.
  std::uint64_t state = 7;
  auto next = [&state](std::uint64_t n) {
    // A linear congruential step that relies on unsigned wrap-around. The result comes from the
    // high bits, because the low bits of such a generator repeat after short periods. n must not
    // be 0.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  qmt_test::StreamCapture quiet(stderr);  // the notes of damage
  for (int round = 0; round < 300; ++round) {
    std::string bytes = base;
    std::size_t at = next(bytes.size());
    // Each kind of damage gets 75 of the 300 rounds. The first may write the value already there
    // and leave the log whole, and the cut may leave it empty; both readers must agree on those
    // too.
    switch (round % 4) {
      case 0: bytes[at] = static_cast<char>(next(256)); break;
      case 1: bytes.resize(at); break;
      case 2: bytes.insert(at, bytes.substr(next(bytes.size()), 1 + next(40))); break;
      // Flips one bit and plants a 07, the byte the records begin with, where it may look like the
      // start of a record.
      default: bytes[at] = static_cast<char>(bytes[at] ^ (1 << next(8))); bytes[next(bytes.size())] = '\x07'; break;
    }
    write_file("m.log", bytes);
    for (bool resync : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (resync ? " with --resync" : ""));
      qmtlog::StatsOptions o;
      o.read.resync = resync;
      qmtlog::Stats s;
      // UTC, and a width of 0, which leaves the choice of the bucket width to stats.
      qmtlog::stats_init(&s, true, 0);
      bool whole = qmtlog::stats_count_log("m.log", o, &s);
      // Index 0 stays unused because locations run from 1 to 4; the type must match
      // Stats::by_location for the comparison below.
      std::array<std::uint64_t, 5> locations{};
      // read_log resyncs when it is given a skip callback and stops at the first damage when it
      // gets nullptr. The callback does nothing because the result itself carries the number of
      // stretches.
      std::function<void(const qmtlog::Skipped&)> on_skip = [](const qmtlog::Skipped&) {};
      qmtlog::ReadResult r = qmtlog::read_log(
          "m.log",
          [&locations](const qmtlog::Record& record, std::uint64_t, std::uint64_t) {
            if (record.location >= 1 && record.location <= 4) ++locations[static_cast<std::size_t>(record.location)];
          },
          resync ? &on_skip : nullptr);
      // With --resync too, a log counts as whole only if no damage was met, so the two readers are
      // compared on the verdict as well as on the counts.
      EXPECT_EQ(whole, !r.damaged);
      EXPECT_EQ(s.records, r.records);
      EXPECT_EQ(s.by_location, locations);
      EXPECT_EQ(s.damaged_skipped, r.skipped_stretches);
    }
  }
  quiet.finish();
  // The checks in the loop are EXPECTs, so these lines are reached after failures too and later
  // tests in the process do not inherit the quiet mode.
  qmt::myassert_take_quiet_count();
  qmt::myassert_set_quiet(false);
}

// A day of records, one a minute, and one captured in 1970: the day in hours, the record
// of 1970 on a line of its own.
TEST_F(QmtlogStats, ARecordOf1970BesideADayIsCountedOnALineOfItsOwn) {
  const std::int32_t midnight = kT - 8 * 3600;
  std::vector<Row> rows;
  for (int i = 0; i < 1440; ++i) rows.push_back({"client", 13, midnight + i * 60, 101, 0, 0, 0});
  rows.insert(rows.begin() + 300, Row{"server", 7, 100, 110, 0, 0, 0});
  make(rows, "day.log");
  RunResult r = qmtlog({"stats", "--utc", "day.log"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string h = histogram_text(r.out);
  EXPECT_LE(line_count(h), 1 + qmtlog::kMaxHistogramLines) << h;  // the heading and the lines
  std::string expected = "Errors over time, buckets of 1h (UTC)\n  1 record before 2026-12-24 00:00:00\n";
  for (int hour = 0; hour < 24; ++hour)
    expected += "  2026-12-24 " + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00  60 " +
                std::string(80 - 26, '#') + "\n";
  EXPECT_EQ(h, expected);
  Json j = json({"stats", "--json", "day.log"});
  const Json& hist = j.at("histogram");
  EXPECT_EQ(qmt_test::utf8(hist.at("bucket").string), "1h");
  EXPECT_EQ(hist.at("bucket_seconds").number, 3600);
  EXPECT_EQ(hist.at("before").number, 1);
  EXPECT_EQ(hist.at("after").number, 0);
  EXPECT_EQ(hist.at("buckets").array.size(), 24u);
  EXPECT_EQ(hist.at("buckets_needed").number, 24);
  EXPECT_EQ(qmt_test::utf8(j.at("first_capture").string), "1970-01-01T00:01:40Z");
  // A chosen size that needs too many buckets tells how many in JSON too.
  make({{"client", 1, kT, 101, 0, 0, 0}, {"client", 1, kT + 2 * 86400, 101, 0, 0, 0}}, "two.log");
  Json chosen = json({"stats", "--json", "--bucket", "1s", "two.log"});
  EXPECT_EQ(chosen.at("histogram").at("buckets_needed").number, 2 * 86400 + 1);
  EXPECT_TRUE(chosen.at("histogram").at("buckets").array.empty());
  // On both sides: "N records before ..., M after ...".
  rows.push_back({"server", 7, kT + 40 * 86400, 110, 0, 0, 0});
  rows.push_back({"server", 7, kT + 41 * 86400, 110, 0, 0, 0});
  make(rows, "both.log");
  r = qmtlog({"stats", "--utc", "both.log"});
  EXPECT_NE(r.out.find("buckets of 1h (UTC)\n  1 record before 2026-12-24 00:00:00, 2 after 2026-12-24 23:59:59\n"),
            std::string::npos) << r.out;
  rows.erase(rows.begin() + 300);
  make(rows, "after.log");
  r = qmtlog({"stats", "--utc", "after.log"});
  EXPECT_NE(r.out.find("buckets of 1h (UTC)\n  2 records after 2026-12-24 23:59:59\n"), std::string::npos) << r.out;
}

// A run of empty buckets inside the span is one line; a single empty bucket keeps its own.
TEST_F(QmtlogStats, RunsOfEmptyBucketsAreFoldedIntoOneLine) {
  const std::int32_t midnight = kT - 8 * 3600;
  std::vector<Row> rows;
  for (int hour : {0, 0, 0, 1, 3, 11, 11}) rows.push_back({"client", 1, midnight + hour * 3600 + 5, 101, 0, 0, 0});
  make(rows, "gaps.log");
  RunResult r = qmtlog({"stats", "--utc", "gaps.log"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Eleven hours: 67 buckets of 10min are too many, 12 of an hour fit; bars of 55 columns.
  EXPECT_EQ(histogram_text(r.out), "Errors over time, buckets of 1h (UTC)\n"
                                   "  2026-12-24 00:00:00  3 " + std::string(55, '#') + "\n"
                                   "  2026-12-24 01:00:00  1 " + std::string(18, '#') + "\n"
                                   "  2026-12-24 02:00:00  0\n"
                                   "  2026-12-24 03:00:00  1 " + std::string(18, '#') + "\n"
                                   "  2026-12-24 04:00:00  0 (7 empty buckets, to 2026-12-24 10:59:59)\n"
                                   "  2026-12-24 11:00:00  2 " + std::string(37, '#') + "\n");
  // JSON lists every bucket.
  Json j = json({"stats", "--json", "gaps.log"});
  EXPECT_EQ(j.at("histogram").at("buckets").array.size(), 12u);
}

// Over several logs the records count by source, the label of each log: the ten with the
// most, then one line for the rest.
TEST_F(QmtlogStats, CountsBySourceTheTopTenAndTheRest) {
  std::vector<std::string> args = {"stats", "--utc"};
  for (int n = 1; n <= 12; ++n) {
    std::vector<Row> rows(static_cast<std::size_t>(n), Row{"client", 1, kT + n, 101, 0, 0, 0});
    char name[32];
    std::snprintf(name, sizeof name, "e%02d.log", n);
    make(rows, name);
    args.push_back(n == 12 ? std::string("worst=") + name : std::string(name));
  }
  RunResult r = qmtlog(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n\nBy source\n"
                       "  worst    12  15.4%\n"
                       "  e11.log  11  14.1%\n"
                       "  e10.log  10  12.8%\n"
                       "  e09.log   9  11.5%\n"
                       "  e08.log   8  10.3%\n"
                       "  e07.log   7   9.0%\n"
                       "  e06.log   6   7.7%\n"
                       "  e05.log   5   6.4%\n"
                       "  e04.log   4   5.1%\n"
                       "  e03.log   3   3.8%\n"
                       "  2 more    3   3.8%\n\nBy location\n"),
            std::string::npos) << r.out;
  args[1] = "--json";
  Json j = json(args);
  const Json& by = j.at("by_source");
  EXPECT_EQ(by.at("sources").number, 12);
  ASSERT_EQ(by.at("top").array.size(), 10u);
  EXPECT_EQ(qmt_test::utf8(by.at("top").array[0].at("source").string), "worst");
  EXPECT_EQ(by.at("top").array[0].at("count").number, 12);
  EXPECT_EQ(qmt_test::utf8(by.at("top").array[9].at("source").string), "e03.log");
  EXPECT_NEAR(by.at("top").array[9].at("share").real, 3.0 / 78, 1e-6);
  EXPECT_EQ(by.at("rest").at("sources").number, 2);
  EXPECT_EQ(by.at("rest").at("count").number, 3);
  // A long label keeps its end, cut to half the width.
  const std::string long_label = "lab-" + std::string(40, 'x') + "-endpoint-17";
  r = qmtlog({"stats", long_label + "=e02.log", "e01.log"});
  EXPECT_NE(r.out.find("\n  ..." + long_label.substr(long_label.size() - 37) + " 2  66.7%\n  e01.log "),
            std::string::npos) << r.out;
  // ... and is not cut inside a character: "é" is two bytes.
  const std::string accented = "lab-" + std::string(10, 'x') + "\u00e9" + std::string(36, 'y');
  r = qmtlog({"stats", accented + "=e02.log", "e01.log"});
  EXPECT_NE(r.out.find("\n  ..." + std::string(36, 'y') + "  2  66.7%\n"), std::string::npos) << r.out;
  // One log, even named twice, is one source, and the text has no list of one.
  r = qmtlog({"stats", "e02.log", "e02.log"});
  EXPECT_EQ(r.out.find("By source"), std::string::npos) << r.out;
  j = json({"stats", "--json", "e02.log", "e02.log"});
  EXPECT_EQ(j.at("by_source").at("sources").number, 1);
  EXPECT_EQ(j.at("by_source").at("top").array.at(0).at("count").number, 4);
  // Ties keep the order of the command line; a source whose records the filters all
  // drop is in no list.
  j = json({"stats", "--json", "--since", "2026-12-24T08:00:02Z", "e03.log", "e02.log", "e01.log"});
  const Json& top = j.at("by_source").at("top");
  ASSERT_EQ(top.array.size(), 2u);
  EXPECT_EQ(qmt_test::utf8(top.array[0].at("source").string), "e03.log");
  EXPECT_EQ(qmt_test::utf8(top.array[1].at("source").string), "e02.log");
  EXPECT_EQ(j.at("by_source").at("sources").number, 3);
}

// Messages count by the numbers the report shows: an earlier number as its current one.
TEST_F(QmtlogStats, RenumberedMessagesCountAsTheirCurrentNumber) {
  using qmt_test::be16;
  // One record put together byte by byte, holding the numbers 2646, 1633 and 2570. They must be
  // counted as 2354, 316 and 2355, and the stored numbers must not show up as keys. The zero bytes
  // are made with the count constructor, since a plain literal would end at the first one.
  std::string entry = std::string("\x07\x14\x43\x1A\x02", 5) + std::string(8, '\0') + be16(1) + be16(2646) +
                      be16(0) + be16(1633) + be16(0) + be16(0) + be16(2570) + be16(0) + be16(3) + std::string(1, '\0') +
                      std::string(3, '\0') + std::string(1, '\x01') + be16(0);
  write_file("old.log", entry + entry);
  Json j = json({"stats", "--json", "old.log"});
  EXPECT_EQ(j.at("records").number, 2);
  const Json& m = j.at("by_message");
  EXPECT_EQ(counts_of(m.at("primary")), Counts({{"2354", 2}}));
  EXPECT_EQ(counts_of(m.at("advanced")), Counts({{"316", 2}}));
  EXPECT_EQ(counts_of(m.at("log")), Counts({{"2355", 2}}));
}

// Every number of the stored field counts, the ends of its range too.
TEST(StatsTop, CountsMessageNumbersOfTheWholeRange) {
  qmtlog::Stats s;
  qmtlog::stats_init(&s, true, 0);
  qmtlog::StatsEntry e;
  e.messages = {-32768, 32767, 0, -32768};
  qmtlog::stats_add(&s, e);
  std::vector<std::string> seen;
  for (int slot : {0, 1, qmtlog::kAnySlot})
    for (const qmtlog::TopItem& t : qmtlog::stats_top_messages(s, slot))
      seen.push_back(std::to_string(slot) + ":" + std::to_string(t.value) + ":" + std::to_string(t.count));
  EXPECT_EQ(seen, (std::vector<std::string>{"0:-32768:1", "1:32767:1", "4:-32768:1", "4:32767:1"}));
}

TEST(StatsMessageLine, FirstLineOfTheCatalogTextCutToTheRoom) {
  // The catalog is set for the whole process, hence the uninstall at the end.
  qmt_test::install_catalog(
      {{101, "Out of memory: %1 bytes.", 1}, {105, "a file%0", 0}, {2834, "Usage: prtrec LOGFILE\nPrints ...", 0}});
  // The closing %0 is a control mark and not part of the text shown.
  EXPECT_EQ(qmtlog::stats_message_line(105, 80), "a file");
  EXPECT_EQ(qmtlog::stats_message_line(101, 80), "Out of memory: %1 bytes.");
  // The text is exactly 24 characters, so it fits whole. With room for 23 it keeps 20 characters
  // and gets three dots.
  EXPECT_EQ(qmtlog::stats_message_line(101, 24), "Out of memory: %1 bytes.");
  EXPECT_EQ(qmtlog::stats_message_line(101, 23), "Out of memory: %1 by...");
  // Too little room for the dots: the text is simply cut.
  EXPECT_EQ(qmtlog::stats_message_line(101, 2), "Ou");
  EXPECT_EQ(qmtlog::stats_message_line(2834, 80), "Usage: prtrec LOGFILE");
  EXPECT_EQ(qmtlog::stats_message_line(102, 80), "(not in the catalog)");
  qmt_test::uninstall_catalog();
}

// A log whose minutes hold 1, 2, 3, 5 ... 89 records, for the bars.
const std::vector<unsigned> kMinuteCounts = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
std::vector<Row> minute_rows() {
  std::vector<Row> rows;
  // The seconds wrap at 60, so the 89 records of the last minute stay inside it instead of running
  // over into the next.
  for (std::size_t m = 0; m < kMinuteCounts.size(); ++m)
    for (unsigned i = 0; i < kMinuteCounts[m]; ++i)
      rows.push_back({"client", 1, kT + static_cast<std::int32_t>(m * 60 + i % 60), 101, 0, 0, 0});
  return rows;
}

// What a new pseudo-terminal showed while qmtlog ran on it with the environment given
// (COLUMNS unset first), its window columns wide (0 leaves the size unset); the run must
// succeed.
std::string run_in_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            unsigned short columns = 0) {
  std::vector<std::string> changes = {"COLUMNS"};
  changes.insert(changes.end(), env.begin(), env.end());
  qmt_test::RunResult run = qmt_test::run_in_terminal(kQmtlog, args, changes, columns);
  EXPECT_EQ(run.code, 0);
  return run.out;
}

// One drawn bucket: the count printed, the bar's length in steps (eighths or '#') and the
// line's width in columns.
struct DrawnBar {
  unsigned long long count = 0;
  unsigned steps = 0;
  unsigned columns = 0;
};

// Reads the bars back out of a printed report. It takes each line after the heading for a bucket,
// so the histogram must be the last section and each line must end in a newline. Without a
// histogram the result is empty, which expect_bars reports.
std::vector<DrawnBar> drawn_bars(const std::string& report, bool unicode) {
  std::vector<DrawnBar> bars;
  std::size_t at = report.find("Errors over time");
  if (at == std::string::npos) return bars;
  at = report.find('\n', at) + 1;
  while (at < report.size()) {
    std::size_t end = report.find('\n', at);
    std::string line = report.substr(at, end - at);
    at = end + 1;
    DrawnBar b;
    // Column 23 is where the count begins: 2 of indent, 19 of date and time, 2 of gap. stoull
    // skips the blanks that right-align a short count.
    b.count = std::stoull(line.substr(23));
    // The blank that follows the count. Finding the count's first digit first keeps the padding
    // before it from being taken for that blank.
    std::size_t bar = line.find(' ', 23 + line.substr(23).find_first_not_of(' '));
    // Advances one column per character shown, while i moves by bytes: a block character takes
    // three bytes in UTF-8 but one column.
    for (std::size_t i = 0; i < line.size(); ++b.columns) {
      auto c = static_cast<unsigned char>(line[i]);
      bool block = unicode && c == 0xE2 && i + 2 < line.size();
      // The blocks from U+2588 (full) to U+258F (one eighth) shrink as the last byte grows from 88
      // to 8F. So 89 gives 8F - 89 + 1 = 7 eighths, and 8F gives 1.
      if (i > bar && block) b.steps += line.compare(i, 3, "\u2588") == 0 ? 8 : 0x8F - static_cast<unsigned char>(line[i + 2]) + 1;
      if (i > bar && !unicode && c == '#') ++b.steps;
      i += block ? 3 : 1;
    }
    bars.push_back(b);
  }
  return bars;
}

// Each bar is its count's share of the largest, rounded to the nearest step, at least
// one; the largest fills the line to the width.
void expect_bars(const std::vector<DrawnBar>& bars, unsigned steps_per_column, unsigned width = 80) {
  ASSERT_EQ(bars.size(), kMinuteCounts.size());
  const unsigned columns = width - (2 + 19 + 2 + 2 + 1);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE("minute " + std::to_string(i));
    EXPECT_EQ(bars[i].count, kMinuteCounts[i]);
    double exact = static_cast<double>(kMinuteCounts[i]) * columns * steps_per_column / 89.0;
    EXPECT_LE(std::abs(bars[i].steps - exact), 0.5 + (exact < 1 ? 1 : 0));
    EXPECT_GE(bars[i].steps, 1u);
  }
  EXPECT_EQ(bars.back().steps, columns * steps_per_column);
  EXPECT_EQ(bars.back().columns, width);
}

TEST_F(QmtlogStats, BarsInAUtf8TerminalAndInAPlainPipe) {
  make(minute_rows(), "m.log");
  // The UTF-8 locale and a terminal together give bars in eighths of a column; the same command in
  // a pipe under LC_ALL=C must use '#' and no block character.
  std::string shown = run_in_terminal({"stats", "--utc", "--bucket", "1min", "m.log"}, {"LC_ALL=C.UTF-8", "TZ=UTC"});
  EXPECT_NE(shown.find("\u2588"), std::string::npos) << shown;
  expect_bars(drawn_bars(shown, true), 8);
  RunResult piped = qmtlog({"stats", "--utc", "--bucket", "1min", "m.log"});
  EXPECT_EQ(piped.out.find("\xE2"), std::string::npos);
  expect_bars(drawn_bars(piped.out, false), 1);
}

// The width is COLUMNS when it is a whole number, else the terminal's, else 80; the
// largest bar fills the line to it, and the message texts of the top lists are cut to it.
TEST_F(QmtlogStats, BarsFitColumnsOrTheTerminalsWidth) {
  make(minute_rows(), "m.log");
  const std::vector<std::string> args = {"stats", "--utc", "--bucket", "1min", "m.log"};
  for (unsigned width : {60u, 120u}) {
    SCOPED_TRACE(width);
    std::string shown = run_in_terminal(args, {"LC_ALL=C.UTF-8", "TZ=UTC"}, static_cast<unsigned short>(width));
    expect_bars(drawn_bars(shown, true), 8, width);
    RunResult piped = qmtlog(args, "COLUMNS=" + std::to_string(width) + " LC_ALL=C TZ=UTC ");
    expect_bars(drawn_bars(piped.out, false), 1, width);
    // "  101      89 100.0%  " and the text, cut with "..." to the width.
    std::size_t at = piped.out.find("\n  101 ", piped.out.find("By primary message")) + 1;
    std::string line = piped.out.substr(at, piped.out.find('\n', at) - at);
    EXPECT_EQ(line.size(), width < 105 ? width : 105u) << line;
  }
  // COLUMNS before the terminal's size; a COLUMNS that is no width is not taken.
  expect_bars(drawn_bars(run_in_terminal(args, {"LC_ALL=C", "TZ=UTC", "COLUMNS=60"}, 120), false), 1, 60);
  for (const char* bad : {"COLUMNS=", "COLUMNS=abc", "COLUMNS=0", "COLUMNS=-70", "COLUMNS=70x", "COLUMNS=99999"}) {
    SCOPED_TRACE(bad);
    expect_bars(drawn_bars(run_in_terminal(args, {"LC_ALL=C", "TZ=UTC", bad}, 120), false), 1, 120);
    expect_bars(drawn_bars(qmtlog(args, std::string(bad) + " LC_ALL=C TZ=UTC ").out, false), 1, 80);
  }
  // A width too narrow for the time and count still leaves the bars ten columns.
  RunResult narrow = qmtlog(args, "COLUMNS=20 LC_ALL=C TZ=UTC ");
  EXPECT_NE(narrow.out.find("08:09:00  89 ##########\n"), std::string::npos) << narrow.out;
}

// The histogram of capture times counted in process, in UTC unless a zone is given.
qmtlog::Histogram histogram_of(const std::vector<std::int32_t>& times, std::int64_t chosen = 0, bool utc = true) {
  qmtlog::Stats s;
  // A chosen width of 0 lets stats pick one; any other value is used as given.
  qmtlog::stats_init(&s, utc, chosen);
  for (std::int32_t t : times) {
    qmtlog::StatsEntry e;
    e.location = 1;
    e.capture_time = t;
    qmtlog::stats_add(&s, e);
  }
  return qmtlog::stats_histogram(s);
}

std::vector<unsigned long long> bucket_counts(const qmtlog::Histogram& h) {
  std::vector<unsigned long long> c;
  for (const qmtlog::Bucket& b : h.buckets) c.push_back(b.count);
  return c;
}

struct SpanCase {
  const char* what;
  std::vector<std::int32_t> times;
  const char* size;
  std::size_t buckets;
};

// Seconds since 1970 of a day of UTC.
std::int32_t utc_day(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return static_cast<std::int32_t>(timegm(&tm));
}

// The bucket boundaries of each size: a fixed size begins at whole multiples of itself,
// a week on a Monday, a month on its first day, a quarter in January, April, July or
// October, a year on 1 January, a decade in a year ending in 0.
void expect_aligned(const qmtlog::Histogram& h, bool utc = true) {
  for (const qmtlog::Bucket& b : h.buckets) {
    std::time_t t = static_cast<std::time_t>(b.start);
    std::tm tm{};
    if (utc)
      gmtime_r(&t, &tm);
    else
      localtime_r(&t, &tm);
    SCOPED_TRACE(std::to_string(b.start));
    EXPECT_EQ(b.clock - b.start, tm.tm_gmtoff);
    bool midnight = tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
    switch (h.kind) {
      case qmtlog::BucketKind::fixed: EXPECT_EQ(b.clock % h.width, 0); break;
      case qmtlog::BucketKind::week: EXPECT_TRUE(midnight && tm.tm_wday == 1); break;
      case qmtlog::BucketKind::month: EXPECT_TRUE(midnight && tm.tm_mday == 1); break;
      case qmtlog::BucketKind::quarter: EXPECT_TRUE(midnight && tm.tm_mday == 1 && tm.tm_mon % 3 == 0); break;
      case qmtlog::BucketKind::year: EXPECT_TRUE(midnight && tm.tm_yday == 0); break;
      case qmtlog::BucketKind::decade: EXPECT_TRUE(midnight && tm.tm_yday == 0 && tm.tm_year % 10 == 0); break;
    }
  }
  for (std::size_t i = 1; i < h.buckets.size(); ++i) EXPECT_EQ(h.buckets[i].clock, h.buckets[i - 1].end_clock + 1);
}

// Each time is counted in the bucket whose instants hold it (before the first: before).
void expect_counts(const qmtlog::Histogram& h, const std::vector<std::int32_t>& times) {
  std::vector<unsigned long long> expected(h.buckets.size(), 0);
  unsigned long long before = 0, after = 0;
  for (std::int32_t t : times) {
    // The last instant of a bucket: before the next one's start (the last one's by its clock).
    auto last = [&h](std::size_t i) {
      const qmtlog::Bucket& b = h.buckets[i];
      return i + 1 < h.buckets.size() ? h.buckets[i + 1].start - 1 : b.start + (b.end_clock - b.clock);
    };
    std::size_t i = 0;
    while (i < h.buckets.size() && last(i) < t) ++i;
    if (i == h.buckets.size())
      ++after;
    else if (t < h.buckets[i].start)
      ++before;
    else
      ++expected[i];
  }
  EXPECT_EQ(bucket_counts(h), expected);
  EXPECT_EQ(h.before, before);
  EXPECT_EQ(h.after, after);
}

// Months through the leap days of 2000 (a year divisible by 400) and 2004, and the turn
// of the era of the calendar on 2000-03-01: a record at noon each day, each month's days.
TEST(StatsHistogram, CalendarBucketsHoldTheirDaysThroughLeapYears) {
  std::vector<std::int32_t> times;
  for (std::int32_t t = utc_day(2000, 1, 1) + 43200; t < utc_day(2005, 1, 1); t += 86400) times.push_back(t);
  qmtlog::Histogram h = histogram_of(times);
  EXPECT_EQ(h.name, "1month");
  ASSERT_EQ(h.buckets.size(), 60u);
  expect_aligned(h);
  expect_counts(h, times);
  EXPECT_EQ(h.buckets[1].count, 29u);   // February 2000
  EXPECT_EQ(h.buckets[2].count, 31u);   // March 2000
  EXPECT_EQ(h.buckets[13].count, 28u);  // February 2001
  EXPECT_EQ(h.buckets[49].count, 29u);  // February 2004
  // Years and decades of the same days, and of every day from 1902 to 2037 (at noon: a
  // time of 0 would be none).
  times.push_back(utc_day(2032, 7, 1));
  h = histogram_of(times);
  EXPECT_EQ(h.name, "1y");
  expect_aligned(h);
  expect_counts(h, times);
  times.clear();
  for (std::int32_t t = utc_day(1902, 1, 1) + 43200; t < utc_day(2037, 12, 31); t += 86400) times.push_back(t);
  h = histogram_of(times);
  EXPECT_EQ(h.name, "10y");
  expect_aligned(h);
  expect_counts(h, times);
}

TEST(StatsHistogram, ChoosesTheSmallestSizeOfTheLadderThatFitsSixtyLines) {
  constexpr std::int32_t day = 86400;
  const std::int32_t midnight = kT - 8 * 3600;
  const SpanCase cases[] = {
      {"one time", {kT}, "1s", 1},
      {"a minute, 60 buckets of 1s", {kT, kT + 59}, "1s", 60},
      {"a minute and a second", {kT, kT + 60}, "10s", 7},
      {"ten minutes at 10s", {kT, kT + 599}, "10s", 60},
      {"an hour at 1min", {kT + 30, kT + 3599}, "1min", 60},
      {"ten hours at 10min", {kT, kT + 36000 - 1}, "10min", 60},
      {"a day", {midnight, midnight + day - 1}, "1h", 24},
      {"sixty hours", {midnight, midnight + 60 * 3600 - 1}, "1h", 60},
      {"sixty hours and a second", {midnight, midnight + 60 * 3600}, "6h", 11},
      {"fifteen days", {midnight, midnight + 15 * day - 1}, "6h", 60},
      {"sixty days", {midnight, midnight + 60 * day - 1}, "1d", 60},
      // Thursday 2026-12-24 to Friday 2027-12-24: the weeks from Monday 2026-12-21.
      {"a year", {kT, kT + 365 * day}, "1w", 53},
      {"two years", {utc_day(2026, 12, 31), utc_day(2028, 12, 1)}, "1month", 25},
      {"five years", {utc_day(2026, 2, 1), utc_day(2030, 12, 31)}, "1month", 59},
      {"ten years", {kT, utc_day(2036, 10, 1)}, "3months", 41},
      {"fourteen years", {utc_day(2011, 1, 1), utc_day(2024, 12, 31)}, "3months", 56},
      {"sixty years", {1, utc_day(2029, 12, 31)}, "1y", 60},
      {"sixty-one years", {1, utc_day(2030, 1, 1)}, "10y", 7},
      {"the whole range of times", {INT32_MIN, INT32_MAX}, "10y", 14},
      {"out of order, back past the first", {kT + 59, kT + 30, kT - 1}, "10s", 7},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.what);
    qmtlog::Histogram h = histogram_of(c.times);
    EXPECT_EQ(h.name, c.size);
    EXPECT_EQ(h.buckets.size(), c.buckets);
    EXPECT_LE(h.buckets.size(), qmtlog::kMaxHistogramLines);
    EXPECT_FALSE(h.too_many);
    EXPECT_EQ(h.before + h.after, 0u);
    unsigned long long total = 0;
    for (const qmtlog::Bucket& b : h.buckets) total += b.count;
    EXPECT_EQ(total, c.times.size());
    expect_aligned(h);
  }
}

// Months and quarters follow the calendar of the local clock, through its changes of
// offset: a month begins at local midnight of its first day, summer time or not.
TEST(StatsHistogram, CalendarMonthsAlignToTheLocalClock) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 2026-01-15 to 2027-06-15: 74 weeks are too many, 18 months fit.
  std::vector<std::int32_t> times;
  for (std::int32_t t = utc_day(2026, 1, 15); t <= utc_day(2027, 6, 15); t += 86400) times.push_back(t);
  qmtlog::Histogram h = histogram_of(times, 0, false);
  EXPECT_EQ(h.name, "1month");
  ASSERT_EQ(h.buckets.size(), 18u);
  expect_aligned(h, false);
  EXPECT_EQ(h.buckets[0].start, utc_day(2026, 1, 1) - 3600);   // midnight in winter time
  EXPECT_EQ(h.buckets[3].start, utc_day(2026, 4, 1) - 7200);   // and in summer time
  EXPECT_EQ(h.buckets[1].count, 28u);                          // February
  EXPECT_EQ(h.buckets[12].count, 31u);                         // January 2027
  expect_counts(h, times);
  // 2026-01-15 to 2036-12-15: quarters; a record at local midnight of 1 April is in
  // the second quarter although UTC still reads 31 March.
  times = {utc_day(2026, 1, 15), utc_day(2026, 4, 1) - 7200, utc_day(2036, 12, 15)};
  h = histogram_of(times, 0, false);
  EXPECT_EQ(h.name, "3months");
  ASSERT_EQ(h.buckets.size(), 44u);
  expect_aligned(h, false);
  EXPECT_EQ(bucket_counts(h)[1], 1u);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The records below the 0.5th percentile of capture times or above the 99.5th stay out of
// the span when they lie beyond it by more than ten times the span between the two.
TEST(StatsHistogram, LeavesFarRecordsOutOfTheSpan) {
  const std::int32_t midnight = kT - 8 * 3600;
  std::vector<std::int32_t> day;
  for (int i = 0; i < 1440; ++i) day.push_back(midnight + i * 60);  // one a minute
  struct Case {
    const char* what;
    std::vector<std::int32_t> extra;
    const char* size;
    std::uint64_t before, after;
    std::uint64_t first, last;  // the counts of the first and last bucket
  } cases[] = {
      // The day's first records are among the 0.5%, but in the first bucket drawn.
      {"one record in 1970", {100}, "1h", 1, 0, 60, 60},
      {"one in 1970 and two in 2037", {100, utc_day(2037, 5, 1), utc_day(2037, 6, 1)}, "1h", 1, 2, 60, 60},
      {"four eleven days later", {midnight + 11 * 86400, midnight + 11 * 86400, midnight + 11 * 86400 + 7, midnight + 12 * 86400}, "1h", 0, 4, 60, 60},
      // Eight records are more than 0.5% of 1448: the span must hold them.
      {"eight in 1970", {1, 2, 3, 4, 5, 6, 7, 8}, "1y", 0, 0, 8, 1440},
      // Nine days later: not ten times the day, so it stays in the picture.
      {"one nine days later", {midnight + 9 * 86400}, "6h", 0, 0, 360, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int32_t> times = day;
    times.insert(times.begin() + 700, c.extra.begin(), c.extra.end());
    qmtlog::Histogram h = histogram_of(times);
    EXPECT_EQ(h.name, c.size);
    EXPECT_EQ(h.before, c.before);
    EXPECT_EQ(h.after, c.after);
    EXPECT_LE(h.buckets.size() + (h.before + h.after != 0 ? 1 : 0), qmtlog::kMaxHistogramLines);
    ASSERT_FALSE(h.buckets.empty());
    EXPECT_EQ(h.buckets.front().count, c.first);
    EXPECT_EQ(h.buckets.back().count, c.last);
    unsigned long long total = h.before + h.after;
    for (const qmtlog::Bucket& b : h.buckets) total += b.count;
    EXPECT_EQ(total, times.size());
  }
  // Far means more than ten times the span between the percentiles: 400 records in 10 s
  // (cut 2 at each end) and one 100 s before stay one picture, 101 s before not.
  for (std::int32_t gap : {100, 101}) {
    SCOPED_TRACE(gap);
    std::vector<std::int32_t> times(200, kT);
    times.insert(times.end(), 199, kT + 10);
    times.push_back(kT - gap);
    qmtlog::Histogram h = histogram_of(times);
    EXPECT_EQ(h.before, gap == 100 ? 0u : 1u);
    EXPECT_EQ(h.name, gap == 100 ? "10s" : "1s");
  }
  // The line of the far records counts among the 60: an hour of records in 60 minutes and
  // one in 1970 take buckets of 10 minutes, not 60 of a minute and the line.
  {
    std::vector<std::int32_t> times;
    for (int i = 0; i < 600; ++i) times.push_back(kT + i * 6);
    times.push_back(100);
    qmtlog::Histogram h = histogram_of(times);
    EXPECT_EQ(h.name, "10min");
    EXPECT_EQ(h.buckets.size(), 6u);
    EXPECT_EQ(h.before, 1u);
    times.pop_back();
    EXPECT_EQ(histogram_of(times).name, "1min");
  }
  // Under 200 timed records nothing is below the 0.5th percentile: the span holds all.
  qmtlog::Histogram h = histogram_of({100, kT, kT + 60, kT + 120});
  EXPECT_EQ(h.name, "1y");
  EXPECT_EQ(h.before + h.after, 0u);
}

// Random logs of a cluster, a few far records and times anywhere, in UTC and in a zone
// with summer time: every time is in the bucket that holds it or counted before or after
// it, the buckets align, and the lines never pass 60.
TEST(StatsHistogram, EveryTimeIsInItsBucketOrBesideOnRandomLogs) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  std::uint64_t state = 11;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((state >> 33) % n);
  };
  const std::int64_t spans[] = {1, 50, 700, 4000, 40000, 300000, 3000000, 40000000, 400000000};
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::int32_t> times;
    std::int64_t span = spans[next(std::size(spans))];
    std::int64_t base = kT - next(1000000000);
    std::int64_t n = 1 + next(round % 3 == 0 ? 3000 : 300);
    for (std::int64_t i = 0; i < n; ++i) times.push_back(static_cast<std::int32_t>(base + next(span)));
    for (std::int64_t i = next(4); i > 0; --i)  // far records
      times.push_back(static_cast<std::int32_t>(next(2) ? base - next(2000000000) : base + span + next(1000000000)));
    std::erase(times, 0);
    bool utc = round % 2 == 0;
    qmtlog::Histogram h = histogram_of(times, 0, utc);
    ASSERT_FALSE(h.buckets.empty());
    EXPECT_LE(h.buckets.size() + (h.before + h.after != 0 ? 1 : 0), qmtlog::kMaxHistogramLines);
    expect_aligned(h, utc);
    expect_counts(h, times);
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The table holds exact counts at the finest unit its room allows: past 32768 distinct
// seconds it counts in 10 s, and a chosen width finer than that is told, not drawn.
TEST(StatsHistogram, CountsInCoarserUnitsWhenTheSecondsOverfillTheTable) {
  std::vector<std::int32_t> times;
  for (std::int32_t i = 0; i < 70000; ++i) times.push_back(kT + i);
  qmtlog::Histogram h = histogram_of(times);
  EXPECT_EQ(h.unit, 10);
  EXPECT_EQ(h.name, "1h");
  ASSERT_EQ(h.buckets.size(), 20u);
  for (std::size_t i = 0; i + 1 < h.buckets.size(); ++i) EXPECT_EQ(h.buckets[i].count, 3600u) << i;
  EXPECT_EQ(h.buckets.back().count, 70000u - 19 * 3600);
  h = histogram_of(times, 15);
  EXPECT_TRUE(h.too_fine);
  EXPECT_TRUE(h.buckets.empty());
  h = histogram_of(times, 20);
  EXPECT_FALSE(h.too_fine);
  EXPECT_EQ(h.buckets.size(), 3500u);
  EXPECT_EQ(h.buckets[17].count, 20u);
  qmtlog::Stats s;
  qmtlog::stats_init(&s, true, 15);
  for (std::int32_t t : times) {
    qmtlog::StatsEntry e;
    e.capture_time = t;
    qmtlog::stats_add(&s, e);
  }
  EXPECT_NE(qmtlog::stats_text(s, false).find("Errors over time, buckets of 15s (UTC)\n  the capture times were counted "
                                               "in units of 10s, too spread out for buckets of 15s: choose a multiple "
                                               "of 10s\n"),
            std::string::npos);
  // Spread over every day of the 32-bit range, they are counted in days.
  times.clear();
  for (std::int64_t t = INT32_MIN; t <= INT32_MAX; t += 86400) times.push_back(static_cast<std::int32_t>(t));
  h = histogram_of(times);
  EXPECT_EQ(h.unit, 86400);
  EXPECT_EQ(h.name, "10y");
  unsigned long long total = 0;
  for (const qmtlog::Bucket& b : h.buckets) total += b.count;
  EXPECT_EQ(total, times.size());
}

TEST(StatsHistogram, CountsEveryBucketInAnyOrder) {
  qmtlog::Histogram h = histogram_of({kT + 7, kT + 1, kT + 14, kT + 1, kT + 3, kT + 15}, 5);
  EXPECT_EQ(h.width, 5);
  EXPECT_EQ(bucket_counts(h), (std::vector<unsigned long long>{3, 1, 1, 1}));
  EXPECT_EQ(h.buckets.front().start, kT);
  // A chosen width that would need too many buckets is told, not drawn.
  h = histogram_of({kT, kT + 100000, kT + 150000, kT - 1}, 1);
  EXPECT_TRUE(h.too_many);
  EXPECT_EQ(h.needed, 150002);
  EXPECT_TRUE(h.buckets.empty());
  EXPECT_EQ(histogram_of({kT, kT + 99999}, 1).buckets.size(), 100000u);
  h = histogram_of({kT, kT + 100000}, 1);
  EXPECT_TRUE(h.too_many) << "one bucket more than 100000 is told";
  EXPECT_EQ(h.needed, 100001);
  // Times before 1970 fall into buckets that begin before them.
  h = histogram_of({-1, -60, 59}, 60);
  EXPECT_EQ(bucket_counts(h), (std::vector<unsigned long long>{2, 1}));
  EXPECT_EQ(h.buckets.front().start, -60);
  EXPECT_EQ(histogram_of({}).width, 0);
}

// Buckets begin on whole multiples of their width on the local clock.
TEST(StatsHistogram, AlignsToLocalTime) {
  const char* old = std::getenv("TZ");
  // A copy is needed because setenv may invalidate the pointer getenv gave. The old zone is put
  // back at the end, or unset if there was none, since an empty TZ is not the same as no TZ.
  std::string saved = old ? old : "";
  // POSIX counts the offset westward, so the minus sign means east.
  setenv("TZ", "XST-5:30", 1);  // 5 h 30 min east of UTC
  tzset();
  qmtlog::Histogram h = histogram_of({kT, kT + 3600}, 21600, false);  // 13:30 local
  EXPECT_EQ(h.width, 21600);
  ASSERT_EQ(h.buckets.size(), 1u);
  EXPECT_EQ(h.buckets[0].start, kT - 90 * 60);  // 12:00 local is 06:30 UTC
  // start is the real time and clock the same moment as local time. Only clock is a multiple of
  // the width; start falls at 06:30 UTC.
  EXPECT_EQ(h.buckets[0].clock % 21600, 0);
  EXPECT_EQ(histogram_of({kT}, 86400, false).buckets[0].start, kT - 13 * 3600 - 30 * 60);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(StatsTop, KeepsTheTenLargestMostFirstTiesBySmallerValue) {
  std::vector<std::uint64_t> counts(300, 0);
  // Twelve values 20 apart with counts cycling 1, 2, 3, 4, so each count occurs three times and
  // ties are bound to arise.
  for (int v = 0; v < 12; ++v) counts[static_cast<std::size_t>(v * 20)] = static_cast<std::uint64_t>(v % 4 + 1);
  counts[299] = 9;
  // The last argument is added to the index to give the value, so index 299 is reported as 294.
  // The nine values with counts 2 to 4 fill up the ten places, and the three with a count of 1
  // drop out.
  std::vector<qmtlog::TopItem> top = qmtlog::stats_top(counts.data(), counts.size(), -5);
  std::vector<std::string> seen;
  for (const qmtlog::TopItem& t : top) seen.push_back(std::to_string(t.value) + ":" + std::to_string(t.count));
  EXPECT_EQ(seen, (std::vector<std::string>{"294:9", "55:4", "135:4", "215:4", "35:3", "115:3", "195:3", "15:2",
                                            "95:2", "175:2"}));
  EXPECT_TRUE(qmtlog::stats_top(counts.data(), 0, 0).empty());
}

// The location table lists the four locations only, whatever else was counted.
TEST(StatsTop, LocationsAreTheFourLocationsOnly) {
  qmtlog::Stats s;
  qmtlog::stats_init(&s, true, 0);
  for (int location : {4, 2, 4, 9, 0}) {
    qmtlog::StatsEntry e;
    e.location = location;
    e.return_code = 0;
    qmtlog::stats_add(&s, e);
  }
  std::vector<std::string> seen;
  for (const qmtlog::TopItem& t : qmtlog::stats_top_locations(s))
    seen.push_back(std::to_string(t.value) + ":" + std::to_string(t.count));
  EXPECT_EQ(seen, (std::vector<std::string>{"4:2", "2:1"}));
}

TEST(StatsBar, ScalesToTheColumnsInEighthsOrHashes) {
  // The length is count * columns / largest, in whole columns for hashes and in eighths for
  // blocks: 5 of 8 over 2 columns is 10 eighths, a full block and a quarter one. A tiny count is
  // raised to one step, but with 0 columns nothing is drawn even for the largest.
  const struct {
    std::uint64_t count, largest;
    int columns;
    bool unicode;
    std::string bar;
  } cases[] = {
      {10, 10, 4, false, "####"},
      {5, 10, 4, false, "##"},
      {1, 1000, 4, false, "#"},  // a count above 0 always shows
      {0, 10, 4, false, ""},
      {10, 10, 3, true, "███"},
      {1, 8, 1, true, "▏"},
      {7, 8, 1, true, "▉"},
      {5, 8, 2, true, "\u2588\u258E"},  // 10 eighths
      {1, 1000, 3, true, "▏"},
      {3, 3, 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.largest));
    EXPECT_EQ(qmtlog::stats_bar(c.count, c.largest, c.columns, c.unicode), c.bar);
  }
}

TEST(StatsWidth, ReadsNumberAndUnit) {
  // A result of 0 means refused, which is why "0s" needs no case of its own. A number and a known
  // unit are both required, with no sign or blank, and 366 days is the longest width taken.
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {{"1s", 1},        {"15min", 900}, {"6h", 21600}, {"7d", 604800}, {"30d", 2592000},
               {"10min", 600},   {"366d", 366 * 86400},          {"367d", 0},     {"0s", 0},
               {"min", 0},       {"5", 0},        {"5m", 0},      {"-5s", 0},     {"5 s", 0},
               {"9999999999d", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(qmtlog::stats_parse_width(c.text), c.seconds) << c.text;
  // The name uses the largest unit that divides the width evenly: 3600 is 1h and not 60min, while
  // 90 is no whole number of minutes and stays in seconds.
  EXPECT_EQ(qmtlog::stats_width_name(3600), "1h");
  EXPECT_EQ(qmtlog::stats_width_name(600), "10min");
  EXPECT_EQ(qmtlog::stats_width_name(172800), "2d");
  EXPECT_EQ(qmtlog::stats_width_name(90), "90s");
}

}  // namespace
