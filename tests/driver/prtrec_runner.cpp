#include "tests/driver/prtrec_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "catalog/execname.h"
#include "diag/mem.h"
#include "driver/getopt.h"
#include "driver/prtrec.h"
#include "tests/support/test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRTREC_TEST_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define PRTREC_TEST_LSAN 1
#endif
#ifdef PRTREC_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace prtrec_test {

using qmt_test::read_file;
using qmt_test::write_file;

std::string entry(const Record& r) { return qmt_test::log_entry(r); }

static void append_all(int fd, std::string* text) {
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text->append(chunk, static_cast<std::size_t>(n));
}

// A pseudo-terminal as ends[0] (the side the test reads) and ends[1] (the child's), in raw
// mode so that what the program writes arrives byte for byte.
static bool open_raw_terminal(int ends[2]) {
  struct termios raw {};
  cfmakeraw(&raw);
  return openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) == 0;
}

// Standard output of the child, set up after the fork: closed, a pipe's write end, or a file.
static void child_stdout(const Invocation& inv, const int out_pipe[2], const std::string& out_path) {
  if (inv.stdout_closed) {
    close(1);
    return;
  }
  if (inv.stdout_reader || inv.stdout_terminal) {
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  const char* target = inv.stdout_path.empty() ? out_path.c_str() : inv.stdout_path.c_str();
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) _exit(120);
  dup2(out, 1);
  close(out);
}

Outcome run(const Invocation& inv) {
  const std::string out_path = "stdout.txt";
  std::vector<std::string> words{inv.program};
  words.insert(words.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  int out_pipe[2] = {-1, -1};
  if (pipe(err_pipe) != 0) return {};
  if (inv.stdout_reader && pipe(out_pipe) != 0) return {};
  if (inv.stdout_terminal && !open_raw_terminal(out_pipe)) return {};
  if (inv.stdout_reader && inv.pipe_size > 0) (void)fcntl(out_pipe[0], F_SETPIPE_SZ, inv.pipe_size);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0) _exit(120);
    dup2(in, 0);
    close(in);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    child_stdout(inv, out_pipe, out_path);
    setenv("TZ", "UTC", 1);
    if (!inv.lc_all.empty()) setenv("LC_ALL", inv.lc_all.c_str(), 1);
    signal(SIGXFSZ, inv.size_limit_signal_default ? SIG_DFL : SIG_IGN);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it: the program must not rely on the test's setting
    struct rlimit limit = {inv.stdout_limit, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    execv(inv.program.c_str(), argv.data());
    _exit(121);
  }
  close(err_pipe[1]);
  Outcome o;
  if (inv.stdout_reader) {
    close(out_pipe[1]);
    inv.stdout_reader(out_pipe[0], &o.out);
    close(out_pipe[0]);  // a reader that closed it already makes this a harmless EBADF
  }
  if (inv.stdout_terminal) {
    close(out_pipe[1]);
    append_all(out_pipe[0], &o.out);  // ends with EIO once the child's side is closed
    close(out_pipe[0]);
  }
  append_all(err_pipe[0], &o.err);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  if (inv.stdout_path.empty() && !inv.stdout_reader && !inv.stdout_terminal && !inv.stdout_closed) o.out = read_file(out_path);
  std::remove(out_path.c_str());
  return o;
}

Outcome run_args(std::vector<std::string> args) {
  Invocation inv;
  inv.args = std::move(args);
  return run(inv);
}

// The checks of run_in_child once the run has returned; false when a block was lost.
static bool nothing_lost(std::int64_t live_before) {
#ifdef PRTREC_TEST_LSAN
  // The run's records are still reachable here; only a block nobody points to is a leak.
  if (__lsan_do_recoverable_leak_check() != 0) return false;
#endif
  qmt::prtrec_release();
  std::int64_t live_after = qmt::mem_live_blocks();
  if (live_after == live_before) return true;
  std::fprintf(stderr, "blocks of the memory layer still live: %lld\n",
               static_cast<long long>(live_after - live_before));
  return false;
}

void redirect_child_streams() {
  int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0) _exit(120);
  dup2(out, 1);
  dup2(err, 2);
}

Outcome run_in_child(std::uint32_t fail_nth, std::vector<std::string> args, std::uint64_t* allocations) {
  std::vector<std::string> words{kProgram};
  words.insert(words.end(), args.begin(), args.end());
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    redirect_child_streams();
    setenv("TZ", "UTC", 1);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    qmt::getopt_reset();
    qmt::execname_forget();
    // What earlier tests of this process left loaded (a catalog, a call trace) goes first,
    // so the blocks live now are the test process's own.
    qmt::prtrec_release();
    std::int64_t live_before = qmt::mem_live_blocks();
    std::uint64_t before = qmt::mem_allocation_count();
    qmt::mem_fail_nth(fail_nth);
    int code = qmt::prtrec_run(static_cast<int>(words.size()), argv.data());
    qmt::mem_fail_nth(0);
    std::uint64_t made = qmt::mem_allocation_count() - before;
    std::fflush(nullptr);
    bool clean = nothing_lost(live_before);
    write_file("allocations.txt", std::to_string(made));
    _exit(clean ? code : kLeakExit);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  o.out = read_file("stdout.txt");
  o.err = read_file("stderr.txt");
  if (allocations) *allocations = std::stoull("0" + read_file("allocations.txt"));
  return o;
}

}  // namespace prtrec_test
