#include "tools/qmtlog/stats.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace qmtlog {

namespace {

constexpr int kMessageBase = 32768;  // by_message index of message number 0

// Floor division: bucket numbers of times before the epoch round down too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The table of capture times -------------------------------------------------------

std::size_t time_hash(std::int64_t key) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> 48) &
         (kTimeSlots - 1);
}

// The slot of key: where it is counted, or the free slot where it would go.
std::size_t time_slot(const TimeCounts& t, std::int64_t key) {
  std::size_t i = time_hash(key);
  while (t.slots[i].count != 0 && t.slots[i].key != key) i = (i + 1) & (kTimeSlots - 1);
  return i;
}

void time_put(TimeCounts* t, std::int64_t key, std::uint64_t count) {
  std::size_t i = time_slot(*t, key);
  if (t->slots[i].count == 0) {
    t->slots[i].key = key;
    ++t->used;
  }
  t->slots[i].count += count;
  t->last_slot = i;
}

// Merges the counts into the next unit, until the table has room for one more key.
void time_coarsen(TimeCounts* t) {
  t->slots.swap(t->spare);
  std::int64_t from = kTimeUnits[t->unit_index];
  ++t->unit_index;
  t->used = 0;
  std::int64_t factor = kTimeUnits[t->unit_index] / from;
  for (TimeSlot& slot : t->spare) {
    if (slot.count != 0) time_put(t, floor_div(slot.key, factor), slot.count);
    slot = TimeSlot{};
  }
  t->last_slot = kTimeSlots;
}

void time_add(TimeCounts* t, std::int64_t clock) {
  std::int64_t key = floor_div(clock, kTimeUnits[t->unit_index]);
  // A log in time order meets the same second again and again.
  if (t->last_slot < kTimeSlots && t->slots[t->last_slot].key == key) {
    ++t->slots[t->last_slot].count;
    return;
  }
  std::size_t i = time_slot(*t, key);
  if (t->slots[i].count == 0 && t->used >= kTimeKeys) {
    // At a day every 32-bit time fits, so the last unit is never left.
    while (t->used >= kTimeKeys && t->unit_index + 1 < kTimeUnitCount) time_coarsen(t);
    key = floor_div(clock, kTimeUnits[t->unit_index]);
  }
  time_put(t, key, 1);
}

// The counted units, earliest first.
std::vector<TimeSlot> time_entries(const TimeCounts& t) {
  std::vector<TimeSlot> entries;
  entries.reserve(t.used);
  for (const TimeSlot& slot : t.slots)
    if (slot.count != 0) entries.push_back(slot);
  std::sort(entries.begin(), entries.end(), [](const TimeSlot& a, const TimeSlot& b) { return a.key < b.key; });
  return entries;
}

// The calendar -----------------------------------------------------------------------

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month;  // 1 to 12
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m};
}

constexpr std::int64_t kDay = 86400;

// The number of the bucket of a size that holds a reading of the clock; for the calendar
// sizes counted from year 0, weeks from the Monday before 1970-01-01.
std::int64_t bucket_of(BucketKind kind, std::int64_t seconds, std::int64_t clock) {
  if (kind == BucketKind::fixed) return floor_div(clock, seconds);
  std::int64_t day = floor_div(clock, kDay);
  if (kind == BucketKind::week) return floor_div(day + 3, 7);
  Civil c = civil_from_days(day);
  switch (kind) {
    case BucketKind::month: return c.year * 12 + c.month - 1;
    case BucketKind::quarter: return c.year * 4 + (c.month - 1) / 3;
    case BucketKind::year: return c.year;
    default: return floor_div(c.year, 10);
  }
}

