// qmtlog show: each option and their combinations against logs with known times, codes
// and locations, several logs merged, reading on past damage, and following a log that
// grows, is appended slowly, shrinks and is replaced.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/qmtlog/show.h"

namespace {

using qmt_test::be16;
using qmt_test::field;
using qmt_test::kMarker;
using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::write_file;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
const std::string kPrtrec = std::string(QMT_PROGRAM_DIR) + "/prtrec";

RunResult qmtlog(const std::vector<std::string>& args, const std::string& env = "TZ=UTC0 ") {
  return qmt_test::run_program(kQmtlog, args, env);
}

// A record of a description; its source line is its number in the tests' tables.
std::string record(const std::string& location, int code, const std::string& time, const std::string& messages,
                   int number, const std::string& source = "mod.cpp", const std::string& trace = "main") {
  return "record\nlocation " + location + "\nreturn-code " + std::to_string(code) + "\ncapture-time " + time + "\n" +
         messages + "\nsource \"" + source + "\" " + std::to_string(number) + "\ntrace " + trace + "\n";
}

// The source lines of the JSON records in out, in order.
std::vector<int> lines_of(const std::string& out) {
  std::vector<int> lines;
  static const std::regex line("\"line\":(-?[0-9]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    lines.push_back(std::stoi((*it)[1]));
  return lines;
}

// A record with one primary text, built byte by byte (a stored number the writer no
// longer writes too); capture time 0 is none.
std::string entry_with_text(const std::string& text, int line, int index = 117, bool timed = true) {
  return kMarker + "\x02" + (timed ? std::string("\x68\x00\x00\x01", 4) : std::string(4, '\0')) +
         std::string(4, '\0') + be16(1) + be16(static_cast<unsigned>(index)) + be16(1) + field(text) + be16(0) +
         be16(0) + be16(0) + field("m") + std::string("\0\0", 2) + be16(static_cast<unsigned>(line)) + be16(0);
}



class Show : public qmt_test::TempDirTest {
 protected:
  void make(const std::string& description, const std::string& log) {
    write_file("in.desc", description);
    RunResult r = qmt_test::run_program(kQmtlog, {"make", "in.desc", "-o", log});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The bytes of one entry made from a description of one record.
  std::string entry(const std::string& description) {
    make(description, "entry.log");
    return read_file("entry.log");
  }
  // The log of the option table: times, codes, locations and messages known.
  void make_table_log() {
    // Record 4 (client, code 1, no capture time) holds an earlier number of 2354.
    std::string head = entry(record("client", 13, "2025-12-24T05:50:00Z", "primary 101", 1) +
                             record("server", 7, "2025-12-24T06:00:00Z", "primary 117 \"2\" \"No such file\"", 2) +
                             record("server", 13, "2025-12-24T06:10:00Z", "primary 101\nadvanced 1000 \"/tmp/x\"", 3));
    std::string tail =
        entry(record("master", 13, "2025-12-24T06:20:00Z", "primary 101\ninfo 2353", 5, "needle.cpp") +
              record("server", 16, "2025-12-24T06:15:00Z", "primary 118 \"13\" \"Permission denied\"", 6, "mod.cpp",
                     "main find_NEEDLE"));
    write_file("t.log", head + entry_with_text("old", 4, 2646, false) + tail);
  }
};

TEST_F(Show, EachOptionAndCombinationSelectsItsRecords) {
  make_table_log();
  struct Case {
    std::vector<std::string> args;
    std::vector<int> lines;
    std::string env = "TZ=UTC0 ";
  };
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4, 5, 6}},
      {{"-n", "2"}, {5, 6}},
      {{"--lines=10"}, {1, 2, 3, 4, 5, 6}},
      {{"-n0"}, {}},
      {{"-r"}, {6, 5, 4, 3, 2, 1}},
      {{"-r", "-n", "2"}, {6, 5}},
      {{"--location", "server"}, {2, 3, 6}},
      {{"--location", "3"}, {2, 3, 6}},
      {{"--location", "client", "--location", "master"}, {1, 4, 5}},
      {{"--code", "13"}, {1, 3, 5}},
      {{"--code", "7,16"}, {2, 6}},
      {{"--code", "1"}, {4}},
      {{"--message", "2354"}, {4}},
      {{"--message", "2646"}, {4}},
      {{"--message", "1000"}, {3}},
      {{"--since", "2025-12-24T06:00:00Z"}, {2, 3, 5, 6}},
      {{"--until", "2025-12-24T06:10:00Z"}, {1, 2, 3}},
      {{"--since", "2025-12-24 06:00", "--until", "2025-12-24 06:15"}, {2, 3, 6}},
      // Without a zone the time is local.
      {{"--since", "2025-12-24 08:10"}, {3, 5, 6}, "TZ=XST-2 "},
      {{"--until", "-1d"}, {1, 2, 3, 5, 6}},
      {{"--since", "now"}, {}},
      {{"--grep", "NEEDLE"}, {6}},
      {{"--grep", "needle", "-i"}, {5, 6}},
      {{"--grep", "No such file"}, {2}},
      {{"--grep", "QMT0101"}, {1, 3, 5}},
      {{"--location", "server", "--code", "13"}, {3}},
      {{"--location", "server", "-n", "1", "-r"}, {6}},
      {{"--code", "13", "--since", "2025-12-24T06:00:00Z", "--grep", "tmp"}, {3}},
      {{"--location", "master", "--code", "7"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"show", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("t.log");
    RunResult r = qmtlog(args, c.env);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.code, 0) << shown << r.err;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(lines_of(r.out), c.lines) << shown;
  }
}

TEST_F(Show, RecordsAreWrittenAsPrtrecWritesThem) {
  std::string log = std::string(QMT_EXAMPLE_DIR) + "/sample.log";
  RunResult p = qmt_test::run_program(kPrtrec, {log});
  std::string records = p.out.substr(p.out.find("=======================\n"));
  RunResult r = qmtlog({"show", log});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, records);
  // The last record alone is the last separator's part.
  r = qmtlog({"show", "-n", "1", log});
  EXPECT_EQ(r.out, records.substr(records.rfind("=======================\n")));
}

