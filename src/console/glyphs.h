// What the cells of the virtual screen show: Shift-JIS characters converted
// as iconv converts code page 932 (through tables built once from it),
// placeholders for bytes that must not reach a terminal, and ruled-line
// segments as box-drawing characters.
#ifndef RIKKAN_CONSOLE_GLYPHS_H
#define RIKKAN_CONSOLE_GLYPHS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "text/text.h"

namespace rikkan {

// Shown for a control byte or a byte that forms no character (one cell).
constexpr const char* kPlaceholder = "?";
// Shown for a double-byte code the conversion has no character for, such as
// JIS rows 9 to 12 and the user-defined area (two cells).
constexpr const char* kWidePlaceholder = u8"\u3013";

// The box-drawing character for a cell's segments (0 for none).
uint32_t box_char(uint8_t lines);
// The same with square corners in place of curved ones.
uint32_t box_char_square(uint8_t lines);
// A narrow substitute for a rule where box glyphs would take two columns,
// in the DEC line-drawing set (acs) and in plain ASCII.
char box_acs_char(uint8_t lines);
char box_ascii_char(uint8_t lines);

// East Asian ambiguous width: one or two columns depending on the terminal.
// Covers the characters code page 932 converts to.
bool is_ambiguous_width(uint32_t cp);

// What one cell (or double-byte pair starting at it) shows.
struct CellGlyph {
  std::string utf8;
  int cells = 1;      // 1, or 2 for a double-byte character
  bool rule = false;  // ruled-line segments
  bool ambiguous = false;
};
CellGlyph cell_glyph(const Screen& screen, int x, int y);

}  // namespace rikkan

#endif
