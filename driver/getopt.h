// Option parser in the manner of the classic getopt: "-" and "/" both introduce options
// (a slash only in an argument of at most two characters, since longer ones are absolute
// paths), every letter comes back as itself (listed or not), and the caller takes
// non-option arguments itself. The three state values are process-wide.
#pragma once

namespace qmt {

extern int optind;      // next argument to examine; starts at 1
extern char* optarg;    // value of the last option that takes one, else null
extern char* optnext;   // last letter returned inside a group, else null

// The next option character (0 to 255), or -1 at a non-option argument, after "-" or
// "--", or at the end of the arguments.
int getopt(int argc, char* const argv[], const char* option_list);

// Puts the three state values back to their start (optind 1, nothing pending), so that
// getopt walks a new argument vector from its beginning.
void getopt_reset();

}  // namespace qmt
