// U with the real uudecode and munpack, as a user runs the program: what a
// mail names its attachments never reaches the program's files, a link in
// the current directory or the terminal; Ctrl+Z at the prompt and fg repaint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

// Goes between two messages of a mailbox and not after the last, so five messages take four of
// these. It carries its own CR LF, since it is joined on after crlf has run over the messages.
const std::string kDelimiter = "\x18\r\n";
// "EDITOR=touch PWNED\r\n": a RIKKAN.DEF that runs a command at the next start.
const std::string kUuPayload = "4141)5$]2/71O=6-H(%!73D5$#0H`\n`\nend\n";
// The bytes kUuPayload decodes to. They are 20 with the CR LF, which is the size the prompt
// reports for a saved copy.
const std::string kPayload = "EDITOR=touch PWNED\r\n";

// Headers and body are joined before crlf sees them, so callers write plain \n throughout.
std::string mail(const std::string& subject, const std::string& body) {
  return crlf("From: stranger@example.com\nSubject: " + subject + "\n\n" + body);
}

// The disposition goes in as it stands, so callers bring their own quotes, as in
// filename="notes.txt".
std::string mime_mail(const std::string& subject, const std::string& disposition,
                      const std::string& base64) {
  return mail(subject,
              "MIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"XX\"\n"
              "\n"
              "--XX\n"
              "Content-Type: text/plain\n"
              "\n"
              "See the file.\n"
              "--XX\n"
              "Content-Type: application/octet-stream\n"
              "Content-Disposition: attachment; " +
                  disposition +
                  "\n"
                  "Content-Transfer-Encoding: base64\n"
                  "\n" +
                  base64 +
                  "\n"
                  "--XX--\n");
}

// The settings, the saved attachments and TEMP share dir, which is also the current directory, so
// a name out of a mail lands right beside RIKKAN.DEF. The second directory, outside, holds a file
// that can be reached from dir only through a link. A test that writes other settings must also
// assign def, because end() compares the file with it.
struct DecoderBox : ::testing::Test {
  TempDir dir, outside;
  Tmux t;
  std::string def;

  void SetUp() override {
    def = crlf("EDITOR=vi\nUPFILE=SEND.TXT\nDECODER=uudecode\n");
    write_file(dir.file("RIKKAN.DEF"), def);
    write_file(outside.file("victim"), "precious");
  }
  void start(const std::string& mailbox) {
    t.start(rikkan_binary() + " " + mailbox,
            {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "LC_ALL=C.UTF-8"}, 80, 25,
            dir.path());
  }
  // U on the article shown, up to its prompt.
  void decode(const char* status) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(t.wait_for(status));
    t.send_text("u");
    ASSERT_TRUE(t.wait_for("Hit Any Key!"));
  }
  // The title is no part of the screen's text, so a sequence that changed it would go unseen
  // without asking tmux.
  std::string title() { return t.tmux({"display-message", "-p", "-t", "main", "#{pane_title}"}); }
  // Needs an article on the screen, with no prompt open. The exit is awaited first, so the files
  // are read after the program's last write.
  void end() {
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.screen();
    // The next start reads the RIKKAN.DEF it had.
    EXPECT_EQ(read_file(dir.file("RIKKAN.DEF")), def);
    EXPECT_FALSE(file_exists(dir.file("PWNED")));
    EXPECT_EQ(read_file(outside.file("victim")), "precious");
    // Nothing of the decoder's box stays.
    EXPECT_TRUE(private_temp_dirs(dir.path()).empty());
  }
};

