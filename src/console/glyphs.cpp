/*
 * Turns screen cells into what a terminal shows and converts whole strings between Shift-JIS and
 * UTF-8. cell_glyph tries ruled lines first, then a lead and trail pair, then a single byte. The
 * rule converters unpack their byte through segments() and pick a Unicode, line-drawing or ASCII
 * character from the result, while the string functions hand their work to the text routines along
 * with the placeholders.
 */
#include "console/glyphs.h"

#include <langinfo.h>
#include <strings.h>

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
  // These counts and the arc test must come before the widths are changed below. Two arcs, one
  // vertical and one horizontal, make a curved corner; an arc meeting a plain line gives arcs == 1
  // and ends up square.
  int vertical = (s.up != 0) + (s.down != 0), horizontal = (s.left != 0) + (s.right != 0);
  s.arc = arcs == 2 && vertical == 1 && horizontal == 1;
  for (int* w : {&s.up, &s.down, &s.left, &s.right}) {
    if (*w == kLineArc) *w = kLineThin;
  }
  // A line that ends in this cell is drawn through it, as rules are.
  if (vertical == 0 && horizontal == 1) s.left = s.right = s.left | s.right;
  // Up alone at light weight becomes up and down, index 1 + 3 = 4, the full vertical U+2502.
  if (horizontal == 0 && vertical == 1) s.up = s.down = s.up | s.down;
  return s;
}

}  // namespace

uint32_t box_char(uint8_t lines) {
  if (lines == 0) return 0;
  Segments s = segments(lines);
  if (s.arc) {
    if (s.down && s.right) return 0x256D;
    if (s.down && s.left) return 0x256E;
    if (s.up && s.left) return 0x256F;
    // An arc has one vertical and one horizontal arm, so only up with right is left here.
    return 0x2570;
  }
  return kBoxChars[s.up + 3 * s.down + 9 * s.left + 27 * s.right];
}

uint32_t box_char_square(uint8_t lines) {
  if (lines == 0) return 0;
  Segments s = segments(lines);
  return kBoxChars[s.up + 3 * s.down + 9 * s.left + 27 * s.right];
}

char box_acs_char(uint8_t lines) {
  Segments s = segments(lines);
  // Only the presence of an arm counts, not its weight. The tests go from four arms down to fewer,
  // since a tee would also pass a corner test.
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
  // A lead byte in the last column must not look past the screen edge. Like a lead or trail
  // without its partner, it falls through to the one-cell placeholder.
  if (c.kind == CellKind::kLead && x < kScreenCols &&
      screen.at(x + 1, y).kind == CellKind::kTrail) {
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
  if (c.kind != CellKind::kSingle) {
    g.utf8 = kPlaceholder;
  } else if (c.byte == kTab) {
    // A tab byte fills one cell; sent as it is, it would move the terminal's cursor to a tab stop.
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
  std::string out;
  // A double-byte character mostly becomes three UTF-8 bytes, so 100 bytes reserve 150. Half-width
  // katakana grow from one byte to three and may still make the string reallocate.
  out.reserve(n + n / 2);
  append_sjis_as_utf8(out, sjis, n);
  return out;
}

namespace {

// The bytes that stay as they are: printable ASCII, line feeds and tabs.
struct KeptBytes {
  bool keep[256] = {};
  KeptBytes() {
    for (int b = 0x20; b < 0x7F; ++b) keep[b] = true;
    keep[static_cast<uint8_t>('\n')] = keep[kTab] = true;
  }
};
const KeptBytes kKeptBytes;

}  // namespace

void append_sjis_as_utf8(std::string& out, const char* sjis, size_t n) {
  append_sjis_text_as_utf8(out, sjis, n, kKeptBytes.keep, kPlaceholder, kWidePlaceholder);
}

std::string sjis_to_utf8(const std::string& sjis) {
  return sjis_to_utf8(sjis.data(), sjis.size());
}

// A character with no Shift-JIS form comes out as "?", so the result alone does not tell it from a
// real question mark.
std::string utf8_to_sjis(const std::string& utf8) {
  std::string out;
  append_utf8_as_sjis(utf8, kPlaceholder, out);
  return out;
}

std::string terminal_charset() {
  // The answer follows the current LC_CTYPE locale, so setlocale has to run first for the user's
  // charset to show.
  const char* cs = nl_langinfo(CODESET);
  if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0) {
    return "UTF-8";
  }
  return cs;
}

bool is_utf8_charset(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

}  // namespace rikkan
