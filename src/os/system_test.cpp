/*
 * Runs the system functions against real files, a real shell and the real environment, mostly
 * inside temporary directories. ScopedEnv and in_directory change state that belongs to the whole
 * process and put it back, so the tests stay independent as long as they run one after another.
 * The shell tests write small scripts that record what they were given in the file named by OUT,
 * which the test then reads back. The link tests keep a "victim" file that must survive unchanged.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "support/support.h"

namespace rikkan::os {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // Copied into a string, because the setenv() below may invalidate the pointer from getenv().
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Objects for the same name must end in reverse order, as nested scopes do, so that each finds
  // the value it replaced.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Runs f in the directory d.
template <typename F>
void in_directory(const std::string& d, F f) {
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(d.c_str()), 0);
  // A failed ASSERT inside f returns from f alone, so the old directory is still restored.
  f();
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

TEST(FileExists, MissingIsOnlyEnoentOrEnotdir) {
  TempDir dir;
  write_file(dir.file("f"), "x");
  EXPECT_EQ(file_exists(dir.file("f")), Existence::kExists);
  EXPECT_EQ(file_exists(dir.path()), Existence::kExists);
  EXPECT_EQ(file_exists(dir.file("none")), Existence::kMissing);
  EXPECT_EQ(file_exists(dir.file("f/under")), Existence::kMissing);  // ENOTDIR
  int err = 0;
  // 5000 characters are more than Linux allows for a name, an error that says nothing about
  // whether the file exists.
  EXPECT_EQ(file_exists(std::string(5000, 'a'), &err), Existence::kError);
  EXPECT_EQ(err, ENAMETOOLONG);
  // The expected text is what glibc gives in the C locale.
  EXPECT_EQ(error_report("RIKKAN.DAT", ENOENT), "RIKKAN.DAT: No such file or directory");
}

// Bytes at an offset: all that are asked for, fewer at the end of the file,
// none past it, and -1 when the descriptor cannot be read.
TEST(ReadAt, AsManyAsTheFileHolds) {
  TempDir dir;
  write_file(dir.file("F"), "0123456789");
  const int fd = open(dir.file("F").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const struct {
    size_t n;
    int64_t off;
    ssize_t got;
    const char* bytes;
  } cases[] = {{4, 0, 4, "0123"}, {4, 7, 3, "789"}, {4, 10, 0, ""}, {0, 3, 0, ""}};
  for (const auto& c : cases) {
    // The zeroed buffer is longer than any read here, so the bytes end in a NUL and compare as a
    // string.
    char buf[16] = {};
    EXPECT_EQ(read_at(fd, buf, c.n, c.off), c.got) << c.off;
    EXPECT_EQ(std::string(buf), c.bytes) << c.off;
  }
  close(fd);
  char buf[4];
  // The descriptor is closed by now, so pread() fails with EBADF.
  EXPECT_EQ(read_at(fd, buf, sizeof buf, 0), -1);
  const int wronly = open(dir.file("F").c_str(), O_WRONLY);
  EXPECT_EQ(read_at(wronly, buf, sizeof buf, 0), -1);
  close(wronly);
}

TEST(Stamps, SizeNanosecondsAndDosPackedLocalTime) {
  TempDir dir;
  std::string path = dir.file("f");
  write_file(path, "12345");
  // The first entry is the access time and the second the modification time. Its odd nanoseconds
  // show that the fraction is not lost.
  struct timespec times[2] = {{0, 0}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileStamp s;
  ASSERT_TRUE(file_stamp(path, &s));
  EXPECT_EQ(s.size, 5);
  EXPECT_EQ(s.mtime_ns, 1700000000123456789LL);
  EXPECT_FALSE(file_stamp(dir.file("none"), &s));

  // POSIX counts the offset westward, so "JST-9" is nine hours ahead of UTC.
  ScopedEnv tz("TZ", "JST-9");
  // localtime_r() need not read TZ again by itself.
  tzset();
  // 2023-11-15 07:13:20 in Japan.
  DosStamp d = dos_stamp_from_time(1700000000);
  // 43 is 2023 less 1980.
  EXPECT_EQ(d.date, (43 << 9) | (11 << 5) | 15);
  // 10 is 20 seconds in units of two.
  EXPECT_EQ(d.time, (7 << 11) | (13 << 5) | 10);
  int fd = ::open(path.c_str(), O_RDONLY);
  DosStamp f;
  // The file still carries the time set by utimensat(), so both ways must give the same stamp.
  ASSERT_TRUE(dos_stamp_of_fd(fd, &f));
  ::close(fd);
  EXPECT_EQ(f.date, d.date);
  EXPECT_EQ(f.time, d.time);
  // Before 1980 the packed form cannot hold the date: its first day.
  EXPECT_EQ(dos_stamp_from_time(0).date, (0 << 9) | (1 << 5) | 1);
}

TEST(Wildcards, ShellPatternsIgnoringAsciiCase) {
  // "*a*b" against "ab ba" needs the back-track: "b" fits at index 1 and again at 3, but neither
  // ends the name. The empty pattern matches the empty name alone.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "MAIL.TXT", true},
      {"*.txt", "MAIL.TXT", true},
      {"mail.*", "Mail.Txt", true},
      {"*.*", "MAIL", false},
      {"m?il.txt", "MAIL.TXT", true},
      {"m?il.txt", "MIL.TXT", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "ab ba", false},
      {"a*", "", false},
      {"", "", true},
      {"*", "", true},
      {"in*.", "inbox.", true},
      {"\x82\x60*", "\x82\x60x", true},
      {"\x82\x60", "\x82\x81", false},  // no folding beyond ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match_nocase(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(FindFiles, RegularVisibleFilesOnly) {
  TempDir dir;
  write_file(dir.file("IN.TXT"), "");
  write_file(dir.file("out.txt"), "");
  write_file(dir.file(".hidden.txt"), "");
  write_file(dir.file("note.doc"), "");
  // A directory whose name fits the mask must still be left out.
  mkdir(dir.file("sub.txt").c_str(), 0700);
  // The link leads to a regular file, so it is expected in the list.
  symlink("IN.TXT", dir.file("link.txt").c_str());
  // The mask is in capitals and two of the names are not; the order is by bytes, capitals first.
  EXPECT_EQ(find_files(dir.path() + "/*.TXT"),
            (std::vector<std::string>{"IN.TXT", "link.txt", "out.txt"}));
  // A mask without wildcards finds a name written in another case.
  EXPECT_EQ(find_files(dir.path() + "/in.txt"), (std::vector<std::string>{"IN.TXT"}));
  EXPECT_TRUE(find_files(dir.path() + "/none/*").empty());
  // Without a slash the search runs in the current directory.
  in_directory(dir.path(),
               [] { EXPECT_EQ(find_files("*.doc"), (std::vector<std::string>{"note.doc"})); });
}

TEST(AbsolutePath, JoinsTheCurrentDirectoryAndResolvesDots) {
  TempDir dir;
  const std::string cwd = dir.path();
  // getcwd() returns a path free of symbolic links, so these expectations hold only if the
  // temporary directory's own path has none.
  const std::string parent = cwd.substr(0, cwd.rfind('/'));
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"MAIL.TXT", cwd + "/MAIL.TXT"},
      {"./MAIL.TXT", cwd + "/MAIL.TXT"},
      {"../MAIL.TXT", parent + "/MAIL.TXT"},
      {"a/./b/../c", cwd + "/a/c"},
      {"a//b/", cwd + "/a/b"},
      {"/x/y/../../..", "/"},
      {"/", "/"},
      {"/usr/./lib/..", "/usr"},
      {".", cwd},
  };
  in_directory(cwd, [&] {
    for (const auto& c : cases) EXPECT_EQ(absolute_path(c.in), c.out) << c.in;
  });
  // Symbolic links are not followed.
  symlink("/usr", dir.file("l").c_str());
  // Through the link, ".." would lead to the root, the parent of /usr; on the text alone it leads
  // back to the directory holding the link.
  EXPECT_EQ(absolute_path(dir.file("l") + "/.."), cwd);
}

TEST(ExecutablePath, IsTheRunningProgram) {
  std::string self = executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  // Ties the test to the program's file name: renaming the test binary means changing this string.
  EXPECT_NE(self.find("rikkan_os_tests"), std::string::npos);
}

TEST(RunCommand, QuotesTheArgumentForTheShell) {
  TempDir dir;
  const std::string arg = dir.file("_RIKKAN_.$$$ 'x'");
  const std::string out = dir.file("out");
  // The redirection sits in the unquoted program part, and the shell accepts it before the last
  // argument. Unquoted, the "$$" in the name would turn into a process number.
  run_command("printf '%s' >" + out, arg);
  EXPECT_EQ(read_file(out), arg);
}

TEST(RunShell, ArgumentReachesTheProgramUnchanged) {
  TempDir dir;
  // The "program" records its arguments, one a line, and touches nothing else.
  std::string script = dir.file("record");
  // The "--" line after each argument keeps an empty argument visible and tells a line feed inside
  // one from the end of it.
  write_file(script,
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$OUT\"\n");
  chmod(script.c_str(), 0700);
  ScopedEnv out("OUT", dir.file("args").c_str());
  // Each piece means something to a shell: quotes, a variable, a command in backquotes, a
  // semicolon, a line feed, a backslash and wildcards. If either touch ran, its file would give it
  // away.
  const std::string nasty = "it's a \"test\" $HOME `touch " + dir.file("bad") + "`; touch " +
                            dir.file("bad2") + "\nline two \\ * ?";
  ScopedEnv comspec("COMSPEC", nullptr);
  EXPECT_EQ(run_shell(shell_quote(script) + " " + shell_quote(nasty) + " " + shell_quote("")), 0);
  // The second, empty argument leaves only its line feed and the "--" line.
  EXPECT_EQ(read_file(dir.file("args")), nasty + "\n--\n\n--\n");
  EXPECT_FALSE(test::file_exists(dir.file("bad")));
  EXPECT_FALSE(test::file_exists(dir.file("bad2")));
}

TEST(RunShell, ComspecIsTheInterpreterAndStatusComesBack) {
  TempDir dir;
  std::string shell = dir.file("myshell");
  // Stands in for the shell and records its first two arguments, which must be -c and the
  // untouched command line.
  write_file(shell, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$OUT\"\nexit 3\n");
  chmod(shell.c_str(), 0700);
  ScopedEnv out("OUT", dir.file("got").c_str());
  {
    ScopedEnv comspec("COMSPEC", shell.c_str());
    EXPECT_EQ(run_shell("edit 'a b'"), 3);
    EXPECT_EQ(read_file(dir.file("got")), "-c|edit 'a b'");
  }
  {
    ScopedEnv comspec("COMSPEC", dir.file("missing").c_str());
    // A missing interpreter gives -1 and not 127, since the failed exec is reported through the
    // pipe.
    EXPECT_EQ(run_shell("true"), -1);
  }
  ScopedEnv comspec("COMSPEC", "");
  EXPECT_EQ(run_shell("exit 5"), 5);
  // The shell kills itself here, so the result carries the signal number and no exit status.
  EXPECT_EQ(run_shell("kill -TERM $$"), 128 + SIGTERM);
}

TEST(RunShell, ParentIgnoresInterruptWhileWaitingAndRestoresIt) {
  ScopedEnv comspec("COMSPEC", nullptr);
  struct sigaction before;
  sigaction(SIGINT, nullptr, &before);
  // An interrupt (Ctrl+C reaches the parent too) must not end the program.
  EXPECT_EQ(run_shell("kill -INT $PPID; kill -QUIT $PPID; exit 4"), 4);
  // The child itself starts with default handling, even of what the parent ignores.
  EXPECT_EQ(run_shell("kill -INT $$"), 128 + SIGINT);
  struct sigaction ignore = {}, old_term;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old_term);
  // An ignored SIGTERM would survive the exec, and the shell would outlive its own kill; the 143
  // proves that the child reset it.
  EXPECT_EQ(run_shell("kill -TERM $$"), 128 + SIGTERM);
  sigaction(SIGTERM, &old_term, nullptr);
  struct sigaction after;
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(FileCopy, CopiesBytesAndRefusesItself) {
  TempDir dir;
  // More than the 64 KiB copy buffer, so the copy takes more than one round.
  std::string bytes(100000, 'a');
  // The length is given because the last byte is a NUL. CR LF and 0x1A must come through
  // unchanged, as this copy knows no text mode.
  bytes += std::string("\r\n\x1A\0", 4);
  write_file(dir.file("src"), bytes);
  // Longer than the source, so bytes left over from the old contents would show.
  write_file(dir.file("dst"), std::string(200000, 'z'));
  EXPECT_EQ(file_copy(dir.file("src"), dir.file("dst")), 0);
  EXPECT_EQ(read_file(dir.file("dst")), bytes);
  EXPECT_NE(file_copy(dir.file("none"), dir.file("dst2")), 0);
  EXPECT_NE(file_copy(dir.file("src"), dir.file("no/dir")), 0);
  EXPECT_NE(file_copy(dir.file("src"), dir.file("src")), 0);
  // The refusal must come before the truncation, or the file would be empty now.
  EXPECT_EQ(read_file(dir.file("src")), bytes);
  // A link put where the copy goes is not followed.
  write_file(dir.file("victim"), "precious");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
  EXPECT_NE(file_copy(dir.file("src"), dir.file("link")), 0);
  EXPECT_EQ(read_file(dir.file("victim")), "precious");
}

TEST(GetEnv, UnsetIsNull) {
  ScopedEnv a("RIKKAN_TEST_VAR", "v");
  EXPECT_STREQ(get_env("RIKKAN_TEST_VAR"), "v");
  // A second object for the same name: it ends first and restores "v", then the outer one restores
  // what was there before the test.
  ScopedEnv b("RIKKAN_TEST_VAR", nullptr);
  EXPECT_EQ(get_env("RIKKAN_TEST_VAR"), nullptr);
}

}  // namespace
}  // namespace rikkan::os

namespace rikkan::os {
namespace {

// A file given a new name: never over what stands there, never through a
// link, on one file system by a link and across two by a copy.
TEST(MoveToNewName, NeverReplacesNorFollowsAndCrossesFileSystems) {
  TempDir dir, outside;
  test::write_file(outside.file("victim"), "precious");
  ASSERT_EQ(symlink(outside.file("victim").c_str(), dir.file("link").c_str()), 0);
  // The target does not exist, so following this link would create a file outside, which is
  // checked below.
  ASSERT_EQ(symlink(outside.file("none").c_str(), dir.file("dangling").c_str()), 0);
  test::write_file(dir.file("taken"), "mine");
  for (const char* to : {"link", "dangling", "taken"}) {
    SCOPED_TRACE(to);
    // Written anew each round, so every target is tried with a source that exists.
    test::write_file(dir.file("new"), "new");
    EXPECT_EQ(move_to_new_name(dir.file("new"), dir.file(to)), EEXIST);
    EXPECT_EQ(test::read_file(dir.file("new")), "new");
  }
  EXPECT_EQ(test::read_file(outside.file("victim")), "precious");
  EXPECT_FALSE(test::file_exists(outside.file("none")));
  EXPECT_EQ(test::read_file(dir.file("taken")), "mine");

  ASSERT_EQ(chmod(dir.file("new").c_str(), 0640), 0);
  EXPECT_EQ(move_to_new_name(dir.file("new"), dir.file("free")), 0);
  EXPECT_EQ(test::read_file(dir.file("free")), "new");
  EXPECT_FALSE(test::file_exists(dir.file("new")));

  // /dev/shm is another file system where it is a tmpfs of its own.
  char shm[] = "/dev/shm/rikkan-test-XXXXXX";
  struct stat a, b;
  // mkdtemp() writes the final name over the X characters, which is why shm is an array and not a
  // pointer to a literal.
  if (mkdtemp(shm) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string other = std::string(shm) + "/file";
  // 200000 bytes take four rounds of the copy buffer: three of 65536 and one of 3392.
  test::write_file(other, std::string(200000, 'x'));
  ASSERT_EQ(chmod(other.c_str(), 0640), 0);
  // Only different devices force the copy; on a single one the same expectations are met through
  // link().
  const bool crosses =
      stat(shm, &a) == 0 && stat(dir.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  // An occupied name is refused whether link() or the exclusive open of the copy meets it.
  EXPECT_EQ(move_to_new_name(other, dir.file("taken")), EEXIST);
  EXPECT_EQ(move_to_new_name(other, dir.file("copied")), 0);
  EXPECT_EQ(test::read_file(dir.file("copied")), std::string(200000, 'x'));
  ASSERT_EQ(stat(dir.file("copied").c_str(), &b), 0);
  // The copy is a new file, so its mode must be carried over; 0640 passes a umask of 022
  // unchanged.
  EXPECT_EQ(b.st_mode & 0777, 0640u);
  EXPECT_FALSE(test::file_exists(other));
  // Succeeds only because the move has emptied the directory.
  rmdir(shm);
  // Skipping comes last, so the checks above have run in any case; it only reports that the copy
  // was not exercised.
  if (!crosses) GTEST_SKIP() << "/dev/shm is on the same file system here";
}

TEST(RemoveTree, RemovesEverythingBelowAndFollowsNoLink) {
  TempDir dir, outside;
  test::write_file(outside.file("victim"), "precious");
  const std::string top = dir.file("top");
  ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0700), 0);
  test::write_file(top + "/sub/file", "x");
  // Following this link would empty the outside directory; the link itself has to go instead.
  ASSERT_EQ(symlink(outside.path().c_str(), (top + "/sub/link").c_str()), 0);
  // A FIFO has to be unlinked without being opened, since opening one to read can wait for a
  // writer.
  ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0600), 0);
  remove_tree(top);
  EXPECT_FALSE(test::file_exists(top));
  EXPECT_EQ(test::read_file(outside.file("victim")), "precious");
}

}  // namespace
}  // namespace rikkan::os
