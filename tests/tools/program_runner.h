// Runs a built program of the family with arguments and optional standard input, and
// keeps its exit code and both output streams.
#pragma once

#include <string>
#include <vector>

namespace qmt_test {

struct ProgramResult {
  int code;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// The path of a built program: the folder the build puts every program in.
std::string program_path(const std::string& name);
ProgramResult run_program(const std::string& name, const std::vector<std::string>& args,
                          const std::string& input = "");

}  // namespace qmt_test
