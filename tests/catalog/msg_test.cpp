/*
 * Checks the text side of the message catalog: numbers turned into finished texts, and typed
 * values turned into the replacement texts for markers such as %1. Most tests install a small
 * catalog in SetUp, call a loader or the list builder with a buffer, and compare the text, the
 * bytes behind the buffer and the number of assertion reports. Those reports collect in
 * assert.err, a state shared by the calls of a test, so loops over cases delete it before each
 * case. Standard error is captured around calls expected to report. Tests that count memory blocks
 * or swap catalogs unload or replace the installed one themselves.
 */
#include "catalog/msg.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/msgfile.h"
#include "diag/mem.h"
#include "tests/support/catalog_fixture.h"

namespace {

using qmt_test::CatalogTest;
using qmt_test::count_reports;
using qmt_test::StreamCapture;

// The numbers rise strictly, with gaps for the not-found tests, and a new entry has to keep that
// order because the lookup bisects. The last field asks for the number prefix: 42 and 43 hold the
// same text and differ in that field alone. "%0" suppresses the closing line feed, and in entry 50
// it also swallows the line feed stored right behind it.
const std::vector<qmt_test::CatalogRecord> kCatalog = {
    {-7, "Minus.", 1},       {4, "1000", 0},         {7, "Seven.", 1},
    {42, "Done.", 1},        {43, "Done.", 0},
    {50, "A%0\nB", 0},       {51, "end%0", 0},       {60, "x %1 y %2", 0},
    {61, "%10", 0},          {62, "100% sure", 0},   {70, "AB%0", 0},
    {80, "caf\xe9 %1 \xff%\x80", 0},                    {12345, "Five.", 1},
    {32000, "last", 0},
};

class Expansion : public CatalogTest {
 protected:
  // The base class is set up before the catalog goes in; a test that wants other tables unloads or
  // replaces these afterwards.
  void SetUp() override {
    CatalogTest::SetUp();
    qmt_test::install_catalog(kCatalog);
  }
};

// buffer_size is the size told to the function, not the real one, so a write behind it can be
// detected. Empty texts stand for a call with no replacement list at all.
struct ExpansionCase {
  int index;
  std::vector<const char*> texts;
  std::uint32_t buffer_size;
  const char* expected;
};

TEST_F(Expansion, MarkersPrefixAndNotFoundTexts) {
  // The expected text carries the number 999 and ends in its own line feed, which counts towards
  // the length checked next.
  const std::string not_found =
      "QMT0999: Message not found.  Check your product documentation and/or contact the Valmo Support Team.\n";
  // The buffer sizes below depend on this length. 101 characters and the zero byte need 102 bytes;
  // at 101 the function falls back to the bare "QMT0999", which needs 8, and at 7 only an empty
  // text is left.
  ASSERT_EQ(not_found.size(), 101u);
  // Number 60 shows three ways to treat markers: two texts fill both, one text turns %2 into
  // "***error***", and no list leaves "%1" and "%2" as they stand. Number 61 shows that a marker
  // has a single digit: "%10" with "r" is %1 followed by a plain 0, giving "r0". For -7 the prefix
  // prints 4294967296 - 7 = 4294967289.
  const ExpansionCase cases[] = {
      {43, {}, 100, "Done.\n"},
      {42, {}, 100, "QMT0042: Done.\n"},
      {12345, {}, 100, "QMT12345: Five.\n"},
      {7, {}, 100, "QMT0007: Seven.\n"},
      {-7, {}, 100, "QMT4294967289: Minus.\n"},  // the number as unsigned
      {50, {}, 100, "AB"},
      {51, {}, 100, "end"},
      {60, {"one", "two"}, 100, "x one y two\n"},
      {60, {"one"}, 100, "x one y ***error***\n"},
      {60, {}, 100, "x %1 y %2\n"},
      {61, {"r"}, 100, "r0\n"},
      {62, {"r"}, 100, "100% sure\n"},
      {80, {"r"}, 100, "caf\xe9 r \xff%\x80\n"},  // bytes above 127 are plain characters
      {999, {}, 102, not_found.c_str()},
      {999, {}, 101, "QMT0999"},
      {999, {}, 8, "QMT0999"},
      {999, {}, 7, ""},
      {999, {}, 1, ""},
      // An existing message is cut to the buffer and stays terminated.
      {60, {"one", "two"}, 6, "x one"},
      {42, {}, 5, "QMT0"},
  };
  for (const ExpansionCase& c : cases) {
    char buffer[200];
    // The '#' filling makes the byte just behind the announced size recognisable. The largest size
    // used is 102, so that byte lies inside the 200 of the array.
    std::memset(buffer, '#', sizeof buffer);
    // An empty vector is passed as an explicit null, because data() of an empty vector may or may
    // not be null and the null list is the case meant here.
    qmt::msg_load_external(static_cast<qmt::msg_index_t>(c.index), buffer, c.buffer_size,
                           c.texts.empty() ? nullptr : c.texts.data(), static_cast<std::uint32_t>(c.texts.size()));
    EXPECT_STREQ(buffer, c.expected) << "message " << c.index << " size " << c.buffer_size;
    EXPECT_EQ(buffer[c.buffer_size], '#') << "wrote past the buffer, message " << c.index;
  }
  EXPECT_EQ(count_reports(qmt_test::assert_file()), 0) << "a missing message is not reported by the expansion";
}

TEST_F(Expansion, BareTextComesWithoutMarkersAndMissingOnesAreReported) {
  EXPECT_STREQ(qmt::msg_load_ptr(4), "1000");
  EXPECT_STREQ(qmt::msg_load_ptr(50), "AB");
  EXPECT_STREQ(qmt::msg_load_ptr(42), "Done.") << "no prefix, no line feed";
  // No report may exist yet, so that what is read after the failing lookup below comes from that
  // lookup.
  EXPECT_EQ(count_reports(qmt_test::assert_file()), 0);

  // The lookup of 999 fails an assertion, unlike the expansion of a missing number. The caller
  // still gets a usable text, the fixed "QMT0000", while the number itself appears only in the
  // log.
  StreamCapture err(stderr);
  EXPECT_STREQ(qmt::msg_load_ptr(999), "QMT0000");
  err.finish();
  std::string report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: message != NULL || myassert_log(\"%d\", (int)index)\nLog was: 999\n"),
            std::string::npos)
      << report;
}

