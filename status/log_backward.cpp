// Backward reading, over the raw view of a record and the end-of-log rule.
//
// The forward reader's entries are a chain from offset 0: each entry begins where the one
// before it ends. Going back from a place known to be on that chain, the entry in front of
// it is one whole entry that ends exactly there. A text may hold bytes that read as a whole
// entry, even one ending at the same place, so a window is read as a whole: every marker in
// it that begins an entry whole within the window is a node, and a node is alive where a
// chain of whole entries leads to it from the start of the log (or from below the window,
// which is not known). The entry given is the one node ending at the place; where several
// do, the one alive; where none is, or more than one stays alive in the largest window,
// nothing is given and the caller reads forward.
#include "status/log_backward.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalog/copyrite.h"
#include "diag/calltree.h"
#include "diag/myassert.h"
#include "status/log_end.h"

namespace qmt {

static const char module_id[] = "&(#) log_backward.cpp V1.0, 02-Jan-27";

// Bytes read first: an entry of the largest size in front of the last one, and a stretch.
static constexpr std::uint32_t FIRST_FILL = LOG_BACKWARD_SPAN + (64u << 10);

static std::uint8_t undecided(log_backward* reader, std::uint8_t why) {
  reader->state = LOG_BACKWARD_UNDECIDED;
  reader->why = why;
  return reader->state;
}

// As undecided, for the steps that answer whether they got on.
static bool give_up(log_backward* reader, std::uint8_t why) {
  undecided(reader, why);
  return false;
}

static bool read_fully(int fd, std::uint8_t* into, std::uint32_t length, std::uint64_t offset) {
  std::uint32_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

// The end the forward reader stops at quietly: the end of the file, or a marker cut by it.
// A record's last byte is the zero of a string or of the trace count, which no cut marker
// holds, so at most one place fits.
static bool find_end(log_backward* reader) {
  std::uint8_t last[RECORD_MARKER_SIZE];
  std::uint32_t have = RECORD_MARKER_SIZE;
  if (reader->size < have) have = static_cast<std::uint32_t>(reader->size);
  if (!read_fully(reader->fd, last, have, reader->size - have)) return give_up(reader, LOG_BACKWARD_READ_FAILED);
  for (std::uint32_t tail = 0; tail < RECORD_MARKER_SIZE && tail <= have; ++tail) {
    log_end_kind kind = log_end_classify(last + have - tail, tail);
    if (kind != LOG_END_NONE && kind != LOG_END_CUT_MARKER) continue;
    std::uint64_t end = reader->size - tail;
    if (end != 0 && last[have - tail - 1] != 0) continue;
    reader->end = reader->accepted = end;
    return true;
  }
  return give_up(reader, LOG_BACKWARD_NO_CLEAN_END);
}

void log_backward_start(log_backward* reader, int fd, std::uint8_t* window, std::uint32_t window_size,
                        log_backward_node* nodes, std::uint8_t* alive, std::uint32_t node_capacity) {
  QMT_CALL_TRACE();
  *reader = {};
  reader->fd = fd;
  reader->window = window;
  reader->window_size = window_size;
  reader->nodes = nodes;
  reader->alive = alive;
  reader->node_capacity = node_capacity;
  reader->next_fill = FIRST_FILL < window_size ? FIRST_FILL : window_size;
  reader->state = LOG_BACKWARD_ENTRY;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    undecided(reader, LOG_BACKWARD_READ_FAILED);
    return;
  }
  reader->size = static_cast<std::uint64_t>(status.st_size);
  QMT_ASSERT(window != nullptr && nodes != nullptr && alive != nullptr &&
             (window_size >= 3 * LOG_BACKWARD_SPAN || window_size >= reader->size));
  find_end(reader);
}

// ---- The window ----

static bool by_end(const log_backward_node& a, const log_backward_node& b) {
  return a.end != b.end ? a.end < b.end : a.at < b.at;
}

// Every marker in the window that begins an entry whole within it, sorted by where it ends.
static bool collect_nodes(log_backward* reader) {
  const std::uint8_t* bytes = reader->window;
  const std::uint32_t filled = reader->window_filled;
  const std::uint8_t* marker = record_marker_get(0);
  std::uint64_t work = 0;
  std::uint32_t count = 0;
  for (std::uint32_t at = 0; at + RECORD_MARKER_SIZE < filled; ++at) {
    const void* hit = std::memchr(bytes + at, marker[0], filled - RECORD_MARKER_SIZE - at);
    if (hit == nullptr) break;
    at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - bytes);
    if (std::memcmp(bytes + at, marker, RECORD_MARKER_SIZE) != 0) continue;
    status_raw_fields fields;
    std::uint32_t used = 0;
    std::uint32_t room = filled - at - RECORD_MARKER_SIZE;
    bool whole = status_raw_parse_prefix(bytes + at + RECORD_MARKER_SIZE, room, &fields, nullptr, nullptr, &used);
    work += used + RECORD_MARKER_SIZE;
    if (work > LOG_BACKWARD_WORK || (whole && count == reader->node_capacity))
      return give_up(reader, LOG_BACKWARD_BOUNDS);
    if (whole) reader->nodes[count++] = {at, at + RECORD_MARKER_SIZE + used};
  }
  std::sort(reader->nodes, reader->nodes + count, by_end);
  reader->node_count = reader->node_cursor = count;
  reader->alive_known = false;
  return true;
}

