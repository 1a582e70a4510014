// qmtlog's output forms: the one-line forms over the example log and over records with
// odd fields, the JSON contract of qmtlog(1) held against what the commands write, and
// on a terminal the pager, the colours and the width lines are cut to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diag/myassert.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"
#include "tools/common/pager.h"
#include "tools/common/outfile.h"
#include "tools/qmtlog/logsource.h"
#include "tools/qmtlog/record_line.h"

namespace {

using qmt_test::Json;
using qmt_test::JsonReader;
using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::write_file;

// These paths come from folders fixed at build time. The tests run in a temporary working
// directory, so a path relative to the source tree would not be found from there.
const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
const std::string kGenlog = std::string(QMT_PROGRAM_DIR) + "/genlog";
const std::string kSample = QMT_EXAMPLE_DIR "/sample.log";
// The manual page is test input: documented_members and documented_order parse its headings and
// tagged paragraphs, so rewording a heading of its JSON section changes what the contract tests
// see.
const std::string kManual = QMT_SOURCE_DIR "/man/qmtlog.1";
const std::string kFixtures = QMT_SOURCE_DIR "/tests/data/forms/";

// The expected sequences: cyan opens the location, bold red opens the return code, and ESC[0m
// closes either one. They are compared byte for byte, so an equivalent sequence in another
// spelling would fail.
constexpr char kLocationColour[] = "\x1b[36m";
constexpr char kCodeColour[] = "\x1b[1;31m";

// The blank at the end of env is needed, because run_program puts the text directly in front of
// the quoted program name. A caller that passes its own env replaces the default, so it has to
// name TZ again if the output holds a time.
RunResult qmtlog(const std::vector<std::string>& args, const std::string& env = "TZ=UTC0 ") {
  return qmt_test::run_program(kQmtlog, args, env);
}

// Line ends are dropped, and a final line end adds no empty line: "a\nb\n" and "a\nb" both give
// two lines, and an empty text gives none. A test that rebuilds output from these lines must put
// the "\n" back.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The columns a line shows: UTF-8 characters, colour sequences not counted.
std::size_t columns_of(const std::string& line) {
  // Sequences that end in "m" are taken out; another kind of escape sequence would stay and be
  // counted.
  std::string plain = std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), "");
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "\xC3\xA9" is two
  // bytes and adds 1. Characters are counted, not cells, so a double-width character also counts
  // as 1.
  for (unsigned char c : plain) n += (c & 0xC0) != 0x80;
  return n;
}

// What a terminal of columns showed while qmtlog ran on it, carriage returns taken out.
// env: NAME=VALUE sets a variable, NAME alone unsets it; the pager's and colour's
// variables start unset, TERM as xterm.
RunResult on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      unsigned short columns = 80) {
  // run_in_terminal applies the changes in order, so the caller's entries must come after these
  // defaults to win: "TERM=dumb" from a test replaces "TERM=xterm", and "NO_COLOR=" sets the
  // variable that was unset just before.
  std::vector<std::string> changes = {"QMTLOG_PAGER", "PAGER", "LESS", "NO_COLOR", "COLUMNS", "TERM=xterm", "TZ=UTC0"};
  changes.insert(changes.end(), env.begin(), env.end());
  return qmt_test::run_in_terminal(kQmtlog, args, changes, columns);
}

// Deep comparison that ignores the order of an object's members. Equal member counts plus finding
// each key of a in b is enough, because the strict reader lets no key appear twice. Array elements
// are compared in order.
bool same_json(const Json& a, const Json& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.number != b.number || a.string != b.string) return false;
  if (a.array.size() != b.array.size() || a.object.size() != b.object.size()) return false;
  for (std::size_t k = 0; k < a.array.size(); ++k)
    if (!same_json(a.array[k], b.array[k])) return false;
  for (const auto& [key, value] : a.object)
    if (!b.has(key) || !same_json(value, b.at(key))) return false;
  return true;
}

// Every line of a JSON Lines output, read by the strict reader, which refuses a key
// given twice.
std::vector<Json> json_lines(const std::string& out, bool fractions = false) {
  std::vector<Json> objects;
  for (const std::string& line : lines_of(out)) {
    JsonReader reader(line, fractions);
    // The object is added before it is read, so a line that fails to parse still leaves an entry:
    // the result has one element for each line, and callers can compare the count with the number
    // of records.
    objects.emplace_back();
    EXPECT_TRUE(reader.read(&objects.back())) << reader.error() << "\n" << line;
  }
  return objects;
}

// Indented objects span many lines, so the whole output goes through one reader rather than being
// split as in json_lines.
std::vector<Json> json_stream(const std::string& out) {
  std::vector<Json> objects;
  JsonReader reader(out);
  EXPECT_TRUE(reader.read_all(&objects)) << reader.error() << "\n" << out;
  return objects;
}

