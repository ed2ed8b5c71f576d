// Hostile content in the real program on a terminal: mail text full of
// terminal controls, paths and names full of shell syntax, a symbolic link
// planted at the temporary file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/tmux.h"
#include "mailbox/mailbox.h"
#include "os/os.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

// Bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

const std::string kDelimiter = "\x18\r\n";

// Every control a mail can carry at a terminal: clear screen, cursor moves,
// the window title (OSC 0), the clipboard (OSC 52), a full reset, C1 bytes,
// lone lead bytes, NUL and DEL, in the header lines and the body.
std::string hostile_article() {
  return crlf(
      bytes("Subject: S\x1b[2J\x1b]0;PWNED-TITLE\x07\x1b]52;c;UFdORUQ=\x07"
            "\x9b\x85 lead\x81\n"
            "From: \x1b[H\x1b[31mEvil\x00\x7f <evil@example.com>\n"
            "Date: Sun, 20 Dec 2026 10:00:00 +0900\n"
            "\n"
            "body \x1b[2J\x1b[1;1HINJECTED-TOP\n"
            "\x1b]0;PWNED-TITLE2\x07title\n"
            "\x1b]52;c;UFdORUQ=\x07"
            "clip\n"
            "C1 \x9b"
            "2J \x90q\x9c\n"
            "lone \x81\n"
            "nul \x00 del \x7f end\n"
            "\x1b[28;85HINJECTED-FAR\n"
            "\x1b"
            "c reset \x1b[?1049l leave\n"
            "last line\n"));
}

std::string plain_article(const std::string& subject) {
  return crlf("Subject: " + subject + "\nFrom: Taro <taro@example.jp>\n\nHello.\n");
}

std::string pane_title(Tmux& t) {
  return t.tmux({"display-message", "-p", "-t", "main", "#{pane_title}"});
}

