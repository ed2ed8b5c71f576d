// The terminal back end's findings, for the program's diagnostics and tests.
#ifndef RIKKAN_CONSOLE_TERMINAL_H
#define RIKKAN_CONSOLE_TERMINAL_H

#include <memory>
#include <string>

#include "console/console.h"

namespace rikkan {

struct TerminalInfo {
  bool tty = false;         // standard input and output are a terminal
  std::string charset;      // what the terminal gets ("UTF-8" for a plain C locale)
  int ambiguous_width = 1;  // columns of an East Asian ambiguous character
  // How the width was found: "RIKKAN_AMBIWIDTH", "measured", "default".
  std::string ambiguous_source;
  // Columns of a glyph of the DEC line-drawing set: 2 where the terminal
  // draws those as wide box drawing (xterm -cjk_width).
  int line_drawing_width = 1;
  // False for a terminal whose terminfo entry has no cursor addressing
  // (TERM=dumb): nothing was sent to it, and no full screen can be shown.
  bool cursor_addressing = true;
};

// The real terminal: the standard input and output when they are a terminal,
// else the plain streams only (nothing to draw on, keys from standard input).
std::unique_ptr<Backend> make_terminal_backend(TerminalInfo& info);

}  // namespace rikkan

#endif
