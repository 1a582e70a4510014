#include "diag/mem.h"

#include <atomic>
#include <cstdlib>

#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) mem.cpp V1.0, 22-Dec-26";

// Counted without a lock but without a race: separate threads allocate through the shared
// library at once.
static std::atomic<std::uint32_t> fail_countdown = 0;
static std::atomic<std::uint64_t> allocation_count = 0;
static std::atomic<std::int64_t> live_blocks = 0;

// True when the fault-injection switch says this allocation must fail.
static bool injected_failure() {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (fail_countdown.load(std::memory_order_relaxed) == 0) return false;
  return fail_countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

// The platform's block, counted while it lives.
static void* counted_malloc(std::uint32_t size) {
  if (injected_failure()) return nullptr;
  void* block = std::malloc(size);
  if (block) live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

static void counted_free(void* block) {
  if (!block) return;
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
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

void mem_fail_nth(std::uint32_t n) { fail_countdown.store(n, std::memory_order_relaxed); }

std::uint64_t mem_allocation_count() { return allocation_count.load(std::memory_order_relaxed); }

std::int64_t mem_live_blocks() { return live_blocks.load(std::memory_order_relaxed); }

}  // namespace qmt
