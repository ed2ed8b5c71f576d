// The real program as users run it: two runs at once on the same files, a
// signal exit, and a file-size limit (ulimit -f) set in the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/editor_runs.h"
#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

const std::string kDelimiter = "\x18\r\n";
const std::string kMailbox = crlf(
                                 "From: Taro <taro@example.com>\n"
                                 "Subject: first\n"
                                 "\n"
                                 "Body one\n") +
                             kDelimiter +
                             crlf(
                                 "From: Hanako <hanako@example.com>\n"
                                 "Subject: second\n"
                                 "\n"
                                 "Body two\n");

std::vector<std::string> split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(by, start)) != std::string::npos; start = at + by.size()) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

struct SeveralRuns : EditorRuns {
  void SetUp() override {
    EditorRuns::SetUp();
    write_file(dir.file("MAIL.TXT"), kMailbox);
    write_slow_editor();
    // One that keeps a backup beside the file, as many editors do.
    write_file(dir.file("backup.sh"),
               "#!/bin/sh\n"
               "cp \"$1\" \"$1~\"\n"
               "exec '" +
                   dir.file("slow.sh") + "' \"$1\"\n");
    chmod(dir.file("backup.sh").c_str(), 0755);
    write_file(dir.file("RIKKAN.DEF"), crlf("EDITOR=" + dir.file("slow.sh") +
                                            "\nUPFILE=SEND.TXT\nCLIPFILE2=CL.*\n"
                                            "DAT_UPDATE_FILE=MAIL.TXT\n"));
  }
};

// Two runs reply at the same moment, each with an editor that is still open
// when the other starts: each reply keeps its recipient and its own text.
TEST_F(SeveralRuns, TwoRepliesAtOnceKeepTheirRecipientAndText) {
  Tmux a, b;
  a.start(rikkan_binary() + " MAIL.TXT", env("A"), 80, 25, dir.path());
  b.start(rikkan_binary() + " MAIL.TXT", env("B"), 80, 25, dir.path());
  ASSERT_TRUE(a.wait_for("DataNo:001/002"));
  ASSERT_TRUE(b.wait_for("DataNo:001/002"));
  a.send_text("r");
  ASSERT_TRUE(exists_soon(a, dir.file("started-A")));
  b.send_keys("Down");
  ASSERT_TRUE(b.wait_for("DataNo:002/002"));
  b.send_text("r");
  ASSERT_TRUE(exists_soon(b, dir.file("started-B")));
  EXPECT_EQ(private_temp_dirs(temp).size(), 2u) << "a directory of each run's own";
  write_file(dir.file("GO"), "");
  for (Tmux* t : {&a, &b}) {
    ASSERT_TRUE(t->wait_for(u8"保存しますか？"));
    t->send_text("y");
    ASSERT_TRUE(t->wait_for(u8"送信メールを保存しました"));
    t->send_keys("Space");
    ASSERT_TRUE(t->wait_for("DataNo:00"));
    t->send_text("q");
    EXPECT_EQ(t->wait_exit(), 0) << t->screen();
  }

  const std::vector<std::string> mails = split(read_file(dir.file("SEND.TXT")), kDelimiter);
  ASSERT_EQ(mails.size(), 2u) << read_file(dir.file("SEND.TXT"));
  int checked = 0;
  for (const std::string& mail : mails) {
    const bool to_taro = mail.rfind("To: taro@example.com\r\n", 0) == 0;
    const bool to_hanako = mail.rfind("To: hanako@example.com\r\n", 0) == 0;
    ASSERT_TRUE(to_taro || to_hanako) << mail;
    const std::string own = to_taro ? "Text of A" : "Text of B";
    const std::string other = to_taro ? "Text of B" : "Text of A";
    EXPECT_NE(mail.find(own), std::string::npos) << mail;
    EXPECT_EQ(mail.find(other), std::string::npos) << mail;
    EXPECT_NE(mail.find(to_taro ? ">Body one" : ">Body two"), std::string::npos) << mail;
    checked |= to_taro ? 1 : 2;
  }
  EXPECT_EQ(checked, 3) << "one reply to each sender";
  EXPECT_TRUE(dir_entries(temp).empty()) << "the private directories are removed";
}

