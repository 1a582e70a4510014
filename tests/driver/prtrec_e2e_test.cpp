// End-to-end runs of the built prtrec: each case runs the program in a temporary working
// directory (the catalog beside the program in the build's bin folder) on a log made byte
// by byte here, and compares its whole standard output, standard error and exit code.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diag/mem.h"
#include "driver/getopt.h"
#include "tests/support/test_support.h"

namespace qmt {
int prtrec_run(int argc, char** argv);  // the program's run, linked into the tests as well
}

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

const std::string kBinDir = QMT_PROGRAM_DIR;
const std::string kProgram = kBinDir + "/prtrec";

// ---------------------------------------------------------------- the expected texts
// Copied from the shipped catalog source (messages/); a change of wording there shows up
// here on purpose.



// ---------------------------------------------------------------- logs, byte by byte

const std::string kMarker("\x07\x14\x43\x1A", 4);

std::string be16(std::uint32_t v) {
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
// The string field: count of length + 3, the text, a zero byte.
std::string text_field(const std::string& text) {
  return be16(static_cast<std::uint32_t>(text.size() + 3)) + text + std::string(1, '\0');
}

struct Message {
  int index = 0;
  std::vector<std::string> texts;
};

struct Record {
  std::uint8_t location = 2;
  std::uint32_t capture_time = 0;
  std::uint32_t receive_time = 0;
  std::uint8_t return_code = 13;
  Message primary{101, {}};
  Message advanced, info, log;
  std::string source;
  std::int32_t line = 1023;
  std::vector<std::string> trace{"main"};
};

std::string message_block(const Message& m) {
  std::string out = be16(static_cast<std::uint16_t>(m.index));
  if (m.index == 0) return out;
  out += be16(static_cast<std::uint32_t>(m.texts.size()));
  for (const auto& t : m.texts) out += text_field(t);
  return out;
}

// One log entry: the marker and the record.
std::string entry(const Record& r) {
  std::string out = kMarker + std::string(1, static_cast<char>(r.location)) + be32(r.capture_time) +
                    be32(r.receive_time) + be16(r.return_code);
  for (const Message* m : {&r.primary, &r.advanced, &r.info, &r.log}) out += message_block(*m);
  out += text_field(r.source) + be32(static_cast<std::uint32_t>(r.line));
  out += be16(static_cast<std::uint32_t>(r.trace.size()));
  for (const auto& name : r.trace) out += text_field(name);
  return out;
}

// ---------------------------------------------------------------- running the program

struct Outcome {
  std::string out;
  std::string err;
  int code = -1;
};

struct Invocation {
  std::vector<std::string> args;
  std::string program = kProgram;
  std::string stdout_path;      // empty: captured; otherwise the file standard output goes to
  rlim_t stdout_limit = RLIM_INFINITY;  // largest file size the run may write
};

// Runs the program with TZ=UTC and standard input from /dev/null. Standard error goes
// through a pipe, so a size limit for standard output's file does not touch it.
Outcome run(const Invocation& inv) {
  const std::string out_path = "stdout.txt";
  std::vector<std::string> words{inv.program};
  words.insert(words.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    const char* target = inv.stdout_path.empty() ? out_path.c_str() : inv.stdout_path.c_str();
    int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    setenv("TZ", "UTC", 1);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {inv.stdout_limit, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    execv(inv.program.c_str(), argv.data());
    _exit(121);
  }
  close(err_pipe[1]);
  Outcome o;
  char chunk[4096];
  for (ssize_t n; (n = read(err_pipe[0], chunk, sizeof chunk)) > 0;) o.err.append(chunk, static_cast<std::size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (inv.stdout_path.empty()) o.out = read_file(out_path);
  std::remove(out_path.c_str());
  return o;
}

Outcome run_args(std::vector<std::string> args) { return run(Invocation{std::move(args)}); }

class Prtrec : public qmt_test::TempDirTest {};

}  // namespace
