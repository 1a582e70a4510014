// qmtlog stats: the counts, top lists and histogram of known logs, the bucket choice, the
// bars in a terminal and in a pipe, and the refusals.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"
#include "tools/qmtlog/stats.h"
#include "tools/qmtlog/stats_report.h"

namespace {

using qmt_test::Json;
using qmt_test::RunResult;
using qmt_test::write_file;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
constexpr std::int32_t kT = 1798099200;  // 2026-12-24T08:00:00Z

RunResult qmtlog(const std::vector<std::string>& args, const std::string& env = "LC_ALL=C TZ=UTC ") {
  return qmt_test::run_program(kQmtlog, args, env);
}

// One record of a generated log: what stats counts; time 0 is "no capture time".
struct Row {
  const char* location;
  int code;
  std::int32_t time;
  int primary, advanced, info, log;
};

std::string description(const std::vector<Row>& rows) {
  std::string d;
  auto slot = [&d](const char* name, int n) {
    if (n == 0) return;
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

class QmtlogStats : public qmt_test::TempDirTest {
 protected:
  void make(const std::vector<Row>& rows, const std::string& log) {
    write_file("in.desc", description(rows));
    RunResult r = qmtlog({"make", "in.desc", "-o", log});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  Json json(const std::vector<std::string>& args) {
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 0) << r.err;
    Json j;
    qmt_test::JsonReader reader(r.out, true);
    EXPECT_TRUE(reader.read(&j)) << reader.error() << " in " << r.out;
    return j;
  }
};

using Counts = std::map<std::string, long long>;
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
    std::string value = v.kind == Json::STRING ? qmt_test::utf8(v.string) : std::to_string(v.number);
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
  EXPECT_EQ(counts_of(m.at("any")), Counts({{"101", 5}, {"110", 4}, {"1000", 4}, {"111", 1}, {"112", 1},
                                            {"113", 1}, {"114", 1}, {"2353", 1}, {"2355", 1}}));
  const Json& top = j.at("top");
  using Top = std::vector<std::string>;
  EXPECT_EQ(top_of(top.at("location"), "location"),
            Top({"client 6 500", "server 3 250", "master 2 167", "console 1 83"}));
  EXPECT_EQ(top_of(top.at("return_code"), "return_code"), Top({"13 5 417", "7 4 333", "1 2 167", "255 1 83"}));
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
  std::map<int, long long> expected = {{0, 2}, {1, 2}, {2, 2}, {10, 1}, {29, 1}, {30, 2}};
  for (int i = 0; i < 31; ++i) {
    const Json& b = h.at("buckets").array[static_cast<std::size_t>(i)];
    char start[32];
    std::snprintf(start, sizeof start, "2026-12-24T08:%02d:00Z", i);
    EXPECT_EQ(qmt_test::utf8(b.at("start").string), start);
    EXPECT_EQ(b.at("count").number, expected.count(i) ? expected[i] : 0) << "minute " << i;
  }
}

// The histogram of capture times counted in process, in UTC unless a zone is given.
qmtlog::Histogram histogram_of(const std::vector<std::int32_t>& times, std::int64_t chosen = 0, bool utc = true) {
  qmtlog::Stats s;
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
  std::int64_t width;
  std::size_t buckets;
};

TEST(StatsHistogram, ChoosesTheSmallestWidthOfAtMostSixtyBuckets) {
  constexpr std::int32_t day = 86400;
  const SpanCase cases[] = {
      {"one time", {kT}, 1, 1},
      {"a minute, 60 buckets of 1s", {kT, kT + 59}, 1, 60},
      {"a minute and a second", {kT, kT + 60}, 5, 13},
      {"15 min at 15s", {kT, kT + 899}, 15, 60},
      {"a day", {kT - 8 * 3600, kT + 16 * 3600 - 1}, 3600, 24},
      {"sixty hours", {kT - 8 * 3600, kT + 52 * 3600 - 1}, 3600, 60},
      {"sixty hours and a second", {kT - 8 * 3600, kT + 52 * 3600}, 21600, 11},
      {"a year", {kT, kT + 365 * day}, 604800, 53},
      {"sixty 30-day buckets", {0 + 1, 60 * 30 * day - 1}, 2592000, 60},
      {"the whole range: the widest width, however many", {INT32_MIN, INT32_MAX}, 2592000, 1658},
      {"out of order, back past the window", {kT + 59, kT + 30, kT - 1}, 5, 13},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.what);
    qmtlog::Histogram h = histogram_of(c.times);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.buckets.size(), c.buckets);
    EXPECT_FALSE(h.too_many);
    unsigned long long total = 0;
    for (const qmtlog::Bucket& b : h.buckets) {
      EXPECT_EQ(b.start % c.width, 0);
      total += b.count;
    }
    EXPECT_EQ(total, c.times.size());
  }
}

