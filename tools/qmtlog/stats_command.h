// The command `qmtlog stats`: reads logs in one pass through the log reader, counting
// without formatting any report, and prints the figures as text or JSON.
#pragma once

#include <string>
#include <vector>

#include "tools/qmtlog/record.h"
#include "tools/qmtlog/stats.h"

namespace qmtlog {

// What a record contributes: its messages by the numbers the report shows them with.
StatsEntry stats_entry(const Record& record);

// Runs `qmtlog stats` with the arguments behind the command's name; the exit code.
int stats_main(const std::vector<std::string>& args);

}  // namespace qmtlog
