#include "catalog/msgfile.h"

// The loader of the catalog file: finds the catalog beside the program, checks its header
// and fills the message tables from its records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/execname.h"
#include "catalog/header.h"
#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/errmap.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace qmt {

static const char module_id[] = "&(#) msgfile_load.cpp V1.0, 22-Dec-26";

static constexpr std::uint32_t MSGFILE_MIN_BUFFER_SIZE = 120;
static constexpr std::uint8_t MSGFILE_OPEN_TAG = 2;
static constexpr std::uint8_t PRODUCT_TYPE_COUNT = 6;

static const char* const catalog_names_upper[PRODUCT_TYPE_COUNT] = {"KQMT.MSG", "LQMT.MSG", "MQMT.MSG",
                                                                    "NQMT.MSG", "VQMT.MSG", "WQMT.MSG"};
static const char* const catalog_names_lower[PRODUCT_TYPE_COUNT] = {"kqmt.msg", "lqmt.msg", "mqmt.msg",
                                                                    "nqmt.msg", "vqmt.msg", "wqmt.msg"};

static msg_index_t last_failure_message = MSG_UNINITIALIZED;

const char* msgfile_catalog_name(std::uint8_t product, bool upper_case) {
  if (product < 1 || product > PRODUCT_TYPE_COUNT) return nullptr;
  return (upper_case ? catalog_names_upper : catalog_names_lower)[product - 1];
}

// True when name is a regular file; *seen receives its identity.
static bool regular_file_at(const char* name, struct stat* seen) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool regular = fstat(fd, seen) == 0 && S_ISREG(seen->st_mode);
  close(fd);
  return regular;
}

// Opens the named catalog, CRC-checked, in the program's own directory. Without that
// directory the bare name would find a catalog in the working directory, so a directory
// that is unknown, or too long for a file name record, counts as a missing file.
static rc_t open_catalog(file_desc* file, filespec_desc* filespec, const char* name, status_desc* status) {
  filespec_set_filespec(filespec, name);
  const char* directory = execname_get();
  if (directory[0] == '\0' || std::strlen(directory) >= FILESPEC_PATH_SIZE)
    return errmap_map_errno_extended(status, directory[0] == '\0' ? ENOENT : ENAMETOOLONG, filespec, module_id,
                                     __LINE__);
  filespec_set_path(filespec, directory);
  // Only a regular file is a catalog, and a FIFO would hold the open forever: the name is
  // looked at through an open that does not wait, and the file layer must then open that
  // same file. Anything else counts as a missing catalog.
  struct stat seen {};
  if (!regular_file_at(filespec_get_filespec(filespec), &seen))
    return errmap_map_errno_extended(status, ENOENT, filespec, module_id, __LINE__);
  file_set_crc_mode(file, FILE_CRC_ON);
  rc_t rc = file_open(file, filespec, FILE_OPEN_READ, FILE_TYPE_BINARY, MSGFILE_OPEN_TAG, status);
  struct stat opened {};
  if (rc != QMT_RC_OKAY || (fstat(fileno(file->file), &opened) == 0 && opened.st_dev == seen.st_dev &&
                            opened.st_ino == seen.st_ino))
    return rc;
  (void)file_close(file, nullptr);
  return errmap_map_errno_extended(status, ENOENT, filespec, module_id, __LINE__);
}

// One message record into entry i of both tables.
static rc_t load_record(file_desc* file, std::uint32_t i, status_desc* status) {
  rc_t rc = QMT_RC_OKAY;
  std::int32_t stored_index = convert_load_int32(&rc, file, status);
  if (rc != QMT_RC_OKAY) return rc;
  char* text = nullptr;
  rc = convert_load_newstr(&text, file, status);
  std::uint8_t show_number = rc == QMT_RC_OKAY ? convert_load_byte(&rc, file, status) : 0;
  if (rc != QMT_RC_OKAY) {
    mem_free(text, module_id, __LINE__);
    return rc;
  }
  // The stored number is 32 bits wide; its low 16 bits are the message number.
  auto index = static_cast<msg_index_t>(static_cast<std::uint16_t>(stored_index));
  if (msgfile_add_record(i, index, text, show_number) != QMT_RC_OKAY)
    return status_capture_error(status, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, module_id, __LINE__);
  return QMT_RC_OKAY;
}

