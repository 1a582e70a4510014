// Product type: a process-wide byte set once at start; it selects the catalog file and
// two location names of the status report.
#pragma once

#include <cstdint>

namespace qmt {

inline constexpr std::uint8_t PRODUCT_UNINITIALIZED = 0;

// Sets the process-wide product type (1 to 6), once at start.
void product_set(std::uint8_t product);
// The product type set. REQUIRES: it was set (reported otherwise; gives 0).
std::uint8_t product_get();

}  // namespace qmt
