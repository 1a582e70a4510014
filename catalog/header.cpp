/*
 * Writes and reads the header as three fields in a fixed order: notice, marker, type. Both
 * directions work at the file's current position and stop at the first failure, so a failed call
 * can leave the position, or a partly written header, in the middle.
 */
#include "catalog/header.h"

#include <cstring>

#include "catalog/copyrite.h"
#include "diag/calltree.h"
#include "diag/msgnum.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/file.h"

namespace qmt {

static const char module_id[] = "&(#) header.cpp V1.0, 22-Dec-26";

// Older file types read as their successors: 1 passes for 5 and 2 for 6.
static bool type_accepted(std::uint8_t expected_type, std::uint8_t type) {
  // The rule works one way: expecting 5 accepts a stored 1, but expecting 1 refuses a stored 5.
  return expected_type == HEADER_TYPE_ANY || type == expected_type || (expected_type == 5 && type == 1) ||
         (expected_type == 6 && type == 2);
}

rc_t header_save(file_desc* file_desc, std::uint8_t file_type, status_desc* status_desc) {
  QMT_CALL_TRACE();
  return header_save_notice(file_desc, file_type, notice_get(), status_desc);
}

rc_t header_save_notice(file_desc* file_desc, std::uint8_t file_type, const char* notice, status_desc* status_desc) {
  rc_t rc = convert_save_string(notice, file_desc, status_desc);
  if (rc == QMT_RC_OKAY) rc = file_write(file_desc, record_marker_get(0), RECORD_MARKER_SIZE, status_desc);
  if (rc == QMT_RC_OKAY) rc = convert_save_byte(file_type, file_desc, status_desc);
  return rc;
}

rc_t header_load_extended(file_desc* file_desc, std::uint8_t expected_type, std::uint8_t* found_type,
                          status_desc* status_desc) {
  QMT_CALL_TRACE();
  // Larger than the 32 characters compared, so cutting a long notice does not change the result of
  // the check.
  char notice[HEADER_NOTICE_AREA_SIZE];
  rc_t rc = convert_load_string(notice, sizeof notice, file_desc, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  if (notice_compare(notice) != 0)
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_HEADER_NOTICE_WRONG, module_id, __LINE__);

  std::uint8_t marker[RECORD_MARKER_SIZE];
  rc = file_read(file_desc, RECORD_MARKER_SIZE, marker, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  if (std::memcmp(marker, record_marker_get(0), RECORD_MARKER_SIZE) != 0)
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_RECORD_MARKER_WRONG, module_id, __LINE__);

  // The byte comes back as the result and the outcome through rc, so rc must be tested before type
  // is used.
  std::uint8_t type = convert_load_byte(&rc, file_desc, status_desc);
  if (rc != QMT_RC_OKAY) return rc;
  // Stored before the type is judged, so the caller learns the type even when it is refused; after
  // an earlier failure it stays untouched.
  if (found_type != nullptr) *found_type = type;
  if (!type_accepted(expected_type, type))
    return status_capture_error(status_desc, QMT_RC_ERROR, MSG_HEADER_TYPE_WRONG, module_id, __LINE__);
  return QMT_RC_OKAY;
}

}  // namespace qmt
