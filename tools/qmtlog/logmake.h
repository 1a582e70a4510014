// Making a log from a description: the library's raw encoder makes each record's entry
// with its fields as written, so a dumped log is made again byte for byte; appends go
// through the library's log writer.
#pragma once

#include <string>

#include "tools/qmtlog/description.h"

namespace qmtlog {

// Writes the records of description (read from description_name) to the log at path.
// A new log replaces path only once every record is in it; with append, the records are
// added to path, all in one append or none. Every record is checked (its size included)
// before anything is written; on failure *error says which record and why.
bool make_log(const Description& description, const std::string& description_name, const std::string& path,
              bool append, std::string* error);

}  // namespace qmtlog
