// Program directory: where the running program's own file lives, so that its catalog
// is found beside it however it was started. The text is computed once per process and
// kept in a fixed buffer owned by this module.
#pragma once

#include <cstdint>

namespace qmt {

// Longest directory text kept, terminator excluded.
inline constexpr std::uint32_t EXECNAME_PATH_SIZE = 4096;

// The directory of the running program's own file, symbolic links resolved: the file the
// system names (/proc/self/exe), else the one argument 0 names, a bare name searched in
// PATH as the shell does; the empty text when neither can be found. Computed on the
// first call.
const char* execname_get();

// Argument 0 of the command line (nullptr: none), kept as given, not copied: the argument
// store (args_set) hands it over once at start. A directory already computed stays.
void execname_set_argument0(const char* name);

// Test-only: the next execname_get computes the directory again.
void execname_forget();
// Test-only: path stands for the system's name of the program's own file (nullptr or an
// empty text: none, argument 0 decides); the directory is computed again. The text is
// not copied: it must outlive its use.
void execname_set_self_link(const char* path);

}  // namespace qmt
