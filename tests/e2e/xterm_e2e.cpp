// The sample on a real xterm under Xvfb, with East Asian ambiguous
// characters narrow (the default) and wide (-cjk_width): the first screen,
// the key map, the help box, the address box and a reply's preview, each
// screen read back as xterm prints it. One xterm a mode runs every check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/x11.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

// The glyphs of the rules as each mode shows them.
struct Mode {
  const char* label;
  std::vector<std::string> xterm_args;
  // Box drawing and the DEC line-drawing set both wide: one glyph for two
  // cells of a horizontal line, ASCII for any other rule cell.
  bool paired;
  std::string vertical, top_left, top_right, bottom_left, bottom_right, left_tee, right_tee;
};

const Mode kModes[] = {
    {"narrow", {}, false, u8"│", u8"╭", u8"╮", u8"╰", u8"╯", u8"├", u8"┤"},
    {"cjk_width", {"-cjk_width"}, true, "|", "+", "+", "+", "+", "+", "+"},
};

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

TEST_P(XtermSample, ScreensKeysHelpAddressBoxAndReplyPreview) {
  const Mode& m = GetParam();
  if (!display_->ok()) GTEST_SKIP() << display_->reason();
  TempDir dir;
  make_sample(dir);
  XTerm t(*display_, m.xterm_args, rikkan_binary() + " MAIL.TXT",
          {"RIKKAN_HOME=" + dir.path(), "TMPDIR=" + dir.path()}, dir.path());
  if (!t.ok()) GTEST_SKIP() << t.reason();

  // The first screen: every row in its place, the rules one row each.
  ASSERT_TRUE(t.wait_for("DataNo:001/009"));
  const std::string first = t.screen();
  EXPECT_EQ(t.row(1), kTitle);
  EXPECT_EQ(t.row(8), rule(m, true, 80));
  EXPECT_EQ(t.row(9), kSubject);
  EXPECT_EQ(t.row(10), kFrom);
  EXPECT_EQ(t.row(11), kDate);
  EXPECT_EQ(t.row(12), rule(m, true, 80));
  EXPECT_EQ(t.row(13), kBody1);
  EXPECT_EQ(t.row(24), u8"▼");
  EXPECT_EQ(t.row(25), kFirstStatus);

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
  EXPECT_EQ(t.row(9), rule(m, true, 80));
  EXPECT_EQ(t.row(13), rule(m, true, 80));
  t.key("shift+Up");
  ASSERT_TRUE(
      t.wait_until([&](const std::string& s) { return s == first; }, "the header band back"));

  // The help box over the screen, and the same screen after it.
  t.key("F1");
  ASSERT_TRUE(t.wait_for(u8"[ESC],[Q]  :RIKKAN 終了"));
  // Over the list: rows 2 to 24 from column 8 to 72.
  EXPECT_TRUE(ends_with(t.row(2), m.top_left + rule(m, false, 63) + m.top_right)) << t.row(2);
  EXPECT_TRUE(ends_with(t.row(3), m.vertical +
                                      u8" [DOWN],[N] :次のメールへ         "
                                      u8"[UP],[B] :前のメールへ       " +
                                      m.vertical))
      << t.row(3);
  EXPECT_TRUE(ends_with(t.row(24), m.bottom_left + rule(m, false, 63) + m.bottom_right))
      << t.row(24);
  for (int y = 3; y <= 23; ++y) {
    EXPECT_EQ(t.at(8, y), m.vertical) << "row " << y;
    EXPECT_EQ(t.at(72, y), m.vertical) << "row " << y;
  }
  t.key("Escape");
  ASSERT_TRUE(
      t.wait_until([&](const std::string& s) { return s == first; }, "the screen before the help"));

  // The address box of a new mail, left with q.
  t.key("e");
  ASSERT_TRUE(t.wait_for(u8"新規送信メール作成：送信先アドレスを選択して下さい"));
  EXPECT_EQ(t.row(1), u8"山田太郎" + std::string(32, ' ') + "taro@example.com");
  EXPECT_EQ(t.row(4), "RIKKAN users ML" + std::string(25, ' ') + "rikkan-users@lists.example.org");
  EXPECT_EQ(t.row(21), rule(m, true, 80));
  t.key("q");
  ASSERT_TRUE(t.wait_until([&](const std::string& s) { return s == first; }, "the viewer again"));

  // A reply: the template box, the editor, the preview and its question.
  t.key("r");
  ASSERT_TRUE(t.wait_for(u8"使用する定型文を番号で選択して下さい"));
  EXPECT_EQ(t.row(7), " " + m.top_left + rule(m, false, 75) + m.top_right);
  EXPECT_EQ(t.row(10), " " + m.left_tee + rule(m, false, 75) + m.right_tee);
  EXPECT_EQ(t.row(13), " " + m.bottom_left + rule(m, false, 75) + m.bottom_right);
  t.key("9");
  t.key("Return");
  ASSERT_TRUE(t.wait_for(u8"保存しますか？ [Y/N] ([RET]=[Y])"));
  EXPECT_EQ(t.row(1), "To: rikkan-dev@example.jp");
  EXPECT_EQ(t.row(4), u8"Subject: Re:RIKKAN へようこそ");
  EXPECT_EQ(t.row(17), u8">RIKKAN をお使いいただきありがとうございます。");
  EXPECT_EQ(t.row(20), rule(m, true, 80));
  t.key("n");
  ASSERT_TRUE(t.wait_for(u8"編集結果を破棄しました"));
  t.key("space");
  ASSERT_TRUE(t.wait_until([&](const std::string& s) { return s == first; }, "the viewer again"));
  EXPECT_FALSE(file_exists(dir.file("OUTBOX.TXT")));

  t.key("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XtermSample, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace rikkan::test
