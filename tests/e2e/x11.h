// End-to-end harness on real terminal emulators: a virtual X display (Xvfb),
// an emulator on it whose screen is read back as text, keys typed with
// xdotool.
//
//   XDisplay x;                       // Xvfb on a free display number
//   if (!x.ok()) GTEST_SKIP() << x.reason();
//   XTerm t(x, {"-cjk_width"}, rikkan_binary() + " MAIL.TXT", {"RIKKAN_HOME=..."}, dir);
//   if (!t.installed()) GTEST_SKIP() << t.reason();
//   ASSERT_TRUE(t.ok()) << t.reason();
//   t.wait_for("DataNo:001");        // fails the test and prints the screen on time-out
//   t.key("shift+Down");              // xdotool key names: Down, ctrl+Next, F1, Escape, q
//   EXPECT_EQ(t.row(9), "Subject: ...");
//
// How each emulator gives its screen back:
//   xterm   F12 is bound to print-immediate(), which writes the screen with its
//           colours to a file of its own;
//   urxvt   a perl extension of the harness writes every row's text to a file
//           when F12 is pressed;
//   mlterm  its snapshot command (OSC 5379), written to its terminal device,
//           saves the screen under its configuration directory (without
//           an empty first row, which the harness puts back);
//   st      Shift+Print dumps the screen to its -o file;
//   screen  GNU screen in an xterm: its hardcopy command writes the low byte
//           of each cell, so texts are compared through shown().
// None of these keys reaches the program. A two-cell character is followed
// by a filler, which row() removes and at() shows as the empty right half.
#ifndef RIKKAN_TESTS_E2E_X11_H
#define RIKKAN_TESTS_E2E_X11_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/support.h"

namespace rikkan::test {

class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  // False when no X server could start; reason() says why.
  bool ok() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }
  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_, reason_;
};

enum class Emulator { kXterm, kUrxvt, kMlterm, kSt, kScreen };

// The program that runs the emulator ("stterm" for st).
const char* emulator_program(Emulator e);

class XTerm {
 public:
  // Starts the emulator with extra arguments (e.g. -cjk_width; for GNU screen
  // the lines of its configuration) at 80 x 25 on the display, running
  // command_line through /bin/sh in cwd; env: "NAME=value" entries added to
  // the environment. xterm arguments that end in "-e", a program and its
  // arguments (luit -encoding SJIS --) run that shell under the program.
  XTerm(const XDisplay& display, Emulator emulator, const std::vector<std::string>& args,
        const std::string& command_line, const std::vector<std::string>& env,
        const std::string& cwd);
  XTerm(const XDisplay& display, const std::vector<std::string>& xterm_args,
        const std::string& command_line, const std::vector<std::string>& env,
        const std::string& cwd)
      : XTerm(display, Emulator::kXterm, xterm_args, command_line, env, cwd) {}
  ~XTerm();
  XTerm(const XTerm&) = delete;
  XTerm& operator=(const XTerm&) = delete;
  // False when the emulator could not start; reason() says why.
  bool ok() const { return !window_.empty(); }
  // False when a program it needs is not installed (a reason to skip, where
  // any other failure to start is a fault).
  bool installed() const { return installed_; }
  const std::string& reason() const { return reason_; }

  // Types one key (an xdotool key name) into the terminal.
  void key(const std::string& name);
  // Types text (ASCII) into the terminal.
  void type(const std::string& text);

  // The 25 rows, each followed by a line feed, trailing spaces removed.
  std::string screen();
  // Row y (1-based) of the last screen read (read first when none was).
  std::string row(int y);
  // The character at column x of row y of the last screen read; "" for the
  // right half of a two-cell one.
  std::string at(int x, int y) const;
  // xterm only: the colour of column x of row y, ANSI 0..7, or -1 for the
  // terminal's own foreground.
  int foreground(int x, int y) const;
  // UTF-8 text as this emulator's read-back shows it (GNU screen: the low
  // byte of each character).
  std::string shown(const std::string& utf8) const;

  bool wait_until(const std::function<bool(const std::string& screen)>& pred,
                  const std::string& what, int timeout_ms = 10000);
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  // The exit status of the command line; -1 on time-out (the test fails).
  int wait_exit(int timeout_ms = 10000);

 private:
  std::string xdotool(const std::vector<std::string>& args);
  // The emulator's own account of its screen, unparsed; empty until whole.
  std::string read_back();
  void parse(const std::string& text);

  Emulator emulator_;
  std::string display_;
  TempDir dir_;          // read-back files, the emulator's configuration, the exit status
  std::string session_;  // GNU screen's session name
  pid_t pid_ = -1;
  std::string window_, reason_;
  bool installed_ = true;
  size_t print_offset_ = 0;  // st: where the next dump starts
  struct Cell {
    std::string text;  // "" for the right half of a two-cell character
    int fg = -1;
  };
  std::vector<std::vector<Cell>> rows_;
};

}  // namespace rikkan::test

#endif