// A missing catalog differs from a missing number: the bare lookup gives the same "QMT0000", but
// without a report.
TEST_F(Expansion, WithoutCatalogEverythingDegradesSilently) {
  qmt_test::uninstall_catalog();
  EXPECT_STREQ(qmt::msg_load_ptr(4), "QMT0000");
  // Eight bytes hold exactly "QMT0042" and its zero byte.
  char buffer[8];
  qmt::msg_load_external(42, buffer, sizeof buffer, nullptr, 0);
  EXPECT_STREQ(buffer, "QMT0042");
  EXPECT_EQ(count_reports(qmt_test::assert_file()), 0);
}

TEST_F(Expansion, TablesKeepStoredTextAndShareWhereNoMarker) {
  // A plain linear search, independent of the bisection under test. It returns null for an absent
  // number and the checks below dereference the result, so they may only ask for numbers in
  // kCatalog.
  auto find = [](const qmt::msg_entry* table, int index) {
    for (std::uint32_t i = 0; i < qmt::msg_list_count; ++i)
      if (table[i].index == index) return &table[i];
    return static_cast<const qmt::msg_entry*>(nullptr);
  };
  EXPECT_STREQ(find(qmt::msg_list, 50)->text, "A%0\nB");
  EXPECT_STREQ(find(qmt::msg_list_no_0, 50)->text, "AB");
  EXPECT_STREQ(find(qmt::msg_list_no_0, 51)->text, "end");
  // EXPECT_EQ on char pointers compares addresses, not characters. Equal addresses show that a
  // text without "%0" is stored once for both tables; a text with it needs a stripped copy of its
  // own.
  EXPECT_EQ(find(qmt::msg_list, 62)->text, find(qmt::msg_list_no_0, 62)->text) << "no \"%0\": shared";
  EXPECT_NE(find(qmt::msg_list, 50)->text, find(qmt::msg_list_no_0, 50)->text);
}

TEST_F(Expansion, MissingNumbersBetweenAndBeyondEntriesAreNotFound) {
  // Bisection must find every entry and miss everything else, including negative numbers.
  for (const auto& r : kCatalog) EXPECT_STRNE(qmt::msg_load_ptr(static_cast<qmt::msg_index_t>(r.index)), "QMT0000");
  // Lookups of missing numbers report, so the stream is captured for the whole loop; here only the
  // returned text matters.
  StreamCapture err(stderr);
  // -5, 5, 44 and 20000 fall into gaps between entries. 32001 - 65536 is -33535, which lies before
  // the first entry, or becomes 32001, just behind the last one, where the index type is 16 bits
  // wide.
  for (int missing : {-5, 0, 3, 5, 44, 32001 - 65536, 20000})
    EXPECT_STREQ(qmt::msg_load_ptr(static_cast<qmt::msg_index_t>(missing)), "QMT0000") << missing;
  err.finish();
}

TEST_F(Expansion, OutOfMemoryForTheStrippedCopyIsReportedToTheCaller) {
  qmt::msgfile_unload();
  // Taken after the unload, so the count holds no catalog blocks and every later return to it
  // means that nothing of the tables is left.
  const std::int64_t live = qmt::mem_live_blocks();
  ASSERT_EQ(qmt::msgfile_tables_new(1), qmt::QMT_RC_OKAY);
  // The text comes from mem_alloc because the tables take it over and release it. Six bytes are
  // the five characters of "ab%0c" and the zero byte.
  auto* text = static_cast<char*>(qmt::mem_alloc(6, "test", 0));
  std::memcpy(text, "ab%0c", 6);
  // The next allocation fails. The text contains "%0", so adding it needs a second block for the
  // stripped form, and that is the one refused.
  qmt::mem_fail_nth(1);
  EXPECT_EQ(qmt::msgfile_add_record(0, 7, text, 0), qmt::QMT_RC_OUT_OF_MEMORY);
  qmt::mem_fail_nth(0);
  // The stored text belongs to the tables and is released with them.
  qmt::msgfile_unload();
  // Had the failed call dropped the text without releasing it, or released it twice, this count
  // would be off.
  EXPECT_EQ(qmt::mem_live_blocks(), live);
  // A table too large for one block is refused; when the second table fails, the first
  // is released too.
  EXPECT_EQ(qmt::msgfile_tables_new(5000), qmt::QMT_RC_OUT_OF_MEMORY);
  // The second allocation from here on fails: the first table is obtained, the second is not. The
  // unchanged block count below then proves that the first was given back.
  qmt::mem_fail_nth(2);
  EXPECT_EQ(qmt::msgfile_tables_new(3), qmt::QMT_RC_OUT_OF_MEMORY);
  qmt::mem_fail_nth(0);
  EXPECT_EQ(qmt::mem_live_blocks(), live);
}

TEST_F(Expansion, RecordPastTheTablesIsRefusedAndItsTextReleased) {
  // Two entries, so the valid positions are 0 and 1; the test uses the last valid one and the
  // first invalid one.
  ASSERT_EQ(qmt::msgfile_tables_new(2), qmt::QMT_RC_OKAY);
  auto* last = static_cast<char*>(qmt::mem_alloc(5, "test", 0));
  std::memcpy(last, "last", 5);
  EXPECT_EQ(qmt::msgfile_add_record(1, 9, last, 0), qmt::QMT_RC_OKAY) << "the last entry is inside";
  // Counted after the accepted text and before the next one is allocated. The refused text has to
  // bring the count back to this value.
  const std::int64_t live = qmt::mem_live_blocks();
  auto* past = static_cast<char*>(qmt::mem_alloc(5, "test", 0));
  std::memcpy(past, "past", 5);
  StreamCapture err(stderr);
  // The call takes over the text even when it fails, so a caller must not release it again after
  // an error.
  EXPECT_EQ(qmt::msgfile_add_record(2, 10, past, 0), qmt::QMT_RC_ERROR);
  err.finish();
  EXPECT_EQ(qmt::mem_live_blocks(), live) << "the refused text is released, not kept";
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: i < msg_list_count\n"), std::string::npos);
}

