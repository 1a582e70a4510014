#include "tools/qmtlog/ascii_run.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qmtlog {
namespace {

bool plain(unsigned c, AsciiRun kind) {
  return c >= 0x20 && c < 0x7F && (kind == AsciiRun::kPrintable || (c != '"' && c != '\\'));
}

// True when none of the eight bytes of w ends the run: no byte is below 0x20 or at or
// above 0x7F, and for JSON none is a quote or a backslash. (v - ones * n) & ~v & high is
// not zero exactly when a byte of v is below n, for n <= 0x80.
bool plain_word(std::uint64_t w, AsciiRun kind) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  std::uint64_t bad = (w & kHigh) | below(w, 0x20) | below(w ^ (kOnes * 0x7F), 1);
  if (kind == AsciiRun::kJson) bad |= below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1);
  return bad == 0;
}

// Eight bytes at a time while they last, then byte by byte: every machine's way, and the
// way for texts under sixteen bytes.
std::size_t run_end_by_words(std::string_view s, std::size_t i, AsciiRun kind) {
  for (std::uint64_t w = 0; s.size() - i >= sizeof w; i += sizeof w) {
    std::memcpy(&w, s.data() + i, sizeof w);
    if (!plain_word(w, kind)) break;
  }
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]), kind)) ++i;
  return i;
}

#if defined(__SSE2__)
// Sixteen bytes at once, a bit for each that ends the run: taken as signed, every byte
// below 0x20 and every byte from 0x80 up is below 0x20; 0x7F, and for JSON the quote and
// the backslash, are compared one by one.
unsigned end_mask_16(const char* p, AsciiRun kind) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
  if (kind == AsciiRun::kJson)
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}
#endif

}  // namespace

// Where the machine has the vector instructions, a text of sixteen bytes or more is looked
// at sixteen bytes at a time, its last piece being its last sixteen bytes with those before
// s[i] passed over.
std::size_t ascii_run_end(std::string_view s, std::size_t i, AsciiRun kind) {
#if defined(__SSE2__)
  const std::size_t n = s.size();
  if (n >= 16) {
    for (; n - i >= 16; i += 16) {
      unsigned mask = end_mask_16(s.data() + i, kind);
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == n) return n;
    unsigned mask = end_mask_16(s.data() + n - 16, kind) >> (16 - (n - i));
    return mask == 0 ? n : i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  return run_end_by_words(s, i, kind);
}

}  // namespace qmtlog
