#include "driver/gcommon.h"

#include <ctime>

#include "diag/calltree.h"

namespace qmt {

static const char op_main[] = "main";

// The formatter draws no random numbers; the generator's seed is kept for the endpoint
// programs that will.
static std::uint32_t global_random_seed = 0;

rc_t random_seed_global() {
  global_random_seed = static_cast<std::uint32_t>(std::time(nullptr));
  return QMT_RC_OKAY;
}

rc_t gcommon_start() {
  calltree_init();
  calltree_enter(op_main);
  return random_seed_global();
}

void gcommon_end() {
  calltree_leave(op_main);
  calltree_cleanup();
}

}  // namespace qmt
