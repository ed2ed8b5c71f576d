// The mail tools in the real program on a terminal: A with E, P twice, U with
// a real decoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

// The clip test cuts this text at "From:". The search is case-sensitive, so the "from" in the
// Received field does not match.
const std::string kFirst = crlf(
    "Received: from mx.example.jp by mail.example.jp;\n"
    "\tSun, 20 Dec 2026 10:00:00 +0900\n"
    "From: Taro Yamada <taro@example.jp>\n"
    "Subject: first\n"
    "Date: Sun, 20 Dec 2026 10:00:00 +0900\n"
    "\n"
    "Hello from Taro.\n");
// What uuencode made of kAttachment.
const std::string kSecond = crlf(
    "From: Jiro <jiro@example.jp>\n"
    "Subject: attachment\n"
    "Date: Sun, 20 Dec 2026 11:00:00 +0900\n"
    "\n"
    "The file follows.\n"
    "\n"
    "begin 644 hello.txt\n"
    "M2&5L;&\\L(&%T=&%C:&UE;G0A\"E-E8V]N9\"!L:6YE('=I=&@@7\"!A;F0@<75O\n"
    ")=&5S(\")X(BX*\n"
    "`\n"
    "end\n");
// Its 54 bytes must stay in step with the encoded lines in kSecond; the decoder test checks both
// content and size.
const std::string kAttachment = "Hello, attachment!\nSecond line with \\ and quotes \"x\".\n";
// Separates two mails in a mailbox, and is expected between two clips as well.
const std::string kDelimiter = "\x18\r\n";

// Members are destroyed in reverse order, so the tmux server is ended before dir is destroyed.
struct ToolsE2e : ::testing::Test {
  TempDir dir;
  Tmux t;

  void SetUp() override {
    write_file(dir.file("MAIL.TXT"), kFirst + kDelimiter + kSecond);
    // An editor that keeps what it was given and changes nothing.
    write_file(dir.file("editor.sh"), "#!/bin/sh\ncp \"$1\" '" + dir.file("outgoing") + "'\n");
    // The script is run as a command, so it needs the execute bit.
    chmod(dir.file("editor.sh").c_str(), 0700);
    write_file(dir.file("RIKKAN.DEF"), crlf("EDITOR=" + dir.file("editor.sh") +
                                            "\n"
                                            "UPFILE=SEND.TXT\n"
                                            "CLIPFILE1=CLIP.TXT\n"
                                            "DECODER=uudecode\n"));
  }
  // The working directory, RIKKAN_HOME and TEMP are all the test's directory, so relative names
  // such as CLIP.TXT and hello.txt end up where the checks look.
  void start(const std::string& mailbox) {
    t.start(rikkan_binary() + " " + mailbox,
            {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "LC_ALL=C.UTF-8"}, 80, 25,
            dir.path());
  }
};

// Registers the sender of the first mail under a typed name, then checks that a new mail offers
// that entry and that the editor receives its address.
TEST_F(ToolsE2e, RegisteredSenderIsOfferedByNewMail) {
  start("MAIL.TXT");
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  t.send_text("a");
  ASSERT_TRUE(t.wait_for(u8"アドレスブックへの登録名を入力して下さい"));
  EXPECT_NE(t.row(11).find(u8"登録アドレス: taro@example.jp"), std::string::npos);
  t.send_text(u8"山田");
  // The predicate ignores the screen it is given and reads row 10, because the name has to appear
  // in the input field and not just anywhere.
  ASSERT_TRUE(t.wait_until(
      [&](const std::string&) { return t.row(10).find(u8"山田") != std::string::npos; },
      "the name in its field"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(u8"アドレスブックに登録しました"));
  EXPECT_EQ(read_file(dir.file("ADDRESS.DAT")), "山田\ttaro@example.jp\r\n");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_gone(u8"アドレスブックに登録しました", "the message gone"));

  t.send_text("e");
  ASSERT_TRUE(t.wait_for(u8"新規送信メール作成"));
  EXPECT_NE(t.row(1).find(u8"山田"), std::string::npos);
  EXPECT_NE(t.row(1).find("taro@example.jp"), std::string::npos);
  t.send_keys("Enter");
  // This polls the disk, not the screen: the editor script leaves its copy there.
  ASSERT_TRUE(t.wait_until([&](const std::string&) { return file_exists(dir.file("outgoing")); },
                           "the editor run"));
  // cp creates the file before filling it, so the content is read only after the program's own
  // screen is back.
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  // "To: " is 4 characters, the address 15 and the line end 2, which makes 21.
  EXPECT_EQ(read_file(dir.file("outgoing")).substr(0, 21), "To: taro@example.jp\r\n");
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
}

