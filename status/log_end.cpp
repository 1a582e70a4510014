// The end-of-log rule, over the raw view's test for a record cut short.
#include "status/log_end.h"

#include <cstring>

#include "catalog/copyrite.h"
#include "status/status_raw.h"

namespace qmt {

log_end_kind log_end_classify(const std::uint8_t* bytes, std::uint64_t length) {
  if (length == 0) return LOG_END_NONE;
  std::uint64_t marker = length < RECORD_MARKER_SIZE ? length : RECORD_MARKER_SIZE;
  if (std::memcmp(bytes, record_marker_get(0), marker) != 0) return LOG_END_FOREIGN;
  if (length < RECORD_MARKER_SIZE) return LOG_END_CUT_MARKER;
  // A record never reaches past what a 32-bit count of bytes holds.
  std::uint64_t rest = length - RECORD_MARKER_SIZE;
  if (rest > UINT32_MAX) return LOG_END_FOREIGN;
  if (rest == 0 || status_raw_parse_cut(bytes + RECORD_MARKER_SIZE, static_cast<std::uint32_t>(rest)))
    return LOG_END_TORN;
  return LOG_END_FOREIGN;
}

}  // namespace qmt
