// The kept index as a user meets it: the viewer keeps a large mailbox's
// index (an mbox's too) where XDG_CACHE_HOME says, the next start shows mail appended since,
// and INDEX_CACHE 0 keeps nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

std::string articles(int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) {
    s += crlf("From: a@example.jp\nSubject: article " + std::to_string(i) + "\n\n" +
              std::string(400, 'x') + "\n") +
         "\x18\r\n";
  }
  return s;
}

std::string messages(int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) {
    s += "From a@example.jp Mon May  1 12:00:00 2000\nFrom: a@example.jp\nSubject: message " +
         std::to_string(i) + "\n\n" + std::string(400, 'x') + "\n\n";
  }
  return s;
}

struct KeptIndexRun : ::testing::Test {
  TempDir dir;
  std::string cache = dir.file("cache");

  void SetUp() override {
    // Over 1 MiB: large enough for a kept index.
    write_file(dir.file("MAIL.TXT"), articles(1, 3000));
  }
  // Views the mailbox until the status line names count articles, then quits.
  void view(int count) {
    Tmux t;
    t.start(rikkan_binary() + " -x MAIL.TXT",
            {"RIKKAN_HOME=" + dir.path(), "XDG_CACHE_HOME=" + cache, "LC_ALL=C.UTF-8"}, 80, 25,
            dir.path());
    ASSERT_TRUE(t.wait_for("/" + std::to_string(count) + "   HELP"));
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  std::vector<std::string> kept_files() const { return dir_entries(cache + "/rikkan"); }
};

TEST_F(KeptIndexRun, KeptInTheCacheDirectoryAndGrownByAppendedMail) {
  view(3000);
  const std::vector<std::string> files = kept_files();
  ASSERT_EQ(files.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((cache + "/rikkan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((cache + "/rikkan/" + files[0]).c_str(), &st), 0);
  EXPECT_GE(st.st_size, 3000 * 8);
  EXPECT_LT(st.st_size, 3000 * 8 + 8192);

  write_file(dir.file("MAIL.TXT"), articles(1, 3000) + articles(3001, 2));
  view(3002);
  EXPECT_EQ(kept_files(), files);
}

TEST_F(KeptIndexRun, AnMboxIsKeptToo) {
  write_file(dir.file("MAIL.TXT"), messages(1, 3000));
  view(3000);
  const std::vector<std::string> files = kept_files();
  ASSERT_EQ(files.size(), 1u);
  write_file(dir.file("MAIL.TXT"), messages(1, 3000) + messages(3001, 2));
  view(3002);
  EXPECT_EQ(kept_files(), files);
}

TEST_F(KeptIndexRun, IndexCacheZeroKeepsNothing) {
  write_file(dir.file("RIKKAN.DEF"), crlf("INDEX_CACHE=0\n"));
  view(3000);
  EXPECT_FALSE(file_exists(cache));
}

}  // namespace
}  // namespace rikkan::test
