/*
 * Loads message catalogs for the C interface and looks up or expands messages from them. Opening
 * runs in stages: find the path, read the file whole, collect its records through a parse
 * callback, then sort them and derive a second list without no-break markers. Ownership moves
 * along with the stages, and whatever the finished catalog has not taken over is freed at the end
 * of the open. The process-wide tables that reports use are filled separately with copies from a
 * catalog, and a serial number tells whether they already hold the right one.
 */
#include "capi/catalog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog_raw.h"
#include "catalog/msgfile.h"
#include "diag/mem.h"
#include "include/prtrec/log.h"

namespace qmt {

static const char module_id[] = "&(#) catalog.cpp V1.0, 02-Jan-27";

// The largest catalog file read: far more than the tables can hold.
static constexpr std::size_t CATALOG_FILE_MAX = std::size_t{16} << 20;

// Starts at 1 so that 0 can mean "no catalog" in process_tables_serial. A serial is compared
// rather than an address, because malloc may give a new catalog the address of a closed one.
static std::atomic<std::uint64_t> next_serial = 1;

// The installed catalog relative to the folder of the library's own file: the programs
// and their catalog sit in lib/prtrec of the prefix, the library in lib/<multiarch>/ (or
// in lib/ itself); the build tree has the same layout.
static const char* const installed_relative[] = {"../prtrec/lqmt.msg", "prtrec/lqmt.msg"};

// On success path holds the file name; on failure the same buffer holds the reason, so a caller
// must look at the result before using it as a path.
bool capi_installed_catalog(char* path, std::size_t size) {
  Dl_info info{};
  // The address of a function linked in with this code leads dladdr to the file that holds it,
  // wherever that was installed.
  if (dladdr(reinterpret_cast<void*>(&prtrec_version), &info) == 0 || !info.dli_fname) {
    std::snprintf(path, size, "the library's own file cannot be found");
    return false;
  }
  // Links are followed first, so the relative places are tried from the folder of the real file
  // and not from that of a link to it.
  char* own = realpath(info.dli_fname, nullptr);
  if (!own) {
    std::snprintf(path, size, "%s: %s", info.dli_fname, std::strerror(errno));
    return false;
  }
  char* slash = std::strrchr(own, '/');
  if (slash) *slash = '\0';
  bool found = false;
  for (const char* relative : installed_relative) {
    int n = std::snprintf(path, size, "%s/%s", own, relative);
    // A result of size or more means snprintf cut the name short; such a name is passed over, as
    // it could denote another file.
    if (n > 0 && static_cast<std::size_t>(n) < size && access(path, R_OK) == 0) {
      // Named without the "..", as the user would name it.
      char* resolved = realpath(path, nullptr);
      // If resolving fails or the result is too long, the unresolved name stays, which access has
      // just found readable.
      if (resolved && std::strlen(resolved) < size) std::memcpy(path, resolved, std::strlen(resolved) + 1);
      std::free(resolved);
      found = true;
      break;
    }
  }
  if (!found) std::snprintf(path, size, "no lqmt.msg in %s/../prtrec or %s/prtrec", own, own);
  std::free(own);
  return found;
}

// The needed size is set before any check, so it is reported on failure too. For a text of length
// 5 it is 6: a buffer of 5 gets only an empty string and PRTREC_E_RANGE, and one of size 0 is not
// touched.
int capi_copy_out(const char* text, std::size_t length, char* buffer, std::size_t size, std::size_t* needed) {
  if (needed) *needed = length + 1;
  if (!buffer) return PRTREC_E_INVALID;
  if (size < length + 1) {
    if (size > 0) buffer[0] = '\0';
    return PRTREC_E_RANGE;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return PRTREC_OK;
}

namespace {

// What the parse callback gathers. The first count of room places are filled, and each text is a
// malloc'd block of its own.
struct entries {
  msg_entry* list;
  std::uint32_t count;
  std::uint32_t room;
  bool short_of_memory;
};

// The callback returns nothing and so cannot stop the parse; after a failed allocation it sets the
// flag and ignores later records. Room grows 256, 512, 1024 and so on.
void take_record(void* context, const catalog_raw_record* record) {
  auto* e = static_cast<entries*>(context);
  if (e->short_of_memory) return;
  if (e->count == e->room) {
    std::uint32_t room = e->room ? e->room * 2 : 256;
    auto* grown = static_cast<msg_entry*>(std::realloc(e->list, room * sizeof(msg_entry)));
    if (!grown) {
      e->short_of_memory = true;
      return;
    }
    // Stored at once, since realloc may have moved the block; if the text's allocation then fails,
    // the list is still valid for the caller to free.
    e->list = grown;
    e->room = room;
  }
  auto* text = static_cast<char*>(std::malloc(record->text.length + 1));
  if (!text) {
    e->short_of_memory = true;
    return;
  }
  std::memcpy(text, record->text.bytes, record->text.length);
  text[record->text.length] = '\0';
  e->list[e->count++] = {text, static_cast<msg_index_t>(record->number), record->show_number};
}

// Comparing avoids a subtraction: 102 against 104 gives 0 - 1 = -1. Equal numbers give 0, and
// qsort leaves their order unspecified.
int by_number(const void* a, const void* b) {
  msg_index_t x = static_cast<const msg_entry*>(a)->index;
  msg_index_t y = static_cast<const msg_entry*>(b)->index;
  return (x > y) - (x < y);
}

// Also copes with half-built tables, where a list or single texts are still null.
void release_tables(msg_tables* tables) {
  for (std::uint32_t i = 0; i < tables->count; ++i) {
    char* stored = tables->list ? tables->list[i].text : nullptr;
    char* stripped = tables->list_no_0 ? tables->list_no_0[i].text : nullptr;
    // The two lists come from different allocators, so each text goes back to its own; a pointer
    // held by both is freed once, as the stored text.
    if (stripped && stripped != stored) mem_free(stripped, module_id, __LINE__);
    std::free(stored);
  }
  std::free(tables->list);
  std::free(tables->list_no_0);
  *tables = {};
}

// The whole file at path, malloc'd; nullptr with the reason.
std::uint8_t* read_whole(const char* path, std::size_t* size, char* why, std::size_t why_size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::snprintf(why, why_size, "%s: cannot open: %s", path, std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  std::uint8_t* bytes = nullptr;
  // Checks the opened descriptor, not the path, so the file examined is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > CATALOG_FILE_MAX) {
    std::snprintf(why, why_size, "%s: not a catalog file of at most %zu bytes", path, CATALOG_FILE_MAX);
  } else if (!(bytes = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(st.st_size) + 1)))) {
    std::snprintf(why, why_size, "%s: out of memory", path);
  } else {
    std::size_t got = 0;
    // One read may return less than asked for. If the file shrinks meanwhile, the loop ends early
    // and *size tells what really arrived.
    while (got < static_cast<std::size_t>(st.st_size)) {
      ssize_t n = read(fd, bytes + got, static_cast<std::size_t>(st.st_size) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    *size = got;
  }
  close(fd);
  return bytes;
}

}  // namespace

}  // namespace qmt

using namespace qmt;

extern "C" {

namespace {

// The entries of the catalog file's bytes into *e; PRTREC_OK or the code, with why set.
int parse_entries(const char* path, const std::uint8_t* bytes, std::size_t size, entries* e, char* why,
                  size_t why_size) {
  catalog_raw_view view{};
  bool whole = size <= UINT32_MAX && catalog_raw_parse(bytes, static_cast<std::uint32_t>(size), &view, take_record, e);
  // Tested before the parse result, because the parse cannot tell that the callback dropped
  // records.
  if (e->short_of_memory) {
    std::snprintf(why, why_size, "%s: out of memory", path);
    return PRTREC_E_NOMEM;
  }
  if (!whole || e->count == 0) {
    std::snprintf(why, why_size, "%s: not a whole catalog (fault %u at byte %u)", path, view.fault, view.fault_offset);
    return PRTREC_E_CATALOG;
  }
  return PRTREC_OK;
}

// A catalog holding e's sorted entries (taken from e) and their texts without the
// no-break markers; null when memory runs out.
prtrec_catalog* build_catalog(const char* path, entries* e) {
  std::qsort(e->list, e->count, sizeof(msg_entry), by_number);
  prtrec_catalog* catalog = static_cast<prtrec_catalog*>(std::calloc(1, sizeof *catalog));
  if (!catalog) return nullptr;
  catalog->tables.list = e->list;
  catalog->tables.count = e->count;
  // From here the catalog owns the entries; the null tells the caller's cleanup to leave them
  // alone. If the calloc above fails, they still belong to the caller.
  e->list = nullptr;
  catalog->tables.list_no_0 = static_cast<msg_entry*>(std::calloc(catalog->tables.count, sizeof(msg_entry)));
  catalog->path = strdup(path);
  bool good = catalog->tables.list_no_0 && catalog->path;
  for (std::uint32_t i = 0; good && i < catalog->tables.count; ++i) {
    msg_entry stored = catalog->tables.list[i];
    char* stripped = msgfile_strip_no_break_markers(stored.text);
    good = stripped != nullptr;
    if (good) catalog->tables.list_no_0[i] = {stripped, stored.index, stored.show_number};
  }
  if (!good) {
    // calloc left the unfilled places null, so the ordinary close can release a catalog built only
    // in part.
    prtrec_catalog_close(catalog);
    return nullptr;
  }
  // Relaxed order is enough: only the number's uniqueness matters, and it orders no other memory.
  catalog->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  return catalog;
}

}  // namespace

prtrec_catalog* prtrec_catalog_open(const char* path, int* error, char* why, size_t why_size) {
  char scratch[160];
  // The stages below can then write a reason without asking whether the caller wants one.
  if (!why || why_size == 0) {
    why = scratch;
    why_size = sizeof scratch;
  }
  why[0] = '\0';
  char installed[4096];
  int code = PRTREC_OK;
  prtrec_catalog* catalog = nullptr;
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  entries e{};
  if (!path && !capi_installed_catalog(installed, sizeof installed)) {
    std::snprintf(why, why_size, "the installed catalog: %s", installed);
    code = PRTREC_E_OPEN;
  } else {
    if (!path) path = installed;
    bytes = read_whole(path, &size, why, why_size);
    code = bytes ? parse_entries(path, bytes, size, &e, why, why_size) : PRTREC_E_OPEN;
  }
  if (code == PRTREC_OK) {
    catalog = build_catalog(path, &e);
    if (!catalog) {
      code = PRTREC_E_NOMEM;
      std::snprintf(why, why_size, "%s: out of memory", path);
    }
  }
  // After a successful build e.list is null although e.count is not, so the test of e.list is what
  // keeps the catalog's texts from being freed here.
  for (std::uint32_t i = 0; i < e.count && e.list; ++i) std::free(e.list[i].text);
  std::free(e.list);
  std::free(bytes);
  if (error) *error = code;
  return catalog;
}

void prtrec_catalog_close(prtrec_catalog* catalog) {
  if (!catalog) return;
  release_tables(&catalog->tables);
  std::free(catalog->path);
  std::free(catalog);
}

int prtrec_catalog_lookup(const prtrec_catalog* catalog, int number, const char** text) {
  if (!catalog || !text) return PRTREC_E_INVALID;
  *text = nullptr;
  // Checked before the cast: cut to 16 bits, 65637 would turn into 101 and find the wrong message.
  if (number < INT16_MIN || number > INT16_MAX) return PRTREC_E_CATALOG;
  const char* found = msg_text_in(&catalog->tables, static_cast<msg_index_t>(number));
  if (!found) return PRTREC_E_CATALOG;
  *text = found;
  return PRTREC_OK;
}

const char* prtrec_catalog_path(const prtrec_catalog* catalog) { return catalog ? catalog->path : nullptr; }

int prtrec_catalog_expand(const prtrec_catalog* catalog, int number, const char* const* texts, unsigned count,
                          char* buffer, size_t size, size_t* needed) {
  // A null buffer is refused before *needed is set; to ask for the size alone, pass a real buffer
  // with size 0.
  if (!catalog || !buffer || (count && !texts)) return PRTREC_E_INVALID;
  // The expansion is made whole first, so a buffer too small learns the size it needs.
  char expanded[CAPI_EXPANSION_SIZE];
  msg_load_external_in(&catalog->tables, static_cast<msg_index_t>(number), expanded, sizeof expanded, texts,
                       count < MSG_MAX_REPLACEMENTS ? count : MSG_MAX_REPLACEMENTS);
  return capi_copy_out(expanded, std::strlen(expanded), buffer, size, needed);
}

}  // extern "C"

namespace qmt {

// The serial of the catalog whose texts the process's tables hold now; 0: none of ours.
static std::uint64_t process_tables_serial = 0;

// Cheap when the same catalog is used repeatedly, a full rebuild whenever it changes. The loaded
// flag is checked as well, since a matching serial alone does not show that the tables are still
// loaded.
bool capi_process_tables_from(const prtrec_catalog* catalog) {
  if (process_tables_serial == catalog->serial && msg_file_loaded == bTRUE) return true;
  // Cleared before the tables are touched, so a rebuild that fails halfway cannot pass for a
  // finished one on the next call.
  process_tables_serial = 0;
  if (msgfile_tables_new(catalog->tables.count) != QMT_RC_OKAY) return false;
  for (std::uint32_t i = 0; i < catalog->tables.count; ++i) {
    const msg_entry& entry = catalog->tables.list[i];
    std::size_t length = std::strlen(entry.text);
    auto* copy = static_cast<char*>(mem_alloc(static_cast<std::uint32_t>(length + 1), module_id, __LINE__));
    // The comma expression fills the copy before its pointer is handed over. Copies keep the
    // process's tables from pointing into a catalog that its owner may close.
    if (!copy || msgfile_add_record(i, entry.index, (std::memcpy(copy, entry.text, length + 1), copy),
                                    entry.show_number) != QMT_RC_OKAY) {
      msgfile_tables_release();
      return false;
    }
  }
  msg_set_loaded();
  process_tables_serial = catalog->serial;
  return true;
}

}  // namespace qmt