// The reading of the clock at which a bucket begins.
std::int64_t bucket_start(BucketKind kind, std::int64_t seconds, std::int64_t b) {
  switch (kind) {
    case BucketKind::fixed: return b * seconds;
    case BucketKind::week: return (b * 7 - 3) * kDay;
    case BucketKind::month: return days_from_civil(floor_div(b, 12), static_cast<int>(b - floor_div(b, 12) * 12) + 1, 1) * kDay;
    case BucketKind::quarter: return days_from_civil(floor_div(b, 4), static_cast<int>(b - floor_div(b, 4) * 4) * 3 + 1, 1) * kDay;
    case BucketKind::year: return days_from_civil(b, 1, 1) * kDay;
    default: return days_from_civil(b * 10, 1, 1) * kDay;
  }
}

// The span --------------------------------------------------------------------------

// The first and last counted unit (as indexes into the entries) the histogram covers:
// at each end, the records below the 0.5th percentile (above the 99.5th) stay out when
// they lie beyond it by more than ten times the span between the two percentiles.
struct Kept {
  std::size_t first, last;
};

Kept kept_span(const std::vector<TimeSlot>& e, std::uint64_t timed) {
  Kept k{0, e.size() - 1};
  std::uint64_t cut = timed / kOutlierDivisor;
  if (cut == 0) return k;
  // lo: the unit of the (cut + 1)-th earliest record; hi: that of the (cut + 1)-th latest.
  std::size_t lo = 0, hi = e.size() - 1;
  for (std::uint64_t below = 0; below + e[lo].count <= cut; ++lo) below += e[lo].count;
  for (std::uint64_t above = 0; above + e[hi].count <= cut; --hi) above += e[hi].count;
  std::int64_t far = kOutlierShortening * std::max<std::int64_t>(e[hi].key - e[lo].key, 1);
  if (e[lo].key - e.front().key > far) k.first = lo;
  if (e.back().key - e[hi].key > far) k.last = hi;
  return k;
}

struct Size {
  BucketKind kind;
  std::int64_t seconds;
  std::string name;
};

std::int64_t buckets_needed(const Size& size, std::int64_t lo_clock, std::int64_t hi_clock) {
  return bucket_of(size.kind, size.seconds, hi_clock) - bucket_of(size.kind, size.seconds, lo_clock) + 1;
}

// A fixed size can be counted from units that divide it; every unit divides a day.
bool countable(const Size& size, std::int64_t unit) {
  return size.kind != BucketKind::fixed || size.seconds % unit == 0;
}

// The smallest size of the ladder whose buckets, with the line of the records left out,
// fit the lines of a histogram (the decade always does).
Size ladder_size(std::int64_t unit, std::int64_t lo_clock, std::int64_t hi_clock, bool left_out) {
  auto room = static_cast<std::int64_t>(kMaxHistogramLines - (left_out ? 1 : 0));
  for (const BucketSize& b : kBucketLadder) {
    Size size{b.kind, b.seconds, b.name};
    if (countable(size, unit) && buckets_needed(size, lo_clock, hi_clock) <= room) return size;
  }
  const BucketSize& widest = kBucketLadder[sizeof kBucketLadder / sizeof kBucketLadder[0] - 1];
  return {widest.kind, widest.seconds, widest.name};
}