TEST_F(ToolsE2e, TwoClipsMakeAMailboxTheProgramOpens) {
  start("MAIL.TXT");
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  for (const char* number : {"DataNo:001/002", "DataNo:002/002"}) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(t.wait_for(number));
    t.send_text("p");
    ASSERT_TRUE(t.wait_for(u8"クリップしました！"));
    EXPECT_EQ(t.row(25), "  CLIP.TXT");
    // Cells count from 0 while row() counts from 1: cells[24][2] is the C of CLIP.TXT in row 25,
    // after two spaces.
    auto cells = t.screen_with_attributes();
    EXPECT_EQ(cells[24][2].fg, kAnsiYellow);
    EXPECT_EQ(cells[23][2].fg, kAnsiGreen);
    t.send_keys("Space");
    // Seen redrawn, the viewer reads its next key: one typed before that is
    // dropped as typed ahead.
    ASSERT_TRUE(t.wait_gone(u8"クリップしました！", "the message gone"));
    // Only the first pass moves on; the next pass waits for the second mail's number before
    // pressing p.
    if (std::string(number) == "DataNo:001/002") t.send_keys("Down");
  }
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();

  // The Received field is left out of the clip.
  const std::string first_clipped = kFirst.substr(kFirst.find("From:"));
  // The second mail has no Received field and is expected whole, with a delimiter between the
  // clips and none after the last.
  EXPECT_EQ(read_file(dir.file("CLIP.TXT")), first_clipped + kDelimiter + kSecond);

  // A second server gives the new run a pane of its own, without output from the first.
  Tmux clips;
  clips.start(rikkan_binary() + " CLIP.TXT",
              {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "LC_ALL=C.UTF-8"}, 80, 25,
              dir.path());
  ASSERT_TRUE(clips.wait_for("DataNo:001/002"));
  // The word occurs only in the second mail, so finding it shows that the program read past the
  // delimiter.
  EXPECT_NE(clips.screen().find("attachment"), std::string::npos);
  clips.send_text("q");
  EXPECT_EQ(clips.wait_exit(), 0) << clips.screen();
}

TEST_F(ToolsE2e, DecoderExtractsTheAttachment) {
  start("MAIL.TXT");
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for("DataNo:002/002"));
  t.send_text("u");
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  EXPECT_EQ(t.row(24), "         Hit Any Key!");
  EXPECT_EQ(t.row(23), u8"  書き出されたファイル: hello.txt (" +
                           std::to_string(kAttachment.size()) + u8" バイト)");
  EXPECT_EQ(read_file(dir.file("hello.txt")), kAttachment);
  const std::vector<std::string> private_dirs = private_temp_dirs(dir.path());
  // This stops the test on a wrong count, since the next check indexes the first entry.
  ASSERT_EQ(private_dirs.size(), 1u);
  // Read while the prompt still waits for a key; the temporary file holds the selected mail alone,
  // not the whole mailbox.
  EXPECT_EQ(read_file(private_dirs[0] + "/_RIKKAN_.$$$"), kSecond);
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:002/002"));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
  // The prompt is gone from the terminal, its history included.
  const std::string history = t.tmux({"capture-pane", "-p", "-S", "-", "-t", "main"});
  // The capture starts at the beginning of the history, so a prompt that had merely scrolled out
  // of view would be found too.
  EXPECT_EQ(history.find("Hit Any Key!"), std::string::npos) << history;
}

TEST_F(ToolsE2e, DecoderPromptAfterAFailedTemporaryFileStandsAlone) {
  // TEMP will name this plain file, so nothing can be created beneath it and the temporary file
  // fails with "Not a directory".
  write_file(dir.file("not-a-dir"), "");
  // Started directly because the fixture's start() sets TEMP to the usable directory.
  t.start(rikkan_binary() + " MAIL.TXT",
          {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.file("not-a-dir"), "LC_ALL=C.UTF-8"}, 80, 25,
          dir.path());
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  t.send_text("u");
  ASSERT_TRUE(t.wait_for(u8"テンポラリファイル作成に失敗しました"));
  // The path and the system's reason, above the message.
  EXPECT_NE(t.row(23).find("not-a-dir/: Not a directory"), std::string::npos) << t.screen();
  t.send_keys("Space");
  // The error line is cleared on the plain console before the decoder's prompt.
  ASSERT_TRUE(t.wait_gone(u8"テンポラリファイル", "the message gone"));
  // The decoder's prompt is expected even though the temporary file could not be made.
  ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  // The whole row is compared, so leftovers of the error message on it would fail the test.
  EXPECT_EQ(t.row(24), "         Hit Any Key!");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/002"));
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
}

}  // namespace
}  // namespace rikkan::test
