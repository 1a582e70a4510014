// The log tool as users run it: make, dump and check, their refusals and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/version.h"

namespace {

using qmt_test::be16;
using qmt_test::be32;
using qmt_test::field;
using qmt_test::file_exists;
using qmt_test::kMarker;
using qmt_test::RunResult;
using qmt_test::read_file;
using qmt_test::write_file;

// A full path built from the QMT_PROGRAM_DIR macro, so the program is found whatever the current
// directory is; the tests give their logs and descriptions by relative name.
const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";

RunResult qmtlog(const std::vector<std::string>& args) { return qmt_test::run_program(kQmtlog, args); }


// Fixture for the tests that need files. Its make() leaves in.desc behind and overwrites the one
// before, so a test that still needs an earlier description has to keep it under another name.
class Qmtlog : public qmt_test::TempDirTest {
 protected:
  // Makes LOG from the description text; the exit code. Standard error holds notes at most.
  int make(const std::string& description, const std::string& log) {
    write_file("in.desc", description);
    RunResult r = qmtlog({"make", "in.desc", "-o", log});
    // Walks standard error one finished line at a time, and each line has to be a note about a
    // message. Afterwards from stands just past the last line feed, so the check below also fails
    // on a tail without one. With empty output the loop does not run and 0 equals 0.
    std::size_t from = 0;
    for (std::size_t end; (end = r.err.find('\n', from)) != std::string::npos; from = end + 1)
      EXPECT_NE(r.err.substr(from, end - from).find(": note: message "), std::string::npos) << r.err;
    EXPECT_EQ(from, r.err.size()) << r.err;
    return r.code;
  }
};

// Twelve lines: seven for the first record, five for the second. Later tests count on this, both
// for line numbers and for the second entry starting at byte 41. The second record leaves out
// capture-time and trace, which exercises their defaults.
const char kTwoRecords[] =
    "record\n"
    "location client\n"
    "return-code 13\n"
    "capture-time 2000-08-18T14:05:09Z\n"
    "primary 101\n"
    "source \"\" 1023\n"
    "trace main\n"
    "record\n"
    "location server\n"
    "return-code 7\n"
    "primary 117 \"2\" \"No such file\"\n"
    "source \"&(#) file.cpp V1.0, 22-Dec-26\" 12\n";

TEST_F(Qmtlog, MakeWritesEntriesInTheLogFormat) {
  // ASSERT rather than EXPECT, since comparing bytes means nothing if no log was made.
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  // The first entry is the record layout's own example: 41 bytes with the marker.
  std::string first = kMarker + "\x02" + be32(0x399D4295) + be32(0) + be16(13) + be16(101) + be16(0) + be16(0) +
                      be16(0) + be16(0) + field("") + be32(1023) + be16(1) + field("main");
  // Guards the expected value itself: 4 marker bytes, 1 for the location, 8 for two times, 2 for
  // the return code, 4 for message 101 and its text count, 6 for three absent messages, 3 for the
  // empty source, 4 for the line, 2 for the trace count and 7 for "main" make 41.
  ASSERT_EQ(first.size(), 41u);
  // The omitted capture-time is stored as 0 and the omitted trace as a count of 0. Message 117 is
  // followed by its count of 2 and the two texts, while each of the three absent messages is a
  // bare 0 with no count after it.
  std::string second = kMarker + "\x03" + be32(0) + be32(0) + be16(7) + be16(117) + be16(2) + field("2") +
                       field("No such file") + be16(0) + be16(0) + be16(0) + field("&(#) file.cpp V1.0, 22-Dec-26") +
                       be32(12) + be16(0);
  EXPECT_EQ(read_file("a.log"), first + second);
  EXPECT_FALSE(file_exists("assert.err"));
}

// Descriptions whose logs must come back unchanged through dump and make.
const std::vector<std::string> kRoundTrips = {
    "",
    kTwoRecords,
    // Every field, escapes, an empty text and a negative line.
    "record\nlocation master\nreturn-code 255\ncapture-time -1\nreceive-time 2147483647\n"
    "primary 1000 \"a\\\\b \\\"q\\\"\\n\\t\\r\\x01\\x7F\\xFF\" \"\"\nadvanced -32768\ninfo 2353 x\n"
    "log 2355 \"9\"\nsource s -32768\ntrace \"with blank\" b c\n",
    // Nine texts filling the whole 512-byte buffer, and a trace of 40 names.
    "record\nlocation 1\nreturn-code 1\nprimary 5 " + std::string("a b c d e f g h ") + "\"" +
        std::string(512 - 8 * 2 - 1, 'z') + "\"\nsource x 1\ntrace" + [] {
          // Builds " n0" to " n39", exactly the 40 names a trace may hold; the refusal test uses
          // 41. The eight one-letter texts before it take 2 bytes each with their terminators, and
          // 495 z's with theirs take 496, which gives 16 + 496 = 512.
          std::string t;
          for (int i = 0; i < 40; ++i) t += " n" + std::to_string(i);
          return t;
        }() + "\n",
    // Comments, blank lines and indentation; a long source name.
    "# a comment\n\nrecord   # trailing comment\n  location console\n  return-code 16\n  info 2354\n"
    "  source \"" + std::string(5000, 's') + "\" 32767\n",
    "record\nlocation client\nreturn-code 2\ncapture-time 1901-12-13T20:45:52Z\nreceive-time 2038-01-19T03:14:07Z\n"
    "source a 1\n",
};

TEST_F(Qmtlog, MakeDumpMakeGivesTheSameBytes) {
  for (const std::string& description : kRoundTrips) {
    // Cut to 200 characters because one description carries a source name of 5000.
    SCOPED_TRACE(description.substr(0, 200));
    // The empty description must succeed too and leave a log that dump can open. The last
    // description holds the two ends of a signed 32-bit time, 1901-12-13T20:45:52Z and
    // 2038-01-19T03:14:07Z.
    ASSERT_EQ(make(description, "first.log"), 0);
    RunResult dump = qmtlog({"dump", "first.log"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    // The dump goes back in unedited, so its "# 1, byte 0" remarks must read as comments, and its
    // quoting and escapes must be ones make understands.
    ASSERT_EQ(make(dump.out, "second.log"), 0);
    EXPECT_EQ(read_file("second.log"), read_file("first.log"));
    // The text settles after one pass: a description may be laid out freely, but dumping the log
    // made from a dump prints that same dump.
    EXPECT_EQ(qmtlog({"dump", "second.log"}).out, dump.out);
    EXPECT_EQ(qmtlog({"check", "first.log"}).code, 0);
  }
}

// Every byte a text may hold goes through dump readably (line feed, tab, carriage return
// and the rest of the controls and bytes above ASCII as escapes) and back through make.
TEST_F(Qmtlog, EveryByteOfATextDumpsReadablyAndMakesTheSameLog) {
  std::string description = "record\nlocation client\nreturn-code 1\nprimary 5 \"";
  // Starts at 1 because a text cannot hold a zero byte. The 255 bytes and their terminator stay
  // well under the 512 allowed for the texts of one message.
  for (int b = 1; b < 256; ++b) {
    char piece[8];
    // Two digits each time, as make refuses a shorter \x escape. Byte 1 becomes \x01, four
    // characters and a terminator, which fits the 8 bytes of piece.
    std::snprintf(piece, sizeof piece, "\\x%02X", b);
    description += piece;
  }
  description += "\"\nsource x 1\n";
  ASSERT_EQ(make(description, "first.log"), 0);
  RunResult dump = qmtlog({"dump", "first.log"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  for (char c : dump.out) {
    // Where char is signed, byte 0xFF would otherwise be reported as -1 instead of 255.
    unsigned char u = static_cast<unsigned char>(c);
    // Line feeds are let through since they end the dump's own lines. A line feed of the text
    // printed raw would pass here too, but it would leave a quoted text open and fail in the make
    // below.
    EXPECT_TRUE(c == '\n' || (u >= 0x20 && u < 0x7F)) << "byte " << static_cast<int>(u) << " dumped as it is";
  }
  ASSERT_EQ(make(dump.out, "second.log"), 0);
  EXPECT_EQ(read_file("second.log"), read_file("first.log"));
}

TEST_F(Qmtlog, DumpPrintsEveryFieldReadably) {
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  RunResult dump = qmtlog({"dump", "a.log"});
  // Pins the layout exactly. Times that were not given print as 0, absent messages and an empty
  // trace print no line, trace names gain quotes, and a blank line closes each record. The number
  // after "byte" is the entry's offset in the log, hence 41 for the second.
  EXPECT_EQ(dump.out,
            "record  # 1, byte 0\nlocation client\nreturn-code 13\ncapture-time 2000-08-18T14:05:09Z\n"
            "receive-time 0\nprimary 101\nsource \"\" 1023\ntrace \"main\"\n\n"
            "record  # 2, byte 41\nlocation server\nreturn-code 7\ncapture-time 0\nreceive-time 0\n"
            "primary 117 \"2\" \"No such file\"\nsource \"&(#) file.cpp V1.0, 22-Dec-26\" 12\n\n");
}

// One faulty description and how its first error line must begin. The error starts with the line
// number and may stop short of the full message, as only a prefix is compared.
struct Refusal {
  std::string description;
  std::string error;  // after "in.desc:"
};

const std::vector<Refusal> kRefusals = {
    {"location client\n", "1: 'location' before the first 'record'"},
    {"record\nlocation client\nlocation server\n", "3: a second 'location' in this record"},
    {"record\n\nfoo 1\n", "3: unknown field 'foo'"},
    {"record\nlocation earth\n", "2: location must be console, client, server, master or a byte 0 to 255"},
    {"record\nlocation 256\n", "2: location must be"},
    {"record\nreturn-code -1\n", "2: return-code must be 0 to 255"},
    {"record\nreturn-code 256\n", "2: return-code must be 0 to 255"},
    {"record\nreturn-code 1 2\n", "2: 'return-code' takes 1 value"},
    {"record\ncapture-time 2000-02-30T00:00:00Z\n", "2: capture-time must be seconds since 1970"},
    {"record\ncapture-time 2000-01-01T00-00:00Z\n", "2: capture-time must be seconds since 1970"},
    {"record\nreceive-time 2147483648\n", "2: receive-time must be"},
    {"record\nprimary 1001\n", "2: message 1001 is not one a log may hold"},
    {"record\nprimary 2646\n", "2: message 2646 is not one a log may hold (1000 and below, 2353, 2354, 2355); "
     "'stored 2646' writes it"},
    {"record\nprimary stored\n", "2: 'primary' takes a message number"},
    {"record\nprimary x\n", "2: 'primary' takes a message number"},
    {"record\nprimary 0 a\n", "2: message 0 means no message and takes no texts"},
    {"record\nlog 5 1 2 3 4 5 6 7 8 9 10\n", "2: a message takes at most 9 replacement texts"},
    {"record\nadvanced 5 \"" + std::string(511, 'a') + "\" b\n", "2: the replacement texts take 514 bytes"},
    {"record\nsource x 32768\n", "2: the source line must be -32768 to 32767"},
    {"record\nsource x\n", "2: 'source' takes 2 values"},
    {"record\nprimary 5 \"open\n", "2: a quoted text is not closed"},
    {"record\nprimary 5 \"\\q\"\n", "2: unknown escape \\q"},
    {"record\nprimary 5 \"\\x00\"\n", "2: a text cannot hold a zero byte"},
    // A raw zero byte is refused as \x00 is, never a cut text.
    {"record\nprimary 5 \"a" + std::string(1, '\0') + "b\" \"c\"\n", "2: a text cannot hold a zero byte"},
    {"record\nreturn-code 1" + std::string(1, '\0') + "x\n", "2: a zero byte inside a word"},
    {"record\nprimary 5 \"\\x4\"\n", "2: \\x needs two hexadecimal digits"},
    {"record\nprimary 5 a\"b\n", "2: a quote inside a word"},
    {"record x\n", "1: 'record' takes no values"},
    {"record\nlocation client\nsource x 1\n\nrecord\n", "1: the record has no 'return-code'"},
    {"record\nlocation client\nreturn-code 1\nsource x 1\nrecord\nlocation client\nreturn-code 1\n",
     "5: the record has no 'source'"},
};

TEST_F(Qmtlog, BadDescriptionsAreRefusedWithTheirLineAndNoLog) {
  // Not a log at all, just known content: if a refused make touched its target, the comparison in
  // the loop would show it.
  write_file("old.log", "kept");
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.description.substr(0, 100));
    write_file("in.desc", c.description);
    RunResult r = qmtlog({"make", "in.desc", "-o", "old.log"});
    EXPECT_EQ(r.code, 1);
    // Only the start is compared, because most of these records also lack required fields and so
    // draw further errors after the one under test.
    EXPECT_EQ(r.err.rfind("in.desc:" + c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file("old.log"), "kept");
  }
  // The trace of 41 names.
  write_file("in.desc", "record\ntrace" + [] {
    std::string t;
    for (int i = 0; i < 41; ++i) t += " n";
    return t;
  }() + "\n");
  EXPECT_EQ(qmtlog({"make", "in.desc", "-o", "new.log"}).err,
            "in.desc:2: a call trace holds at most 40 names\nin.desc:1: the record has no 'location'\n"
            "qmtlog: 2 errors; no log written\n");
  EXPECT_FALSE(file_exists("new.log"));
}

// One pass names every fault, up to 20, each at its line; nothing is written.
TEST_F(Qmtlog, MakeListsEveryErrorOfADescription) {
  write_file("in.desc",
             "record\nlocation moon\nreturn-code 300\nsource x 1\n"
             "record\nlocation client\nreturn-code 1\nprimary 1 \"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" "
             "\"i\" \"j\"\nsource x 1\n"
             "record\nlocation client\ncolour red\n");
  RunResult r = qmtlog({"make", "in.desc", "-o", "new.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "in.desc:2: location must be console, client, server, master or a byte 0 to 255\n"
            "in.desc:3: return-code must be 0 to 255\n"
            "in.desc:8: a message takes at most 9 replacement texts\n"
            "in.desc:12: unknown field 'colour'\n"
            "in.desc:10: the record has no 'return-code'\n"
            "qmtlog: 5 errors; no log written\n");
  EXPECT_FALSE(file_exists("new.log"));
  std::string many;
  // Thirty faulty lines, more than the limit of 20, so the reading has to stop early.
  for (int k = 0; k < 30; ++k) many += "record 1\n";
  write_file("in.desc", many);
  r = qmtlog({"make", "in.desc", "-o", "new.log"});
  // Line 1 takes no values; each further line closes the record before it, which lacks
  // its fields; the twentieth fault ends the reading.
  std::string expected = "in.desc:1: 'record' takes no values\n";
  for (int k = 1; k <= 19; ++k) expected += "in.desc:" + std::to_string(k) + ": the record has no 'location'\n";
  EXPECT_EQ(r.err, expected + "qmtlog: 20 errors (the first ones); no log written\n");
  EXPECT_FALSE(file_exists("new.log"));
}

// Numbers the catalog lacks, as older endpoints wrote them, are written and noted; the
// range of the stored field is the limit.
TEST_F(Qmtlog, AMessageTheCatalogLacksIsWrittenWithANote) {
  // Message -1 is noted while 101, which the catalog has, draws nothing; the exact comparison
  // below proves both.
  write_file("in.desc", "record\nlocation client\nreturn-code 1\nprimary -1\ninfo 101\nsource x 1\n");
  RunResult r = qmtlog({"make", "in.desc", "-o", "new.log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "in.desc:4: note: message -1 is not in the catalog; it is written as it is\n");
  // The line feeds on both sides make this match a whole line. The number must come back with its
  // sign and not as 65535.
  EXPECT_NE(qmtlog({"dump", "new.log"}).out.find("\nprimary -1\n"), std::string::npos);
  // One below the smallest signed 16-bit value: past the range a number is an error, not a note.
  write_file("in.desc", "record\nlocation client\nreturn-code 1\nprimary -32769\nsource x 1\n");
  r = qmtlog({"make", "in.desc", "-o", "other.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("in.desc:4: 'primary' takes a message number from -32768 to 32767", 0), 0u) << r.err;
}

TEST_F(Qmtlog, AppendAddsToTheLogAndStandardInputServesAsDescription) {
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  std::string once = read_file("a.log");
  write_file("more.desc", kTwoRecords);
  // Run through the shell because the description arrives by redirection, with "-" standing for
  // standard input. The program path is quoted in case it holds blanks or other shell characters.
  int status = std::system((qmt_test::shell_quoted(kQmtlog) + " make - --append -o a.log <more.desc").c_str());
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file("a.log"), once + once);
  EXPECT_EQ(qmtlog({"check", "a.log"}).out, "a.log: 4 records, " + std::to_string(once.size() * 2) + " bytes, whole\n");
  // Without --append the log is made anew.
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  EXPECT_EQ(read_file("a.log"), once);
}

TEST_F(Qmtlog, AFailingWriteNamesTheRecordAndLeavesNoLog) {
  write_file("in.desc", kTwoRecords);
  // Without --append the new log is first made beside its target, so a missing directory already
  // fails at that step.
  RunResult r = qmtlog({"make", "in.desc", "-o", "no-such-dir/a.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no-such-dir/a.log: cannot make a new file beside it"), std::string::npos) << r.err;
  // With --append the failure comes from the library instead, and therefore reads differently from
  // the one above.
  r = qmtlog({"make", "in.desc", "--append", "-o", "no-such-dir/a.log"});
  EXPECT_EQ(r.code, 1);
  // The library's failure in the catalog's words: its return code, message and file.
  EXPECT_EQ(r.err.rfind("qmtlog: no-such-dir/a.log: no record appended:\nReturn code: 7\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("QMT0117: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File: no-such-dir/a.log\n"), std::string::npos) << r.err;
}

// What follows a first entry of 41 bytes: damage, at the same byte and for the same
// reason as the record printer stops, or a second record that reads with notes.
struct Tail {
  std::string tail;
  std::string reason;  // damage: the reason reported for the entry at byte 41
  std::string note;    // no damage: the note check gives (empty: none)
};

// Has to stay above kTails: at_byte reads it while that table is being initialized, and objects of
// one source file are initialized in order of definition.
const std::string kDamagedField = "QMT0114: The file is damaged or ends too early.";

// An entry without its marker, 37 bytes with the defaults, which equal the first record of
// kTwoRecords. A caller replaces one part with raw bytes to bend just that field. The primary part
// includes the text count and the texts. A zero location needs std::string(1, '\0'), since "\0"
// would convert to an empty string.
std::string entry_body(const std::string& location = "\x02", const std::string& rc = be16(13),
                       const std::string& primary = be16(101) + be16(0), const std::string& source = field(""),
                       const std::string& line = be32(1023), const std::string& trace = be16(1) + field("main")) {
  return location + be32(0x399D4295) + be32(0) + rc + primary + be16(0) + be16(0) + be16(0) + source + line + trace;
}

std::string unterminated(int length) {
  return " QMT0127: A text field (length " + std::to_string(length) + ") does not end in a zero byte.";
}

// The offset counts from the start of the file, so callers add the 41 bytes of the good entry to a
// position inside the second one.
std::string at_byte(int offset) { return "the entry cannot be read at byte " + std::to_string(offset) + ": " + kDamagedField; }

const std::vector<Tail> kTails = {
    {"\x07\x14", "", "2 bytes after the last record, too few for a record marker, are not read"},
    {"\x07\x14\x43\x1B",
     "no record marker here (found 07 14 43 1B): QMT0112: A record marker is missing. The file is damaged, or it is "
     "not a status log.",
     ""},
    {kMarker + entry_body().substr(0, 14), at_byte(41 + 18), ""},
    {kMarker + entry_body().substr(0, 36), at_byte(41 + 40), ""},
    {kMarker + entry_body("\x02", be16(13), be16(101) + be16(0), be16(2)), at_byte(41 + 27), ""},
    {kMarker + entry_body("\x02", be16(13), be16(101) + be16(0), be16(4) + "ab"), at_byte(41 + 29) + unterminated(1),
     ""},
    // A text longer than a slot's buffer is read shortened, and its terminator checked all the same.
    {kMarker + entry_body("\x02", be16(13), be16(5) + be16(1) + be16(603) + std::string(600, 'a') + "x"),
     at_byte(41 + 622) + unterminated(600), ""},
    {kMarker + entry_body("\x02", be16(13), be16(101) + be16(0), field(""), be32(1), be16(41)), at_byte(41 + 34),
     ""},
    // Odd but readable: the record printer prints them, check notes them.
    {kMarker + entry_body("\x09"), "", "record 2 at byte 41: the location 9 is not one of the four locations"},
    // The first and the last of the four locations take no note of their own.
    {kMarker + entry_body("\x01", be16(0x105)), "",
     "record 2 at byte 41: the return code field 261 has a high byte; shown as 5"},
    {kMarker + entry_body("\x04", be16(0)), "", "record 2 at byte 41: the return code 0 is no error"},
    {kMarker + entry_body("\x02", be16(0x105)), "",
     "record 2 at byte 41: the return code field 261 has a high byte; shown as 5"},
    {kMarker + entry_body("\x02", be16(13), be16(1500) + be16(0)), "",
     "record 2 at byte 41: the primary message 1500 is not one the log writer stores"},
    {kMarker + entry_body("\x02", be16(13), be16(5) + be16(10) + [] {
       std::string t;
       for (int k = 0; k < 10; ++k) t += field("t");
       return t;
     }()),
     "", "record 2 at byte 41: the primary message 5 has 10 replacement texts; the first 9 are shown"},
    {kMarker + entry_body("\x02", be16(13), be16(5) + be16(2) + field(std::string(300, 'a')) + field(std::string(300, 'b'))),
     "",
     "record 2 at byte 41: the primary message 5 has replacement texts of 602 bytes with their terminators, more "
     "than a slot's 512; they are shown shortened"},
    {kMarker + entry_body("\x02", be16(13), be16(101) + be16(0), field(""), be32(70000)), "",
     "record 2 at byte 41: the source line 70000 does not fit 16 bits; shown as 4464"},
    {kMarker + entry_body("\x02", be16(13), be16(2646) + be16(0)), "",
     "record 2 at byte 41: the primary message 2646 is an older number, shown as 2354"},
};

TEST_F(Qmtlog, CheckAndDumpStopWhereTheRecordPrinterStopsAndNoteOddFields) {
  ASSERT_EQ(make("record\nlocation client\nreturn-code 13\ncapture-time 2000-08-18T14:05:09Z\nprimary 101\n"
                 "source \"\" 1023\ntrace main\n",
                 "one.log"),
            0);
  std::string one = read_file("one.log");
  ASSERT_EQ(one, kMarker + entry_body());
  std::string first_dump = qmtlog({"dump", "one.log"}).out;
  for (const Tail& d : kTails) {
    SCOPED_TRACE(d.reason + d.note);
    write_file("bad.log", one + d.tail);
    RunResult check = qmtlog({"check", "bad.log"});
    RunResult dump = qmtlog({"dump", "bad.log"});
    EXPECT_FALSE(file_exists("assert.err"));
    if (!d.reason.empty()) {
      EXPECT_EQ(check.code, 1);
      EXPECT_EQ(check.out, "bad.log: 1 whole record, then a damaged entry at byte 41: " + d.reason + "\n");
      EXPECT_EQ(dump.code, 1);
      EXPECT_EQ(dump.out, first_dump);
      EXPECT_EQ(dump.err, "qmtlog: bad.log: damaged entry at byte 41 (record 2): " + d.reason + "\n");
      continue;
    }
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.err, "");
    EXPECT_NE(check.out.find("bad.log: note: " + d.note + "\n"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("four locations") != std::string::npos, d.note.find("four locations") != std::string::npos)
        << check.out;
    EXPECT_EQ(dump.code, 0);
    EXPECT_EQ(dump.err, "");
  }
}

// A slot's texts that take exactly its 512 bytes with their terminators are read whole and
// not noted; one byte more is read shortened, and noted.
TEST_F(Qmtlog, CheckNotesTextsOnlyPastASlotsRoom) {
  ASSERT_EQ(make("record\nlocation client\nreturn-code 13\nprimary 101\nsource \"\" 1023\ntrace main\n", "one.log"), 0);
  const std::string one = read_file("one.log");
  const std::string shortened = "the primary message 5 has replacement texts of ";
  for (std::size_t second : {210u, 211u}) {
    SCOPED_TRACE(second);
    write_file("two.log", one + kMarker +
                              entry_body("\x02", be16(13), be16(5) + be16(2) + field(std::string(300, 'a')) +
                                                               field(std::string(second, 'b'))));
    RunResult check = qmtlog({"check", "two.log"});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_EQ(check.out.find(shortened) != std::string::npos, second == 211u) << check.out;
  }
}

// The resync scan reads the log a piece at a time: a marker at the end of a piece, across
// two pieces or at the start of the next is found all the same, and no record is lost.
TEST_F(Qmtlog, ResyncFindsAMarkerWhereverItFallsInTheScanPieces) {
  const std::string one = kMarker + entry_body();
  // The scan starts at byte 42, the byte after the damaged entry's first; pieces are
  // 4096 bytes, the next beginning 3 bytes before the end of the last.
  for (int gap : {0, 4091, 4092, 4093, 4094, 4095, 4096, 8184, 8185, 8186, 8188, 8189}) {
    SCOPED_TRACE(gap);
    std::uint64_t skipped = 1 + static_cast<std::uint64_t>(gap);
    write_file("r.log", one + std::string(skipped, 'x') + one);
    RunResult r = qmtlog({"check", "--resync", "r.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("r.log: skipped " + std::to_string(skipped) + " bytes at byte 41: no record marker here", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("r.log: 2 whole records, 1 damaged stretch of " + std::to_string(skipped) + " bytes in all"),
              std::string::npos)
        << r.out;
  }
}

// Entries the library's writer could have written, its assertions aside: dump then make
// gives them back byte for byte.
const std::vector<std::pair<std::string, std::string>> kWriterForms = {
    {"source line 0", entry_body("\x02", be16(13), be16(101) + be16(0), field("x.cpp"), be32(0))},
    {"return code 0", entry_body("\x02", be16(0))},
    {"location 0", entry_body(std::string(1, '\0'))},
    {"old 2646", entry_body("\x02", be16(13), be16(2646) + be16(1) + field("t"))},
    {"old 2625", entry_body("\x02", be16(13), be16(2625) + be16(0))},
    {"old 1633", entry_body("\x02", be16(13), be16(1633) + be16(0))},
    {"old 1584", entry_body("\x02", be16(13), be16(1584) + be16(0))},
    {"old 2570", entry_body("\x02", be16(13), be16(2570) + be16(0))},
    {"old 2561", entry_body("\x02", be16(13), be16(2561) + be16(0))},
    {"not stored 1500", entry_body("\x02", be16(13), be16(1500) + be16(0))},
    {"negative -5", entry_body("\x02", be16(13), be16(0xFFFB) + be16(0))},
};

TEST_F(Qmtlog, DumpThenMakeGivesBackWhatTheWriterCouldHaveWritten) {
  // Each form must survive as stored, even a number that is shown as another one. For -5 the
  // stored field is 0xFFFB, the same 16 bits.
  for (const auto& [name, body] : kWriterForms) {
    SCOPED_TRACE(name);
    // An ordinary entry follows the unusual one, so a reader that misjudged the first one's length
    // would fail on the second.
    write_file("old.log", kMarker + body + kMarker + entry_body());
    RunResult dump = qmtlog({"dump", "old.log"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    ASSERT_EQ(make(dump.out, "again.log"), 0) << dump.out;
    EXPECT_EQ(read_file("again.log"), read_file("old.log")) << dump.out;
    EXPECT_FALSE(file_exists("assert.err"));
  }
  write_file("old.log", kMarker + entry_body("\x02", be16(13), be16(2646) + be16(0)));
  // Check speaks of 2646 as shown as 2354, but dump keeps the stored number behind the word
  // "stored". A plain "primary 2646" would be refused by make.
  EXPECT_NE(qmtlog({"dump", "old.log"}).out.find("\nprimary stored 2646\n"), std::string::npos);
}

// Entries beyond what the writer writes: dump shows them, make names the field.
const std::vector<std::pair<std::string, std::string>> kBeyondTheWriter = {
    {entry_body("\x02", be16(0x105)), "return-code must be 0 to 255"},
    {entry_body("\x02", be16(13), be16(101) + be16(0), field(""), be32(70000)), "the source line must be"},
    {entry_body("\x02", be16(13), be16(5) + be16(1) + field(std::string("a\0b", 3))),
     "a text cannot hold a zero byte"},
    {entry_body("\x02", be16(13), be16(5) + be16(2) + field(std::string(300, 'a')) + field(std::string(300, 'b'))),
     "the replacement texts take 602 bytes"},
};

TEST_F(Qmtlog, MakeNamesTheFieldOfADumpItCannotWrite) {
  // The zero byte inside a text is given with an explicit length of 3, as "a\0b" would otherwise
  // end after the a. The two texts of 300 take 301 bytes each with terminators, 602 in all.
  for (const auto& [body, error] : kBeyondTheWriter) {
    SCOPED_TRACE(error);
    write_file("odd.log", kMarker + body);
    RunResult dump = qmtlog({"dump", "odd.log"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    // Written by hand instead of through make(), which accepts only notes on standard error, while
    // an error is expected here.
    write_file("odd.desc", dump.out);
    RunResult r = qmtlog({"make", "odd.desc", "-o", "again.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("odd.desc:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists("again.log"));
  }
  // Uses the odd.log left by the last row of kBeyondTheWriter, the one with 602 bytes of texts, so
  // that row has to stay last.
  EXPECT_NE(qmtlog({"check", "odd.log"}).out.find("more than a slot's 512"), std::string::npos);
}

// A record too large for one entry, behind four good ones: --append adds nothing and
// names its line; the library never sees it, so no assertion report appears.
TEST_F(Qmtlog, AppendIsAllOrNothingAndNamesTheRecordThatDoesNotFit) {
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  std::string before = read_file("a.log");
  std::string description = std::string(kTwoRecords) + kTwoRecords + "record\nlocation client\nreturn-code 1\n"
                            "source \"" + std::string(65000, 'n') + "\" 1\ntrace \"" + std::string(400, 't') + "\"\n";
  write_file("big.desc", description);
  // Runs with and without --append. Both must leave a.log as it was: appending may not add the
  // four good records first, and making anew may not drop the old log.
  for (std::vector<std::string> args : {std::vector<std::string>{"--append"}, std::vector<std::string>{}}) {
    args.insert(args.begin(), {"make", "big.desc", "-o", "a.log"});
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "big.desc:25: the record does not fit one log entry of at most 65280 bytes\n");
    EXPECT_EQ(read_file("a.log"), before);
    EXPECT_FALSE(file_exists("assert.err"));
  }
}

// A log that arrives through a FIFO, which cannot be read twice, reads as from its file,
// whole and with a damaged tail.
TEST_F(Qmtlog, ALogThroughAFifoReadsAsFromItsFile) {
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  // Only 20 of the 37 body bytes follow the marker, so the third entry breaks off in the middle.
  write_file("bad.log", read_file("a.log") + kMarker + entry_body().substr(0, 20));
  ASSERT_EQ(mkfifo("p.fifo", 0600), 0);
  for (const char* log : {"a.log", "bad.log"}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"dump"}, {"dump", "--json"}, {"check"}}) {
      SCOPED_TRACE(std::string(log) + " " + args.back());
      args.push_back(log);
      RunResult from_file = qmtlog(args);
      args.back() = "p.fifo";
      // The cat must run in the background: opening a FIFO for writing blocks until a reader opens
      // it, and that reader is started only on the next line.
      ASSERT_EQ(std::system(("cat " + std::string(log) + " >p.fifo &").c_str()), 0);
      RunResult from_fifo = qmtlog(args);
      EXPECT_EQ(from_fifo.code, from_file.code);
      std::string shown = from_file.out, shown_err = from_file.err;
      for (std::string* text : {&shown, &shown_err})
        for (std::size_t at; (at = text->find(log)) != std::string::npos;) text->replace(at, std::string(log).size(), "p.fifo");
      EXPECT_EQ(from_fifo.out, shown);
      EXPECT_EQ(from_fifo.err, shown_err);
    }
  }
}

// Standard output into a file under a file-size limit: a failed write, reported, not the
// end of the process by the limit's signal.
TEST_F(Qmtlog, ADumpBeyondAFileSizeLimitIsAFailedWrite) {
  std::string description;
  // The pair dumps to roughly 300 bytes, so 60 copies give about 18,000, far more than the single
  // block that "ulimit -f 1" allows.
  for (int k = 0; k < 60; ++k) description += kTwoRecords;
  ASSERT_EQ(make(description, "a.log"), 0);
  RunResult r = qmt_test::run_program(kQmtlog, {"dump", "a.log"}, "ulimit -f 1; ");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qmtlog: standard output: write failed: File too large\n");
}

TEST_F(Qmtlog, CheckCountsAWholeLogAndAnEmptyOne) {
  // A file of zero bytes is a whole log with no records, not a damaged one.
  write_file("empty.log", "");
  EXPECT_EQ(qmtlog({"check", "empty.log"}).out, "empty.log: 0 records, 0 bytes, whole\n");
  ASSERT_EQ(make(kTwoRecords, "a.log"), 0);
  RunResult r = qmtlog({"check", "a.log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "a.log: 2 records, " + std::to_string(read_file("a.log").size()) + " bytes, whole\n");
  r = qmtlog({"check", "missing.log"});
  // A log that cannot be opened gives 1, the same code as damage; 2 is kept for wrong usage.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qmtlog: missing.log: cannot open: No such file or directory\n");
}

TEST_F(Qmtlog, UsageErrorsGoToStandardErrorWithCodeTwo) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command"},
      {{"frob"}, "unknown command frob"},
      {{"make", "in.desc"}, "make needs -o LOG"},
      {{"make", "-o"}, "option -o needs a log name"},
      {{"make", "in.desc", "--output"}, "option --output needs a log name"},
      {{"dump", "--json=yes", "a"}, "option --json takes no value"},
      {{"make", "in.desc", "-o", "a", "-o", "b"}, "more than one -o"},
      {{"make", "-o", "a.log"}, "make needs one description"},
      {{"dump"}, "dump needs one log"},
      {{"check", "a", "b"}, "check takes only one log"},
      {{"dump", "a", "--append"}, "dump takes only --json, --resync, --rotated and --format"},
      {{"check", "--json", "a"}, "check takes only --resync and --rotated"},
      {{"make", "in.desc", "-o", "a", "--json"}, "make takes no --json or --resync"},
      {{"check", "-x", "a"}, "unknown option -x"},
      {{"dump", "--", "-x", "--json"}, "dump takes only one log"},  // "--" ends the options
  };
  for (const auto& [args, problem] : cases) {
    SCOPED_TRACE(problem);
    RunResult r = qmtlog(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qmtlog: " + problem + "\nTry 'qmtlog --help'.\n");
  }
  RunResult version = qmtlog({"--version"});
  EXPECT_EQ(version.out, std::string("qmtlog ") + qmt::QMT_VERSION + "\n");
  EXPECT_EQ(version.code, 0);
  RunResult help = qmtlog({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: qmtlog make", 0), 0u);
}

TEST_F(Qmtlog, TheExampleLogIsMadeFromItsDescription) {
  // The build made it; the log kept in the sources is the same, and dumping gives back
  // a description that makes it again.
  std::string built = read_file(QMT_EXAMPLE_DIR "/sample.log");
  // Without this, two empty results would compare equal below and the test would prove nothing.
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built, read_file(QMT_SOURCE_DIR "/examples/sample.log"));
  RunResult check = qmtlog({"check", QMT_EXAMPLE_DIR "/sample.log"});
  EXPECT_EQ(check.code, 0);
  // Searched for and not compared whole, since the line begins with the log's path, which depends
  // on the build directory.
  EXPECT_NE(check.out.find(": 4 records, "), std::string::npos) << check.out;
  RunResult dump = qmtlog({"dump", QMT_EXAMPLE_DIR "/sample.log"});
  ASSERT_EQ(make(dump.out, "again.log"), 0);
  EXPECT_EQ(read_file("again.log"), built);
}

}  // namespace
