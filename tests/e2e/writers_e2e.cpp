// The send and clip files as users meet them: several runs saving numbered
// send files at once, a FIFO or a device under the file's name, and the
// program killed (SIGKILL) while it writes, on a disk that is full.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/editor_runs.h"
#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

const std::string kDelimiter = "\x18\r\n";

// The first child process of pid, 0 when it has none.
int first_child(int pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  int child = 0;
  return children >> child ? child : 0;
}

bool process_gone_soon(int pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Writers : EditorRuns {
  void SetUp() override {
    EditorRuns::SetUp();
    // The editor adds the file ADD too when there is one.
    write_slow_editor("if [ -e '" + dir.file("ADD") + "' ]; then cat '" + dir.file("ADD") +
                      "' >> \"$1\"; fi\n");
    write_file(dir.file("MAIL.TXT"), crlf("From: Taro <taro@example.com>\n"
                                          "Subject: first\n"
                                          "\n"
                                          "Body one\n"));
  }
  void settings(const std::string& lines) {
    write_file(dir.file("RIKKAN.DEF"),
               crlf("EDITOR=" + dir.file("slow.sh") + "\nDAT_UPDATE_FILE=MAIL.TXT\n" + lines));
  }
};

// Three runs ask to save at the same moment, each shown the same free number:
// every mail is saved, each in a file of its own.
TEST_F(Writers, ThreeRunsSavingNumberedSendFilesAtOnceEachGetANumber) {
  settings("UPFILE=SEND*.TXT\n");
  Tmux runs[3];
  const char* who[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reply_in_editor(runs[i], who[i], "DataNo:001/001"));
  }
  write_file(dir.file("GO"), "");
  for (Tmux& t : runs) ASSERT_TRUE(t.wait_for("SEND0001.TXT"));
  for (Tmux& t : runs) t.send_text("y");
  for (Tmux& t : runs) {
    ASSERT_TRUE(t.wait_for(u8"送信メールを保存しました"));
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_for("DataNo:001"));
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  std::string texts;
  for (const char* name : {"SEND0001.TXT", "SEND0002.TXT", "SEND0003.TXT"}) {
    const std::string mail = read_file(dir.file(name));
    EXPECT_EQ(mail.rfind("To: taro@example.com\r\n", 0), 0u) << name;
    const size_t at = mail.find("Text of ");
    ASSERT_NE(at, std::string::npos) << name;
    texts += mail.substr(at + 8, 1);
    EXPECT_EQ(mail.find("Text of ", at + 1), std::string::npos) << name << ": one mail only";
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, "ABC");
}

