/* prtrec/log.h: reading endpoint error logs from a program of your own.
 *
 * A prtrec_log handle opens a log (a path, a descriptor or standard input; a gzip, xz or
 * zstd stream; a rotated set) and steps through it record by record with the same reader
 * prtrec and qmtlog use, so a program sees the same records, the same damage and the
 * same texts they do. Plain C, callable from C and C++ (link with -lprtrec, or use
 * pkg-config prtrec / find_package(prtrec)).
 *
 * Rules for every function below:
 *   - Errors are returned, never printed: a function returning int gives PRTREC_OK (0) or
 *     more on success and a negative PRTREC_E_* code on failure; prtrec_log_error(log)
 *     then tells why in one line. Nothing is written to standard output, standard error
 *     or any file by the library; its own diagnostics (odd but readable fields) go to the
 *     callback of prtrec_log_set_diagnostics, by default nowhere.
 *   - A NULL handle gives PRTREC_E_INVALID, a handle with no log open PRTREC_E_CLOSED,
 *     a field asked for with no current record PRTREC_E_NO_RECORD, a buffer too small
 *     PRTREC_E_RANGE (with *needed set where the function has it). No call crashes or
 *     aborts on such a use; a freed handle, though, must not be used again.
 *   - Texts returned as const char* belong to the handle (or the catalog) and stay valid
 *     until the next call on that handle that steps, seeks, opens or closes (a catalog's:
 *     until it is closed). Texts taken from a log are bytes as stored: they may hold any
 *     byte, zero bytes too, so each comes with its length; the library terminates them
 *     for convenience.
 *   - Threads: separate handles may be used from separate threads at the same time; one
 *     handle must not be used by two threads at once. There is no state that two handles
 *     share, except that making a report text (prtrec_log_report) takes a lock of the
 *     library for the time it formats. A catalog may be used by any number of handles
 *     and threads at once: it is not changed after prtrec_catalog_open.
 */
#ifndef PRTREC_LOG_H
#define PRTREC_LOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRTREC_VERSION_MAJOR 1
#define PRTREC_VERSION_MINOR 0

/* Error codes. */
#define PRTREC_OK 0
#define PRTREC_E_INVALID (-1)      /* a NULL handle or pointer, or a value out of range */
#define PRTREC_E_CLOSED (-2)       /* the handle has no log open */
#define PRTREC_E_RANGE (-3)        /* the caller's buffer is too small */
#define PRTREC_E_NOMEM (-4)        /* memory is short */
#define PRTREC_E_OPEN (-5)         /* the log (or catalog) cannot be opened */
#define PRTREC_E_DAMAGED (-6)      /* the entry at the position is no whole record */
#define PRTREC_E_NOT_SEEKABLE (-7) /* the log is a stream: it cannot go back or forward */
#define PRTREC_E_NO_RECORD (-8)    /* no current record (before the first step, after the end or damage) */
#define PRTREC_E_CATALOG (-9)      /* the catalog is damaged or lacks the number */
#define PRTREC_E_IO (-10)          /* a read or a wait failed */
#define PRTREC_E_GAVE_UP (-11)     /* a resync found no record in the bytes it may scan */

/* Options of prtrec_log_open and prtrec_log_open_fd. */
#define PRTREC_OPEN_ROTATED 1u /* the path names a rotated set PATH.N[.gz|.xz|.zst] ... PATH, read oldest first */
#define PRTREC_OPEN_FOLLOW 2u  /* a last entry cut at the end of the file is still being written: the step
                                  says end (0) and reads it again after prtrec_log_wait */

/* Locations. */
#define PRTREC_LOCATION_CONSOLE 1
#define PRTREC_LOCATION_CLIENT 2
#define PRTREC_LOCATION_SERVER 3
#define PRTREC_LOCATION_MASTER 4

/* The four message slots of a record, and the part number of the call-trace names. */
#define PRTREC_PRIMARY 0
#define PRTREC_ADVANCED 1
#define PRTREC_INFO 2
#define PRTREC_LOG 3
#define PRTREC_TRACE 4