// Gives a test its own directory with a copy of the example log under the plain name sample.log.
// The one-line forms print the log's name as given, so the relative name is part of what the
// fixtures hold.
class Forms : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    write_file("sample.log", read_file(kSample));
  }
  // Turns a text description into a binary log with the tool itself. The assertion leaves this
  // helper and not the calling test, which goes on and fails at its own checks if the log was not
  // made.
  void make(const std::string& description, const std::string& log) {
    write_file("in.desc", description);
    RunResult r = qmtlog({"make", "in.desc", "-o", log});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // A log of count records of the benchmark's realistic shape.
  void generate(int count, const std::string& log) {
    ASSERT_EQ(std::system((kGenlog + " " + std::to_string(count) + " 7 " + log + " realistic >/dev/null").c_str()), 0);
  }
  // An absolute name in the test's directory, for use inside pager commands and PATH values.
  // here("") gives the directory itself with a slash at the end, which serves as a PATH entry.
  std::string here(const std::string& name) { return std::string(getcwd(cwd_, sizeof cwd_)) + "/" + name; }
  // An executable shell script.
  void script(const std::string& name, const std::string& body) {
    write_file(name, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be started as a command, neither by its path
    // nor through a search of PATH.
    chmod(name.c_str(), 0755);
  }

 private:
  char cwd_[4096];
};

// ---- The forms over the example log ----

TEST_F(Forms, EachFormOfTheExampleLogIsItsFixture) {
  // The default TZ=UTC0 matters here: the forms that print a time would otherwise depend on the
  // zone of the machine the test runs on.
  for (const char* form : {"short", "short-iso", "cat"}) {
    SCOPED_TRACE(form);
    RunResult r = qmtlog({"show", "--format", form, "sample.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, read_file(kFixtures + "sample." + form));
  }
  // The local time and its zone, in the zone the environment names.
  RunResult iso = qmtlog({"show", "--format=short-iso", "sample.log"}, "TZ='<+0230>-2:30' ");
  EXPECT_EQ(iso.out.rfind("2001-03-14T11:56:53+0230 sample.log client 13 QMT0101: ", 0), 0u) << iso.out;
  RunResult local = qmtlog({"show", "--format", "short", "sample.log"}, "TZ='<+0230>-2:30' ");
  EXPECT_EQ(local.out.rfind("Wed Mar 14 11:56:53 2001 sample.log", 0), 0u) << local.out;
  // full is the report, as without --format.
  EXPECT_EQ(qmtlog({"show", "--format", "full", "sample.log"}).out, qmtlog({"show", "sample.log"}).out);
  // -n, -r and a merge choose the records; the form only writes them.
  EXPECT_EQ(qmtlog({"show", "-n", "1", "-r", "--format", "cat", "sample.log"}).out,
            lines_of(read_file(kFixtures + "sample.cat"))[3] + "\n");
}

TEST_F(Forms, TheJsonFormsAreDumpsObjects) {
  // dump --json is the reference. Its count is asserted first, and the other forms are then
  // compared with it object by object, so spacing and member order play no part in the comparison.
  std::vector<Json> dumped = json_lines(qmtlog({"dump", "--json", "sample.log"}).out);
  ASSERT_EQ(dumped.size(), 4u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "--format", "json", "sample.log"},
        std::vector<std::string>{"show", "--json", "--format", "json", "sample.log"}}) {
    std::vector<Json> shown = json_lines(qmtlog(args).out);
    ASSERT_EQ(shown.size(), dumped.size());
    for (std::size_t k = 0; k < shown.size(); ++k) EXPECT_TRUE(same_json(shown[k], dumped[k])) << k;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "--format", "json-pretty", "sample.log"},
        std::vector<std::string>{"dump", "--format", "json-pretty", "sample.log"}}) {
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("{\n  \"offset\": 0,\n  \"location\": {\n    \"number\": 2,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"texts\": [],\n"), std::string::npos);
    // Counts closing braces that stand alone at the start of a line. Nested objects close on an
    // indented line and are not counted, so the four matches are the four records.
    EXPECT_EQ(qmt_test::occurrences(r.out, "\n}\n"), 4);
    std::vector<Json> pretty = json_stream(r.out);
    ASSERT_EQ(pretty.size(), dumped.size());
    for (std::size_t k = 0; k < pretty.size(); ++k) EXPECT_TRUE(same_json(pretty[k], dumped[k])) << k;
  }
}

