// End-to-end harness: a program in a detached tmux session of its own.
//
//   Tmux t;
//   t.start(test::rikkan_binary() + " MAIL.TXT", {"RIKKAN_HOME=" + dir.path()}, 80, 25,
//   dir.path()); t.wait_for("DataNo:001");          // fails the test and prints the screen on
//   time-out t.send_keys("Down");               // tmux key names: Down, S-Up, C-NPage, Home, F1,
//   Enter, C-b t.send_text("y");                  // literal text, UTF-8 (Japanese too)
//   t.send_escape();                   // Esc alone (with a key in one write it would be Alt+key)
//   EXPECT_EQ(t.row(25).substr(0, 6), "RIKKAN");
//   EXPECT_EQ(t.wait_exit(), 0);
//
// Each Tmux runs its own tmux server (a socket name unique to it, no user
// configuration, no status line, remain-on-exit so the exit status can be
// read) and kills it on destruction.
//
// The program discards keys typed ahead when it waits for a command key
// (a text field keeps them): send a key only after waiting for the screen
// that shows the program is ready for it.
// Texts are UTF-8 as tmux shows them; tmux draws East Asian ambiguous
// characters (box drawing, Greek, ▼) one column wide, so the program draws
// them narrow there and every double-byte character still takes two columns.
#ifndef RIKKAN_TESTS_E2E_TMUX_H
#define RIKKAN_TESTS_E2E_TMUX_H

#include <functional>
#include <string>
#include <vector>

namespace rikkan::test {

// One column of the pane as capture-pane -e shows it.
struct PaneCell {
  std::string text;  // the character (UTF-8); "" for the right half of a wide character
  int fg = -1;       // ANSI colour 0..7 (8..15 bright), -1 the default
  int bg = -1;
  bool bold = false, underline = false, blink = false, reverse = false;
};

// ANSI colour numbers as the program's colours show in tmux (setaf).
// White text is drawn in the terminal's own foreground (-1 in a PaneCell).
constexpr int kAnsiDefault = -1;
constexpr int kAnsiBlack = 0, kAnsiRed = 1, kAnsiGreen = 2, kAnsiYellow = 3, kAnsiBlue = 4,
              kAnsiMagenta = 5, kAnsiCyan = 6, kAnsiWhite = 7;

class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts command_line (run by /bin/sh) in a new session of cols x rows.
  // env: "NAME=value" entries added to the environment (TERM=... chooses the
  // terminal type the program sees; tmux-256color otherwise). cwd: the
  // working directory, the current one when empty.
  void start(const std::string& command_line, const std::vector<std::string>& env = {},
             int cols = 80, int rows = 25, const std::string& cwd = "");

  void send_keys(const std::string& key);
  void send_text(const std::string& text);
  void send_escape();
  // Resizes the pane (the program gets SIGWINCH).
  void resize(int cols, int rows);

  // Waits until the screen contains text; on time-out fails the test (with
  // the screen in the message) and returns false.
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // Waits until pred(screen()) holds; same failure as wait_for, naming what.
  bool wait_until(const std::function<bool(const std::string& screen)>& pred,
                  const std::string& what, int timeout_ms = 5000);
  // Waits until the screen no longer contains text (what names the screen
  // awaited in the failure).
  bool wait_gone(const std::string& text, const std::string& what, int timeout_ms = 5000);

  // The rows of the pane, each followed by a line feed, trailing spaces removed.
  std::string screen();
  // Row y (1-based), trailing spaces removed.
  std::string row(int y);
  // Every cell of every row, with its colour and attributes.
  std::vector<std::vector<PaneCell>> screen_with_attributes();

  // Waits for the program to end; its exit status (128 + n for signal n),
  // -1 on time-out (the test fails). The pane stays, so the screen can still
  // be read.
  int wait_exit(int timeout_ms = 5000);
  // The process id of the program (the command line runs under a shell).
  int pid();
  // Ends the session and the server now.
  void kill();

  // Runs a tmux command against this server; its standard output.
  std::string tmux(const std::vector<std::string>& args);

 private:
  std::string socket_;
  std::string config_;
  std::string status_file_;
  int cols_ = 80, rows_ = 25;
  bool running_ = false;
};

// The characters of row y of a capture with attributes, joined.
std::string cells_text(const std::vector<PaneCell>& row);

// Reads the screen with read until pred holds; on time-out fails the test
// (with the screen in the message) and returns false.
bool poll_screen(const std::function<std::string()>& read,
                 const std::function<bool(const std::string&)>& pred, const std::string& what,
                 int timeout_ms);

// Runs argv (searched in PATH) and returns its standard output; status gets
// the exit status (-1 when it could not run or did not exit).
std::string run_capture(const std::vector<std::string>& args, int* status = nullptr);

// The built test program of the console (see tests/e2e/demo).
std::string console_demo_binary();

}  // namespace rikkan::test

#endif
