// Fills the message tables the way the catalog loader does, record by record, so tests
// of lookup and expansion run against a known catalog without a catalog file.
#pragma once

#include <string>
#include <vector>

#include "tests/support/report_catalog.h"
#include "tests/support/test_support.h"

namespace qmt_test {

// Replaces the tables with these records (in the order given) and marks them loaded.
void install_catalog(const std::vector<CatalogRecord>& records);
// Releases the tables; lookups find nothing afterwards.
void uninstall_catalog();

// A temporary working directory and an installed catalog, released after the test.
class CatalogTest : public TempDirTest {
 protected:
  void TearDown() override {
    uninstall_catalog();
    TempDirTest::TearDown();
  }
};

}  // namespace qmt_test
