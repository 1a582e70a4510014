/*
 * Keeps a file specification as one text in a buffer the record owns, with flags saying whether
 * that text is a directory alone, a file name alone or a temporary name. The setters replace the
 * whole text or one part of it, and the extractors let the flags decide before they look for
 * separators. With both part flags off, the text is split just after its last separator. Replacing
 * a part therefore extracts the part to keep first, then joins the two and corrects the flags.
 * Date and size are read from the platform by the stored text at each call.
 */
#include "storage/filespec.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"
#include "status/status.h"

namespace qmt {

static const char module_id[] = "&(#) filespec.cpp V1.0, 22-Dec-26";

// The counter runs from 0 to 999, so the three-digit field in a temporary name never grows wider.
static constexpr std::uint32_t TEMP_COUNTER_WRAP = 1000;
static constexpr char PATH_SEPARATOR = '/';
// Searched in this order; the first variable that exists supplies the directory.
static const char* const temp_variables[] = {"TORVANEX_TEMP", "TMP", "TEMP"};

// Shared by all records of the process, so names made within one second differ until the counter
// wraps.
static std::uint32_t temp_counter = 0;

// All three characters end a directory part, whatever the platform: "a:b/c.txt" splits into "a:b/"
// and "c.txt".
static bool is_separator(char c) { return c == '\\' || c == ':' || c == '/'; }

// Where the file name part of text begins: just after its last separator.
static const char* name_part(const char* text) {
  // Without a separator the whole text is the name; with a trailing one, as in "dir/", the name is
  // empty. For "/var/log/a.txt" the result points at offset 9.
  const char* name = text;
  for (const char* p = text; *p; ++p)
    if (is_separator(*p)) name = p + 1;
  return name;
}

// Copies the first length characters of text as a terminated text, cut to the buffer.
static void copy_part(char* out, const char* text, std::size_t length) {
  if (length > FILESPEC_FILESPEC_SIZE) length = FILESPEC_FILESPEC_SIZE;
  // The size given to str_copy counts the terminator, hence one more than the characters wanted.
  str_copy(out, length + 1, text);
}

// directory + separator + name into the record's text. A one-character directory such
// as "." gets its separator like any longer one, so it still names a directory.
static void join(filespec_desc* filespec_desc, const char* directory, const char* name) {
  // Built aside because directory may point into the record's own text, which must stay intact
  // until both parts are read.
  char text[FILESPEC_BUFFER_SIZE];
  std::size_t length = str_copy(text, sizeof text, directory);
  // An empty directory gets no separator, or a relative name would turn into one at the root.
  // "tmp" and "a.txt" give "tmp/a.txt", and "tmp/" gives the same.
  if (length >= 1 && !is_separator(text[length - 1])) {
    const char separator[] = {PATH_SEPARATOR, '\0'};
    str_append(text, sizeof text, separator);
  }
  str_append(text, sizeof text, name);
  str_copy(filespec_desc->filespec, FILESPEC_BUFFER_SIZE, text);
}

// The text becomes one part alone, a directory (path_only) or a file name. A part that
// is the record's own text stays intact through the copy.
static void set_single_part(filespec_desc* filespec_desc, const char* part, flag_t path_only) {
  char text[FILESPEC_BUFFER_SIZE];
  str_copy(text, sizeof text, part);
  str_copy(filespec_desc->filespec, FILESPEC_BUFFER_SIZE, text);
  filespec_desc->path_only = path_only;
  // The two part flags are set as opposites here, so the text is never marked as both.
  filespec_desc->filename_only = path_only == bTRUE ? bFALSE : bTRUE;
}

static bool record_check(const filespec_desc* filespec_desc) {
  QMT_ASSERT_AS(filespec_desc != nullptr, "filespec_desc != NULL");
  if (filespec_desc == nullptr) return false;
  QMT_ASSERT_AS(filespec_desc->filespec != nullptr, "filespec_desc->filespec != NULL");
  return filespec_desc->filespec != nullptr;
}

// Returns an empty record with all flags off, or nullptr with nothing left allocated. The caller
// releases it with filespec_delete.
filespec_desc* filespec_new() {
  QMT_CALL_TRACE();
  auto* desc = static_cast<struct filespec_desc*>(mem_alloc(sizeof(struct filespec_desc), module_id, __LINE__));
  if (!desc) return nullptr;
  desc->filespec = static_cast<char*>(mem_alloc(FILESPEC_BUFFER_SIZE, module_id, __LINE__));
  if (!desc->filespec) {
    mem_free(desc, module_id, __LINE__);
    return nullptr;
  }
  desc->filespec[0] = '\0';
  desc->path_only = bFALSE;
  desc->filename_only = bFALSE;
  desc->temp_file = bFALSE;
  return desc;
}

// Copies the characters into dest's own buffer, so the records stay independent. A null argument
// leaves dest as it was. Source and dest can be the same record: file_remove_memory reopens a file
// record with its own filespec.
void filespec_copy(filespec_desc* dest, const filespec_desc* source) {
  QMT_CALL_TRACE();
  if (!dest || !source || dest == source || !dest->filespec || !source->filespec) return;
  dest->path_only = source->path_only;
  dest->filename_only = source->filename_only;
  dest->temp_file = source->temp_file;
  str_copy(dest->filespec, FILESPEC_BUFFER_SIZE, source->filespec);
}

void filespec_delete(filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  // The text goes first, since its pointer is held in the record.
  mem_free(filespec_desc->filespec, module_id, __LINE__);
  mem_free(filespec_desc, module_id, __LINE__);
}

void filespec_set_filespec(filespec_desc* filespec_desc, const char* filespec) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  if (filespec == nullptr) filespec = "";
  QMT_ASSERT(strlen(filespec) <= FILESPEC_FILESPEC_SIZE);
  str_copy(filespec_desc->filespec, FILESPEC_BUFFER_SIZE, filespec);
  // A new text is not classified: with both part flags off, later calls find its parts by the
  // separators.
  filespec_desc->path_only = bFALSE;
  filespec_desc->filename_only = bFALSE;
  filespec_desc->temp_file = bFALSE;
}

