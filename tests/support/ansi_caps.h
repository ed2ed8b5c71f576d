// The terminal strings of an ANSI/xterm terminal, for driving the renderer
// without a terminfo entry (its tests and its fuzz target).
#ifndef RIKKAN_TESTS_SUPPORT_ANSI_CAPS_H
#define RIKKAN_TESTS_SUPPORT_ANSI_CAPS_H

#include <string>

#include "console/render.h"

namespace rikkan::test {

inline TermCaps ansi_term_caps() {
  TermCaps caps;
  caps.move = [](int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  };
  caps.foreground = [](int ansi) { return "\x1b[3" + std::to_string(ansi) + "m"; };
  caps.clear = "\x1b[H\x1b[2J";
  caps.attrs_off = "\x1b[m";
  caps.reverse = "\x1b[7m";
  caps.blink = "\x1b[5m";
  caps.underline = "\x1b[4m";
  caps.acs_on = "\x1b(0";
  caps.acs_off = "\x1b(B";
  caps.acs_map = "jjkkllmmnnqqttuuvvwwxx";
  caps.cursor_hidden = "\x1b[?25l";
  caps.cursor_shown = "\x1b[?25h";
  return caps;
}

}  // namespace rikkan::test

#endif
