// One log entry as the log tool sees it: every field of a status record as stored, so a
// record read from a log and written back gives the same bytes. Plain values, no library
// records; the tool converts them to and from status descriptors where it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/msg.h"
#include "diag/calltree.h"
#include "status/status.h"

namespace qmtlog {

// What a record may hold so that the library writes it without complaint and reads it
// back unchanged.
inline constexpr int kMaxTexts = static_cast<int>(qmt::MSG_MAX_REPLACEMENTS);  // of one message
inline constexpr std::size_t kTextRoom = qmt::STATUS_REPL_BUFFER_SIZE;  // their bytes, each terminated
inline constexpr std::size_t kMaxTraceNames = qmt::CALLTREE_MAX_CALLS;

struct Message {
  int index = 0;  // 0: no message
  std::vector<std::string> texts;
};

// Fields in the order of the stored record, except that the messages are named. Read
// from a log they are as stored: the whole return-code field, all 32 bits of the line,
// the message numbers before renumbering, every text with every byte.
struct Record {
  int location = 0;
  std::int32_t capture_time = 0;
  std::int32_t receive_time = 0;
  int return_code = 0;
  Message primary, advanced, info, log;
  std::string source;
  std::int32_t line = 0;
  std::vector<std::string> trace;
  std::uint64_t entry_size = 0;  // the bytes of its entry in a log, marker included
};

inline const char* const kLocationNames[] = {"console", "client", "server", "master"};

// True for the numbers a log may hold: up to 1000 (negative ones too) and 2353 to 2355.
bool storable_message(int index);

// True where the catalog is loaded and does not hold the message index (a current
// number). REQUIRES: a QuietAssertions alive.
bool catalog_lacks(int index);

}  // namespace qmtlog