// Ordinary records are loaded where the reader's window holds them, the odd ones (a text
// holding a zero byte, one longer than its slot) by stepping to them again: the file gives
// the reports a stream of the same bytes gives, which is read once and loaded as it comes.
TEST_F(Show, RecordsOfAFileAreTheRecordsOfTheSameBytesAsAStream) {
  const std::string sample = read_file(std::string(QMT_EXAMPLE_DIR) + "/sample.log");
  const std::string log = sample + entry_with_text(std::string("a\0b", 3), 1) + sample +
                          entry_with_text(std::string(600, 'x'), 2) + entry_with_text("plain", 3) + sample;
  write_file("mixed.log", log);
  RunResult file = qmtlog({"show", "-n", "1000", "mixed.log"});
  RunResult stream = qmt_test::run_program("/bin/sh", {"-c", "TZ=UTC0 exec \"$0\" show -n 1000 - < mixed.log", kQmtlog});
  EXPECT_EQ(file.code, 0) << file.err;
  EXPECT_EQ(stream.code, 0) << stream.err;
  EXPECT_EQ(file.out, stream.out);
  for (const std::string& shown : {std::string("(error a:"), std::string(60, 'x'), std::string("(error plain:")})
    EXPECT_NE(file.out.find(shown), std::string::npos) << shown;
}

