// mklog: writes example error logs for prtrec through the library's own record writer.
//
//   mklog LOGFILE [COUNT]
//
// Writes COUNT entries (default 4) to LOGFILE, cycling through four example errors: one
// from each location, together filling every message slot, with replacement texts, call
// traces, source lines and times. The output depends only on COUNT, so a log made today
// is byte for byte the one made tomorrow.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/copyrite.h"
#include "catalog/msgfile.h"
#include "catalog/msgnum.h"
#include "catalog/product.h"
#include "diag/calltree.h"
#include "driver/args.h"
#include "driver/gcommon.h"
#include "status/status.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace {

using namespace qmt;

constexpr std::int32_t FIRST_CAPTURE = 984562013;  // Wed Mar 14 09:26:53 2001 UTC
constexpr std::int32_t SECONDS_APART = 37;
constexpr int EXAMPLE_COUNT = 4;

// Identification texts of the endpoint modules the examples pretend to come from.
const char sendrecv_id[] = "&(#) sendrecv.cpp V4.2, 18-Aug-00";
const char script_id[] = "&(#) script.cpp V4.2, 02-Oct-00";
const char console_id[] = "&(#) console.cpp V4.2, 11-Jan-01";
const char runtest_id[] = "&(#) runtest.cpp V4.2, 27-Feb-01";

// Captures with these names entered behind "main" in the running trace (outermost first),
// as the endpoint's own operations would have it at that moment.
template <class Capture>
void capture_inside(std::initializer_list<const char*> names, Capture capture) {
  for (const char* name : names) calltree_enter(name);
  capture();
  for (auto it = names.end(); it != names.begin();) calltree_leave(*--it);
}

// A client ran out of memory while it sent data.
void example_client(status_desc* d) {
  status_set_location(d, STATUS_LOCATION_CLIENT);
  capture_inside({"run_test", "send_pairs", "buffer_alloc"}, [d] {
    status_capture_error_extended(d, QMT_RC_OUT_OF_MEMORY, MSG_OUT_OF_MEMORY, sendrecv_id, 412, nullptr);
  });
  status_set_info_msg(d, MSG_INFO_SENSE_DATA, nullptr);
}

// A server could not read a script file: every message slot is filled.
void example_server(status_desc* d) {
  status_set_location(d, STATUS_LOCATION_SERVER);
  capture_inside({"endpoint_accept", "script_load", "file_open"}, [d] {
    status_capture_error_extended(d, QMT_RC_FILE_SYSTEM_ERROR, MSG_NO_SUCH_FILE, script_id, 1023, "%d %s", 2,
                                  "No such file or directory");
  });
  status_set_advanced_msg(d, MSG_FILE_NAME, "%s", "/var/lib/endpoint/scripts/filesend.scr");
  status_set_info_msg(d, MSG_INFO_SENSE_DATA, nullptr);
  status_set_log_msg(d, MSG_FILE_SYSTEM, "%d %s", 5, "Input/output error");
}

// The console was refused its own configuration file; nothing received it from afar.
void example_console(status_desc* d) {
  status_set_location(d, STATUS_LOCATION_CONSOLE);
  capture_inside({"config_read"}, [d] {
    status_capture_error_extended(d, QMT_RC_PERMISSION_DENIED, MSG_NO_ACCESS, console_id, 88, "%d %s", 13,
                                  "Permission denied");
  });
  status_set_advanced_msg(d, MSG_FILE_NAME, "%s", "/etc/endpoint/console.ini");
}

// The master stopped a run on request and logged the log file's version.
void example_master(status_desc* d) {
  status_set_location(d, STATUS_LOCATION_MASTER);
  capture_inside({"master_loop", "runtest_stop"}, [d] {
    status_capture_error_extended(d, QMT_RC_ERROR, MSG_RUNTST_STOP_REQUESTED, runtest_id, 2210, nullptr);
  });
  status_set_log_msg(d, MSG_FILE_VERSION_LOG, nullptr);
}

void build_example(status_desc* d, long number) {
  static void (*const examples[EXAMPLE_COUNT])(status_desc*) = {example_client, example_server, example_console,
                                                                example_master};
  status_reset(d);
  examples[number % EXAMPLE_COUNT](d);
  d->capture_time = static_cast<std::int32_t>(FIRST_CAPTURE + (number % 100000) * SECONDS_APART);
  // Only errors that crossed the network carry a receive time.
  d->receive_time = d->location == STATUS_LOCATION_CONSOLE ? 0 : d->capture_time + 1;
}

rc_t write_log(const char* name, long count, status_desc* record, status_desc* error) {
  filespec_desc* spec = filespec_new();
  file_desc* file = file_new();
  if (!spec || !file) return QMT_RC_OUT_OF_MEMORY;
  rc_t rc = filespec_set_filespec_safe(spec, name, error);
  if (rc == QMT_RC_OKAY) rc = file_open(file, spec, FILE_OPEN_WRITE, FILE_TYPE_BINARY, 0, error);
  for (long i = 0; rc == QMT_RC_OKAY && i < count; ++i) {
    build_example(record, i);
    rc = file_write(file, record_marker_get(0), RECORD_MARKER_SIZE, error);
    if (rc == QMT_RC_OKAY) rc = status_save(record, file, error);
  }
  if (file->file) {
    rc_t closed = file_close(file, error);
    if (rc == QMT_RC_OKAY) rc = closed;
  }
  file_delete(file);
  filespec_delete(spec);
  return rc;
}

int usage() {
  std::fputs("usage: mklog LOGFILE [COUNT]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  long count = EXAMPLE_COUNT;
  if (argc == 3) {
    char* end = nullptr;
    count = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || count < 0) return usage();
  }
  args_set(argc, argv);
  (void)gcommon_start();
  product_set(2);
  char load_text[200];
  (void)msgfile_load(load_text, sizeof load_text);  // only for the texts of a failure report

  status_desc* record = status_new();
  status_desc* error = status_new();
  if (!record || !error) return 1;
  status_set_location(error, STATUS_LOCATION_CONSOLE);
  rc_t rc = write_log(argv[1], count, record, error);
  if (rc != QMT_RC_OKAY) {
    static char report[2000];
    status_format(error, STATUS_FORMAT_PRIMARY | STATUS_FORMAT_ADVANCED, report, sizeof report, 78);
    std::fprintf(stderr, "mklog: %s not written\n%s", argv[1], report);
    return 1;
  }
  status_delete(record);
  status_delete(error);
  gcommon_end();
  return 0;
}
