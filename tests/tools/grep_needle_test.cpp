// --grep before expansion: the needle a pattern must hold, and the records passed over as
// stored held against matching every expanded message, on records built so that patterns
// span a replacement text and the catalog text around it, and on mutants of their log.
#include "tools/qmtlog/grep_needle.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <vector>

#include "tests/support/catalog_fixture.h"
#include "tests/support/log_mutator.h"
#include "tests/support/test_support.h"
#include "tools/qmtlog/filter.h"
#include "tools/qmtlog/logmake.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/logsource.h"

namespace {

constexpr int kMutants = qmt_test::kSanitized ? 60 : 300;

TEST(GrepNeedle, IsTheLiteralEveryMatchHolds) {
  struct Case {
    const char* pattern;
    bool fixed;
    const char* needle;  // "": none
  } cases[] = {
      {"a|b (c", true, "a|b (c"},          {"ready (device|stack)", false, "ready device/ready stack"},
      {"(a|b)c", false, "ac/bc"},           {"x(a|b)?c", false, "x"},
      {"x(a|b)+c", false, "xa/xb"},         {"x(a|)c", false, "xac/xc"},
      {"x(a|b.)c", false, "x"},             {"(?:ab|cd)e?", false, "ab/cd"},
      {"(a|)", false, ""},                  {"x(a|b){2}", false, "x"},
      {"abc?d", false, "ab"},               {"abc*", false, "ab"},
      {"abc{2}", false, "ab"},              {"abc+d", false, "abc"},
      {"ab.c", false, "ab"},                {"ab\\.c", false, "ab"},
      {"alpha|beta", false, ""},            {"(a|b)|c", false, ""},
      {"ab[|]cd|x", false, ""},             {"ab\\Q|\\Ex", false, ""},
      {"ab(?i)cd", false, ""},              {"ab(?#|)x|y", false, ""},
      {"(*UTF)ab", false, ""},              {"ab(?:c|d)e", false, "abce/abde"},
      {"^abc", false, ""},                  {"\\dabc", false, ""},
      {"a?bc", false, ""},
  };
  for (const Case& c : cases) {
    auto needle = qmtlog::grep_needle_of(c.pattern, c.fixed, false);
    std::string texts;
    for (const qmtlog::GrepLiteral& l : needle ? needle->any : std::vector<qmtlog::GrepLiteral>{})
      texts += (texts.empty() ? "" : "/") + l.text;
    EXPECT_EQ(texts, c.needle) << c.pattern;
  }
  // Unicode case rules reach past bytes: a caseless needle beyond ASCII is none.
  EXPECT_EQ(qmtlog::grep_needle_of("stra\xc3\x9f" "e", true, true), nullptr);
  EXPECT_NE(qmtlog::grep_needle_of("stra\xc3\x9f" "e", true, false), nullptr);
}

TEST(GrepNeedle, IsFoundByItsCaseRule) {
  auto in = [](const char* needle, bool caseless, const std::string& text) {
    auto n = qmtlog::grep_needle_of(needle, true, caseless);
    return qmtlog::grep_literal_in(n->any.at(0), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  EXPECT_TRUE(in("ready dev", true, "xx READY Device"));
  EXPECT_FALSE(in("ready dev", false, "xx READY Device"));
  EXPECT_TRUE(in("Qz", true, std::string("a\0qZ", 4)));
  EXPECT_TRUE(in("qz", true, "qz"));
  EXPECT_FALSE(in("qz", true, "q"));
  EXPECT_FALSE(in("qz", true, "zq qq zz"));
  EXPECT_TRUE(in("y-1", true, "yY-1"));
}

// The records are passed over without case on the claim that, of all characters beyond
// ASCII, only the Kelvin sign and the long s match an ASCII character without case: held
// against the PCRE2 the tool uses, character by character.
TEST(GrepNeedle, OnlyTwoCharactersBeyondAsciiMatchAsciiWithoutCase) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  const char* ascii = "[\\x01-\\x7f]";
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(ascii), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  ASSERT_NE(re, nullptr);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  std::vector<std::uint32_t> found;
  for (std::uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    unsigned char u[4];
    std::size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (n == 2) u[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    if (n == 3) u[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    if (n == 4) u[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    for (std::size_t k = 1; k < n; ++k) u[k] = static_cast<unsigned char>(0x80 | ((c >> (6 * (n - 1 - k))) & 0x3F));
    if (pcre2_match(re, u, n, 0, 0, data, nullptr) >= 0) found.push_back(c);
  }
  pcre2_match_data_free(data);
  pcre2_code_free(re);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{0x17F, 0x212A}));
}

// Catalog texts with replacements at the start, the end, side by side, missing, and a
// text beyond ASCII; texts beyond ASCII too (a Kelvin sign matches k without case).
const std::vector<qmt_test::CatalogRecord> kCatalog = {
    {5, "ab%1cd", 0},          {7, "%1%2", 0},
    {9, "x%5y and %1", 1},     {11, "Plain text, no marker", 0},
    {13, "%1: %2.%3%0", 0},    {15, "Ende\xc3\xa9 %1", 0},
    {17, "the %1 was not found", 1},   {19, std::string(9000, '.') + "X%1", 0},
};

qmtlog::Message message(int index, std::vector<std::string> texts) { return {index, std::move(texts)}; }

std::vector<qmtlog::Record> boundary_records() {
  std::vector<qmtlog::Record> records;
  auto add = [&records](qmtlog::Message primary, qmtlog::Message advanced, std::string source,
                        std::vector<std::string> trace) {
    qmtlog::Record r;
    r.location = 2;
    r.capture_time = 1000000 + static_cast<int>(records.size());
    r.return_code = 16;
    r.primary = std::move(primary);
    r.advanced = std::move(advanced);
    r.source = std::move(source);
    r.line = 7;
    r.trace = std::move(trace);
    records.push_back(std::move(r));
  };
  add(message(5, {"alpha"}), message(7, {"alpha", "BETA"}), "config.cpp", {"main", "send_pairs"});
  add(message(9, {"alpha", "b", "c", "d", "Gamma-Ray"}), message(13, {"BETA", "Gamma", "Ray"}), "x.cpp", {});
  add(message(9, {"d\xe2\x84\xaa"}), message(11, {}), "timer.cpp", {"alphabet"});
  add(message(15, {"alpha"}), message(17, {"file"}), "", {"main"});
  add(message(17, {}), message(21, {"alpha"}), "src", {"ab"});
  add(message(13, {"", "", "BETA"}), message(5, {"\xff" "alpha"}), "s", {});
  add(message(0, {}), message(0, {}), "ready device", {"ready", "device"});
  add(message(5, {"\xc5\xbf" "ky"}), message(0, {}), "x", {"ready d\xe2\x84\xaa"});
  add(message(19, {"alpha"}), message(0, {}), "y", {});
  return records;
}

struct Pattern {
  const char* text;
  bool fixed;
};

// Patterns across each kind of boundary: replacement and catalog text on either side,
// two replacement texts side by side, the number prefix, a missing replacement, the
// not-found text, a source and a trace name; fixed and as regular expressions.
const Pattern kPatterns[] = {
    {"bal", true},        {"hacd", true},           {"alphaBETA", true},      {"ABALPHACD", true},
    {"xy", true},         {"y and a", true},        {"ETA: Ga", true},        {"QMT0009", true},
    {"dk", true},         {"ma.Ray", true},         {"not found", true},      {"Ende", true},
    {"e alpha", true},    {"Gamma-R", true},        {"ready dev", true},      {"in", true},
    {"\xff" "al", true},  {"sky", true},          {"bs", true},             {"y dk", true},
    {"009: x", true},     {"Xalp", true},         {"t, no", true},          {"found", true},
    {"b(al|zz)pha", false}, {"ha?cd", false},       {"a: [A-Z]", false},      {"ETA\\.Ga", false},
    {"x.*y", false},      {"alpha|zzz", false},     {"d.k", false},           {"ab\\w+cd", false},
    {"ETA: G", false},    {"Ray.R", false},         {"not (found|lost)", false}, {"e alp+ha", false},
    {"(BE|al)(TA|pha)", false}, {"a(lpha|b)cd", false}, {"(ha|TA)(: |cd)", false}, {"x(y| )a", false},
    {"(alpha|zz)BETA", false}, {"(ab|a)lpha", false},  {"Gamma-(Ray|Rx)?", false}, {"(alpha|b)+cd", false},
};

constexpr qmtlog::GrepCase kCases[] = {qmtlog::GrepCase::kByPattern, qmtlog::GrepCase::kIgnore,
                                       qmtlog::GrepCase::kSensitive};

struct Grep {
  qmtlog::Filter filter;
  std::string name;
};

std::vector<Grep> greps() {
  std::vector<Grep> all;
  for (const Pattern& p : kPatterns) {
    for (qmtlog::GrepCase c : kCases) {
      Grep g;
      std::string error;
      EXPECT_TRUE(qmtlog::filter_set_grep(&g.filter, p.text, p.fixed, c, &error)) << error;
      g.name = std::string(p.text) + (p.fixed ? " fixed" : " regex") + " case " + std::to_string(static_cast<int>(c));
      all.push_back(std::move(g));
    }
  }
  return all;
}

struct Tally {
  int records = 0;
  int matched = 0;
  int passed_over = 0;  // records the needle refused as stored
};

// Steps through the log at path (over damage, where the reader finds a next record),
// every record held against every pattern both ways.
void compare_paths(const std::string& path, const std::vector<Grep>& all, Tally* tally) {
  qmtlog::LogSource source;
  std::string error;
  ASSERT_TRUE(source.open({path, false}, &error)) << error;
  for (int steps = 0; steps < 100; ++steps) {
    qmtlog::Step step = source.next();
    if (step.kind == qmtlog::StepKind::kEnd || step.kind == qmtlog::StepKind::kShrank) break;
    if (step.kind != qmtlog::StepKind::kRecord) {
      std::uint64_t found = 0;
      std::string reason;
      if (!source.resync(step.offset + 1, &found, &reason) || found <= step.offset) break;
      continue;
    }
    ++tally->records;
    for (const Grep& g : all) {
      ASSERT_TRUE(source.seek(step.offset));
      qmtlog::Step again = source.next();
      ASSERT_EQ(again.kind, qmtlog::StepKind::kRecord);
      // The fast path first, while the record is only skimmed; then the general one.
      bool fast = source.texts_match(g.filter);
      bool full = source.texts_match_expanded(g.filter);
      EXPECT_EQ(fast, full) << g.name << " at " << step.offset << " of " << path;
      tally->matched += full;
      tally->passed_over += !fast && g.filter.needle;
    }
    ASSERT_TRUE(source.seek(step.next));
  }
}

class GrepBeforeExpansion : public qmt_test::CatalogTest {};

TEST_F(GrepBeforeExpansion, AnswersAsMatchingTheExpandedMessages) {
  qmt_test::install_catalog(kCatalog);
  // Damaged records are told to the assertion file, not the test's output.
  qmtlog::QuietAssertions quiet;
  qmtlog::Description description;
  description.records = boundary_records();
  std::string error;
  ASSERT_TRUE(qmtlog::make_log(description, "records", "boundary.log", false, &error)) << error;
  std::vector<Grep> all = greps();
  Tally tally;
  compare_paths("boundary.log", all, &tally);
  EXPECT_EQ(tally.records, static_cast<int>(description.records.size()));
  // Both answers occur, and the needle passes records over.
  EXPECT_GT(tally.matched, 0);
  EXPECT_LT(tally.matched, tally.records * static_cast<int>(all.size()));
  EXPECT_GT(tally.passed_over, 0);

  std::string original = qmt_test::read_file("boundary.log");
  qmt_test::LogMutator mutator(20270102);
  Tally mutants;
  for (int n = 0; n < kMutants; ++n) {
    qmt_test::write_file("mutant.log", mutator.mutate(original + original));
    compare_paths("mutant.log", all, &mutants);
    if (HasFailure()) break;
  }
  EXPECT_GT(mutants.records, kMutants);
  std::printf("mutated logs: %d, records: %d, matches: %d, passed over as stored: %d\n", kMutants,
              mutants.records, mutants.matched, mutants.passed_over);
}

}  // namespace