// The record count and the records behind the header.
static rc_t load_records(file_desc* file, status_desc* status) {
  rc_t rc = QMT_RC_OKAY;
  std::int32_t count = convert_load_int32(&rc, file, status);
  if (rc != QMT_RC_OKAY) return rc;
  // An empty catalog has no sentinel and nothing a lookup could search.
  if (count == 0) return status_capture_error(status, QMT_RC_ERROR, MSG_FILE_DAMAGED, module_id, __LINE__);
  // A negative count reads as a very large one, whose table the memory layer refuses.
  if (msgfile_tables_new(static_cast<std::uint32_t>(count)) != QMT_RC_OKAY)
    return status_capture_error(status, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, module_id, __LINE__);
  for (std::uint32_t i = 0; rc == QMT_RC_OKAY && i < msg_list_count; ++i) rc = load_record(file, i, status);
  return rc;
}

// A catalog without its closing sentinel still loads; the missing record is only reported.
static void check_sentinel() {
  std::uint32_t i = msg_list_count;
  QMT_ASSERT_AS(msg_list[i - 1].index == MSG_LIST_MAX, "msg_list[i-1].index == MSG_LIST_MAX");
  QMT_ASSERT_AS(msg_list_no_0[i - 1].index == MSG_LIST_MAX, "msg_list_no_0[i-1].index == MSG_LIST_MAX");
}

static void write_failure_text(char* buffer, std::uint32_t buffer_size, const char* name, std::uint8_t product) {
  if (buffer == nullptr || buffer_size == 0) return;
  if (name != nullptr)
    std::snprintf(buffer, buffer_size, "ERROR: load of message file (%s) failed.\n", name);
  else
    std::snprintf(buffer, buffer_size, "ERROR: load of message file for product type %d failed.\n", product);
}

rc_t msgfile_load(char* buffer, std::uint32_t buffer_size) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT_AS(buffer_size >= MSGFILE_MIN_BUFFER_SIZE, "buffer_size >= 120");
  file_desc* file = file_new();
  filespec_desc* filespec = filespec_new();
  status_desc* status = status_new();
  const std::uint8_t product = product_get();
  rc_t rc = file != nullptr && filespec != nullptr && status != nullptr ? QMT_RC_OKAY : QMT_RC_OUT_OF_MEMORY;

  const char* name = nullptr;
  if (rc == QMT_RC_OKAY) {
    status_set_location(status, STATUS_LOCATION_CONSOLE);
    name = msgfile_catalog_name(product, false);
    if (name == nullptr) {
      QMT_ASSERT(ASSERT_FALSE);
      rc = QMT_RC_ERROR;
    }
  }
  if (rc == QMT_RC_OKAY) rc = open_catalog(file, filespec, name, status);
  if (rc == QMT_RC_OKAY) rc = header_load_extended(file, HEADER_TYPE_CATALOG, nullptr, status);
  if (rc == QMT_RC_OKAY) rc = load_records(file, status);
  if (rc == QMT_RC_OKAY) {
    check_sentinel();
    rc = file_close(file, status);
  }
  // A step that failed half-way leaves the file open.
  if (file != nullptr && file->file != nullptr) (void)file_close(file, status);

  if (rc == QMT_RC_OKAY) {
    msg_set_loaded();
    if (buffer != nullptr && buffer_size > 0) buffer[0] = '\0';
  } else {
    write_failure_text(buffer, buffer_size, name, product);
    msgfile_tables_release();
  }
  last_failure_message = rc != QMT_RC_OKAY && status != nullptr ? status->primary.index : MSG_UNINITIALIZED;
  if (file != nullptr) file_delete(file);
  if (filespec != nullptr) filespec_delete(filespec);
  if (status != nullptr) status_delete(status);
  return rc;
}

msg_index_t msgfile_last_failure_message() { return last_failure_message; }

}  // namespace qmt