// Reads the window anew to end at upto, want bytes long (less at the start of the log).
static bool fill(log_backward* reader, std::uint64_t upto, std::uint32_t want) {
  if (want > reader->window_size) want = reader->window_size;
  std::uint64_t start = upto > want ? upto - want : 0;
  auto length = static_cast<std::uint32_t>(upto - start);
  reader->window_filled = 0;
  if (!read_fully(reader->fd, reader->window, length, start)) return give_up(reader, LOG_BACKWARD_READ_FAILED);
  reader->window_start = start;
  reader->window_filled = length;
  reader->next_fill = reader->next_fill < reader->window_size / 2 ? 2 * reader->next_fill : reader->window_size;
  return collect_nodes(reader);
}

// The window holds the place and the SPAN bytes in front of it (or the start of the log).
static bool covers(const log_backward* reader, std::uint64_t place) {
  std::uint64_t start = reader->window_start;
  if (reader->window_filled == 0 || place < start || place > start + reader->window_filled) return false;
  return start == 0 || place - start >= LOG_BACKWARD_SPAN;
}

// The first node that ends at or after the window offset at, among the first count.
static std::uint32_t first_ending_at(const log_backward* reader, std::uint32_t count, std::uint32_t at) {
  const log_backward_node* nodes = reader->nodes;
  auto ends_before = [](const log_backward_node& n, std::uint32_t v) { return n.end < v; };
  return static_cast<std::uint32_t>(std::lower_bound(nodes, nodes + count, at, ends_before) - nodes);
}

// Where the window does not reach SPAN bytes in front of a node, what leads to it is not known.
static bool unknown_below(const log_backward* reader, std::uint32_t at) {
  return reader->window_start > 0 && at < LOG_BACKWARD_SPAN;
}

// Marks each node alive where the start of the log, a place below the window or an alive
// node ending where it begins leads to it. In the order by end every node ending where
// another begins comes before it.
static void make_alive(log_backward* reader) {
  if (reader->alive_known) return;
  for (std::uint32_t i = 0; i < reader->node_count; ++i) {
    std::uint32_t at = reader->nodes[i].at;
    bool alive = (reader->window_start == 0 && at == 0) || unknown_below(reader, at);
    for (std::uint32_t j = first_ending_at(reader, i, at); !alive && j < i && reader->nodes[j].end == at; ++j)
      alive = reader->alive[j] != 0;
    reader->alive[i] = alive ? 1 : 0;
  }
  reader->alive_known = true;
}

// A node nothing whole ends in front of, in a window that shows all that could: damage.
static bool dead_end(const log_backward* reader, std::uint32_t at) {
  if ((reader->window_start == 0 && at == 0) || unknown_below(reader, at)) return false;
  std::uint32_t j = first_ending_at(reader, reader->node_count, at);
  return j == reader->node_count || reader->nodes[j].end != at;
}

// ---- Stepping ----

// The node to give among the first..last nodes ending at the place, or node_count: *why
// says why none (or LOG_BACKWARD_DECIDED where a larger window may tell).
static std::uint32_t choose(log_backward* reader, std::uint32_t first, std::uint32_t last, std::uint8_t* why) {
  *why = LOG_BACKWARD_NO_ENTRY;
  if (last - first == 1) return dead_end(reader, reader->nodes[first].at) ? reader->node_count : first;
  make_alive(reader);
  std::uint32_t chosen = reader->node_count, alive = 0;
  for (std::uint32_t i = first; i < last; ++i)
    if (reader->alive[i] != 0) chosen = i, ++alive;
  if (alive == 1) return chosen;
  if (alive > 1) *why = reader->window_start > 0 && reader->window_filled < reader->window_size
                            ? LOG_BACKWARD_DECIDED
                            : LOG_BACKWARD_AMBIGUOUS;
  return reader->node_count;
}

std::uint8_t log_backward_step(log_backward* reader) {
  QMT_CALL_TRACE();
  if (reader->state != LOG_BACKWARD_ENTRY) return reader->state;
  const std::uint64_t place = reader->accepted;
  if (place == 0) return reader->state = LOG_BACKWARD_START;
  for (;;) {
    if (!covers(reader, place) && !fill(reader, place, reader->next_fill)) return reader->state;
    auto at = static_cast<std::uint32_t>(place - reader->window_start);
    // Places only go down: the nodes ending above this one are done with.
    while (reader->node_cursor > 0 && reader->nodes[reader->node_cursor - 1].end > at) --reader->node_cursor;
    std::uint32_t last = reader->node_cursor;
    std::uint32_t first = first_ending_at(reader, last, at);
    if (first == last) return undecided(reader, LOG_BACKWARD_NO_ENTRY);
    std::uint8_t why = LOG_BACKWARD_DECIDED;
    std::uint32_t chosen = choose(reader, first, last, &why);
    if (chosen == reader->node_count) {
      if (why != LOG_BACKWARD_DECIDED) return undecided(reader, why);
      // Read again as far back as the window goes: what leads to the nodes may show.
      if (!fill(reader, place, reader->window_size)) return reader->state;
      continue;
    }
    const log_backward_node& node = reader->nodes[chosen];
    reader->entry_offset = reader->window_start + node.at;
    reader->entry_end = place;
    std::uint32_t used = 0;
    status_raw_parse_prefix(reader->window + node.at + RECORD_MARKER_SIZE, node.end - node.at - RECORD_MARKER_SIZE,
                            &reader->fields, nullptr, nullptr, &used);
    reader->node_cursor = first;
    reader->accepted = reader->entry_offset;
    return LOG_BACKWARD_ENTRY;
  }
}

}  // namespace qmt