// The texts a record carries come from other machines: on a terminal their control bytes
// are shown as \xHH, never obeyed (a retitle, a clear, a cursor move); into a pipe they
// are the stored bytes, as prtrec writes them.
TEST_F(Show, OnATerminalTheTextsControlBytesAreShown) {
  make(record("server", 13, "2025-12-24T06:00:00Z", "primary 117 \"\\x1B]0;owned\\x07\" \"\\x1B[2J\"", 1,
              "src\\x1B[1A.cpp", "main \"t\\x1B[1Ax\""),
       "esc.log");
  RunResult piped = qmtlog({"show", "esc.log"});
  ASSERT_EQ(piped.code, 0) << piped.err;
  for (const char* raw : {"\x1B]0;owned\x07", "\x1B[2J", "src\x1B[1A.cpp", "t\x1B[1Ax"})
    EXPECT_NE(piped.out.find(raw), std::string::npos) << raw;
  RunResult shown = qmt_test::run_in_terminal(kQmtlog, {"show", "--no-pager", "esc.log"}, {"LC_ALL=C"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out.find('\x1B'), std::string::npos) << shown.out;
  for (const char* visible : {"\\x1B]0;owned\\x07", "\\x1B[2J", "src\\x1B[1A.cpp", "t\\x1B[1Ax"})
    EXPECT_NE(shown.out.find(visible), std::string::npos) << visible << "\n" << shown.out;
}

TEST_F(Show, SeveralLogsAreMergedByCaptureTime) {
  make(record("client", 1, "2025-01-01T00:00:10Z", "primary 101", 11) +
           record("client", 1, "2025-01-01T00:00:30Z", "primary 101", 12) +
           record("client", 1, "0", "primary 101", 13) + record("client", 1, "2025-01-01T00:00:31Z", "primary 101", 14),
       "a.log");
  make(record("server", 1, "2025-01-01T00:00:05Z", "primary 101", 21) +
           record("server", 1, "2025-01-01T00:00:30Z", "primary 101", 22) +
           record("server", 1, "2025-01-01T00:00:40Z", "primary 101", 23),
       "b.log");
  RunResult r = qmtlog({"show", "--json", "a.log", "b.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Equal times keep the order of the arguments; a record without a time goes first when
  // it is next in its log.
  EXPECT_EQ(lines_of(r.out), (std::vector<int>{21, 11, 12, 13, 22, 14, 23}));
  EXPECT_NE(r.out.find("{\"file\":\"b.log\",\"offset\":0,"), std::string::npos);
  // Records read whole for a text filter are merged by the same times.
  EXPECT_EQ(lines_of(qmtlog({"show", "--json", "--grep", "QMT0101", "a.log", "b.log"}).out),
            (std::vector<int>{21, 11, 12, 13, 22, 14, 23}));
  EXPECT_EQ(lines_of(qmtlog({"show", "--json", "-r", "-n", "3", "a.log", "b.log"}).out),
            (std::vector<int>{23, 14, 22}));
  EXPECT_EQ(lines_of(qmtlog({"show", "--json", "--location", "server", "b.log", "a.log"}).out),
            (std::vector<int>{21, 22, 23}));
}

TEST_F(Show, UsageErrorsAndMissingLogs) {
  make_table_log();
  const std::vector<std::vector<std::string>> usage = {
      {"show"},
      {"show", "-nx", "t.log"},
      {"show", "--lines=5x", "t.log"},
      {"show", "-n"},
      {"show", "--since", "yesteryear", "t.log"},
      {"show", "--until", "2025-02-30", "t.log"},
      {"show", "--location", "nowhere", "t.log"},
      {"show", "--code", "13,,1", "t.log"},
      {"show", "--message", "0", "t.log"},
      {"show", "--grep", "", "t.log"},
      {"show", "-f", "-r", "t.log"},
      {"show", "--bogus", "t.log"},
  };
  for (const auto& args : usage) {
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qmtlog: ", 0), 0u) << r.err;
  }
  RunResult r = qmtlog({"show", "--json", "missing.log", "t.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qmtlog: missing.log: cannot open: No such file or directory\n");
  EXPECT_EQ(lines_of(r.out).size(), 6u);
  // There is no bound on the logs merged.
  std::vector<std::string> many = {"show", "--json"};
  many.insert(many.end(), 100, "t.log");
  r = qmtlog(many);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 600u);
  // A log named like an option after --.
  write_file("-n", read_file("t.log"));
  EXPECT_EQ(lines_of(qmtlog({"show", "--json", "--", "-n"}).out).size(), 6u);
}

TEST_F(Show, AFailedOutputEndsTheReadWithCodeOne) {
  if (geteuid() != 0) GTEST_SKIP() << "a private device node needs root";
  make_table_log();
  // A private node of the device that is always full: every write fails.
  ASSERT_EQ(mknod("full", S_IFCHR | 0666, makedev(1, 7)), 0);
  // A few records fail when the output is flushed at the end; many fail while written.
  for (const char* logs : {"t.log", "t.t.log t.t.log t.t.log t.t.log t.t.log t.t.log t.t.log t.t.log"}) {
    SCOPED_TRACE(logs);
    std::string many;
    for (int k = 0; k < 8; ++k) many += read_file("t.log");
    write_file("t.t.log", many);
    int status =
        std::system((qmt_test::shell_quoted(kQmtlog) + " show " + std::string(logs) + " >full 2>err").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file("err"), "qmtlog: standard output: write failed: No space left on device\n");
  }
}

// A follower whose output fails stops following and says so; 10 s is far past the first
// look at the log.
TEST_F(Show, AFollowerWhoseOutputFailsEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "a private device node needs root";
  ASSERT_EQ(std::system((qmt_test::shell_quoted(std::string(QMT_PROGRAM_DIR) + "/genlog") + " 300 1 g.log").c_str()), 0);
  ASSERT_EQ(mknod("full", S_IFCHR | 0666, makedev(1, 7)), 0);
  int status = std::system(("timeout 10 " + qmt_test::shell_quoted(kQmtlog) + " show -f -n 300 g.log >full 2>err").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);  // 124: still following
  EXPECT_EQ(read_file("err"), "qmtlog: standard output: write failed: No space left on device\n");
}

// ---- Reading on past damage ----

class Resync : public Show {
 protected:
  // Three records; offsets of the entries' starts.
  void SetUp() override {
    Show::SetUp();
    first_ = entry(record("client", 1, "2025-01-01T00:00:01Z", "primary 117 \"2\" \"No such file\"", 1));
    second_ = entry(record("server", 2, "2025-01-01T00:00:02Z", "primary 117 \"3\" \"second text\"", 2));
    third_ = entry(record("master", 3, "2025-01-01T00:00:03Z", "primary 101", 3));
  }
  std::string first_, second_, third_;
};

TEST_F(Resync, DamagedStretchesAreSkippedAndReported) {
  struct Case {
    const char* what;
    std::string log;
    std::vector<int> lines;
    std::uint64_t skipped, at;
  };
  // The zero byte that ends the primary message's first text.
  std::string damaged_second = second_;
  damaged_second[22] = 'X';
  std::uint64_t one = first_.size(), two = second_.size();
  const std::vector<Case> cases = {
      {"damage in the middle of a record", first_ + damaged_second + third_, {1, 3}, two, one},
      {"junk between records", first_ + "junk" + second_ + third_, {1, 2, 3}, 4, one},
      {"a run of zero bytes", first_ + second_ + std::string(16, '\0') + third_, {1, 2, 3}, 16, one + two},
      {"a cut at the end", first_ + second_ + third_.substr(0, 20), {1, 2}, 20, one + two},
      {"a stray byte at the start", "x" + first_ + second_, {1, 2}, 1, 0},
      // The next marker lies across two of the pieces the scan reads.
      {"a long stretch", first_ + std::string(4095, 'x') + second_ + third_, {1, 2, 3}, 4095, one},
  };
  for (const Case& c : cases) {
    write_file("d.log", c.log);
    RunResult r = qmtlog({"show", "--json", "--resync", "d.log"});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(lines_of(r.out), c.lines) << c.what;
    std::string note = "qmtlog: d.log: skipped " + std::to_string(c.skipped) + " bytes at byte " + std::to_string(c.at) + ": ";
    EXPECT_EQ(r.err.rfind(note, 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find("{\"skipped\":" + std::to_string(c.skipped) + ",\"offset\":" + std::to_string(c.at) +
                         ",\"reason\":"),
              std::string::npos)
        << c.what << r.out;
    // Without --resync the first damage ends the read, as in prtrec.
    r = qmtlog({"show", "--json", "d.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("qmtlog: d.log: damaged entry at byte " + std::to_string(c.at) + ": ", 0), 0u) << r.err;
    // The report form reads on the same way; -n counts the records after the skip too.
    r = qmtlog({"show", "--resync", "-n", "1", "d.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("line " + std::to_string(c.lines.back())), std::string::npos) << c.what;
  }
}

TEST_F(Resync, TheFirstRecordAfterASkipIsMarked) {
  write_file("d.log", first_ + "junk" + second_ + third_);
  RunResult r = qmtlog({"show", "--json", "--resync", "d.log"});
  std::vector<std::string> objects;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    objects.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(objects.size(), 4u) << r.out;
  EXPECT_EQ(objects[0].find("resynced"), std::string::npos);
  EXPECT_NE(objects[2].find(",\"resynced\":true,\"version\":1}"), std::string::npos) << objects[2];
  EXPECT_EQ(objects[3].find("resynced"), std::string::npos);
  // Kept for -n and --reverse as well.
  r = qmtlog({"show", "--json", "--resync", "-r", "d.log"});
  EXPECT_EQ(lines_of(r.out), (std::vector<int>{3, 2, 1}));
  EXPECT_NE(r.out.find("\"line\":2},\"call_trace\":[\"main\"],\"resynced\":true,\"version\":1}"), std::string::npos) << r.out;
}

TEST_F(Resync, AMarkerInsideATextIsNoRecord) {
  // An intact log whose second record's text is a whole entry: never shown as a record.
  std::string inner = entry_with_text("inner", 99);
  std::string log = entry_with_text("a", 1) + entry_with_text(inner, 2) + entry_with_text("c", 3);
  write_file("i.log", log);
  for (const char* resync : {"--json", "--resync"}) {
    RunResult r = qmtlog({"show", "--json", resync, "i.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<int>{1, 2, 3}));
  }
  // The record holding it damaged after the inner entry (its text's terminator): the
  // inner entry loads whole but is followed by the rest of the record, so the scan passes
  // it and goes on to the third record.
  std::string holder = entry_with_text(inner, 2);
  holder[21 + inner.size()] = 'X';
  std::string first = entry_with_text("a", 1);
  write_file("d.log", first + holder + entry_with_text("c", 3));
  RunResult r = qmtlog({"show", "--json", "--resync", "d.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lines_of(r.out), (std::vector<int>{1, 3}));
  EXPECT_EQ(r.err.rfind("qmtlog: d.log: skipped " + std::to_string(holder.size()) + " bytes at byte " +
                            std::to_string(first.size()) + ": ",
                        0),
            0u)
      << r.err;
}

TEST_F(Resync, CheckAndDumpReadOnToo) {
  // A whole record followed by neither a marker nor the end is no place to go on from,
  // so the stretches are kept apart by whole records.
  std::string log = first_ + "junk" + second_ + third_ + std::string(8, '\0') + first_ + third_.substr(0, 9);
  write_file("d.log", log);
  std::uint64_t one = first_.size(), two = second_.size(), three = third_.size();
  std::string skips[] = {"skipped 4 bytes at byte " + std::to_string(one) + ": ",
                         "skipped 8 bytes at byte " + std::to_string(one + 4 + two + three) + ": ",
                         "skipped 9 bytes at byte " + std::to_string(one + 4 + two + three + 8 + one) + ": "};
  RunResult r = qmtlog({"check", "--resync", "d.log"});
  EXPECT_EQ(r.code, 1);
  for (const std::string& skip : skips) EXPECT_NE(r.out.find("d.log: " + skip), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("d.log: 4 whole records, 3 damaged stretches of 21 bytes in all, " +
                       std::to_string(log.size()) + " bytes\n"),
            std::string::npos)
      << r.out;
  r = qmtlog({"dump", "--json", "--resync", "d.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lines_of(r.out), (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(r.err.rfind("qmtlog: d.log: " + skips[0], 0), 0u) << r.err;
  std::size_t skipped_object = r.out.find("{\"skipped\":4,");
  std::size_t marked = r.out.find(",\"resynced\":true,\"version\":1}");
  EXPECT_LT(skipped_object, marked);
  EXPECT_EQ(lines_of(r.out.substr(0, marked)), (std::vector<int>{1, 2}));
  // Only the first record after each skip is marked; the last skip has none after it.
  EXPECT_EQ(qmt_test::occurrences(r.out, "resynced"), 2);
  r = qmtlog({"dump", "--resync", "d.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("record  # 3"), std::string::npos);
  // Without --resync both stop at the first damage, as before.
  r = qmtlog({"check", "d.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("d.log: 1 whole record, then a damaged entry at byte " + std::to_string(one)), std::string::npos);
  EXPECT_EQ(qmtlog({"make", "--resync", "in.desc", "-o", "x.log"}).code, 2);
}

// ---- Parts of the run ----

TEST(ShowParts, TheRingKeepsTheLastItemsInOrder) {
  for (std::uint64_t capacity : {0u, 1u, 3u}) {
    for (std::uint64_t pushed : {0u, 1u, 2u, 3u, 4u, 7u}) {
      qmtlog::OffsetRing ring(capacity);
      for (std::uint64_t i = 1; i <= pushed; ++i) ring.push(i * 10);
      std::vector<std::uint64_t> want;
      for (std::uint64_t i = pushed > capacity ? pushed - capacity + 1 : 1; i <= pushed; ++i) want.push_back(i * 10);
      EXPECT_EQ(ring.in_order(), want) << capacity << " " << pushed;
    }
  }
}

TEST(ShowParts, MergePicksTheEarliestHead) {
  using H = std::vector<std::optional<std::int64_t>>;
  EXPECT_EQ(qmtlog::merge_pick(H{}), 0u);
  EXPECT_EQ(qmtlog::merge_pick(H{std::nullopt, std::nullopt}), 2u);
  EXPECT_EQ(qmtlog::merge_pick(H{5, 3, 4}), 1u);
  EXPECT_EQ(qmtlog::merge_pick(H{3, 3, 2, 2}), 2u);
  EXPECT_EQ(qmtlog::merge_pick(H{std::nullopt, 9, 0, 0}), 2u);
  EXPECT_EQ(qmtlog::merge_pick(H{-5, 7}), 0u);
  // No capture time goes first even before a time before 1970.
  EXPECT_EQ(qmtlog::merge_pick(H{-5, 0}), 1u);
  EXPECT_EQ(qmtlog::merge_pick(H{std::nullopt, 7}), 1u);
}

TEST(ShowParts, AFollowedFileIsComparedWithItsPath) {
  using qmtlog::FileChange;
  EXPECT_EQ(qmtlog::follow_change(1, 2, 100, 100, true, 1, 2), FileChange::kSame);
  EXPECT_EQ(qmtlog::follow_change(1, 2, 100, 101, true, 1, 2), FileChange::kGrew);
  EXPECT_EQ(qmtlog::follow_change(1, 2, 100, 99, true, 1, 2), FileChange::kShrank);
  EXPECT_EQ(qmtlog::follow_change(1, 2, 100, 100, true, 1, 3), FileChange::kReplaced);
  EXPECT_EQ(qmtlog::follow_change(1, 2, 100, 100, true, 4, 2), FileChange::kReplaced);
  EXPECT_EQ(qmtlog::follow_change(1, 2, 100, 100, false, 0, 0), FileChange::kGone);
}

// ---- Following ----

// Runs qmtlog show -f in a child with its output in files; the test stops it.
class Follower {
 public:
  explicit Follower(const std::vector<std::string>& args) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open("follow.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("follow.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kQmtlog.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kQmtlog.c_str(), argv.data());
      _exit(127);
    }
  }
  // Waits (bounded, generously) until the output shows count records; the seconds it took.
  double wait_for(std::size_t count) {
    auto start = std::chrono::steady_clock::now();
    while (lines_of(read_file("follow.out")).size() < count &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  int stop(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    stopped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A test that ends early leaves no follower behind.
  ~Follower() {
    if (!stopped_) stop(SIGKILL);
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// Waits (bounded, generously) until the file holds text.
void wait_for_text(const std::string& path, const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  while (read_file(path).find(text) == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void append(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(Show, FollowPrintsEachNewRecordOnceThroughSlowAppendsShrinkingAndRotation) {
  std::vector<std::string> e;
  for (int i = 1; i <= 8; ++i) e.push_back(entry(record("client", 1, "2025-01-01T00:00:0" + std::to_string(i) + "Z",
                                                     "primary 117 \"2\" \"text of record\"", i)));
  write_file("f.log", e[0] + e[1]);
  Follower f({"show", "-f", "--json", "f.log"});
  f.wait_for(2);
  append("f.log", e[2]);
  double delay = f.wait_for(3);
  // One entry in two halves with a pause: waited for, not called damage.
  append("f.log", e[3].substr(0, e[3].size() / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  append("f.log", e[3].substr(e[3].size() / 2));
  f.wait_for(4);
  // Rotation: the old log goes away under another name, a new one takes its place.
  ASSERT_EQ(std::rename("f.log", "f.log.1"), 0);
  write_file("f.log", e[4]);
  f.wait_for(5);
  append("f.log", e[5]);
  f.wait_for(6);
  // The log shrinks: reported, and read again from its start, as tail -F does.
  ASSERT_EQ(truncate("f.log", static_cast<off_t>(e[4].size())), 0);
  wait_for_text("follow.err", "shrank");
  append("f.log", e[6]);
  f.wait_for(8);
  EXPECT_EQ(f.stop(SIGTERM), 0);
  EXPECT_EQ(lines_of(read_file("follow.out")), (std::vector<int>{1, 2, 3, 4, 5, 6, 5, 7}));
  std::string err = read_file("follow.err");
  EXPECT_NE(err.find("qmtlog: f.log: the log shrank to " + std::to_string(e[4].size()) +
                     " bytes; reading it again from its start\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
  std::printf("follow: a record appended showed after %.3f s\n", delay);
}

// A copytruncate rotation: the log is cut to nothing and written again before the next
// look. Whether the follower sees it shorter (a shrink) or longer than it was read (the
// first bytes differ, or no entry begins where reading stopped), every new record shows.
TEST_F(Show, FollowReadsALogCutAndWrittenAgainFromItsStart) {
  struct Case {
    const char* what;
    std::vector<int> before, after;  // source lines; lines above 100 carry a longer text
  };
  const Case cases[] = {
      {"one record, shorter than what was read", {1, 2, 3}, {11}},
      {"three records of the same sizes as before", {1, 2}, {11, 12, 13}},
      {"three records, the old end inside an entry", {1, 2}, {111, 112, 113}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = [this](const std::vector<int>& lines) {
      std::string log;
      for (int line : lines)
        log += entry(record("client", 1, "2025-01-01T00:00:00Z",
                            line > 100 ? "primary 117 \"2\" \"a longer text\"" : "primary 101", line));
      return log;
    };
    std::remove("follow.out");
    write_file("f.log", entries(c.before));
    std::vector<int> expected = c.before;
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    Follower f({"show", "-f", "--json", "f.log"});
    f.wait_for(c.before.size());
    write_file("f.log", entries(c.after));  // truncated and written in one go
    f.wait_for(expected.size());
    EXPECT_EQ(f.stop(SIGTERM), 0);
    EXPECT_EQ(lines_of(read_file("follow.out")), expected);
    std::string err = read_file("follow.err");
    EXPECT_NE(err.find("; reading it again from its start\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
  }
}

// A log written over in place, longer than before: its first bytes (all the follower
// compares) are as read, but where reading stopped no entry begins. It is read again from
// its start, never from the middle of an entry.
TEST_F(Show, FollowReadsALogWrittenOverPastItsFirstBytesFromItsStart) {
  auto entries = [this](const std::vector<int>& lines) {
    std::string log;
    for (int line : lines) {
      std::string text(line > 100 ? 480 : 400, 'x');
      log += entry(record("client", 1, "2025-01-01T00:00:00Z", "primary 117 \"2\" \"" + text + "\"", line));
    }
    return log;
  };
  const std::vector<int> before = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<int> after = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 111, 112, 113};
  const std::string old_log = entries(before), new_log = entries(after);
  ASSERT_EQ(new_log.compare(0, 4096, old_log, 0, 4096), 0);
  ASSERT_NE(new_log.compare(0, old_log.size(), old_log), 0);
  ASSERT_GT(new_log.size(), old_log.size());
  write_file("f.log", old_log);
  Follower f({"show", "-f", "--lines=100", "--json", "f.log"});
  f.wait_for(before.size());
  int fd = open("f.log", O_WRONLY);
  ASSERT_EQ(pwrite(fd, new_log.data(), new_log.size(), 0), static_cast<ssize_t>(new_log.size()));
  close(fd);
  std::vector<int> expected = before;
  expected.insert(expected.end(), after.begin(), after.end());
  f.wait_for(expected.size());
  EXPECT_EQ(f.stop(SIGTERM), 0);
  EXPECT_EQ(lines_of(read_file("follow.out")), expected);
  std::string err = read_file("follow.err");
  EXPECT_NE(err.find("qmtlog: f.log: the log was cut and written again; reading it again from its start\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
}

// The log's name briefly names a folder or a FIFO: told once, watched, and the log that
// comes back is followed from its start. A FIFO is never opened, so nothing holds the
// follower until someone writes into it.
TEST_F(Show, FollowWatchesANameThatIsBrieflyNoRegularFile) {
  struct Case {
    const char* what;
    int (*make)(const char*);
    int (*remove)(const char*);
  };
  const Case cases[] = {
      {"a folder", [](const char* p) { return mkdir(p, 0755); }, [](const char* p) { return rmdir(p); }},
      {"a FIFO", [](const char* p) { return mkfifo(p, 0644); }, [](const char* p) { return unlink(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("follow.out");
    write_file("f.log", entry(record("client", 1, "0", "primary 101", 1)));
    Follower f({"show", "-f", "--json", "f.log"});
    f.wait_for(1);
    ASSERT_EQ(unlink("f.log"), 0);
    ASSERT_EQ(c.make("f.log"), 0);
    wait_for_text("follow.err", "not a regular file");
    // Several looks at it, each after the note.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    ASSERT_EQ(c.remove("f.log"), 0);
    write_file("f.log", entry(record("client", 1, "0", "primary 101", 2) + record("client", 1, "0", "primary 101", 3)));
    f.wait_for(3);
    EXPECT_EQ(f.stop(SIGTERM), 0);
    EXPECT_EQ(lines_of(read_file("follow.out")), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(read_file("follow.err"), "qmtlog: f.log: not a regular file now; watching for the log to come back\n");
  }
}

TEST_F(Show, FollowWaitsForALogThatIsNotThereYet) {
  Follower f({"show", "-f", "--json", "late.log"});
  wait_for_text("follow.err", "cannot open");
  write_file("late.log", entry(record("client", 1, "0", "primary 101", 1) + record("client", 1, "0", "primary 101", 2)));
  f.wait_for(2);
  // It came, so nothing is missing at the end.
  EXPECT_EQ(f.stop(SIGTERM), 0);
  EXPECT_EQ(lines_of(read_file("follow.out")), (std::vector<int>{1, 2}));
  EXPECT_EQ(read_file("follow.err"), "qmtlog: late.log: cannot open: No such file or directory\n");
}

// Damage inside the log is no entry still being written: the follower tells it and ends,
// as the reader without -f does.
TEST_F(Show, FollowEndsAtDamageInsideTheLog) {
  const std::string first = entry(record("client", 1, "0", "primary 101", 1));
  write_file("d.log", first + "garbagegarbage" + entry(record("client", 1, "0", "primary 101", 2)));
  Follower f({"show", "-f", "--json", "d.log"});
  const std::string told = "qmtlog: d.log: damaged entry at byte " + std::to_string(first.size()) +
                           ": no record marker here (found 67 61 72 62)";
  wait_for_text("follow.err", told);
  EXPECT_EQ(f.stop(SIGTERM), 1);
  EXPECT_EQ(read_file("follow.err").rfind(told, 0), 0u) << read_file("follow.err");
  EXPECT_EQ(lines_of(read_file("follow.out")), (std::vector<int>{1}));
}

TEST_F(Show, FollowStartsWithTheLastRecordsAndEndsOnInterrupt) {
  std::string log;
  for (int i = 1; i <= 12; ++i) log += entry(record("client", 1, "2025-01-01T00:00:00Z", "primary 101", i));
  write_file("f.log", log);
  Follower f({"show", "-f", "--json", "f.log"});
  f.wait_for(10);
  EXPECT_EQ(f.stop(SIGINT), 0);
  EXPECT_EQ(lines_of(read_file("follow.out")), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

}  // namespace
