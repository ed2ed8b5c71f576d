#include "console/glyphs.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "text/text.h"

namespace rikkan {

namespace {

constexpr uint8_t kTab = 0x09;

// Box-drawing characters indexed by up + 3 * down + 9 * left + 27 * right,
// each 0 none, 1 light, 2 heavy.
constexpr uint16_t kBoxChars[81] = {
    0x0020, 0x2575, 0x2579, 0x2577, 0x2502, 0x257F, 0x257B, 0x257D, 0x2503, 0x2574, 0x2518, 0x251A,
    0x2510, 0x2524, 0x2526, 0x2512, 0x2527, 0x2528, 0x2578, 0x2519, 0x251B, 0x2511, 0x2525, 0x2529,
    0x2513, 0x252A, 0x252B, 0x2576, 0x2514, 0x2516, 0x250C, 0x251C, 0x251E, 0x250E, 0x251F, 0x2520,
    0x2500, 0x2534, 0x2538, 0x252C, 0x253C, 0x2540, 0x2530, 0x2541, 0x2542, 0x257E, 0x2535, 0x2539,
    0x252D, 0x253D, 0x2543, 0x2531, 0x2545, 0x2549, 0x257A, 0x2515, 0x2517, 0x250D, 0x251D, 0x2521,
    0x250F, 0x2522, 0x2523, 0x257C, 0x2536, 0x253A, 0x252E, 0x253E, 0x2544, 0x2532, 0x2546, 0x254A,
    0x2501, 0x2537, 0x253B, 0x252F, 0x253F, 0x2547, 0x2533, 0x2548, 0x254B,
};

struct Segments {
  int up, down, left, right;
  bool arc;
};

Segments segments(uint8_t lines) {
  auto get = [&](int shift) { return (lines >> shift) & 3; };
  Segments s{get(kLineUp), get(kLineDown), get(kLineLeft), get(kLineRight), false};
  int arcs =
      (s.up == kLineArc) + (s.down == kLineArc) + (s.left == kLineArc) + (s.right == kLineArc);
  int vertical = (s.up != 0) + (s.down != 0), horizontal = (s.left != 0) + (s.right != 0);
  s.arc = arcs == 2 && vertical == 1 && horizontal == 1;
  for (int* w : {&s.up, &s.down, &s.left, &s.right}) {
    if (*w == kLineArc) *w = kLineThin;
  }
  // A line that ends in this cell is drawn through it, as rules are.
  if (vertical == 0 && horizontal == 1) s.left = s.right = s.left | s.right;
  if (horizontal == 0 && vertical == 1) s.up = s.down = s.up | s.down;
  return s;
}

}  // namespace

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

// The code point of exactly one well-formed UTF-8 character of n bytes.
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

uint32_t box_char(uint8_t lines) {
  if (lines == 0) return 0;
  Segments s = segments(lines);
  if (s.arc) {
    if (s.down && s.right) return 0x256D;
    if (s.down && s.left) return 0x256E;
    if (s.up && s.left) return 0x256F;
    return 0x2570;
  }
  return kBoxChars[s.up + 3 * s.down + 9 * s.left + 27 * s.right];
}

char box_acs_char(uint8_t lines) {
  Segments s = segments(lines);
  bool u = s.up, d = s.down, l = s.left, r = s.right;
  if (u && d && l && r) return 'n';
  if (u && d && r) return 't';
  if (u && d && l) return 'u';
  if (l && r && u) return 'v';
  if (l && r && d) return 'w';
  if (d && r) return 'l';
  if (d && l) return 'k';
  if (u && r) return 'm';
  if (u && l) return 'j';
  if (u || d) return 'x';
  return 'q';
}

char box_ascii_char(uint8_t lines) {
  Segments s = segments(lines);
  bool vertical = s.up || s.down, horizontal = s.left || s.right;
  if (vertical && horizontal) return '+';
  if (vertical) return '|';
  return s.left == kLineHeavy || s.right == kLineHeavy ? '=' : '-';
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

bool is_ambiguous_width(uint32_t cp) {
  // Every character code page 932 has below U+3000 but ASCII and the
  // half-width forms is East Asian ambiguous (Greek, Cyrillic, symbols, box
  // drawing, circled digits); everything from U+3000 on is wide.
  return cp >= 0x00A1 && cp < 0x3000;
}

CellGlyph cell_glyph(const Screen& screen, int x, int y) {
  const Cell& c = screen.at(x, y);
  CellGlyph g;
  if (c.lines != 0) {
    g.utf8 = utf8_encode(box_char(c.lines));
    g.rule = true;
    g.ambiguous = true;
    return g;
  }
  if (c.kind == 1 && x < kScreenCols && screen.at(x + 1, y).kind == 2) {
    g.cells = 2;
    uint8_t pair[2] = {c.byte, screen.at(x + 1, y).byte};
    g.utf8 = sjis_char_to_utf8(pair, 2);
    if (g.utf8.empty()) {
      g.utf8 = kWidePlaceholder;
    } else {
      g.ambiguous = is_ambiguous_width(utf8_first(g.utf8));
    }
    return g;
  }
  if (c.kind != 0) {
    g.utf8 = kPlaceholder;
  } else if (c.byte == kTab) {
    g.utf8 = " ";
  } else if (c.byte >= 0x20 && c.byte < 0x7F) {
    g.utf8 = std::string(1, static_cast<char>(c.byte));
  } else {
    g.utf8 = sjis_char_to_utf8(&c.byte, 1);
    if (g.utf8.empty()) g.utf8 = kPlaceholder;
  }
  return g;
}

std::string sjis_to_utf8(const char* sjis, size_t n) {
  const Cp932ToUtf8& table = to_utf8_table();
  std::string out;
  out.reserve(n + n / 2);
  const auto* b = reinterpret_cast<const uint8_t*>(sjis);
  for (size_t i = 0; i < n; ++i) {
    if ((b[i] >= 0x20 && b[i] < 0x7F) || b[i] == '\n' || b[i] == kTab) {
      out += static_cast<char>(b[i]);
      continue;
    }
    std::string_view ch;
    if (is_sjis_lead_byte(b[i]) && i + 1 < n && is_sjis_trail_byte(b[i + 1])) {
      ch = table.pair(b[i], b[i + 1]);
      if (ch.empty()) ch = kWidePlaceholder;
      ++i;
    } else {
      ch = table.single(b[i]);
      if (ch.empty()) ch = kPlaceholder;
    }
    out.append(ch.data(), ch.size());
  }
  return out;
}

std::string sjis_to_utf8(const std::string& sjis) {
  return sjis_to_utf8(sjis.data(), sjis.size());
}

std::string utf8_to_sjis(const std::string& utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > utf8.size()) len = utf8.size() - i;
    char sjis[2];
    const int got = utf8_char_to_sjis(utf8.data() + i, len, sjis);
    if (got > 0) {
      out.append(sjis, got);
    } else {
      out += '?';
    }
    i += len;
  }
  return out;
}

}  // namespace rikkan
