#include "tests/fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag/calltree.h"

namespace {

const char program_entry[] = "main";

constexpr int MAX_FOLDER_FILES = 8;
char folder[256] = "";
char folder_files[MAX_FOLDER_FILES][320];
int folder_file_count = 0;

void remove_private_folder() {
  for (int i = 0; i < folder_file_count; ++i) unlink(folder_files[i]);
  if (folder[0] != '\0') rmdir(folder);
}

// Empties and removes the private folder, whatever files it holds.
void remove_folder_contents() {
  if (DIR* dir = opendir(folder)) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
  }
  rmdir(folder);
}

// The fuzzer ends a process that met a finding with _Exit, past every exit handler, and
// replaces the sanitizers' death callback with its own; so a watchdog process removes the
// folder once this process is gone however it ended: it waits for the end of a pipe
// whose only writer is this process, holding no other descriptor of it.
void start_folder_watchdog() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    for (int fd = 0; fd < 1024; ++fd)
      if (fd != ends[0]) close(fd);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_IGN);
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    remove_folder_contents();
    _exit(0);
  }
  close(ends[0]);
}

// True when name is an assertion module's error file ("assert.err" in some folder).
bool is_error_file(const char* name) {
  static const char error_file[] = "assert.err";
  std::size_t length = std::strlen(name);
  std::size_t tail = sizeof error_file - 1;
  if (length < tail || std::strcmp(name + length - tail, error_file) != 0) return false;
  return length == tail || name[length - tail - 1] == '/';
}

}  // namespace

// The fuzz targets are linked with --wrap=fopen: the assertion module's error files,
// which it opens relative to the working directory, are refused as in a folder without
// write access, so its reports go to standard error only (-close_fd_mask=2 drops them)
// and nothing lands in the folder the fuzzer runs from.
extern "C" std::FILE* __real_fopen(const char* name, const char* mode);
extern "C" std::FILE* __wrap_fopen(const char* name, const char* mode) {
  if (name != nullptr && is_error_file(name)) {
    errno = EACCES;
    return nullptr;
  }
  return __real_fopen(name, mode);
}

namespace qmt_fuzz {

void start_program_trace() {
  qmt::calltree_init();
  if (!qmt::calltree_is_initialized()) std::abort();
  qmt::calltree_enter(program_entry);
}

void require_balanced_trace() {
  static qmt::calltree_desc* snapshot = qmt::calltree_new();
  if (snapshot == nullptr) std::abort();
  qmt::calltree_copy_current(snapshot);
  if (snapshot->call_index != 1 || std::strcmp(snapshot->names[0], program_entry) != 0) {
    std::fprintf(stderr, "call trace not balanced after the input: %u entries\n",
                 static_cast<unsigned>(snapshot->call_index));
    std::abort();
  }
}

const char* private_file_path() {
  static char path[64] = "";
  if (path[0] != '\0') return path;
  int fd = memfd_create("qmt_fuzz_file", 0);
  if (fd < 0) std::abort();
  int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) std::abort();
  return path;
}

const char* private_folder() {
  if (folder[0] != '\0') return folder;
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] != '/') base = "/tmp";
  int n = std::snprintf(folder, sizeof folder, "%s/qmt_fuzz_XXXXXX", base);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof folder || mkdtemp(folder) == nullptr) std::abort();
  std::atexit(remove_private_folder);
  __sanitizer_set_death_callback(remove_private_folder);
  start_folder_watchdog();
  return folder;
}

const char* private_folder_file(const char* name) {
  for (int i = 0; i < folder_file_count; ++i) {
    const char* slash = std::strrchr(folder_files[i], '/');
    if (slash != nullptr && std::strcmp(slash + 1, name) == 0) return folder_files[i];
  }
  if (folder_file_count == MAX_FOLDER_FILES) std::abort();
  char* path = folder_files[folder_file_count];
  int n = std::snprintf(path, sizeof folder_files[0], "%s/%s", private_folder(), name);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof folder_files[0]) std::abort();
  ++folder_file_count;
  return path;
}

}  // namespace qmt_fuzz
