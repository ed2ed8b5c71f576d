// UTF-8 forms of code points, written plainly: part of the text library, and
// compiled into the build-time tool that makes the CP932 tables as well.
#include "text/text.h"

namespace rikkan {

std::string utf8_encode(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+3042 splits into 3, 1 and 2, giving E3 81 82.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Reads the first character and ignores what follows it. The result 0 stands for empty, truncated
// or malformed input, and equally for a real U+0000.
uint32_t utf8_first(const std::string& s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c < 0x80) return c;
  // The number of continuation bytes to come; -1 marks a first byte that is itself a continuation
  // byte.
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (n < 0 || s.size() < static_cast<size_t>(n) + 1) return 0;
  uint32_t cp = c & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return cp;
}

// Stricter than utf8_first: the n bytes must be exactly one character, and *cp is written only on
// success.
bool utf8_decode(const char* s, size_t n, uint32_t* cp) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  if (n == 0) return false;
  const uint8_t c = b(0);
  const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len != n) return false;
  if (len == 1) {
    *cp = c;
    return true;
  }
  uint32_t v = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    v = v << 6 | (b(i) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past the Unicode range: C0 80 yields 0, below
  // the 0x80 that two bytes must reach.
  if (v < kLeast[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  return true;
}

// A stray continuation byte counts as 1; nothing is validated here.
size_t utf8_length(uint8_t first) {
  return first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
}

}  // namespace rikkan
