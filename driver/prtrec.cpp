// prtrec: prints every status record of an endpoint's error log as its full report.
// The run loads and checks the catalog, prints a banner, takes one log file name from the
// command line and walks the log entry by entry; the first failure ends the run with its
// report on standard error and exit code 255.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/copyrite.h"
#include "catalog/msg.h"
#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "diag/errmap.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "diag/visible.h"
#include "driver/args.h"
#include "driver/gcommon.h"
#include "driver/getopt.h"
#include "driver/gwrite.h"
#include "driver/prtrec.h"
#include "logio/logio.h"
#include "status/log_reader.h"
#include "status/record_text.h"
#include "status/status.h"
#include "status/status_report.h"
#include "storage/filespec.h"

namespace qmt {
namespace {

const char module_id[] = "&(#) prtrec.cpp V1.0, 22-Dec-26";

constexpr std::uint8_t PRTREC_PRODUCT = 2;
constexpr int PRTREC_VERSION = 4;
constexpr int PRTREC_RELEASE = 2;
constexpr char PRTREC_BUILD_LEVEL[] = "1000";
constexpr char PRTREC_OPTIONS[] = "?R:r:";

constexpr std::uint32_t REPORT_BUFFER_SIZE = STATUS_RECORD_REPORT_SIZE;
constexpr std::uint32_t REPORT_WIDTH = 78;
constexpr std::uint32_t ERROR_FORMAT_LEVEL = STATUS_FORMAT_PRIMARY | STATUS_FORMAT_ADVANCED;
constexpr std::size_t CATALOG_TEXT_SIZE = 200;
constexpr std::size_t BANNER_LINE_SIZE = 500;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 255;
constexpr int RUN_GOES_ON = PRTREC_GOES_ON;

// A record is made whole in record_buffer, so it reaches standard output in one write. On
// a terminal its report is made in report_buffer first and shown from there in its visible
// form; the failure report is made there too.
char record_buffer[STATUS_RECORD_TEXT_SIZE];
char report_buffer[REPORT_BUFFER_SIZE];
// The log is read a window at a time (a regular file only; a pipe is read as it comes),
// and each record is parsed where it lies in it; few records lie across the end of a
// window this large. The reader takes a record from the window only while the log still
// holds it, so a log cut while it is read loses no more records to the read-ahead.
constexpr std::uint32_t LOG_WINDOW_SIZE = 64 << 10;
std::uint8_t log_window[LOG_WINDOW_SIZE];

// The run's records live for the whole process and are never released: process exit
// reclaims them, on every way out.
struct prtrec_run_state {
  status_desc* error_status_desc;
  status_desc* log_status_desc;
  struct filespec_desc* filespec_desc;
  logio_source* source;  // the log, read as stored
  rc_t rc;
  flag_t file_given;
  bool terminal;  // standard output is a terminal
  visible_charset charset;
};
prtrec_run_state run = {nullptr, nullptr, nullptr, nullptr, QMT_RC_OKAY, bFALSE, false, VISIBLE_SINGLE_BYTE};

// The text from character offset on, never past its end.
const char* text_from(const char* text, std::size_t offset) {
  std::size_t length = std::strlen(text);
  return text + (offset < length ? offset : length);
}

void show_usage() { gwrite_stderr("%s\n", msg_load_ptr(MSG_USAGE)); }

// A usage exit that names its reason first.
int refuse_with(msg_index_t reason) {
  gwrite_stderr("%s\n", msg_load_ptr(reason));
  show_usage();
  return EXIT_FAILED;
}

void create_error_descriptor() {
  run.error_status_desc = status_new();
  QMT_ASSERT_AS(run.error_status_desc != nullptr, "error_status_desc != 0L");
  if (run.error_status_desc) status_set_location(run.error_status_desc, STATUS_LOCATION_CONSOLE);
}

// The loader's own failure text is not shown: the version check that follows speaks for
// every way the load can fail.
int load_catalog() {
  char load_text[CATALOG_TEXT_SIZE];
  char check_text[CATALOG_TEXT_SIZE];
  product_set(PRTREC_PRODUCT);
  (void)msgfile_load(load_text, sizeof load_text);
  if (!msgcheck_verify(check_text, sizeof check_text)) return RUN_GOES_ON;
  gwrite_stderr("%s", check_text);
  return EXIT_FAILED;
}

void create_run_records() {
  run.log_status_desc = status_new();
  QMT_ASSERT_AS(run.log_status_desc != nullptr, "log_status_desc != 0L");
  run.filespec_desc = filespec_new();
  QMT_ASSERT_AS(run.filespec_desc != nullptr, "filespec_desc != 0L");
  run.source = logio_new();
  QMT_ASSERT_AS(run.source != nullptr, "source != 0L");
}

// Write errors of the banner are not looked at; the indicator is cleared so that the
// heading's check sees only the heading's own write.
void print_banner() {
  char line[BANNER_LINE_SIZE];
  msg_load(MSG_BANNER, line, sizeof line, "%s %d %01d", text_from(msg_load_ptr(MSG_PRODUCT_NAMES), product_get()),
           PRTREC_VERSION, PRTREC_RELEASE);
  gwrite_stdout("\n%s", line);
  msg_load(MSG_BANNER_LEVEL, line, sizeof line, "%s", PRTREC_BUILD_LEVEL);
  gwrite_stdout("%s", line);
  gwrite_stdout("\n");
  std::clearerr(stdout);
}

bool run_records_missing() {
  return run.log_status_desc == nullptr || run.filespec_desc == nullptr || run.source == nullptr ||
         run.error_status_desc == nullptr;
}

// Steps before the command line is read: catalog, banner, the run's records.
int start_run(int argc, char** argv) {
  args_set(argc, argv);
  (void)gcommon_start();
  run.terminal = isatty(STDOUT_FILENO) == 1;
  if (run.terminal) run.charset = visible_charset_of_environment();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  create_error_descriptor();
  int code = load_catalog();
  if (code != RUN_GOES_ON) return code;
  create_run_records();
  print_banner();
  if (run_records_missing()) {
    gwrite_stderr("%s\n", msg_load_ptr(MSG_NO_DESCRIPTOR));
    return EXIT_FAILED;
  }
  return RUN_GOES_ON;
}

// The parser stopped at a non-option argument or just passed "-" or "--".
int take_file_name(int argc, char** argv) {
  // "-" or "--" as the last argument leaves nothing to take: the loop ends here.
  if (optind >= argc) return RUN_GOES_ON;
  const char* argument = argv[optind];
  if (argument[0] == '?') {
    show_usage();
    return EXIT_FAILED;
  }
  if (run.file_given) return refuse_with(MSG_SECOND_FILE_NAME);
  run.file_given = bTRUE;
  run.rc = filespec_set_filespec_safe(run.filespec_desc, argument, run.error_status_desc);
  ++optind;
  return RUN_GOES_ON;
}

// The loop runs while arguments remain; "<" rather than "!=" so that no index past the
// vector can keep it going.
int take_arguments(int argc, char** argv) {
  while (optind < argc && run.rc == QMT_RC_OKAY) {
    int option = getopt(argc, argv, PRTREC_OPTIONS);
    int code = RUN_GOES_ON;
    if (option == -1) {
      code = take_file_name(argc, argv);
    } else if (option == '?') {
      show_usage();
      code = EXIT_FAILED;
    } else {
      code = refuse_with(MSG_UNKNOWN_OPTION);
    }
    if (code != RUN_GOES_ON) return code;
  }
  return RUN_GOES_ON;
}

// Records a failed write to standard output; errno still holds the write's error number.
rc_t standard_output_failed(unsigned line) {
  int error_number = errno;
  errmap_map_errno_extended(run.error_status_desc, error_number, nullptr, module_id, static_cast<std::uint16_t>(line));
  return QMT_RC_ERROR;
}

rc_t print_heading() {
  gwrite_stdout("%s %s\n", msg_load_ptr(MSG_LOG_HEADING), filespec_get_filespec(run.filespec_desc));
  if (std::ferror(stdout)) return standard_output_failed(__LINE__);
  return QMT_RC_OKAY;
}

// One loaded record: made as a record is printed, on a terminal in the visible form, and
// written in one write. The write goes to the descriptor itself: standard output is
// unbuffered, so the banner and the heading have left nothing in its stream.
rc_t print_record() {
  status_record_form form = {run.terminal, run.charset, report_buffer};
  std::uint32_t length = status_record_text(run.log_status_desc, form, record_buffer, sizeof record_buffer);
  if (!gwrite_stdout_bytes(record_buffer, length)) return standard_output_failed(__LINE__);
  return QMT_RC_OKAY;
}

// The reader stops at the end of the log or at the first damage, which it has recorded.
void print_records() {
  const log_reader* reader = logio_reader(run.source);
  while (run.rc == QMT_RC_OKAY) {
    run.rc = logio_load(run.source);
    if (run.rc != QMT_RC_OKAY || reader->step == LOG_STEP_END) break;
    run.rc = print_record();
  }
}

// The log file is left open: the process ends right after.
int report_failure() {
  status_format(run.error_status_desc, ERROR_FORMAT_LEVEL, report_buffer, REPORT_BUFFER_SIZE, REPORT_WIDTH);
  gwrite_stderr("%s\n%s\n", msg_load_ptr(MSG_RUN_FAILED), report_buffer);
  return EXIT_FAILED;
}

// Everything from the heading to the normal end.
int print_log() {
  run.rc = print_heading();
  if (run.rc != QMT_RC_OKAY) return report_failure();
  // prtrec reads the bytes of the file it is given, as they are stored.
  run.rc = logio_open(run.source, filespec_get_filespec(run.filespec_desc), nullptr, LOGIO_OPEN_AS_STORED,
                      run.log_status_desc, run.error_status_desc);
  if (run.rc == QMT_RC_OKAY) {
    logio_set_window(run.source, log_window, sizeof log_window);
    print_records();
  }
  if (run.rc != QMT_RC_OKAY) return report_failure();
  logio_close(run.source);
  gcommon_end();
  return EXIT_DONE;
}

}  // namespace

int prtrec_start(int argc, char** argv) { return start_run(argc, argv); }

int prtrec_take_command_line(int argc, char** argv) {
  int code = take_arguments(argc, argv);
  if (code != RUN_GOES_ON) return code;
  if (run.rc != QMT_RC_OKAY) return report_failure();
  if (!run.file_given) return refuse_with(MSG_NO_FILE_NAME);
  return RUN_GOES_ON;
}

void prtrec_forget_command_line() {
  run.rc = QMT_RC_OKAY;
  run.file_given = bFALSE;
  status_reset(run.error_status_desc);
}

// The whole run; the result is the process's exit code.
int prtrec_run(int argc, char** argv) {
  int code = prtrec_start(argc, argv);
  if (code != RUN_GOES_ON) return code;
  code = prtrec_take_command_line(argc, argv);
  if (code != RUN_GOES_ON) return code;
  return print_log();
}

void prtrec_release() {
  logio_delete(run.source);
  if (run.filespec_desc != nullptr) filespec_delete(run.filespec_desc);
  if (run.log_status_desc != nullptr) status_delete(run.log_status_desc);
  if (run.error_status_desc != nullptr) status_delete(run.error_status_desc);
  run = {nullptr, nullptr, nullptr, nullptr, QMT_RC_OKAY, bFALSE, false, VISIBLE_SINGLE_BYTE};
  msgfile_unload();
  gcommon_end();
}

}  // namespace qmt