// Replacement lists ----------------------------------------------------------------

struct ReplaceCase {
  // Specifiers are separated by blanks; leading, trailing and repeated blanks give no empty
  // entries, as the row "  %s   %d  " shows. There is one expected text for each specifier, also
  // where its value is missing or unfit.
  const char* format;
  std::vector<qmt::msg_value> values;
  std::vector<std::string> texts;
  int reports;  // -1: at least one
};

// The catalog is needed here for "%m", whose value is the number of a message to be inserted as
// text.
class ReplaceList : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    qmt_test::install_catalog(kCatalog);
  }
};

TEST_F(ReplaceList, TypedValuesBecomeTexts) {
  // Grouping happens before precision and width: in "%5.3," 1000 becomes "1,000", the precision
  // cuts it to "1,0", and the width pads it to "  1,0". A value that does not fit leaves an empty
  // text instead of shortening the list, so later markers keep their places: "%d %s" with one
  // value gives "1" and "".
  const ReplaceCase cases[] = {
      {"%s %d %01d", {"text", 4, 2}, {"text", "4", "2"}, 0},
      {"  %s   %d  ", {"a", 1}, {"a", "1"}, 0},
      {"%,", {0u}, {"0"}, 0},
      {"%,", {999u}, {"999"}, 0},
      {"%,", {1000u}, {"1,000"}, 0},
      {"%,", {4294967295u}, {"4,294,967,295"}, 0},
      {"%10,", {1000u}, {"     1,000"}, 0},
      {"%-12,", {1000u}, {"1,000"}, 0},
      {"%5.3,", {1000u}, {"  1,0"}, 0},
      {"%, %,", {1000000, 7}, {"1,000,000", "7"}, 0},
      {"%5m", {qmt::msg_value::message(70)}, {"AB   "}, 0},
      {"%m", {qmt::msg_value::message(43)}, {"Done.\n"}, 0},
      {"%x %5.2f %c %hd %ld %lu", {255, 3.14159, 'A', 7, -5L, 4000000000UL}, {"ff", " 3.14", "A", "7", "-5", "4000000000"}, 0},
      {"%Lf %e %u", {1.5L, 2, 4000000000U}, {"1.500000", "2.000000e+00", "4000000000"}, 0},
      {"%-6s|", {"ab"}, {"ab    |"}, 1},  // text after the conversion is printed as it stands
      {"%d%n %d", {1, 2}, {"", "2"}, 2},   // unless it holds a further conversion
      {"%0d", {5}, {"5"}, 2},
      {"%%", {5}, {""}, -1},
      {"%n", {5}, {""}, -1},
      {"%C", {5}, {""}, 1},
      {"%*d", {5}, {""}, -1},
      {"%.*d", {5}, {""}, -1},         // a precision from a value never given
      {"%s", {5}, {""}, 1},            // an int where a text belongs
      {"%d", {"text"}, {""}, 1},       // a text where an int belongs
      {"%d", {5000000000LL}, {""}, 1}, // too large for an int
      {"%,", {-1}, {""}, 1},
      {"%d %s", {1}, {"1", ""}, 1},    // fewer values than specifiers
      {"%2147483648d", {1}, {""}, 2},  // a width the formatter cannot take
      // A long is 32 bits wide: negative values print as their 32-bit pattern.
      {"%lu %lx %ld", {-1L, -1L, -2147483648L}, {"4294967295", "ffffffff", "-2147483648"}, 0},
      {"%ld", {5000000000L}, {""}, 1},
      {"%lu", {4294967296UL}, {""}, 1},
      {"%m %m", {70L, 43u}, {"AB", "Done.\n"}, 0},  // any integer kind names a message
      {"%m", {70000}, {""}, 1},
  };
  for (const ReplaceCase& c : cases) {
    // Reports are appended across calls, so the file is deleted to count those of this case alone.
    std::remove("assert.err");
    char buffer[512];
    char* list[qmt::MSG_MAX_REPLACEMENTS];
    // A count that no case expects, so a call that fails to set it is noticed.
    std::uint32_t count = 99;
    StreamCapture err(stderr);
    qmt::msg_build_replace_list(c.format, qmt::msg_values(c.values), list, &count, buffer, sizeof buffer);
    err.finish();
    // A fatal check, since the loop below indexes the expected texts with this count.
    ASSERT_EQ(count, c.texts.size()) << c.format;
    // The comparison with a std::string is by content; comparing two char pointers would compare
    // addresses.
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(list[k], std::string(c.texts[k])) << c.format << " #" << k;
    int reports = count_reports(qmt_test::assert_file());
    if (c.reports < 0)
      EXPECT_GT(reports, 0) << c.format;
    else
      EXPECT_EQ(reports, c.reports) << c.format << "\n" << qmt_test::assert_file();
  }
}

// One row per conversion letter and size modifier with a value of its kind, then flags,
// widths and precisions at their bounds, and per value family a kind that does not fit.
struct ConversionCase {
  // The same specifier goes to both the parser and the list builder, so each row ties the parsed
  // type and width to the text printed from them.
  const char* specifier;
  qmt::msg_value value;
  qmt::msg_repl_type type;
  std::uint32_t width;
  std::string text;
  // Reports of building the list, which include those of parsing the specifier.
  int reports;
};