TEST_F(Forms, FormsThatDoNotFitAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // What these cases share is exit code 2, nothing on standard output, and an error that starts
  // with the given line. Just the start is compared, so text after that line is free to change.
  const std::vector<Case> cases = {
      {{"show", "--format", "long", "sample.log"},
       "qmtlog: --format takes full, short, short-iso, cat, json or json-pretty, not 'long'\n"},
      {{"show", "--json", "--format", "short", "sample.log"}, "qmtlog: --json and --format short do not go together\n"},
      {{"show", "--color", "sometimes", "sample.log"}, "qmtlog: --color takes auto, never or always, not 'sometimes'\n"},
      {{"dump", "--format", "short", "sample.log"}, "qmtlog: dump --format takes full, json or json-pretty, not 'short'\n"},
      {{"dump", "--json", "--format", "full", "sample.log"}, "qmtlog: --json and --format full do not go together\n"},
  };
  for (const Case& c : cases) {
    RunResult r = qmtlog(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind(c.problem, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // full is refused beside --json but accepted alone, where it must change nothing in dump's
  // output.
  EXPECT_EQ(qmtlog({"dump", "--format", "full", "sample.log"}).out, qmtlog({"dump", "sample.log"}).out);
}

// ---- Odd records on one line ----

const char kOddRecords[] =
    "record\nlocation server\nreturn-code 13\ncapture-time 0\n"
    "primary 117 \"a\\nb\\tc\" \"\\x1B[2J\\xFF \\xC3\\xA9 \\xC2\\x85 \\r\"\nsource \"m.cpp\" 1\ntrace main\n"
    "record\nlocation 9\nreturn-code 1\ncapture-time 2025-01-01T00:00:00Z\n"
    "advanced 1000 \"/etc/x\"\nsource \"m.cpp\" 2\ntrace main\n";

TEST_F(Forms, EveryByteOfAnOddRecordStaysVisibleOnOneLine) {
  make(kOddRecords, "odd.log");
  RunResult utf8 = qmtlog({"show", "--format", "short", "ep7=odd.log"}, "TZ=UTC0 LC_ALL=C.UTF-8 ");
  EXPECT_EQ(utf8.code, 0) << utf8.err;
  // No capture time, a label, a location without a name, an empty primary slot; a line
  // break is a blank, every control byte and the byte of no UTF-8 character its \xHH
  // form, a UTF-8 character itself.
  EXPECT_EQ(utf8.out,
            "- ep7 server 13 QMT0117: The file was not found (error a b\\x09c: \\x1B[2J\\xFF \xC3\xA9 \\xC2\\x85 "
            "\\x0D). Check the file name and its directory.\n"
            "Wed Jan  1 00:00:00 2025 ep7 9 1 -\n");
  // In a single-byte character set every byte above 0x9F is a character, 0x80 to 0x9F
  // are controls.
  RunResult single = qmtlog({"show", "--format", "short", "odd.log"}, "TZ=UTC0 LC_ALL=C ");
  // The same bytes as in the UTF-8 run, read one byte at a time. C2 85 was one control character
  // there and both bytes were escaped; here C2 is a character and stays, and 85 alone falls in the
  // control range and becomes \x85.
  EXPECT_NE(single.out.find(" odd.log server 13 "), std::string::npos) << single.out;
  EXPECT_NE(single.out.find("\\x1B[2J\xFF \xC3\xA9 \xC2\\x85 \\x0D"), std::string::npos) << single.out;
  RunResult cat = qmtlog({"show", "--format", "cat", "odd.log"}, "TZ=UTC0 LC_ALL=C.UTF-8 ");
  EXPECT_EQ(lines_of(cat.out).size(), 2u);
  // The second record has an empty primary slot, so the cat form takes its line from the advanced
  // slot, where the short form above shows "-".
  EXPECT_EQ(lines_of(cat.out)[1], "File: /etc/x");
  EXPECT_EQ(cat.out.find('\x1b'), std::string::npos);
}

// An entry built byte by byte: a primary slot of index with texts (any count, any bytes),
// the other slots empty, a capture time and return-code field as given.
std::string raw_entry(int index, const std::vector<std::string>& texts, std::uint32_t code = 7) {
  // The index and the return code are written as 16-bit fields and the text count is not limited
  // here, so a test can store values that differ from what the tool shows. 1735689600 is
  // 2025-01-01T00:00:00Z in seconds since 1970.
  std::string e = qmt_test::kMarker + "\x03" + qmt_test::be32(1735689600) + qmt_test::be32(0) + qmt_test::be16(code) +
                  qmt_test::be16(static_cast<std::uint32_t>(index)) +
                  qmt_test::be16(static_cast<std::uint32_t>(texts.size()));
  for (const std::string& t : texts) e += qmt_test::field(t);
  return e + qmt_test::be16(0) + qmt_test::be16(0) + qmt_test::be16(0) + qmt_test::field("m.cpp") +
         qmt_test::be32(1) + qmt_test::be16(0);
}

// The message number's prefix and the return code as the report's formats write them
// ("QMT%04d: ", "%d"), at the edges of four digits, below zero, and codes of one to three digits.
TEST_F(Forms, NumbersAreWrittenAsTheReportWritesThem) {
  // The index is stored in 16 bits and read as signed: 65531 - 65536 = -5, which "%04d" writes as
  // -005 because the sign takes one of the four places. 10000 needs five digits and is written
  // whole, since the width is a minimum.
  write_file("numbers.log", raw_entry(7, {}, 0) + raw_entry(9999, {}, 255) + raw_entry(10000, {}, 10) +
                                raw_entry(65531, {}, 200));
  std::vector<std::string> lines = lines_of(qmtlog({"show", "--format", "short", "numbers.log"}).out);
  ASSERT_EQ(lines.size(), 4u);
  const char* const want[] = {" server 0 QMT0007: ", " server 255 QMT9999: ", " server 10 QMT10000: ",
                              " server 200 QMT-005: "};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NE(lines[k].find(want[k]), std::string::npos) << lines[k];
}

// A record stepped over in a file is written from the reader's window, one read from a
// pipe from its loaded descriptor: both give the same lines, also where the stored
// texts are not what a loaded slot holds.
TEST_F(Forms, TheWindowAndTheLoadedRecordGiveTheSameLines) {
  generate(3000, "gen.log");
  make(kOddRecords, "odd.log");
  // Ten texts, "1" to "10", for a message that shows two of them: the line must still read "(error
  // 1: 2)".
  std::vector<std::string> ten;
  for (int k = 1; k <= 10; ++k) ten.push_back(std::to_string(k));
  write_file("raw.log", raw_entry(117, {"zero\0inside", "x"}) + raw_entry(117, ten) +
                            raw_entry(117, {std::string(300, 'a'), std::string(300, 'b')}) +
                            raw_entry(1574, {"renumbered"}, 0x0110) + raw_entry(117, {"2", "plain"}));
  // The records whose texts a loaded slot holds otherwise are written as loaded.
  std::vector<std::string> raw = lines_of(qmtlog({"show", "--format", "short", "raw.log"}).out);
  // The count is asserted before raw[0] to raw[4] are used.
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_NE(raw[0].find(" server 7 QMT0117: The file was not found (error zero: x)."), std::string::npos) << raw[0];
  EXPECT_NE(raw[1].find("QMT0117: The file was not found (error 1: 2)."), std::string::npos) << raw[1];
  // The first long text must appear whole, all 300 bytes. Of the second just the first three bytes
  // are checked, so this line does not fix how much of it is kept.
  EXPECT_NE(raw[2].find("(error " + std::string(300, 'a') + ": bbb"), std::string::npos) << raw[2];
  // The stored number 1574 is shown as QMT0316, and the stored return code 0x0110, which is 272,
  // as 16, the value of its low byte 0x10.
  EXPECT_NE(raw[3].find(" server 16 QMT0316: "), std::string::npos) << raw[3];
  for (const char* log : {"gen.log", "odd.log", "raw.log", "sample.log"})
    for (const char* form : {"short", "cat"}) {
      SCOPED_TRACE(std::string(log) + " " + form);
      // Both runs use the label x, because the name column would otherwise differ between a named
      // file and "-" for standard input.
      RunResult file = qmtlog({"show", "--format", form, std::string("x=") + log});
      // The inner command goes through sh for the redirection, so the program name is quoted once
      // for that shell and the whole command again by run_program. TZ has to stand inside the
      // command, as run_program adds no environment of its own here.
      RunResult pipe = qmt_test::run_program("sh", {"-c", "TZ=UTC0 " + qmt_test::shell_quoted(kQmtlog) + " show --format " +
                                                          form + " x=- < " + log});
      EXPECT_EQ(file.code, pipe.code) << file.err << pipe.err;
      // Guards the comparison below: two runs that both wrote nothing would be equal too.
      EXPECT_GT(file.out.size(), 0u) << file.err;
      EXPECT_EQ(file.out, pipe.out);
    }
}

void expect_same_line_record(const qmtlog::LineRecord& a, const qmtlog::LineRecord& b) {
  EXPECT_EQ(a.location, b.location);
  EXPECT_EQ(a.return_code, b.return_code);
  EXPECT_EQ(a.capture_time, b.capture_time);
  const qmtlog::LineMessage* slots_a[] = {&a.primary, &a.advanced, &a.info, &a.log};
  const qmtlog::LineMessage* slots_b[] = {&b.primary, &b.advanced, &b.info, &b.log};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(slots_a[k]->index, slots_b[k]->index);
    // The loop indexes the texts of both records up to a's count, so the counts must be known to
    // be equal first; ASSERT leaves the function when they are not. EXPECT_STREQ compares the
    // characters, not the pointers, which belong to different storage.
    ASSERT_EQ(slots_a[k]->count, slots_b[k]->count);
    for (std::uint32_t t = 0; t < slots_a[k]->count; ++t)
      EXPECT_STREQ(slots_a[k]->texts[t], slots_b[k]->texts[t]);
  }
}

// Field by field: what the window gives of each record is what its loaded descriptor
// gives, and a loaded record is never taken from the window.
TEST_F(Forms, TheWindowGivesTheFieldsOfTheLoadedRecord) {
  generate(2000, "gen.log");
  make(kOddRecords, "odd.log");
  std::vector<std::string> ten;
  for (int k = 1; k <= 10; ++k) ten.push_back(std::to_string(k));
  // Three entries built by hand, of which the table below expects two from the window; the third
  // must be left to the loaded descriptor.
  write_file("raw.log", raw_entry(117, {"zero\0inside", "x"}) + raw_entry(117, ten) +
                            raw_entry(1574, {"renumbered"}, 0x0110));
  struct Expected {
    const char* log;
    int records, skimmed;
  };
  // The odd fields are told by the tool, not as assertions.
  qmt::myassert_set_quiet(true);
  for (const Expected& e : {Expected{"gen.log", 2000, 2000}, Expected{"odd.log", 2, 2}, Expected{"raw.log", 3, 2},
                            Expected{"sample.log", 4, 4}}) {
    SCOPED_TRACE(e.log);
    qmtlog::LogSource source;
    std::string error;
    ASSERT_TRUE(source.open({e.log, false}, &error)) << error;
    int records = 0, skimmed = 0;
    while (source.next().kind == qmtlog::StepKind::kRecord) {
      ++records;
      qmtlog::LineRecord window, loaded, again;
      // The order matters: the window is asked before source.record() loads the same record,
      // because after the load line_record_of_skim has to refuse it. The window's fields are
      // compared after the load, so their texts must still be readable then.
      bool from_window = qmtlog::line_record_of_skim(*source.reader(), &window);
      const qmt::status_desc* record = source.record();
      ASSERT_NE(record, nullptr);
      EXPECT_FALSE(qmtlog::line_record_of_skim(*source.reader(), &again));
      qmtlog::line_record_of(record, &loaded);
      // A record the window declines is no error here, just one that has to be loaded. The count
      // of skimmed records checked after the loop shows whether that happens too often.
      if (!from_window) continue;
      ++skimmed;
      expect_same_line_record(window, loaded);
    }
    EXPECT_EQ(records, e.records);
    // Without this count the test would pass even if the window gave nothing. For gen.log all 2000
    // records have to come from it.
    EXPECT_EQ(skimmed, e.skimmed);
  }
  qmt::myassert_set_quiet(false);
}

TEST(RecordLine, ALineIsCutToTheColumnsItShows) {
  struct Case {
    std::string line;
    std::size_t width;
    qmt::visible_charset charset;
    std::string cut;
  };
  // Shows 11 columns: "server" is 6, the blank 1 and "rest" 4. Width 11 therefore leaves it whole,
  // while width 10 keeps 7 columns, "server" and the blank, and adds three dots.
  const std::string coloured = std::string(kLocationColour) + "server\x1b[0m rest";
  // Width 0 means no limit. Above 3 the dots are part of the width: 7 letters at width 6 keep 6 -
  // 3 = 3 letters. At 3 or less there is no room for dots, so the line is just cut. The charset
  // decides what a column is: three two-byte characters are 3 columns in UTF-8 but 6 in a
  // single-byte set, so at width 5 two bytes stay.
  const std::vector<Case> cases = {
      {"abcdef", 0, qmt::VISIBLE_UTF8, "abcdef"},
      {"abcdef", 6, qmt::VISIBLE_UTF8, "abcdef"},
      {"abcdefg", 6, qmt::VISIBLE_UTF8, "abc..."},
      {"abcdef", 4, qmt::VISIBLE_UTF8, "a..."},
      {"abcdef", 3, qmt::VISIBLE_UTF8, "abc"},
      {"abcdef", 1, qmt::VISIBLE_UTF8, "a"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, qmt::VISIBLE_UTF8, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, qmt::VISIBLE_UTF8, "\xC3\xA9..."},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 5, qmt::VISIBLE_SINGLE_BYTE, "\xC3\xA9..."},
      // A colour open where the cut goes is closed; colours take no column.
      {coloured, 5, qmt::VISIBLE_UTF8, std::string(kLocationColour) + "se\x1b[0m..."},
      {coloured, 11, qmt::VISIBLE_UTF8, coloured},
      {coloured, 10, qmt::VISIBLE_UTF8, std::string(kLocationColour) + "server\x1b[0m ..."},
  };
  for (const Case& c : cases) {
    // cut_to_width changes its argument in place, so it works on a copy and the failure message
    // can still show the original line.
    std::string line = c.line;
    qmtlog::cut_to_width(&line, c.width, c.charset);
    EXPECT_EQ(line, c.cut) << c.line << " at " << c.width;
  }
}

TEST(RecordLine, TheVisibleFormShowsEveryByteThatIsNoCharacter) {
  struct Case {
    std::string text;
    qmt::visible_charset charset;
    std::string shown;
  };
  // Line ends at the end of a text are dropped, one inside becomes a blank. The length 12 is given
  // because the literal holds a zero byte that would otherwise end it. The UTF-8 cases sit on the
  // edges of the valid ranges: U+DFFF is refused and U+E000 kept, U+10FFFF kept and the next value
  // refused, U+009F escaped as a control and U+00A0 kept.
  const std::vector<Case> cases = {
      {"plain text\n\n", qmt::VISIBLE_UTF8, "plain text"},
      {"two\nlines\n", qmt::VISIBLE_UTF8, "two lines"},
      {std::string("nul\0tab\tdel\x7F", 12), qmt::VISIBLE_UTF8, "nul\\x00tab\\x09del\\x7F"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", qmt::VISIBLE_UTF8, "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Cut, overlong, surrogate and past U+10FFFF sequences are bytes.
      {"\xE2\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", qmt::VISIBLE_UTF8,
       "\\xE2\\x82 \\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
      {"\xED\xBF\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF", qmt::VISIBLE_UTF8, "\\xED\\xBF\\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF"},
      {"\xC2\x9F\xC2\xA0", qmt::VISIBLE_UTF8, "\\xC2\\x9F\xC2\xA0"},
      {"\x9F\xA0\xFF", qmt::VISIBLE_SINGLE_BYTE, "\\x9F\xA0\xFF"},
      {"\x1B[31m", qmt::VISIBLE_SINGLE_BYTE, "\\x1B[31m"},
  };
  for (const Case& c : cases) {
    std::string out;
    qmtlog::append_line_visible(&out, c.text, c.charset);
    EXPECT_EQ(out, c.shown) << c.text;
  }
}

// ---- The JSON contract ----

// The members qmtlog(1) lists in JSON OUTPUT, by kind of object, with their types.
using Members = std::map<std::string, std::map<std::string, std::string>>;

// Reads the manual line by line as a small state machine: a subsection heading sets the kind, a
// ".B name" line right after ".TP" sets the member, and the line after that has to begin with its
// type. A member whose next line has no known type is left out of the result.
Members documented_members() {
  Members members;
  std::istringstream manual(read_file(kManual));
  std::string kind, line, previous;
  bool in_section = false;
  std::string member;
  // These words must agree with what type_of returns, because the two are compared as strings.
  static const std::regex type("^(string|number|object|array of strings|true):");
  while (std::getline(manual, line)) {
    if (line.rfind(".SH ", 0) == 0) in_section = line == ".SH JSON OUTPUT";
    if (!in_section) continue;
    if (line == ".SS Record objects") kind = "record";
    else if (line == ".SS Damaged stretches") kind = "skipped";
    else if (line == ".SS The error object") kind = "error";
    else if (line.rfind(".SS ", 0) == 0) kind.clear();
    std::smatch m;
    // Tests the line that follows the member's name, so it has to run before the name is cleared
    // and a new one is set further down. Moved below them, it would test the ".B" line itself.
    if (!member.empty() && std::regex_search(line, m, type)) members[kind][member] = m[1];
    member.clear();
    // ".TP" must be the line directly before: a ".B" line used for emphasis in running text is not
    // a member.
    if (!kind.empty() && previous == ".TP" && line.rfind(".B ", 0) == 0) member = line.substr(3);
    previous = line;
  }
  return members;
}

// A boolean gives its value as the type, so a member documented as "true" fails when it is written
// as false. An empty array counts as an array of strings. "array", "false" and "null" match no
// type documented_members accepts, so such a member fails the comparison.
std::string type_of(const Json& j) {
  switch (j.kind) {
    case Json::STRING: return "string";
    case Json::NUMBER: return "number";
    case Json::OBJECT: return "object";
    case Json::BOOL: return j.boolean ? "true" : "false";
    case Json::ARRAY:
      for (const Json& e : j.array)
        if (e.kind != Json::STRING) return "array";
      return "array of strings";
    default: return "null";
  }
}

// The documented members of kind in the order qmtlog(1) lists them.
std::vector<std::string> documented_order(const std::string& kind) {
  std::vector<std::string> order;
  std::istringstream manual(read_file(kManual));
  std::string line, previous, current;
  while (std::getline(manual, line)) {
    // Unlike documented_members this does not look for the section first. Any other line that
    // starts with ".S", be it a section or a subsection, ends the current kind, which keeps later
    // paragraphs out.
    if (line == ".SS Record objects") current = "record";
    else if (line == ".SS Damaged stretches") current = "skipped";
    else if (line == ".SS The error object") current = "error";
    else if (line.rfind(".S", 0) == 0) current.clear();
    if (current == kind && previous == ".TP" && line.rfind(".B ", 0) == 0) order.push_back(line.substr(3));
    previous = line;
  }
  return order;
}

// The names of the members of the compact object line, in the order written, nested
// ones named with dots.
std::vector<std::string> written_order(const std::string& line) {
  std::vector<std::string> names, path;
  std::string last_key;
  bool expect_key = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      // Finds the closing quote and steps over an escaped character, so \" does not end the
      // string. The scan then jumps to that quote, which hides braces, brackets and commas inside
      // a text from the branches below.
      std::size_t end = i + 1;
      for (; end < line.size() && line[end] != '"'; ++end)
        if (line[end] == '\\') ++end;
      // A string is a key when it follows "{" or a comma of an object; a string after a colon or
      // inside an array is a value and is passed over.
      if (expect_key) {
        last_key = line.substr(i + 1, end - i - 1);
        std::string name;
        for (const std::string& p : path) name += p + ".";
        names.push_back(name + last_key);
        expect_key = false;
      }
      i = end;
    } else if (c == '{') {
      // The outermost brace, at position 0 with nothing read yet, pushes nothing, so top-level
      // names get no prefix. Its closing brace finds path empty, which is why the pop further down
      // is guarded.
      if (!last_key.empty() || !path.empty() || i > 0) path.push_back(last_key);
      expect_key = true;
    } else if (c == '}') {
      if (!path.empty()) path.pop_back();
    } else if (c == ',') {
      expect_key = true;
    } else if (c == '[') {
      // The bracket is pushed as a marker, so that a comma can be told to stand in an array.
      path.push_back("[");
      expect_key = false;
    } else if (c == ']') {
      path.pop_back();
    }
    // Undoes what the comma branch set: between array elements the next string is another value,
    // not a key.
    if (c == ',' && !path.empty() && path.back() == "[") expect_key = false;
  }
  return names;
}

// The members of an object and of the objects in it, named with dots.
void add_members(const Json& object, const std::string& prefix, std::map<std::string, std::string>* out) {
  for (const auto& [key, value] : object.object) {
    std::string name = prefix + key;
    std::string type = type_of(value);
    auto [it, fresh] = out->emplace(name, type);
    EXPECT_EQ(it->second, type) << name << " changes its type";
    if (value.kind == Json::OBJECT) add_members(value, name + ".", out);
  }
}

class JsonContract : public Forms {
 protected:
  // Logs that together give every member: the example (every slot filled somewhere),
  // a generated log, one with a damaged stretch and one cut short.
  void SetUp() override {
    Forms::SetUp();
    generate(2000, "gen.log");
    std::string sample = read_file("sample.log");
    // The damage is four stray bytes put in after byte 115; the rest of the log follows unchanged,
    // so --resync has records to find behind them.
    write_file("damaged.log", sample.substr(0, 115) + "junk" + sample.substr(115));
    write_file("cut.log", sample.substr(0, 400));
  }
  // The output of every command that writes JSON, each as JSON Lines or as a stream of
  // indented objects.
  std::vector<Json> every_object() {
    // The mix is chosen so that optional members appear too: the label lab= brings "file",
    // --resync over damaged.log the skipped stretches, and cut.log the error object. Exit codes
    // are not checked here, as some of these logs are broken on purpose.
    const std::vector<std::vector<std::string>> lines = {
        {"dump", "--json", "sample.log"},
        {"dump", "--json", "gen.log"},
        {"dump", "--json", "lab=damaged.log", "--resync"},
        {"dump", "--json", "cut.log"},
        {"show", "--json", "sample.log", "gen.log"},
        {"show", "--format", "json", "--resync", "damaged.log"},
        {"show", "--json", "-n", "3", "-r", "cut.log"},
        {"show", "--json", "--rotated", "sample.log"},
    };
    const std::vector<std::vector<std::string>> streams = {
        {"dump", "--format", "json-pretty", "--resync", "damaged.log"},
        {"show", "--format", "json-pretty", "--resync", "damaged.log", "cut.log"},
    };
    std::vector<Json> all;
    for (const auto& args : lines) {
      RunResult r = qmtlog(args);
      for (Json& j : json_lines(r.out)) all.push_back(std::move(j));
    }
    for (const auto& args : streams) {
      RunResult r = qmtlog(args);
      for (Json& j : json_stream(r.out)) all.push_back(std::move(j));
    }
    return all;
  }
};

TEST_F(JsonContract, EveryLineOfEveryCommandIsStrictJson) {
  std::vector<Json> all = every_object();
  // gen.log is read by both dump and show, 2000 records each time, so together with the example
  // the total must pass 4000. Losing either run's records would fail here.
  EXPECT_GT(all.size(), 4000u);
  for (const Json& j : all) {
    EXPECT_EQ(j.kind, Json::OBJECT);
    EXPECT_EQ(j.at("version").number, 1);
  }
  // stats writes one object of its own, with fractions.
  for (const char* log : {"sample.log", "gen.log"}) {
    RunResult r = qmtlog({"stats", "--json", log});
    // The second argument lets the reader accept fractions, which the record forms above are not
    // granted.
    std::vector<Json> stats = json_lines(r.out, true);
    ASSERT_EQ(stats.size(), 1u) << log;
    EXPECT_EQ(stats[0].at("records").number, std::string(log) == "gen.log" ? 2000 : 4);
  }
  // The strict reader refuses what is no JSON, a key given twice too.
  for (const char* bad : {"{\"a\":1,\"a\":2}", "{\"a\":1,}", "{\"a\":\"\x01\"}", "{\"a\":1} x"}) {
    Json j;
    JsonReader reader(bad);
    EXPECT_FALSE(reader.read(&j)) << bad;
  }
}

// A record names its log where a label or several logs are given, and only there.
TEST_F(JsonContract, FileIsThereExactlyWhereRecordsNameTheirLog) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", "--json", "sample.log"}, std::vector<std::string>{"show", "--json", "sample.log"}})
    for (const Json& j : json_lines(qmtlog(args).out)) EXPECT_FALSE(j.has("file")) << args[0];
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", "--json", "lab=sample.log"},
                                               std::vector<std::string>{"show", "--json", "lab=sample.log"}}) {
    std::vector<Json> lines = json_lines(qmtlog(args).out);
    ASSERT_EQ(lines.size(), 4u);
    for (const Json& j : lines) EXPECT_EQ(qmt_test::utf8(j.at("file").string), "lab") << args[0];
  }
}