// Checks both part lengths before storing, so a refused text leaves the record unchanged. A null
// filespec is stored as an empty text.
rc_t filespec_set_filespec_safe(filespec_desc* filespec_desc, const char* filespec, status_desc* status_desc) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return QMT_RC_ERROR;
  if (filespec == nullptr) filespec = "";
  const char* name = name_part(filespec);
  // The directory length includes its last separator: "ab/c.txt" counts 3 for the directory and 5
  // for the name.
  std::size_t directory_length = static_cast<std::size_t>(name - filespec);
  if (std::strlen(name) > FILESPEC_PART_SIZE || directory_length > FILESPEC_PART_SIZE) {
    status_capture_error_extended(status_desc, QMT_RC_FILESPEC_TOO_LONG, MSG_FILESPEC_TOO_LONG, module_id, __LINE__,
                                  nullptr);
    status_set_advanced_msg(status_desc, MSG_FILE_NAME, "%s", filespec);
    return QMT_RC_FILESPEC_TOO_LONG;
  }
  str_copy(filespec_desc->filespec, FILESPEC_BUFFER_SIZE, filespec);
  filespec_desc->path_only = bFALSE;
  filespec_desc->filename_only = bFALSE;
  filespec_desc->temp_file = bFALSE;
  return QMT_RC_OKAY;
}