// One mailbox holds five messages, one for each way of writing the begin line, and Down leads from
// one to the next. The first two are refused before the decoder runs; the other three reach the
// prompt.
TEST_F(DecoderBox, UudecodeNamesByBlanksLinksAndTheTerminalAreHarmless) {
  // The link has to be there before the decoding: writing through hello.txt would replace the word
  // in victim.
  ASSERT_EQ(symlink(outside.file("victim").c_str(), dir.file("hello.txt").c_str()), 0);
  write_file(
      dir.file("MAIL.TXT"),
      mail("tab", "begin 644\tRIKKAN.DEF\n" + kUuPayload) + kDelimiter +
          mail("vt ff", "begin 644 \v\fRIKKAN.DEF\n" + kUuPayload) + kDelimiter +
          mail("link", "begin 644 hello.txt\n" + kUuPayload) + kDelimiter +
          // ESC ] 2 ; PWNED BEL TERMINAL-PWNED: the window's title and a text.
          mail("terminal", "begin 644 -\n9&UTR.U!73D5$!U1%4DU)3D%,+5!73D5$\"@``\n`\nend\n") +
          kDelimiter +
          mail("error", "begin 644 \x1b]2;ERR\x07" + std::string(300, 'a') + "\n" + kUuPayload));
  start("MAIL.TXT");
  // Taken before anything is decoded, as the value to compare with after the fourth and fifth
  // messages, whose text holds title sequences.
  const std::string title_before = title();

  for (const char* status : {"DataNo:001/005", "DataNo:002/005"}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(t.wait_for(status));
    // Read as uudecode reads the line, the name is refused before the run:
    // the decoder never sees the mail, and the refusal takes one key.
    t.send_text("u");
    ASSERT_TRUE(t.wait_for(u8"デコードを中止しました！"));
    EXPECT_EQ(t.row(23), u8"  RIKKAN.DEF: このプログラムのファイルです");
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_for(status));
    // Checked inside the loop, so that a change is reported under the message that caused it.
    EXPECT_EQ(read_file(dir.file("RIKKAN.DEF")), def);
    t.send_keys("Down");
  }

  // The name of a link here: a free name instead, the link's target untouched.
  decode("DataNo:003/005");
  // hello.txt is taken by the link, so the number goes before the extension.
  EXPECT_EQ(t.row(23), u8"  書き出されたファイル: hello (1).txt (20 バイト)");
  EXPECT_EQ(read_file(dir.file("hello (1).txt")), kPayload);
  EXPECT_EQ(read_file(outside.file("victim")), "precious");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:003/005"));
  t.send_keys("Down");

  // Written to standard output: into the box's file, not the terminal.
  decode("DataNo:004/005");
  // Row 23 only, and the window's title as it was.
  EXPECT_EQ(t.screen().find("TERMINAL-PWNED"), t.screen().rfind("TERMINAL-PWNED")) << t.screen();
  EXPECT_EQ(title(), title_before);
  // ESC and BEL each come out as a question mark. The comparison of find with rfind above also
  // holds when the text is absent, so it is this line that proves the text is shown.
  EXPECT_EQ(t.row(23), u8"  デコーダの出力: ?]2;PWNED?TERMINAL-PWNED");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:004/005"));
  t.send_keys("Down");

  // uudecode's error message echoes the name's bytes: on row 23, printable.
  decode("DataNo:005/005");
  // The name has more than 300 bytes and Linux allows 255 in one component, hence error 36. Only
  // the start of the row is compared, as what follows depends on the name.
  EXPECT_EQ(t.row(23).rfind(
                u8"  デコーダの出力: uudecode fatal error: / fserr 36 (File name too long)", 0),
            0u)
      << t.screen();
  EXPECT_EQ(title(), title_before);
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:005/005"));
  end();
}

TEST_F(DecoderBox, MunpackNamesFromTheMailAreChecked) {
  // SetUp has already written settings for uudecode, so both def and the file are replaced before
  // the program starts.
  def = crlf("EDITOR=vi\nUPFILE=SEND.TXT\nDECODER=munpack\n");
  write_file(dir.file("RIKKAN.DEF"), def);
  // Takes the third attachment's name in advance, so that saving it must find another.
  write_file(dir.file("notes.txt"), "mine");
  write_file(dir.file("MAIL.TXT"),
             mime_mail("own file", "filename=\"RIKKAN.DEF\"", "RURJVE9SPXRvdWNoIFBXTkVEDQo=") +
                 kDelimiter +
                 mime_mail("send file", "filename=\"send.txt\"", "RURJVE9SPXRvdWNoIFBXTkVEDQo=") +
                 kDelimiter + mime_mail("taken", "filename=\"notes.txt\"", "aGVsbG8K"));
  start("MAIL.TXT");
  // The second name differs from the UPFILE setting SEND.TXT in case alone and is still refused as
  // the program's own file.
  for (const auto& [status, name] :
       {std::pair<const char*, const char*>{"DataNo:001/003", "RIKKAN.DEF"},
        {"DataNo:002/003", "send.txt"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(t.wait_for(status));
    t.send_text("u");
    ASSERT_TRUE(t.wait_for(u8"保存しなかったファイルがあります！"));
    EXPECT_NE(t.row(23).find(std::string(name) + u8": このプログラムのファイルです"),
              std::string::npos)
        << t.screen();
    // With munpack the refusal comes as a notice ahead of the usual prompt, so two keys lead back
    // to the article.
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_for("Hit Any Key!"));
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_for(status));
    t.send_keys("Down");
  }
  // Both spellings are looked for, since they are two different files where names are
  // case-sensitive.
  EXPECT_FALSE(file_exists(dir.file("send.txt")));
  EXPECT_FALSE(file_exists(dir.file("SEND.TXT")));

  decode("DataNo:003/003");
  // The 6 is the size of "hello\n", five letters and the line feed.
  EXPECT_NE(t.row(23).find("notes (1).txt (6"), std::string::npos) << t.screen();
  EXPECT_EQ(read_file(dir.file("notes (1).txt")), "hello\n");
  EXPECT_EQ(read_file(dir.file("notes.txt")), "mine");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:003/003"));
  end();
}

