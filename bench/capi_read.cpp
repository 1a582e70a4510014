// One row of bench/run: reads every record of a log through the C interface, fields only
// (times, location, return code, message numbers, every text; no expansion, no report),
// as a program of its own would, and prints how many records it read and a sum over
// their fields (so nothing can be left out).
//   capi_read LOG
#include <prtrec/log.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capi_read LOG\n");
    return 2;
  }
  prtrec_log* log = prtrec_log_new();
  if (!log || prtrec_log_open(log, argv[1], nullptr, 0) != PRTREC_OK) {
    std::fprintf(stderr, "capi_read: %s\n", log ? prtrec_log_error(log) : "out of memory");
    return 1;
  }
  unsigned long long records = 0, sum = 0;
  int rc;
  while ((rc = prtrec_log_next(log)) == 1) {
    prtrec_record r;
    if (prtrec_log_record(log, &r) != PRTREC_OK) break;
    ++records;
    sum += static_cast<unsigned>(r.capture_time) + static_cast<unsigned>(r.location + r.return_code + r.line);
    for (int slot = PRTREC_PRIMARY; slot <= PRTREC_LOG; ++slot) {
      sum += static_cast<unsigned>(r.message[slot].number);
      for (unsigned i = 0; i < r.message[slot].text_count; ++i) {
        const char* text;
        std::size_t length;
        if (prtrec_log_text(log, slot, i, &text, &length) == PRTREC_OK) sum += length;
      }
    }
    for (unsigned i = 0; i < r.trace_count; ++i) {
      const char* text;
      std::size_t length;
      if (prtrec_log_text(log, PRTREC_TRACE, i, &text, &length) == PRTREC_OK) sum += length;
    }
    sum += r.source_length;
  }
  if (rc < 0) std::fprintf(stderr, "capi_read: %s\n", prtrec_log_error(log));
  std::printf("%llu records, sum %llu\n", records, sum);
  prtrec_log_free(log);
  return rc < 0 ? 1 : 0;
}