void filespec_set_temp_filespec(filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  // Only the low 16 bits of the time are kept. With 0x1A2B there and the counter at 7, the name is
  // "00001A2B.007".
  unsigned low_time = static_cast<unsigned>(std::time(nullptr)) & 0xFFFFu;
  std::snprintf(filespec_desc->filespec, FILESPEC_BUFFER_SIZE, "%08X.%03u", low_time,
                static_cast<unsigned>(temp_counter));
  if (++temp_counter >= TEMP_COUNTER_WRAP) temp_counter = 0;
  filespec_desc->path_only = bFALSE;
  // Must be set before filespec_set_path, which would otherwise take a text still marked as a
  // directory for one and replace it.
  filespec_desc->filename_only = bTRUE;

  // An existing but empty variable still wins: it names the working directory.
  for (const char* variable : temp_variables) {
    const char* directory = std::getenv(variable);
    if (directory) {
      filespec_set_path(filespec_desc, directory);
      break;
    }
  }
  // Set last, because filespec_set_path clears this flag.
  filespec_desc->temp_file = bTRUE;
}

// The pointer is to the record's own buffer: later setters change what it shows, and
// filespec_delete ends its life.
char* filespec_get_filespec(filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return nullptr;
  return filespec_desc->filespec;
}

void filespec_set_path(filespec_desc* filespec_desc, const char* path) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  QMT_ASSERT_AS(path != nullptr, "path != NULL");
  if (path == nullptr) return;
  QMT_ASSERT(strlen(path) < FILESPEC_PATH_SIZE);

  filespec_desc->temp_file = bFALSE;
  // There is no file name to keep, so the path becomes the whole text.
  if (filespec_desc->filespec[0] == '\0' || filespec_desc->path_only == bTRUE) {
    set_single_part(filespec_desc, path, bTRUE);
    return;
  }
  char filename[FILESPEC_BUFFER_SIZE];
  // Taken out before join overwrites the text. "a/b.txt" with path "c" becomes "c/b.txt".
  filespec_extract_filename(filespec_desc, filename);
  join(filespec_desc, path, filename);
  // The extraction above may just have set this flag, and the text now has a directory in front.
  filespec_desc->filename_only = bFALSE;
}

void filespec_extract_path(filespec_desc* filespec_desc, char* path) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  QMT_ASSERT_AS(path != nullptr, "path != NULL");
  if (path == nullptr) return;
  const char* text = filespec_desc->filespec;
  // The flag wins over the characters: a text marked as a file name has no directory even if it
  // holds a separator. Otherwise "a/b.txt" gives "a/", separator included, while a directory-only
  // text is returned whole. The caller's buffer needs FILESPEC_BUFFER_SIZE bytes.
  if (text[0] == '\0' || filespec_desc->filename_only == bTRUE)
    path[0] = '\0';
  else if (filespec_desc->path_only == bTRUE)
    str_copy(path, FILESPEC_BUFFER_SIZE, text);
  else
    copy_part(path, text, static_cast<std::size_t>(name_part(text) - text));
}

void filespec_get_path_from_filespec(const char* filespec, char* path) {
  QMT_CALL_TRACE();
  if (!path) return;
  if (!filespec) filespec = "";
  // Works on plain text with no flags to consult, so "a/b" always gives "a/", even where b is a
  // directory.
  copy_part(path, filespec, static_cast<std::size_t>(name_part(filespec) - filespec));
}

void filespec_get_filename_from_filespec(const char* filespec, char* filename) {
  QMT_CALL_TRACE();
  if (!filename) return;
  str_copy(filename, FILESPEC_BUFFER_SIZE, filespec ? name_part(filespec) : "");
}

void filespec_set_filename(filespec_desc* filespec_desc, const char* input_filespec) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  QMT_ASSERT_AS(input_filespec != nullptr, "input_filespec != NULL");
  if (input_filespec == nullptr) return;

  filespec_desc->temp_file = bFALSE;
  // There is no directory to keep, so the input becomes the whole text and is marked as a file
  // name.
  if (filespec_desc->filespec[0] == '\0' || filespec_desc->filename_only == bTRUE) {
    set_single_part(filespec_desc, input_filespec, bFALSE);
    return;
  }
  char directory[FILESPEC_BUFFER_SIZE];
  // "a/b.txt" yields "a/" and a directory-only "a" yields "a"; join adds the separator only where
  // it is lacking, so "c.txt" gives "a/c.txt" both times.
  filespec_extract_path(filespec_desc, directory);
  join(filespec_desc, directory, input_filespec);
  filespec_desc->path_only = bFALSE;
}

