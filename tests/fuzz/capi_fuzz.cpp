// Fuzz target: the C interface of libprtrec over damaged logs. The input is a log file,
// opened through prtrec_log_open as a file and through prtrec_log_open_fd as a pipe, and
// read to its end as a program of its own would: every step, past damage with a resync,
// every field, every text, the expansion of every message slot and the report of every
// tenth record. Nothing may crash, leak, print or loop; every call must give a code of
// the header's.
#include <prtrec/log.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

namespace {

prtrec_catalog* catalog = nullptr;
char text[41000];

void check(bool ok) {
  if (!ok) std::abort();
}

void read_fields(prtrec_log* log, int number) {
  prtrec_record r{};
  check(prtrec_log_record(log, &r) == PRTREC_OK);
  check(r.source != nullptr && r.packed != nullptr);
  for (int slot = PRTREC_PRIMARY; slot <= PRTREC_LOG; ++slot) {
    for (unsigned i = 0; i < r.message[slot].text_count; ++i) {
      const char* t = nullptr;
      std::size_t length = 0;
      check(prtrec_log_text(log, slot, i, &t, &length) == PRTREC_OK && t != nullptr && t[length] == '\0');
    }
    std::size_t needed = 0;
    int rc = prtrec_log_expand(log, slot, text, sizeof text, &needed);
    check(rc == PRTREC_OK || rc == PRTREC_E_RANGE);
  }
  for (unsigned i = 0; i < r.trace_count; ++i) {
    const char* t = nullptr;
    check(prtrec_log_text(log, PRTREC_TRACE, i, &t, nullptr) == PRTREC_OK);
  }
  if (number % 10 == 0) check(prtrec_log_report(log, text, sizeof text, nullptr) == PRTREC_OK);
}

void read_to_end(prtrec_log* log) {
  int records = 0;
  for (int steps = 0; steps < 100000; ++steps) {
    int rc = prtrec_log_next(log);
    if (rc == 1) {
      read_fields(log, records++);
      continue;
    }
    if (rc != PRTREC_E_DAMAGED) {
      check(rc == 0 || rc == PRTREC_E_IO);
      return;
    }
    prtrec_damage d{};
    check(prtrec_log_damage(log, &d) == PRTREC_OK && d.reason != nullptr);
    std::uint64_t found = 0;
    rc = prtrec_log_resync(log, &found);
    if (rc != PRTREC_OK) {
      check(rc == PRTREC_E_NOT_SEEKABLE || rc == PRTREC_E_GAVE_UP);
      return;
    }
    check(found > d.offset);
  }
  std::abort();  // a log of fuzz size never takes this many steps
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!catalog) {
    catalog = prtrec_catalog_open(QMT_FUZZ_CATALOG, nullptr, nullptr, 0);
    check(catalog != nullptr);
  }
  const char* path = qmt_fuzz::private_file_path();
  std::FILE* f = std::fopen(path, "wb");
  check(f != nullptr);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  prtrec_log* log = prtrec_log_new();
  check(log != nullptr);
  prtrec_log_set_catalog(log, catalog);
  check(prtrec_log_open(log, path, "fuzz", 0) == PRTREC_OK);
  read_to_end(log);
  // A compressed input is a stream, which cannot go back.
  int back = prtrec_log_seek(log, 0);
  check(back == PRTREC_OK || back == PRTREC_E_NOT_SEEKABLE);
  if (back == PRTREC_OK) {
    int end = prtrec_log_seek_end(log);
    check(end == PRTREC_OK || end == PRTREC_E_DAMAGED);
  }

  // Many records at a time, in a buffer that some do not fit.
  check(prtrec_log_seek(log, 0) == PRTREC_OK || back != PRTREC_OK);
  if (back == PRTREC_OK) {
    static unsigned char batch[4096];
    for (int calls = 0; calls < 100000; ++calls) {
      std::size_t used = 0;
      unsigned count = 0;
      int rc = prtrec_log_read(log, batch, 300 + size % 3000, &used, &count);
      if (rc == PRTREC_E_RANGE) rc = prtrec_log_read(log, batch, sizeof batch, &used, &count);
      if (rc == PRTREC_E_RANGE) rc = prtrec_log_next(log) == 1 ? 1 : 0;  // larger than the batch: step over it
      if (rc == PRTREC_E_DAMAGED) rc = prtrec_log_resync(log, nullptr) == PRTREC_OK ? 1 : 0;
      if (rc != 1) break;
      check(used <= sizeof batch);
    }
  }

  // The same bytes as a stream, where they fit a pipe whole.
  int fds[2];
  if (size < 60000 && pipe(fds) == 0) {
    bool written = size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size);
    close(fds[1]);
    if (written) {
      check(prtrec_log_open_fd(log, fds[0], "pipe", 0) == PRTREC_OK);
      read_to_end(log);
    }
    close(fds[0]);
  }
  prtrec_log_free(log);
  return 0;
}
