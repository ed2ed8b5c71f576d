// The Shift-JIS routines against plain references written from their
// definitions: byte classes, searches, replacement (all or nothing, never past
// the capacity), the field cut of the title list, and the conversion for the
// screen, which must never let a control character through.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "console/console.h"
#include "fuzz_support.h"
#include "text/text.h"
#include "viewer/viewer.h"

using namespace rikkan;

namespace {

std::vector<int> reference_kinds(const std::string& s) {
  std::vector<int> kinds;
  int k = kSjisSingle;
  for (unsigned char b : s) {
    if (k == kSjisLead) {
      k = ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) ? kSjisTrail : kSjisSingle;
    } else {
      k = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? kSjisLead : kSjisSingle;
    }
    kinds.push_back(k);
  }
  return kinds;
}

bool reference_starts_nocase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

std::string cstr(const std::string& s) {
  return s.substr(0, strnlen(s.c_str(), s.size()));
}

// Decodes UTF-8 strictly; false on a malformed sequence.
bool utf8_code_points(const std::string& s, std::vector<uint32_t>& cps) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int j = 1; j < len; ++j) {
      const uint8_t t = static_cast<uint8_t>(s[i + j]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    cps.push_back(cp);
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::split_parts(data, size, 4);
  const std::string raw = parts[0];
  const std::string text = cstr(raw);
  const std::string pattern = cstr(parts[1]);
  const std::string replacement = cstr(parts[2]);
  FuzzedDataProvider fdp(reinterpret_cast<const uint8_t*>(parts[3].data()), parts[3].size());

  // Classes of every index, and the ones outside the string.
  const std::vector<int> kinds = reference_kinds(text);
  // Every index of a line-sized string (the class is found by a scan from the
  // start, so a long one gets every 37th index and its last ones).
  for (long i = -2; i <= static_cast<long>(text.size()) + 1;
       i += (text.size() <= 512 || i + 8 >= static_cast<long>(text.size())) ? 1 : 37) {
    const int want = i < 0 || i >= static_cast<long>(text.size()) ? kSjisOutOfRange : kinds[i];
    FUZZ_CHECK(sjis_char_kind(text.c_str(), i) == want, "class of index " + std::to_string(i));
  }

  // Searches for each character the program looks for, and one from the input.
  const int extra = fdp.ConsumeIntegralInRange<int>(0, 0x7F);
  for (int c : std::initializer_list<int>{'\\', '/', '*', '?', '$', '(', '@', '<', '>', '\t', '\n',
                                          extra}) {
    long first = -1, last = -1;
    for (size_t i = 0; i < text.size(); ++i) {
      if (c != 0 && static_cast<uint8_t>(text[i]) == c && kinds[i] == kSjisSingle) {
        if (first < 0) first = static_cast<long>(i);
        last = static_cast<long>(i);
      }
    }
    const char* f = sjis_strchr(text.c_str(), c);
    const char* l = sjis_strrchr(text.c_str(), c);
    FUZZ_CHECK((f ? f - text.c_str() : -1) == first, "sjis_strchr of " + std::to_string(c));
    FUZZ_CHECK((l ? l - text.c_str() : -1) == last, "sjis_strrchr of " + std::to_string(c));
  }

  // Replacement in a buffer of exactly cap bytes: nothing is written past it.
  const size_t cap = text.size() + 1 + fdp.ConsumeIntegralInRange<size_t>(0, 80);
  std::vector<char> buf(cap);
  memcpy(buf.data(), text.c_str(), text.size() + 1);
  const int got = str_replace_all(buf.data(), cap, pattern.c_str(), replacement.c_str());
  if (pattern.empty()) {
    FUZZ_CHECK(got <= 0 && text == buf.data(), "empty pattern changed the buffer");
  } else {
    std::string want = text;
    const int want_count = fuzz::reference_replace(want, cap, pattern, replacement);
    FUZZ_CHECK(got == want_count, "replacement count " + std::to_string(got) + ", reference " +
                                      std::to_string(want_count));
    FUZZ_CHECK(want == buf.data(), "replacement result");
  }

  // Letter case ignored over the prefix.
  FUZZ_CHECK(
      starts_with_nocase(text.c_str(), pattern.c_str()) == reference_starts_nocase(text, pattern),
      "starts_with_nocase");
  FUZZ_CHECK(equals_nocase(text.c_str(), pattern.c_str()) ==
                 (text.size() == pattern.size() && reference_starts_nocase(text, pattern)),
             "equals_nocase");

  // A field cut keeps its length and never ends in half a character.
  const size_t max = fdp.ConsumeIntegralInRange<size_t>(0, 90);
  const std::string field = cut_field(text.c_str(), text.size(), max);
  const size_t flen = std::min(text.size(), max);
  FUZZ_CHECK(field.size() == flen, "cut_field length");
  if (flen > 0) {
    FUZZ_CHECK(field.compare(0, flen - 1, text, 0, flen - 1) == 0, "cut_field changed the text");
    FUZZ_CHECK(kinds[flen - 1] == kSjisLead ? field.back() == ' ' : field.back() == text[flen - 1],
               "cut_field end");
  }

  // What the terminal gets: well-formed UTF-8 without C0 (but the line feed and
  // the TAB of messages), DEL or C1 controls.
  std::vector<uint32_t> cps;
  const std::string shown = sjis_to_utf8(raw.data(), raw.size());
  FUZZ_CHECK(utf8_code_points(shown, cps),
             "malformed UTF-8 for the screen: " + fuzz::escaped(shown));
  for (uint32_t cp : cps) {
    FUZZ_CHECK((cp >= 0x20 || cp == '\n' || cp == '\t') && cp != 0x7F &&
                   !(cp >= 0x80 && cp < 0xA0) && cp != 0x2028 && cp != 0x2029 &&
                   !(cp >= 0x202A && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069),
               "control character " + std::to_string(cp) + " reaches the screen");
  }
  return 0;
}
