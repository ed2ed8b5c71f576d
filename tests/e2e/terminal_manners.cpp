// The manners of a full-screen Unix program, on the sample in tmux: Ctrl+L
// repaints, Ctrl+Z and an outside SIGTSTP give the terminal back until the
// job is continued, a too-small terminal gets a notice that follows every
// resize, a terminal without cursor addressing is refused and one without
// colours gets the attributes it has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"
#include "tmux.h"

namespace rikkan::test {
namespace {

constexpr const char* kFirstStatus = "DataNo:001/009";
constexpr const char* kSecondStatus = "DataNo:002/009";

void copy_sample(const TempDir& dir) {
  const std::string cmd = "cp -R '" + source_dir() + "/sample/.' '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

std::vector<std::string> sample_env(const TempDir& dir) {
  std::vector<std::string> extra;
  extra.push_back("RIKKAN_HOME=" + dir.path());
  extra.push_back("LC_ALL=C.UTF-8");
  extra.push_back("TMPDIR=" + dir.path());
  return extra;
}

std::string pane_flags(Tmux& t) {
  return t.tmux({"display-message", "-p", "-t", "main", "#{alternate_on} #{cursor_flag}"});
}

std::string pane_tty(Tmux& t) {
  std::string tty = t.tmux({"display-message", "-p", "-t", "main", "#{pane_tty}"});
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  return tty;
}

// The process state letter of /proc/<pid>/stat ('T' stopped).
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// The viewer on a copy of the sample, started right in the pane.
struct SampleViewer : ::testing::Test {
  void SetUp() override {
    copy_sample(dir);
    t.start(rikkan_binary() + " MAIL.TXT", sample_env(dir), 80, 25, dir.path());
    ASSERT_TRUE(t.wait_for(kFirstStatus));
  }
  TempDir dir;
  Tmux t;
};

TEST_F(SampleViewer, CtrlLRepaintsOverAStrayWrite) {
  const std::string before = t.screen();
  {
    // Another program writes to the same terminal.
    std::ofstream tty(pane_tty(t));
    tty << "\r\nSTRAY MESSAGE FROM ELSEWHERE\r\n" << std::flush;
  }
  ASSERT_TRUE(t.wait_for("STRAY MESSAGE"));
  t.send_keys("C-l");
  ASSERT_TRUE(t.wait_until([&](const std::string& s) { return s == before; },
                           "the screen repainted as it was"));
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for(kSecondStatus));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

// Typed or sent from outside, a suspend gives the shell its terminal back;
// the shell's fg brings the full screen again and the next key works.
TEST(TerminalManners, SuspendGivesTheTerminalBackAndContinueRepaints) {
  struct Way {
    const char* label;
    bool typed;  // Ctrl+Z typed; else SIGTSTP sent
  };
  for (const Way& w : {Way{"Ctrl+Z", true}, Way{"kill -TSTP", false}}) {
    SCOPED_TRACE(w.label);
    TempDir dir;
    copy_sample(dir);
    Tmux t;
    t.start("PS1='$ ' sh", sample_env(dir), 80, 25, dir.path());
    ASSERT_TRUE(t.wait_for("$"));
    t.send_text(rikkan_binary() + " MAIL.TXT");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for(kFirstStatus));
    const std::string first = t.screen();
    int pid = 0;
    {
      // The shell's child is the program.
      std::ifstream children("/proc/" + std::to_string(t.pid()) + "/task/" +
                             std::to_string(t.pid()) + "/children");
      children >> pid;
    }
    ASSERT_GT(pid, 0);
    if (w.typed) {
      t.send_keys("C-z");
    } else {
      ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    }
    ASSERT_TRUE(t.wait_until([&](const std::string&) { return process_state(pid) == 'T'; },
                             "the program stopped"));
    ASSERT_TRUE(t.wait_gone(kFirstStatus, "the normal screen"));
    EXPECT_EQ(pane_flags(t), "0 1\n");
    t.send_text(
        "stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo "
        "| tr '\\n' ' '; echo ok");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for("icanon echo ok"));

    // Continued from outside while the shell has the terminal: it waits for
    // the shell's fg and draws nothing over the shell meanwhile.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    t.send_text("echo shell-$((1 + 1))");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for("shell-2\n"));
    ASSERT_TRUE(t.wait_until([&](const std::string&) { return process_state(pid) == 'T'; },
                             "the program stopped again in the background"));
    EXPECT_EQ(pane_flags(t), "0 1\n");
    EXPECT_EQ(t.screen().find(kFirstStatus), std::string::npos);

    t.send_text("fg");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_until([&](const std::string& s) { return s == first; },
                             "the full screen repainted"));
    EXPECT_EQ(pane_flags(t), "1 0\n");
    t.send_keys("Down");
    ASSERT_TRUE(t.wait_for(kSecondStatus));
    t.send_text("q");
    ASSERT_TRUE(t.wait_gone(kSecondStatus, "the program ended"));
  }
}