// A signal exit gives the terminal back and removes the run's directory.
TEST_F(SeveralRuns, ASignalExitRemovesThePrivateDirectory) {
  Tmux t;
  ASSERT_TRUE(reply_in_editor(t, "A", "DataNo:001/002"));
  const std::vector<std::string> dirs = private_temp_dirs(temp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(file_exists(dirs[0] + "/_RIKKAN_.$$$"));
  ::kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.wait_exit(), 128 + SIGTERM);
  EXPECT_TRUE(dir_entries(temp).empty()) << dir_entries(temp)[0];
  write_file(dir.file("GO"), "");  // lets the editor end
}

// However the run is ended while its editor is open (the editor keeping a
// backup beside the file), its private directory goes with it.
TEST_F(SeveralRuns, AnEndSignalDuringTheEditorRemovesThePrivateDirectoryWithTheBackup) {
  write_file(dir.file("RIKKAN.DEF"), crlf("EDITOR=" + dir.file("backup.sh") +
                                          "\nUPFILE=SEND.TXT\nDAT_UPDATE_FILE=MAIL.TXT\n"));
  struct Case {
    const char* label;
    int signal;
    bool whole_group;  // as a closed terminal signals every process of the job
  };
  const Case cases[] = {
      {"SIGTERM to the program", SIGTERM, false},
      {"SIGHUP to the program and the editor", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(dir.file("started-A").c_str());
    Tmux t;
    ASSERT_TRUE(reply_in_editor(t, "A", "DataNo:001/002"));
    const std::vector<std::string> dirs = private_temp_dirs(temp);
    ASSERT_EQ(dirs.size(), 1u);
    ASSERT_TRUE(file_exists(dirs[0] + "/_RIKKAN_.$$$~"));
    const int pid = t.pid();
    ::kill(c.whole_group ? -getpgid(pid) : pid, c.signal);
    if (!c.whole_group) {
      EXPECT_EQ(t.wait_exit(), 128 + c.signal);
    }
    EXPECT_TRUE(t.wait_until([&](const std::string&) { return dir_entries(temp).empty(); },
                             "the private directory removed"));
  }
  write_file(dir.file("GO"), "");  // lets the editors end
}

// A run killed outright leaves its directory; the next run removes it, and
// never the directory of a run still alive.
TEST_F(SeveralRuns, AKilledRunsDirectoryIsRemovedByALaterRunAndALiveOneIsKept) {
  Tmux killed;
  ASSERT_TRUE(reply_in_editor(killed, "A", "DataNo:001/002"));
  const std::vector<std::string> left = private_temp_dirs(temp);
  ASSERT_EQ(left.size(), 1u);
  ::kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.wait_exit(), 128 + SIGKILL);
  ASSERT_TRUE(file_exists(left[0] + "/_RIKKAN_.$$$")) << "the article text stays after SIGKILL";

  Tmux live, later;
  ASSERT_TRUE(reply_in_editor(live, "B", "DataNo:001/002"));
  std::vector<std::string> now = private_temp_dirs(temp);
  ASSERT_EQ(now.size(), 1u) << "the killed run's directory is gone";
  EXPECT_NE(now[0], left[0]);
  later.start(rikkan_binary() + " MAIL.TXT", env("C"), 80, 25, dir.path());
  ASSERT_TRUE(later.wait_for("DataNo:001/002"));
  EXPECT_EQ(private_temp_dirs(temp).size(), 2u) << "the live run's directory is kept";
  EXPECT_TRUE(file_exists(now[0] + "/_RIKKAN_.$$$"));
  later.send_text("q");
  EXPECT_EQ(later.wait_exit(), 0);
  write_file(dir.file("GO"), "");
  ASSERT_TRUE(live.wait_for(u8"保存しますか？"));
  live.send_text("n");
  // A key typed before the prompt waits for it is dropped as typed ahead.
  ASSERT_TRUE(live.wait_for("Hit Any Key!"));
  live.send_keys("Space");
  ASSERT_TRUE(live.wait_for("DataNo:001"));
  live.send_text("q");
  EXPECT_EQ(live.wait_exit(), 0);
  EXPECT_TRUE(dir_entries(temp).empty());
}