void filespec_extract_filename(filespec_desc* filespec_desc, char* filename) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  QMT_ASSERT_AS(filename != nullptr, "filename != NULL");
  if (filename == nullptr) return;
  const char* text = filespec_desc->filespec;
  if (text[0] == '\0' || filespec_desc->path_only == bTRUE) {
    filename[0] = '\0';
    return;
  }
  const char* name = filespec_desc->filename_only == bTRUE ? text : name_part(text);
  // Although this is an extractor, it changes the record: finding no separator, it remembers that
  // the text is a name alone.
  if (name == text) filespec_desc->filename_only = bTRUE;
  str_copy(filename, FILESPEC_BUFFER_SIZE, name);
}

void filespec_set_extension(filespec_desc* filespec_desc, const char* extension) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return;
  QMT_ASSERT(filespec_desc->path_only == bFALSE);
  QMT_ASSERT_AS(extension != nullptr, "extension != NULL");
  if (extension == nullptr) return;

  filespec_desc->temp_file = bFALSE;
  // Points into the record's text, at the last dot of the name or at the terminator, so writing a
  // terminator there cuts the old extension or changes nothing. With ".log", both "a/b.txt" and
  // "a/b" become "a/b.log".
  char* old_extension = filespec_get_extension(filespec_desc);
  QMT_ASSERT_AS(old_extension != nullptr, "old_extension != NULL");
  if (old_extension == nullptr) return;
  *old_extension = '\0';
  // An empty extension only removes the old one.
  if (*extension == '\0') return;

  QMT_ASSERT(*extension == '.');
  QMT_ASSERT(strlen(extension) >= 1);
  QMT_ASSERT(strlen(filespec_desc->filespec) + strlen(extension) <= FILESPEC_FILESPEC_SIZE);
  str_append(filespec_desc->filespec, FILESPEC_BUFFER_SIZE, extension);
}

char* filespec_get_extension(filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  if (!record_check(filespec_desc)) return nullptr;
  if (filespec_desc->path_only == bTRUE) return nullptr;
  char* text = filespec_desc->filespec;
  std::size_t filespec_length = std::strlen(text);
  QMT_ASSERT(filespec_length > 0);
  // Searches backwards and stops at a separator, so a dot in a directory does not count: "a.d/b"
  // has no extension, and "a.tar.gz" has ".gz".
  for (std::size_t i = filespec_length; i > 0; --i) {
    char c = text[i - 1];
    if (c == '.') return text + i - 1;
    if (is_separator(c)) {
      QMT_ASSERT(filespec_desc->filename_only == bFALSE);
      break;
    }
  }
  // No extension is reported as a pointer to the terminator, not as nullptr, which is kept for a
  // bad record or a directory-only text.
  return text + filespec_length;
}

// The platform's status of the named file, or false.
static bool file_status(const filespec_desc* filespec_desc, struct stat* status) {
  return filespec_desc && filespec_desc->filespec && stat(filespec_desc->filespec, status) == 0;
}

// Gives the time of last modification, or -1 when the file's status cannot be had.
std::int32_t filespec_get_date(const filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  struct stat status;
  if (!file_status(filespec_desc, &status)) return -1;
  return static_cast<std::int32_t>(status.st_mtime);
}

std::int32_t filespec_get_size(const filespec_desc* filespec_desc) {
  QMT_CALL_TRACE();
  struct stat status;
  if (!file_status(filespec_desc, &status)) return -1;
  // A size the 32-bit result cannot hold is as unknown as a missing file.
  if (status.st_size > INT32_MAX) return -1;
  // The cast keeps the value: 2147483647 is returned as it is, while 2147483648 has already given
  // -1.
  return static_cast<std::int32_t>(status.st_size);
}

}  // namespace qmt
