// A Unix mbox in the real program on a terminal: read, replied to and
// clipped; and a mailbox cut down under the viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

// Runs the built viewer in an 80x25 tmux pane on small mailboxes in a temporary directory, then
// compares the reply and clip files it writes with the messages that went in. After a key, a test
// waits for screen text showing that the program acted on it, and reads a result file only once
// the screen has reported the write. The strings below build both the mailbox and the expected
// clips, so editing one changes both.
const std::string kFirst =
    "From: Taro <taro@example.jp>\n"
    "Subject: first\n"
    "Date: Sun, 20 Dec 2026 10:00:00 +0900\n"
    "\n"
    "Hello from Taro.\n";
// Kept apart from its body because the body's first line differs between the mailbox (">From the
// start") and the expected clip ("From the start").
const std::string kSecondHeader =
    "From: Jiro <jiro@example.jp>\n"
    "Subject: second\n"
    "Message-Id: <2@example.jp>\n"
    "\n";
// The ">" keeps a body line that begins with "From " from reading as the separator of a third
// message; the tests count on exactly two.
const std::string kMbox = "From taro@example.jp Sun Dec 20 10:00:00 2026\n" + kFirst + "\n" +
                          "From jiro@example.jp Sun Dec 20 11:00:00 2026\n" + kSecondHeader +
                          ">From the start\n"
                          "last line\n";

// The viewer is already running when a test body starts, so its settings must be written in SetUp.
// t is declared after dir and is therefore destroyed first, while the directory object still
// exists.
struct MboxE2e : ::testing::Test {
  TempDir dir;
  Tmux t;

  void SetUp() override {
    write_file(dir.file("inbox"), kMbox);
    // Stands in for an editor: it appends one CRLF line to the file it is given and ends at once,
    // so "Added" in the sent mail proves that it ran on the reply.
    write_file(dir.file("edit.sh"), "#!/bin/sh\nprintf 'Added\\r\\n' >> \"$1\"\n");
    chmod(dir.file("edit.sh").c_str(), 0700);
    write_file(dir.file("RIKKAN.DEF"),
               crlf("EDITOR=" + dir.file("edit.sh") + "\nUPFILE=SEND.TXT\nCLIPFILE1=CLIP.TXT\n"));
    t.start(
        rikkan_binary() + " inbox",
        {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "COMSPEC=/bin/sh", "LC_ALL=C.UTF-8"},
        80, 25, dir.path());
  }
  void back_to_viewer(const std::string& number) {
    t.send_keys("Space");
    // Both conditions must hold on the same screen: the prompt gone and the expected article
    // number showing.
    ASSERT_TRUE(t.wait_until(
        [&](const std::string& s) {
          return s.find("Hit Any Key!") == std::string::npos && s.find(number) != std::string::npos;
        },
        "the viewer after the command"));
  }
};

