// The viewer on a real terminal: reading, paging and moving with the
// terminal's keys, the help box, leaving, and the new marks of the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "support/support.h"
#include "tmux.h"

namespace rikkan::test {
namespace {

std::string article(int k, int body_lines) {
  std::string a = "Subject: Article " + std::to_string(k) +
                  "\nFrom: Taro Yamada <taro@example.com>\n" +
                  "Date: Tue, 5 May 1999 12:34:56 +0900\n\n";
  for (int i = 1; i <= body_lines; ++i)
    a += "Line " + std::to_string(i) + " of article " + std::to_string(k) + "\n";
  return crlf(a) + "\x18\r\n";
}

std::string mailbox(int n) {
  std::string box;
  for (int k = 1; k <= n; ++k) box += article(k, k == 1 ? 25 : 2);
  return box;
}

// The line RIKKAN.DAT must hold for the mailbox file as it stands.
std::string resume_line(const std::string& path, int last_read) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  const os::DosStamp stamp = os::dos_stamp_from_time(st.st_mtime);
  char line[64];
  snprintf(line, sizeof line, "MAIL.TXT/%d/%x/%x\r\n", last_read, stamp.date, stamp.time);
  return line;
}

// Row y (1-based) of a screen as Tmux::screen gives it.
std::string row_of(const std::string& screen, int y) {
  size_t begin = 0;
  for (int i = 1; i < y && begin != std::string::npos; ++i) {
    begin = screen.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos) return "";
  return screen.substr(begin, screen.find('\n', begin) - begin);
}

// Run after the program: its exit status shows in the pane, which stays alive.
constexpr const char* kReportStatus = "; echo status=$?; sleep 30";

struct ViewerTerminal {
  // after: shell commands run in the same terminal once the program ended.
  explicit ViewerTerminal(const TempDir& dir, const std::string& after = "") {
    t.start(rikkan_binary() + " MAIL.TXT" + after,
            {"RIKKAN_HOME=" + dir.path(), "LC_ALL=C.UTF-8", "TMPDIR=" + dir.path()}, 80, 25,
            dir.path());
  }
  std::string status() { return t.row(25); }
  Tmux t;
};

TEST(ViewerTerminal, ReadPageMoveHelpAndQuit) {
  TempDir dir;
  write_file(dir.file("MAIL.TXT"), mailbox(20));
  // After the program the shell reports its status and the terminal's modes
  // while the pane is still alive.
  ViewerTerminal v(
      dir,
      "; echo \"status=$?\" $(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon "
      "-e echo -e -echo); sleep 30");
  Tmux& t = v.t;
  ASSERT_TRUE(t.wait_for("DataNo:001/020"));
  EXPECT_EQ(t.row(1), "001 05 May 1999 12:34 Taro Yamada       Article 1");
  EXPECT_EQ(t.row(7), "007 05 May 1999 12:34 Taro Yamada       Article 7");
  EXPECT_EQ(t.row(9), "Subject: Article 1");
  EXPECT_EQ(t.row(10), "From: Taro Yamada <taro@example.com>");
  EXPECT_EQ(t.row(13), "Line 1 of article 1");
  EXPECT_EQ(t.row(22), "Line 10 of article 1");
  EXPECT_EQ(t.row(24), u8"▼");
  EXPECT_EQ(v.status(), "RIKKAN v1.07b(98)   DataNo:001/020   HELP: [?], [HELP]");
  const auto cells = t.screen_with_attributes();
  EXPECT_EQ(cells[0][0].fg, kAnsiCyan);
  EXPECT_TRUE(cells[0][0].underline) << "the highlight";
  EXPECT_FALSE(cells[0][0].reverse) << "no resume record: nothing is new";
  EXPECT_FALSE(cells[1][0].underline);
  EXPECT_EQ(cells[7][0].fg, kAnsiYellow) << "the rule";
  EXPECT_EQ(cells[24][0].fg, kAnsiCyan) << "the status line";

  // SPACE pages the body, then ends it, then goes to the next article.
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("Line 11 of article 1"));
  EXPECT_EQ(t.row(13), "Line 11 of article 1");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("[EOF]"));
  EXPECT_EQ(t.row(17), "Line 25 of article 1");
  EXPECT_EQ(t.row(18), "[EOF]");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:002/020"));
  EXPECT_EQ(t.row(9), "Subject: Article 2");

  // Arrows, pages and the Page keys.
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for("DataNo:003/020"));
  t.send_keys("Up");
  ASSERT_TRUE(t.wait_for("DataNo:002/020"));
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for("DataNo:008/020"));
  EXPECT_EQ(t.row(1).substr(0, 3), "008");
  t.send_keys("Left");  // the new top is above the first page: the list starts at 001
  ASSERT_TRUE(t.wait_for("DataNo:007/020"));
  EXPECT_EQ(t.row(1).substr(0, 3), "001");
  t.send_keys("C-NPage");
  ASSERT_TRUE(t.wait_for("DataNo:020/020"));
  EXPECT_EQ(t.row(1).substr(0, 3), "014");
  EXPECT_EQ(t.row(7).substr(0, 3), "020");
  t.send_keys("C-PPage");
  ASSERT_TRUE(t.wait_for("DataNo:001/020"));
  t.send_keys("End");
  ASSERT_TRUE(t.wait_for("DataNo:020/020"));
  t.send_keys("Home");
  ASSERT_TRUE(t.wait_for("DataNo:001/020"));
  t.send_keys("S-Down");
  ASSERT_TRUE(
      t.wait_until([](const std::string& s) { return row_of(s, 10) == "Subject: Article 1"; },
                   "the header band one row lower"));
  EXPECT_EQ(t.row(8).substr(0, 3), "008");

  // Help over the screen, and the same screen back.
  const std::string before = t.screen();
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for(u8"[ESC],[Q]  :RIKKAN 終了"));
  EXPECT_NE(t.screen().find(u8"[DOWN],[N] :次のメールへ         [UP],[B] :前のメールへ"),
            std::string::npos);
  t.send_escape();
  ASSERT_TRUE(t.wait_until([&](const std::string& s) { return s == before; },
                           "the screen before the help"));

  // q leaves: the terminal is the plain one again and the record is written.
  t.send_text("q");
  ASSERT_TRUE(t.wait_for("status="));
  EXPECT_NE(t.screen().find("status=0 icanon echo"), std::string::npos) << t.screen();
  EXPECT_EQ(t.tmux({"display-message", "-p", "-t", "main", "#{alternate_on} #{cursor_flag}"}),
            "0 1\n");
  EXPECT_EQ(t.screen().find("DataNo"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("RIKKAN.DAT")), resume_line(dir.file("MAIL.TXT"), 20));
}