/* What a damaged step met (prtrec_damage.kind). */
#define PRTREC_DAMAGE_MARKER 1  /* four bytes that are not the record marker */
#define PRTREC_DAMAGE_FIELD 2   /* a field that cannot be read */
#define PRTREC_DAMAGE_SHRANK 3  /* the log got shorter while it was read */
#define PRTREC_DAMAGE_CUT 4     /* the file ends inside the entry */
#define PRTREC_DAMAGE_WRITING 5 /* the last entry is cut while a writer holds the log's lock */
#define PRTREC_DAMAGE_TAIL 6    /* 1 to 3 bytes after the last record that are no marker */

typedef struct prtrec_log prtrec_log;
typedef struct prtrec_catalog prtrec_catalog;

/* One message slot of the current record. */
typedef struct prtrec_message {
  int number;         /* as stored; 0: the slot is empty */
  int current_number; /* the number the catalog knows it by now (a renumbered one differs) */
  unsigned text_count; /* replacement texts as stored (prtrec_log_text gives each) */
} prtrec_message;

/* The fields of the current record. */
typedef struct prtrec_record {
  uint64_t offset;       /* where its entry begins, within the file being read */
  uint64_t size;         /* the bytes of its entry, the marker included */
  int32_t capture_time;  /* seconds since 1970-01-01 UTC, as stored */
  int32_t receive_time;
  int location;          /* PRTREC_LOCATION_*, as stored (other values are possible) */
  int return_code;       /* the whole stored field; prtrec shows its low byte */
  int32_t line;          /* the source line, all 32 stored bits; prtrec shows the low 16 */
  const char* source;    /* the source name (the handle's, terminated) */
  size_t source_length;
  unsigned trace_count;  /* the call-trace names, outermost first */
  prtrec_message message[4]; /* indexed by PRTREC_PRIMARY ... PRTREC_LOG */
  /* Every text of the record in one block: each slot's replacement texts in slot order,
   * then the call-trace names, then the source name; each as a 4-byte little-endian
   * length, its bytes and a zero byte. For bindings that take a record in one piece. */
  const unsigned char* packed;
  size_t packed_length;
} prtrec_record;

/* One record as prtrec_log_read_batch writes it: the fields of prtrec_record, and where its
 * packed texts (the form of prtrec_record.packed) lie in the caller's text buffer. */
typedef struct prtrec_batch_record {
  uint64_t offset;
  uint64_t size;
  int32_t capture_time;
  int32_t receive_time;
  int32_t location;
  int32_t return_code;
  int32_t line;
  uint32_t trace_count;
  prtrec_message message[4];
  uint32_t packed_offset; /* from the start of the text buffer */
  uint32_t packed_length;
} prtrec_batch_record;

/* What the last failed step met, and after prtrec_log_resync what was skipped. */
typedef struct prtrec_damage {
  uint64_t offset;  /* where the damaged entry begins, within the file being read */
  uint64_t skipped; /* after a resync: the bytes passed over (0 before) */
  int kind;         /* PRTREC_DAMAGE_* */
  const char* reason; /* why, in one line (the handle's) */
  const char* file;   /* the file it is in (the handle's) */
} prtrec_damage;

/* Diagnostics of the library: one line of text each. ctx is the caller's. */
typedef void (*prtrec_diagnostic_fn)(void* ctx, const char* text);

/* ---- The library ---- */

/* The library's version, "1.0"; never NULL, static. */
const char* prtrec_version(void);
/* A short text for an error code (static, never NULL; "unknown error" for others). */
const char* prtrec_strerror(int code);
/* The name of a location ("console", "client", "server", "master"), NULL for any other. */
const char* prtrec_location_name(int location);

/* ---- Handles ---- */

/* A new handle with no log open, or NULL when memory is short. Free it with prtrec_log_free. */
prtrec_log* prtrec_log_new(void);
/* Closes the handle's log and releases the handle; NULL is allowed and does nothing. */
void prtrec_log_free(prtrec_log* log);
/* Opens path for reading ("-": standard input) with PRTREC_OPEN_* options: a file read as
 * stored can seek; a compressed file, a FIFO or standard input is a stream. Any log open on
 * the handle is closed first. PRTREC_E_OPEN with the reason ("No such file or directory").
 * The path is the source's label unless label is not NULL. */
