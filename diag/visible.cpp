/*
 * Turns text into a form whose control bytes a terminal prints instead of obeying. visible_copy
 * walks the input, asks control_length how many bytes at each position form one control, and
 * writes those through put_hex_form and the others unchanged. The charset matters only for bytes
 * from 0x80 up.
 */
#include "diag/visible.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace qmt {

// "\xHH" is four characters.
static constexpr std::size_t HEX_FORM_LENGTH = 4;
static constexpr unsigned char UTF8_C1_LEAD = 0xC2;

visible_charset visible_charset_of_environment() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return VISIBLE_SINGLE_BYTE;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  // Compared before freelocale, because the codeset string may belong to the locale and go with
  // it.
  bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8 ? VISIBLE_UTF8 : VISIBLE_SINGLE_BYTE;
}

static bool c0_control(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }
static bool c1_control(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// The bytes from text[i] on that form one control: 0 where text[i] is not one.
static std::size_t control_length(const unsigned char* text, std::size_t length, std::size_t i,
                                  visible_charset charset) {
  if (c0_control(text[i])) return 1;
  if (charset == VISIBLE_SINGLE_BYTE) return c1_control(text[i]) ? 1 : 0;
  // A C2 that ends the text has no second byte to read and counts as an ordinary byte.
  return text[i] == UTF8_C1_LEAD && i + 1 < length && c1_control(text[i + 1]) ? 2 : 0;
}

static void put_hex_form(unsigned char c, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = digits[c >> 4];
  out[3] = digits[c & 0x0F];
}

std::size_t visible_copy(const char* text, std::size_t length, visible_charset charset, char* out,
                         std::size_t out_size) {
  if (out_size == 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) {
    std::size_t control = control_length(bytes, length, i, charset);
    std::size_t needed = control == 0 ? 1 : control * HEX_FORM_LENGTH;
    // The >= keeps one byte for the terminator, and a two-byte control is written whole or not at
    // all: C2 9B needs 8 characters, so an empty out takes it with out_size 9 but not 8.
    if (used + needed >= out_size) break;
    if (control == 0) out[used++] = text[i];
    for (std::size_t k = 0; k < control; ++k, used += HEX_FORM_LENGTH) put_hex_form(bytes[i + k], out + used);
    i += control == 0 ? 1 : control;
  }
  out[used] = '\0';
  return used;
}

}  // namespace qmt
