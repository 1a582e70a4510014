/*
 * Makes each mutant by applying one to four edits in turn, each to the result of the one before.
 * The draws share one generator, so a mutant depends on the seed and on the calls made earlier.
 */
#include "tests/support/log_mutator.h"

namespace qmt_test {

std::size_t LogMutator::below(std::size_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
}

void LogMutator::change(std::string* log, const std::string& original) {
  static const unsigned char kBytes[] = {0x00, 0xFF, 0x7F, 0x80};
  // An earlier cut at 0 can leave nothing to edit.
  if (log->empty()) {
    *log = original.substr(0, below(original.size() + 1));
    return;
  }
  std::size_t at = below(log->size());
  std::size_t length = 1 + below(16);
  std::size_t from = below(original.size());
  switch (below(6)) {
    case 0: (*log)[at] = static_cast<char>((*log)[at] ^ (1u << below(8))); break;
    case 1: (*log)[at] = static_cast<char>(kBytes[below(4)]); break;
    // The count is clipped at the end but the fill is not: 16 bytes at the last position lengthen
    // the log by 15.
    case 2: log->replace(at, length, length, static_cast<char>(kBytes[below(4)])); break;
    case 3: log->resize(at); break;
    case 4: log->insert(at, original.substr(from, 1 + below(80))); break;
    default: log->insert(at, log->substr(at, 1 + below(80))); break;
  }
}

std::string LogMutator::mutate(const std::string& original) {
  std::string log = original;
  for (std::size_t n = 1 + below(4); n > 0; --n) change(&log, original);
  return log;
}

}  // namespace qmt_test