TEST(StatsHistogram, CountsEveryBucketInAnyOrder) {
  qmtlog::Histogram h = histogram_of({kT + 7, kT + 1, kT + 14, kT + 1, kT + 3, kT + 15}, 5);
  EXPECT_EQ(h.width, 5);
  EXPECT_EQ(bucket_counts(h), (std::vector<unsigned long long>{3, 1, 1, 1}));
  EXPECT_EQ(h.buckets.front().start, kT);
  // A chosen width that would need too many buckets is told, not drawn.
  h = histogram_of({kT, kT + 100000}, 1);
  EXPECT_TRUE(h.too_many);
  EXPECT_EQ(h.needed, 100001);
  EXPECT_TRUE(h.buckets.empty());
  EXPECT_EQ(histogram_of({kT, kT + 99999}, 1).buckets.size(), 100000u);
  // Times before 1970 fall into buckets that begin before them.
  h = histogram_of({-1, -60, 59}, 60);
  EXPECT_EQ(bucket_counts(h), (std::vector<unsigned long long>{2, 1}));
  EXPECT_EQ(h.buckets.front().start, -60);
  EXPECT_EQ(histogram_of({}).width, 0);
}

// Buckets begin on whole multiples of their width on the local clock.
TEST(StatsHistogram, AlignsToLocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XST-5:30", 1);  // 5 h 30 min east of UTC
  tzset();
  qmtlog::Histogram h = histogram_of({kT, kT + 3600}, 21600, false);  // 13:30 local
  EXPECT_EQ(h.width, 21600);
  ASSERT_EQ(h.buckets.size(), 1u);
  EXPECT_EQ(h.buckets[0].start, kT - 90 * 60);  // 12:00 local is 06:30 UTC
  EXPECT_EQ(h.buckets[0].clock % 21600, 0);
  EXPECT_EQ(histogram_of({kT}, 86400, false).buckets[0].start, kT - 13 * 3600 - 30 * 60);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(StatsTop, KeepsTheTenLargestMostFirstTiesBySmallerValue) {
  std::vector<std::uint64_t> counts(300, 0);
  for (int v = 0; v < 12; ++v) counts[static_cast<std::size_t>(v * 20)] = static_cast<std::uint64_t>(v % 4 + 1);
  counts[299] = 9;
  std::vector<qmtlog::TopItem> top = qmtlog::stats_top(counts.data(), counts.size(), -5);
  std::vector<std::string> seen;
  for (const qmtlog::TopItem& t : top) seen.push_back(std::to_string(t.value) + ":" + std::to_string(t.count));
  EXPECT_EQ(seen, (std::vector<std::string>{"294:9", "55:4", "135:4", "215:4", "35:3", "115:3", "195:3", "15:2",
                                            "95:2", "175:2"}));
  EXPECT_TRUE(qmtlog::stats_top(counts.data(), 0, 0).empty());
}

TEST(StatsBar, ScalesToTheColumnsInEighthsOrHashes) {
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
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {{"1s", 1},        {"15min", 900}, {"6h", 21600}, {"7d", 604800}, {"30d", 2592000},
               {"10min", 600},   {"366d", 366 * 86400},          {"367d", 0},     {"0s", 0},
               {"min", 0},       {"5", 0},        {"5m", 0},      {"-5s", 0},     {"5 s", 0},
               {"9999999999d", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(qmtlog::stats_parse_width(c.text), c.seconds) << c.text;
  EXPECT_EQ(qmtlog::stats_width_name(3600), "1h");
  EXPECT_EQ(qmtlog::stats_width_name(600), "600s");
}

}  // namespace
