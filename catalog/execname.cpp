#include "catalog/execname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/calltree.h"
#include "diag/qmt.h"

namespace qmt {

static_assert(EXECNAME_PATH_SIZE >= PATH_MAX, "realpath needs PATH_MAX bytes");

static char program_dir[EXECNAME_PATH_SIZE + 1];
static bool program_dir_known = false;

// Argument 0 as the argument store received it (not a copy), nullptr before.
static const char* argument0 = nullptr;

// Where the system names the running program's own file, tried before argument 0.
static const char* self_link = "/proc/self/exe";

// True when path names a regular file that may be run, as the shell requires of a
// program it starts.
static bool is_program_file(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// Resolves path, links included, into program_dir; false when it cannot be resolved.
static bool resolve(const char* path) {
  if (!is_program_file(path)) return false;
  char resolved[EXECNAME_PATH_SIZE + 1];
  if (realpath(path, resolved) == nullptr) return false;
  str_copy(program_dir, sizeof program_dir, resolved);
  return true;
}

// A bare name is found the way the shell found it: the first PATH entry holding it,
// an empty entry standing for the working directory.
static bool search_path(const char* name) {
  const char* entry = std::getenv("PATH");
  if (entry == nullptr) return false;
  while (true) {
    const char* end = std::strchr(entry, ':');
    std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    char candidate[EXECNAME_PATH_SIZE + 1];
    int written = length == 0 ? std::snprintf(candidate, sizeof candidate, "./%s", name)
                              : std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(length),
                                              entry, name);
    // A candidate cut to the buffer would name another file.
    if (written > 0 && static_cast<std::size_t>(written) < sizeof candidate && resolve(candidate)) return true;
    if (end == nullptr) return false;
    entry = end + 1;
  }
}

// Cuts the resolved file name at its last slash; the root directory keeps its slash.
static void cut_to_directory() {
  char* slash = std::strrchr(program_dir, '/');
  if (slash == program_dir)
    slash[1] = '\0';
  else if (slash != nullptr)
    *slash = '\0';
}

const char* execname_get() {
  QMT_CALL_TRACE();
  if (program_dir_known) return program_dir;
  program_dir_known = true;
  program_dir[0] = '\0';
  if (self_link != nullptr && self_link[0] != '\0' && resolve(self_link)) {
    cut_to_directory();
    return program_dir;
  }
  const char* name = argument0;
  if (name == nullptr || name[0] == '\0') return program_dir;
  bool found = std::strchr(name, '/') != nullptr ? resolve(name) : search_path(name);
  if (found)
    cut_to_directory();
  else
    program_dir[0] = '\0';
  return program_dir;
}

void execname_set_argument0(const char* name) { argument0 = name; }

void execname_forget() { program_dir_known = false; }

void execname_set_self_link(const char* path) {
  self_link = path;
  program_dir_known = false;
}

}  // namespace qmt