// Members come in the order qmtlog(1) lists them.
TEST_F(JsonContract, MembersAreWrittenInTheOrderListed) {
  std::string out = qmtlog({"dump", "--json", "lab=damaged.log", "--resync"}).out + qmtlog({"dump", "--json", "cut.log"}).out;
  std::set<std::string> kinds;
  for (const std::string& line : lines_of(out)) {
    // The kind is told by the first member written, so "skipped" and "error" have to come first in
    // their objects.
    std::string kind = line.rfind("{\"skipped\"", 0) == 0 ? "skipped" : line.rfind("{\"error\"", 0) == 0 ? "error" : "record";
    kinds.insert(kind);
    std::vector<std::string> order = documented_order(kind);
    std::vector<std::string> names = written_order(line);
    ASSERT_FALSE(names.empty()) << line;
    std::size_t at = 0;
    // Checks for a subsequence: at moves forward and never back, so members may be missing but not
    // swapped. With a, b, c listed, "a, c" passes, while "c, a" runs past the end at "a".
    for (const std::string& name : names) {
      while (at < order.size() && order[at] != name) ++at;
      ASSERT_LT(at, order.size()) << name << " out of order in " << line;
    }
  }
  EXPECT_EQ(kinds.size(), 3u);
}

TEST_F(JsonContract, TheManualListsExactlyTheMembersWritten) {
  Members documented = documented_members();
  ASSERT_EQ(documented.size(), 3u);
  // A fixed count: adding or removing a record member in the manual means changing this number as
  // well. It also catches a parser that silently misses entries.
  EXPECT_EQ(documented["record"].size(), 34u);
  Members written;
  for (const Json& j : every_object()) {
    std::string kind = j.has("skipped") ? "skipped" : j.has("error") ? "error" : "record";
    add_members(j, "", &written[kind]);
  }
  // The comparison runs both ways: first each written member must be documented with the same
  // type, then each documented one must have been written by some command. A new optional member
  // therefore needs a log or an option in every_object that brings it out.
  for (const auto& [kind, members] : written)
    for (const auto& [name, type] : members) {
      ASSERT_TRUE(documented[kind].count(name)) << kind << " member " << name << " is not in qmtlog(1)";
      EXPECT_EQ(documented[kind][name], type) << kind << " member " << name;
    }
  for (const auto& [kind, members] : documented)
    for (const auto& [name, type] : members)
      EXPECT_TRUE(written[kind].count(name)) << kind << " member " << name << " of qmtlog(1) is never written";
}

