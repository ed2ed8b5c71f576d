#include "text/text.h"

#include <cstring>
#include <new>
#include <string_view>

namespace rikkan {

namespace {

// Class of byte b given the class of the byte before it.
inline int next_kind(int prev, uint8_t b) {
  if (prev == kSjisLead) return is_sjis_trail_byte(b) ? kSjisTrail : kSjisSingle;
  return is_sjis_lead_byte(b) ? kSjisLead : kSjisSingle;
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

int sjis_char_kind(const char* s, long i) {
  if (i < 0) return kSjisOutOfRange;
  int k = kSjisSingle;
  for (long n = 0;; ++n) {
    uint8_t b = static_cast<uint8_t>(s[n]);
    if (b == 0) return kSjisOutOfRange;
    k = next_kind(k, b);
    if (n == i) return k;
  }
}

// One pass with a running class gives the same answers as asking
// sjis_char_kind for every candidate index.
const char* sjis_strchr(const char* s, int c) {
  if (c == 0) return nullptr;
  int k = kSjisSingle;
  for (const char* p = s; *p; ++p) {
    k = next_kind(k, static_cast<uint8_t>(*p));
    if (k == kSjisSingle && static_cast<uint8_t>(*p) == static_cast<uint8_t>(c)) return p;
  }
  return nullptr;
}

const char* sjis_strrchr(const char* s, int c) {
  if (c == 0) return nullptr;
  const char* found = nullptr;
  int k = kSjisSingle;
  for (const char* p = s; *p; ++p) {
    k = next_kind(k, static_cast<uint8_t>(*p));
    if (k == kSjisSingle && static_cast<uint8_t>(*p) == static_cast<uint8_t>(c)) found = p;
  }
  return found;
}

std::string sjis_cut(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  std::string cut = s.substr(0, max);
  if (max > 0 && sjis_char_kind(cut.c_str(), static_cast<long>(max - 1)) == kSjisLead) {
    cut.pop_back();
  }
  return cut;
}

std::string sjis_cut_spaced(const char* s, size_t max) {
  const size_t n = strnlen(s, max);
  std::string cut(s, n);
  if (n > 0 && s[n] != '\0' && sjis_char_kind(s, static_cast<long>(n - 1)) == kSjisLead) {
    cut[n - 1] = ' ';
  }
  return cut;
}

void str_copy(char* dst, const char* src) {
  std::memmove(dst, src, std::strlen(src) + 1);
}

void str_copy_n(char* dst, const char* src, size_t n) {
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

void str_append(char* dst, const char* src) {
  std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
}

void str_append_n(char* dst, const char* src, size_t n) {
  size_t len = strnlen(src, n);
  char* end = dst + std::strlen(dst);
  std::memmove(end, src, len);
  end[len] = '\0';
}

void cut_newline(char* s) {
  size_t len = std::strlen(s);
  if (len > 0 && s[len - 1] == '\n') s[len - 1] = '\0';
}

// The result length after k replacements is L + k * D, which moves one way
// only; so the replacements fit exactly when the first one (tested before any
// search) and the last one fit. Occurrences are found left to right in the
// original text, each search resuming after the previous occurrence, which
// is where the inserted text ends.
int str_replace_all(char* b, size_t cap, const char* pattern, const char* replacement) {
  const int64_t length = static_cast<int64_t>(std::strlen(b));
  const size_t p = std::strlen(pattern);
  const size_t r = std::strlen(replacement);
  const int64_t d = static_cast<int64_t>(r) - static_cast<int64_t>(p);
  const int64_t room = static_cast<int64_t>(cap);
  if (p == 0) return 0;  // nothing to find, so nothing can lack room
  if (length + d + 1 > room) return -1;

  std::string out;
  int64_t count = 0;
  const char* rest = b;
  const char* end = b + length;
  try {
    while (rest < end) {
      size_t at = std::string_view(rest, end - rest).find(std::string_view(pattern, p));
      if (at == std::string_view::npos) break;
      const char* hit = rest + at;
      ++count;
      if (length + count * d + 1 > room) return -1;
      out.append(rest, hit - rest);
      out.append(replacement, r);
      rest = hit + p;
    }
    if (count == 0) return 0;
    out.append(rest, end - rest);
  } catch (const std::bad_alloc&) {
    return -1;  // no working memory: b stays as it was
  }
  std::memcpy(b, out.c_str(), out.size() + 1);
  return static_cast<int>(count);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool starts_with_nocase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    if (*s == '\0' || ascii_lower(*s) != ascii_lower(*prefix)) return false;
  }
  return true;
}

bool equals_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace rikkan
