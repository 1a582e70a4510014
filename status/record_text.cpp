// A record as it is printed, from the report's sections.
#include "status/record_text.h"

#include <cstring>

#include "diag/myassert.h"
#include "status/status_report.h"

namespace qmt {

static const char module_id[] = "&(#) record_text.cpp V1.0, 02-Jan-27";

std::uint32_t status_record_text(const status_desc* record, const status_record_form& form, char* buffer,
                                 std::uint32_t size) {
  bool usable = buffer != nullptr && size > STATUS_RECORD_SEPARATOR_LENGTH + 1 && (!form.visible || form.scratch);
  QMT_ASSERT_AS(usable, "buffer != NULL && size > STATUS_RECORD_SEPARATOR_LENGTH + 1");
  if (!usable) return 0;
  std::uint32_t room = size - STATUS_RECORD_SEPARATOR_LENGTH;
  if (room > STATUS_RECORD_REPORT_SIZE) room = STATUS_RECORD_REPORT_SIZE;
  char* report = buffer + STATUS_RECORD_SEPARATOR_LENGTH;
  std::memcpy(buffer, STATUS_RECORD_SEPARATOR, STATUS_RECORD_SEPARATOR_LENGTH);
  std::size_t length = 0;
  if (form.visible) {
    std::uint32_t made = status_format(record, STATUS_FORMAT_ALL, form.scratch, room, STATUS_WRAP_WIDTH);
    // The report's own text holds no control bytes but line feeds: the whole of it is
    // shown in the visible form.
    length = visible_copy(form.scratch, made, form.charset, report, room);
  } else {
    length = status_format(record, STATUS_FORMAT_ALL, report, room, STATUS_WRAP_WIDTH);
  }
  report[length] = '\n';
  return static_cast<std::uint32_t>(STATUS_RECORD_SEPARATOR_LENGTH + length + 1);
}

}  // namespace qmt
