// The forward search as it is defined, written plainly for checking the fast
// one (unit tests and the fuzz target): each article in turn after the
// current one, wrapping to the first; its bytes up to its delimiter line,
// their classes walked from its start, the text compared at every byte that
// is no second byte, ASCII letters of single-byte characters in either case.
#ifndef RIKKAN_TESTS_SUPPORT_SEARCH_REFERENCE_H
#define RIKKAN_TESTS_SUPPORT_SEARCH_REFERENCE_H

#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "text/text.h"

namespace rikkan::test {

struct ReferenceFind {
  int64_t article = -1;
  bool wrapped = false;
};

// Classes of the bytes of s, walked from its start.
inline std::vector<int> sjis_classes(const std::string& s) {
  std::vector<int> kinds(s.size());
  bool lead = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    kinds[i] = lead ? (is_sjis_trail_byte(b) ? kSjisTrail : kSjisSingle)
                    : (is_sjis_lead_byte(b) ? kSjisLead : kSjisSingle);
    lead = kinds[i] == kSjisLead;
  }
  return kinds;
}

inline ReferenceFind reference_search(const std::string& file, const ArticleIndex& index,
                                      uint8_t dlmt, int64_t current, const std::string& text) {
  ReferenceFind found;
  if (text.empty()) return found;
  const std::string textual = file.substr(0, file.find('\x1A'));
  const std::vector<int> text_kinds = sjis_classes(text);
  const int64_t n = index.size();
  for (int64_t step = 1; step <= n; ++step) {
    const int64_t a = (current + step) % n;
    const size_t begin = static_cast<size_t>(index[a]);
    size_t end = textual.size();
    if (a + 1 < n) {
      // Back over the delimiter line: its line feed, carriage returns, its byte.
      end = static_cast<size_t>(index[a + 1]) - 1;
      while (end > begin && textual[end - 1] == '\r') --end;
      if (end > begin && static_cast<uint8_t>(textual[end - 1]) == dlmt) --end;
    }
    const std::string body = textual.substr(begin, end - begin);
    const std::vector<int> kinds = sjis_classes(body);
    for (size_t p = 0; p + text.size() <= body.size(); ++p) {
      if (kinds[p] == kSjisTrail) continue;
      bool same = true;
      for (size_t j = 0; j < text.size() && same; ++j) {
        const uint8_t h = static_cast<uint8_t>(body[p + j]);
        const uint8_t t = static_cast<uint8_t>(text[j]);
        const bool letter = ((t | 0x20) >= 'a' && (t | 0x20) <= 'z');
        same = text_kinds[j] != kSjisTrail && letter ? (h | 0x20) == (t | 0x20) : h == t;
      }
      if (same) {
        found.article = a;
        found.wrapped = current + step >= n;
        return found;
      }
    }
  }
  return found;
}

}  // namespace rikkan::test

#endif
