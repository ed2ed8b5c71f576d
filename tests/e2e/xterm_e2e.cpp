// The sample on real terminal emulators under Xvfb: xterm with East Asian
// ambiguous characters narrow (the default) and wide (-cjk_width), the
// latter also under terminfo entries that reach the line-drawing set by a
// shift; urxvt, mlterm, st, GNU screen (ambiguous narrow and wide), and luit
// in EUC-JP and Shift-JIS inside xterm. Each shows the first screen, the help
// box, a search and the reply boxes; the two plain xterm modes also the key
// map, the address box, the colours and the shell's screen after q. One
// emulator a mode runs every check of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/x11.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

// The glyphs of a mode's box rules.
struct BoxGlyphs {
  std::string vertical, top_left, top_right, bottom_left, bottom_right, left_tee, right_tee;
};
const BoxGlyphs kRound = {u8"│", u8"╭", u8"╮", u8"╰", u8"╯", u8"├", u8"┤"};
// Japanese character sets have no curved corners.
const BoxGlyphs kSquare = {u8"│", u8"┌", u8"┐", u8"└", u8"┘", u8"├", u8"┤"};
const BoxGlyphs kPaired = {"|", "+", "+", "+", "+", "+", "+"};

// One emulator and mode of the rig, and the glyphs of the rules there.
struct Mode {
  std::string label;
  Emulator emulator;
  std::vector<std::string> args;  // the emulator's (GNU screen: lines of its configuration)
  // luit's encoding inside xterm, with the program in that locale; nullptr:
  // UTF-8 straight to the emulator.
  const char* encoding;
  // Beside the first screen, the help box, a search and the reply boxes:
  // the key map, the address box, the colours and the shell's screen after q.
  bool full;
  // Box drawing and the DEC line-drawing set both wide: one glyph for two
  // cells of a horizontal line, ASCII for any other rule cell.
  bool paired;
  BoxGlyphs box;
};

std::vector<Mode> modes() {
  std::vector<Mode> m = {
      {"xterm", Emulator::kXterm, {}, nullptr, true, false, kRound},
      {"xterm_cjk_width", Emulator::kXterm, {"-cjk_width"}, nullptr, true, true, kPaired},
      {"urxvt", Emulator::kUrxvt, {}, nullptr, false, false, kRound},
      {"mlterm", Emulator::kMlterm, {}, nullptr, false, false, kRound},
      {"st", Emulator::kSt, {}, nullptr, false, false, kRound},
      {"screen", Emulator::kScreen, {"cjkwidth off"}, nullptr, false, false, kRound},
      {"screen_cjkwidth", Emulator::kScreen, {"cjkwidth on"}, nullptr, false, true, kPaired},
      {"luit_eucJP", Emulator::kXterm, {}, "eucJP", false, false, kSquare},
      {"luit_SJIS", Emulator::kXterm, {}, "SJIS", false, false, kSquare},
  };
  // Entries that reach the line-drawing set by a shift, once enacs has
  // designated it.
  for (std::string term : {"vt100", "linux", "screen", "screen-256color", "tmux"}) {
    Mode shifted = {"xterm_cjk_width_" + term,
                    Emulator::kXterm,
                    {"-cjk_width", "-tn", term},
                    nullptr,
                    false,
                    true,
                    kPaired};
    std::replace(shifted.label.begin(), shifted.label.end(), '-', '_');
    m.push_back(shifted);
  }
  return m;
}

