// Shared set-up of the fuzz targets. The targets never change the working directory, so
// every path on the fuzzer's command line (corpus folders, artifact prefix) means what it
// says, and they leave no file anywhere, not even when a run is interrupted or crashes.
#pragma once

namespace qmt_fuzz {

// Starts the running call trace as a program's main does, so captures take snapshots.
void start_program_trace();
// Aborts unless the running trace holds exactly the program's own entry "main" again
// (entered here or by the common start of a program's run).
void require_balanced_trace();
// Absolute path of a private file that lives in memory only (an anonymous memory file
// reached through the process's descriptor folder); the same path on every call. It
// disappears with the process, so nothing is left behind on any kind of exit.
const char* private_file_path();
// Absolute path of a private folder, made on the first call, for a target that needs a
// real directory (a program file with its catalog beside it). It and the files named
// with private_folder_file are removed when the process exits or dies of a finding.
const char* private_folder();
// Absolute path of the named file inside private_folder; at most 8 names are tracked.
const char* private_folder_file(const char* name);

}  // namespace qmt_fuzz
