/*
 * Holds the notice and the markers as static constants, so the pointers handed out stay valid for
 * the whole run.
 */
#include "catalog/copyrite.h"

#include <cstring>

#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) copyrite.cpp V1.0, 22-Dec-26";

static const char notice[] = "Torvanex QMT data file (C) Valmo 1995-2026";
static_assert(sizeof notice - 1 == NOTICE_LENGTH);

static constexpr std::uint32_t RECORD_MARKER_COUNT = 4;
static const std::uint8_t record_markers[RECORD_MARKER_COUNT][RECORD_MARKER_SIZE] = {
    {0x07, 0x14, 0x43, 0x1A},
    {0x07, 0x14, 0x43, 0x1A},
    {0x43, 0x14, 0x1A, 0x07},
    {0x00, 0x00, 0x00, 0x00},
};

const char* notice_get() { return notice; }

// The 32 characters compared end just before the blank and the years, so a notice with other years
// still matches. As with strncmp, a nonzero result means different.
int notice_compare(const char* text) {
  QMT_ASSERT_AS(text != nullptr, "text != NULL");
  if (text == nullptr) return 1;
  // strncmp stops at a shorter text's terminator, so it never reads past that text.
  return std::strncmp(text, notice, NOTICE_COMPARE_LENGTH);
}

const std::uint8_t* record_marker_get(std::uint32_t n) {
  return record_markers[n < RECORD_MARKER_COUNT ? n : RECORD_MARKER_COUNT - 1];
}

}  // namespace qmt