TEST_F(ReplaceList, EachConversionPrintsItsValueKind) {
  // Some values are worked out by hand. "%hd" keeps 16 bits, so 40000 prints as 40000 - 65536 =
  // -25536. "%+6.2f" declares width 7, the 6 plus one for the sign. 9007199254740993 is 2^53 + 1,
  // the first whole number a double cannot hold, so it is refused where 2^53 passes. Texts of 511
  // characters are those that fill the 512-byte buffer up to its zero byte.
  const ConversionCase cases[] = {
      {"%d", -7, qmt::MSG_REPL_INT, 0, "-7", 0},
      {"%i", 12, qmt::MSG_REPL_INT, 0, "12", 0},
      {"%o", 8, qmt::MSG_REPL_INT, 0, "10", 0},
      {"%u", 4000000000u, qmt::MSG_REPL_INT, 0, "4000000000", 0},
      {"%x", 4000000000u, qmt::MSG_REPL_INT, 0, "ee6b2800", 0},
      {"%X", 0xbeef, qmt::MSG_REPL_INT, 0, "BEEF", 0},
      {"%e", 1.5, qmt::MSG_REPL_DOUBLE, 0, "1.500000e+00", 0},
      {"%f", 0.25, qmt::MSG_REPL_DOUBLE, 0, "0.250000", 0},
      {"%g", 0.5, qmt::MSG_REPL_DOUBLE, 0, "0.5", 0},
      {"%E", 2.0, qmt::MSG_REPL_DOUBLE, 0, "2.000000E+00", 0},
      {"%G", 1e-10, qmt::MSG_REPL_DOUBLE, 0, "1E-10", 0},
      {"%c", 'q', qmt::MSG_REPL_CHAR, 0, "q", 0},
      {"%c", 0x141, qmt::MSG_REPL_CHAR, 0, "A", 0},  // the low byte is the character
      {"%p", static_cast<const void*>(nullptr), qmt::MSG_REPL_POINTER, 0, "(nil)", 0},
      {"%s", "txt", qmt::MSG_REPL_STRING, 0, "txt", 0},
      {"%s", static_cast<const char*>(nullptr), qmt::MSG_REPL_STRING, 0, "(null)", 0},
      {"%,", 1234567u, qmt::MSG_REPL_GROUPED, 0, "1,234,567", 0},
      {"%m", qmt::msg_value::message(70), qmt::MSG_REPL_MESSAGE, 0, "AB", 0},
      {"%hd", 40000, qmt::MSG_REPL_SHORT, 0, "-25536", 0},
      {"%hx", 0x12345, qmt::MSG_REPL_SHORT, 0, "2345", 0},
      {"%ld", -2147483647L, qmt::MSG_REPL_LONG, 0, "-2147483647", 0},
      {"%lX", 4294967295UL, qmt::MSG_REPL_LONG, 0, "FFFFFFFF", 0},
      {"%Le", 0.5L, qmt::MSG_REPL_LONG_DOUBLE, 0, "5.000000e-01", 0},
      {"%LG", 3.0L, qmt::MSG_REPL_LONG_DOUBLE, 0, "3", 0},
      // Flags add to the declared width; "-" adds nothing. (A blank flag cannot stand in
      // a blank-separated format; the grammar table has it.)
      {"%+d", 5, qmt::MSG_REPL_INT, 1, "+5", 0},
      {"%#o", 8, qmt::MSG_REPL_INT, 2, "010", 0},
      {"%-4d", 5, qmt::MSG_REPL_INT, 4, "5   ", 0},
      {"%+6.2f", 3.14159, qmt::MSG_REPL_DOUBLE, 7, " +3.14", 0},
      {"%.3s", "abcdef", qmt::MSG_REPL_STRING, 0, "abc", 0},
      {"%-5m", qmt::msg_value::message(70), qmt::MSG_REPL_MESSAGE, 5, "AB   ", 0},
      // Text after the conversion: reported, and printed with the specifier as written
      // unless it holds a further conversion.
      {"%dx", 42, qmt::MSG_REPL_INT, 0, "42x", 1},
      {"%5sab", "x", qmt::MSG_REPL_STRING, 5, "    xab", 1},
      {"%d%n", 42, qmt::MSG_REPL_INT, 0, "", 2},
      {"%dx%%", 42, qmt::MSG_REPL_INT, 0, "", 2},
      {"%,x", 1000u, qmt::MSG_REPL_GROUPED, 0, "1,000", 1},
      // Widths and precisions have any number of digits; the width counts whole (saturating),
      // and what the formatter cannot take (above INT_MAX) gives an empty text.
      {"%.99999d", 1, qmt::MSG_REPL_INT, 0, std::string(511, '0'), 0},
      {"%.100000d", 1, qmt::MSG_REPL_INT, 0, std::string(511, '0'), 0},
      {"%.0000003d", 1, qmt::MSG_REPL_INT, 0, "001", 0},
      {"%.2147483648d", 1, qmt::MSG_REPL_INT, 0, "", 1},
      {"%99999d", 1, qmt::MSG_REPL_INT, 99999, std::string(511, ' '), 1},
      {"%1234567d", 1, qmt::MSG_REPL_INT, 1234567, std::string(511, ' '), 1},
      {"%2147483648d", 1, qmt::MSG_REPL_INT, 2147483648u, "", 2},
      {"%+4294967295d", 1, qmt::MSG_REPL_INT, 4294967295u, "", 2},
      {"%99999999999999999999d", 1, qmt::MSG_REPL_INT, 4294967295u, "", 2},
      {"%0000012d", 1, qmt::MSG_REPL_INT, 12, "000000000001", 0},  // the zeros pad but do not count
      // A message needs no printable specifier: it never reaches the formatter.
      {"%3.100000m", qmt::msg_value::message(70), qmt::MSG_REPL_MESSAGE, 3, "AB ", 0},
      // Kinds converted without loss.
      {"%f", 2, qmt::MSG_REPL_DOUBLE, 0, "2.000000", 0},
      {"%f", 1.5L, qmt::MSG_REPL_DOUBLE, 0, "1.500000", 0},
      {"%f", 9007199254740992LL, qmt::MSG_REPL_DOUBLE, 0, "9007199254740992.000000", 0},
      {"%Lf", 2.5, qmt::MSG_REPL_LONG_DOUBLE, 0, "2.500000", 0},
      {"%Lf", -3, qmt::MSG_REPL_LONG_DOUBLE, 0, "-3.000000", 0},
      {"%d", 'A', qmt::MSG_REPL_INT, 0, "65", 0},
      {"%d", 2147483647u, qmt::MSG_REPL_INT, 0, "2147483647", 0},
      {"%d", -2147483648LL, qmt::MSG_REPL_INT, 0, "-2147483648", 0},
      {"%u", -1, qmt::MSG_REPL_INT, 0, "4294967295", 0},
      {"%ld", 2147483647UL, qmt::MSG_REPL_LONG, 0, "2147483647", 0},
      {"%,", 4294967295LL, qmt::MSG_REPL_GROUPED, 0, "4,294,967,295", 0},
      {"%m", 70, qmt::MSG_REPL_MESSAGE, 0, "AB", 0},
      {"%m", 32767, qmt::MSG_REPL_MESSAGE, 0,
       "QMT32767: Message not found.  Check your product documentation and/or contact the Valmo Support Team.\n", 0},
      // A kind that does not fit its family: an empty text and one report.
      {"%d", 2.0, qmt::MSG_REPL_INT, 0, "", 1},
      {"%d", 2147483648u, qmt::MSG_REPL_INT, 0, "", 1},
      {"%i", 2147483648u, qmt::MSG_REPL_INT, 0, "", 1},
      {"%li", 2147483648UL, qmt::MSG_REPL_LONG, 0, "", 1},
      {"%d", -2147483649LL, qmt::MSG_REPL_INT, 0, "", 1},
      {"%hd", "x", qmt::MSG_REPL_SHORT, 0, "", 1},
      {"%ld", 2147483648UL, qmt::MSG_REPL_LONG, 0, "", 1},
      {"%ld", -2147483649LL, qmt::MSG_REPL_LONG, 0, "", 1},
      {"%ld", 1.0, qmt::MSG_REPL_LONG, 0, "", 1},
      {"%Lf", "x", qmt::MSG_REPL_LONG_DOUBLE, 0, "", 1},
      {"%f", "x", qmt::MSG_REPL_DOUBLE, 0, "", 1},
      {"%f", 0.1L, qmt::MSG_REPL_DOUBLE, 0, "", 1},  // not exact as a double
      {"%f", 9007199254740993LL, qmt::MSG_REPL_DOUBLE, 0, "", 1},
      {"%f", -9007199254740993LL, qmt::MSG_REPL_DOUBLE, 0, "", 1},
      {"%c", 1.0, qmt::MSG_REPL_CHAR, 0, "", 1},
      {"%p", 5, qmt::MSG_REPL_POINTER, 0, "", 1},
      {"%s", static_cast<const void*>(nullptr), qmt::MSG_REPL_STRING, 0, "", 1},
      {"%,", 4294967296LL, qmt::MSG_REPL_GROUPED, 0, "", 1},
      {"%,", "x", qmt::MSG_REPL_GROUPED, 0, "", 1},
      {"%m", 32768, qmt::MSG_REPL_MESSAGE, 0, "", 1},
      {"%m", -32769, qmt::MSG_REPL_MESSAGE, 0, "", 1},
      {"%m", "x", qmt::MSG_REPL_MESSAGE, 0, "", 1},
      // A size modifier with a letter the formatter does not take for it.
      {"%hf", 1, qmt::MSG_REPL_SHORT, 0, "", 1},
      {"%Ld", 1, qmt::MSG_REPL_LONG_DOUBLE, 0, "", 1},
      // Bytes above 127 are negative as plain chars: no letter, no type.
      {"%\xe9", 1, qmt::MSG_REPL_NONE, 0, "", 4},
      {"%\xb5" "d", 1, qmt::MSG_REPL_NONE, 0, "", 5},
      {"%5\xff", 1, qmt::MSG_REPL_NONE, 5, "", 4},
      {"%l\x80", 1, qmt::MSG_REPL_LONG, 0, "", 1},
  };
  for (const ConversionCase& c : cases) {
    std::remove("assert.err");
    std::uint32_t width = 99;
    // Like the width of 99, a start value that no row expects, so an output left unset fails the
    // comparison.
    qmt::msg_repl_type type = qmt::MSG_REPL_WIDE_CHAR;
    char buffer[512];
    std::memset(buffer, '#', sizeof buffer);
    char* list[qmt::MSG_MAX_REPLACEMENTS];
    std::uint32_t count = 0;
    StreamCapture err(stderr);
    // Parsed alone first, so its reports can be counted apart from those of the full conversion.
    qmt::msg_get_format_info(c.specifier, &width, &type);
    int info_reports = count_reports(qmt_test::assert_file());
    // Deleted again, otherwise the reports of parsing alone would be added to those of the list
    // builder.
    std::remove("assert.err");
    qmt::msg_build_replace_list(c.specifier, qmt::msg_values(&c.value, 1), list, &count, buffer, sizeof buffer);
    err.finish();
    EXPECT_EQ(type, c.type) << c.specifier;
    EXPECT_EQ(width, c.width) << c.specifier;
    EXPECT_EQ(count, 1u) << c.specifier;
    // With any other count list[0] may be unset, and the check above does not stop the loop.
    if (count == 1) {
      EXPECT_EQ(list[0], c.text) << c.specifier;
    }
    int reports = count_reports(qmt_test::assert_file());
    EXPECT_EQ(reports, c.reports) << c.specifier << "\n" << qmt_test::assert_file();
    // Building a list must not hide a complaint that parsing the specifier alone would raise.
    EXPECT_LE(info_reports, reports) << c.specifier;
  }
}

