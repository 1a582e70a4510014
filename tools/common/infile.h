// Input files of the companion tools, read whole: "-" is standard input. Failures are
// told as "NAME: what failed: reason", with the system's words for the reason.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

namespace qmt_tools {

// The name a tool gives an input in its messages: "standard input" for "-".
std::string infile_name(const std::string& path);

// Reads all of what path names into *bytes. Where it holds more than limit bytes (0: no
// limit), reading stops and the input is refused as "NAME: longer than LARGEST (limit
// bytes)"; false with *error then and on a failure to open or read, a directory included.
bool infile_read(const std::string& path, std::size_t limit, const char* largest, std::string* bytes,
                 std::string* error);

// A text input read as a stream, never held whole: "-" is standard input. The stream ends
// early right after a zero byte (no text file holds one: a zero device is refused at
// once), past limit bytes (0: no limit) or at a failed read; finish then says why.
class TextInput : private std::streambuf {
 public:
  TextInput(const std::string& path, std::size_t limit, const char* largest);
  ~TextInput() override;
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // False with *error where path cannot be opened.
  bool open(std::string* error);
  std::istream& stream() { return stream_; }
  // After reading: false with "NAME: what: reason" where the stream ended early.
  bool finish(std::string* error) const;
  // False after a failed read: what the lines said then is not worth telling.
  bool read_whole_lines() const { return read_error_ == 0; }

 private:
  int_type underflow() override;
  std::string path_;
  std::size_t limit_;
  const char* largest_;
  int fd_ = -1;
  std::size_t given_ = 0;  // bytes handed to the stream so far
  int read_error_ = 0;
  bool zero_byte_ = false;
  bool too_long_ = false;
  char piece_[65536];
  std::istream stream_{this};
};

}  // namespace qmt_tools