int prtrec_log_open(prtrec_log* log, const char* path, const char* label, unsigned options);
/* As prtrec_log_open for a descriptor that stays the caller's (the handle reads a
 * duplicate of it); PRTREC_OPEN_ROTATED is refused (PRTREC_E_INVALID). label may be NULL
 * ("fd:N"). */
int prtrec_log_open_fd(prtrec_log* log, int fd, const char* label, unsigned options);
/* Closes the log; the handle stays, with its catalog and callback. A closed handle is
 * left as it is (PRTREC_OK). */
int prtrec_log_close(prtrec_log* log);
/* The last failure of a call on this handle in one line ("" where none); the handle's. A
 * NULL handle gives a static text. */
const char* prtrec_log_error(const prtrec_log* log);
/* Sets the diagnostics callback (NULL: none, the default). It is called from inside the
 * handle's calls, on the calling thread. */
int prtrec_log_set_diagnostics(prtrec_log* log, prtrec_diagnostic_fn fn, void* ctx);
/* The catalog that expands this handle's messages and reports; borrowed, it must outlive
 * its use by the handle. NULL: the installed catalog (loaded when first needed). */
int prtrec_log_set_catalog(prtrec_log* log, const prtrec_catalog* catalog);

/* ---- Stepping ---- */

/* Steps to the next entry: 1 with a record (the current record), 0 at the end of the log,
 * PRTREC_E_DAMAGED where the entry there is no whole record (prtrec_log_damage tells
 * what; the position stays at it, so prtrec_log_resync can go past it), another code on
 * failure. At the end of a file that grows, a later step reads what was added. */
int prtrec_log_next(prtrec_log* log);
/* Steps over as many records as fit buffer (size bytes) and writes each in one piece, for
 * bindings that take records many at a time: *count records, *used bytes. 1 when it wrote
 * at least one (the end or damage after them is returned by the next call), else what
 * prtrec_log_next returns; PRTREC_E_RANGE where the first record does not fit (it stays
 * the current one, and the error text says how many bytes it needs). The current record
 * afterwards is the last one written; all records of one call are of one file (the one
 * prtrec_log_file names after the call). Each record, integers little-endian:
 *   u32 bytes of this record's piece; u64 offset; u64 size; i32 capture_time,
 *   receive_time, location, return_code, line; per slot (PRTREC_PRIMARY ... PRTREC_LOG)
 *   i32 number, i32 current_number, u32 text_count; u32 trace_count; the packed texts
 *   of prtrec_record.packed. (prtrec_catalog_expand expands a slot from them.) */
int prtrec_log_read(prtrec_log* log, unsigned char* buffer, size_t size, size_t* used, unsigned* count);
/* As prtrec_log_read, with the records' fields in an array of fixed size: up to max records
 * into records, their packed texts one after another into texts (size bytes; *used of them
 * written, at most 4 GiB used), *count records. PRTREC_E_RANGE where the first record's
 * texts do not fit (the error text says how many bytes they need); PRTREC_E_INVALID where
 * max is 0 or a pointer NULL. The current record afterwards is the last one written, unless
 * the texts of the one after it did not fit: then that one, which the next call writes first. */
int prtrec_log_read_batch(prtrec_log* log, prtrec_batch_record* records, unsigned max, unsigned char* texts,
                          size_t size, size_t* used, unsigned* count);
/* After PRTREC_E_DAMAGED: goes to the next offset where a whole record begins that is
 * followed by the end or by another marker (*found, which may be NULL, is that offset, or
 * the end of the file when none follows) and sets damage.skipped. PRTREC_E_GAVE_UP when
 * no record follows within the 64 MiB a resync scans; PRTREC_E_NOT_SEEKABLE on a stream. */
int prtrec_log_resync(prtrec_log* log, uint64_t* found);
/* The damage of the last failed step. PRTREC_E_NO_RECORD where the last step did not fail. */
int prtrec_log_damage(const prtrec_log* log, prtrec_damage* damage);
/* The next step reads the entry at offset (of the file being read). PRTREC_E_NOT_SEEKABLE
 * on a stream. */
int prtrec_log_seek(prtrec_log* log, uint64_t offset);
/* Goes past the last whole record, so the next step reads what is added later (for
 * following a log). It reads forward over the records from the position; at damage it
 * stops there with PRTREC_E_DAMAGED (the next step meets it and tells it).
 * PRTREC_E_NOT_SEEKABLE on a stream. */
