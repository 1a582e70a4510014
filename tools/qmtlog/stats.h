// The figures of `qmtlog stats`, gathered in one pass over a log: counts by location,
// return code, message number and source in tables, and the capture times counted exactly
// in one table of a fixed size, so memory stays the same whatever the log's size.
// Nothing here formats; stats_report turns the figures into text or JSON.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qmtlog {

// What the figures take from one record: the location (1 to 4), the capture time (0 when
// the record has none), the return code and the four message numbers, primary, advanced,
// info and log, as the report shows them (0: the slot is empty).
struct StatsEntry {
  int location = 0;
  std::int32_t capture_time = 0;
  int return_code = 0;
  std::array<int, 4> messages{};
};

inline constexpr int kSlots = 4;         // primary, advanced, info, log
inline constexpr int kAnySlot = kSlots;  // the table of "a record holds it in any slot"
inline constexpr std::size_t kTopCount = 10;

// The ladder of bucket sizes the histogram chooses from: a fixed number of seconds on the
// report's clock, or calendar weeks (from Monday), months, quarters, years and decades.
// The decade keeps every span of 32-bit capture times within a few lines.
enum class BucketKind { fixed, week, month, quarter, year, decade };
struct BucketSize {
  BucketKind kind;
  std::int64_t seconds;  // a fixed size; for the calendar ones their mean length
  const char* name;
};
inline constexpr BucketSize kBucketLadder[] = {
    {BucketKind::fixed, 1, "1s"},           {BucketKind::fixed, 10, "10s"},
    {BucketKind::fixed, 60, "1min"},        {BucketKind::fixed, 600, "10min"},
    {BucketKind::fixed, 3600, "1h"},        {BucketKind::fixed, 21600, "6h"},
    {BucketKind::fixed, 86400, "1d"},       {BucketKind::week, 604800, "1w"},
    {BucketKind::month, 2629746, "1month"}, {BucketKind::quarter, 7889238, "3months"},
    {BucketKind::year, 31556952, "1y"},     {BucketKind::decade, 315569520, "10y"}};
inline constexpr std::size_t kMaxHistogramLines = 60;
// Buckets a width the user chose may fill; a span needing more is told, not drawn.
inline constexpr std::size_t kMaxChosenBuckets = 100000;
// A percentile cut leaves out this fraction of the timed records at each end, at most,
inline constexpr std::uint64_t kOutlierDivisor = 200;  // 0.5%
// and is made only where they lie beyond the percentile by more than this many times the
// span between the two percentiles.
inline constexpr std::int64_t kOutlierShortening = 10;

// The capture times, counted exactly per unit of the report's clock in an open-addressed
// table of fixed size. The unit starts at a second; when the distinct units seen would
// fill the table past half, it grows to the next of kTimeUnits and the counts are merged
// into a spare table of the same size, so the table always holds exact counts at the
// finest unit that fits. Both tables are made at the start, so memory does not grow with
// the log; at a day the 32-bit range of capture times (49,711 days) still fits.
inline constexpr std::int64_t kTimeUnits[] = {1, 10, 60, 600, 3600, 21600, 86400};
inline constexpr std::size_t kTimeUnitCount = sizeof kTimeUnits / sizeof kTimeUnits[0];
inline constexpr std::size_t kTimeSlots = std::size_t{1} << 16;
inline constexpr std::size_t kTimeKeys = kTimeSlots / 2;  // kept at half load
struct TimeSlot {
  std::int64_t key = 0;     // clock / unit
  std::uint64_t count = 0;  // 0: the slot is free
};
struct TimeCounts {
  std::size_t unit_index = 0;  // into kTimeUnits
  std::vector<TimeSlot> slots;
  std::vector<TimeSlot> spare;  // free, for merging into
  std::size_t used = 0;
  std::size_t last_slot = kTimeSlots;  // the slot of the last key counted (kTimeSlots: none)
};

// One bucket as drawn: its start as the instant (seconds since the epoch) and as the
// reading of the clock the buckets align to (local wall-clock time or UTC), the reading
// of the last second it holds, its count.
struct Bucket {
  std::int64_t start = 0;
  std::int64_t clock = 0;
  std::int64_t end_clock = 0;
  std::uint64_t count = 0;
};

