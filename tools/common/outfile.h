// Output files of the companion tools: the whole output is built first, then written into
// what the name given with -o names. Through a symbolic link to its target (a relative one
// read against its own folder), but never through another user's link in a sticky folder
// anyone may write to unless that user owns the folder; a device, FIFO, socket or pipe
// (as /dev/stdout or /proc/self/fd/N names one) directly; a regular file is replaced by a
// new one built beside it and renamed only when whole, keeping its mode and, where the user
// may set them, its owner and group. A file with other hard links (or in a folder the user
// may not write to) keeps its inode: the new content is kept whole beside it first, then the
// file is emptied and written. "-" is standard output. On a failure before the file is
// touched it is intact and no temporary is left; a signal ending the tool (with the
// handlers of cleanup.h set) removes the temporary too.
#pragma once

#include <string>

namespace qmt_tools {

// Writes bytes to what path names; false with *error as "NAME: what failed: reason".
// A file-size limit gives an error like a full disk, not the end of the process.
bool outfile_write(const std::string& path, const std::string& bytes, std::string* error);

// A private folder for a library writer that needs a file of its own name; the folder and
// what was made in it go when the record does.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  bool made() const { return !folder_.empty(); }
  const std::string& path() const { return path_; }
  // The bytes written to path (none when nothing made it); false with *error when they
  // cannot be read.
  bool take(std::string* bytes, std::string* error) const;

 private:
  std::string folder_;
  std::string path_;
  int folder_slot_ = -1;
  int file_slot_ = -1;
};

}  // namespace qmt_tools

namespace qmt_tools {

// Standard output for the whole run of a tool: std::cout writes through it with
// write(2), and the reason of the first failed write is kept. A closed pipe may still
// end the tool by its signal, as it ends any filter.
class StandardOutput {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  // Flushes; where any write failed, says "PROGRAM: standard output: write failed:
  // REASON" on standard error and gives 1, else code.
  int finish(const char* program, int code);
  // For a part that writes standard output through the C library: tells the failure
  // (error_number, or the stream's when 0) as finish does, once, and gives 1.
  static int report_failure(const char* program, int error_number);

 private:
  class Buffer;
  Buffer* buffer_;
  void* saved_;
};

}  // namespace qmt_tools
