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

// The ring's capacity for a width: a chosen width may fill kMaxChosenBuckets, a candidate
// kMaxAutoBuckets, except the widest, which always fits: its buckets over the whole range
// of capture times are fewer than kMaxChosenBuckets, so the choice never comes up empty.
std::size_t ring_capacity(std::int64_t width, bool chosen) {
  if (chosen) return kMaxChosenBuckets;
  return width == kBucketWidths[kBucketWidthCount - 1].seconds ? kMaxChosenBuckets / 50 : kMaxAutoBuckets;
}

BucketRing make_ring(std::int64_t width, bool chosen) {
  BucketRing r;
  r.width = width;
  r.chosen = chosen;
  r.counts.assign(ring_capacity(width, chosen), 0);
  return r;
}

std::size_t ring_slot(const BucketRing& r, std::int64_t bucket) {
  auto n = static_cast<std::int64_t>(r.counts.size());
  return static_cast<std::size_t>(((bucket % n) + n) % n);
}

void ring_add(BucketRing* r, std::int64_t clock) {
  // A candidate too narrow for the span is out of the choice for good.
  if (r->overflow && !r->chosen) return;
  std::int64_t b = floor_div(clock, r->width);
  std::int64_t first = r->any ? std::min(r->first, b) : b;
  std::int64_t last = r->any ? std::max(r->last, b) : b;
  r->any = true;
  r->first = first;
  r->last = last;
  if (r->overflow) return;
  if (last - first >= static_cast<std::int64_t>(r->counts.size())) {
    r->overflow = true;
    return;
  }
  ++r->counts[ring_slot(*r, b)];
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
  std::int64_t clock = stats_clock(s, t);
  for (BucketRing& r : s->rings) ring_add(&r, clock);
}

}  // namespace

void stats_init(Stats* s, bool utc, std::int64_t chosen_seconds) {
  *s = Stats{};
  s->utc = utc;
  s->by_message.assign(kSlots + 1, {});
  if (chosen_seconds > 0) {
    s->rings.push_back(make_ring(chosen_seconds, true));
    return;
  }
  for (const BucketWidth& w : kBucketWidths) s->rings.push_back(make_ring(w.seconds, false));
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
  // The first ring that kept every bucket; the widest (or the chosen one) when none did.
  const BucketRing* ring = nullptr;
  for (const BucketRing& r : s.rings) {
    ring = &r;
    if (!r.overflow) break;
  }
  if (ring == nullptr || !ring->any) return h;
  h.width = ring->width;
  h.needed = ring->last - ring->first + 1;
  if (ring->overflow) {
    h.too_many = true;
    return h;
  }
  for (std::int64_t b = ring->first; b <= ring->last; ++b)
    h.buckets.push_back({clock_instant(s.utc, b * ring->width), b * ring->width, ring->counts[ring_slot(*ring, b)]});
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

std::string stats_width_name(std::int64_t seconds) {
  for (const BucketWidth& w : kBucketWidths)
    if (w.seconds == seconds) return w.name;
  static const struct {
    std::int64_t size;
    const char* unit;
  } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}};
  for (const auto& u : units)
    if (seconds % u.size == 0) return std::to_string(seconds / u.size) + u.unit;
  return std::to_string(seconds) + "s";
}

}  // namespace qmtlog
