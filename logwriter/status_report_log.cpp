// Reporting a failed status to the log, and to the log and the console together. These
// status operations live beside the log writer because they need it.
#include "diag/calltree.h"
#include "diag/myassert.h"
#include "logwriter/log.h"
#include "status/status.h"
#include "status/status_report.h"

namespace qmt {

static const char module_id[] = "&(#) status_report_log.cpp V1.0, 22-Dec-26";

// Only a status holding an error is reported; one without is the caller's fault.
static bool report_check(const status_desc* status_desc, int file_line) {
  QMT_ASSERT_AS(status_desc != nullptr, "status_desc != NULL");
  if (status_desc == nullptr) return false;
  if (status_desc->return_code == QMT_RC_OKAY) {
    QMT_ASSERT(myassert_log("RC set but status not filled in, caller line:%d\n", file_line));
    return false;
  }
  return true;
}

void status_report_log(const status_desc* status_desc, int file_line) {
  QMT_CALL_TRACE();
  if (!report_check(status_desc, file_line)) return;
  qmt_log_status_save(status_desc, nullptr);
}

void status_report(const status_desc* status_desc, int file_line) {
  QMT_CALL_TRACE();
  status_report_log(status_desc, file_line);
  status_report_console(status_desc, file_line);
}

}  // namespace qmt
