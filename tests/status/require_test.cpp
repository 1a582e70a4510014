/*
 * Tests a list of up to 255 one-byte codes: adding, removing and copying, its line form, its hex
 * text, and what is derived from it, such as the info bytes and the codes to refuse. The line form
 * is a two-byte big-endian count, which includes itself, followed by the codes. Typically a test
 * fills list_ through set, calls one function and compares the result with codes. Complaints are
 * counted from the file assert.err, which is removed first where a loop needs the count of a
 * single case.
 */
#include "status/require.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;
using Codes = std::vector<std::uint8_t>;

class Require : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    list_ = qmt::require_new();
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    qmt::require_delete(list_);
    TempDirTest::TearDown();
  }
  // Setting the length to 0 is enough to empty the list; the new codes then pass through
  // require_add_item and its limit of 255.
  void set(const Codes& codes) {
    list_->length = 0;
    for (auto c : codes) qmt::require_add_item(list_, c);
  }
  Codes codes() const { return Codes(list_->list, list_->list + list_->length); }
  // The number adds up over a test, since it is taken from the report file and not from the last
  // call.
  int reports() { return qmt_test::count_reports(qmt_test::assert_file()); }
  qmt::require_desc* list_ = nullptr;
};

TEST_F(Require, RemoveTakesEveryOccurrence) {
  struct Case {
    Codes before;
    std::uint8_t code;
    Codes after;
  };
  // The expected order follows from filling a gap with the last code and testing the same place
  // again: {7, 1, 2, 7} becomes {7, 1, 2}, then {2, 1}. Removing therefore does not keep the
  // order, and a moved code may itself be one to remove.
  for (const Case& c : {Case{{7, 5, 7, 7}, 7, {5}}, Case{{1, 2, 3}, 9, {1, 2, 3}}, Case{{7, 7}, 7, {}},
                        Case{{7, 1, 2, 7}, 7, {2, 1}}, Case{{}, 7, {}}}) {
    set(c.before);
    qmt::require_remove_item(list_, c.code);
    EXPECT_EQ(codes(), c.after);
  }
}

TEST_F(Require, FullListRefusesMoreCodes) {
  for (int i = 0; i < 255; ++i) qmt::require_add_item(list_, static_cast<std::uint8_t>(i));
  EXPECT_EQ(reports(), 0);
  StreamCapture err(stderr);
  qmt::require_add_item(list_, 1);
  err.finish();
  EXPECT_EQ(list_->length, 255u);
  EXPECT_NE(qmt_test::assert_file().find("Log was: bad require_desc->length: 255\n"), std::string::npos);
}

TEST_F(Require, LineFormBothWays) {
  std::uint8_t buffer[300];
  std::uint32_t converted = 0;
  qmt::require_convert_to_line(list_, buffer, sizeof buffer, &converted);
  // An empty list still has a count, and that count is 2 for its own two bytes.
  EXPECT_EQ(converted, 2u);
  EXPECT_EQ(Codes(buffer, buffer + 2), (Codes{0x00, 0x02}));

  set({0x12});
  qmt::require_convert_to_line(list_, buffer, sizeof buffer, &converted);
  qmt::require_desc* one = qmt::require_new();
  // The size given is that of the whole buffer, 300, while the line has 3 bytes; the reader has to
  // go by the count in the line.
  qmt::require_convert_from_line(one, buffer, sizeof buffer, &converted);
  EXPECT_EQ(Codes(one->list, one->list + one->length), (Codes{0x12}));
  qmt::require_delete(one);

  set({0x12, 0x1A, 0x05});
  qmt::require_convert_to_line(list_, buffer, sizeof buffer, &converted);
  EXPECT_EQ(converted, 5u);
  EXPECT_EQ(Codes(buffer, buffer + 5), (Codes{0x00, 0x05, 0x12, 0x1A, 0x05}));

  qmt::require_desc* back = qmt::require_new();
  qmt::require_convert_from_line(back, buffer, sizeof buffer, &converted);
  EXPECT_EQ(converted, 5u);
  EXPECT_EQ(Codes(back->list, back->list + back->length), codes());
  qmt::require_delete(back);
  EXPECT_EQ(reports(), 0);
}

