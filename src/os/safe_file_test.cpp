#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os/os.h"
#include "support/support.h"

namespace rikkan::os {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Hidden scratch files count too.
int files_in(const std::string& dir) {
  return static_cast<int>(test::dir_entries(dir).size());
}

TEST(CreatePrivateFile, OwnerOnlyAndTruncated) {
  TempDir dir;
  std::string path = dir.file("_RIKKAN_.$$$");
  write_file(path, "old contents that are longer");
  chmod(path.c_str(), 0644);
  TextWriter out;
  ASSERT_TRUE(create_private_file(out, path));
  out.puts("new\n");
  ASSERT_TRUE(out.close());
  EXPECT_EQ(read_file(path), "new\r\n");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(CreatePrivateFile, RefusesPlantedSymlinkAndOtherKinds) {
  TempDir dir;
  std::string victim = dir.file("victim");
  write_file(victim, "precious");
  std::string path = dir.file("_RIKKAN_.$$$");
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  TextWriter out;
  EXPECT_FALSE(create_private_file(out, path));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(read_file(victim), "precious");

  // A hard link passes the owner and type checks, and would lead the write
  // into the linked file.
  unlink(path.c_str());
  ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
  EXPECT_FALSE(create_private_file(out, path));
  EXPECT_EQ(read_file(victim), "precious");

  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(create_private_file(out, fifo)) << "and it did not hang";
  EXPECT_FALSE(create_private_file(out, dir.path()));
  EXPECT_FALSE(out.is_open());

  // Another user's file of that name (only root can plant one to test with).
  if (geteuid() == 0) {
    std::string theirs = dir.file("theirs");
    write_file(theirs, "theirs");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(create_private_file(out, theirs));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(read_file(theirs), "theirs");
  }
}

TEST(FileReplacement, CommitKeepsModeAndLeavesNoTempFile) {
  TempDir dir;
  std::string path = dir.file("RIKKAN.DAT");
  write_file(path, "old\r\n");
  chmod(path.c_str(), 0640);
  FileReplacement r;
  ASSERT_TRUE(r.begin(path));
  r.out().puts("new\n");
  EXPECT_EQ(read_file(path), "old\r\n") << "the old file stands until commit";
  ASSERT_TRUE(r.commit());
  EXPECT_EQ(read_file(path), "new\r\n");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(files_in(dir.path()), 1);

  // A new file gets the usual mode.
  mode_t mask = umask(022);
  std::string fresh = dir.file("ADDRESS.DAT");
  ASSERT_TRUE(r.begin(fresh, false));
  r.out().puts("x\n");
  ASSERT_TRUE(r.commit());
  umask(mask);
  EXPECT_EQ(read_file(fresh), "x\n");
  EXPECT_EQ(mode_of(fresh), 0644u);
}

TEST(FileReplacement, FailureAndAbortLeaveTheOldFile) {
  TempDir dir;
  std::string path = dir.file("RIKKAN.DAT");
  write_file(path, "old\r\n");
  {
    FileReplacement r;
    ASSERT_TRUE(r.begin(path));
    r.out().puts("half");
  }  // destroyed without commit
  EXPECT_EQ(read_file(path), "old\r\n");
  EXPECT_EQ(files_in(dir.path()), 1);

  FileReplacement r;
  ASSERT_TRUE(r.begin(path));
  r.out().puts("new\n");
  r.abort();
  EXPECT_EQ(read_file(path), "old\r\n");
  EXPECT_EQ(files_in(dir.path()), 1);

  // A write that fails (the descriptor is swapped for /dev/full).
  ASSERT_TRUE(r.begin(path));
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  dup2(full, r.out().fd());
  ::close(full);
  r.out().puts("new\n");
  EXPECT_FALSE(r.commit());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(read_file(path), "old\r\n");
  EXPECT_EQ(files_in(dir.path()), 1);

  // A directory that is not there: begin fails, nothing changes.
  EXPECT_FALSE(r.begin(dir.file("no/such/dir/file")));

  // A read-only file is refused like a file that cannot be opened for writing.
  if (geteuid() != 0) {
    chmod(path.c_str(), 0444);
    EXPECT_FALSE(r.begin(path));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(files_in(dir.path()), 1);
  }
}

TEST(FileReplacement, ReplacesTheTargetOfASymlink) {
  TempDir dir;
  std::string target = dir.file("real.dat");
  write_file(target, "old");
  std::string link = dir.file("RIKKAN.DAT");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  FileReplacement r;
  ASSERT_TRUE(r.begin(link));
  r.out().puts("new");
  ASSERT_TRUE(r.commit());
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), "new");
}

