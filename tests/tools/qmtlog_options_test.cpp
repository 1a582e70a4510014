// qmtlog's option lines in one table over three kinds of input: the example log, a log
// the benchmark's generator makes (times, codes, locations, messages and texts known from
// its dump), and several such logs merged. Each row names the records it must give, by
// their offsets (and files), worked out from the logs' own dumps; or the one usage line
// it must be refused with.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::Json;
using qmt_test::RunResult;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
const std::string kGenlog = std::string(QMT_PROGRAM_DIR) + "/genlog";
const std::string kSample = QMT_EXAMPLE_DIR "/sample.log";

// Output depends on the time zone wherever a row writes a time without a zone, so TZ is fixed to
// UTC unless a row passes another. The values of env used here end in a blank, and a new one
// should keep it.
RunResult qmtlog(const std::vector<std::string>& args, const std::string& env = "TZ=UTC0 ") {
  return qmt_test::run_program(kQmtlog, args, env);
}

// One record as dump --json gives it: where it is and what the filters look at.
struct Rec {
  // Empty for a log read alone: show gives a "file" member only when several logs are merged, and
  // shown() leaves this empty where it is missing.
  std::string file;
  long long offset = 0;
  int location = 0;
  int code = 0;
  long long capture = 0;  // 0: none
  std::vector<int> messages;
  std::vector<std::string> texts;  // the expanded messages, the source name, the call-trace names
  bool operator==(const Rec& o) const { return file == o.file && offset == o.offset; }
};

// Parses each output line as a JSON value of its own, for dumped() and shown(). A line that does
// not parse fails the test but still adds an entry, so the entries after it keep their places.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Json j;
    qmt_test::JsonReader reader(line);
    EXPECT_TRUE(reader.read(&j)) << reader.error() << ": " << line;
    lines.push_back(j);
  }
  return lines;
}

// The records of a log, from its dump, each named file.
std::vector<Rec> dumped(const std::string& log, const std::string& file) {
  // The dump is taken without filters or options that limit it, so what comes back is the full
  // list that expected() filters in the test's own terms.
  RunResult r = qmtlog({"dump", "--json", log});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Rec> records;
  for (const Json& j : json_lines(r.out)) {
    Rec rec;
    rec.file = file;
    rec.offset = j.at("offset").number;
    rec.location = static_cast<int>(j.at("location").at("number").number);
    rec.code = static_cast<int>(j.at("return_code").number);
    rec.capture = j.at("capture_time").at("number").number;
    // A record need not have all four slots, and absent ones add neither a number nor a text. Each
    // message text is kept as a string of its own, so that ^ and $ in a pattern anchor to one text
    // and not to the record as a whole.
    for (const char* slot : {"primary", "advanced", "info", "log"}) {
      if (!j.has(slot)) continue;
      rec.messages.push_back(static_cast<int>(j.at(slot).at("number").number));
      rec.texts.push_back(qmt_test::log_bytes(j.at(slot).at("text").string));
    }
    // The source and call-trace names go into the same list as the messages, because --grep looks
    // at them too: "^config_read$" finds a record by such a name alone.
    rec.texts.push_back(qmt_test::log_bytes(j.at("source").at("name").string));
    for (const Json& name : j.at("call_trace").array) rec.texts.push_back(qmt_test::log_bytes(name.string));
    records.push_back(rec);
  }
  return records;
}

// The records show gave (--json): file (where several logs are read) and offset.
std::vector<Rec> shown(const std::string& out) {
  std::vector<Rec> records;
  for (const Json& j : json_lines(out)) {
    Rec rec;
    // Only the file and the offset are filled in, which is what listed() compares. The codes,
    // messages and texts stay at their defaults, so a record from here must not be handed to a
    // Want.
    rec.file = j.has("file") ? qmt_test::utf8(j.at("file").string) : "";
    rec.offset = j.at("offset").number;
    records.push_back(rec);
  }
  return records;
}

