/*
 * Checks that reading the product type while it is unset returns 0 and adds one assertion report,
 * and that a type set afterwards is returned without a second report.
 */
#include "catalog/product.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

class Product : public qmt_test::TempDirTest {};

TEST_F(Product, UnsetTypeIsReportedAndSetTypeIsKept) {
  qmt::product_set(qmt::PRODUCT_UNINITIALIZED);
  qmt_test::StreamCapture err(stderr);
  EXPECT_EQ(qmt::product_get(), 0);
  err.finish();
  EXPECT_NE(qmt_test::assert_file().find("Failed assertion: global_product != PRODUCT_UNINITIALIZED\n"),
            std::string::npos);
  qmt::product_set(2);
  EXPECT_EQ(qmt::product_get(), 2);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 1);
}

}  // namespace