TEST(FileAppend, CommitAppendsAndReportsTheOldEnd) {
  TempDir dir;
  std::string path = dir.file("clip");
  FileAppend a;
  ASSERT_TRUE(a.begin(path));
  EXPECT_FALSE(a.existed());
  EXPECT_EQ(a.old_size(), 0);
  EXPECT_FALSE(a.lacks_final_newline());
  a.out().puts("one\n");
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(read_file(path), "one\r\n");

  write_file(path, "no newline");
  ASSERT_TRUE(a.begin(path));
  EXPECT_TRUE(a.existed());
  EXPECT_EQ(a.old_size(), 10);
  EXPECT_TRUE(a.lacks_final_newline());
  if (a.lacks_final_newline()) a.out().putc('\n');
  a.out().puts("two\n");
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(read_file(path), "no newline\r\ntwo\r\n");

  ASSERT_TRUE(a.begin(path));
  EXPECT_FALSE(a.lacks_final_newline());
  a.out().puts("dropped\n");
  a.abort();
  EXPECT_EQ(read_file(path), "no newline\r\ntwo\r\n");
}

TEST(FileAppend, TakesOffAFinalDosEndOfFileAndPutsItBackWhenUndone) {
  TempDir dir;
  std::string path = dir.file("send");
  write_file(path, "old\x1a");
  FileAppend a;
  ASSERT_TRUE(a.begin(path));
  EXPECT_TRUE(a.lacks_final_newline());
  a.out().puts("\nnew\n");
  a.abort();
  EXPECT_EQ(read_file(path), "old\x1a");

  ASSERT_TRUE(a.begin(path));
  a.out().puts("\nnew\n");
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(read_file(path), "old\r\nnew\r\n");
}

// The shortest files: one byte, or one byte before a DOS end of file.
TEST(FileAppend, TellsTheFinalLineFeedOfOneByteFiles) {
  const struct {
    const char* old_text;
    bool lacks_newline;
    const char* after;
  } cases[] = {
      {"x", true, "x\r\nnew\r\n"},     {"\n", false, "\nnew\r\n"},     {"\x1a", false, "new\r\n"},
      {"x\x1a", true, "x\r\nnew\r\n"}, {"\n\x1a", false, "\nnew\r\n"},
  };
  TempDir dir;
  const std::string path = dir.file("book");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.old_text)));
    write_file(path, c.old_text);
    FileAppend a;
    ASSERT_TRUE(a.begin(path));
    EXPECT_EQ(a.lacks_final_newline(), c.lacks_newline);
    if (a.lacks_final_newline()) a.out().putc('\n');
    a.out().puts("new\n");
    ASSERT_TRUE(a.commit());
    EXPECT_EQ(read_file(path), c.after);
  }
}

TEST(FileAppend, LocksTheFileWhileWriting) {
  TempDir dir;
  std::string path = dir.file("send");
  // A file the append creates appears only at commit: lock an existing one.
  write_file(path, "");
  FileAppend a;
  ASSERT_TRUE(a.begin(path));
  int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// A full disk, in a child whose file size limit stops the append part way.
// Returns the child's exit status: 0 when begin succeeded and commit failed.
int append_past_limit(const std::string& path, rlim_t limit, const std::string& text) {
  pid_t pid = fork();
  if (pid == 0) {
    ignore_file_size_signal();
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    FileAppend a;
    if (!a.begin(path)) _exit(2);
    a.out().write(text);
    _exit(a.commit() ? 1 : (errno == EFBIG ? 0 : 3));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileAppend, FailedAppendIsUndone) {
  TempDir dir;
  std::string path = dir.file("clip");
  write_file(path, "kept\r\n");
  std::string big(200000, 'x');
  EXPECT_EQ(append_past_limit(path, 100000, big), 0);
  EXPECT_EQ(read_file(path), "kept\r\n");

  // The file the append created is removed again.
  std::string fresh = dir.file("new");
  EXPECT_EQ(append_past_limit(fresh, 100000, big), 0);
  EXPECT_FALSE(test::file_exists(fresh));
  EXPECT_EQ(test::dir_entries(dir.path()), std::vector<std::string>{"clip"}) << "a scratch file";

  // Destroyed before commit.
  {
    FileAppend a;
    ASSERT_TRUE(a.begin(path));
    a.out().write(big);
  }
  EXPECT_EQ(read_file(path), "kept\r\n");
}

// Runs body in a child process; its exit status.
template <typename Body>
pid_t in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An append that waited for a replacement's lock writes into the new file,
// not into the old one the rename took away.
TEST(FileAppend, AppendAfterAReplacementLandsInTheNewFile) {
  TempDir dir;
  const std::string path = dir.file("ADDRESS.DAT");
  write_file(path, "a\tx@y\r\n");
  // The child is forked before the lock is taken, so that it holds no copy of it.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = in_child([&] {
    char c;
    if (read(go[0], &c, 1) != 1) return 2;
    FileAppend a;
    if (!a.begin(path)) return 3;
    a.out().write("new\tn@m\n");
    return a.commit() ? 0 : 4;
  });
  FileReplacement r;
  ASSERT_TRUE(r.begin(path));
  char c = 'g';
  ASSERT_EQ(write(go[1], &c, 1), 1);
  // Long enough for the child to be waiting on the lock.
  usleep(100 * 1000);
  r.out().write("renamed\tx@y\n");
  ASSERT_TRUE(r.commit());
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(read_file(path), "renamed\tx@y\r\nnew\tn@m\r\n");
  close(go[0]);
  close(go[1]);
}

