/*
 * Checks the CRC accumulator: its lookup table, known results, input added in pieces, and the
 * reaction to misuse and missing memory. The fixture makes one record per test, and of() computes
 * a whole value with it by resetting, adding and reading. Calling of() therefore discards whatever
 * a test has added before. The results follow from a register that starts at 0, takes the most
 * significant bit first and is not inverted at the end.
 */
#include "storage/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;

class Crc : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    crc_ = qmt::CRC_new();
    ASSERT_NE(crc_, nullptr);
  }
  void TearDown() override {
    qmt::CRC_delete(crc_);
    TempDirTest::TearDown();
  }
  std::uint32_t of(const std::string& data) {
    qmt::CRC_reset(crc_);
    // An addition of zero bytes would be reported, so empty data is left out and the value stays
    // that of a reset record.
    if (!data.empty()) qmt::CRC_add_buffer(crc_, data.data(), static_cast<std::uint32_t>(data.size()));
    return qmt::CRC_get_value(crc_);
  }
  qmt::CRC_desc* crc_ = nullptr;
};

// The register shifted bit by bit, as the table must reproduce it byte by byte.
std::uint32_t bitwise_entry(std::uint32_t i) {
  std::uint32_t r = i << 24;
  // For i = 1 the register starts at 0x01000000; seven shifts bring the bit to the top, and the
  // eighth drops it and leaves 0x04C11DB7, the table's second entry.
  for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

TEST_F(Crc, TableIsTheMostSignificantBitFirstTable) {
  EXPECT_EQ(crc_->crc_table[0], 0u);
  EXPECT_EQ(crc_->crc_table[1], 0x04C11DB7u);
  EXPECT_EQ(crc_->crc_table[2], 0x09823B6Eu);
  EXPECT_EQ(crc_->crc_table[128], 0x690CE0EEu);
  EXPECT_EQ(crc_->crc_table[255], 0xB1F740B4u);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(crc_->crc_table[i], bitwise_entry(i)) << i;
}

TEST_F(Crc, CheckValues) {
  struct Case {
    std::string data;
    std::uint32_t value;
  } cases[] = {
      {"123456789", 0x89A1897F},
      {"abc", 0x2C17398C},
      {std::string(1, '\x01'), 0x04C11DB7},
      {"", 0},
      {std::string(1000, '\0'), 0},
      {std::string(3, '\0') + "abc", 0x2C17398C},  // leading zero bytes change nothing
  };
  for (const auto& c : cases) EXPECT_EQ(of(c.data), c.value) << c.data.size() << " bytes";
  // With the same polynomial and a final inversion the result would be 0x765E7680; this pins down
  // that the value is returned as it stands.
  EXPECT_EQ(of("123456789"), ~0x765E7680u);
}

TEST_F(Crc, AdditionsAreCumulativeAndReadingChangesNothing) {
  qmt::CRC_add_buffer(crc_, "1234", 4);
  // Both arguments use the same record and may be evaluated in either order. That is harmless
  // because of() rebuilds the very value already held.
  EXPECT_EQ(qmt::CRC_get_value(crc_), of("1234"));
  qmt::CRC_reset(crc_);
  qmt::CRC_add_buffer(crc_, "1234", 4);
  qmt::CRC_add_buffer(crc_, "56789", 5);
  EXPECT_EQ(qmt::CRC_get_value(crc_), 0x89A1897Fu);
  EXPECT_EQ(qmt::CRC_get_value(crc_), 0x89A1897Fu);
  qmt::CRC_reset(crc_);
  EXPECT_EQ(qmt::CRC_get_value(crc_), 0u);
  EXPECT_EQ(crc_->crc_table[255], 0xB1F740B4u) << "a reset keeps the table";
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

// Each report names the addition in its call trace.
TEST_F(Crc, ZeroSizeOrMissingBufferIsReportedAndAddsNothing) {
  qmt::CRC_add_buffer(crc_, "abc", 3);
  qmt::calltree_init();
  // Gives the trace a known root, so the operation has to appear as entry 1 below main.
  qmt::calltree_enter("main");
  StreamCapture err(stderr);
  qmt::CRC_add_buffer(crc_, "abc", 0);
  qmt::CRC_add_buffer(crc_, nullptr, 3);
  err.finish();
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  // Still the value of the first "abc", so neither refused addition has touched the register.
  EXPECT_EQ(qmt::CRC_get_value(crc_), 0x2C17398Cu);
  std::string report = qmt_test::assert_file();
  EXPECT_EQ(qmt_test::count_reports(report), 2);
  const std::string trace = "\nCall traceback:\n     0 main\n     1 CRC_add_buffer\n";
  EXPECT_NE(report.find("Failed assertion: buffer_size > 0" + trace), std::string::npos) << report;
  EXPECT_NE(report.find("Failed assertion: buffer != NULL" + trace), std::string::npos) << report;
}

TEST_F(Crc, ANullRecordIsReportedAndLeftAlone) {
  qmt::calltree_init();
  qmt::calltree_enter("main");
  StreamCapture err(stderr);
  qmt::CRC_reset(nullptr);
  EXPECT_EQ(qmt::CRC_get_value(nullptr), 0u);
  err.finish();
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  std::string report = qmt_test::assert_file();
  EXPECT_EQ(qmt_test::count_reports(report), 2);
  for (const char* operation : {"CRC_reset", "CRC_get_value"})
    EXPECT_NE(report.find(std::string("Failed assertion: CRC_desc != NULL\nCall traceback:\n     0 main\n     1 ") +
                          operation + "\n"),
              std::string::npos)
        << report;
}

TEST_F(Crc, NewWithoutMemoryGivesNull) {
  // A failed allocation is answered with null alone; the count below shows that it makes no
  // report.
  qmt::mem_fail_nth(1);
  EXPECT_EQ(qmt::CRC_new(), nullptr);
  qmt::mem_fail_nth(0);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

}  // namespace
