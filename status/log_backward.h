// Backward reading of a log stored as a regular file: from its end, the entries the forward
// reader takes, newest first, found in bounded windows read with pread, never the whole
// log. It borrows its descriptor, window and node table; it owns nothing.
#pragma once

#include <cstdint>

#include "status/status_raw.h"

namespace qmt {

// The largest entry read backwards: four times the largest the log writer appends. The
// entry in front of one already given is looked for in the SPAN bytes before it.
inline constexpr std::uint32_t LOG_BACKWARD_SPAN = 256u << 10;
// The window a caller lends: the first read takes SPAN and 64 KiB more, each later one
// twice the last, up to the window.
inline constexpr std::uint32_t LOG_BACKWARD_WINDOW = 2u << 20;
// The node table a caller lends: every place in one window where a marker begins an entry
// that is whole there. A writer's entries are at least 32 bytes long; a window holding more
// such places than this is not decided.
inline constexpr std::uint32_t LOG_BACKWARD_NODES = LOG_BACKWARD_WINDOW / 16;
// The parsing one window may cost, in bytes parsed over all the markers in it.
inline constexpr std::uint64_t LOG_BACKWARD_WORK = std::uint64_t{16} * LOG_BACKWARD_WINDOW;

enum log_backward_state : std::uint8_t {
  LOG_BACKWARD_ENTRY = 0,      // entry_offset and entry_end hold the entry found, fields its record
  LOG_BACKWARD_START = 1,      // the start of the log: every entry has been given
  LOG_BACKWARD_UNDECIDED = 2,  // read forward instead (why says what was met)
};

enum log_backward_why : std::uint8_t {
  LOG_BACKWARD_DECIDED = 0,
  LOG_BACKWARD_NO_CLEAN_END = 1,  // the bytes behind the last entry are no end the forward reader takes quietly
  LOG_BACKWARD_NO_ENTRY = 2,      // no whole entry ends where the next one begins: damage, or an entry above SPAN
  LOG_BACKWARD_AMBIGUOUS = 3,     // more than one way to read the bytes within one window
  LOG_BACKWARD_BOUNDS = 4,        // more nodes or parsing than a window allows
  LOG_BACKWARD_READ_FAILED = 5,   // pread failed or the log shrank
};

// One place in the window where an entry begins and where it ends, relative to the window.
struct log_backward_node {
  std::uint32_t at;
  std::uint32_t end;
};

struct log_backward {
  int fd;
  std::uint64_t size;      // the log's size at the start
  std::uint64_t end;       // where the last whole entry ends: the forward reader stops there
  std::uint64_t accepted;  // where the last entry given begins (end before the first step)
  std::uint64_t entry_offset;
  std::uint64_t entry_end;
  status_raw_fields fields;  // of the last entry given; its texts point into the window
  std::uint8_t* window;
  std::uint32_t window_size;
  std::uint64_t window_start;
  std::uint32_t window_filled;
  std::uint32_t next_fill;  // the size of the next read
  log_backward_node* nodes;  // sorted by end, then by where they begin
  std::uint32_t node_capacity;
  std::uint32_t node_count;
  std::uint32_t node_cursor;  // nodes at and above it end after accepted
  bool alive_known;           // the alive marks of this window are made
  std::uint8_t* alive;        // per node, in the node table's order (lent with it)
  std::uint8_t state;
  std::uint8_t why;
};

// Starts at the end of the log open on fd (a regular file read as stored), with the
// caller's window (LOG_BACKWARD_WINDOW bytes, or as many as the log has) and node table
// (node_capacity nodes and as many alive marks; LOG_BACKWARD_NODES, or a quarter of the
// log's bytes and one, which no log exceeds). The first step gives the last entry. Where the end is none
// the forward reader takes without a word (a cut marker is one), the state is
// LOG_BACKWARD_UNDECIDED at once.
// REQUIRES: window, nodes and alive not null, window_size >= 3 * LOG_BACKWARD_SPAN or
// at least the log's size.
void log_backward_start(log_backward* reader, int fd, std::uint8_t* window, std::uint32_t window_size,
                        log_backward_node* nodes, std::uint8_t* alive, std::uint32_t node_capacity);

// Finds the entry in front of the last one given. An entry is given only where it is the
// one whole entry ending there that a whole chain of entries can lead to from the start of
// the log; so the entries given are those the forward reader takes, for any log whose forward
// reading gets to them and whose entries are at most LOG_BACKWARD_SPAN bytes. Where a
// window leaves that open, or no whole entry ends there (damage met), the state turns to
// LOG_BACKWARD_UNDECIDED and stays there; LOG_BACKWARD_START likewise.
std::uint8_t log_backward_step(log_backward* reader);

}  // namespace qmt
