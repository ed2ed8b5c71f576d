// End-to-end harness on real terminal emulators: a virtual X display (Xvfb),
// an xterm on it whose screen is read back as text through its
// print-immediate action, keys typed with xdotool.
//
//   XDisplay x;                       // Xvfb on a free display number
//   if (!x.ok()) GTEST_SKIP() << x.reason();
//   XTerm t(x, {"-cjk_width"}, rikkan_binary() + " MAIL.TXT", {"RIKKAN_HOME=..."}, dir);
//   ASSERT_TRUE(t.ok()) << t.reason();
//   t.wait_for("DataNo:001");        // fails the test and prints the screen on time-out
//   t.key("shift+Down");              // xdotool key names: Down, ctrl+Next, F1, Escape, q
//   EXPECT_EQ(t.row(9), "Subject: ...");
//
// xterm writes its whole screen to a file when F12 is pressed (the key is
// bound to print-immediate(), so the program never sees it); a two-cell
// character is followed there by a filler code point, which row() removes and
// at() shows as the empty right half.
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

class XTerm {
 public:
  // Starts xterm with extra arguments (e.g. -cjk_width) at 80 x 25 on the
  // display, running command_line through /bin/sh in cwd; env: "NAME=value"
  // entries added to the environment.
  XTerm(const XDisplay& display, const std::vector<std::string>& xterm_args,
        const std::string& command_line, const std::vector<std::string>& env,
        const std::string& cwd);
  ~XTerm();
  XTerm(const XTerm&) = delete;
  XTerm& operator=(const XTerm&) = delete;
  bool ok() const { return !window_.empty(); }
  const std::string& reason() const { return reason_; }

  // Types one key (an xdotool key name) into the terminal.
  void key(const std::string& name);

  // The 25 rows, each followed by a line feed, trailing spaces removed.
  std::string screen();
  // Row y (1-based) of the last screen read (read first when none was).
  std::string row(int y);
  // The character at column x of row y of the last screen read; "" for the
  // right half of a two-cell one.
  std::string at(int x, int y) const;

  bool wait_until(const std::function<bool(const std::string& screen)>& pred,
                  const std::string& what, int timeout_ms = 10000);
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  // The exit status of the command line; -1 on time-out (the test fails).
  int wait_exit(int timeout_ms = 10000);

 private:
  std::string xdotool(const std::vector<std::string>& args);

  std::string display_;
  TempDir dir_;  // print files and the exit status
  pid_t pid_ = -1;
  std::string window_, reason_;
  std::vector<std::string> raw_rows_;  // as printed, fillers kept
};

}  // namespace rikkan::test

#endif
