// Argument store: keeps the command line main received so that library code far from
// main can read argument 0. It keeps the caller's vector and copies nothing.
#pragma once

namespace qmt {

// Keeps main's argument count and vector (not a copy), once at start, and hands argument 0
// to the program directory's search.
void args_set(int argc, char** argv);
// The stored argument count, 0 before args_set.
int args_get_argc();
// The stored argument vector, nullptr before args_set.
char** args_get_argv();

}  // namespace qmt
