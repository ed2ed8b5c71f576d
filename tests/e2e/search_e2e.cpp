// Searching and going to an article on a real terminal: the fields on the
// message line, Japanese typed as UTF-8 and found in the Shift-JIS mailbox,
// the wrap note, a miss, and G.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"
#include "tmux.h"

namespace rikkan::test {
namespace {

// Twenty articles; 6 and 14 say 会議 in their bodies.
std::string mailbox() {
  std::string box;
  for (int k = 1; k <= 20; ++k) {
    box += crlf("Subject: Article " + std::to_string(k) + "\n\n" +
                (k == 6 || k == 14 ? "明日の会議の資料です。\n" : "No meeting.\n")) +
           "\x18\r\n";
  }
  return box;
}

TEST(SearchTerminal, SearchRepeatWrapMissAndGoTo) {
  TempDir dir;
  write_file(dir.file("MAIL.TXT"), mailbox());
  Tmux t;
  t.start(rikkan_binary() + " MAIL.TXT",
          {"RIKKAN_HOME=" + dir.path(), "LC_ALL=C.UTF-8", "TMPDIR=" + dir.path()}, 80, 25,
          dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/020"));

  t.send_text("/");
  ASSERT_TRUE(t.wait_for(u8"検索:"));
  t.send_text(u8"会議");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for("DataNo:006/020"));
  EXPECT_EQ(t.row(9), "Subject: Article 6");
  EXPECT_EQ(t.row(13), u8"明日の会議の資料です。");
  EXPECT_EQ(t.row(24), "");

  // An empty field searches again; past the last article the note says so.
  t.send_text("/");
  ASSERT_TRUE(t.wait_for(u8"検索:"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for("DataNo:014/020"));
  t.send_text("/");
  ASSERT_TRUE(t.wait_for(u8"検索:"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for("DataNo:006/020"));
  EXPECT_EQ(t.row(24), u8"  先頭から検索しました");
  EXPECT_EQ(t.screen_with_attributes()[23][2].fg, kAnsiGreen);

  t.send_text("/");
  ASSERT_TRUE(t.wait_for(u8"検索:"));
  t.send_text("no such text");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(u8"見つかりません"));
  EXPECT_NE(t.screen().find("DataNo:006/020"), std::string::npos);

  t.send_text("G");
  ASSERT_TRUE(t.wait_for(u8"記事番号:"));
  t.send_text("17");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for("DataNo:017/020"));
  EXPECT_EQ(t.row(9), "Subject: Article 17");

  // ESC leaves the field and nothing moves.
  t.send_text("G");
  ASSERT_TRUE(t.wait_for(u8"記事番号:"));
  t.send_text("3");
  t.send_escape();
  ASSERT_TRUE(t.wait_gone(u8"記事番号:", "the field gone"));
  EXPECT_NE(t.screen().find("DataNo:017/020"), std::string::npos);

  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

// A paste reaches the fields whole: "/" and the text in one write, "G" and
// the number (and RET) in one write.
TEST(SearchTerminal, KeysPastedInOneWriteReachTheFields) {
  TempDir dir;
  std::string box;
  for (int k = 1; k <= 50; ++k) {
    box += crlf("Subject: Article " + std::to_string(k) + "\n\n" +
                (k == 23 ? "soba and udon\n" : "rice\n")) +
           "\x18\r\n";
  }
  write_file(dir.file("MAIL.TXT"), box);
  Tmux t;
  t.start(rikkan_binary() + " MAIL.TXT",
          {"RIKKAN_HOME=" + dir.path(), "LC_ALL=C.UTF-8", "TMPDIR=" + dir.path()}, 80, 25,
          dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/050"));

  t.send_text("/soba");
  ASSERT_TRUE(t.wait_for(u8"検索:soba"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for("DataNo:023/050"));
  // The match in reverse video until the next key.
  const auto cells = t.screen_with_attributes();
  EXPECT_EQ(t.row(13), "soba and udon");
  EXPECT_TRUE(cells[12][0].reverse && cells[12][3].reverse);
  EXPECT_FALSE(cells[12][4].reverse);

  t.send_text("G37\r");
  ASSERT_TRUE(t.wait_for("DataNo:037/050"));
  EXPECT_EQ(t.row(9), "Subject: Article 37");

  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
}  // namespace rikkan::test