// Gives the state letter of a process, or a question mark when its stat file is missing or too
// short. The command name stands in parentheses and may itself hold blanks or a parenthesis, so
// the search starts from the last one. In "812 (prog) T 811" that is at index 9, and the letter is
// at 11.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// The decoder's prompt after a stop and the shell's fg: repainted.
TEST_F(DecoderBox, CtrlZAtThePromptAndFgRepaintIt) {
  write_file(dir.file("MAIL.TXT"), mail("plain", "begin 644 hello.txt\n" + kUuPayload));
  // A shell has to be the parent here, as Ctrl+Z and fg need its job control.
  t.start("PS1='$ ' sh", {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "LC_ALL=C.UTF-8"}, 80,
          25, dir.path());
  ASSERT_TRUE(t.wait_for("$"));
  t.send_text(rikkan_binary() + " MAIL.TXT");
  t.send_keys("Enter");
  decode("DataNo:001/001");
  // The whole screen is kept, so a repaint that leaves out a row or keeps some of the shell's text
  // does not match.
  const std::string prompt = t.screen();
  EXPECT_EQ(t.row(23), u8"  書き出されたファイル: hello.txt (20 バイト)");
  int pid = 0;
  {
    // The program is a child of the pane's process. If nothing can be read, pid stays 0 and the
    // assertion below ends the test.
    std::ifstream children("/proc/" + std::to_string(t.pid()) + "/task/" + std::to_string(t.pid()) +
                           "/children");
    children >> pid;
  }
  ASSERT_GT(pid, 0);
  // Several rounds show that a stop still works after an earlier stop and repaint.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    t.send_keys("C-z");
    ASSERT_TRUE(t.wait_until([&](const std::string&) { return process_state(pid) == 'T'; },
                             "the program stopped"));
    // The shell must have the screen back before fg is typed, or the letters could reach the
    // program and answer its prompt.
    ASSERT_TRUE(t.wait_gone("Hit Any Key!", "the shell's screen"));
    t.send_text("fg");
    t.send_keys("Enter");
    ASSERT_TRUE(
        t.wait_until([&](const std::string& s) { return s == prompt; }, "the prompt repainted"));
  }
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for("DataNo:001/001"));
  // This q returns to the shell, which keeps running, so the test waits for the article to vanish
  // and not for an exit.
  t.send_text("q");
  ASSERT_TRUE(t.wait_gone("DataNo:001/001", "the program ended"));
  EXPECT_EQ(read_file(dir.file("hello.txt")), kPayload);
}

// With MIME_BODY 1 the program saves the attachment itself, under its
// decoded name in the locale's character set.
TEST_F(DecoderBox, MimeAttachmentIsSavedUnderItsJapaneseName) {
  def = crlf("EDITOR=vi\nDECODER=uudecode\nMIME_BODY=1\n");
  write_file(dir.file("RIKKAN.DEF"), def);
  const std::string fixtures = source_dir() + "/tests/fixtures/mime/";
  write_file(dir.file("MAIL.TXT"), crlf(read_file(fixtures + "desktop_jis.eml")));
  const std::string pdf = read_file(fixtures + "desktop_jis.pdf");
  // LOCPATH points the program here, so the EUC-JP locale need not be installed on the system.
  TempDir locales;
  const bool euc = std::system(("localedef -f EUC-JP -i ja_JP " + locales.file("ja_JP.eucJP") +
                                " >/dev/null 2>&1")
                                   .c_str()) == 0;
  struct Case {
    const char* locale;
    std::string saved;  // the name's bytes
  };
  const Case cases[] = {
      {"C.UTF-8", u8"見積書.pdf"},
      {"ja_JP.eucJP", "\xB8\xAB\xC0\xD1\xBD\xF1.pdf"},
  };
  // Each locale gets a terminal of its own, because the environment is fixed when the program
  // starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    if (std::string(c.locale) == "ja_JP.eucJP" && !euc) continue;  // no localedef here
    Tmux run;
    run.start(rikkan_binary() + " MAIL.TXT",
              {"RIKKAN_HOME=" + dir.path(), "TEMP=" + dir.path(), "LOCPATH=" + locales.path(),
               std::string("LC_ALL=") + c.locale},
              80, 25, dir.path());
    ASSERT_TRUE(run.wait_for("DataNo:001/001"));
    run.send_text("u");
    ASSERT_TRUE(run.wait_for("[9]"));
    EXPECT_NE(run.row(8).find("1:"), std::string::npos) << run.screen();
    EXPECT_NE(run.row(8).find("(application/pdf, 11 KB)"), std::string::npos) << run.screen();
    run.send_text("1");
    run.send_keys("Enter");
    ASSERT_TRUE(run.wait_for("Hit Any Key!"));
    // The list rounds the size to KB, while this row gives the exact number of bytes.
    EXPECT_NE(run.row(23).find(".pdf (" + std::to_string(pdf.size())), std::string::npos)
        << run.screen();
    EXPECT_EQ(read_file(dir.file(c.saved)), pdf);
    run.send_keys("Space");
    ASSERT_TRUE(run.wait_for("DataNo:001/001"));
    run.send_text("q");
    EXPECT_EQ(run.wait_exit(), 0) << run.screen();
    // Lets the next locale start without the file saved in this one.
    unlink(dir.file(c.saved).c_str());
  }
  // Comes last so that the UTF-8 case has run by then; a failure in it still counts as a failure
  // and not as a skip.
  if (!euc) GTEST_SKIP() << "localedef cannot make ja_JP.eucJP here: UTF-8 only";
}

}  // namespace
}  // namespace rikkan::test
