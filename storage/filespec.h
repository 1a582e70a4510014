// File specifications: the name of a file as the library handles it (directory part,
// file name, extension) with flags saying what the text is known to hold, and the
// temporary-file names. A record owns its 602-byte text buffer.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

struct status_desc;

inline constexpr std::uint32_t FILESPEC_FILESPEC_SIZE = 601;  // longest text
inline constexpr std::uint32_t FILESPEC_BUFFER_SIZE = FILESPEC_FILESPEC_SIZE + 1;
inline constexpr std::uint32_t FILESPEC_PATH_SIZE = 300;  // a path must be shorter
inline constexpr std::uint32_t FILESPEC_PART_SIZE = 300;  // longest part for the checked setter

struct filespec_desc {
  char* filespec;
  flag_t path_only;      // the text is a directory only
  flag_t filename_only;  // the text is a file name without a directory part
  flag_t temp_file;      // made by filespec_set_temp_filespec
};

// Texts are split at the last backslash, colon or slash. Joining a directory and a name
// puts a slash between them unless the directory is empty or ends in a separator.
// Every operation taking a record, except copy, date and size,
// REQUIRES: filespec_desc != NULL, filespec_desc->filespec != NULL.
// Output buffers must hold FILESPEC_BUFFER_SIZE bytes. Results longer than
// FILESPEC_FILESPEC_SIZE characters are cut.

// A new record with the empty text and no flags, or nullptr when memory is short.
filespec_desc* filespec_new();
// dest gets source's text and flags.
void filespec_copy(filespec_desc* dest, const filespec_desc* source);
// Releases the record and its text buffer.
void filespec_delete(filespec_desc* filespec_desc);
// Clears the flags. REQUIRES: strlen(filespec) <= FILESPEC_FILESPEC_SIZE (longer is cut).
void filespec_set_filespec(filespec_desc* filespec_desc, const char* filespec);
// Refuses a text with a directory or file name part above 300 characters:
// QMT_RC_FILESPEC_TOO_LONG, MSG_FILESPEC_TOO_LONG, advanced message MSG_FILE_NAME; the record is unchanged.
rc_t filespec_set_filespec_safe(filespec_desc* filespec_desc, const char* filespec, status_desc* status_desc);
// "%08X.%03u" from the low 16 bits of the time and the process's counter, in the
// directory named by TORVANEX_TEMP, TMP or TEMP (the first that exists).
void filespec_set_temp_filespec(filespec_desc* filespec_desc);
// The record's text buffer itself.
char* filespec_get_filespec(filespec_desc* filespec_desc);
// Replaces the directory, or makes an empty or path-only record the given path.
// REQUIRES: path != NULL, strlen(path) < FILESPEC_PATH_SIZE (longer is cut at the buffer).
void filespec_set_path(filespec_desc* filespec_desc, const char* path);
// The directory part into path (empty for a bare file name, the whole text when it is
// path-only). REQUIRES: path != NULL.
void filespec_extract_path(filespec_desc* filespec_desc, char* path);
// The directory part of a text (up to and with its last separator) into path.
void filespec_get_path_from_filespec(const char* filespec, char* path);
// The file name part of a text (after its last separator) into filename.
void filespec_get_filename_from_filespec(const char* filespec, char* filename);
// The whole argument becomes the file name. REQUIRES: input_filespec != NULL.
void filespec_set_filename(filespec_desc* filespec_desc, const char* input_filespec);
// A text without any separator is marked as a bare file name. REQUIRES: filename != NULL.
void filespec_extract_filename(filespec_desc* filespec_desc, char* filename);
// REQUIRES: not path-only, extension empty or starting with '.', result within the limit.
void filespec_set_extension(filespec_desc* filespec_desc, const char* extension);
// The extension with its dot, inside the record's text (the end of the text when there
// is none), or nullptr for a path-only record.
char* filespec_get_extension(filespec_desc* filespec_desc);
// Last modification time and size of the named file, or -1.
std::int32_t filespec_get_date(const filespec_desc* filespec_desc);
std::int32_t filespec_get_size(const filespec_desc* filespec_desc);

}  // namespace qmt
