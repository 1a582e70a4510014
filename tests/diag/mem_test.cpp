#include "diag/mem.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using qmt_test::TempDirTest;

class Mem : public TempDirTest {};

TEST_F(Mem, LimitIsTheLargestBlock) {
  void* largest = qmt::mem_alloc(65280, "test", 1);
  ASSERT_NE(largest, nullptr);
  static_cast<char*>(largest)[65279] = 1;  // the whole block is usable
  qmt::mem_free(largest, "test", 2);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);

  // This count moves when the heap is asked, so an unchanged value shows that 65281 was turned
  // away by the size check alone.
  auto before = qmt::mem_allocation_count();
  EXPECT_EQ(qmt::mem_alloc(65281, "test", 3), nullptr);
  EXPECT_EQ(qmt::mem_allocation_count(), before) << "the heap must not be asked";
  std::string report = qmt_test::assert_file();
  EXPECT_EQ(qmt_test::count_reports(report), 1);
  EXPECT_NE(report.find("Failed assertion: ASSERT_FALSE\n"), std::string::npos);
}

TEST_F(Mem, ZeroSizeIsReportedAndNullIsIgnored) {
  // The result is not checked; it can be freed either way, because mem_free ignores null.
  void* block = qmt::mem_alloc(0, "test", 1);
  qmt::mem_free(block, "test", 2);
  qmt::mem_free(nullptr, "test", 3);
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: size != 0\n"), std::string::npos);
}

TEST_F(Mem, FaultInjectionFailsTheChosenAllocation) {
  // Both pairs share one countdown: a is the first allocation, the raw b the second, and c the
  // third, which fails. After that the setting is spent and d succeeds.
  qmt::mem_fail_nth(3);
  void* a = qmt::mem_alloc(16, "test", 1);
  void* b = qmt::mem_alloc_raw(16);
  void* c = qmt::mem_alloc(16, "test", 3);
  void* d = qmt::mem_alloc(16, "test", 4);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr) << "only one allocation fails";
  qmt::mem_free(a, "test", 5);
  qmt::mem_free_raw(b);
  qmt::mem_free(d, "test", 6);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0) << "a refusal is not reported";
}

TEST_F(Mem, LiveBlocksCountBothPairsAndNotTheRefusals) {
  const std::int64_t before = qmt::mem_live_blocks();
  void* checked = qmt::mem_alloc(16, "test", 1);
  void* raw = qmt::mem_alloc_raw(16);
  EXPECT_EQ(qmt::mem_live_blocks(), before + 2);
  qmt::mem_fail_nth(1);
  // This call uses up the injected failure, so the next one is refused for its size. Neither may
  // change the number of live blocks.
  EXPECT_EQ(qmt::mem_alloc(16, "test", 2), nullptr);
  EXPECT_EQ(qmt::mem_alloc(65281, "test", 3), nullptr);
  qmt::mem_free(nullptr, "test", 4);
  qmt::mem_free_raw(nullptr);
  EXPECT_EQ(qmt::mem_live_blocks(), before + 2) << "refused and null blocks are not counted";
  qmt::mem_free(checked, "test", 5);
  EXPECT_EQ(qmt::mem_live_blocks(), before + 1);
  qmt::mem_free_raw(raw);
  EXPECT_EQ(qmt::mem_live_blocks(), before);
}

// A block for a text taken again and again: room for the text and its terminator, rounded
// up to whole 32-byte steps, and never above the largest block where the text fits one.
TEST(MemTextBlock, SizesAreWholeStepsUpToTheLargestBlock) {
  const struct {
    std::uint32_t length, size;
  } cases[] = {
      {0, 32}, {30, 32}, {31, 32}, {32, 64}, {100, 128}, {65248, 65280}, {65249, 65280}, {65279, 65280},
      {65280, 65281},  // beyond the largest block: the exact size, which mem_alloc refuses
  };
  for (const auto& c : cases) EXPECT_EQ(qmt::mem_text_block_size(c.length), c.size) << c.length;
}

}  // namespace