// ---- On a terminal ----

TEST(Pager, TheEnvironmentChoosesThePager) {
  struct Case {
    const char* own;
    const char* pager;
    std::string command;
  };
  // The tool's own variable wins whenever it is set, even when empty: {"", "more"} gives no pager
  // rather than more. A bare cat, with or without blanks around it, also means none, but "cat -v"
  // does something and is kept as a command.
  const std::vector<Case> cases = {
      {nullptr, nullptr, "less"},      {"most", "more", "most"}, {nullptr, "more -s", "more -s"},
      {"", "more", ""},                {"cat", "more", ""},      {"  cat  ", nullptr, ""},
      {nullptr, "", ""},               {"cat -v", nullptr, "cat -v"},
  };
  for (const Case& c : cases) {
    if (c.own) setenv("QMTLOG_PAGER", c.own, 1);
    else unsetenv("QMTLOG_PAGER");
    if (c.pager) setenv("PAGER", c.pager, 1);
    else unsetenv("PAGER");
    EXPECT_EQ(qmt_tools::pager_command("QMTLOG_PAGER"), c.command) << (c.own ? c.own : "-") << " " << (c.pager ? c.pager : "-");
  }
  unsetenv("QMTLOG_PAGER");
  unsetenv("PAGER");
  struct Colour {
    std::string command, less;
    bool shows;
  };
  // Colour needs both: a command whose base name is exactly less, so "lesser" does not count, and
  // R or r among its options or in LESS. LESS is accepted with dashes ("-X -R") or without
  // ("FRSXMK").
  const std::vector<Colour> colours = {
      {"less", "FRSXMK", true},     {"less", "FSX", false},      {"/usr/bin/less -R", "", true},
      {"less -r", "X", true},       {"less --use-color", "S", false}, {"most", "R", false},
      {"lesser", "R", false},       {"less", "-X -R", true},     {"", "R", false},
  };
  for (const Colour& c : colours)
    EXPECT_EQ(qmt_tools::pager_shows_colour(c.command, c.less), c.shows) << c.command << " LESS=" << c.less;
}

