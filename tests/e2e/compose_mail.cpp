// Replies and new mails on a real terminal: the editor hand-over (shell
// scripts, and vi once), the save dialog and the send file on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "tmux.h"

namespace rikkan::test {
namespace {

const std::string kMailbox = crlf(
    "From: Taro <taro@example.com>\n"
    "Subject: こんにちは\n"
    "Message-Id: <1@example.com>\n"
    "\n"
    "Body\n");

// The reply to kMailbox after the appending editor, as saved.
std::string saved_reply(bool in_reply_to) {
  return crlf(std::string("To: taro@example.com\n") +
              (in_reply_to ? "In-Reply-To: <1@example.com>\n" : "") +
              "Subject: Re:こんにちは\n"
              "\n\n\n\n"
              ">From: Taro <taro@example.com>\n"
              ">Subject: こんにちは\n"
              ">Message-Id: <1@example.com>\n"
              ">\n"
              ">Body\n"
              "Added\n");
}

struct ComposeE2E : ::testing::Test {
  ComposeE2E() {
    write_file(dir.file("MAIL.TXT"), kMailbox);
    editor(dir.file("edit.sh"), "printf 'Added\\r\\n' >> \"$1\"");
  }
  // RIKKAN.DEF with this editor command and the send file SEND.TXT.
  void editor(const std::string& command, const std::string& script = "") {
    if (!script.empty()) {
      write_file(command, "#!/bin/sh\n" + script + "\n");
      chmod(command.c_str(), 0755);
    }
    write_file(dir.file("RIKKAN.DEF"),
               crlf("EDITOR=" + command + "\nUPFILE=" + send_file() + "\n"));
  }
  std::string send_file() const { return dir.file("SEND.TXT"); }
  void start(const std::string& args) {
    t.start(
        rikkan_binary() + " " + args,
        {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "COMSPEC=/bin/sh", "LC_ALL=C.UTF-8"},
        80, 25, dir.path());
  }
  void start_viewer() {
    start("MAIL.TXT");
    ASSERT_TRUE(t.wait_for("DataNo:001"));
  }
  // Answers the save question and waits for the outcome and its any-key prompt.
  void answer(const std::string& key, const std::string& outcome) {
    ASSERT_TRUE(t.wait_for(u8"保存しますか？ [Y/N] ([RET]=[Y])"));
    t.send_text(key);
    ASSERT_TRUE(t.wait_for(outcome));
    ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  }
  // From the any-key prompt back to the viewer, and out of the program.
  void back_to_viewer_and_quit() {
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) {
          return s.find("Hit Any Key!") == std::string::npos &&
                 s.find("DataNo:001") != std::string::npos;
        },
        "the viewer after the command"));
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  TempDir dir;
  Tmux t;
};

TEST_F(ComposeE2E, ReplyIsSavedIntoTheSendFile) {
  start_viewer();
  t.send_text("r");
  answer("y", u8"送信メールを保存しました");
  // The preview shows the start of the edited mail above the dialog.
  EXPECT_EQ(t.row(1), "To: taro@example.com");
  EXPECT_EQ(t.row(3), u8"Subject: Re:こんにちは");
  EXPECT_NE(t.row(22).find(u8"保存しますか"), std::string::npos);
  back_to_viewer_and_quit();
  EXPECT_EQ(read_file(send_file()), saved_reply(true));
}

TEST_F(ComposeE2E, ShiftRRepliesWithoutInReplyTo) {
  start_viewer();
  t.send_text("R");
  answer("y", u8"送信メールを保存しました");
  back_to_viewer_and_quit();
  EXPECT_EQ(read_file(send_file()), saved_reply(false));
}

TEST_F(ComposeE2E, NoDiscardsTheMail) {
  start_viewer();
  t.send_text("r");
  answer("n", u8"編集結果を破棄しました");
  back_to_viewer_and_quit();
  EXPECT_FALSE(file_exists(send_file()));
}

TEST_F(ComposeE2E, AnEditorThatChangesNothingGivesNoDialog) {
  const std::string marker = dir.file("edited");
  editor(dir.file("idle.sh"), ": > '" + marker + "'");
  start_viewer();
  t.send_text("r");
  ASSERT_TRUE(
      t.wait_until([&](const std::string&) { return file_exists(marker); }, "the editor run"));
  // Straight back to the viewer: q is taken as a command, not by a dialog.
  ASSERT_TRUE(t.wait_for("DataNo:001"));
  EXPECT_EQ(t.screen().find(u8"保存しますか"), std::string::npos);
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(file_exists(send_file()));
}