// "%s", "%d" and "%ld" are printed without the formatter: the texts, also cut to a small
// buffer, are the formatter's.
TEST_F(ReplaceList, PlainSpecifiersPrintTheFormattersTextAtEveryRoom) {
  // A named string, so that the pointer taken by c_str() below stays valid for the whole test.
  const std::string long_text(40, 't');
  struct Case {
    const char* specifier;
    qmt::msg_value value;
    std::string expected;
  };
  // The smallest values matter because their magnitude is one more than the largest positive
  // value, so digits cannot be made by simply negating the number in its own type.
  const Case cases[] = {
      {"%d", 0, "0"},
      {"%d", 7, "7"},
      {"%d", -7, "-7"},
      {"%d", 1234567, "1234567"},
      {"%d", INT_MAX, std::to_string(INT_MAX)},
      {"%d", INT_MIN, std::to_string(INT_MIN)},
      {"%ld", 16L, "16"},
      {"%ld", -1L, "-1"},
      {"%ld", static_cast<long>(INT32_MAX), std::to_string(INT32_MAX)},
      {"%ld", static_cast<long>(INT32_MIN), std::to_string(INT32_MIN)},
      {"%s", "", ""},
      {"%s", long_text.c_str(), long_text},
  };
  for (const Case& c : cases) {
    // The sizes run from room for the zero byte alone to one byte more than needed. For "-7" they
    // are 1 to 4 and give "", "-", "-7" and "-7".
    for (std::uint32_t size = 1; size <= c.expected.size() + 2; ++size) {
      SCOPED_TRACE(testing::Message() << c.specifier << " " << c.expected << " in " << size);
      // Four more bytes than announced, so reading the guard byte behind the announced size stays
      // inside the vector.
      std::vector<char> buffer(size + 4, '#');
      char* list[qmt::MSG_MAX_REPLACEMENTS];
      std::uint32_t count = 0;
      StreamCapture err(stderr);
      qmt::msg_build_replace_list(c.specifier, qmt::msg_values(&c.value, 1), list, &count, buffer.data(), size);
      err.finish();
      ASSERT_EQ(count, 1u);
      // One byte of the size is taken by the terminator, so size - 1 characters of the full text
      // remain.
      EXPECT_EQ(std::string(list[0]), c.expected.substr(0, size - 1));
      EXPECT_EQ(buffer[size], '#');
    }
  }
}