// Turns records into one string such as "g1.log@0 g2.log@0 ", so that a single comparison checks
// count, order and identity, and a failure prints both lists in full.
std::string listed(const std::vector<Rec>& records) {
  std::string text;
  for (const Rec& r : records) text += r.file + "@" + std::to_string(r.offset) + " ";
  return text;
}

using Want = std::function<bool(const Rec&)>;

// The records of each log that want takes, merged as show merges them: a record without
// a capture time first where it is next in its log, else the earliest, equal times in
// the order of the logs; then the last `last` of them (-n), newest first with reverse.
std::vector<Rec> expected(const std::vector<std::vector<Rec>>& logs, const Want& want, int last, bool reverse) {
  // Filtering comes before merging and before the cut to the last ones, so -n counts matching
  // records and not records read.
  std::vector<std::vector<Rec>> kept(logs.size());
  for (std::size_t k = 0; k < logs.size(); ++k)
    std::copy_if(logs[k].begin(), logs[k].end(), std::back_inserter(kept[k]), want);
  // For each log, the place in kept of its next record not yet merged. Records are taken only from
  // this place on, so the order inside a log is kept even where its times run backwards.
  std::vector<std::size_t> next(logs.size(), 0);
  std::vector<Rec> merged;
  for (;;) {
    // The number of logs is no valid index and stands for "nothing picked yet". If it is still
    // there after the loop, all the logs are used up and the merge ends.
    std::size_t pick = logs.size();
    for (std::size_t k = 0; k < logs.size(); ++k) {
      if (next[k] == kept[k].size()) continue;
      const Rec& head = kept[k][next[k]];
      // The search stops at the first log whose next record has no capture time, even if a log
      // before it was already picked for its time.
      if (head.capture == 0) {
        pick = k;
        break;
      }
      // The comparison is strict, so the earlier log wins a tie. With next times 200, 100 and 100
      // the pick moves from log 0 to log 1 and stays there, as 100 is not less than 100.
      if (pick == logs.size() || head.capture < kept[pick][next[pick]].capture) pick = k;
    }
    if (pick == logs.size()) break;
    merged.push_back(kept[pick][next[pick]++]);
  }
  // A last of -1 keeps everything, and 0 erases everything. With 900 merged records and a last of
  // 10, the first 890 go.
  if (last >= 0 && merged.size() > static_cast<std::size_t>(last)) merged.erase(merged.begin(), merged.end() - last);
  // Reversing follows the cut, so -r with -n gives the newest records and not the oldest: of
  // places 0 to 3 with a last of 2, the cut leaves 2, 3 and the result is 3, 2.
  if (reverse) std::reverse(merged.begin(), merged.end());
  return merged;
}

// ---- What the rows ask ----

