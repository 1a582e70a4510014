// Shared set-up of the fuzz targets. The targets never change the working directory, so
// every path on the fuzzer's command line (corpus folders, artifact prefix) means what it
// says; files a target needs live in a private folder under TMPDIR that is made at first
// use and removed when the program ends.
#pragma once

namespace qmt_fuzz {

// Starts the running call trace as a program's main does, so captures take snapshots.
void start_program_trace();
// Aborts unless the running trace holds exactly the program's own entry again.
void require_balanced_trace();
// Absolute path of name inside the private folder. REQUIRES: name is a plain file name.
const char* private_path(const char* name);

}  // namespace qmt_fuzz
