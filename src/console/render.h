// The renderer of the terminal back end: turns the virtual screen into the
// bytes that bring a terminal from the last frame it was sent to this one.
//
// It writes only cells that changed, places them with explicit cursor moves,
// gives every double-byte character exactly its two columns (a glyph the
// terminal draws narrow gets a space after it) and keeps rules one column wide
// where box-drawing glyphs would take two (the terminal's line-drawing set, or
// ASCII). The terminal's strings come in TermCaps, so it is tested with a
// terminal model of the test's own.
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
  void set_size(int cols, int rows);
  // The terminal's contents are unknown: the next frame draws everything.
  void invalidate() {
    valid_ = false;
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
  Unit unit_at(const Screen& screen, int x, int y);
  std::string to_charset(const std::string& utf8, bool& ok);
  void set_attr(std::string& out, int attr);
  void set_acs(std::string& out, bool on);

  TermCaps caps_;
  bool utf8_;
  std::unique_ptr<Converter> to_charset_;
  int ambiguous_width_ = 1;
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
