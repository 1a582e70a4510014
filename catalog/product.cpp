/*
 * Keeps the product type in one static byte, stored as given; msgfile_catalog_name is what turns
 * away values outside 1 to 6.
 */
#include "catalog/product.h"

#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) product.cpp V1.0, 22-Dec-26";

static std::uint8_t global_product = PRODUCT_UNINITIALIZED;

void product_set(std::uint8_t product) { global_product = product; }

std::uint8_t product_get() {
  QMT_ASSERT(global_product != PRODUCT_UNINITIALIZED);
  return global_product;
}

}  // namespace qmt