// While the pager runs it has standard output; afterwards the tool has its own back.
TEST_F(Forms, StandardOutputComesBackWhenThePagerEnds) {
  // What the test program has buffered must go out before descriptor 1 is switched, or it would
  // end up in own.txt. The duplicate in kept is what brings the real standard output back at the
  // end.
  std::fflush(stdout);
  int kept = dup(STDOUT_FILENO);
  int file = open("own.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  dup2(file, STDOUT_FILENO);
  close(file);
  qmt_tools::StandardOutput tool_output;  // std::cout buffered as in a tool
  ASSERT_TRUE(qmt_tools::pager_start("cat > '" + here("got.txt") + "'"));
  EXPECT_TRUE(qmt_tools::pager_running());
  // One line through stdio and one through std::cout: got.txt must hold them in this order, so the
  // two streams may not be buffered apart from each other.
  std::fputs("through the pager\n", stdout);
  std::cout << "and through std::cout\n";
  qmt_tools::pager_finish();
  EXPECT_FALSE(qmt_tools::pager_running());
  std::fputs("after it\n", stdout);
  // Flushed while descriptor 1 is still own.txt; after the dup2 below, the line would go to the
  // test's real output instead.
  std::fflush(stdout);
  dup2(kept, STDOUT_FILENO);
  close(kept);
  // Leaves the signal at its default action for the tests that follow, whatever the pager calls
  // set.
  std::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(read_file("got.txt"), "through the pager\nand through std::cout\n");
  EXPECT_EQ(read_file("own.txt"), "after it\n");
  EXPECT_FALSE(qmt_tools::pager_start(""));
}

TEST_F(Forms, OnATerminalThePagerGetsTheOutput) {
  std::string piped = qmtlog({"show", "sample.log"}).out;
  // This pager notes the LESS it was given and then copies its input, so one run shows both the
  // environment and the bytes passed on.
  std::string pager = "echo \"LESS=$LESS\" > '" + here("env.txt") + "'; cat > '" + here("got.txt") + "'";
  // PAGER=false would leave got.txt unwritten, so the test also proves that the tool's own
  // variable is preferred.
  RunResult shown = on_terminal({"show", "sample.log"}, {"QMTLOG_PAGER=" + pager, "PAGER=false"});
  EXPECT_EQ(shown.code, 0) << shown.out;
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(read_file("got.txt"), piped);
  EXPECT_EQ(read_file("env.txt"), "LESS=FRSXMK\n");
  // LESS as the user set it; PAGER where the tool's own variable is unset.
  unlink("got.txt");
  shown = on_terminal({"show", "--format", "cat", "sample.log"}, {"PAGER=" + pager, "LESS=X"});
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(read_file("got.txt"), read_file(kFixtures + "sample.cat"));
  EXPECT_EQ(read_file("env.txt"), "LESS=X\n");
  // No pager: --no-pager, an empty variable or cat, -f; the terminal shows the records.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> direct = {
      {{"show", "--no-pager", "sample.log"}, {"QMTLOG_PAGER=" + pager}},
      {{"show", "sample.log"}, {"QMTLOG_PAGER=", "PAGER=" + pager}},
      {{"show", "sample.log"}, {"QMTLOG_PAGER=cat", "PAGER=" + pager}},
      {{"show", "-f", "--rotated", "sample.log"}, {"QMTLOG_PAGER=" + pager}},
  };
  for (const auto& [args, env] : direct) {
    // The file is removed before each run, as its absence afterwards is the proof that no pager
    // ran. The runs have to end by themselves, -f included, because run_in_terminal reads until
    // the terminal is closed.
    unlink("got.txt");
    RunResult r = on_terminal(args, env);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(qmt_test::file_exists("got.txt")) << args[1];
    EXPECT_NE(r.out.find("QMT2354: The test run was stopped on request."), std::string::npos) << args[1] << r.out;
  }
}

