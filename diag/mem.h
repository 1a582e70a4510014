// Memory layer: every dynamic block of the library is taken and given back here.
// The checked pair refuses blocks above MEM_MAX_BLOCK; the raw pair serves the call trace.
// Test-only switches make a chosen allocation fail and count the blocks still live.
#pragma once

#include <cstdint>

namespace qmt {

inline constexpr std::uint32_t MEM_MAX_BLOCK = 65280;  // WINMEM_MAX_OFFSET
inline constexpr std::uint32_t WINMEM_MAX_OFFSET = MEM_MAX_BLOCK;

// A block of size bytes, or nullptr. REQUIRES: size != 0 (reported, not refused).
void* mem_alloc(std::uint32_t size, const char* module_id, unsigned line);
// Gives a block of mem_alloc back; nullptr is ignored.
void mem_free(void* block, const char* module_id, unsigned line);

// The size of a block for a text of length characters and its terminator that is put
// into the same block record after record (a source name, a call-trace name): rounded
// up to MEM_TEXT_BLOCK_GRAIN, so that the next text of about the same length fits it
// and the block is taken again; never above MEM_MAX_BLOCK, where the exact size is kept.
inline constexpr std::uint32_t MEM_TEXT_BLOCK_GRAIN = 32;
inline std::uint32_t mem_text_block_size(std::uint32_t length) {
  std::uint32_t exact = length + 1;
  std::uint32_t rounded = (exact + MEM_TEXT_BLOCK_GRAIN - 1) / MEM_TEXT_BLOCK_GRAIN * MEM_TEXT_BLOCK_GRAIN;
  return rounded <= MEM_MAX_BLOCK ? rounded : exact;
}

// Unchecked pair; only the call trace uses it. mem_free_raw ignores nullptr too.
void* mem_alloc_raw(std::uint32_t size);
void mem_free_raw(void* block);

// Test-only: the n-th allocation from now (checked or raw) fails; 0 switches it off.
void mem_fail_nth(std::uint32_t n);
// Test-only: allocations asked for since the process started (checked and raw), for
// walking every allocation of an operation.
std::uint64_t mem_allocation_count();
// Test-only: blocks handed out (checked and raw) and not given back yet, so a test can
// compare the count before and after an operation that must not leak.
std::int64_t mem_live_blocks();

}  // namespace qmt