Want all() {
  return [](const Rec&) { return true; };
}
// The list is captured by value because the rows are built from temporary lists and call the
// returned function long after those are gone. The other builders here do the same.
Want location_in(std::vector<int> any) {
  return [any](const Rec& r) { return std::count(any.begin(), any.end(), r.location) > 0; };
}
Want code_in(std::vector<int> any) {
  return [any](const Rec& r) { return std::count(any.begin(), any.end(), r.code) > 0; };
}
// True if at least one slot of the record holds one of the numbers. Numbers are compared as the
// dump gives them, so a row that asks for an earlier number of a message, as the example log's
// 2646 does for 2354, cannot be described with this.
Want holds_message(std::vector<int> any) {
  return [any](const Rec& r) {
    for (int m : r.messages)
      if (std::count(any.begin(), any.end(), m) > 0) return true;
    return false;
  };
}
// Both ends are included, so since and until may be the same second. A record without a capture
// time is refused whatever the range, which makes captured(0, kNever) narrower than all().
Want captured(long long since, long long until) {
  return [since, until](const Rec& r) { return r.capture != 0 && r.capture >= since && r.capture <= until; };
}
// Some text matches the pattern (ECMAScript syntax, which the rows keep to the part
// it shares with PCRE2).
Want text_matches(const std::string& pattern, bool any_case) {
  // any_case has to be given by the caller, since nothing here looks at the pattern. The rows set
  // it to what qmtlog should do: "memory|disk" in small letters matches in any case, while "The
  // (disk|network)" with its capital matches as written unless -i is given.
  std::regex re(pattern, any_case ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
  return [re](const Rec& r) {
    for (const std::string& t : r.texts)
      if (std::regex_search(t, re)) return true;
    return false;
  };
}
Want both(Want a, Want b) {
  return [a, b](const Rec& r) { return a(r) && b(r); };
}
// Takes whatever a refuses, so a record with no messages at all passes is_not(holds_message(...)),
// as it should for --not-message.
Want is_not(Want a) {
  return [a](const Rec& r) { return !a(r); };
}

// Stands for an open end in captured(). Two to the 40th is far above 4294967295, the largest
// number of seconds a 32-bit capture time can hold.
constexpr long long kNever = 1LL << 40;

// A row says the same thing twice: args in qmtlog's words, and the other members in the test's.
// Nothing derives one from the other, so a row with -n or -r in args must also set last and
// reverse, and a bare -n needs a last of 10.
struct Row {
  std::vector<std::string> args;  // between the command and the logs
  Want want;
  int last = -1;         // what -n keeps; -1: every record
  bool reverse = false;
  // The zone for times in args that name none. Rows that set it check that such times are read as
  // local ones, or that a zone written in the time goes before it.
  std::string env = "TZ=UTC0 ";
};

// Makes three logs of 300 records for each test and keeps their dumps as the reference. Tests with
// tables of predicates pass both to run_rows; the others build their own logs or use the example
// log, and list the expected places directly.
class Options : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    // The base comes first because the logs below are written under relative names, which must
    // land in the test's own directory.
    qmt_test::TempDirTest::SetUp();
    // Three generated logs start at the same moment, so their records interleave.
    for (int seed : {1, 2, 3}) {
      std::string log = "g" + std::to_string(seed) + ".log";
      int status = std::system((qmt_test::shell_quoted(kGenlog) + " 300 " + std::to_string(seed) + " " + log).c_str());
      ASSERT_EQ(status, 0);
      // The dump is labelled with the name under which the log is later given to show, so that its
      // records compare equal to the "file" members of a merge.
      generated_.push_back(dumped(log, log));
    }
  }
  // Runs show --json over logs with each row and compares what it gave with the row's
  // expected records; stats --json counts the same records.
  void run_rows(const std::vector<Row>& rows, const std::vector<std::string>& logs,
                const std::vector<std::vector<Rec>>& dumps) {
    for (const Row& row : rows) {
      std::string said;
      for (const std::string& a : row.args) said += a + " ";
      // Puts the row's options into the message of a failure below, which would otherwise point
      // only at a line shared by all the rows.
      SCOPED_TRACE(said);
      std::vector<std::string> args = {"show", "--json"};
      args.insert(args.end(), row.args.begin(), row.args.end());
      args.insert(args.end(), logs.begin(), logs.end());
      RunResult r = qmtlog(args, row.env);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      std::vector<Rec> want = expected(dumps, row.want, row.last, row.reverse);
      std::vector<Rec> got = shown(r.out);
      // show names no file when it reads one log, so the labels the dumps carry are dropped before
      // comparing.
      if (logs.size() == 1)
        for (Rec& w : want) w.file = "";
      EXPECT_EQ(listed(got), listed(want));
      // stats refuses -n and --reverse with a usage error, so rows that use them are checked with
      // show only.
      if (row.last >= 0 || row.reverse) continue;
      // Only the command word changes: stats gets the same filters, logs and zone, and must count
      // as many records as show was expected to give.
      args[0] = "stats";
      r = qmtlog(args, row.env);
      EXPECT_EQ(r.code, 0) << r.err;
      Json j;
      qmt_test::JsonReader reader(r.out, true);
      // A fatal assertion leaves run_rows at once, so the rows after an unreadable stats output
      // are not tried.
      ASSERT_TRUE(reader.read(&j)) << reader.error();
      EXPECT_EQ(j.at("records").number, static_cast<long long>(want.size()));
    }
  }
  // In the order of the seeds, so generated_[0] belongs to g1.log. run_rows pairs logs and dumps
  // by place, and the order also settles equal times in the merge.
  std::vector<std::vector<Rec>> generated_;
};

