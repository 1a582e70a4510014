// The readable catalog source: one entry per message, a number, an optional number-prefix
// flag and a quoted text that may go on over further quoted lines; comments start with #.
#pragma once

#include <istream>
#include <string>

#include "tools/qmtmsg/catalog_entry.h"

namespace qmtmsg {

// Parses source text (named name in problems, as NAME:LINE). The entries come back
// sorted by number with the sentinel added when the source lacks it; problems lists
// every refusal. Entries are only meaningful when problems is empty. A line
// notice "TEXT" gives the catalog's notice, which must agree with the product family's
// where the loader compares it; *notice is left empty without one.
Entries parse_source(const std::string& source, const std::string& name, Problems& problems,
                     std::string* notice = nullptr);
// As above, the source read line by line from in.
Entries parse_source(std::istream& in, const std::string& name, Problems& problems, std::string* notice = nullptr);

// Writes entries as source text that parses back to the same entries, with a notice line
// where notice is not the built-in one.
std::string write_source(const Entries& entries, const std::string& origin, const std::string& notice = "");

}  // namespace qmtmsg
