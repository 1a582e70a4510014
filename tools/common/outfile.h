// Output files of the companion tools: the whole output is built first, then written into
// what the name given with -o names. Through a symbolic link to its target; a device, FIFO
// or socket directly; a regular file is replaced by a new one built beside it and renamed
// only when whole, keeping its mode and, where the user may set them, its owner and group;
// "-" is standard output. On any failure the old file is intact and no temporary is left.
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
};

}  // namespace qmt_tools
