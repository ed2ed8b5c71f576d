// The renderer of the terminal back end: turns the virtual screen into the
// bytes that bring a terminal from the last frame it was sent to this one.
//
// It writes only cells that changed, places them with explicit cursor moves,
// gives every double-byte character exactly its two columns (a glyph the
// terminal draws narrow gets a space after it) and keeps rules to their cells
// where box-drawing glyphs would take two (the terminal's line-drawing set, or
// one wide glyph for two cells of a horizontal line and ASCII for the rest).
// The terminal's strings come in TermCaps, so it is tested with a terminal
// model of the test's own.
#ifndef RIKKAN_CONSOLE_RENDER_H
#define RIKKAN_CONSOLE_RENDER_H

#include <functional>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/glyphs.h"

namespace rikkan {

struct TermCaps {
  // Cursor to 0-based row and column.
  std::function<std::string(int row, int col)> move;
  // Foreground colour: ANSI number 0..7.
  std::function<std::string(int ansi)> foreground;
  std::string clear;  // whole screen, cursor home
  std::string attrs_off, reverse, blink, underline;
  std::string acs_on, acs_off;  // empty: no line-drawing set
  std::string acs_map;          // terminfo acsc: pairs of VT100 and terminal characters
  std::string cursor_hidden, cursor_shown;
};

class Renderer {
 public:
  // charset: the terminal's character set (nl_langinfo), "UTF-8" normally.
  Renderer(TermCaps caps, const std::string& charset);

  // 1: the terminal draws East Asian ambiguous characters narrow, 2: wide.
  void set_ambiguous_width(int width) { ambiguous_width_ = width; }
  int ambiguous_width() const { return ambiguous_width_; }
  // 2: the terminal draws its line-drawing set wide too.
  void set_line_drawing_width(int width) { line_drawing_width_ = width; }
  // Smaller than the screen: frames show the notice instead.
  bool too_small() const { return cols_ < kScreenCols || rows_ < kScreenRows; }
  void set_size(int cols, int rows);
  // The terminal's contents are unknown: the next frame draws everything.
  void invalidate() {
    valid_ = false;
    notice_shown_ = false;
    cursor_shown_ = -1;
  }

  std::string frame(const Screen& screen, int cursor_x, int cursor_y, bool cursor_visible);

 private:
  struct Unit {
    std::string text;
    int cells = 1;
    bool acs = false;
    bool exact = true;  // the cursor is where the cells say after it
  };
  // span: the cells the glyph at x covers in this frame (row_spans).
  Unit unit_at(const Screen& screen, int x, int y, int span);
  // Box glyphs are wide here and the line-drawing set cannot stand in: two
  // cells of one horizontal line share a wide glyph, other rules are ASCII.
  bool wide_rules() const;
  // For each column of row y: 2 where a glyph starts that covers the next
  // column too, 0 for that next column, 1 otherwise.
  void row_spans(const Screen& screen, int y, int spans[kScreenCols + 2]) const;
  std::string to_charset(const std::string& utf8, bool& ok);
  void set_attr(std::string& out, int attr);
  void set_acs(std::string& out, bool on);

  TermCaps caps_;
  bool utf8_;
  std::unique_ptr<Converter> to_charset_;
  struct AsciiText {
    std::string text;
    bool known = false, ok = false;
  };
  AsciiText ascii_[128];  // to_charset of each ASCII character, once known
  int ambiguous_width_ = 1;
  int line_drawing_width_ = 1;
  int cols_ = kScreenCols, rows_ = kScreenRows;
  bool valid_ = false;
  bool notice_shown_ = false;
  Screen last_;
  int attr_ = -1;  // -1: unknown
  bool acs_ = false;
  int cursor_shown_ = -1;
};

constexpr int kPcToAnsiColor[8] = {0, 4, 1, 5, 2, 6, 3, 7};

}  // namespace rikkan

#endif