// 2001-03-14T09:26:55Z, where the generator's clock starts; its 300 records span some
// minutes after it.
constexpr long long kStart = 984562015;

TEST_F(Options, TheExampleLogGivesEachRowItsRecords) {
  std::vector<Rec> sample = dumped(kSample, "");
  // Fatal, because the rows below index this list with places up to 3.
  ASSERT_EQ(sample.size(), 4u);
  // The four records: client 13 (101, 2353), server 7 (117, 1000, 2353, 104), console 16
  // (118, 1000), master 1 (2354, 2355), captured 09:26:53, 09:27:30, 09:28:07, 09:28:44.
  struct SampleRow {
    std::vector<std::string> args;
    std::vector<int> records;  // their places in the log, 0 to 3, as show gives them
    std::string env = "TZ=UTC0 ";
  };
  // The expected places are written by hand, not computed, so this table also checks cases the
  // predicates cannot express. The zones follow POSIX signs: XST-2 is two hours ahead of UTC, so
  // 11:28:07 there is 09:28:07 UTC and gives the last two records, while 09:28:07 there is
  // 07:28:07 UTC and gives all four. In seconds, @984562050 is 09:27:30 and @984562087 is
  // 09:28:07.
  const std::vector<SampleRow> rows = {
      {{}, {0, 1, 2, 3}},
      {{"-n"}, {0, 1, 2, 3}},
      {{"-n", "2"}, {2, 3}},
      {{"-rn", "2"}, {3, 2}},
      {{"-rn2"}, {3, 2}},
      {{"-rn"}, {3, 2, 1, 0}},
      {{"--lines=1"}, {3}},
      {{"--lines", "3", "-r"}, {3, 2, 1}},
      {{"--location", "client,server"}, {0, 1}},
      {{"--location", "4,console"}, {2, 3}},
      {{"--not-location", "console,master"}, {0, 1}},
      {{"--location", "client,server", "--not-location", "client"}, {1}},
      {{"--code", "13,7"}, {0, 1}},
      {{"--not-code", "13,7"}, {2, 3}},
      {{"--message", "101,117"}, {0, 1}},
      {{"--message", "1000"}, {1, 2}},
      {{"--not-message", "2353"}, {2, 3}},
      {{"--message", "1000", "--not-code", "16"}, {1}},
      {{"--not-message", "2646"}, {0, 1, 2}},  // an earlier number of 2354
      {{"--since", "Wed Mar 14 09:28:07 2001"}, {2, 3}},
      {{"--since", "Wed Mar 14 11:28:07 2001"}, {2, 3}, "TZ=XST-2 "},
      {{"--since", "Wed Mar 14 09:28:07 2001"}, {0, 1, 2, 3}, "TZ=XST-2 "},
      {{"--until", "2001-03-14 09:27:30 UTC"}, {0, 1}},
      {{"--until", "2001-03-14 09:27:30"}, {0, 1}},
      {{"--since", "2001-03-14T11:28:07+02:00"}, {2, 3}},
      {{"--since", "2001-03-14 11:28:07 +02:00", "--until", "2001-03-14 09:28:07Z"}, {2}},
      {{"--since", "@984562050", "--until", "@984562087"}, {1, 2}},
      {{"--until", "1 hour ago"}, {0, 1, 2, 3}},
      {{"--since", "1 hour ago"}, {}},
      {{"--since", "-90s"}, {}},
      {{"--until", "-1h"}, {0, 1, 2, 3}},
      // Texts: the expanded messages, the source name, the call-trace names.
      {{"--grep", "script"}, {1}},
      {{"--grep", "SCRIPT"}, {}},
      {{"--grep", "SCRIPT", "-i"}, {1}},
      {{"--grep", "script", "--case-sensitive"}, {1}},
      {{"--grep", "SCRIPT", "--case-sensitive=no"}, {1}},
      {{"--grep", "SCRIPT", "--case-sensitive=yes"}, {}},
      {{"--grep", "Script", "--case-sensitive=false"}, {1}},
      {{"--grep", "Script", "--case-sensitive=1"}, {}},
      {{"--grep", "^QMT01(01|18):"}, {0, 2}},
      {{"--grep", "\\.ini$"}, {2}},
      {{"--grep", "^config_read$"}, {2}},
      {{"--grep", "config_read$"}, {2}},
      {{"--grep", "Permission|stopped"}, {2, 3}},
      {{"--grep", "qmt2355"}, {3}},
      {{"--grep-fixed", "runtest.cpp"}, {3}},
      {{"--grep-fixed", "runtest.cp."}, {}},
      {{"--grep", "runtest.cp."}, {3}},
      {{"--grep-fixed", "FILE_OPEN"}, {}},
      {{"--grep-fixed", "FILE_OPEN", "-i"}, {1}},
      {{"--grep", "memory", "--location", "client,server", "-n", "1"}, {0}},
  };
  for (const SampleRow& row : rows) {
    std::string said;
    for (const std::string& a : row.args) said += a + " ";
    SCOPED_TRACE(said);
    std::vector<std::string> args = {"show", "--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(kSample);
    RunResult r = qmtlog(args, row.env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<Rec> want;
    // A place is turned into the record's offset through the dump, so the rows hold no offsets
    // that a change of the example log would spoil.
    for (int k : row.records) want.push_back(sample[static_cast<std::size_t>(k)]);
    EXPECT_EQ(listed(shown(r.out)), listed(want));
  }
}

TEST_F(Options, AGeneratedLogGivesEachRowItsRecords) {
  // kStart is 09:26:55 UTC, and 200 seconds later it is 09:30:15, the moment the rows below write
  // out as text. Changing this offset means changing those texts too.
  const long long t = kStart + 200;  // about the middle of the log
  // Locations are numbers in the predicates: console 1, client 2, server 3, master 4. A repeated
  // option adds to its list, while different options must all hold. The row with zone XST-5 writes
  // +02:00 in its time and still expects 09:30:15 UTC, so the written zone wins over TZ.
  const std::vector<Row> rows = {
      {{}, all()},
      {{"-n"}, all(), 10},
      {{"-n", "25"}, all(), 25},
      {{"--lines=25"}, all(), 25},
      {{"--lines", "25"}, all(), 25},
      {{"-rn", "5"}, all(), 5, true},
      {{"-rn5"}, all(), 5, true},
      {{"-rn"}, all(), 10, true},
      {{"-n", "0"}, all(), 0},
      {{"--location", "client,server"}, location_in({2, 3})},
      {{"--location", "client", "--location", "4"}, location_in({2, 4})},
      {{"--not-location", "console"}, is_not(location_in({1}))},
      {{"--not-location", "console", "--not-location", "server,master"}, location_in({2})},
      {{"--code", "13,7"}, code_in({13, 7})},
      {{"--not-code", "1,16"}, is_not(code_in({1, 16}))},
      {{"--code", "13,7", "--not-location", "client"}, both(code_in({13, 7}), is_not(location_in({2})))},
      {{"--message", "101,117"}, holds_message({101, 117})},
      {{"--not-message", "2353"}, is_not(holds_message({2353}))},
      {{"--message", "1000", "--not-message", "2353,2355"},
       both(holds_message({1000}), is_not(holds_message({2353, 2355})))},
      {{"--since", "2001-03-14T09:30:15Z"}, captured(t, kNever)},
      {{"--until", "2001-03-14 09:30:15 UTC"}, captured(0, t)},
      {{"--since", "Wed Mar 14 09:30:15 2001"}, captured(t, kNever)},
      {{"--since", "Wed Mar 14 11:30:15 2001"}, captured(t, kNever), -1, false, "TZ=XST-2 "},
      {{"--since", "2001-03-14 11:30:15 +02:00"}, captured(t, kNever), -1, false, "TZ=XST-5 "},
      {{"--since", "@" + std::to_string(t), "--until", "@" + std::to_string(t + 60)}, captured(t, t + 60)},
      {{"--since", "@" + std::to_string(t), "--until", "@" + std::to_string(t)}, captured(t, t)},
      {{"-S", "@" + std::to_string(t), "-U@" + std::to_string(t + 90)}, captured(t, t + 90)},
      {{"--until", "1 hour ago"}, captured(0, kNever)},
      {{"--until", "-1h", "-n", "3"}, captured(0, kNever), 3},
      {{"--grep", "memory|disk"}, text_matches("memory|disk", true)},
      {{"-g", "memory|disk", "-S", "2001-03-14 09:30:15 UTC"}, both(text_matches("memory|disk", true), captured(t, kNever))},
      {{"-rn", "-gtimeout"}, text_matches("timeout", true), 10, true},
      {{"--grep", "^QMT01(01|17):"}, text_matches("^QMT01(01|17):", true)},
      {{"--grep", "The (disk|network)"}, text_matches("The (disk|network)", false)},
      {{"--grep", "THE (DISK|NETWORK)", "-i"}, text_matches("the (disk|network)", true)},
      {{"--grep", "pair_connect", "--case-sensitive"}, text_matches("pair_connect", false)},
      {{"--grep", "^stack_(send|receive)$"}, text_matches("^stack_(send|receive)$", true)},
      {{"--grep-fixed", "sendrecv.cpp"}, text_matches("sendrecv\\.cpp", true)},
      {{"--grep-fixed", "V4.3"}, text_matches("V4\\.3", false)},
      {{"--grep", "timeout", "--location", "server", "--code", "13,9", "-n", "3"},
       both(text_matches("timeout", true), both(location_in({3}), code_in({13, 9}))), 3},
  };
  run_rows(rows, {"g1.log"}, {generated_[0]});
}

TEST_F(Options, SeveralLogsMergedGiveEachRowItsRecords) {
  // 150 seconds after 09:26:55 is 09:29:25, the time written out in the --until row.
  const long long t = kStart + 150;
  // The counts of -n apply to the merged records and not to each log: a bare -n over three logs
  // gives 10 records, not 30.
  const std::vector<Row> rows = {
      {{}, all()},
      {{"-n"}, all(), 10},
      {{"-rn", "7"}, all(), 7, true},
      {{"--location", "client,server", "--since", "@" + std::to_string(t)},
       both(location_in({2, 3}), captured(t, kNever))},
      {{"--not-code", "13", "--until", "2001-03-14 09:29:25 UTC"}, both(is_not(code_in({13})), captured(0, t))},
      {{"--grep", "memory"}, text_matches("memory", true)},
      {{"--message", "2354,316", "-n", "5"}, holds_message({2354, 316}), 5},
  };
  run_rows(rows, {"g1.log", "g2.log", "g3.log"}, generated_);
}

// Texts that are no UTF-8 (Latin-1 bytes) are matched byte by byte; UTF-8 ones by
// characters, their case folded beyond ASCII.
TEST_F(Options, GrepMatchesTextsThatAreNoUtf8) {
  // The doubled backslashes put the escapes themselves into the description, and make turns them
  // into bytes. The first text then holds E9 and FF as single bytes, which is not valid UTF-8; the
  // second holds C3 89, a capital E with acute in UTF-8.
  const std::string records =
      "record\nlocation client\nreturn-code 13\ncapture-time 2001-03-14T09:26:53Z\n"
      "primary 117 \"2\" \"caf\\xE9 au lait \\xFF\"\nsource \"a.cpp\" 1\ntrace main\n"
      "record\nlocation client\nreturn-code 13\ncapture-time 2001-03-14T09:26:54Z\n"
      "primary 117 \"2\" \"CAF\\xC3\\x89 NOIR\"\nsource \"b.cpp\" 2\ntrace main\n";
  qmt_test::write_file("in.desc", records);
  ASSERT_EQ(qmtlog({"make", "in.desc", "-o", "t.log"}).code, 0);
  std::vector<Rec> log = dumped("t.log", "");
  ASSERT_EQ(log.size(), 2u);
  // Each row pairs options with the places of the records they must find. The pattern with C3 A9
  // is the small letter in UTF-8: it finds the capital of the second record by case folding, but
  // not the lone E9 of the first. In the last row the regex engine reads the escape, so it looks
  // for the byte FF.
  const std::vector<std::pair<std::vector<std::string>, std::vector<int>>> rows = {
      {{"--grep", "caf. (au|noir)"}, {0, 1}},           // a dot: one byte, or one character
      {{"--grep", "caf\xC3\xA9"}, {1}},                 // folded in UTF-8 only
      {{"--grep-fixed", "caf\xE9"}, {0}},               // a pattern of Latin-1 bytes
      {{"--grep", "lait .\\)"}, {0}},
      {{"--grep", "\\xff"}, {0}},
  };
  for (const auto& [args, records_wanted] : rows) {
    std::vector<std::string> line = {"show", "--json"};
    line.insert(line.end(), args.begin(), args.end());
    line.push_back("t.log");
    RunResult r = qmtlog(line);
    EXPECT_EQ(r.code, 0) << args[1];
    EXPECT_EQ(r.err, "") << args[1];
    std::vector<Rec> want;
    for (int k : records_wanted) want.push_back(log[static_cast<std::size_t>(k)]);
    EXPECT_EQ(listed(shown(r.out)), listed(want)) << args[1];
  }
  // A match that PCRE2 gives up on is none, and told once.
  RunResult r = qmtlog({"show", "--json", "--grep", "(*NO_JIT)(*LIMIT_MATCH=10)(\\w+\\s?)+[!?]", "t.log", "t.log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmtlog: --grep: match limit exceeded; such texts are taken as not matching\n");
}

// A record whose texts the library loads with a complaint of its own (a slot with more
// replacement texts than it keeps) is searched in the tool's words: no assertion report
// on standard error or in assert.err.
TEST_F(Options, TextsAreSearchedWithoutTheLibrarysAssertionReports) {
  std::string texts;
  for (int k = 0; k < 10; ++k) texts += qmt_test::field("needle " + std::to_string(k));
  // The record is put together byte by byte, and the be16(10) before the texts must agree with the
  // ten made by the loop. The two zero bytes need their length given, as a string made from the
  // literal alone would end at the first zero and be empty.
  qmt_test::write_file("many.log", qmt_test::kMarker + "\x02" + qmt_test::be32(kStart) + qmt_test::be32(0) +
                                       qmt_test::be16(13) + qmt_test::be16(117) + qmt_test::be16(10) + texts +
                                       qmt_test::be16(0) + qmt_test::be16(0) + qmt_test::be16(0) +
                                       qmt_test::field("m.cpp") + std::string("\0\0", 2) + qmt_test::be16(7) +
                                       qmt_test::be16(0));
  for (const char* command : {"show", "stats"}) {
    RunResult r = qmtlog({command, "--json", "--grep", "needle", "many.log"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_EQ(r.err, "") << command;
    // show must give the one record, at offset 0, and stats must count it. Finding it proves that
    // the text was really searched, where an empty standard error alone would not.
    EXPECT_NE(r.out.find(command == std::string("show") ? "\"offset\":0," : "\"records\":1,"), std::string::npos)
        << r.out;
    EXPECT_FALSE(qmt_test::file_exists("assert.err")) << command;
  }
}

TEST_F(Options, AUsageErrorIsOneLineAndWhereToLook) {
  // Shared by --since and --until. It ends in "not " so that a row only adds the refused value in
  // quotes.
  const std::string kForms =
      "takes a time as YYYY-MM-DD[ HH:MM[:SS]] (T for the blank, a zone Z, UTC or +HH:MM after), HH:MM[:SS] of "
      "today, the report's \"Wed Mar 14 09:28:07 2001\", @SECONDS, -N UNIT, +N UNIT or \"N UNIT ago\" (UNIT s, min, "
      "h, d or w), now, today, yesterday or tomorrow; not ";
  // Some rows turn on one detail: 11:29:59 +02:00 is 09:29:59 UTC, one second before 09:30; 14
  // March 2001 was a Wednesday, so "Thu" is refused; and in -rng the n takes the rest of the
  // group, "g", as its value. The reasons and offsets given for bad patterns are PCRE2's own
  // words, so they depend on the library.
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"show", "-i", "g1.log"}, "-i needs --grep or --grep-fixed"},
      {{"show", "--case-sensitive", "g1.log"}, "--case-sensitive needs --grep or --grep-fixed"},
      {{"stats", "-i", "g1.log"}, "-i needs --grep or --grep-fixed"},
      {{"show", "--grep", "x", "-i", "--case-sensitive", "g1.log"}, "-i and --case-sensitive do not go together"},
      {{"show", "--grep", "x", "--grep-fixed", "y", "g1.log"}, "--grep and --grep-fixed do not go together"},
      {{"show", "--grep", "x", "--case-sensitive=maybe", "g1.log"}, "--case-sensitive takes yes or no, not 'maybe'"},
      {{"show", "--grep", "x", "-i", "--case-sensitive=no", "g1.log"}, "-i and --case-sensitive do not go together"},
      {{"show", "--grep", "a(b", "g1.log"}, "--grep 'a(b': missing closing parenthesis at offset 3"},
      {{"stats", "--grep", "a{2,1}", "g1.log"},
       "--grep 'a{2,1}': numbers out of order in {} quantifier at offset 5"},
      {{"show", "--grep", "(?<n>a)(?<n>b)", "g1.log"},
       "--grep '(?<n>a)(?<n>b)': two named subpatterns have the same name (PCRE2_DUPNAMES not set) at offset 12"},
      {{"show", "--since", "tomorrow", "--until", "yesterday", "g1.log"},
       "--since 'tomorrow' is later than --until 'yesterday'"},
      {{"show", "--since", "2001-03-14 09:30 UTC", "--until", "2001-03-14 11:29:59 +02:00", "g1.log"},
       "--since '2001-03-14 09:30 UTC' is later than --until '2001-03-14 11:29:59 +02:00'"},
      {{"show", "--since", "soon", "g1.log"}, "--since " + kForms + "'soon'"},
      {{"stats", "--until", "Thu Mar 14 09:28:07 2001", "g1.log"}, "--until " + kForms + "'Thu Mar 14 09:28:07 2001'"},
      {{"show", "--location", "client,nowhere", "g1.log"},
       "--location takes console, client, server, master or numbers 0 to 255, separated by commas, not "
       "'client,nowhere'"},
      {{"show", "--not-code", "7,", "g1.log"}, "--not-code takes return codes 0 to 255, separated by commas, not '7,'"},
      {{"show", "--not-message", "0", "g1.log"},
       "--not-message takes message numbers -32768 to 32767 (not 0), separated by commas, not '0'"},
      {{"show", "-nx", "g1.log"}, "-n takes a number of records, not 'x'"},
      {{"show", "-rng", "x", "g1.log"}, "-n takes a number of records, not 'g'"},  // a value ends the group
      {{"show", "--lines="}, "option --lines needs a number of records"},
      {{"show", "-n"}, "show needs a log"},
      {{"stats", "-n", "g1.log"}, "stats takes no -n, --reverse or --follow"},
      {{"show", "-rf", "g1.log"}, "--follow and --reverse do not go together"},
      {{"show", "-rx", "g1.log"}, "unknown option -x"},
      {{}, "no command"},
  };
  for (const auto& [args, problem] : rows) {
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 2) << problem;
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so a second complaint or a missing hint fails the
    // row. Exit code 2 sets usage errors apart from the 1 that show returns when a log could not
    // be read to its end.
    EXPECT_EQ(r.err, "qmtlog: " + problem + "\nTry 'qmtlog --help'.\n");
  }
}

}  // namespace
