// Huge inputs: a mailbox over 2 GiB (sparse), a 100 MB line, 100 000
// articles. Indexing works, memory stays bounded, the viewer answers. Too slow
// for every test run on a small machine, so disabled by default; run them with
//   e2e_tests --gtest_also_run_disabled_tests --gtest_filter='HugeInput.*'
// Each prints its figures (time and peak memory of --list and of the viewer).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

constexpr long kPeakLimitKb = 64 * 1024;

struct ListRun {
  std::string out;
  long peak_kb = 0;
  double seconds = 0;
  int status = -1;
};

// rikkan --list MAILBOX in dir, with its peak resident memory.
ListRun list_mailbox(const std::string& dir, const std::string& mailbox) {
  ListRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("RIKKAN_HOME", dir.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(rikkan_binary().c_str(), "rikkan", "--list", mailbox.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  rusage usage{};
  wait4(pid, &r.status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  return r;
}

long peak_kb_of(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

size_t count_lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Opens the mailbox in the viewer, goes to its last article, and reports.
void view_last(const std::string& label, const std::string& dir, const std::string& last_status,
               const std::string& last_text) {
  Tmux t;
  const auto start = std::chrono::steady_clock::now();
  t.start(rikkan_binary() + " MAIL.TXT", {"RIKKAN_HOME=" + dir, "LC_ALL=C.UTF-8"}, 80, 25, dir);
  ASSERT_TRUE(t.wait_for("DataNo:001/", 60000));
  const double open_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto jump = std::chrono::steady_clock::now();
  t.send_keys("End");
  ASSERT_TRUE(t.wait_for(last_status, 60000));
  ASSERT_TRUE(t.wait_for(last_text, 60000));
  const double jump_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - jump).count();
  const long peak = peak_kb_of(t.pid());
  printf("[ huge     ] %s viewer: open %.2f s, last article %.3f s, peak %ld KiB\n", label.c_str(),
         open_s, jump_s, peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakLimitKb);
  t.send_text("q");
  EXPECT_EQ(t.wait_exit(60000), 0);
}

void report(const std::string& label, const ListRun& r) {
  printf("[ huge     ] %s --list: %.2f s, peak %ld KiB, %zu lines\n", label.c_str(), r.seconds,
         r.peak_kb, count_lines(r.out));
}

TEST(HugeInput, DISABLED_SparseMailboxOverTwoGiB) {
  TempDir dir;
  const std::string path = dir.file("MAIL.TXT");
  const std::string first = "Subject: first\r\nFrom: a@example.com\r\n\r\nbody\r\n";
  const std::string second =
      "\r\n\x18\r\nSubject: second, beyond 2 GiB\r\nFrom: far@example.com\r\n\r\nfar away\r\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The hole reads as NUL bytes: one long body line of the first article.
  const off_t far = (off_t{1} << 31) + 4096;
  ASSERT_EQ(pwrite(fd, second.data(), second.size(), far), static_cast<ssize_t>(second.size()));
  close(fd);

  const ListRun r = list_mailbox(dir.path(), "MAIL.TXT");
  report("2 GiB sparse", r);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_lines(r.out), 2u) << r.out;
  EXPECT_NE(r.out.find("second, beyond 2 GiB"), std::string::npos) << r.out;
  EXPECT_LT(r.peak_kb, kPeakLimitKb);
  view_last("2 GiB sparse", dir.path(), "DataNo:002/002", "far away");
}

TEST(HugeInput, DISABLED_HundredMegabyteLine) {
  TempDir dir;
  {
    // Freed before the program starts: a child's peak memory counts what its
    // parent held when it forked.
    const std::string line(100 * 1000 * 1000, 'x');
    write_file(dir.file("MAIL.TXT"), "Subject: long\r\n\r\n" + line +
                                         "\r\n\x18\r\nSubject: after the long line\r\n\r\nend\r\n");
  }
  const ListRun r = list_mailbox(dir.path(), "MAIL.TXT");
  report("100 MB line", r);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_lines(r.out), 2u) << r.out;
  EXPECT_LT(r.peak_kb, kPeakLimitKb);
  view_last("100 MB line", dir.path(), "DataNo:002/002", "after the long line");
}

TEST(HugeInput, DISABLED_HundredThousandArticles) {
  TempDir dir;
  {
    std::string box;
    for (int k = 1; k <= 100000; ++k) {
      box += "From: user" + std::to_string(k) + "@example.com\r\nSubject: article " +
             std::to_string(k) + "\r\nDate: 20 Dec 2026\r\n\r\nBody " + std::to_string(k) +
             ".\r\n\x18\r\n";
    }
    write_file(dir.file("MAIL.TXT"), box);
  }
  const ListRun r = list_mailbox(dir.path(), "MAIL.TXT");
  report("100 000 articles", r);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(count_lines(r.out), 100000u);
  EXPECT_NE(r.out.find("article 100000"), std::string::npos);
  EXPECT_LT(r.peak_kb, kPeakLimitKb);
  view_last("100 000 articles", dir.path(), "DataNo:100000/100000", "Body 100000.");
}

}  // namespace
}  // namespace rikkan::test
