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
//   each optionally followed by a zone, Z, UTC, +HH, +HH:MM or +HHMM (- as well), after
//   a blank or (after a time) directly; without a zone it is local time, as the report
//   shows capture times;
//   the report's own form, "Wed Mar 14 09:28:07 2001", in local time;
//   HH:MM or HH:MM:SS alone: that time of today;
//   @N: N seconds after 1970-01-01 00:00 UTC;
//   -N UNIT or +N UNIT from now, and "N UNIT ago", UNIT s, sec, second(s), m, min,
//   minute(s), h, hour(s), d, day(s), w, week(s), blanks between N and UNIT allowed;
//   now, today (00:00 today), yesterday (00:00 the day before), tomorrow.
std::optional<std::int64_t> time_parse(std::string_view text, std::time_t now);

}  // namespace qmtlog
