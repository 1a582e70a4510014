// Runs a built program with arguments from a test, capturing its exit code, standard
// output and standard error.
#pragma once

#include <sys/wait.h>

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

}  // namespace qmt_test
