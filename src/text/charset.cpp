// Code page 932 and UTF-8: the iconv descriptor, and the tables of every
// character built once from it.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "text/text.h"

namespace rikkan {

Converter::Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

Converter::~Converter() {
  if (ok()) iconv_close(cd_);
}

bool Converter::convert(const char* in, size_t n, std::string& out) {
  out.clear();
  if (!ok()) return false;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t left = n;
  char buffer[256];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd_, &src, &left, &dst, &room);
    out.append(buffer, dst);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
  }
  char* dst = buffer;
  size_t room = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &dst, &room);
  out.append(buffer, dst);
  return true;
}

std::string utf8_encode(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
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

uint32_t utf8_first(const std::string& s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (n < 0 || s.size() < static_cast<size_t>(n) + 1) return 0;
  uint32_t cp = c & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return cp;
}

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
  if (v < kLeast[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  return true;
}

namespace {

// CP932 as iconv converts it, in tables built once: the UTF-8 form of every
// single byte and of every lead and trail byte pair, and the other way for
// every code point of the Basic Multilingual Plane (the code page has none
// beyond). Built from iconv itself, so that both directions agree with it
// code for code, one-way mappings included.
constexpr int kLeadCount = 60;    // 0x81-0x9F, 0xE0-0xFC
constexpr int kTrailCount = 189;  // 0x40-0xFC
constexpr uint16_t kNoSjis = 0xFFFF;

int lead_slot(uint8_t lead) {
  return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + (0x9F - 0x81 + 1);
}

// A character the terminal may be given: not a control byte, and not in the
// private use area, which terminals show in their own ways.
bool showable(const std::string& utf8, int n, uint8_t first) {
  if (n == 1 && (first < 0x20 || first == 0x7F)) return false;
  const uint32_t cp = utf8_first(utf8);
  return !utf8.empty() && !(cp >= 0xE000 && cp <= 0xF8FF);
}

class Cp932ToUtf8 {
 public:
  Cp932ToUtf8() {
    Converter to_utf8("UTF-8", "CP932");
    std::string out;
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      set(single_[b], to_utf8, &byte, 1, out);
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!is_sjis_lead_byte(static_cast<uint8_t>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        set(pairs_[lead_slot(pair[0])][trail - 0x40], to_utf8, pair, 2, out);
      }
    }
  }

  // Empty when the code has no character that may be shown.
  std::string_view single(uint8_t b) const { return view(single_[b]); }
  std::string_view pair(uint8_t lead, uint8_t trail) const {
    if (!is_sjis_lead_byte(lead) || trail < 0x40 || trail > 0xFC) return {};
    return view(pairs_[lead_slot(lead)][trail - 0x40]);
  }

 private:
  struct Entry {
    char utf8[3];
    uint8_t len = 0;
  };

  static void set(Entry& e, Converter& to_utf8, const uint8_t* code, int n, std::string& out) {
    if (!to_utf8.convert(reinterpret_cast<const char*>(code), n, out)) return;
    if (!showable(out, n, code[0]) || out.size() > sizeof e.utf8) return;
    memcpy(e.utf8, out.data(), out.size());
    e.len = static_cast<uint8_t>(out.size());
  }
  static std::string_view view(const Entry& e) { return std::string_view(e.utf8, e.len); }

  Entry single_[256];
  Entry pairs_[kLeadCount][kTrailCount];
};

class Utf8ToCp932 {
 public:
  Utf8ToCp932() : sjis_(new uint16_t[0x10000]) {
    Converter to_sjis("CP932", "UTF-8");
    std::string out;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
      sjis_[cp] = kNoSjis;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string utf8 = utf8_encode(cp);
      if (!to_sjis.convert(utf8.data(), utf8.size(), out) || out.empty() || out.size() > 2) {
        continue;
      }
      const auto* b = reinterpret_cast<const uint8_t*>(out.data());
      sjis_[cp] = out.size() == 1 ? b[0] : static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
  }

  // The code (one byte, or lead << 8 | trail) or kNoSjis.
  uint16_t code(uint32_t cp) const { return cp < 0x10000 ? sjis_[cp] : kNoSjis; }

 private:
  std::unique_ptr<uint16_t[]> sjis_;
};


// Built on first use; read-only afterwards.
const Cp932ToUtf8& to_utf8_table() {
  static const Cp932ToUtf8 table;
  return table;
}
const Utf8ToCp932& to_sjis_table() {
  static const Utf8ToCp932 table;
  return table;
}

}  // namespace

std::string_view sjis_char_to_utf8(const uint8_t* bytes, int n) {
  return n == 2 ? to_utf8_table().pair(bytes[0], bytes[1]) : to_utf8_table().single(bytes[0]);
}

int utf8_char_to_sjis(const char* utf8, size_t n, char out[2]) {
  uint32_t cp;
  if (!utf8_decode(utf8, n, &cp)) return 0;
  return code_point_to_sjis(cp, out);
}

int code_point_to_sjis(uint32_t cp, char out[2]) {
  const uint16_t code = to_sjis_table().code(cp);
  if (code == kNoSjis) return 0;
  if (code < 0x100) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  out[0] = static_cast<char>(code >> 8);
  out[1] = static_cast<char>(code & 0xFF);
  return 2;
}

void Converter::append_utf8(std::string_view utf8, const char* no_form, std::string& out) {
  if (ok()) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(utf8.data());
  size_t left = utf8.size();
  char chunk[256];
  while (left > 0) {
    char* dst = chunk;
    size_t room = sizeof chunk;
    const size_t r = ok() ? iconv(cd_, &in, &left, &dst, &room) : static_cast<size_t>(-1);
    out.append(chunk, dst);
    if (r == static_cast<size_t>(-1) && (!ok() || errno != E2BIG)) {
      // One character that has no form here: skipped whole.
      const size_t skip = std::min(utf8_length(static_cast<uint8_t>(*in)), left);
      if (!ok() && skip == 1 && static_cast<uint8_t>(*in) < 0x80) {
        out += *in;
      } else {
        out += no_form;
      }
      in += skip;
      left -= skip;
    }
  }
}

size_t utf8_length(uint8_t first) {
  return first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
}

void append_utf8_as_sjis(std::string_view utf8, const char* no_form, std::string& out) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = std::min(utf8_length(static_cast<uint8_t>(utf8[i])), utf8.size() - i);
    char sjis[2];
    const int n = utf8_char_to_sjis(utf8.data() + i, len, sjis);
    if (n > 0) {
      out.append(sjis, static_cast<size_t>(n));
    } else {
      out += no_form;
    }
    i += len;
  }
}

}  // namespace rikkan
