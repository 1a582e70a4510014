// Program directory: where the running program's own file lives, so that its catalog
// is found beside it however it was started. The text is computed once per process and
// kept in a fixed buffer owned by this module.
#pragma once

#include <cstdint>

namespace qmt {

// Longest directory text kept, terminator excluded.
inline constexpr std::uint32_t EXECNAME_PATH_SIZE = 4096;

// The directory of the program named by argument 0 (args_set), symbolic links resolved;
// the empty text when that file cannot be found. Computed on the first call.
const char* execname_get();

// Test-only: the next execname_get computes the directory again.
void execname_forget();

}  // namespace qmt
