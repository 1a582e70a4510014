// Visible form of texts that came from other machines: on a terminal their control bytes
// are shown as \xHH rather than obeyed. A text's bytes are only read; nothing is owned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmt {

// How the terminal reads bytes above 0x7F: the C1 controls are single bytes (0x80 to
// 0x9F) in a single-byte character set and two-byte sequences (C2 80 to C2 9F) in UTF-8.
enum visible_charset : std::uint8_t { VISIBLE_SINGLE_BYTE, VISIBLE_UTF8 };

// The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG), found
// without changing the process's own locale.
visible_charset visible_charset_of_environment();

// Copies length bytes of text into out (out_size bytes) with every control byte but line
// feed and tab written as \xHH: 0x01 to 0x1F, 0x7F and the C1 controls of charset. The
// copy is cut before a byte whose form would not fit, and out stays terminated. Returns
// the length of the text now in out; out_size 0 writes nothing.
std::size_t visible_copy(const char* text, std::size_t length, visible_charset charset, char* out,
                         std::size_t out_size);

}  // namespace qmt
