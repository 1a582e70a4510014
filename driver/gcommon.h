// Common start and end of every program of the family: the process call trace holding
// "main", and the seeding of the global random generator.
#pragma once

#include "diag/qmt.h"

namespace qmt {

// Creates the call trace, enters "main", seeds the random generator; returns the seeding's code.
rc_t gcommon_start();
// Leaves "main" and releases the call trace.
void gcommon_end();
// Seeds the library's global random generator from the calendar time.
rc_t random_seed_global();

}  // namespace qmt