TEST_F(ReplaceList, NullFormatGivesNoTexts) {
  char buffer[16];
  char* list[qmt::MSG_MAX_REPLACEMENTS];
  // Starts at a value other than zero, so the check shows that a null format resets the count
  // instead of leaving it.
  std::uint32_t count = 5;
  qmt::msg_build_replace_list(nullptr, {}, list, &count, buffer, sizeof buffer);
  EXPECT_EQ(count, 0u);
}

TEST_F(ReplaceList, OversizedInputStaysInsideListAndBuffer) {
  StreamCapture err(stderr);
  // Ten specifiers: the list holds nine.
  std::vector<qmt::msg_value> ten(10, qmt::msg_value(1));
  char buffer[512];
  // One slot more than the builder may use, set to null, so a tenth pointer written behind the
  // permitted nine would be seen.
  char* list[qmt::MSG_MAX_REPLACEMENTS + 1] = {};
  std::uint32_t count = 0;
  qmt::msg_build_replace_list("%d %d %d %d %d %d %d %d %d %d", qmt::msg_values(ten), list, &count, buffer,
                              sizeof buffer);
  EXPECT_EQ(count, qmt::MSG_MAX_REPLACEMENTS);
  EXPECT_EQ(list[qmt::MSG_MAX_REPLACEMENTS], nullptr);

  // A format of 100 characters or more is reported and used cut; one of 99 is taken whole.
  for (std::size_t length : {99u, 100u, 150u}) {
    std::remove("assert.err");
    std::string long_format;
    while (long_format.size() < length) long_format += "%d ";
    // The loop adds three characters at a time and may overshoot. 99 is exactly 33 specifiers; for
    // 100 the text of 102 is cut and ends in a lone '%'.
    long_format.resize(length);
    qmt::msg_build_replace_list(long_format.c_str(), qmt::msg_values(ten), list, &count, buffer, sizeof buffer);
    EXPECT_LE(count, qmt::MSG_MAX_REPLACEMENTS);
    // Compares two truth values: the report has to be present from 100 characters on and absent at
    // 99.
    EXPECT_EQ(qmt_test::assert_file().find("Failed assertion: strlen(format) < sizeof(format_copy)\n") !=
                  std::string::npos,
              length >= 100)
        << length;
  }

  // Texts beyond a small buffer are cut; every text lies inside the buffer, terminated.
  std::string big(300, 'z');
  const qmt::msg_value texts[] = {big.c_str(), big.c_str(), "x", big.c_str()};
  // The builder is told 16 of these 24 bytes, and the rest keep '#' as a guard.
  char small[24];
  std::memset(small, '#', sizeof small);
  qmt::msg_build_replace_list("%20s %s %s %s", texts, list, &count, small, 16);
  err.finish();
  EXPECT_EQ(small[16], '#');
  ASSERT_GE(count, 1u);
  // The first text is wider than its declared width of 20 and than the buffer, so it fills the 16
  // bytes: 15 characters and the terminator.
  EXPECT_EQ(std::string(list[0]), std::string(15, 'z'));
  for (std::uint32_t k = 0; k < count; ++k) {
    EXPECT_GE(list[k], small);
    // list[k] plus its length is the position of the terminator, so this also proves that the zero
    // byte lies inside the 16 bytes.
    EXPECT_LT(list[k] + std::strlen(list[k]), small + 16);
  }
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: (max_width+replace_offset+1) < replace_buffer_size\n"),
            std::string::npos);
}

TEST_F(ReplaceList, MessageLoadExpandsWithTypedValues) {
  char buffer[100];
  // The front end does both steps: it turns the values into texts by the format, here "one" and
  // "12,345", then puts them in place of %1 and %2. With a null format, as below, the message is
  // loaded without replacements.
  qmt::msg_load(60, buffer, sizeof buffer, "%s %,", "one", 12345u);
  EXPECT_STREQ(buffer, "x one y 12,345\n");
  qmt::msg_load(43, buffer, sizeof buffer, nullptr);
  EXPECT_STREQ(buffer, "Done.\n");
}