// Settings without EDITOR take $VISUAL, else $EDITOR; with neither the
// program says that no editor is set.
TEST_F(ComposeE2E, WithoutEditorSettingVisualElseEditorRuns) {
  write_file(dir.file("RIKKAN.DEF"), crlf("UPFILE=" + send_file() + "\n"));
  for (const char* name : {"visual", "editor"}) {
    const std::string script = dir.file(std::string(name) + ".sh");
    write_file(script, std::string("#!/bin/sh\necho ") + name + " > '" + dir.file("ran") + "'\n");
    chmod(script.c_str(), 0755);
  }
  struct Case {
    const char* label;
    std::string env;
    const char* ran;  // nullptr: no editor
  } cases[] = {
      {"both", "VISUAL=" + dir.file("visual.sh") + " EDITOR=" + dir.file("editor.sh"), "visual"},
      {"empty VISUAL", "VISUAL= EDITOR=" + dir.file("editor.sh"), "editor"},
      {"EDITOR only", "EDITOR=" + dir.file("editor.sh"), "editor"},
      {"neither", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(dir.file("ran").c_str());
    Tmux run;
    run.start(
        "env -u VISUAL -u EDITOR " + c.env + " " + rikkan_binary() + " -mailto:a@example.com",
        {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "COMSPEC=/bin/sh", "LC_ALL=C.UTF-8"},
        80, 25, dir.path());
    if (c.ran) {
      EXPECT_EQ(run.wait_exit(), 0);
      EXPECT_EQ(read_file(dir.file("ran")), std::string(c.ran) + "\n");
    } else {
      ASSERT_TRUE(run.wait_for(u8"外部エディタが未指定です！"));
      run.send_keys("Space");
      EXPECT_EQ(run.wait_exit(), 0);
      EXPECT_FALSE(file_exists(dir.file("ran")));
    }
  }
}

TEST_F(ComposeE2E, NewMailToAnAddressBookEntry) {
  write_file(
      dir.file("ADDRESS.DAT"),
      crlf("One\tone@example.com\n; a comment\nTwo\ttwo@example.com\nThree\tthree@example.com\n"));
  start_viewer();
  t.send_text("e");
  ASSERT_TRUE(t.wait_for("DataNo:001/003 Line:1"));
  EXPECT_NE(t.row(22).find(u8"送信先アドレスを選択して下さい"), std::string::npos);
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for("DataNo:002/003 Line:2"));
  EXPECT_EQ(t.row(2).substr(0, 3), "Two");
  t.send_keys("Enter");
  answer("y", u8"送信メールを保存しました");
  back_to_viewer_and_quit();
  EXPECT_EQ(read_file(send_file()), crlf("To: two@example.com\nSubject: \n\n\n\n\nAdded\n"));
}

TEST_F(ComposeE2E, MailtoWritesAMailWithoutAMailbox) {
  write_file(dir.file("ADDRESS.DAT"), crlf("One\tone@example.com\n"));
  start("-mailto:someone@example.com");
  answer("y", u8"送信メールを保存しました");
  EXPECT_EQ(t.screen().find("DataNo:"), std::string::npos);
  t.send_keys("Space");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(read_file(send_file()), crlf("To: someone@example.com\nSubject: \n\n\n\n\nAdded\n"));
}

TEST_F(ComposeE2E, NewMailModeOffersTheBookAndQEndsIt) {
  write_file(dir.file("ADDRESS.DAT"), crlf("One\tone@example.com\n"));
  start("-n");
  ASSERT_TRUE(t.wait_for("DataNo:001/001 Line:1"));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(file_exists(dir.file("_RIKKAN_.$$$")));
  EXPECT_FALSE(file_exists(send_file()));
}

// A real full-screen editor: the terminal goes to vi and comes back to us.
TEST_F(ComposeE2E, ViEditsTheMailAndTheScreenComesBack) {
  editor("vi -u NONE -i NONE -N");
  start_viewer();
  t.send_text("r");
  ASSERT_TRUE(t.wait_for("_RIKKAN_.$$$"));  // vi's file message
  ASSERT_TRUE(t.wait_for(">Body"));
  t.send_text("G");
  t.send_text("o");
  t.send_text("Typed in vi");
  t.send_escape();
  t.send_text(":wq");
  t.send_keys("Enter");
  answer("y", u8"送信メールを保存しました");
  back_to_viewer_and_quit();
  const std::string saved = read_file(send_file());
  EXPECT_EQ(saved.substr(saved.size() - 20), ">Body\r\nTyped in vi\r\n");
  EXPECT_EQ(saved.substr(0, 22), "To: taro@example.com\r\n");
}

}  // namespace
}  // namespace rikkan::test