// Only regular files are written: a FIFO or a device under the send or clip
// file's name is refused with its name, and the program goes on.
TEST_F(Writers, AFifoOrADeviceAsTheSendOrClipFileIsRefused) {
  ASSERT_EQ(mkfifo(dir.file("FIFO").c_str(), 0600), 0);
  struct Case {
    const char* label;
    std::string setting;
    const char* key;
    std::string message;
  };
  const Case cases[] = {
      {"send file FIFO", "UPFILE=FIFO\n", "r",
       u8"送信ファイル FIFO は通常のファイルではありません"},
      {"clip file FIFO", "CLIPFILE1=FIFO\n", "p", u8"クリップファイルが特殊ファイルです！"},
      {"clip file device", "CLIPFILE1=/dev/null\n", "p", u8"クリップファイルが特殊ファイルです！"},
  };
  write_file(dir.file("GO"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    settings(c.setting);
    Tmux t;
    t.start(rikkan_binary() + " MAIL.TXT", env("A"), 80, 25, dir.path());
    ASSERT_TRUE(t.wait_for("DataNo:001/001"));
    t.send_text(c.key);
    if (std::string(c.key) == "r") {
      ASSERT_TRUE(t.wait_for(u8"保存しますか？"));
      t.send_text("y");
    }
    ASSERT_TRUE(t.wait_for(c.message));
    if (std::string(c.key) == "p") {
      const std::string name = c.setting.substr(10, c.setting.size() - 11);
      EXPECT_NE(t.screen().find(name), std::string::npos) << "the file is named";
    }
    const int pid = t.pid();
    EXPECT_EQ(first_child(pid), 0) << "no writer left waiting on the file";
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_gone("Hit Any Key!", "the viewer back"));
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.file("FIFO").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The disk fills while a large mail is appended to the send file, and the
// program is killed the moment its writer starts: the send file is the old
// one, and the writer does not outlive the program.
TEST_F(Writers, AKillWhileTheSendFileFillsTheDiskLeavesTheOldFile) {
  settings("UPFILE=SEND.TXT\n");
  std::string old_send = crlf("To: a@example.com\nSubject: old\n\n");
  while (old_send.size() < 150 * 1024) old_send += "An old mail's line of text, kept as it is.\r\n";
  std::string add;
  while (add.size() < 200 * 1024) add += "A new mail's line that the disk has no room for.\r\n";
  write_file(dir.file("ADD"), add);
  write_file(dir.file("GO"), "");
  int caught = 0;
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    write_file(dir.file("SEND.TXT"), old_send);
    Tmux t;
    // 300 KiB: the mail fits in the temporary file, not in the send file.
    ASSERT_TRUE(start_from_shell(t, "ulimit -f 600; exec ", "DataNo:001/001"));
    t.send_text("r");
    ASSERT_TRUE(t.wait_for(u8"保存しますか？"));
    const int pid = t.pid();
    std::atomic<int> writer{0};
    std::thread killer([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < until) {
        if (const int child = first_child(pid)) {
          ::kill(pid, SIGKILL);
          writer = child;
          return;
        }
      }
    });
    t.send_text("y");
    killer.join();
    if (writer == 0) {
      // The writer came and went between two looks: the save failed whole.
      ASSERT_TRUE(t.wait_for(u8"への書き込みに失敗しました"));
    } else {
      ++caught;
      EXPECT_TRUE(process_gone_soon(writer)) << "the writer outlives its program";
    }
    t.kill();
    EXPECT_EQ(read_file(dir.file("SEND.TXT")), old_send);
  }
  EXPECT_GT(caught, 0) << "no kill met the writer";
}

// A clip file that ends in a DOS end-of-file byte is the old file or the old
// one with the article, whenever the program is killed.
TEST_F(Writers, AKillAtAnyMomentOfAClipLeavesTheOldOrTheNewFile) {
  settings("CLIPFILE1=CL.TXT\n");
  std::string body;
  while (body.size() < 8 * 1024 * 1024) body += "A long body line of the article to clip.\r\n";
  const std::string article = crlf("From: Taro <taro@example.com>\nSubject: big\n\n") + body;
  write_file(dir.file("MAIL.TXT"), article);
  const std::string old_clip = crlf("From: old\n\nold clip\n") + "\x1A";
  const std::string new_clip = old_clip.substr(0, old_clip.size() - 1) + kDelimiter + article;
  std::mt19937 random(27);
  int old_seen = 0, new_seen = 0;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    write_file(dir.file("CL.TXT"), old_clip);
    Tmux t;
    t.start(rikkan_binary() + " MAIL.TXT", env("A"), 80, 25, dir.path());
    ASSERT_TRUE(t.wait_for("DataNo:001/001"));
    const int pid = t.pid();
    t.send_text("p");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(pid, SIGKILL);
    t.wait_exit();
    const std::string clip = read_file(dir.file("CL.TXT"));
    ASSERT_TRUE(clip == old_clip || clip == new_clip)
        << clip.size() << " bytes, ending \""
        << clip.substr(clip.size() - std::min<size_t>(clip.size(), 20)) << "\"";
    (clip == old_clip ? old_seen : new_seen)++;
  }
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
}

}  // namespace
}  // namespace rikkan::test