// Without either variable the pager is less, found in PATH; where there is none the
// output still reaches the terminal.
TEST_F(Forms, WithoutAPagerVariableLessIsRun) {
  script("less", "echo \"LESS=$LESS\" > '" + here("env.txt") + "'; cat > '" + here("got.txt") + "'");
  // The test's directory stands first in PATH, so the script above is found before an installed
  // less. The system folders stay in because the script itself needs cat.
  RunResult r = on_terminal({"show", "--format", "cat", "sample.log"}, {"PATH=" + here("") + ":/usr/bin:/bin"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("got.txt"), read_file(kFixtures + "sample.cat"));
  EXPECT_EQ(read_file("env.txt"), "LESS=FRSXMK\n");
  // A folder that does not exist, so no less can be found. The tool still starts, as
  // run_in_terminal runs it by its path and does not search PATH.
  r = on_terminal({"show", "--format", "cat", "sample.log"}, {"PATH=" + here("nowhere")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, read_file(kFixtures + "sample.cat"));
  // Passed on whole, however many reads it takes.
  generate(300, "gen.log");
  std::string cat = qmtlog({"show", "--format", "cat", "gen.log"}).out;
  // Over 20000 bytes is more than four full reads of the 4096-byte buffer in run_in_terminal, so a
  // copy that stopped after its first block would show. The 4000 columns keep the terminal's width
  // out of the comparison.
  ASSERT_GT(cat.size(), 20000u);
  r = on_terminal({"show", "--format", "cat", "gen.log"}, {"PATH=" + here("nowhere"), "LC_ALL=C"}, 4000);
  EXPECT_EQ(r.out, cat);
}

TEST_F(Forms, ThroughThePagerTheTextsControlBytesAreStillShown) {
  make("record\nlocation server\nreturn-code 13\ncapture-time 2025-01-01T00:00:00Z\n"
       "primary 117 \"\\x1B]0;owned\\x07\" \"x\"\nsource \"m.cpp\" 1\ntrace main\n",
       "esc.log");
  std::string pager = "cat > '" + here("got.txt") + "'";
  for (const char* form : {"full", "short"}) {
    on_terminal({"show", "--format", form, "esc.log"}, {"QMTLOG_PAGER=" + pager, "LC_ALL=C"});
    std::string got = read_file("got.txt");
    // Looks for the text's own ESC ] in raw form, a sequence that would act on a terminal; the
    // next check makes sure the bytes were not just dropped but appear in \xHH form.
    EXPECT_EQ(got.find("\x1b]"), std::string::npos) << got;
    EXPECT_NE(got.find("\\x1B]0;owned\\x07"), std::string::npos) << got;
  }
}

TEST_F(Forms, APagerThatQuitsEndsTheToolQuietly) {
  generate(3000, "big.log");
  // head takes 100 bytes and leaves while most of the 3000 reports are still to be written, so the
  // tool's writes start to fail. It must take that as a normal end: code 0 and no message.
  // Standard error goes to the same terminal, so the empty output covers it too.
  std::string pager = "head -c 100 > '" + here("got.txt") + "'";
  RunResult r = on_terminal({"show", "big.log"}, {"QMTLOG_PAGER=" + pager});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("got.txt").size(), 100u);
}

TEST_F(Forms, ColoursGoToATerminalAsAskedAndNowhereElse) {
  // The expected start of the first record's fields: location and return code each in their own
  // colour, closed before the blank, and the message number plain.
  std::string coloured = std::string(kLocationColour) + "client\x1b[0m " + kCodeColour + "13\x1b[0m QMT0101";
  script("less", "cat > '" + here("got.txt") + "'");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool colour;
  };
  // Without --color the choice is auto. An empty NO_COLOR counts as not set, while "always"
  // overrides one that is set.
  const std::vector<Case> cases = {
      {{"--no-pager"}, {}, true},
      {{"--no-pager"}, {"NO_COLOR=1"}, false},
      {{"--no-pager"}, {"NO_COLOR="}, true},
      {{"--no-pager"}, {"TERM=dumb"}, false},
      {{"--no-pager", "--color=never"}, {}, false},
      {{"--no-pager", "--color", "always"}, {"NO_COLOR=1"}, true},
      {{"--no-pager", "--color=auto"}, {"NO_COLOR=yes"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"show", "--format", "short"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("sample.log");
    RunResult r = on_terminal(args, c.env);
    EXPECT_EQ(r.out.find(coloured) != std::string::npos, c.colour) << c.args.back() << "\n" << r.out;
    if (!c.colour) {
      // Stronger than not finding the expected piece: no escape byte at all may be left when
      // colour is off.
      EXPECT_EQ(r.out.find(0x1b), std::string::npos) << r.out;
    }
  }
  // Into the pager: only where it is less showing colour sequences.
  struct PagerCase {
    std::string pager;
    std::vector<std::string> env;
    bool colour;
  };
  // In the first case LESS is unset, so the tool's own FRSXMK applies, and its R allows colour.
  // LESS=SX has no R and turns colour off, until -R on the command line allows it again. The last
  // pager is not less, so it gets none.
  const std::vector<PagerCase> pagers = {
      {here("less"), {}, true},
      {here("less"), {"LESS=SX"}, false},
      {here("less") + " -R", {"LESS=SX"}, true},
      {"cat > '" + here("got.txt") + "'", {}, false},
  };
  for (const PagerCase& p : pagers) {
    std::vector<std::string> env = p.env;
    env.push_back("QMTLOG_PAGER=" + p.pager);
    on_terminal({"show", "--format", "short", "sample.log"}, env);
    std::string got = read_file("got.txt");
    EXPECT_EQ(got.find(coloured) != std::string::npos, p.colour) << p.pager << "\n" << got;
    if (!p.colour) {
      EXPECT_EQ(got.find(0x1b), std::string::npos) << got;
    }
  }
  // Into a file or a pipe, only when always.
  EXPECT_EQ(qmtlog({"show", "--format", "short", "sample.log"}).out.find('\x1b'), std::string::npos);
  EXPECT_NE(qmtlog({"show", "--format", "short", "--color=always", "sample.log"}).out.find(coloured), std::string::npos);
}

TEST_F(Forms, OnATerminalLinesAreCutToItsWidth) {
  std::vector<std::string> whole = lines_of(qmtlog({"show", "--format", "short", "sample.log"}).out);
  ASSERT_EQ(whole.size(), 4u);
  struct Case {
    unsigned short columns;
    std::vector<std::string> env;
    std::size_t width;
  };
  // COLUMNS goes before the terminal's own width, but just as a positive number: x, 0 and -5 are
  // ignored and the real width applies.
  const std::vector<Case> cases = {{60, {}, 60},
                                   {120, {}, 120},
                                   {60, {"COLUMNS=100"}, 100},
                                   {120, {"COLUMNS=x"}, 120},
                                   {60, {"COLUMNS=0"}, 60},
                                   {60, {"COLUMNS=-5"}, 60}};
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("LC_ALL=C.UTF-8");
    RunResult r = on_terminal({"show", "--no-pager", "--format", "short", "sample.log"}, env, c.columns);
    std::vector<std::string> shown = lines_of(r.out);
    ASSERT_EQ(shown.size(), whole.size()) << r.out;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      // The terminal run may colour its lines, so the sequences are taken out before the text is
      // compared with the plain output.
      std::string plain = std::regex_replace(shown[k], std::regex("\x1b\\[[0-9;]*m"), "");
      // This compares bytes with columns, which agrees as long as the example's lines hold
      // one-byte characters.
      if (whole[k].size() <= c.width) {
        EXPECT_EQ(plain, whole[k]);
        continue;
      }
      EXPECT_EQ(columns_of(plain), c.width) << plain;
      EXPECT_EQ(plain.substr(plain.size() - 3), "...");
      // What stands before the dots must be an unchanged beginning of the whole line: at width 60
      // that is its first 57 columns.
      EXPECT_EQ(whole[k].rfind(plain.substr(0, plain.size() - 3), 0), 0u) << plain;
    }
  }
  // Into a file the lines are whole, whatever COLUMNS says.
  EXPECT_EQ(lines_of(qmtlog({"show", "--format", "short", "sample.log"}, "TZ=UTC0 COLUMNS=60 ").out), whole);
}

}  // namespace
