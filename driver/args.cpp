/*
 * Two statics keep what args_set received, so argv must outlive its readers; a missing argument 0
 * is handed on as nullptr.
 */
#include "driver/args.h"

#include "catalog/execname.h"

namespace qmt {

static int stored_argc = 0;
static char** stored_argv = nullptr;

void args_set(int argc, char** argv) {
  stored_argc = argc;
  stored_argv = argv;
  execname_set_argument0(argc > 0 && argv != nullptr ? argv[0] : nullptr);
}

int args_get_argc() { return stored_argc; }

char** args_get_argv() { return stored_argv; }

}  // namespace qmt
