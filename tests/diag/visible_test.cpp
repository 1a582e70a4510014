/*
 * Checks that control bytes leave visible_copy as \xHH text, that the result is cut to the
 * caller's buffer, and that the charset choice follows LC_ALL. One loop runs a table of inputs and
 * compares the text, the returned length and a guard byte just behind the buffer. The locale test
 * changes the process environment and restores it at its end.
 */
#include "diag/visible.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using qmt::VISIBLE_SINGLE_BYTE;
using qmt::VISIBLE_UTF8;

struct VisibleCase {
  std::string text;
  qmt::visible_charset charset;
  // Capacity handed to visible_copy, terminator included: "ab" plus one four-character form needs
  // 2 + 4 + 1 = 7 bytes, so at 6 only "ab" comes out. It must stay below the size of the loop's
  // buffer, because the byte at this index is read as the guard.
  std::size_t out_size;
  std::string expected;
};

TEST(Visible, ControlBytesAreShownAsHexAndTheCopyStaysBounded) {
  const VisibleCase cases[] = {
      {"plain text\n\twith tab", VISIBLE_SINGLE_BYTE, 64, "plain text\n\twith tab"},
      {"\x1B]0;title\x07", VISIBLE_SINGLE_BYTE, 64, "\\x1B]0;title\\x07"},
      {"\x1B[2J\x1B[1A\r\x7F", VISIBLE_UTF8, 64, "\\x1B[2J\\x1B[1A\\x0D\\x7F"},
      {std::string("a\0b", 3), VISIBLE_SINGLE_BYTE, 64, "a\\x00b"},
      {"\x01\x1F \x7E", VISIBLE_SINGLE_BYTE, 64, "\\x01\\x1F ~"},
      // C1 controls: single bytes in a single-byte set, C2 80 to C2 9F in UTF-8.
      {"\x80\x9B\x9F\xA0\x7F", VISIBLE_SINGLE_BYTE, 64, "\\x80\\x9B\\x9F\xA0\\x7F"},
      {"\xC2\x9B" "1A \xC2\x80\xC2\x9F\xC2\xA0", VISIBLE_UTF8, 64, "\\xC2\\x9B1A \\xC2\\x80\\xC2\\x9F\xC2\xA0"},
      {"\xE2\x82\xAC \x9B \xC2", VISIBLE_UTF8, 64, "\xE2\x82\xAC \x9B \xC2"},  // a euro sign, a stray byte, a lone lead
      // Cut before a form that does not fit whole; the terminator always has its byte.
      {"ab\x1B", VISIBLE_SINGLE_BYTE, 7, "ab\\x1B"},
      {"ab\x1B", VISIBLE_SINGLE_BYTE, 6, "ab"},
      {"\xC2\x85", VISIBLE_UTF8, 9, "\\xC2\\x85"},
      {"\xC2\x85", VISIBLE_UTF8, 8, ""},
      {"abc", VISIBLE_SINGLE_BYTE, 4, "abc"},
      {"abc", VISIBLE_SINGLE_BYTE, 3, "ab"},
      {"abc", VISIBLE_SINGLE_BYTE, 1, ""},
  };
  for (const VisibleCase& c : cases) {
    char out[72];
    std::memset(out, '#', sizeof out);
    std::size_t n = qmt::visible_copy(c.text.data(), c.text.size(), c.charset, out, c.out_size);
    EXPECT_EQ(std::string(out), c.expected) << c.text;
    EXPECT_EQ(n, c.expected.size()) << c.text;
    EXPECT_EQ(out[c.out_size], '#') << c.text << ": written past the buffer";
  }
  // With a size of 0 there is no room even for the terminator, so nothing may be written.
  char untouched = '#';
  EXPECT_EQ(qmt::visible_copy("abc", 3, VISIBLE_SINGLE_BYTE, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(Visible, CharsetFollowsTheEnvironmentsLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied because a later setenv can invalidate the pointer from getenv; after that, saved only
  // tells an unset variable from an empty one.
  std::string kept = saved ? saved : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(qmt::visible_charset_of_environment(), VISIBLE_UTF8);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(qmt::visible_charset_of_environment(), VISIBLE_SINGLE_BYTE);
  setenv("LC_ALL", "no_SUCH.locale", 1);
  EXPECT_EQ(qmt::visible_charset_of_environment(), VISIBLE_SINGLE_BYTE);
  if (saved)
    setenv("LC_ALL", kept.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

}  // namespace
