// Times as users type them on the command line (--since, --until): calendar dates and
// times in local time or with a zone, offsets from now, and the words today, yesterday,
// tomorrow and now. The result is calendar seconds, as a log record's capture time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace qmtlog {

// Reads text against the moment now, or nothing when it is no time of these forms:
//   YYYY-MM-DD, YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS (a T may stand for the blank),
//   each time optionally followed by Z, +HH, +HH:MM or +HHMM (- as well) for its zone;
//   without a zone it is local time, as the report shows capture times;
//   HH:MM or HH:MM:SS alone: that time of today;
//   -N or +N with a unit s, sec, min, m, h, hour(s), d, day(s), w, week(s): from now;
//   now, today (00:00 today), yesterday (00:00 the day before), tomorrow.
std::optional<std::int64_t> time_parse(std::string_view text, std::time_t now);

}  // namespace qmtlog
