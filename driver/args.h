// Argument store: keeps the command line main received so that library code far from
// main can read argument 0. It keeps the caller's vector and copies nothing.
#pragma once

namespace qmt {

void args_set(int argc, char** argv);
int args_get_argc();
char** args_get_argv();

}  // namespace qmt