TEST(ViewerTerminal, AnArticleAppendedSinceTheLastRunIsMarkedNew) {
  TempDir dir;
  write_file(dir.file("MAIL.TXT"), mailbox(5));
  {
    ViewerTerminal v(dir, kReportStatus);
    ASSERT_TRUE(v.t.wait_for("DataNo:001/005"));
    v.t.send_escape();
    ASSERT_TRUE(v.t.wait_for("status=0"));
  }
  ASSERT_EQ(read_file(dir.file("RIKKAN.DAT")).substr(0, 11), "MAIL.TXT/5/");
  write_file(dir.file("MAIL.TXT"), mailbox(5) + article(6, 3));
  // Later than the stamp recorded, even within the same two seconds.
  struct stat st;
  ASSERT_EQ(stat(dir.file("MAIL.TXT").c_str(), &st), 0);
  const struct timespec times[2] = {{st.st_mtime + 10, 0}, {st.st_mtime + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("MAIL.TXT").c_str(), times, 0), 0);

  ViewerTerminal v(dir, kReportStatus);
  ASSERT_TRUE(v.t.wait_for("DataNo:001/006"));
  const auto cells = v.t.screen_with_attributes();
  for (int r = 0; r < 5; ++r) EXPECT_FALSE(cells[r][0].reverse) << "article " << r + 1;
  EXPECT_EQ(cells_text(cells[5]).substr(0, 3), "006");
  for (int x = 0; x < 3; ++x) {
    EXPECT_TRUE(cells[5][x].reverse) << "column " << x + 1;
    EXPECT_EQ(cells[5][x].fg, kAnsiCyan);
  }
  EXPECT_FALSE(cells[5][4].reverse) << "only the number";
  v.t.send_text("q");
  ASSERT_TRUE(v.t.wait_for("status=0"));
  EXPECT_EQ(read_file(dir.file("RIKKAN.DAT")).substr(0, 11), "MAIL.TXT/6/");
}

}  // namespace
}  // namespace rikkan::test
