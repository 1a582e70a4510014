/*
 * Runs a built program in a child process with temporary files as its three standard streams, so
 * no pipe can fill and stall either side. The parent waits for the child to end, then reads both
 * output files and deletes all three.
 */
#include "tests/tools/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace qmt_test {

std::string program_path(const std::string& name) { return std::string(QMT_PROGRAM_DIR) + "/" + name; }

ProgramResult run_program(const std::string& name, const std::vector<std::string>& args, const std::string& input) {
  char in_name[] = "/tmp/qmt_run_in_XXXXXX", out_name[] = "/tmp/qmt_run_out_XXXXXX",
       err_name[] = "/tmp/qmt_run_err_XXXXXX";
  int in_fd = mkstemp(in_name), out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  if (write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  // The child shares this file offset, so without the rewind it would find end of file at once.
  lseek(in_fd, 0, SEEK_SET);
  std::string path = program_path(name);
  std::vector<char*> argv{path.data()};
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; the caller then sees code 127.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(in_fd);
  close(out_fd);
  close(err_fd);
  // A child killed by signal 9 gives 128 + 9 = 137.
  ProgramResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out_name),
                  read_file(err_name)};
  std::remove(in_name);
  std::remove(out_name);
  std::remove(err_name);
  return r;
}

}  // namespace qmt_test
