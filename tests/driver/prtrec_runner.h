// What the formatter's tests share: the texts it prints, logs made byte by byte, and two
// ways to run it — the built program in a child process with its standard streams set up
// by the test, or its run linked into the tests, inside a forked child of the test.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

namespace prtrec_test {

inline const std::string kBinDir = QMT_PROGRAM_DIR;
inline const std::string kProgram = kBinDir + "/prtrec";

// ---------------------------------------------------------------- the expected texts
// Copied from the shipped catalog source (messages/); a change of wording there shows up
// here on purpose.

inline const std::string kBanner = "\nTorvanex Record Printer, version 4.2 (build level 1000)\n\n";
inline const std::string kNoDescriptor =
    "There is not enough memory to start. Close other programs and try again.\n";
inline const std::string kCatalogMissing = "QMT0002E: Message file LQMT.MSG not found.";

inline std::string heading(const std::string& log) { return "Status records of log file " + log + "\n"; }
// The error report under message 2830: primary and advanced message only.
inline std::string failure(const std::string& report) { return "The log could not be printed:\n" + report + "\n"; }
inline std::string file_line(const std::string& name) { return "More details:\nFile: " + name + "\n"; }

inline const std::string kDamaged = failure("Error:\nQMT0114: The file is damaged or ends too early.\n");

// ---------------------------------------------------------------- logs, byte by byte

using qmt_test::be16;
using qmt_test::be32;
using qmt_test::field;
using qmt_test::kMarker;

using Message = qmt_test::RawSlot;

// A client record of message 101 from line 1023, its trace "main", unless set otherwise.
struct Record : qmt_test::RawEntry {
  Record() {
    primary = {101, {}};
    line = 1023;
    trace = {"main"};
  }
};

// One log entry: the marker and the record.
std::string entry(const Record& r);

// ---------------------------------------------------------------- running the program

struct Outcome {
  std::string out;
  std::string err;
  int code = -1;  // negative: killed by that signal
};

struct Invocation {
  std::vector<std::string> args;
  std::string program = kProgram;
  std::string stdout_path;              // empty: captured; otherwise the file standard output goes to
  rlim_t stdout_limit = RLIM_INFINITY;  // largest file size the run may write
  bool size_limit_signal_default = false;  // SIGXFSZ at its default action, else ignored
  bool stdout_closed = false;           // descriptor 1 closed before the program starts
  // Set: standard output is a pipe (of pipe_size bytes when nonzero) whose read end is
  // handed to this reader, which appends what it takes to *out and may close it early.
  std::function<void(int fd, std::string* out)> stdout_reader;
  int pipe_size = 0;
  // Standard output is a pseudo-terminal that passes the bytes on untouched (raw mode).
  bool stdout_terminal = false;
  std::string lc_all;  // set: the child's LC_ALL
};

// Runs the program with TZ=UTC, standard input from /dev/null and SIGPIPE at its default.
// Standard error goes through a pipe, so a size limit for standard output's file does not
// touch it.
Outcome run(const Invocation& inv);
Outcome run_args(std::vector<std::string> args);

// The run linked into the tests, in a child of the test process, with the n-th allocation
// from its start failing (0: none); standard output and standard error go to files.
// *allocations receives the number the run made. The child checks what the run leaves
// behind: under LeakSanitizer no block may be lost, and once the run's records and the
// catalog are given back, every block of the memory layer must be; a run that fails
// either check ends with kLeakExit.
inline constexpr int kLeakExit = 99;
Outcome run_in_child(std::uint32_t fail_nth, std::vector<std::string> args, std::uint64_t* allocations = nullptr);
// In a forked child: standard output and standard error into stdout.txt and stderr.txt of
// the working directory (exit 120 when they cannot be made).
void redirect_child_streams();

}  // namespace prtrec_test
