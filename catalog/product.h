// Product type: a process-wide byte set once at start; it selects the catalog file and
// two location names of the status report.
#pragma once

#include <cstdint>

namespace qmt {

inline constexpr std::uint8_t PRODUCT_UNINITIALIZED = 0;

void product_set(std::uint8_t product);
// REQUIRES: the product type was set ("global_product != PRODUCT_UNINITIALIZED").
std::uint8_t product_get();

}  // namespace qmt
