// qmtlog show: the records of one or more logs that pass the filters, as prtrec reports
// them or as JSON lines; the last N, newest first, several logs merged by capture time,
// following a log as it grows, and reading on past damage.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/args.h"
#include "tools/common/pager.h"
#include "tools/qmtlog/follower.h"
#include "tools/qmtlog/read_options.h"
#include "tools/qmtlog/record_line.h"

namespace qmtlog {

// The filters, --json, --resync and the logs, as every reading command takes them, and
// show's own options.
struct ShowOptions : ReadOptions {
  std::optional<std::uint64_t> lines;  // -n: the last N records
  bool reverse = false;
  bool follow = false;
  OutputForm form = OutputForm::kFull;  // --format; --json is json
  bool no_pager = false;
  qmt_tools::ColourWhen colour = qmt_tools::ColourWhen::kAuto;
};

// What -f shows of the records already there when -n is not given.
inline constexpr std::uint64_t kFollowLines = 10;

// show's command line: the filters, --json, --resync, its own -n, -r and -f, and any
// number of logs.
const ReadCommand& show_command();

// Takes show's options and the logs (the operands after the command) from args, refusing
// those of other commands; an empty result means they were good. Relative times are taken
// against now.
std::string show_parse(const qmt_tools::Arguments& args, std::time_t now, ShowOptions* options);

// Runs show, on a terminal through the pager (not with -f or --no-pager); the exit code
// (0 done or the pager quit, 1 damage or a log that cannot be read).
int show_run(const ShowOptions& options);

// ---- Parts of the run, for the tests ----

// The last capacity items pushed, oldest first.
template <typename Item>
class LastRing {
 public:
  explicit LastRing(std::uint64_t capacity) : capacity_(capacity) {}
  void push(const Item& item) {
    if (capacity_ == 0) return;
    if (items_.size() < capacity_) items_.push_back(item);
    else items_[pushed_ % capacity_] = item;
    ++pushed_;
  }
  std::vector<Item> in_order() const {
    if (items_.size() < capacity_ || capacity_ == 0) return items_;
    std::vector<Item> out;
    std::size_t start = static_cast<std::size_t>(pushed_ % capacity_);
    for (std::size_t k = 0; k < items_.size(); ++k) out.push_back(items_[(start + k) % items_.size()]);
    return out;
  }

 private:
  std::uint64_t capacity_;
  std::uint64_t pushed_ = 0;
  std::vector<Item> items_;
};
using OffsetRing = LastRing<std::uint64_t>;

// The next record of a merge of several logs: each head is a log's next record (its
// capture time, 0 for none) or nothing when that log has no more. The head without a
// capture time goes first; otherwise the earliest; equal times by the order of the logs.
// The index of the head chosen, or heads.size() when all are done.
std::size_t merge_pick(const std::vector<std::optional<std::int64_t>>& heads);
// The order of that merge: true where the head of log a (capture time a_time) goes before
// that of log b.
bool merge_before(std::int64_t a_time, std::size_t a, std::int64_t b_time, std::size_t b);

}  // namespace qmtlog