TEST_F(Require, LineFormStaysInsideASmallBuffer) {
  struct Case {
    std::uint32_t buffer_size;
    Codes written;
    int reports;
  };
  // The line is checked to stay below the buffer's size, so an exact fit is reported too.
  const Case cases[] = {
      {6, {0x00, 0x05, 0x12, 0x1A, 0x05}, 0},
      {5, {0x00, 0x05, 0x12, 0x1A, 0x05}, 1},
      {4, {0x00, 0x05}, 1},
      {1, {}, 2},
  };
  set({0x12, 0x1A, 0x05});
  // In a buffer of 4 the count still goes out as 5 although no code follows it, so the codes are
  // written as a whole or not at all. In a buffer of 1 not even the count fits, which costs two
  // reports.
  for (const Case& c : cases) {
    std::remove("assert.err");
    std::uint8_t buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // A value that no case expects shows that converted is set even when nothing is written.
    std::uint32_t converted = 99;
    StreamCapture err(stderr);
    qmt::require_convert_to_line(list_, buffer, c.buffer_size, &converted);
    err.finish();
    EXPECT_EQ(converted, c.written.size()) << c.buffer_size;
    EXPECT_EQ(Codes(buffer, buffer + c.written.size()), c.written) << c.buffer_size;
    EXPECT_EQ(buffer[c.written.size()], '#') << c.buffer_size;
    EXPECT_EQ(reports(), c.reports) << c.buffer_size;
  }
}

TEST_F(Require, DamagedLineFormIsRefusedWithoutOverfilling) {
  struct Case {
    Codes line;
    std::uint32_t buffer_size;
  };
  std::vector<std::uint8_t> big(400, 0xAB);
  // The counts include their own two bytes: 0x0101 is 257, which stands for 255 codes, the most a
  // list holds. 0 and 1 are too small to cover the count itself, and 6 reaches past a buffer of 5.
  for (const Case& c : {Case{{0x01, 0x2C}, 400},  // 300 codes
                        Case{{0x01, 0x01}, 400},  // 255 codes: fits the list, not the buffer
                        Case{{0x00, 0x00}, 400}, Case{{0x00, 0x01}, 400}, Case{{0x00, 0x06}, 5}}) {
    std::remove("assert.err");
    std::memcpy(big.data(), c.line.data(), 2);
    set({9});
    std::uint32_t converted = 0;
    StreamCapture err(stderr);
    qmt::require_convert_from_line(list_, big.data(), c.buffer_size, &converted);
    err.finish();
    if (c.line == Codes{0x01, 0x01}) {
      EXPECT_EQ(list_->length, 255u) << "a 257-byte line in a 400-byte buffer is whole";
      EXPECT_EQ(converted, 257u);
      EXPECT_EQ(reports(), 0);
      continue;
    }
    // The code 9 set before the call must be gone too, so a refused line leaves an empty list and
    // not the old one.
    EXPECT_EQ(list_->length, 0u);
    EXPECT_EQ(converted, 2u) << "only the count is taken from a refused list";
    EXPECT_EQ(reports(), 1) << qmt_test::assert_file();
  }
}

TEST_F(Require, HexTextTakesWholeCodesOnly) {
  char text[1100];
  qmt::require_extract_hex_string(list_, text, sizeof text);
  EXPECT_STREQ(text, "");
  set({0x12, 0x1A});
  qmt::require_extract_hex_string(list_, text, sizeof text);
  EXPECT_STREQ(text, "X12 X1A ");
  // A code takes four characters: X, two digits and a space. Two codes need 8 and the terminator
  // 1, so a size of 8 has room for one code.
  qmt::require_extract_hex_string(list_, text, 8);
  EXPECT_STREQ(text, "X12 ");
  list_->length = 0;
  for (int i = 0; i < 255; ++i) qmt::require_add_item(list_, 0xFF);
  std::memset(text, '#', sizeof text);
  // An exact fit: 255 codes of 4 characters are 1020, and the terminator makes 1021. text[1021] is
  // the first byte outside the given size and must keep its filler.
  qmt::require_extract_hex_string(list_, text, 1021);
  EXPECT_EQ(std::strlen(text), 1020u);
  EXPECT_EQ(text[1021], '#');
}