struct Histogram {
  std::int64_t width = 0;   // seconds of a bucket (mean seconds of a calendar one); 0: nothing to draw
  BucketKind kind = BucketKind::fixed;
  std::string name;         // such as 1min, 1month
  bool too_many = false;    // a chosen width would need more than kMaxChosenBuckets
  bool too_fine = false;    // a chosen width is no multiple of the unit the times were counted in
  std::int64_t unit = 1;    // that unit, in seconds
  std::int64_t needed = 0;  // the number of buckets the span needs at this width
  std::uint64_t before = 0, after = 0;  // records before the first bucket and after the last
  std::vector<Bucket> buckets;
};

// The records of one source (the label of a log), in the order the sources were first read.
struct SourceCount {
  std::string label;
  std::uint64_t count = 0;
};

struct Stats {
  std::uint64_t records = 0;
  std::uint64_t damaged_skipped = 0;  // damaged stretches the reader stepped over
  std::uint64_t without_time = 0;
  std::int32_t first_time = 0, last_time = 0;  // earliest and latest capture time
  std::array<std::uint64_t, 5> by_location{};  // index: location 1 to 4 (0 unused)
  std::array<std::uint64_t, 256> by_code{};
  // by_message[slot][number + 32768]; slot kAnySlot counts each record once per number.
  std::vector<std::array<std::uint64_t, 65536>> by_message;
  std::vector<SourceCount> sources;
  std::unordered_map<std::string, std::size_t> source_index;  // label to index in sources
  std::size_t source = 0;  // index of the source being counted; sources.size(): none
  bool utc = false;
  std::int64_t chosen_seconds = 0;  // the user's bucket width; 0: chosen from the ladder
  BucketKind chosen_kind = BucketKind::fixed;  // a calendar size of the ladder the user chose
  TimeCounts times;
  // Local time: the offset from UTC of the last minute looked up, so a log in time order
  // asks the time zone once a minute.
  std::int64_t offset_minute = INT64_MIN;
  std::int64_t offset_seconds = 0;
};

// Prepares empty figures: buckets in local time unless utc, of the width chosen_seconds
// (of the calendar size chosen_kind of kBucketLadder, when it is not fixed) or, when it is
// 0, of the smallest size of kBucketLadder that fits the span.
void stats_init(Stats* s, bool utc, std::int64_t chosen_seconds, BucketKind chosen_kind = BucketKind::fixed);

// The records counted from now on belong to the source of this label (one source however
// often its label comes).
void stats_begin_source(Stats* s, const std::string& label);

// Counts one record.
void stats_add(Stats* s, const StatsEntry& e);

// Seconds of the clock the buckets align to (local wall-clock time or UTC) at instant t.
std::int64_t stats_clock(Stats* s, std::int64_t t);

// The histogram of the counted records: the chosen width or the smallest size of the
// ladder whose buckets over the span, and the line telling the records outside it, take
// at most kMaxHistogramLines lines. At each end the records below the 0.5th percentile of
// the capture times (above the 99.5th) are left out of the span when they lie beyond it
// by more than ten times the span between the two percentiles; those outside the buckets
// drawn are counted in before and after.
Histogram stats_histogram(const Stats& s);

// One line of a top list: the value (location, return code or message number), its count.
struct TopItem {
  int value = 0;
  std::uint64_t count = 0;
};

// The largest nonzero counts of a table, most first, ties by the smaller value; at most
// kTopCount. first_value is the value of counts[0].
std::vector<TopItem> stats_top(const std::uint64_t* counts, std::size_t n, int first_value);

// Top lists of the figures.
std::vector<TopItem> stats_top_locations(const Stats& s);
std::vector<TopItem> stats_top_codes(const Stats& s);
std::vector<TopItem> stats_top_messages(const Stats& s, int slot);

// The sources with the most records, most first (ties in the order they were read), at
// most kTopCount, and the rest: how many more sources with records, and their records.
struct TopSources {
  std::vector<SourceCount> top;
  std::size_t rest_sources = 0;
  std::uint64_t rest_count = 0;
};
TopSources stats_top_sources(const Stats& s);

// A width given as a number and a unit (s, min, h, d), such as 15min or 7d; 0 when the
// text is not one (or not above 0 and at most 366 days).
std::int64_t stats_parse_width(const std::string& text);

// The calendar size of kBucketLadder of that name (1w, 1month, 3months, 1y, 10y); null
// for any other text.
const BucketSize* stats_calendar_size(const std::string& name);

// The name of a width: that of a fixed size of kBucketLadder, or in the largest unit that
// divides it.
std::string stats_width_name(std::int64_t seconds);

}  // namespace qmtlog
