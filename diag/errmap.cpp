/*
 * Maps an errno value to a return code and message index and records both in a status.
 * errmap_map_errno_extended runs the steps in order: map the number, fetch the platform's text,
 * capture the error, then add the file name as the advanced message.
 */
#include "diag/errmap.h"

#include <cerrno>
#include <cstring>

#include "diag/calltree.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "storage/filespec.h"

namespace qmt {

static const char module_id[] = "&(#) errmap.cpp V1.0, 22-Dec-26";

rc_t errmap_map_errno(int error_number, flag_t temp_file, msg_index_t* index) {
  // These defaults stand for a number without a case, such as ENAMETOOLONG. Only EACCES changes
  // the return code; EROFS shares its message but stays a file system error.
  rc_t rc = QMT_RC_FILE_SYSTEM_ERROR;
  msg_index_t message = MSG_FILE_SYSTEM;
  switch (error_number) {
    case ENOENT: message = MSG_NO_SUCH_FILE; break;
    case EBADF: message = MSG_BAD_HANDLE; break;
    case ENOMEM: message = temp_file == bTRUE ? MSG_NO_TEMP_SPACE : MSG_NO_SPACE; break;
    case EACCES:
      rc = QMT_RC_PERMISSION_DENIED;
      message = MSG_NO_ACCESS;
      break;
    case EEXIST: message = MSG_FILE_EXISTS; break;
    case EMFILE: message = MSG_BAD_HANDLE; break;
    case ENOSPC: message = temp_file == bTRUE ? MSG_NO_TEMP_SPACE : MSG_NO_SPACE; break;
    case EROFS: message = MSG_NO_ACCESS; break;
    default: break;
  }
  if (index) {
    *index = message;
    QMT_ASSERT(*index != MSG_UNINITIALIZED);
  }
  return rc;
}

void errmap_get_error_text(int error_number, char* text, std::uint32_t size) {
  if (!text || size == 0) return;
  // The area past the text is left zero-filled.
  std::memset(text, 0, size);
  str_copy(text, size, std::strerror(error_number));
}

rc_t errmap_map_errno_extended(status_desc* status_desc, int error_number, const filespec_desc* filespec_desc,
                               const char* caller_module_id, std::uint16_t line) {
  QMT_CALL_TRACE();
  msg_index_t index = MSG_UNINITIALIZED;
  // Without a filespec the file counts as permanent, so ENOSPC gives MSG_NO_SPACE.
  flag_t temp_file = filespec_desc ? filespec_desc->temp_file : bFALSE;
  rc_t rc = errmap_map_errno(error_number, temp_file, &index);

  char text[ERRMAP_TEXT_SIZE] = {};
  errmap_get_error_text(error_number, text, sizeof text);

  status_capture_error_extended(status_desc, rc, index, caller_module_id, line, "%d %s", error_number, text);
  const char* name = filespec_desc ? filespec_desc->filespec : nullptr;
  // The name is passed as an argument to "%s", so a percent sign in a path is not read as a
  // format.
  if (name && name[0] != '\0') status_set_advanced_msg(status_desc, MSG_FILE_NAME, "%s", name);
  return rc;
}

}  // namespace qmt
