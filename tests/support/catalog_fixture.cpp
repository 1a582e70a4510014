/*
 * Builds the message tables in memory, with each record's place in the vector as its slot number,
 * and marks them loaded only after the last one is in.
 */
#include "tests/support/catalog_fixture.h"

#include <cstring>

#include "catalog/msgfile.h"
#include "diag/mem.h"

namespace qmt_test {

void install_catalog(const std::vector<CatalogRecord>& records) {
  // A failed ASSERT returns from this helper only: the tables stay unmarked and the calling test
  // runs on.
  ASSERT_EQ(qmt::msgfile_tables_new(static_cast<std::uint32_t>(records.size())), qmt::QMT_RC_OKAY);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CatalogRecord& r = records[i];
    auto* text = static_cast<char*>(qmt::mem_alloc(static_cast<std::uint32_t>(r.text.size() + 1), "test", 0));
    std::memcpy(text, r.text.c_str(), r.text.size() + 1);
    ASSERT_EQ(qmt::msgfile_add_record(static_cast<std::uint32_t>(i), static_cast<qmt::msg_index_t>(r.index), text,
                                      static_cast<std::uint8_t>(r.show_number)),
              qmt::QMT_RC_OKAY);
  }
  qmt::msg_set_loaded();
}

void uninstall_catalog() { qmt::msgfile_unload(); }

}  // namespace qmt_test
