// The catalog texts a status report is framed by (section headings, locations, the
// messages of a file failure, the sentinel), shared by the report's tests and the record
// fuzz target; each adds the few messages of its own records. Plain data, no gtest.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace qmt_test {

struct CatalogRecord {
  int index;
  std::string text;
  int show_number;
};

// The report's own texts with extra added, in ascending order of message number as a
// catalog stores them; an extra of a number already there takes its place.
inline std::vector<CatalogRecord> report_catalog(const std::vector<CatalogRecord>& extra) {
  std::vector<CatalogRecord> records = {
      {101, "Out of memory", 1},
      {117, "File %2 not found (%1)", 1},
      {1000, "File name: %1", 0},
      {2709, "Return code: %1", 0},
      {2710, "Primary message:", 0},
      {2711, "Advanced message (%1):", 0},
      {2712, "Info message:", 0},
      {2713, "Log message:", 0},
      {2714, "Source: %1, line %2", 0},
      {2715, "Captured: %1%0", 0},
      {2716, "Received: %1%0", 0},
      {2717, "Location: %1", 0},
      {2718, "console%0", 0},
      {2719, "client%0", 0},
      {2720, "server%0", 0},
      {2721, "master%0", 0},
      {2722, "console of type 3%0", 0},
      {2723, "endpoint%0", 0},
      {32000, "", 0},
  };
  for (const CatalogRecord& e : extra) {
    auto at = std::find_if(records.begin(), records.end(), [&](const CatalogRecord& r) { return r.index >= e.index; });
    if (at != records.end() && at->index == e.index)
      *at = e;
    else
      records.insert(at, e);
  }
  return records;
}

}  // namespace qmt_test