// Runs the program and returns its standard output.
std::string run_output(const std::string& command_line) {
  std::string out;
  if (FILE* p = popen(command_line.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(HostileContent, TerminalControlsInMailAreShownAsPlaceholders) {
  TempDir dir;
  write_file(dir.file("MAIL.TXT"),
             plain_article("first") + kDelimiter + hostile_article() + kDelimiter);
  write_file(dir.file("editor.sh"), "#!/bin/sh\nprintf 'Added\\r\\n' >> \"$1\"\n");
  chmod(dir.file("editor.sh").c_str(), 0700);
  write_file(dir.file("RIKKAN.DEF"),
             crlf("EDITOR=" + dir.file("editor.sh") + "\nUPFILE=" + dir.file("SEND.TXT") + "\n"));
  Tmux t;
  // A pane larger than the program's screen: nothing may appear outside it.
  t.start(rikkan_binary() + " MAIL.TXT", {"RIKKAN_HOME=" + dir.path(), "LC_ALL=C.UTF-8"}, 100, 30,
          dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  // With set-clipboard on, a clipboard sequence that got through would make a buffer.
  t.tmux({"set-option", "-g", "set-clipboard", "on"});
  const std::string title = pane_title(t);
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for("INJECTED-TOP"));
  ASSERT_TRUE(t.wait_for("last line"));

  const std::string screen = t.screen();
  EXPECT_EQ(pane_title(t), title);
  EXPECT_EQ(title.find("PWNED"), std::string::npos);
  EXPECT_EQ(t.tmux({"list-buffers"}), "") << "a clipboard sequence reached the terminal";
  // The header band (tlines 7: Subject row 9, From row 10) and the body show
  // the controls as placeholders, where the mail has them.
  EXPECT_NE(t.row(9).find("?[2J?]0;PWNED-TITLE??]52;c;UFdORUQ=?"), std::string::npos) << screen;
  EXPECT_NE(t.row(10).find("From: ?[H?[31mEvil"), std::string::npos) << screen;
  EXPECT_NE(t.row(13).find("body ?[2J?[1;1HINJECTED-TOP"), std::string::npos) << screen;
  EXPECT_NE(screen.find("?[28;85HINJECTED-FAR"), std::string::npos) << screen;
  // The list, the rules and the status line are where they belong.
  EXPECT_EQ(t.row(1).substr(0, 3), "001") << screen;
  EXPECT_EQ(t.row(25).substr(0, 8), "RIKKAN v") << screen;
  // Nothing outside the 80 x 25 screen.
  const auto cells = t.screen_with_attributes();
  for (size_t y = 0; y < cells.size(); ++y) {
    for (size_t x = 0; x < cells[y].size(); ++x) {
      if (y >= 25 || x >= 80) {
        EXPECT_TRUE(cells[y][x].text.empty() || cells[y][x].text == " ")
            << "row " << y + 1 << " column " << x + 1 << ": " << cells[y][x].text << "\n"
            << screen;
      }
    }
  }

  // A reply quotes the whole article: its preview shows placeholders too.
  t.send_text("r");
  ASSERT_TRUE(t.wait_for(u8"保存しますか"));
  EXPECT_NE(t.screen().find(">body ?[2J?[1;1HINJECTED-TOP"), std::string::npos) << t.screen();
  t.send_text("n");
  ASSERT_TRUE(t.wait_for(u8"編集結果を破棄しました"));
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:002/002"));
  EXPECT_EQ(pane_title(t), title);
  EXPECT_EQ(t.tmux({"list-buffers"}), "");

  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(pane_title(t).find("PWNED"), std::string::npos);

  // The list mode prints the same titles without a single control byte.
  const std::string listed =
      run_output("cd " + os::shell_quote(dir.path()) + " && LC_ALL=C.UTF-8 RIKKAN_HOME=. " +
                 rikkan_binary() + " --list MAIL.TXT");
  EXPECT_NE(listed.find("002"), std::string::npos) << listed;
  for (unsigned char c : listed) {
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " in --list output";
  }
}

// A directory name with every byte a shell treats specially.
const std::string kWeird = "we ird'\"$HOME`touch CANARY1`;touch CANARY2;$(touch CANARY3)\nx";

struct Metacharacters : ::testing::Test {
  TempDir dir;
  std::string home, temp;
  Tmux t;

  void SetUp() override {
    home = dir.file(kWeird);
    temp = home + "/" + kWeird;
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    // The editor and the decoder record the argument they got.
    write_file(dir.file("editor.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir.file("editor-arg") +
                                          "'\nprintf 'Added\\r\\n' >> \"$1\"\n");
    write_file(dir.file("decoder.sh"),
               "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir.file("decoder-arg") + "'\n");
    chmod(dir.file("editor.sh").c_str(), 0700);
    chmod(dir.file("decoder.sh").c_str(), 0700);
    write_file(home + "/RIKKAN.DEF", crlf("EDITOR=" + dir.file("editor.sh") + "\nDECODER=" +
                                          dir.file("decoder.sh") + "\nUPFILE=SEND.TXT\n"));
  }

  bool canaries_absent() {
    for (const std::string& where : {dir.path(), home, temp}) {
      for (const char* c : {"CANARY1", "CANARY2", "CANARY3", "CANARY4"}) {
        if (file_exists(where + "/" + c)) {
          ADD_FAILURE() << "a command ran: " << where << "/" << c;
          return false;
        }
      }
    }
    return true;
  }
};

TEST_F(Metacharacters, EditorAndDecoderGetThePathAndNothingElseRuns) {
  const std::string mailbox = "mail box;$(touch CANARY4)'\".TXT";
  write_file(dir.file(mailbox), plain_article("first") + kDelimiter);
  const std::string env = "TEMP=" + os::shell_quote(temp) + " TMP=" + os::shell_quote(temp) +
                          " TMPDIR=" + os::shell_quote(temp) +
                          " RIKKAN_HOME=" + os::shell_quote(home) + " LC_ALL=C.UTF-8 ";
  t.start(env + rikkan_binary() + " " + os::shell_quote(mailbox), {}, 80, 25, dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));

  t.send_text("r");
  ASSERT_TRUE(t.wait_for(u8"保存しますか"));
  // The run's own directory in the temporary directory holds the file.
  const std::vector<std::string> private_dirs = private_temp_dirs(temp);
  ASSERT_EQ(private_dirs.size(), 1u);
  const std::string temp_file = private_dirs[0] + "/" + kTempFileName;
  EXPECT_EQ(read_file(dir.file("editor-arg")), temp_file);
  t.send_text("y");
  ASSERT_TRUE(t.wait_for(u8"送信メールを保存しました"));
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  EXPECT_NE(read_file(dir.file("SEND.TXT")).find("Added\r\n"), std::string::npos);

  t.send_text("u");
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  EXPECT_EQ(read_file(dir.file("decoder-arg")), temp_file);
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(canaries_absent());
  EXPECT_TRUE(dir_entries(temp).empty()) << "the private directory stays";
  // The resume record keeps the mailbox name as typed.
  EXPECT_EQ(read_file(home + "/RIKKAN.DAT").compare(0, mailbox.size() + 1, mailbox + "/"), 0);
}

TEST_F(Metacharacters, ALinkAtTheTemporaryFileIsNotFollowedAndTheFileIsPrivate) {
  write_file(dir.file("MAIL.TXT"), plain_article("first") + kDelimiter);
  write_file(dir.file("victim"), "precious");
  // Links planted where the file used to be are never met: the run has a
  // directory of its own.
  ASSERT_EQ(symlink(dir.file("victim").c_str(), (temp + "/" + kTempFileName).c_str()), 0);
  // The editor notes the mode of the file it was given.
  write_file(dir.file("editor.sh"),
             "#!/bin/sh\nstat -c %a \"$1\" > '" + dir.file("editor-mode") + "'\n");
  t.start("TEMP=" + os::shell_quote(temp) + " RIKKAN_HOME=" + os::shell_quote(home) +
              " LC_ALL=C.UTF-8 " + rikkan_binary() + " MAIL.TXT",
          {}, 80, 25, dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  const std::vector<std::string> private_dirs = private_temp_dirs(temp);
  ASSERT_EQ(private_dirs.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(private_dirs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string temp_file = private_dirs[0] + "/" + kTempFileName;

  // A link inside it (only this user can make one): refused with the path and
  // the reason, the victim untouched, no editor.
  ASSERT_EQ(symlink(dir.file("victim").c_str(), temp_file.c_str()), 0);
  t.send_text("r");
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  EXPECT_NE(t.row(23).find(kTempFileName + std::string(": Too many levels of symbolic links")),
            std::string::npos)
      << t.screen();
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  EXPECT_EQ(read_file(dir.file("victim")), "precious");
  EXPECT_FALSE(file_exists(dir.file("editor-mode")));
  ASSERT_EQ(lstat(temp_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A dangling link is not followed either: nothing is created at its target.
  unlink(temp_file.c_str());
  ASSERT_EQ(symlink(dir.file("made-through-link").c_str(), temp_file.c_str()), 0);
  t.send_text("u");
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  t.send_keys("Space");
  // The failure's prompt, then the decoder's own on the cleared row.
  ASSERT_TRUE(t.wait_until([&](const std::string&) { return t.row(24) == "         Hit Any Key!"; },
                           "the decoder's prompt"));
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  EXPECT_FALSE(file_exists(dir.file("made-through-link")));

  // A hard link passes the owner and type checks: refused as well.
  unlink(temp_file.c_str());
  ASSERT_EQ(link(dir.file("victim").c_str(), temp_file.c_str()), 0);
  t.send_text("r");
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  EXPECT_EQ(read_file(dir.file("victim")), "precious");
  EXPECT_FALSE(file_exists(dir.file("editor-mode")));

  // Without a link the file is made, readable by its owner only.
  unlink(temp_file.c_str());
  t.send_text("r");
  ASSERT_TRUE(t.wait_until([&](const std::string&) { return file_exists(dir.file("editor-mode")); },
                           "the editor run"));
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  EXPECT_EQ(read_file(dir.file("editor-mode")), "600\n");
  ASSERT_EQ(stat(temp_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
  // The private directory goes with the run; the planted link stays.
  EXPECT_EQ(dir_entries(temp), std::vector<std::string>{kTempFileName});
}

}  // namespace
}  // namespace rikkan::test
