// The figures of `qmtlog stats`, gathered in one pass over a log: counts by location,
// return code and message number in fixed-size tables, the capture-time range and one
// small histogram per bucket width, so memory stays the same whatever the log's size.
// Nothing here formats; stats_report turns the figures into text or JSON.
#pragma once

#include <array>
#include <cstdint>
#include <string>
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

// The bucket widths the histogram chooses from, in seconds, and their names.
struct BucketWidth {
  std::int64_t seconds;
  const char* name;
};
inline constexpr BucketWidth kBucketWidths[] = {
    {1, "1s"},        {5, "5s"},         {15, "15s"},        {60, "1min"},
    {300, "5min"},    {900, "15min"},    {3600, "1h"},       {21600, "6h"},
    {86400, "1d"},    {604800, "7d"},    {2592000, "30d"}};
inline constexpr std::size_t kBucketWidthCount = sizeof kBucketWidths / sizeof kBucketWidths[0];
inline constexpr std::size_t kMaxAutoBuckets = 60;
// Buckets a width the user chose may fill; a span needing more is told, not drawn.
inline constexpr std::size_t kMaxChosenBuckets = 100000;

// Counts of consecutive buckets of one width, kept in a ring: as long as the buckets seen
// span at most `capacity` of them, each has a slot of its own, so capture times may come
// in any order. A wider span marks the width as too narrow and stops its counting.
struct BucketRing {
  std::int64_t width = 0;
  std::vector<std::uint64_t> counts;  // capacity slots, allocated once
  bool any = false;
  bool overflow = false;
  bool chosen = false;  // the user's width: its range is kept after an overflow, to tell it
  std::int64_t first = 0, last = 0;  // bucket numbers (start / width) seen, in any order
};

// One bucket as drawn: its start as the instant (seconds since the epoch) and as the
// reading of the clock the buckets align to (local wall-clock time or UTC), its count.
struct Bucket {
  std::int64_t start = 0;
  std::int64_t clock = 0;
  std::uint64_t count = 0;
};

struct Histogram {
  std::int64_t width = 0;  // 0: no capture times, nothing to draw
  bool too_many = false;   // a chosen width would need more than kMaxChosenBuckets
  std::int64_t needed = 0; // the number of buckets the span needs at this width
  std::vector<Bucket> buckets;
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
  bool utc = false;
  std::vector<BucketRing> rings;  // the candidate widths, or the one chosen
  // Local time: the offset from UTC of the last minute looked up, so a log in time order
  // asks the time zone once a minute.
  std::int64_t offset_minute = INT64_MIN;
  std::int64_t offset_seconds = 0;
};

// Prepares empty figures: buckets in local time unless utc, of the width chosen_seconds
// or, when it is 0, of the smallest width of kBucketWidths that fits the span.
void stats_init(Stats* s, bool utc, std::int64_t chosen_seconds);

// Counts one record.
void stats_add(Stats* s, const StatsEntry& e);

// Seconds of the clock the buckets align to (local wall-clock time or UTC) at instant t.
std::int64_t stats_clock(Stats* s, std::int64_t t);

// The histogram of the counted records: the chosen width or the smallest that fits.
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

// A width given as a number and a unit (s, min, h, d), such as 15min or 7d; 0 when the
// text is not one (or not above 0 and at most 366 days).
std::int64_t stats_parse_width(const std::string& text);

// The name of a width: that of kBucketWidths, or in the largest unit that divides it.
std::string stats_width_name(std::int64_t seconds);

}  // namespace qmtlog
