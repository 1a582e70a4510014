/* Prints the return codes of the last N records of a log (default 10), one a line with
 * the record's capture time (UTC) and location, with -t also its primary message's text:
 *     last_codes [-t] [-n N] LOG
 * Built against the installed library:
 *     cc -o last_codes last_codes.c $(pkg-config --cflags --libs prtrec)
 */
#define _POSIX_C_SOURCE 200809L
#include <prtrec/log.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct last {
  int32_t capture_time;
  int location;
  int return_code;
  char text[512];
};

/* The primary message's text in one line: its line feeds become blanks, the last goes. */
static int primary_text(prtrec_log* log, char* text, size_t size) {
  int rc = prtrec_log_expand(log, PRTREC_PRIMARY, text, size, NULL);
  if (rc == PRTREC_E_RANGE) rc = PRTREC_OK; /* a longer text is left out */
  for (char* c = text; *c; ++c)
    if (*c == '\n') *c = c[1] ? ' ' : '\0';
  return rc;
}

int main(int argc, char** argv) {
  unsigned long n = 10;
  int texts = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "-t") == 0) {
    texts = 1;
    ++arg;
  }
  if (arg + 1 < argc && strcmp(argv[arg], "-n") == 0) {
    n = strtoul(argv[arg + 1], NULL, 10);
    arg += 2;
  }
  if (argc - arg != 1 || n == 0) {
    fprintf(stderr, "usage: last_codes [-t] [-n N] LOG\n");
    return 2;
  }
  struct last* ring = calloc(n, sizeof *ring);
  prtrec_log* log = prtrec_log_new();
  if (!ring || !log) {
    fprintf(stderr, "last_codes: out of memory\n");
    return 1;
  }
  int rc = prtrec_log_open(log, argv[arg], NULL, 0);
  unsigned long seen = 0;
  while (rc == PRTREC_OK && (rc = prtrec_log_next(log)) == 1) {
    prtrec_record r;
    rc = prtrec_log_record(log, &r);
    if (rc != PRTREC_OK) break;
    struct last* l = &ring[seen % n];
    l->capture_time = r.capture_time;
    l->location = r.location;
    l->return_code = r.return_code;
    l->text[0] = '\0';
    if (texts && (rc = primary_text(log, l->text, sizeof l->text)) != PRTREC_OK) break;
    ++seen;
  }
  int status = 0;
  if (rc < 0) {
    seen = 0;
    fprintf(stderr, "last_codes: %s\n", prtrec_log_error(log));
    status = 1;
  }
  for (unsigned long k = seen > n ? seen - n : 0; k < seen; ++k) {
    const struct last* l = &ring[k % n];
    time_t t = l->capture_time;
    struct tm tm;
    char when[32] = "";
    if (gmtime_r(&t, &tm)) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const char* where = prtrec_location_name(l->location);
    printf("%s %s %d%s%s\n", when, where ? where : "?", l->return_code, texts ? " " : "", l->text);
  }
  prtrec_log_free(log);
  free(ring);
  return status;
}