TEST_F(Require, CopyReplacesTheDestination) {
  qmt::require_desc* dest = qmt::require_new();
  qmt::require_add_item(dest, 3);
  // Copying an empty list over a filled one must drop the old code 3, so a copy never appends.
  qmt::require_copy(dest, list_);
  EXPECT_EQ(dest->length, 0u);
  set({1, 2});
  qmt::require_copy(dest, list_);
  EXPECT_EQ(Codes(dest->list, dest->list + dest->length), (Codes{1, 2}));
  qmt::require_delete(dest);
}

TEST_F(Require, EachInfoCodeSetsItsOwnSlot) {
  const std::pair<std::uint8_t, int> slots[] = {{0x0C, 1}, {0x10, 2}, {0x12, 3}, {0x13, 4}, {0x18, 5}, {0x19, 6}};
  for (const auto& [code, slot] : slots) {
    Codes expected(7, 0);
    expected[slot] = 1;
    // The bytes are left unset on purpose of the comparison below: it holds only if the call
    // writes all seven, zeros included.
    std::uint8_t info[7];
    set({code});
    qmt::require_get_info(list_, info);
    EXPECT_EQ(Codes(info, info + 7), expected) << int{code};
    std::uint8_t line[3] = {0x00, 0x03, code};
    qmt::require_get_info_from_line(line, info);
    EXPECT_EQ(Codes(info, info + 7), expected) << int{code};
  }
}

TEST_F(Require, EndpointQueries) {
  std::uint8_t info[7];
  set({0x06, 0x0C, 0x19, 0x01, 0x15});
  qmt::require_get_info(list_, info);
  // Slot 0 holds a code itself, not a 1. Both 0x06 and 0x15 can appear there, and of the two in
  // this list the earlier, 0x06, is kept; 0x0C and 0x19 set slots 1 and 6.
  EXPECT_EQ(Codes(info, info + 7), (Codes{0x06, 1, 0, 0, 0, 0, 1}));

  // The count 5 covers three codes, so the zero bytes in the rest of the array are not part of the
  // line.
  std::uint8_t line[16] = {0x00, 0x05, 0x10, 0x04, 0x15};
  qmt::require_get_info_from_line(line, info);
  EXPECT_EQ(Codes(info, info + 7), (Codes{0x15, 0, 1, 0, 0, 0, 0}));

  std::uint8_t flag = 0;
  qmt::require_get_opt_info(list_, &flag);
  EXPECT_EQ(flag, 1);
}

TEST_F(Require, OptionalCodeIsFoundInEveryPlaceAndOtherwiseLeavesTheFlag) {
  const std::pair<Codes, std::uint8_t> cases[] = {
      {{0x01}, 1}, {{0x05, 0x01}, 1}, {{0x01, 0x05}, 1}, {{}, 7}, {{0x05}, 7}, {{0x05, 0x15}, 7},
  };
  for (const auto& [codes, expected] : cases) {
    set(codes);
    std::uint8_t flag = 7;  // left as it was when the list has no 0x01
    qmt::require_get_opt_info(list_, &flag);
    EXPECT_EQ(flag, expected) << codes.size();
  }
}