// The offset from UTC of local time at instant t; 0 when the time zone cannot tell.
std::int64_t local_offset(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

// The instant at which the wall clock of the buckets shows `clock`.
std::int64_t clock_instant(bool utc, std::int64_t clock) {
  if (utc) return clock;
  std::time_t tt = static_cast<std::time_t>(clock);
  std::tm tm{};
  if (gmtime_r(&tt, &tm) == nullptr) return clock;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? clock : static_cast<std::int64_t>(t);
}

void count_message(Stats* s, int slot, int number) {
  if (number < -kMessageBase || number >= kMessageBase) return;
  ++s->by_message[static_cast<std::size_t>(slot)][static_cast<std::size_t>(number + kMessageBase)];
}

// The numbers of a record, each once for the "any slot" table.
void count_any_slot(Stats* s, const StatsEntry& e) {
  for (int i = 0; i < kSlots; ++i) {
    int n = e.messages[static_cast<std::size_t>(i)];
    if (n == 0) continue;
    bool earlier = false;
    for (int j = 0; j < i; ++j) earlier = earlier || e.messages[static_cast<std::size_t>(j)] == n;
    if (!earlier) count_message(s, kAnySlot, n);
  }
}

void count_time(Stats* s, std::int32_t t) {
  if (t == 0) {
    ++s->without_time;
    return;
  }
  bool first = s->without_time == s->records - 1;  // no timed record before this one
  s->first_time = first ? t : std::min(s->first_time, t);
  s->last_time = first ? t : std::max(s->last_time, t);
  time_add(&s->times, stats_clock(s, t));
}

// The buckets of a size from the first unit kept to the last, with the records before
// and after them.
void fill_buckets(Histogram* h, const Size& size, const std::vector<TimeSlot>& e, std::int64_t unit, const Kept& k,
                  bool utc) {
  std::int64_t b_first = bucket_of(size.kind, size.seconds, e[k.first].key * unit);
  std::int64_t b_last = bucket_of(size.kind, size.seconds, e[k.last].key * unit);
  for (std::int64_t b = b_first; b <= b_last; ++b) {
    std::int64_t clock = bucket_start(size.kind, size.seconds, b);
    h->buckets.push_back({clock_instant(utc, clock), clock, bucket_start(size.kind, size.seconds, b + 1) - 1, 0});
  }
  // A unit lies whole in one bucket: every size is a multiple of the unit.
  for (const TimeSlot& slot : e) {
    std::int64_t b = bucket_of(size.kind, size.seconds, slot.key * unit);
    if (b < b_first)
      h->before += slot.count;
    else if (b > b_last)
      h->after += slot.count;
    else
      h->buckets[static_cast<std::size_t>(b - b_first)].count += slot.count;
  }
}

// The size the user chose: a width, or a calendar size of the ladder.
Size chosen_size(BucketKind kind, std::int64_t seconds) {
  if (kind == BucketKind::fixed) return {kind, seconds, stats_width_name(seconds)};
  for (const BucketSize& b : kBucketLadder)
    if (b.kind == kind) return {b.kind, b.seconds, b.name};
  return {BucketKind::fixed, seconds, stats_width_name(seconds)};
}

}  // namespace

void stats_init(Stats* s, bool utc, std::int64_t chosen_seconds, BucketKind chosen_kind) {
  *s = Stats{};
  s->utc = utc;
  s->chosen_seconds = chosen_seconds;
  s->chosen_kind = chosen_kind;
  s->by_message.assign(kSlots + 1, {});
  s->times.slots.assign(kTimeSlots, {});
  s->times.spare.assign(kTimeSlots, {});
}

void stats_begin_source(Stats* s, const std::string& label) {
  auto [at, added] = s->source_index.emplace(label, s->sources.size());
  if (added) s->sources.push_back({label, 0});
  s->source = at->second;
}

void stats_add(Stats* s, const StatsEntry& e) {
  ++s->records;
  if (e.location >= 1 && e.location <= 4) ++s->by_location[static_cast<std::size_t>(e.location)];
  ++s->by_code[static_cast<std::size_t>(e.return_code & 0xFF)];
  for (int i = 0; i < kSlots; ++i) {
    int n = e.messages[static_cast<std::size_t>(i)];
    if (n != 0) count_message(s, i, n);
  }
  count_any_slot(s, e);
  count_time(s, e.capture_time);
  if (s->source < s->sources.size()) ++s->sources[s->source].count;
}

std::int64_t stats_clock(Stats* s, std::int64_t t) {
  if (s->utc) return t;
  std::int64_t minute = floor_div(t, 60);
  if (minute != s->offset_minute) {
    s->offset_minute = minute;
    s->offset_seconds = local_offset(t);
  }
  return t + s->offset_seconds;
}

