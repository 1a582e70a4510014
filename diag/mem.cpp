/*
 * Passes malloc blocks through one counting pair, so the checked and raw functions share the
 * failure switch and the live-block count. mem_alloc tests the size before that, so a refused size
 * changes neither the counters nor the countdown.
 */
#include "diag/mem.h"

#include <cstdlib>

#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) mem.cpp V1.0, 22-Dec-26";

static std::uint32_t fail_countdown = 0;
static std::uint64_t allocation_count = 0;
static std::int64_t live_blocks = 0;

// True when the fault-injection switch says this allocation must fail.
static bool injected_failure() {
  ++allocation_count;
  if (fail_countdown == 0) return false;
  // With a countdown of 2, the first call leaves 1 and goes through, the second reaches 0 and
  // fails, and later calls find the switch off.
  return --fail_countdown == 0;
}

// The platform's block, counted while it lives.
static void* counted_malloc(std::uint32_t size) {
  if (injected_failure()) return nullptr;
  void* block = std::malloc(size);
  if (block) ++live_blocks;
  return block;
}

static void counted_free(void* block) {
  if (!block) return;
  --live_blocks;
  std::free(block);
}

void* mem_alloc(std::uint32_t size, const char* /*module_id*/, unsigned /*line*/) {
  QMT_ASSERT(size != 0);
  if (size > MEM_MAX_BLOCK) {
    QMT_ASSERT(ASSERT_FALSE);
    return nullptr;
  }
  return counted_malloc(size);
}

void mem_free(void* block, const char* /*module_id*/, unsigned /*line*/) { counted_free(block); }

void* mem_alloc_raw(std::uint32_t size) { return counted_malloc(size); }

void mem_free_raw(void* block) { counted_free(block); }

void mem_fail_nth(std::uint32_t n) { fail_countdown = n; }

std::uint64_t mem_allocation_count() { return allocation_count; }

std::int64_t mem_live_blocks() { return live_blocks; }

}  // namespace qmt
