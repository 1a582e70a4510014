// mutlog: writes COUNT mutated copies of a log, with the mutator the tests use, for
// bench/same-output.
//
//   mutlog SEED COUNT ORIGINAL DIR     writes DIR/mutant-0.log to DIR/mutant-(COUNT-1).log
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/log_mutator.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mutlog SEED COUNT ORIGINAL DIR\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "mutlog: cannot read %s\n", argv[3]);
    return 1;
  }
  qmt_test::LogMutator mutator(static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)));
  long count = std::strtol(argv[2], nullptr, 10);
  for (long n = 0; n < count; ++n) {
    std::ofstream out(std::string(argv[4]) + "/mutant-" + std::to_string(n) + ".log", std::ios::binary);
    out << mutator.mutate(bytes.str());
    if (!out) return 1;
  }
  return 0;
}
