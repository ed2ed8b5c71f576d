// The terminal back end in a real terminal (tmux): the width measurement,
// text, rules and colours read back, the key map, hostile text, resizing and
// the terminal given back after a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "support/support.h"
#include "tmux.h"

namespace rikkan::test {
namespace {

const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> env_with(std::vector<std::string> extra) {
  extra.insert(extra.begin(), kUtf8.begin(), kUtf8.end());
  return extra;
}

// The screen the demo draws, as tmux shows it with ambiguous characters
// narrow. With line_drawing the rules come in the terminal's line-drawing set,
// which capture-pane shows as the letters of that set.
void expect_demo_screen(Tmux& t, bool line_drawing = false) {
  struct Rules {
    std::string heavy, top_left, top_right, bottom_left, bottom_right, thin, vertical, left_tee,
        right_tee;
  };
  const Rules r = line_drawing
                      ? Rules{"q", "l", "k", "m", "j", "q", "x", "t", "u"}
                      : Rules{u8"━", u8"╭", u8"╮", u8"╰", u8"╯", u8"─", u8"│", u8"├", u8"┤"};
  // (Characters outside code page 932 stay out of the macros' text.)
  const std::string rows[] = {
      repeat(r.heavy, 80),
      " " + r.top_left + repeat(r.thin, 37) + r.top_right,
      " " + r.vertical + u8" 箱の中 inside" + std::string(23, ' ') + r.vertical,
      " " + r.left_tee + repeat(r.thin, 37) + r.right_tee,
      " " + r.bottom_left + repeat(r.thin, 37) + r.bottom_right,
  };
  EXPECT_EQ(t.row(2), u8"日本語の表示▼ α β Ω ① ② ＠ｱｲｳ end");
  EXPECT_EQ(t.row(4), rows[0]);
  EXPECT_EQ(t.row(5), rows[1]);
  EXPECT_EQ(t.row(6), rows[2]);
  EXPECT_EQ(t.row(7), rows[3]);
  EXPECT_EQ(t.row(9), rows[4]);
  // Double-byte characters that are ambiguous keep their two columns each.
  const std::string pairs = repeat(u8"α ① ", 20);
  EXPECT_EQ(t.row(12), pairs.substr(0, pairs.size() - 1));
  EXPECT_EQ(t.row(13), repeat(u8"─ ", 39) + u8"─");
  EXPECT_EQ(t.row(14), "|after the row of 80");
}

TEST(ConsoleTerminal, MeasuresTmuxAndDrawsTextRulesAndColours) {
  Tmux t;
  t.start(console_demo_binary() + " screen", kUtf8);
  ASSERT_TRUE(t.wait_for("|after the row of 80"));
  EXPECT_NE(t.row(1).find("ambiguous 1 measured charset UTF-8"), std::string::npos) << t.row(1);
  expect_demo_screen(t);

  auto cells = t.screen_with_attributes();
  const auto& row11 = cells[10];
  EXPECT_EQ(cells_text(row11), "red rev under both white");
  struct Expect {
    int col;
    int fg;
    bool reverse, underline;
  };
  for (const Expect& e : {Expect{1, kAnsiRed, false, false}, Expect{5, kAnsiCyan, true, false},
                          Expect{9, kAnsiCyan, false, true}, Expect{15, kAnsiCyan, true, true},
                          Expect{20, kAnsiDefault, false, false}}) {
    const PaneCell& c = row11[e.col - 1];
    EXPECT_EQ(c.fg, e.fg) << "column " << e.col;
    EXPECT_EQ(c.reverse, e.reverse) << "column " << e.col;
    EXPECT_EQ(c.underline, e.underline) << "column " << e.col;
  }
  EXPECT_EQ(cells[3][0].fg, kAnsiYellow);  // the heavy rule
  EXPECT_EQ(cells[4][1].fg, kAnsiCyan);    // the box
  t.send_keys("C-x");
  EXPECT_EQ(t.wait_exit(), 0);
}

// A terminal said to draw ambiguous characters wide (tmux does not): rules
// go to the line-drawing set and every character still lands on its column.
TEST(ConsoleTerminal, KeepsEveryColumnWhenTheWidthIsSetWide) {
  Tmux t;
  t.start(console_demo_binary() + " screen", env_with({"RIKKAN_AMBIWIDTH=2"}));
  ASSERT_TRUE(t.wait_for("|after the row of 80"));
  EXPECT_NE(t.row(1).find("ambiguous 2 RIKKAN_AMBIWIDTH"), std::string::npos);
  expect_demo_screen(t, true);
  t.send_keys("C-x");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ConsoleTerminal, EveryKeyOfTheKeyMapArrives) {
  struct Key {
    const char* tmux_key;
    const char* code;  // key=XXXX shift=YY as the demo shows it
  };
  const Key keys[] = {
      {"Escape", "001B shift=00"}, {"Enter", "1C0D shift=00"},  {"Space", "3420 shift=00"},
      {"F1", "3F00 shift=00"},     {"NPage", "3600 shift=00"},  {"C-NPage", "3610 shift=10"},
      {"End", "3610 shift=10"},    {"PPage", "3700 shift=00"},  {"C-PPage", "3710 shift=10"},
      {"Home", "3710 shift=10"},   {"Up", "3A00 shift=00"},     {"S-Up", "3A01 shift=01"},
      {"Down", "3D00 shift=00"},   {"S-Down", "3D01 shift=01"}, {"Left", "3B00 shift=00"},
      {"S-Left", "3B01 shift=01"}, {"Right", "3C00 shift=00"},  {"S-Right", "3C01 shift=01"},
      {"C-b", "2D02 shift=10"},    {"C-t", "1414 shift=10"},    {"y", "1579 shift=00"},
      {"n", "2E6E shift=00"},      {"R", "1352 shift=01"},      {"P", "1950 shift=01"},
      {"?", "323F shift=00"},      {"BSpace", "0E08 shift=00"}, {"DC", "3900 shift=00"},
  };
  for (const char* term : {"tmux-256color", "xterm-256color", "screen-256color", "screen", "xterm",
                           "linux", "vt100"}) {
    SCOPED_TRACE(term);
    Tmux t;
    t.start(console_demo_binary() + " screen", env_with({std::string("TERM=") + term}));
    ASSERT_TRUE(t.wait_for("|after the row of 80"));
    int n = 0;
    for (const Key& k : keys) {
      if (std::string(k.tmux_key) == "Escape") {
        t.send_escape();
      } else {
        t.send_keys(k.tmux_key);
      }
      const std::string want = "#" + std::to_string(++n) + " key=" + k.code;
      ASSERT_TRUE(t.wait_until(
          [&](const std::string&) {
            return t.row(20).rfind("#" + std::to_string(n) + " ", 0) == 0;
          },
          std::string("the key ") + k.tmux_key))
          << term;
      EXPECT_EQ(t.row(20), want) << k.tmux_key;
    }
    t.send_keys("C-x");
    EXPECT_EQ(t.wait_exit(), 0);
  }
}

TEST(ConsoleTerminal, JapaneseTypedIntoATextField) {
  Tmux t;
  t.start(console_demo_binary() + " input", kUtf8);
  ASSERT_TRUE(t.wait_for("name:"));
  t.send_text(u8"山田");
  t.send_text(u8"\U0001F600");  // no Shift-JIS form: refused
  t.send_text("x");
  ASSERT_TRUE(
      t.wait_until([&](const std::string&) { return t.row(10) == u8"   山田x"; }, "the field"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for("end=1C0D"));
  EXPECT_EQ(t.row(12), "end=1C0D bytes=8E52936378");
  EXPECT_EQ(t.row(13), u8"text=[山田x] bells");
  t.send_keys("Enter");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ConsoleTerminal, EscapeSequencesInMailTextArePlaceholders) {
  TempDir dir;
  write_file(dir.file("mail.txt"),
             "Subject: clear\x1b[2Jhere\n"
             "title \x1b]0;owned\x07 end\n"
             "lone \x1b esc\n"
             "\xe5\x8f\xaf\n");  // UTF-8 bytes, not Shift-JIS
  Tmux t;
  t.start(console_demo_binary() + " mail " + dir.file("mail.txt"), kUtf8);
  ASSERT_TRUE(t.wait_for("mail end"));
  EXPECT_EQ(t.row(1), "mail begin");
  EXPECT_EQ(t.row(2), "Subject: clear?[2Jhere");
  EXPECT_EQ(t.row(3), "title ?]0;owned? end");
  EXPECT_EQ(t.row(4), "lone ? esc");
  EXPECT_EQ(t.row(24), "mail end");
  EXPECT_EQ(t.tmux({"display-message", "-p", "-t", "main", "#{pane_title}"}).find("owned"),
            std::string::npos);
  t.send_keys("Enter");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(ConsoleTerminal, SmallTerminalShowsANoticeAndAResizeRepaints) {
  Tmux t;
  t.start(console_demo_binary() + " screen", kUtf8);
  ASSERT_TRUE(t.wait_for("|after the row of 80"));
  t.resize(60, 20);
  ASSERT_TRUE(t.wait_for(u8"端末が小さすぎます: 80x25 必要、現在 60x20"));
  t.resize(100, 30);
  ASSERT_TRUE(t.wait_for("|after the row of 80"));
  expect_demo_screen(t);
  t.send_keys("C-x");
  EXPECT_EQ(t.wait_exit(), 0);
}

// The terminal is given back on every way out: normal screen, cooked mode.
TEST(ConsoleTerminal, TerminalRestoredAfterSignalsACrashAndAnExit) {
  struct Way {
    const char* label;
    int signal;  // sent to the program; 0: it ends by itself after a key
    const char* mode;
    const char* status;
  };
  const Way ways[] = {
      {"SIGTERM", SIGTERM, "screen", "status=143"}, {"SIGHUP", SIGHUP, "screen", "status=129"},
      {"SIGINT", SIGINT, "screen", "status=130"},   {"crash", 0, "crash", "status=139"},
      {"exit(3)", 0, "exit", "status=3"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.label);
    Tmux t;
    t.start("PS1='$ ' sh", kUtf8);
    ASSERT_TRUE(t.wait_for("$"));
    t.send_text(console_demo_binary() + " " + w.mode);
    t.send_keys("Enter");
    const char* shown = w.signal ? "|after the row of 80" : "about to end";
    ASSERT_TRUE(t.wait_for(shown));
    if (w.signal) {
      const std::string row1 = t.row(1);
      const int pid = std::atoi(row1.c_str() + 4);
      ASSERT_GT(pid, 0) << row1;
      ::kill(pid, w.signal);
    } else {
      t.send_keys("Enter");
    }
    // Back on the normal screen: then the shell takes the next line.
    ASSERT_TRUE(t.wait_gone(shown, "the normal screen"));
    t.send_text("echo \"status=$?\"; stty -a | tr ' ' '\\n' | grep -x -e '-*icanon' -e '-*echo'");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for(w.status));
    ASSERT_TRUE(t.wait_for("echo\n"));
    const std::string s = t.screen();
    EXPECT_NE(s.find("icanon\necho\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("|after the row of 80"), std::string::npos) << s;
    EXPECT_EQ(s.find("about to end"), std::string::npos) << s;
  }
}

// Without a terminal (output captured) messages still come out, converted.
TEST(ConsoleTerminal, PlainStreamsWithoutATerminal) {
  TempDir dir;
  const std::string cmd = "LC_ALL=C " + console_demo_binary() + " plain >" + dir.file("out") +
                          " 2>" + dir.file("err") + " </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(dir.file("out")), u8"plain 日本語 a?[2Jb\nout 送信\n");
  EXPECT_EQ(read_file(dir.file("err")), u8"err エラー\n");
}

}  // namespace
}  // namespace rikkan::test