TEST(MsgPack, KeepsEachValueWithItsKindAndNoSpare) {
  // One argument of each kind, in the order of the table below. The unsigned int is stored under
  // ULONG, so there is no separate kind for it.
  const qmt::msg_pack pack(-3, 4000000000u, 5L, 2.5, 1.5L, 'c', "t", static_cast<const void*>(nullptr),
                           qmt::msg_value::message(70));
  qmt::msg_values values = pack.values();
  ASSERT_EQ(values.size(), 9u);
  const qmt::msg_value::kind_t kinds[] = {qmt::msg_value::INT,         qmt::msg_value::ULONG,
                                          qmt::msg_value::LONG,        qmt::msg_value::DOUBLE,
                                          qmt::msg_value::LONG_DOUBLE, qmt::msg_value::CHAR,
                                          qmt::msg_value::TEXT,        qmt::msg_value::POINTER,
                                          qmt::msg_value::MESSAGE};
  for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k].kind, kinds[k]) << k;
  EXPECT_EQ(values[0].i, -3);
  EXPECT_EQ(values[1].u, 4000000000u);
  EXPECT_EQ(values[3].d, 2.5);
  EXPECT_STREQ(values[6].s, "t");
  EXPECT_EQ(values[8].i, 70);
  // An empty pack yields an empty list, not a placeholder entry.
  EXPECT_EQ(qmt::msg_pack().values().size(), 0u);
}

TEST_F(ReplaceList, FrontEndPassesOnlyTheValuesGiven) {
  char buffer[100];
  qmt_test::StreamCapture err(stderr);
  // Two specifiers with one value. The list still has two entries, the second empty, so %2
  // vanishes; with a list of only one text it would have become "***error***".
  qmt::msg_load(60, buffer, sizeof buffer, "%d %d", 1);
  err.finish();
  EXPECT_STREQ(buffer, "x 1 y \n") << "the second text is empty, not a spare value";
  EXPECT_EQ(count_reports(qmt_test::assert_file()), 1);
}

struct FormatInfoCase {
  const char* format;
  std::uint32_t width;
  qmt::msg_repl_type type;
  int reports;
};

TEST_F(ReplaceList, SpecifierGrammar) {
  // The width counts what flags can add: "%+5d" is 5 + 1 = 6 and "%#x" is 0 + 2 = 2. The sum stops
  // at the largest 32-bit value: 4294967294 + 2 gives 4294967295 and does not wrap round to 0.
  // Faulty specifiers still return what could be parsed, such as type INT for "%dx".
  const FormatInfoCase cases[] = {
      {"%d", 0, qmt::MSG_REPL_INT, 0},       {"%5d", 5, qmt::MSG_REPL_INT, 0},
      {"%+5d", 6, qmt::MSG_REPL_INT, 0},     {"% d", 1, qmt::MSG_REPL_INT, 0},
      {"%#x", 2, qmt::MSG_REPL_INT, 0},      {"%-12s", 12, qmt::MSG_REPL_STRING, 0},
      {"%007d", 7, qmt::MSG_REPL_INT, 0},    {"%8.3f", 8, qmt::MSG_REPL_DOUBLE, 0},
      {"%hd", 0, qmt::MSG_REPL_SHORT, 0},    {"%lu", 0, qmt::MSG_REPL_LONG, 0},
      {"%Lf", 0, qmt::MSG_REPL_LONG_DOUBLE, 0}, {"%c", 0, qmt::MSG_REPL_CHAR, 0},
      {"%p", 0, qmt::MSG_REPL_POINTER, 0},   {"%5.3,", 5, qmt::MSG_REPL_GROUPED, 0},
      {"%C", 0, qmt::MSG_REPL_WIDE_CHAR, 0}, {"%3m", 3, qmt::MSG_REPL_MESSAGE, 0},
      {"%0d", 0, qmt::MSG_REPL_INT, 2},      {"%n", 0, qmt::MSG_REPL_NONE, 2},
      {"%%", 0, qmt::MSG_REPL_NONE, 3},      {"%*d", 0, qmt::MSG_REPL_INT, 1},
      {"%.*d", 0, qmt::MSG_REPL_INT, 1},     {"%dx", 0, qmt::MSG_REPL_INT, 1},
      {"d", 0, qmt::MSG_REPL_INT, 1},        {"%", 0, qmt::MSG_REPL_NONE, 3},
      {"%1234567d", 1234567, qmt::MSG_REPL_INT, 0}, {"%#4294967294x", 4294967295u, qmt::MSG_REPL_INT, 0},
  };
  for (const FormatInfoCase& c : cases) {
    std::remove("assert.err");
    std::uint32_t width = 99;
    qmt::msg_repl_type type = qmt::MSG_REPL_DOUBLE;
    StreamCapture err(stderr);
    qmt::msg_get_format_info(c.format, &width, &type);
    err.finish();
    EXPECT_EQ(width, c.width) << c.format;
    EXPECT_EQ(type, c.type) << c.format;
    EXPECT_EQ(count_reports(qmt_test::assert_file()), c.reports) << c.format << "\n" << qmt_test::assert_file();
  }
  std::remove("assert.err");
  StreamCapture err(stderr);
  // Null outputs are reported but do not stop the parsing: the first two texts below come from the
  // null pointers, the other two from "%0d" itself, a zero with no width behind it.
  qmt::msg_get_format_info("%0d", nullptr, nullptr);
  err.finish();
  std::string report = qmt_test::assert_file();
  for (const char* text : {"width != NULL", "va_type != NULL", "end_of_digits != format", "*width != 0"})
    EXPECT_NE(report.find(std::string("Failed assertion: ") + text + "\n"), std::string::npos) << text;
}