// The locale of luit's encoding, made with localedef in dir: its name, or ""
// when it cannot be made here.
std::string make_locale(const TempDir& dir, const std::string& encoding) {
  const std::string name = "ja_JP." + encoding;
  const std::string charmap = encoding == "SJIS" ? "SHIFT_JIS" : "EUC-JP";
  const std::string cmd =
      "localedef -c -f " + charmap + " -i ja_JP " + dir.file(name) + " >/dev/null 2>&1";
  std::system(cmd.c_str());
  return file_exists(dir.file(name) + "/LC_CTYPE") ? name : "";
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A horizontal rule of n cells as the mode shows it.
std::string rule(const Mode& m, bool heavy, int n) {
  const std::string line = heavy ? u8"━" : u8"─";
  if (!m.paired) return repeat(line, n);
  return repeat(line, n / 2) + (n % 2 ? (heavy ? "=" : "-") : "");
}

const std::string kTitle = u8"001 05 Dec 2026 09:15 RIKKAN 開発チーム RIKKAN へようこそ";
const std::string kSubject = u8"Subject: RIKKAN へようこそ";
const std::string kFrom = u8"From: RIKKAN 開発チーム <rikkan-dev@example.jp>";
const std::string kDate = "Date: Sat, 5 Dec 2026 09:15:00 +0900";
const std::string kBody1 = u8"RIKKAN をお使いいただきありがとうございます。";
const std::string kFirstStatus = "RIKKAN v1.07b(98)   DataNo:001/009   HELP: [?], [HELP]";

// The sample in a scratch directory, its editor a script that adds a line.
void make_sample(const TempDir& dir) {
  const std::string cmd = "cp -R '" + source_dir() + "/sample/.' '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  write_file(dir.file("edit.sh"), "#!/bin/sh\nprintf 'Thank you.\\r\\n' >>\"$1\"\n");
  ASSERT_EQ(std::system(("chmod +x '" + dir.file("edit.sh") + "'").c_str()), 0);
  std::string def = read_file(dir.file("RIKKAN.DEF"));
  const size_t at = def.find("\nEDITOR=");
  ASSERT_NE(at, std::string::npos);
  def.replace(at + 1, def.find('\n', at + 1) - at, "EDITOR=" + dir.file("edit.sh") + "\r\n");
  write_file(dir.file("RIKKAN.DEF"), def);
}

void PrintTo(const Mode& m, std::ostream* os) {
  *os << m.label;
}

class XtermSample : public ::testing::TestWithParam<Mode> {
 protected:
  static void SetUpTestSuite() { display_ = std::make_unique<XDisplay>(); }
  static void TearDownTestSuite() { display_.reset(); }
  static std::unique_ptr<XDisplay> display_;
};
std::unique_ptr<XDisplay> XtermSample::display_;

TEST_P(XtermSample, ScreenHelpSearchAndReplyBoxes) {
  const Mode& m = GetParam();
  if (!display_->ok()) GTEST_SKIP() << display_->reason();
  TempDir dir;
  make_sample(dir);
  std::string command = rikkan_binary() + " MAIL.TXT";
  // What the shell showed before, to be there again after q.
  if (m.full) command = "printf 'the shell was here\\n'; " + command;
  std::vector<std::string> args = m.args;
  if (m.encoding) {
    if (std::system("command -v luit >/dev/null") != 0) {
      GTEST_SKIP() << "luit is not installed (scripts/deps test installs it)";
    }
    const std::string locale = make_locale(dir, m.encoding);
    if (locale.empty()) GTEST_SKIP() << "localedef cannot make ja_JP." << m.encoding << " here";
    command = "LOCPATH=" + dir.path() + " LC_ALL=" + locale + " " + command;
    args.insert(args.end(), {"-e", "luit", "-encoding", m.encoding, "--"});
  }
  XTerm t(*display_, m.emulator, args, command,
          {"RIKKAN_HOME=" + dir.path(), "TMPDIR=" + dir.path()}, dir.path());
  if (!t.installed()) GTEST_SKIP() << t.reason();
  ASSERT_TRUE(t.ok()) << t.reason();
  auto row_is = [&](int y, const std::string& want) {
    EXPECT_EQ(t.row(y), t.shown(want)) << "row " << y;
  };
  auto row_ends = [&](int y, const std::string& want) {
    EXPECT_TRUE(ends_with(t.row(y), t.shown(want))) << "row " << y << ": " << t.row(y);
  };
  auto same_as = [&](const std::string& screen) {
    return [&screen](const std::string& s) { return s == screen; };
  };

  // The first screen: every row in its place, the rules one row each.
  ASSERT_TRUE(t.wait_for(kFirstStatus));
  const std::string first = t.screen();
  row_is(1, kTitle);
  row_is(8, rule(m, true, 80));
  row_is(9, kSubject);
  row_is(10, kFrom);
  row_is(11, kDate);
  row_is(12, rule(m, true, 80));
  row_is(13, kBody1);
  row_is(24, u8"▼");
  row_is(25, kFirstStatus);
  if (m.full) {
    // Text in the terminal's own colour, rules yellow, the status line cyan.
    EXPECT_EQ(t.foreground(1, 13), -1);
    EXPECT_EQ(t.foreground(1, 9), -1);
    EXPECT_EQ(t.foreground(1, 8), 3);
    EXPECT_EQ(t.foreground(1, 25), 6);

    // The key map.
    struct Step {
      const char* key;
      const char* status;
    };
    for (const Step& s : {Step{"Down", "DataNo:002/009"}, Step{"Up", "DataNo:001/009"},
                          Step{"ctrl+Next", "DataNo:009/009"}, Step{"ctrl+Prior", "DataNo:001/009"},
                          Step{"End", "DataNo:009/009"}, Step{"Home", "DataNo:001/009"}}) {
      t.key(s.key);
      ASSERT_TRUE(t.wait_for(s.status)) << s.key;
    }
    t.key("shift+Down");
    ASSERT_TRUE(t.wait_until([&](const std::string&) { return t.row(10) == kSubject; },
                             "the header band one row lower"));
    row_is(9, rule(m, true, 80));
    row_is(13, rule(m, true, 80));
    t.key("shift+Up");
    ASSERT_TRUE(t.wait_until(same_as(first), "the header band back"));
  }

  // The help box over the screen, and the same screen after it.
  t.key("F1");
  ASSERT_TRUE(t.wait_for(u8"[ESC],[Q]  :RIKKAN 終了"));
  // Over the list: rows 2 to 24 from column 8 to 72.
  row_ends(2, m.box.top_left + rule(m, false, 63) + m.box.top_right);
  row_ends(3, m.box.vertical + u8" [DOWN],[N] :次のメールへ         " +
                  u8"[UP],[B] :前のメールへ       " + m.box.vertical);
  row_ends(24, m.box.bottom_left + rule(m, false, 63) + m.box.bottom_right);
  for (int y = 3; y <= 23; ++y) {
    EXPECT_EQ(t.at(8, y), t.shown(m.box.vertical)) << "row " << y;
    EXPECT_EQ(t.at(72, y), t.shown(m.box.vertical)) << "row " << y;
  }
  t.key("Escape");
  ASSERT_TRUE(t.wait_until(same_as(first), "the screen before the help"));

  // A search typed on the message line finds the second article's body.
  t.key("slash");
  ASSERT_TRUE(t.wait_for(u8"検索:"));
  t.type("soba");
  t.key("Return");
  ASSERT_TRUE(t.wait_for("DataNo:002/009"));
  row_is(9, "Subject: Lunch on Friday?");
  t.key("Home");
  ASSERT_TRUE(t.wait_until(same_as(first), "the first article again"));

  if (m.full) {
    // The address box of a new mail, left with q.
    t.key("e");
    ASSERT_TRUE(t.wait_for(u8"新規送信メール作成：送信先アドレスを選択して下さい"));
    row_is(1, u8"山田太郎" + std::string(32, ' ') + "taro@example.com");
    row_is(4, "RIKKAN users ML" + std::string(25, ' ') + "rikkan-users@lists.example.org");
    row_is(21, rule(m, true, 80));
    t.key("q");
    ASSERT_TRUE(t.wait_until(same_as(first), "the viewer again"));
  }

  // A reply: the template box, the editor, the preview and its question.
  t.key("r");
  ASSERT_TRUE(t.wait_for(u8"使用する定型文を番号で選択して下さい"));
  row_is(7, " " + m.box.top_left + rule(m, false, 75) + m.box.top_right);
  row_is(10, " " + m.box.left_tee + rule(m, false, 75) + m.box.right_tee);
  row_is(13, " " + m.box.bottom_left + rule(m, false, 75) + m.box.bottom_right);
  t.key("9");
  t.key("Return");
  ASSERT_TRUE(t.wait_for(u8"保存しますか？ [Y/N] ([RET]=[Y])"));
  row_is(1, "To: rikkan-dev@example.jp");
  row_is(4, u8"Subject: Re:RIKKAN へようこそ");
  row_is(17, u8">RIKKAN をお使いいただきありがとうございます。");
  row_is(20, rule(m, true, 80));
  t.key("n");
  ASSERT_TRUE(t.wait_for(u8"編集結果を破棄しました"));
  t.key("space");
  ASSERT_TRUE(t.wait_until(same_as(first), "the viewer again"));
  EXPECT_FALSE(file_exists(dir.file("OUTBOX.TXT")));

  t.key("q");
  EXPECT_EQ(t.wait_exit(), 0);
  if (m.full) {
    // The shell's screen, with no banner or clear of ours on it.
    t.screen();
    EXPECT_EQ(t.row(1), "the shell was here");
    EXPECT_EQ(t.row(2), "");
  }
}

// Said to be wide where xterm draws the line-drawing set narrow, the rules
// take that set, reached by a shift under TERM=screen: designated at start,
// and again when the program continues after a stop in which G1 was made
// plain ASCII.
TEST_F(XtermSample, TheLineDrawingSetIsDesignatedAgainAfterAStop) {
  if (!display_->ok()) GTEST_SKIP() << display_->reason();
  TempDir dir;
  make_sample(dir);
  XTerm t(*display_, {"-tn", "screen"},
          "tty >" + dir.file("tty") + "; sh -c 'echo $$ >" + dir.file("pid") + "; exec " +
              rikkan_binary() + " MAIL.TXT'",
          {"RIKKAN_HOME=" + dir.path(), "TMPDIR=" + dir.path(), "RIKKAN_AMBIWIDTH=2"}, dir.path());
  if (!t.installed()) GTEST_SKIP() << t.reason();
  ASSERT_TRUE(t.ok()) << t.reason();
  std::string thin;
  for (int i = 0; i < 80; ++i) thin += u8"─";
  ASSERT_TRUE(t.wait_for(kFirstStatus));
  EXPECT_EQ(t.row(8), thin);
  const int pid = std::atoi(read_file(dir.file("pid")).c_str());
  ASSERT_GT(pid, 0);
  t.key("ctrl+z");
  ASSERT_TRUE(
      t.wait_until([](const std::string& s) { return s.find("DataNo:") == std::string::npos; },
                   "the shell's screen"));
  std::string tty = read_file(dir.file("tty"));
  tty.erase(tty.find('\n'));
  write_file(tty, "\033)B");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(t.wait_for(kFirstStatus));
  ASSERT_TRUE(t.wait_until([&](const std::string&) { return t.row(8) == thin; }, "the rule"));
  t.key("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XtermSample, ::testing::ValuesIn(modes()),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param.label;
                         });

}  // namespace
}  // namespace rikkan::test
