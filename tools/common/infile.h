// Input files of the companion tools, read whole: "-" is standard input. Failures are
// told as "NAME: what failed: reason", with the system's words for the reason.
#pragma once

#include <cstddef>
#include <string>

namespace qmt_tools {

// The name a tool gives an input in its messages: "standard input" for "-".
std::string infile_name(const std::string& path);

// Reads all of what path names into *bytes. Where it holds more than limit bytes (0: no
// limit), reading stops and the input is refused as "NAME: longer than LARGEST (limit
// bytes)"; false with *error then and on a failure to open or read, a directory included.
bool infile_read(const std::string& path, std::size_t limit, const char* largest, std::string* bytes,
                 std::string* error);

}  // namespace qmt_tools
