// The formatter's run in its steps, for the program's main (prtrec_main.cpp) and for
// callers that drive one step on its own (the tests, the argument loop's fuzz target). The run's records are the
// program's own, created by prtrec_start and kept for the whole process.
#pragma once

namespace qmt {

// A step's result when the run goes on; every other result is the exit code.
inline constexpr int PRTREC_GOES_ON = -1;

// Catalog, banner and the run's records; argv[0] names the program file, beside which
// the catalog lies. REQUIRES: argv outlives the process (the argument store keeps it).
int prtrec_start(int argc, char** argv);
// The options and the one log file name; PRTREC_GOES_ON when the log is to be printed,
// else the exit code of a usage or an error exit, its reason written to standard error.
// REQUIRES: prtrec_start went on, and getopt_reset for a fresh vector.
int prtrec_take_command_line(int argc, char** argv);
// Forgets what a command line left in the run's records, so the next one starts as the
// first did. REQUIRES: prtrec_start went on.
void prtrec_forget_command_line();
// The whole run; the result is the process's exit code.
int prtrec_run(int argc, char** argv);
// Gives back what the program leaves to process exit: the run's records, the log file,
// the catalog and the call trace, so that a caller running the steps in its own process
// (a test counting the blocks still live) starts clean. Harmless before a run and when
// repeated.
void prtrec_release();

}  // namespace qmt