TEST_F(Require, UnsupportedCodesWithoutProtocolStack) {
  struct Case {
    Codes partner;
    std::uint8_t s1, s2, s3, s4;
    Codes unsupported;
  };
  // A row gives the partner's codes, the four switches and the codes refused. In the third row the
  // first switch would refuse 0x1F, the marker 0x21 takes it back out, and the marker itself is
  // not copied because the fourth switch is 0.
  const Case cases[] = {
      {{0x02, 0x05, 0x10, 0x12, 0x16, 0x17, 0x0C}, 0, 0, 0, 0, {0x05, 0x10, 0x12, 0x16, 0x17}},
      {{0x1A, 0x1E, 0x1F, 0x20}, 0, 0, 0, 0, {0x1E, 0x20}},
      {{0x1A, 0x1E, 0x1F, 0x20}, 1, 0, 0, 0, {0x1A, 0x1F}},
      {{0x1F, 0x21, 0x20}, 1, 0, 0, 0, {}},        // the marker takes 0x1F and 0x20 back out
      {{0x21}, 0, 0, 0, 1, {0x21}},                // the marker is copied with the fourth switch
      {{0x0C}, 0, 1, 1, 0, {0x02}},                // no marker: code 2 by the second and third switch
  };
  for (const Case& c : cases) {
    std::uint8_t line[64];
    qmt::put_be16(line, static_cast<std::uint16_t>(c.partner.size() + 2));
    std::memcpy(line + 2, c.partner.data(), c.partner.size());
    std::uint32_t converted = 0;
    // list_ is not cleared between the cases, so the call has to start from an empty list by
    // itself.
    qmt::require_build_unsupported(list_, line, sizeof line, &converted, c.s1, c.s2, c.s3, c.s4);
    EXPECT_EQ(codes(), c.unsupported);
    EXPECT_EQ(converted, c.partner.size() + 2);
  }
  EXPECT_EQ(reports(), 0);
}

// Every combination of the four switches, with and without the marker: the first switch
// picks which stack-governed pair is refused, the marker takes 0x1F/0x20 back out and is
// copied with the fourth switch, and only without it do the second and third add code 2.
TEST_F(Require, UnsupportedCodesForEveryCombinationOfSwitches) {
  const Codes plain = {0x0C, 0x10, 0x1A, 0x1E, 0x1F, 0x20};
  const Codes marked = {0x10, 0x1A, 0x1E, 0x1F, 0x20, 0x21};
  for (std::uint8_t s1 : {0, 1, 2})  // "set" for the pairs; 2 is set but not 1
    for (std::uint8_t s2 : {0, 1, 2})
      for (std::uint8_t s3 : {0, 1})
        for (std::uint8_t s4 : {0, 1})
          for (bool marker : {false, true}) {
            const Codes& partner = marker ? marked : plain;
            // In the partner's order; code 2 comes behind the walk's codes.
            const std::uint8_t pair_first = s1 ? 0x1A : 0x1E, pair_second = s1 ? 0x1F : 0x20;
            // Four places are enough: without the marker 0x10, the pair and code 2; with it 0x10,
            // the pair's first code and the marker.
            Codes expected(4, 0);
            std::size_t n = 0;
            expected[n++] = 0x10;
            expected[n++] = pair_first;
            if (!marker) expected[n++] = pair_second;
            if (marker && s4) expected[n++] = 0x21;
            // The second switch must be exactly 1 here, while for the first any value but 0 counts
            // as set: s1 = 2 picks 0x1A and 0x1F, but s2 = 2 adds no code 2.
            if (!marker && s2 == 1 && s3) expected[n++] = 0x02;
            expected.resize(n);
            std::uint8_t line[64];
            qmt::put_be16(line, static_cast<std::uint16_t>(partner.size() + 2));
            std::memcpy(line + 2, partner.data(), partner.size());
            std::uint32_t converted = 0;
            qmt::require_build_unsupported(list_, line, sizeof line, &converted, s1, s2, s3, s4);
            EXPECT_EQ(codes(), expected) << int{s1} << int{s2} << int{s3} << int{s4} << " marker " << marker;
          }
  EXPECT_EQ(reports(), 0);
}

}  // namespace
