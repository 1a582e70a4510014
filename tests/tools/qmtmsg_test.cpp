/*
 * Runs the qmtmsg program as a child process and judges it by its exit code, its two output
 * streams and the files it leaves behind. Sources go through compile, dump and compile again and
 * must give identical bytes, which are also compared with catalogs built independently by the test
 * helpers. Damaged sources, catalogs and command lines are then fed in, and each must fail with a
 * given code and message. Failure over the content of an input gives code 1, a malformed command
 * line gives 2. File names are mostly relative, so the helpers and the child must share one
 * working directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog/catalog_raw.h"
#include "catalog/copyrite.h"
#include "storage/convert.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/version.h"

namespace {

using qmt_test::catalog_body;
using qmt_test::catalog_file;
using qmt_test::file_exists;
using qmt_test::RawRecord;
using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::with_crc;
using qmt_test::write_file;

const std::string kQmtmsg = QMT_PROGRAM_DIR "/qmtmsg";

// Both helpers return the finished run without asserting anything, so the same call serves tests
// that expect success and tests that expect refusal.
class Qmtmsg : public qmt_test::TempDirTest {
 protected:
  RunResult qmtmsg(const std::vector<std::string>& args) { return qmt_test::run_program(kQmtmsg, args); }
  // The source is stored as in.src on each call, replacing the last one. Expected messages rely on
  // that name, as in "in.src:4:", and tests that leave out the second argument find the result in
  // out.msg.
  RunResult compile(const std::string& source, const std::string& out = "out.msg") {
    write_file("in.src", source);
    return qmtmsg({"compile", "in.src", "-o", out});
  }
};

// Out of order, without the sentinel, with every kind of escape, flag and continuation.
const char kSource[] =
    "# A test catalog.\n"
    "\n"
    "200 numbered \"Tab\\there, quote \\\" and backslash \\\\\"\n"
    "4 \"1000\"   # the version\n"
    "  # a comment inside an entry does not end it\n"
    "    \" continued\"\n"
    "7 show=9 \"bytes \\x1B\\xFF\\x7F and \\r\\n\" \"two texts on one line\"\n"
    "9 \"\"\n"
    "8 \"A%0\\nB %1 %2\"\n";

TEST_F(Qmtmsg, CompileDumpCompileGivesTheSameBytes) {
  RunResult r = compile(kSource, "first.msg");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "") << "a compile that succeeds says nothing";
  r = qmtmsg({"dump", "first.msg"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string dumped = r.out;
  // The leading newline ties the match to the start of a line, so "4" cannot match the end of a
  // longer number. The text shows that the comment between the two source lines did not break the
  // entry and that both pieces were joined.
  EXPECT_NE(dumped.find("\n4 \"1000 continued\"\n"), std::string::npos) << dumped;
  // The closing quote follows \r\n although the message goes on with "two texts on one line": dump
  // ends a piece after a line break in the text and puts the rest on a later line.
  EXPECT_NE(dumped.find("\n7 show=9 \"bytes \\x1B\\xFF\\x7F and \\r\\n\"\n"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("\n200 numbered \"Tab\\there, quote \\\" and backslash \\\\\"\n"), std::string::npos);
  EXPECT_NE(dumped.find("\n32000 \"\"\n"), std::string::npos) << "the sentinel was added";
  EXPECT_LT(dumped.find("\n4 "), dumped.find("\n7 ")) << "entries are sorted";
  // 9 before 200 proves numeric order, since sorting the numbers as text would put 200 first.
  EXPECT_LT(dumped.find("\n9 "), dumped.find("\n200 "));

  write_file("dumped.src", dumped);
  r = qmtmsg({"compile", "-o", "second.msg", "dumped.src"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file("second.msg"), read_file("first.msg"));
  r = qmtmsg({"dump", "second.msg"});
  // Comparison starts at the first line break because dump names its catalog in its opening line,
  // and first.msg and second.msg differ there by design.
  EXPECT_EQ(r.out.substr(r.out.find('\n')), dumped.substr(dumped.find('\n'))) << "the dump is stable";

  // The bytes are the library's catalog layout.
  const std::vector<RawRecord> expected = {
      {4, "1000 continued", 0},
      {7, "bytes \x1B\xFF\x7F and \r\ntwo texts on one line", 9},
      {8, "A%0\nB %1 %2", 0},
      {9, "", 0},
      {200, "Tab\there, quote \" and backslash \\", 1},
      {32000, "", 0},
  };
  // The third field of each record is its flag byte: "numbered" in the source gives 1, "show=9"
  // gives 9, and no flag gives 0. This check is needed besides the round trip, which would also
  // pass if compile and dump shared the same mistake about the layout.
  EXPECT_EQ(read_file("first.msg"), catalog_file(expected));
}

// Every value of the show flag goes through compile, dump and compile again unchanged.
TEST_F(Qmtmsg, EveryShowFlagValueSurvivesTheRoundTrip) {
  std::string source = "4 \"1000\"\n";
  std::vector<RawRecord> expected = {{4, "1000", 0}};
  for (int v = 0; v <= 255; ++v) {
    // Value v sits on message 100 + v, so the numbers run from 100 to 355, stay clear of the
    // version in message 4 and are already ascending, as the expected records must be.
    source += std::to_string(100 + v) + " show=" + std::to_string(v) + " \"t\"\n";
    expected.push_back({100 + v, "t", static_cast<std::uint8_t>(v)});
  }
  expected.push_back({32000, "", 0});
  RunResult r = compile(source, "first.msg");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file("first.msg"), catalog_file(expected));
  r = qmtmsg({"dump", "first.msg"});
  ASSERT_EQ(r.code, 0) << r.err;
  write_file("dumped.src", r.out);
  r = qmtmsg({"compile", "dumped.src", "--output=second.msg"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file("second.msg"), read_file("first.msg"));
  EXPECT_EQ(compile("5 show=256 \"t\"\n").code, 1) << "a flag above a byte is refused";
}

TEST_F(Qmtmsg, TheProjectsCatalogSurvivesTheRoundTrip) {
  // The option is spelled in several ways across these tests, "-o X", "-oX" and "--output=X",
  // before or after the source, so the round trips also cover the argument parser.
  RunResult r = qmtmsg({"compile", QMT_SOURCE_DIR "/messages/lqmt.src", "--output=again.msg"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file("again.msg"), read_file(QMT_PROGRAM_DIR "/lqmt.msg"));
  r = qmtmsg({"dump", QMT_PROGRAM_DIR "/lqmt.msg"});
  ASSERT_EQ(r.code, 0) << r.err;
  write_file("dumped.src", r.out);
  for (std::size_t start = 0, end; start < r.out.size(); start = end + 1) {
    end = r.out.find('\n', start);
    // Comment lines may be longer than the limit. For the others, end - start leaves out the line
    // break, so 78 counts visible characters only.
    if (r.out[start] != '#') {
      EXPECT_LE(end - start, 78u) << r.out.substr(start, end - start);
    }
  }
  r = qmtmsg({"compile", "dumped.src", "-oback.msg"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file("back.msg"), read_file(QMT_PROGRAM_DIR "/lqmt.msg"));
  r = qmtmsg({"check", QMT_PROGRAM_DIR "/lqmt.msg"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(": ok, "), std::string::npos);
}

TEST_F(Qmtmsg, RefusalsNameTheLineAndWriteNoCatalog) {
  const std::string v = "4 \"1000\"\n";
  struct Case {
    std::string source;
    std::string expected;  // on standard error
  } cases[] = {
      {v + "10 \"a\"\n\n10 \"b\"\n", "in.src:4: message 10 is defined twice (first at line 2)"},
      {v + "0 \"zero\"\n", "in.src:2: message number 0 is outside 1..32000"},
      {v + "32001 \"x\"\n", "in.src:2: message number 32001 is outside 1..32000"},
      {v + "4294967300 \"x\"\n", "in.src:2: expected a message number, found '4294967300'"},
      {v + "abc \"x\"\n", "in.src:2: expected a message number, found 'abc'"},
      {v + "-5 \"x\"\n", "in.src:2: expected a message number, found '-5'"},
      {"10 \"no version\"\n", "in.src:1: message 4, the catalog version, is missing before message 10"},
      {"", "in.src:1: message 4, the catalog version, is missing"},
      // Named where it belongs, not at the source's last line.
      {"# c\n20 \"b\"\n\n10 \"a\"\n\n# end\n", "in.src:4: message 4, the catalog version, is missing before message 10"},
      {"1 \"a\"\n3 \"c\"\n2 \"b\"\n\n", "in.src:2: message 4, the catalog version, is missing after message 3"},
      {v + "10 \"bad \\q\"\n", "in.src:2: unknown escape \\q"},
      {v + "10 \"zero \\x00\"\n", "in.src:2: escape \\x00: a catalog text cannot hold a zero byte"},
      {v + "10 \"short \\x4\"\n", "in.src:2: escape \\x needs two hexadecimal digits"},
      {v + "10 \"open\n", "in.src:2: text not closed by a quote"},
      {v + "10 \"tab\tinside\"\n", "in.src:2: control character in a text"},
      {v + "10 loud \"x\"\n", "in.src:2: unknown flag 'loud'"},
      {v + "10 show=256 \"x\"\n", "in.src:2: 'show=256': show= takes a number from 0 to 255"},
      {v + "10\n", "in.src:2: expected a text in double quotes"},
      {v + "10 \"x\" y\n", "in.src:2: unexpected characters after the text"},
      {v + "\n\"orphan\"\n", "in.src:3: text without a message number before it"},
      {v + "10 \"" + std::string(65280, 'x') + "\"\n", "in.src:2: text of message 10 has 65280 characters"},
  };
  for (const Case& c : cases) {
    // The output file exists before every run, so a compile that opened or emptied its target
    // before finding the error would be caught. Writing it anew keeps one failing case from
    // spoiling the next.
    write_file("out.msg", "untouched");
    RunResult r = compile(c.source);
    EXPECT_EQ(r.code, 1) << c.expected;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << "wanted: " << c.expected << "\ngot: " << r.err;
    EXPECT_EQ(read_file("out.msg"), "untouched") << c.expected;
  }
  // Every error is listed, not only the first; a long text just within the limit passes.
  RunResult r = compile("1 \"a\"\n1 \"b\"\n40000 \"c\"\n");
  EXPECT_NE(r.err.find("in.src:2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("in.src:3: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("in.src:1: message 4, the catalog version, is missing after message 1"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 errors; no catalog written"), std::string::npos) << r.err;
  std::remove("out.msg");
  // One character less than the refused 65280 in the table above, so the two together pin the
  // exact limit.
  EXPECT_EQ(compile(v + "10 \"" + std::string(65279, 'x') + "\"\n").code, 0);
}

TEST_F(Qmtmsg, TooManyMessagesForTheLoaderAreRefused) {
  std::string source = "4 \"1000\"\n";
  // 4078 messages from 10 to 4087, the version and the added sentinel make 4080, exactly the
  // maximum.
  for (int n = 10; n < 10 + 4078; ++n) source += std::to_string(n) + " \"m\"\n";
  EXPECT_EQ(compile(source).code, 0) << "4080 with the sentinel fit";
  source += "9000 \"one more\"\n";
  RunResult r = compile(source, "big.msg");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("in.src:4080: 4081 messages with the sentinel; a catalog holds at most 4080"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists("big.msg"));
}

// The catalog is built in a scratch folder first; one whose name the library cannot
// take fails the compile with its reason, and no catalog appears.
TEST_F(Qmtmsg, AScratchFolderWithATooLongNameWritesNoCatalog) {
  // The path has 351 characters, but neither part exceeds the usual 255 for a single name, so the
  // system can create the folders while the library's shorter limit is still passed.
  const std::string deep = std::string(200, 'a') + "/" + std::string(150, 'b');
  ASSERT_EQ(mkdir(std::string(200, 'a').c_str(), 0700), 0);
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  write_file("in.src", "4 \"1000\"\n");
  RunResult r = qmt_test::run_program(kQmtmsg, {"compile", "in.src", "-o", "out.msg"}, "TMPDIR=" + deep + " ");
  EXPECT_EQ(r.code, 1);
  // The whole of standard error is compared, so the message must name the catalog the user asked
  // for and not the scratch path that was too long.
  EXPECT_EQ(r.err, "qmtmsg: out.msg: cannot write the catalog: the file name is too long\n");
  EXPECT_FALSE(file_exists("out.msg"));
}

TEST_F(Qmtmsg, CheckSaysWhichRuleFailedAndWhere) {
  // Offsets in the table follow from these records. The first starts at byte 58, and a record
  // takes 4 bytes for its number, 3 around its text, the text and 1 flag byte: "1000" needs 12, so
  // the second starts at 70, the third at 81, and the file ends at 92.
  const std::vector<RawRecord> good = {{4, "1000", 0}, {10, "ten", 1}, {32000, "end", 0}};
  std::string flipped = catalog_file(good);
  // Byte 70 is the first byte of the second record's number. The CRC header is left as it was, so
  // it no longer fits the content.
  flipped[70] = static_cast<char>(flipped[70] ^ 0x20);
  std::string unterminated = catalog_body(good);
  // The last byte is the flag of the final record, so the one before it is the zero that ends the
  // text "end".
  unterminated[unterminated.size() - 2] = 'x';
  qmt_test::CatalogLayout bad_notice;
  bad_notice.notice = "Someone else's notice, quite different";
  // Where with_crc is applied, the header fits the altered body, so check gets past the CRC and
  // reaches the rule under test. A body cut to 70 bytes ends at file byte 74, right after the
  // second record's number. The cases starting with bytes 01 02 03 04 have a wrong CRC: a wrong
  // type or notice then gives "not a message catalog", while a wrong count alone still gives the
  // CRC message.
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {flipped, "c.msg: byte 0: CRC header"},
      {"ab", "c.msg: byte 0: shorter than its 4-byte CRC header"},
      {catalog_file(good, bad_notice), "c.msg: byte 4: notice is not this product family's"},
      {catalog_file(good, {.marker = "\x07\x14\x43\x1B"}), "c.msg: byte 49: marker is not 07 14 43 1A"},
      {catalog_file(good, {.type = 5}), "c.msg: byte 53: file type 5 is not 4"},
      {catalog_file(good, {.count = 0}), "c.msg: byte 54: record count is 0"},
      {catalog_file(good, {.count = 0xFFFFFFFFLL}), "c.msg: byte 54: record count -1 is negative"},
      {catalog_file(good, {.count = 4081}), "c.msg: byte 54: record count 4081 is above 4080"},
      {catalog_file(good, {.count = 4}), "c.msg: record 4 (byte 92): the file ends before the record, 1 of 4 records missing"},
      {with_crc(catalog_body(good).substr(0, 70)), "c.msg: record 2 (byte 70): the file ends inside a text"},
      {with_crc(unterminated), "c.msg: record 3 (byte 81): text of 3 characters lacks its zero terminator"},
      {catalog_file({{4, "1000", 0}, {10, std::string("t\0n", 3), 0}, {32000, "end", 0}}),
       "c.msg: record 2 (byte 70): text holds a zero byte"},
      {catalog_file({{4, "1000", 0}, {12, "b", 0}, {11, "a", 0}, {32000, "", 0}}),
       "c.msg: record 3 (byte 79): message 11 does not follow message 12 in ascending order"},
      {catalog_file({{4, "1000", 0}, {4, "1000", 0}, {32000, "", 0}}),
       "c.msg: record 2 (byte 70): message 4 does not follow message 4"},
      {catalog_file({{4, "1000", 0}, {10, "ten", 0}}), "c.msg: record 2 (byte 70): the last record is message 10"},
      {catalog_file({{4, "1001", 0}, {32000, "", 0}}), "c.msg: record 1 (byte 58): version (message 4) is \"1001\""},
      {catalog_file({{5, "x", 0}, {32000, "", 0}}),
       "c.msg: record 1 (byte 58): message 4, the catalog version, is missing before message 5"},
      {catalog_file({{3, "x", 0}}), "c.msg: byte 67: message 4, the catalog version, is missing"},
      // A file of another kind is named so, not called a damaged catalog; a catalog
      // damaged behind its header keeps its CRC verdict (flipped, above).
      {"root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n",
       "c.msg: byte 4: not a message catalog"},
      {"\x7f" "ELF\x02\x01\x01" + std::string(57, '\0'), "c.msg: byte 4: not a message catalog"},
      {"\x01\x02\x03\x04" + catalog_body(good, {.type = 5}), "c.msg: byte 4: not a message catalog"},
      {"\x01\x02\x03\x04" + catalog_body(good, bad_notice), "c.msg: byte 4: not a message catalog"},
      {"\x01\x02\x03\x04" + catalog_body(good, {.count = 0}), "c.msg: byte 0: CRC header"},
      {catalog_file({{4, "1000", 0}, {0x10000 + 10, "x", 0}, {32000, "", 0}}),
       "c.msg: record 2 (byte 70): message 65546 is outside 1..32000"},
      {with_crc(catalog_body(good) + "xyz"), "c.msg: byte 92: 3 bytes behind the last record"},
      {with_crc(catalog_body(good) + std::string(1, '\0')), "c.msg: byte 92: 1 byte behind the last record"},
  };
  for (const Case& c : cases) {
    write_file("c.msg", c.bytes);
    RunResult r = qmtmsg({"check", "c.msg"});
    EXPECT_EQ(r.code, 1) << c.expected;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << "wanted: " << c.expected << "\ngot: " << r.err;
    EXPECT_EQ(r.out, "") << c.expected;
  }
  write_file("c.msg", catalog_file(good));
  RunResult r = qmtmsg({"check", "c.msg"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "c.msg: ok, 3 messages, version 1000\n");
  // A catalog whose layout cannot be read is not dumped; one breaking only the rules is.
  write_file("c.msg", flipped);
  EXPECT_EQ(qmtmsg({"dump", "c.msg"}).code, 1);
  // This catalog breaks two rules of check, a version other than 1000 and no sentinel at the end,
  // yet its records can be read, so dump prints it.
  write_file("c.msg", catalog_file({{4, "1001", 0}, {10, "ten", 0}}));
  r = qmtmsg({"dump", "c.msg"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n4 \"1001\"\n"), std::string::npos);
}

// A notice that differs after the compared bytes comes back from dump and compile, and
// a catalog's name cannot put a line into the dump.
TEST_F(Qmtmsg, DumpCarriesTheNoticeAndEscapesTheCatalogsName) {
  qmt_test::CatalogLayout layout;
  // Only the first NOTICE_COMPARE_LENGTH characters must match for the loader. The tab and the
  // quotes after them need escapes in the dump, so the round trip covers those in a notice too.
  layout.notice = std::string(qmt::notice_get(), qmt::NOTICE_COMPARE_LENGTH) + " other words,\ta \"quote\"";
  // Written raw into the dump's opening comment, this name would end that line and begin a valid
  // entry for message 900, with the # hiding whatever follows.
  const std::string name = "cat\n900 \"injected\" #";
  write_file(name, catalog_file({{4, "1000", 0}, {32000, "", 0}}, layout));
  ASSERT_EQ(qmtmsg({"check", name}).code, 0);
  RunResult r = qmtmsg({"dump", name});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("\n900"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from cat\\n900 \\\"injected\\\" #.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nnotice \""), std::string::npos) << r.out;
  r = compile(r.out, "again.msg");
  ASSERT_EQ(r.code, 0) << r.err;
  // Equal bytes show that compile took the notice from the source, since the built-in one would
  // give a different catalog.
  EXPECT_EQ(read_file("again.msg"), read_file(name));
  // The built-in notice gives no notice line; a notice the loader refuses is not compiled.
  write_file("plain.msg", catalog_file({{4, "1000", 0}, {32000, "", 0}}));
  EXPECT_EQ(qmtmsg({"dump", "plain.msg"}).out.find("\nnotice"), std::string::npos);
  const std::string v = "4 \"1000\"\n";
  const std::pair<std::string, std::string> refusals[] = {
      {"notice \"Someone else's notice, quite different\"\n" + v, "in.src:1: the notice must begin with the 32"},
      {v + "notice \"" + std::string(qmt::notice_get()) + "\"\nnotice \"" + std::string(qmt::notice_get()) + "\"\n",
       "in.src:3: a second notice"},
      {v + "notice \"" + std::string(qmt::notice_get()) + "\"\n  \" more\"\n",
       "in.src:3: text without a message number before it"},
  };
  for (const auto& [source, error] : refusals) {
    r = compile(source, "refused.msg");
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 can match only at the start, so the error must be the first thing on
    // standard error.
    EXPECT_EQ(r.err.rfind(error, 0), 0u) << r.err;
    EXPECT_FALSE(file_exists("refused.msg"));
  }
}

// An endless input is refused once it is longer than any catalog, not read into memory.
TEST_F(Qmtmsg, AnInputLongerThanTheLargestCatalogIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // On Linux, character device 1, 5 is the one that returns zero bytes without end, so a reader
  // without a bound would never finish.
  ASSERT_EQ(mknod("zero", S_IFCHR | 0666, makedev(1, 5)), 0);
  // The CRC header, the longest notice, marker, type and count, then the most records
  // the loader holds, each a number, the longest text and its flag.
  const std::uint64_t largest =
      qmt::CATALOG_CRC_SIZE + qmt::CONVERT_STRING_OVERHEAD + qmt::CONVERT_MAX_STRING_LENGTH + qmt::RECORD_MARKER_SIZE +
      1 + 4 +
      std::uint64_t{qmt::CATALOG_MAX_RECORDS} * (4 + qmt::CONVERT_STRING_OVERHEAD + qmt::CATALOG_MAX_TEXT_LENGTH + 1);
  // A source is text: its reader stops at the first zero byte, long before any bound.
  struct Case {
    std::vector<std::string> args;
    std::string last_line;
  } cases[] = {
      {{"check", "zero"}, "qmtmsg: zero: longer than the largest catalog (" + std::to_string(largest) + " bytes)\n"},
      {{"dump", "zero"}, "qmtmsg: zero: longer than the largest catalog (" + std::to_string(largest) + " bytes)\n"},
      {{"compile", "zero", "-o", "x.msg"}, "qmtmsg: zero: a zero byte at byte 0: not a text file\n"},
  };
  for (const Case& c : cases) {
    RunResult r = qmtmsg(c.args);
    EXPECT_EQ(r.code, 1);
    // Without this check the subtraction below would wrap around for a short message and substr
    // would throw. Only the end of standard error is compared, so earlier lines do not matter.
    ASSERT_GE(r.err.size(), c.last_line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.last_line.size()), c.last_line);
  }
  EXPECT_FALSE(file_exists("x.msg"));
}

// Only \x00 is refused: an escape with one zero digit is a byte like any other.
TEST_F(Qmtmsg, EscapesWithAZeroDigitAreTaken) {
  RunResult r = compile("4 \"1000\"\n10 \"\\x10\\x01\\x0A\"\n", "esc.msg");
  ASSERT_EQ(r.code, 0) << r.err;
  r = qmtmsg({"dump", "esc.msg"});
  // The byte written as \x0A comes back as \n: dump uses the short form where there is one, so the
  // bytes survive a round trip but the spelling may not.
  EXPECT_NE(r.out.find("\n10 \"\\x10\\x01\\n\"\n"), std::string::npos) << r.out;
}

TEST_F(Qmtmsg, UsageErrorsAndHelp) {
  write_file("in.src", "4 \"1000\"\n");
  // Files such as a, b and other.src are never created, yet code 2 is expected, so the arguments
  // must be judged before any file is opened.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, "qmtmsg: no command given"},
      {{"build"}, "qmtmsg: unknown command 'build'"},
      {{"compile", "in.src"}, "qmtmsg: compile needs -o CATALOG"},
      {{"compile", "-o", "x.msg"}, "qmtmsg: compile needs a source file"},
      {{"compile", "in.src", "-o"}, "qmtmsg: option -o needs a catalog file name"},
      {{"compile", "in.src", "other.src", "-o", "x.msg"}, "compile takes one source"},
      {{"compile", "in.src", "-q", "-o", "x.msg"}, "qmtmsg: unknown option -q"},
      {{"compile", "in.src", "--output"}, "qmtmsg: option --output needs a catalog file name"},
      {{"compile", "in.src", "-o", "a.msg", "--output=b.msg"}, "qmtmsg: more than one --output"},
      {{"dump"}, "qmtmsg: dump needs a catalog file"},
      {{"check", "a", "b"}, "qmtmsg: check takes exactly one catalog file"},
      {{"check", "--bogus", "a"}, "qmtmsg: unknown option --bogus"},
      {{"check", "--help=x", "a"}, "qmtmsg: option --help takes no value"},
      {{"dump", "a", "-o", "b"}, "qmtmsg: dump takes no -o"},
  };
  for (const Case& c : cases) {
    RunResult r = qmtmsg(c.args);
    EXPECT_EQ(r.code, 2) << c.expected;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << "wanted: " << c.expected << "\ngot: " << r.err;
    EXPECT_NE(r.err.find("Try 'qmtmsg --help'."), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(file_exists("x.msg"));
  // The first element spells out its type because the loop cannot deduce one from bare braces.
  // Help wins even when the command's own arguments are missing.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"compile", "--help"}, {"dump", "-h"}}) {
    RunResult r = qmtmsg(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Usage: qmtmsg compile SOURCE -o CATALOG\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  RunResult r = qmtmsg({"--version"});
  EXPECT_EQ(r.out, std::string("qmtmsg ") + qmt::QMT_VERSION + "\n");
  EXPECT_EQ(r.code, 0);
  // The command line is well formed and in.src is valid, so the missing folder counts as a failed
  // run with code 1, not as a usage error with code 2.
  r = qmtmsg({"compile", "in.src", "-o", "no/such/dir/x.msg"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("qmtmsg: no/such/dir/x.msg: cannot make a new file beside it: No such file or directory"),
            std::string::npos)
      << r.err;
}

}  // namespace
