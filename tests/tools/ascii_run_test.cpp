// The runs of plain ASCII a line or a JSON string takes as they are: every byte value at
// every place of texts shorter than sixteen bytes (eight at a time, then byte by byte)
// and of longer ones (sixteen at a time, the last piece overlapping the one before),
// found where a byte-by-byte look finds it, from every start.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tools/qmtlog/ascii_run.h"

namespace {

using qmtlog::AsciiRun;

std::size_t one_by_one(const std::string& s, std::size_t i, AsciiRun kind) {
  for (; i < s.size(); ++i) {
    unsigned c = static_cast<unsigned char>(s[i]);
    bool plain = c >= 0x20 && c < 0x7F && (kind == AsciiRun::kPrintable || (c != '"' && c != '\\'));
    if (!plain) break;
  }
  return i;
}

TEST(AsciiRun, EveryByteAtEveryPlaceFromEveryStart) {
  for (AsciiRun kind : {AsciiRun::kPrintable, AsciiRun::kJson})
    for (std::size_t length : {1, 7, 13, 16, 21, 45})
      for (unsigned value = 0; value < 256; ++value)
        for (std::size_t at = 0; at < length; ++at) {
          // The text is the start of a longer plain one: no look goes past its end.
          std::string longer(length + 16, 'a');
          longer[at] = static_cast<char>(value);
          std::string_view text(longer.data(), length);
          for (std::size_t start = 0; start <= length; ++start)
            ASSERT_EQ(qmtlog::ascii_run_end(text, start, kind), one_by_one(std::string(text), start, kind))
                << "byte " << value << " at " << at << " of " << length << " from " << start
                << (kind == AsciiRun::kJson ? " (JSON)" : "");
        }
}

}  // namespace
