// A seeded mutator of log files: each mutant is the original with a few small changes of
// the kinds damage takes (flipped bits, bytes overwritten with 00/FF/7F/80, a cut, a piece
// spliced in from elsewhere in the log, a duplicated piece), the same for the same seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace qmt_test {

class LogMutator {
 public:
  explicit LogMutator(std::uint32_t seed) : random_(seed) {}
  // original with one to four changes.
  std::string mutate(const std::string& original);

 private:
  std::size_t below(std::size_t n);
  void change(std::string* log, const std::string& original);
  std::mt19937 random_;
};

}  // namespace qmt_test
