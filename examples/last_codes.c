/* Prints the return codes of the last N records of a log (default 10), one a line with
 * the record's capture time (UTC) and location:
 *     last_codes [-n N] LOG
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
};

int main(int argc, char** argv) {
  unsigned long n = 10;
  int arg = 1;
  if (argc > 3 && strcmp(argv[1], "-n") == 0) {
    n = strtoul(argv[2], NULL, 10);
    arg = 3;
  }
  if (argc - arg != 1 || n == 0) {
    fprintf(stderr, "usage: last_codes [-n N] LOG\n");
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
    ring[seen % n] = (struct last){r.capture_time, r.location, r.return_code};
    ++seen;
  }
  int status = 0;
  if (rc < 0) {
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
    printf("%s %s %d\n", when, where ? where : "?", l->return_code);
  }
  prtrec_log_free(log);
  free(ring);
  return status;
}
