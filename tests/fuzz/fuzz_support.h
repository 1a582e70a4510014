// Shared set-up of the fuzz targets.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qmt_fuzz {

// Assertion reports are expected while fuzzing. Run in a private directory whose
// "assert.err" is a directory, so reports go to standard error only; run the target
// with -close_fd_mask=2 to drop them.
inline void quiet_assertions() {
  char dir[] = "/tmp/qmt_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  mkdir("assert.err", 0700);
}

}  // namespace qmt_fuzz