// With the fewest file descriptors a run can have, Japanese text still shows:
// the character tables need no conversion library at run time.
TEST_F(SeveralRuns, JapaneseShowsWithSixFileDescriptors) {
  write_file(dir.file("MAIL.TXT"),
             crlf("From: Taro <taro@example.com>\nSubject: \x93\xfa\x96\x7b\x8c\xea\n\n"
                  "\x82\xa0\x82\xa2\x82\xa4\n"));
  Tmux t;
  ASSERT_TRUE(start_from_shell(t, "ulimit -n 6; ", "DataNo:001/001"));
  EXPECT_NE(t.row(1).find(u8"日本語"), std::string::npos) << t.screen();
  EXPECT_TRUE(t.wait_for(u8"あいう"));
  EXPECT_EQ(t.screen().find(u8"〓"), std::string::npos) << t.screen();
  t.send_text("q");
  ASSERT_TRUE(t.wait_gone("DataNo:", "the shell"));
}

// Under a file-size limit the program keeps running: a clip that does not fit
// is reported and leaves nothing, the record that cannot be written is left
// out, and the terminal is given back as it was.
TEST_F(SeveralRuns, AFileSizeLimitFailsWritesWithoutEndingTheProgram) {
  std::string big = crlf("From: Big <big@example.com>\nSubject: big\n\n");
  while (big.size() < 40000) big += "A long body line to make the article large enough.\r\n";
  write_file(dir.file("MAIL.TXT"), kMailbox + kDelimiter + big);
  struct Case {
    const char* label;
    int blocks;  // ulimit -f: 512-byte blocks
    bool clip;
    bool record_written;
  };
  const Case cases[] = {
      {"a clip into a new numbered file past the limit", 16, true, true},
      {"no byte may be written: RIKKAN.DAT at the end", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(dir.file("RIKKAN.DAT").c_str());
    Tmux t;
    ASSERT_TRUE(
        start_from_shell(t, "ulimit -f " + std::to_string(c.blocks) + "; ", "DataNo:001/003"));
    if (c.clip) {
      t.send_keys("End");
      ASSERT_TRUE(t.wait_for("DataNo:003/003"));
      t.send_text("P");
      ASSERT_TRUE(t.wait_for(u8"クリップファイルに書き込めません！"));
      t.send_keys("Space");
      ASSERT_TRUE(t.wait_gone("Hit Any Key!", "the viewer back"));
    }
    t.send_text("q");
    ASSERT_TRUE(t.wait_gone("DataNo:", "the normal screen"));
    t.send_text("echo \"status=$?\"; stty -a | tr ' ' '\\n' | grep -x -e '-*icanon' -e '-*echo'");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for("status=0"));
    // The record that could not be written is said, once the screen is gone.
    std::string shown = t.screen();
    shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());
    const size_t said =
        shown.find("rikkan: the reading position was not saved: " + dir.path() + "/RIKKAN.DAT:");
    EXPECT_EQ(said != std::string::npos && shown.find("File too large", said) != std::string::npos,
              !c.record_written)
        << t.screen();
    ASSERT_TRUE(t.wait_for("echo\n"));
    EXPECT_NE(t.screen().find("icanon\necho\n"), std::string::npos) << t.screen();
    // No clip file, no scratch file of any name: only what was there, and
    // the record when it fits.
    std::vector<std::string> expected = {"MAIL.TXT", "RIKKAN.DEF", "backup.sh", "slow.sh", "tmp"};
    if (c.record_written) expected.insert(expected.begin() + 1, "RIKKAN.DAT");
    EXPECT_EQ(dir_entries(dir.path()), expected);
    EXPECT_TRUE(dir_entries(temp).empty());
  }
}

}  // namespace
}  // namespace rikkan::test