// A scratch file a killed run left is removed by the next write of its file;
// one that a live run holds is not.
TEST(ScratchFiles, StaleOnesGoLiveOnesStay) {
  TempDir dir;
  const std::string path = dir.file("RIKKAN.DAT");
  write_file(path, "old\r\n");
  const std::string stale = dir.file(".RIKKAN.DAT.rikkan-AbCd12");
  write_file(stale, "left by a killed run");
  const std::string live = dir.file(".RIKKAN.DAT.rikkan-Live00");
  write_file(live, "");
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = in_child([&] {
    const int fd = ::open(live.c_str(), O_RDONLY);
    flock(fd, LOCK_EX);
    char c = 'l';
    if (write(held[1], &c, 1) != 1) return 2;
    return read(done[0], &c, 1) == 1 ? 0 : 3;  // until the parent is done
  });
  char c;
  ASSERT_EQ(read(held[0], &c, 1), 1);

  FileReplacement r;
  ASSERT_TRUE(r.begin(path));
  r.out().puts("new\n");
  ASSERT_TRUE(r.commit());
  EXPECT_EQ(test::dir_entries(dir.path()),
            (std::vector<std::string>{".RIKKAN.DAT.rikkan-Live00", "RIKKAN.DAT"}));

  // A new file made by an append cleans up the same way.
  const std::string fresh = dir.file("CL.000");
  write_file(dir.file(".CL.000.rikkan-Zz9876"), "half a clip");
  FileAppend a;
  ASSERT_TRUE(a.begin(fresh));
  a.out().write("clip\n");
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(test::dir_entries(dir.path()),
            (std::vector<std::string>{".RIKKAN.DAT.rikkan-Live00", "CL.000", "RIKKAN.DAT"}));
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(wait_child(holder), 0);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
}

TEST(PrivateDirectory, OwnerOnlyAndRemovedWithWhatItHolds) {
  TempDir dir;
  const std::string parent = dir.path() + "/";
  {
    PrivateDirectory p;
    ASSERT_TRUE(p.create(parent, "rikkan-", "_RIKKAN_.$$$"));
    EXPECT_EQ(p.path().compare(0, parent.size() + 7, parent + "rikkan-"), 0) << p.path();
    EXPECT_EQ(mode_of(p.path()), 0700u);
    write_file(p.path() + "/_RIKKAN_.$$$", "mail");
    write_file(p.path() + "/_RIKKAN_.$$$~", "an editor's backup");
    PrivateDirectory second;
    ASSERT_TRUE(second.create(parent, "rikkan-", "_RIKKAN_.$$$"));
    EXPECT_NE(second.path(), p.path());
  }
  EXPECT_TRUE(test::dir_entries(dir.path()).empty());

  // exit() without the destructors (an end through exit), and the signal
  // exit's clean-up.
  EXPECT_EQ(wait_child(in_child([&] {
              static PrivateDirectory* leaked = new PrivateDirectory;
              if (!leaked->create(parent, "rikkan-", "_RIKKAN_.$$$")) return 2;
              write_file(leaked->path() + "/_RIKKAN_.$$$", "mail");
              std::exit(0);
              return 0;
            })),
            0);
  EXPECT_TRUE(test::dir_entries(dir.path()).empty());
  EXPECT_EQ(wait_child(in_child([&] {
              auto* leaked = new PrivateDirectory;
              if (!leaked->create(parent, "rikkan-", "_RIKKAN_.$$$")) return 2;
              write_file(leaked->path() + "/_RIKKAN_.$$$", "mail");
              remove_private_directories();
              _exit(0);
              return 0;
            })),
            0);
  EXPECT_TRUE(test::dir_entries(dir.path()).empty());

  PrivateDirectory missing;
  EXPECT_FALSE(missing.create(dir.file("none") + "/", "rikkan-", "_RIKKAN_.$$$"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace rikkan::os