TEST_F(ReplaceList, GroupedFormatIsBoundedByItsBuffer) {
  char buffer[8];
  qmt::msg_format_grouped(4294967295u, "%,", buffer, sizeof buffer);
  // The full text "4,294,967,295" has 13 characters; 8 bytes leave room for the first 7 and the
  // zero byte.
  EXPECT_STREQ(buffer, "4,294,9");
  char wide[40];
  qmt::msg_format_grouped(1000, "%12,", wide, sizeof wide);
  EXPECT_STREQ(wide, "       1,000");
  // The longest specifier keeps all of its 18 characters before the closing "s".
  qmt::msg_format_grouped(1000, "%1.000000000000005,", wide, sizeof wide);
  EXPECT_STREQ(wide, "1,000");
  // A longer one is cut behind its 18th character: "%.0000000000000005", precision 5.
  qmt::msg_format_grouped(4294967295u, "%.00000000000000055,", wide, sizeof wide);
  // Uncut, the precision would be 55 and all 13 characters would be printed, so the five
  // characters show where the specifier was cut.
  EXPECT_STREQ(wide, "4,294");
}

}  // namespace

namespace {

// This fixture adds no catalog of its own; the tests below that use "%m" install one first.
class ReplaceListFull : public qmt_test::CatalogTest {};

TEST_F(ReplaceListFull, SpaceCheckIsReportedAlsoWhenTheBufferIsFull) {
  std::string big(600, 'z');
  const qmt::msg_value texts[] = {big.c_str(), "second"};
  char buffer[512];
  char* list[qmt::MSG_MAX_REPLACEMENTS];
  std::uint32_t count = 0;
  qmt_test::StreamCapture err(stderr);
  qmt::msg_build_replace_list("%s %s", texts, list, &count, buffer, sizeof buffer);
  err.finish();
  // The first text takes all 512 bytes, terminator included. No byte is left for a second one, so
  // the list ends after one entry instead of pointing behind the buffer.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::strlen(list[0]), 511u);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: (max_width+replace_offset+1) < replace_buffer_size\n"),
            std::string::npos);
}

TEST_F(ReplaceListFull, MessageInTheLastByteIsEmptyWithOnlyTheSpaceReport) {
  qmt_test::install_catalog({{70, "AB%0", 0}, {32000, "", 0}});
  const qmt::msg_value values[] = {"fifteen chars..", qmt::msg_value::message(70)};
  // Fifteen characters and their zero byte take 16 bytes, which leaves exactly one for the second
  // text. That is enough for an empty, terminated text, so the count stays 2.
  char buffer[17];
  char* list[qmt::MSG_MAX_REPLACEMENTS];
  std::uint32_t count = 0;
  qmt_test::StreamCapture err(stderr);
  qmt::msg_build_replace_list("%s %m", values, list, &count, buffer, sizeof buffer);
  err.finish();
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(list[0], "fifteen chars..");
  EXPECT_EQ(list[1], buffer + 16);
  EXPECT_STREQ(list[1], "");
  std::string report = qmt_test::assert_file();
  // An exact count: the message that found no room adds no report of its own to the one about
  // space.
  EXPECT_EQ(qmt_test::count_reports(report), 1) << report;
  EXPECT_NE(report.find("Failed assertion: (max_width+replace_offset+1) < replace_buffer_size\n"), std::string::npos);
}

// The blanks that pad a message to its width stop at the end of the buffer.
TEST_F(ReplaceListFull, MessagePaddedWiderThanTheBufferEndsInsideIt) {
  qmt_test::install_catalog({{70, "AB%0", 0}, {32000, "", 0}});
  const qmt::msg_value message = qmt::msg_value::message(70);
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  char* list[qmt::MSG_MAX_REPLACEMENTS];
  std::uint32_t count = 0;
  qmt_test::StreamCapture err(stderr);
  // The builder is told 8 of the 12 bytes. The width of 20 would need 21, so padding stops after
  // "AB" and five blanks, with the zero byte in the eighth place.
  qmt::msg_build_replace_list("%20m", qmt::msg_values(&message, 1), list, &count, buffer, 8);
  err.finish();
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0], "AB     ");
  EXPECT_EQ(buffer[8], '#');
}

TEST_F(ReplaceListFull, TypeZeroIsReported) {
  std::uint32_t width = 0;
  // Starts as a real type, so finding MSG_REPL_NONE afterwards shows that the parser wrote it.
  qmt::msg_repl_type type = qmt::MSG_REPL_INT;
  qmt_test::StreamCapture err(stderr);
  qmt::msg_get_format_info("%n", &width, &type);
  err.finish();
  EXPECT_EQ(type, qmt::MSG_REPL_NONE);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: *va_type != (msg_repl_type)0\n"), std::string::npos);
}

}  // namespace

// The entries found for numbers are kept between expansions; numbers that share a place
// among them, and another catalog or none, are each looked up again.
namespace {
TEST_F(Expansion, EveryCatalogAndNumberIsFoundAfresh) {
  auto expand = [](int index) {
    char buffer[100];
    qmt::msg_load_external(static_cast<qmt::msg_index_t>(index), buffer, sizeof buffer, nullptr, 0);
    // Copied into a string because the buffer ends with the call.
    return std::string(buffer);
  };
  // 7 and 71 are 64 apart, so they meet in any table whose place is the number modulo 64 or a
  // smaller power of two. The missing 71 is asked for first, then both in turn, so each lookup
  // follows one for the other number. The long not-found text needs 102 bytes, so in these 100 the
  // short form "QMT0071" is expected.
  const std::string not_found_71 = expand(71);
  EXPECT_EQ(expand(7), "QMT0007: Seven.\n");
  EXPECT_EQ(expand(71), not_found_71);
  EXPECT_EQ(expand(7), "QMT0007: Seven.\n");
  EXPECT_NE(not_found_71.find("71"), std::string::npos) << not_found_71;
  // Both numbers change their outcome: 7 gets another text and loses its prefix, and 71 turns from
  // missing to found. A remembered entry or a remembered miss from the former catalog would show
  // here.
  qmt_test::install_catalog({{7, "Sieben.", 0}, {71, "Einundsiebzig.", 1}});
  EXPECT_EQ(expand(7), "Sieben.\n");
  EXPECT_EQ(expand(71), "QMT0071: Einundsiebzig.\n");
  // The entry for 7 was just found, so it must not be used once its catalog has gone.
  qmt_test::uninstall_catalog();
  EXPECT_EQ(expand(7), "QMT0007") << "without a catalog";
}
}  // namespace
