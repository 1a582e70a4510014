// Making a log from a description: each record becomes a status descriptor and goes
// through the library's log writer, so the log holds exactly what the writer appends.
#pragma once

#include <string>

#include "tools/qmtlog/description.h"

namespace qmtlog {

// Writes the records of description (read from description_name) to the log at path.
// A new log replaces path only once every record is in it; with append, the records are
// added to path. On failure *error says which record and why.
bool make_log(const Description& description, const std::string& description_name, const std::string& path,
              bool append, std::string* error);

}  // namespace qmtlog
