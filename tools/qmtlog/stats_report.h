// The figures of `qmtlog stats` as text for the terminal (summary, top lists with the
// catalog's texts, a histogram drawn with bars) or as one JSON object for scripts.
#pragma once

#include <cstdint>
#include <string>

#include "tools/qmtlog/stats.h"

namespace qmtlog {

// The report's width where neither COLUMNS nor a terminal tells one, the widest COLUMNS
// taken, and the fewest columns a bar may have however narrow the width.
inline constexpr int kReportColumns = 80;
inline constexpr long kMaxReportColumns = 10000;
inline constexpr int kMinBarColumns = 10;

// The width of the report: COLUMNS when it is a whole number from 1 to kMaxReportColumns,
// else the width of the terminal on standard output, else kReportColumns.
int stats_columns();

// True when the locale of the environment writes UTF-8, so bars may use block characters.
// Sets the character-type category of the locale from the environment.
bool stats_locale_utf8();

// A bar of count against the largest count, at most columns wide: block characters in
// eighths of a column when unicode, '#' otherwise; a count above 0 always shows.
std::string stats_bar(std::uint64_t count, std::uint64_t largest, int columns, bool unicode);

// The catalog text of a message (its markers unfilled) on one line of at most room
// characters; "(not in the catalog)" for a number the catalog lacks.
std::string stats_message_line(int number, std::size_t room);

// The report as text, lines fit to columns, bars as stats_bar draws them.
std::string stats_text(const Stats& s, bool unicode, int columns = kReportColumns);

// The figures as one JSON object and a line feed; times in ISO 8601 UTC.
std::string stats_json(const Stats& s);

}  // namespace qmtlog