Histogram stats_histogram(const Stats& s) {
  Histogram h;
  std::vector<TimeSlot> e = time_entries(s.times);
  if (e.empty()) return h;
  h.unit = kTimeUnits[s.times.unit_index];
  Kept k = kept_span(e, s.records - s.without_time);
  std::int64_t lo = e[k.first].key * h.unit, hi = e[k.last].key * h.unit;
  Size size = s.chosen_seconds > 0 ? chosen_size(s.chosen_kind, s.chosen_seconds)
                                   : ladder_size(h.unit, lo, hi, k.first != 0 || k.last != e.size() - 1);
  h.width = size.seconds;
  h.kind = size.kind;
  h.name = size.name;
  if (!countable(size, h.unit)) {
    h.too_fine = true;
    return h;
  }
  h.needed = buckets_needed(size, lo, hi);
  if (h.needed > static_cast<std::int64_t>(kMaxChosenBuckets)) {
    h.too_many = true;
    return h;
  }
  fill_buckets(&h, size, e, h.unit, k, s.utc);
  return h;
}

std::vector<TopItem> stats_top(const std::uint64_t* counts, std::size_t n, int first_value) {
  std::vector<TopItem> top;
  for (std::size_t i = 0; i < n; ++i) {
    if (counts[i] == 0) continue;
    TopItem item{first_value + static_cast<int>(i), counts[i]};
    // The list stays sorted; an item enters only when it beats the last of a full list.
    if (top.size() == kTopCount && top.back().count >= item.count) continue;
    auto at = std::find_if(top.begin(), top.end(), [&](const TopItem& t) { return t.count < item.count; });
    top.insert(at, item);
    if (top.size() > kTopCount) top.pop_back();
  }
  return top;
}

std::vector<TopItem> stats_top_locations(const Stats& s) {
  return stats_top(s.by_location.data() + 1, s.by_location.size() - 1, 1);
}

std::vector<TopItem> stats_top_codes(const Stats& s) { return stats_top(s.by_code.data(), s.by_code.size(), 0); }

std::vector<TopItem> stats_top_messages(const Stats& s, int slot) {
  const auto& table = s.by_message[static_cast<std::size_t>(slot)];
  return stats_top(table.data(), table.size(), -kMessageBase);
}

TopSources stats_top_sources(const Stats& s) {
  std::vector<SourceCount> all;
  for (const SourceCount& c : s.sources)
    if (c.count != 0) all.push_back(c);
  std::stable_sort(all.begin(), all.end(), [](const SourceCount& a, const SourceCount& b) { return a.count > b.count; });
  TopSources t;
  for (const SourceCount& c : all) {
    if (t.top.size() < kTopCount) {
      t.top.push_back(c);
      continue;
    }
    ++t.rest_sources;
    t.rest_count += c.count;
  }
  return t;
}

std::int64_t stats_parse_width(const std::string& text) {
  static const struct {
    const char* unit;
    std::int64_t seconds;
  } units[] = {{"s", 1}, {"min", 60}, {"h", 3600}, {"d", 86400}};
  std::size_t digits = 0;
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  std::int64_t n = std::stoll(text.substr(0, digits));
  for (const auto& u : units) {
    if (text.substr(digits) != u.unit) continue;
    std::int64_t w = n * u.seconds;
    return w > 0 && w <= 366 * 86400 ? w : 0;
  }
  return 0;
}

const BucketSize* stats_calendar_size(const std::string& name) {
  for (const BucketSize& b : kBucketLadder)
    if (b.kind != BucketKind::fixed && name == b.name) return &b;
  return nullptr;
}

std::string stats_width_name(std::int64_t seconds) {
  for (const BucketSize& b : kBucketLadder)
    if (b.kind == BucketKind::fixed && b.seconds == seconds) return b.name;
  static const struct {
    std::int64_t size;
    const char* unit;
  } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}};
  for (const auto& u : units)
    if (seconds % u.size == 0) return std::to_string(seconds / u.size) + u.unit;
  return std::to_string(seconds) + "s";
}

}  // namespace qmtlog