int prtrec_log_seek_end(prtrec_log* log);
/* Where the next step reads, within the file being read. */
int prtrec_log_position(const prtrec_log* log, uint64_t* offset);

/* ---- Following ---- */

/* Waits up to timeout_ms milliseconds (negative: without limit, 0: only look) for the log
 * to grow past the position: 1 when it did (or when the log is a stream, whose steps wait
 * for themselves), 0 when the time ran out, a negative code on failure. */
int prtrec_log_wait(prtrec_log* log, int timeout_ms);
/* A descriptor that becomes readable when the log's file changes, for poll(2) or an event
 * loop; the handle's (never close it), valid while the log is open. Call prtrec_log_wait
 * with 0 after it is readable (that also empties it). For a stream: the stream's own
 * descriptor. A negative code on failure. */
int prtrec_log_fd(prtrec_log* log);

/* ---- The current record ---- */

/* Fills *record with the fields of the current record; its texts are the handle's. */
int prtrec_log_record(prtrec_log* log, prtrec_record* record);
/* Text index (from 0) of part (a slot PRTREC_PRIMARY ... PRTREC_LOG for its replacement
 * texts, or PRTREC_TRACE for the call-trace names): *text (terminated, the handle's) and
 * *length (may be NULL). PRTREC_E_INVALID for a part or index out of range. */
int prtrec_log_text(prtrec_log* log, int part, unsigned index, const char** text, size_t* length);
/* The expanded text of a slot (its current number's catalog text with the replacement
 * texts in place, the number prefix and the catalog's line feeds, as `qmtlog dump --json`
 * gives it), written terminated into buffer; *needed (may be NULL) is its length with the
 * terminator. An empty slot gives "". PRTREC_E_RANGE when it does not fit (nothing
 * useful written); PRTREC_E_CATALOG when no catalog can be loaded. */
int prtrec_log_expand(prtrec_log* log, int slot, char* buffer, size_t size, size_t* needed);
/* The record's report as prtrec prints it (the separator line, the report wrapped at 78
 * columns, a line feed; the bytes as stored), terminated into buffer; *needed as above.
 * At most 40,024 bytes. */
int prtrec_log_report(prtrec_log* log, char* buffer, size_t size, size_t* needed);
/* The source's label and the name of the file being read (a rotated set: the member's). */
const char* prtrec_log_label(const prtrec_log* log);
const char* prtrec_log_file(const prtrec_log* log);

/* ---- Catalogs ---- */

/* Opens a message catalog file (NULL: the installed one, lqmt.msg in lib/prtrec of the
 * prefix this library is installed in, found from the library's own file). On failure
 * NULL, with *error (may be NULL) the code and, where why is not NULL, a reason in
 * why (why_size bytes, cut to fit). The catalog is read whole; the file is closed. */
prtrec_catalog* prtrec_catalog_open(const char* path, int* error, char* why, size_t why_size);
/* Releases a catalog; NULL is allowed. No handle may use it afterwards. */
void prtrec_catalog_close(prtrec_catalog* catalog);
/* The bare catalog text of a message number (with its %1 ... markers, without the number
 * prefix), the catalog's. PRTREC_E_CATALOG where the catalog lacks the number. */
int prtrec_catalog_lookup(const prtrec_catalog* catalog, int number, const char** text);
/* The path the catalog was read from (the catalog's). */
const char* prtrec_catalog_path(const prtrec_catalog* catalog);
/* Expands message number with count replacement texts (each terminated; texts may be NULL
 * where count is 0; beyond nine are not used) as prtrec_log_expand does for a slot, whose
 * current_number and texts these are, terminated into buffer; *needed (may be NULL) its
 * length with the terminator. A number the catalog lacks gives its "Message not found"
 * text. PRTREC_E_RANGE when it does not fit. */
int prtrec_catalog_expand(const prtrec_catalog* catalog, int number, const char* const* texts, unsigned count,
                          char* buffer, size_t size, size_t* needed);

#ifdef __cplusplus
}
#endif

#endif /* PRTREC_LOG_H */