TEST_F(MboxE2e, ReadRepliedToAndClipped) {
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  EXPECT_NE(t.row(1).find("first"), std::string::npos);
  EXPECT_NE(t.row(2).find("second"), std::string::npos);
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for("DataNo:002/002"));
  ASSERT_TRUE(t.wait_for("From the start"));
  EXPECT_EQ(t.screen().find(">From the start"), std::string::npos);
  // The address alone would also match the From: header, so the search takes in the weekday that
  // only the separator line has after it.
  EXPECT_EQ(t.screen().find("jiro@example.jp Sun"), std::string::npos);

  t.send_text("r");
  ASSERT_TRUE(t.wait_for(u8"保存しますか？ [Y/N] ([RET]=[Y])"));
  t.send_text("y");
  ASSERT_TRUE(t.wait_for(u8"送信メールを保存しました"));
  back_to_viewer("DataNo:002/002");
  const std::string sent = read_file(dir.file("SEND.TXT"));
  EXPECT_NE(sent.find("To: jiro@example.jp\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Subject: Re:second\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find(">From: Jiro <jiro@example.jp>\r\n"), std::string::npos) << sent;
  // The single ">" is the reply's quote mark; had the mailbox's own escape stayed, the line would
  // read ">>From the start". "Added" has no mark because the editor wrote it after the quoting.
  EXPECT_NE(sent.find(">From the start\r\n>last line\r\nAdded\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Sun Dec 20 11:00:00 2026"), std::string::npos) << sent;

  t.send_text("p");
  ASSERT_TRUE(t.wait_for(u8"クリップしました！"));
  back_to_viewer("DataNo:002/002");
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
  // The clip has neither the separator line nor the escape, and its LF line ends have become CRLF.
  EXPECT_EQ(read_file(dir.file("CLIP.TXT")), crlf(kSecondHeader + "From the start\nlast line\n"));
}

TEST_F(MboxE2e, AMailboxCutDownIsReadAgainBeforeTheClip) {
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for("DataNo:002/002"));
  const std::string first = "From taro@example.jp Sun Dec 20 10:00:00 2026\n" + kFirst;
  // The cut falls right after the first message, so the article selected on screen no longer
  // exists in the file.
  ASSERT_EQ(truncate(dir.file("inbox").c_str(), static_cast<off_t>(first.size())), 0);
  t.send_text("p");
  ASSERT_TRUE(t.wait_for(u8"メールボックスが変更されました！"));
  back_to_viewer("DataNo:001/001");
  // The first p only leads to the reread, leaving one article; it takes a second p to write a
  // clip.
  EXPECT_FALSE(file_exists(dir.file("CLIP.TXT")));
  t.send_text("p");
  ASSERT_TRUE(t.wait_for(u8"クリップしました！"));
  back_to_viewer("DataNo:001/001");
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
  EXPECT_EQ(read_file(dir.file("CLIP.TXT")), crlf(kFirst));
}

// With MIME_BODY 1 a message in UTF-8 base64 reads, and is quoted, as its
// text; the clip keeps the message's own bytes.
TEST(MboxMimeE2e, ADecodedMessageIsReadRepliedToAndClipped) {
  TempDir dir;
  const std::string message =
      "From: Suzuki <suzuki@example.jp>\n"
      "Subject: mitsumori\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=UTF-8\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "6Yi05pyo5qeYCuOBiuimi+epjeabuOOCkuOBiumAgeOCiuOBl+OBvuOBmeOAggo=\n";
  write_file(dir.file("inbox"), "From suzuki@example.jp Mon Dec 21 09:00:00 2026\n" + message);
  write_file(dir.file("edit.sh"), "#!/bin/sh\nprintf 'Added\\r\\n' >> \"$1\"\n");
  chmod(dir.file("edit.sh").c_str(), 0700);
  write_file(dir.file("RIKKAN.DEF"), crlf("EDITOR=" + dir.file("edit.sh") +
                                          "\nUPFILE=SEND.TXT\nCLIPFILE1=CLIP.TXT\nMIME_BODY=1\n"));
  Tmux t;
  t.start(rikkan_binary() + " inbox",
          {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "COMSPEC=/bin/sh", "LC_ALL=C.UTF-8"},
          80, 25, dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  ASSERT_TRUE(t.wait_for(u8"お見積書をお送りします。"));
  EXPECT_NE(t.screen().find(u8"鈴木様"), std::string::npos) << t.screen();
  // These are the first characters of the encoded body, so finding them would mean it was shown
  // undecoded.
  EXPECT_EQ(t.screen().find("6Yi05pyo"), std::string::npos) << t.screen();

  t.send_text("r");
  ASSERT_TRUE(t.wait_for(u8"保存しますか？ [Y/N] ([RET]=[Y])"));
  t.send_text("y");
  ASSERT_TRUE(t.wait_for(u8"送信メールを保存しました"));
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_gone("Hit Any Key!", "the viewer after the reply"));
  const std::string sent = read_file(dir.file("SEND.TXT"));
  EXPECT_NE(sent.find("To: suzuki@example.jp\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find(">鈴木様\r\n>お見積書をお送りします。\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("6Yi05pyo"), std::string::npos) << sent;

  t.send_text("p");
  ASSERT_TRUE(t.wait_for(u8"クリップしました！"));
  t.send_keys("Space");
  // A key typed ahead of the viewer's next read is dropped: q waits for it.
  ASSERT_TRUE(t.wait_gone("Hit Any Key!", "the viewer after the clip"));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
  EXPECT_EQ(read_file(dir.file("CLIP.TXT")), crlf(message));
}

}  // namespace
}  // namespace rikkan::test
