// Runs a built program with arguments from a test, capturing its exit code, standard
// output and standard error.
#pragma once

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qmt_test {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs program with args in the working directory; env_prefix (such as "PATH=/x ")
// goes in front of the command.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& env_prefix = "") {
  std::string command = env_prefix + shell_quoted(program);
  for (const std::string& a : args) command += " " + shell_quoted(a);
  command += " >run.out 2>run.err";
  RunResult result;
  int status = std::system(command.c_str());
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file("run.out");
  result.err = read_file("run.err");
  return result;
}

// Runs program with args on a new pseudo-terminal of columns (0: no window size set), its
// environment changed by env in order (NAME=VALUE sets a variable, NAME alone unsets it):
// its exit code and what the terminal showed, carriage returns taken out.
inline RunResult run_in_terminal(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}, unsigned short columns = 0) {
  RunResult result;
  int master = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  pid_t pid = forkpty(&master, nullptr, nullptr, columns != 0 ? &size : nullptr);
  if (pid == 0) {
    for (const std::string& e : env) {
      std::size_t eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return result;
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)  // EIO once the program has closed it
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] != '\r') shown += buffer[i];
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = shown;
  return result;
}

}  // namespace qmt_test