TEST_F(SampleViewer, TooSmallNoticeFollowsTheSizeAndKeysWaitForIt) {
  t.resize(60, 20);
  ASSERT_TRUE(t.wait_for(u8"端末が小さすぎます: 80x25 必要、現在 60x20"));
  t.resize(50, 12);
  ASSERT_TRUE(t.wait_for(u8"端末が小さすぎます: 80x25 必要、現在 50x12"));
  // A key that would move the article unseen rings the bell instead (the
  // resize behind it is taken with it, so the key has been read once the
  // new notice shows).
  t.send_keys("Down");
  t.resize(56, 11);
  ASSERT_TRUE(t.wait_for(u8"現在 56x11"));
  t.resize(80, 25);
  ASSERT_TRUE(t.wait_for("DataNo:"));
  EXPECT_NE(t.row(25).find(kFirstStatus), std::string::npos) << t.row(25);
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for(kSecondStatus));
  // The quit keys act even while the notice is shown.
  t.resize(50, 10);
  ASSERT_TRUE(t.wait_for(u8"現在 50x10"));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(TerminalManners, ATerminalWithoutCursorAddressingIsRefused) {
  TempDir dir;
  copy_sample(dir);
  Tmux t;
  // (tmux sets TERM for the pane itself.)
  t.start("TERM=dumb " + rikkan_binary() + " MAIL.TXT 2>" + dir.file("err"), sample_env(dir), 80,
          25, dir.path());
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_NE(read_file(dir.file("err")).find("cursor addressing"), std::string::npos)
      << read_file(dir.file("err"));
  EXPECT_EQ(t.screen().find("DataNo"), std::string::npos) << t.screen();
  EXPECT_EQ(t.tmux({"display-message", "-p", "-t", "main", "#{alternate_on}"}), "0\n");
}

// The full screen is the terminal's alternate one: however the program ends,
// the shell's screen is there again as it was, without the banner, and what
// the program or the shell says follows it. (The shell stays: a dead pane
// would lose its top row.)
TEST(TerminalManners, TheShellsScreenIsThereAgainAfterwards) {
  TempDir dir;
  copy_sample(dir);
  write_file(dir.file("TWO.TXT"), crlf("Subject: a\nSubject: b\n\nx\n"));
  struct Case {
    const char* label;
    const char* mailbox;
    int signal;                      // sent on the first screen; 0: q is typed there
    std::vector<std::string> after;  // the rows below the shell's line
  } cases[] = {
      {"quit", "MAIL.TXT", 0, {"status 0"}},
      {"an error exit", "TWO.TXT", 0, {"Article Read Error!", "R_DLMT:0 Subject:2", "status 1"}},
      {"a signal", "MAIL.TXT", SIGTERM, {"status 143"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tmux t;
    t.start("printf 'the shell was here\\n'; " + rikkan_binary() + " " + c.mailbox +
                "; echo \"status $?\"; exec sleep 60",
            sample_env(dir), 80, 25, dir.path());
    if (c.after.size() == 1) {
      ASSERT_TRUE(t.wait_for(kFirstStatus));
      if (c.signal) {
        ::kill(t.pid(), c.signal);
      } else {
        t.send_text("q");
      }
    }
    ASSERT_TRUE(t.wait_for(c.after.back()));
    // The shell's own word on the signal, if it has one, is no row of ours.
    std::string shown, expected = "the shell was here\n";
    for (const std::string& row : c.after) expected += row + "\n";
    for (int y = 1; y <= 25; ++y) {
      if (t.row(y) != "Terminated" && !t.row(y).empty()) shown += t.row(y) + "\n";
    }
    EXPECT_EQ(shown, expected);
  }
}

// The decoder's rows (its output, the files it wrote, "Hit Any Key!") are
// the program's own screen: after q the shell's screen is as it was, and the
// shell goes on at the start of the row below it.
TEST(TerminalManners, TheDecodersRowsStayOffTheShellsScreen) {
  if (std::system("command -v uudecode >/dev/null") != 0) {
    GTEST_SKIP() << "uudecode is not installed (package sharutils)";
  }
  TempDir dir;
  copy_sample(dir);
  Tmux t;
  t.start("printf 'the shell was here\\n'; " + rikkan_binary() +
              " MAIL.TXT; echo \"status $?\"; exec sleep 60",
          sample_env(dir), 80, 25, dir.path());
  ASSERT_TRUE(t.wait_for(kFirstStatus));
  t.send_text("G7\r");
  ASSERT_TRUE(t.wait_for("DataNo:007/009"));
  t.send_text("u");
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  EXPECT_NE(t.row(23).find("hello.txt (50"), std::string::npos) << t.screen();
  EXPECT_EQ(pane_flags(t).substr(0, 1), "1") << "the decoder's rows on the alternate screen";
  t.send_text(" ");
  ASSERT_TRUE(t.wait_for("DataNo:007/009"));
  t.send_text("q");
  ASSERT_TRUE(t.wait_for("status 0"));
  EXPECT_EQ(t.row(1), "the shell was here");
  EXPECT_EQ(t.row(2), "status 0");
  for (int y = 3; y <= 25; ++y) EXPECT_EQ(t.row(y), "") << "row " << y;
  EXPECT_TRUE(file_exists(dir.file("hello.txt")));
}

// vt100 has no colours: the screen keeps to reverse and underline.
TEST(TerminalManners, NoColoursWhereTheTerminalHasNone) {
  TempDir dir;
  copy_sample(dir);
  Tmux t;
  t.start("TERM=vt100 " + rikkan_binary() + " MAIL.TXT", sample_env(dir), 80, 25, dir.path());
  ASSERT_TRUE(t.wait_for(kFirstStatus));
  const auto cells = t.screen_with_attributes();
  for (size_t y = 0; y < cells.size(); ++y) {
    for (size_t x = 0; x < cells[y].size(); ++x) {
      ASSERT_EQ(cells[y][x].fg, -1) << "row " << y + 1 << " column " << x + 1;
    }
  }
  EXPECT_TRUE(cells[0][0].underline || cells[0][0].reverse) << "the highlight shows";
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
}  // namespace rikkan::test
