// Faults on every file the program writes, as a table of path x fault ->
// outcome. Each run happens in a child process (so that a file-size limit, a
// dropped privilege or a SIGKILL hits only it); the files afterwards must be
// the old ones or the new ones, whole, and a failure must be reported and
// never shown as a success.
//
//   full disk          RLIMIT_FSIZE halfway through the new bytes (the
//                      program's own signal manners, none set here): old
//                      files, a failure message
//   missing directory  the file's directory is gone: no file, a failure
//                      message
//   not a directory    the file's directory is a regular file: old files, a
//                      failure message
//   read-only          the directory and its files cannot be written (as root
//                      the child runs as nobody): old files, a failure message
//   killed             SIGKILL at a random moment of a large write, repeated:
//                      old files or new files
//
// A failure leaves no scratch file; a kill may, and the next write of the
// same file removes it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "compose/compose.h"
#include "support/session.h"
#include "tools/tools.h"

namespace rikkan::test {
namespace {

enum class Fault { kNone, kFullDisk, kMissingDirectory, kNoDirectory, kReadOnly, kKill };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::kNone:
      return "none";
    case Fault::kFullDisk:
      return "full disk";
    case Fault::kMissingDirectory:
      return "missing directory";
    case Fault::kNoDirectory:
      return "not a directory";
    case Fault::kReadOnly:
      return "read-only";
    case Fault::kKill:
      return "killed";
  }
  return "?";
}

// A mail or article of about `size` bytes of DOS text.
std::string body_text(size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) {
    text += "Line " + std::to_string(n) + " of a long text, to make the write take its time.\r\n";
  }
  return text;
}

std::string article(size_t size) {
  return "From: Sender <sender@example.com>\r\nSubject: fault\r\n\r\n" + body_text(size);
}

// One file the program writes and the command that writes it. `out` is the
// directory it writes into; the rest of the run's files are elsewhere.
struct WritePath {
  const char* name;
  // Writes the old files into out and the command's input into the session.
  std::function<void(Session& s, const std::string& out, size_t size)> setup;
  // Runs the command (in the child).
  std::function<void(Session& s)> run;
  // Text shown on success (UTF-8); empty for a path that reports nothing.
  const char* success;
  // Texts one of which a failure shows (UTF-8); none for a silent path.
  std::vector<const char*> failures;
};

const std::vector<WritePath>& write_paths() {
  static const std::vector<WritePath> paths = {
      {"send file",
       [](Session& s, const std::string& out, size_t size) {
         s.settings.upfile = out + "/SEND.TXT";
         write_file(s.settings.upfile, "To: a@b\r\n\r\nold mail\r\n\x18\r\nTo: c@d\r\n\r\nold\r\n");
         write_file(s.paths.temp_path, "To: x@y\r\nSubject: new\r\n\r\n" + body_text(size));
       },
       [](Session& s) {
         s.keys.type({key('y'), kKeySpace});
         save_outgoing(s.ctx);
       },
       u8"送信メールを保存しました",
       {u8"失敗しました", u8"できません"}},
      {"numbered send file",
       [](Session& s, const std::string& out, size_t size) {
         s.settings.upfile = out + "/S*.TXT";
         write_file(out + "/S001.TXT", "To: a@b\r\n\r\nold mail\r\n");
         write_file(s.paths.temp_path, "To: x@y\r\nSubject: new\r\n\r\n" + body_text(size));
       },
       [](Session& s) {
         s.keys.type({key('y'), kKeySpace});
         save_outgoing(s.ctx);
       },
       u8"送信メールを保存しました",
       {u8"失敗しました", u8"できません", u8"Permission denied", u8"Not a directory"}},
      {"clip file",
       [](Session& s, const std::string& out, size_t size) {
         s.settings.clipfile1 = out + "/CLIP.TXT";
         write_file(s.settings.clipfile1, "From: old\r\nSubject: old\r\n\r\nold clip\r\n");
         s.open_mailbox(article(size));
       },
       [](Session& s) {
         s.keys.type(kKeySpace);
         clip_command(s.ctx, s.mailbox, 0, s.settings.clipfile1);
       },
       u8"クリップしました",
       {u8"失敗しました", u8"出来ません", u8"書き込めません"}},
      {"numbered clip file",
       [](Session& s, const std::string& out, size_t size) {
         s.settings.clipfile1 = out + "/CLIP.*";
         write_file(out + "/CLIP.000", "From: old\r\nSubject: old\r\n\r\nold clip\r\n");
         s.open_mailbox(article(size));
       },
       [](Session& s) {
         s.keys.type(kKeySpace);
         clip_command(s.ctx, s.mailbox, 0, s.settings.clipfile1);
       },
       u8"クリップしました",
       {u8"失敗しました", u8"出来ません", u8"書き込めません"}},
      {"address book append",
       [](Session& s, const std::string& out, size_t size) {
         s.paths.address_book_path = out + "/ADDRESS.DAT";
         std::string book;
         for (size_t n = 0; book.size() < size; ++n) {
           book += "Name " + std::to_string(n) + "\tuser" + std::to_string(n) + "@example.com\r\n";
         }
         write_file(s.paths.address_book_path, book);
         s.open_mailbox(article(100));
       },
       [](Session& s) {
         s.keys.type_text("Sender");
         s.keys.type({kKeyRet, kKeySpace});
         register_address_command(s.ctx, s.mailbox, 0);
       },
       u8"アドレスブックに登録しました",
       {u8"失敗しました"}},
      {"address book rewrite",
       [](Session& s, const std::string& out, size_t size) {
         s.paths.address_book_path = out + "/ADDRESS.DAT";
         std::string book = "Old name\tsender@example.com\r\n";
         for (size_t n = 0; book.size() < size; ++n) {
           book += "Name " + std::to_string(n) + "\tuser" + std::to_string(n) + "@example.com\r\n";
         }
         book += "Old again\t sender@example.com\r\n";
         write_file(s.paths.address_book_path, book);
         s.open_mailbox(article(100));
       },
       [](Session& s) {
         s.keys.type(key('y'));
         s.keys.type_text("New name");
         s.keys.type({kKeyRet, kKeySpace});
         register_address_command(s.ctx, s.mailbox, 0);
       },
       u8"アドレスブックに登録しました",
       {u8"失敗しました"}},
      {"RIKKAN.DAT",
       [](Session& s, const std::string& out, size_t) {
         s.paths.resume_path = out + "/RIKKAN.DAT";
         write_file(s.paths.resume_path, "MAIL.TXT/3/5a21/7c3e\r\n");
       },
       [](Session& s) {
         // Silent by design: a record that cannot be written is passed over.
         write_resume_state(s.paths.resume_path, "MAIL.TXT", 12, os::DosStamp{0x5a22, 0x1234}).ok();
       },
       "",
       {}},
      {"reply in the temporary file",
       [](Session& s, const std::string& out, size_t size) {
         // The editor leaves a copy of what it was given in the input directory.
         s.settings.editor = "cp -t " + s.paths.temp_path.substr(0, s.paths.temp_path.rfind('/'));
         s.settings.upfile = s.dir.file("SEND.TXT");
         s.paths.temp_path = out + "/" + kTempFileName;
         s.open_mailbox(article(size));
       },
       [](Session& s) {
         s.keys.type(kKeySpace);
         reply_command(s.ctx, s.mailbox, 0, 1);
       },
       "",
       {u8"テンポラリファイル"}},
      {"temporary file",
       [](Session& s, const std::string& out, size_t size) {
         // The decoder leaves a copy of what it was given in the input directory.
         s.settings.decoder = "cp -t " + s.paths.temp_path.substr(0, s.paths.temp_path.rfind('/'));
         s.paths.temp_path = out + "/" + kTempFileName;
         s.open_mailbox(article(size));
       },
       [](Session& s) {
         // A failure shows its message before the decoder's prompt: two keys.
         s.keys.type({kKeySpace, kKeySpace});
         decode_command(s.ctx, s.mailbox, 0);
       },
       "",
       {u8"テンポラリファイル作成に失敗しました"}},
  };
  return paths;
}

// Every regular file of a directory, by name.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      files[name] = read_file(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// Waits until no one holds a lock on the files of dir, as a mail system that
// locks the send file would before it reads.
void wait_for_locks(const std::string& dir) {
  for (const auto& f : snapshot(dir)) {
    const int fd = open((dir + "/" + f.first).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    flock(fd, LOCK_EX);
    close(fd);
  }
}

bool is_scratch_name(const std::string& n) {
  return n[0] == '.' && n.find(".rikkan-") != std::string::npos;
}

// Scratch names a replacement leaves when it is killed before its rename
// (.NAME.rikkan-XXXXXX): not the file itself, so not part of the outcome.
void drop_scratch_names(std::map<std::string, std::string>& files) {
  for (auto it = files.begin(); it != files.end();) {
    it = is_scratch_name(it->first) ? files.erase(it) : std::next(it);
  }
}

struct ChildResult {
  std::string shown;  // screen, plain output and streams, UTF-8
  int status = 0;
  double seconds = 0;
  bool killed = false;
};

// Runs the path's command in a child with the fault applied. kill_after_us
// >= 0 sends SIGKILL after that many microseconds.
ChildResult run_in_child(Session& s, const WritePath& path, Fault fault, int64_t fsize_limit,
                         int64_t kill_after_us = -1) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    if (fault == Fault::kFullDisk) {
      rlimit limit{static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (fault == Fault::kReadOnly && geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        _exit(99);
    }
    int code = 0;
    try {
      path.run(s);
    } catch (const std::runtime_error&) {
      code = 3;  // the command waited for more keys than a run takes
    }
    const std::string shown =
        s.con.dump() + s.keys.plain_output() + s.keys.stream_output(1) + s.keys.stream_output(2);
    ssize_t ignored = write(pipe_fds[1], shown.data(), shown.size());
    (void)ignored;
    _exit(code);
  }
  close(pipe_fds[1]);
  ChildResult r;
  if (kill_after_us >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    kill(pid, SIGKILL);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) r.shown.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  waitpid(pid, &r.status, 0);
  r.killed = WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

constexpr const char* kNotADirectory = "a file, not a directory\n";

// One path in a fresh session, its output directory prepared for the fault.
struct Scene {
  Session s;
  std::string out;
  std::map<std::string, std::string> old_files;

  Scene(const WritePath& path, Fault fault, size_t size) {
    // Inputs live in a directory every user may use; the run writes into out.
    const std::string inputs = s.dir.file("in");
    mkdir(inputs.c_str(), 0777);
    chmod(inputs.c_str(), 0777);
    chmod(s.dir.path().c_str(), 0755);
    s.paths.temp_path = inputs + "/" + kTempFileName;
    s.paths.address_book_path = inputs + "/" + kAddressBookName;
    s.paths.resume_path = inputs + "/" + kResumeFileName;
    out = s.dir.file("out");
    mkdir(out.c_str(), 0755);
    path.setup(s, out, size);
    chmod(s.mailbox_path.c_str(), 0644);
    chmod(s.paths.temp_path.c_str(), 0666);
    old_files = snapshot(out);
    if (fault == Fault::kMissingDirectory || fault == Fault::kNoDirectory) {
      rename(out.c_str(), s.dir.file("out-moved").c_str());
      old_files.clear();
    }
    if (fault == Fault::kNoDirectory) {
      // The directory becomes a regular file: every path below it is ENOTDIR.
      write_file(out, kNotADirectory);
    }
    if (fault == Fault::kReadOnly) {
      for (const auto& f : old_files) chmod((out + "/" + f.first).c_str(), 0444);
      chmod(out.c_str(), 0555);
    }
  }
  ~Scene() { chmod(out.c_str(), 0755); }

  // Whatever the run left where it writes (nothing but the file itself when
  // the directory is a regular file).
  std::map<std::string, std::string> after(Fault fault) const {
    if (fault == Fault::kNoDirectory) {
      EXPECT_EQ(read_file(out), kNotADirectory);
      return {};
    }
    // A missing directory stays missing: nothing is made in its place.
    return snapshot(out);
  }
};

std::string describe(const std::map<std::string, std::string>& files) {
  std::string d;
  for (const auto& f : files) d += f.first + " (" + std::to_string(f.second.size()) + " bytes) ";
  return d.empty() ? "no files" : d;
}

bool contains(const std::string& shown, const char* text) {
  return *text != '\0' && shown.find(text) != std::string::npos;
}

// The files a run leaves when nothing goes wrong, and how long it takes.
struct Baseline {
  std::map<std::string, std::string> old_files, new_files;
  double seconds = 0;
};

Baseline baseline(const WritePath& path, size_t size) {
  Scene scene(path, Fault::kNone, size);
  const ChildResult r = run_in_child(scene.s, path, Fault::kNone, 0);
  Baseline b;
  b.old_files = scene.old_files;
  b.new_files = snapshot(scene.out);
  b.seconds = r.seconds;
  EXPECT_EQ(r.status, 0) << path.name << ": " << r.shown;
  if (*path.success) {
    EXPECT_TRUE(contains(r.shown, path.success)) << path.name << ": " << r.shown;
  }
  EXPECT_NE(b.new_files, b.old_files) << path.name << ": nothing written";
  return b;
}

// The largest file of a snapshot that changed, old size and new size: where
// the file-size limit goes.
int64_t halfway_limit(const Baseline& b) {
  int64_t limit = 1;
  for (const auto& [name, bytes] : b.new_files) {
    auto old = b.old_files.find(name);
    if (old != b.old_files.end() && old->second == bytes) continue;
    const int64_t before = old == b.old_files.end() ? 0 : static_cast<int64_t>(old->second.size());
    const int64_t after = static_cast<int64_t>(bytes.size());
    // An append keeps the old bytes: the limit cuts the new ones in half.
    const bool append =
        old != b.old_files.end() && bytes.compare(0, old->second.size(), old->second) == 0;
    limit = std::max(limit, append ? before + (after - before) / 2 : after / 2);
  }
  return limit;
}

bool can_make_read_only() {
  return geteuid() != 0 || getpwnam("nobody") != nullptr;
}

// A send or clip file that an append creates is seen only whole: a kill before
// commit() must not leave an empty or half file under its name for the mail
// system to send.
TEST(NewFileAppend, AppearsUnderItsNameOnlyWholeAtCommit) {
  TempDir dir;
  const std::string path = dir.file("S001.TXT");
  os::FileAppend append;
  ASSERT_TRUE(append.begin(path));
  EXPECT_FALSE(append.existed());
  append.out().write("To: x@y\n\nmail\n");
  EXPECT_FALSE(file_exists(path)) << "the new file is visible before commit";
  ASSERT_TRUE(append.commit());
  EXPECT_EQ(read_file(path), "To: x@y\r\n\r\nmail\r\n");
  EXPECT_EQ(snapshot(dir.path()).size(), 1u) << describe(snapshot(dir.path()));

  // A name another program took meanwhile is left to it, and nothing stays behind.
  const std::string taken = dir.file("S002.TXT");
  os::FileAppend late;
  ASSERT_TRUE(late.begin(taken));
  write_file(taken, "theirs");
  late.out().write("mine\n");
  EXPECT_FALSE(late.commit());
  EXPECT_EQ(read_file(taken), "theirs");
  os::FileAppend dropped;
  ASSERT_TRUE(dropped.begin(dir.file("S003.TXT")));
  dropped.out().write("mine\n");
  dropped.abort();
  EXPECT_EQ(snapshot(dir.path()).size(), 2u) << describe(snapshot(dir.path()));
}

class WritePathFaults : public ::testing::TestWithParam<size_t> {};

TEST_P(WritePathFaults, FailuresLeaveTheOldFilesAndAreReported) {
  const WritePath& path = write_paths()[GetParam()];
  constexpr size_t kSize = 64 * 1024;
  const Baseline b = baseline(path, kSize);
  for (Fault fault :
       {Fault::kFullDisk, Fault::kMissingDirectory, Fault::kNoDirectory, Fault::kReadOnly}) {
    if (fault == Fault::kReadOnly && !can_make_read_only()) {
      // The last fault of the loop: the ones before it have been checked.
      GTEST_SKIP() << "no user 'nobody' to drop to: a read-only directory cannot be made as root";
    }
    SCOPED_TRACE(std::string(path.name) + " x " + fault_name(fault));
    Scene scene(path, fault, kSize);
    const ChildResult r = run_in_child(scene.s, path, fault, halfway_limit(b));
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.shown;
    std::map<std::string, std::string> after = scene.after(fault);
    const bool scratch = std::string(path.name).find("temporary file") != std::string::npos;
    if (scratch) {
      // The scratch file may keep what was written: nothing uses it (below).
      after.erase(kTempFileName);
    }
    EXPECT_TRUE(after == scene.old_files)
        << "left " << describe(after) << ", was " << describe(scene.old_files) << "\n"
        << r.shown;
    EXPECT_FALSE(contains(r.shown, path.success)) << "success shown for a failed write:\n"
                                                  << r.shown;
    std::string message = "nothing (a silent path)";
    if (!path.failures.empty()) {
      bool reported = false;
      for (const char* text : path.failures) {
        const size_t at = r.shown.find(text);
        if (at == std::string::npos || reported) continue;
        reported = true;
        // The message alone: from after the text or blanks before it to its end.
        size_t begin = r.shown.rfind('\n', at) + 1;
        const size_t blanks = r.shown.rfind("  ", at);
        if (blanks != std::string::npos && blanks + 2 > begin) begin = blanks + 2;
        size_t end = std::min(r.shown.find('\n', at), r.shown.find("Hit Any Key!", at));
        message = r.shown.substr(begin, end == std::string::npos ? end : end - begin);
        message.erase(0, message.find_first_not_of(' '));
      }
      EXPECT_TRUE(reported) << "no failure message:\n" << r.shown;
    }
    // The table's row: what the user was told.
    printf("[ faults   ] %s x %s: old files kept, shown: %s\n", path.name, fault_name(fault),
           message.c_str());
    if (scratch) {
      // The editor or decoder never runs on a temporary file not written whole.
      EXPECT_FALSE(file_exists(scene.s.dir.file("in") + "/" + kTempFileName)) << "program ran";
    }
  }
}

TEST_P(WritePathFaults, AKillAtAnyMomentLeavesOldOrNewFiles) {
  const WritePath& path = write_paths()[GetParam()];
  if (std::string(path.name).find("temporary file") != std::string::npos) {
    GTEST_SKIP() << "the scratch file has no old contents to keep; a decoder never sees it half "
                    "written (the kill ends the program before it runs)";
  }
  constexpr size_t kSize = 8 * 1024 * 1024;
  // RIKKAN_FAULT_ROUNDS raises the number of kills for a longer run.
  const char* rounds_env = getenv("RIKKAN_FAULT_ROUNDS");
  const int kRounds = rounds_env && atoi(rounds_env) > 0 ? atoi(rounds_env) : 10;
  const Baseline b = baseline(path, kSize);
  std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919u + 17u);
  std::uniform_int_distribution<int64_t> when(0, static_cast<int64_t>(b.seconds * 1.2e6));
  int old_count = 0, new_count = 0;
  for (int round = 0; round < kRounds; ++round) {
    Scene scene(path, Fault::kNone, kSize);
    const int64_t at = when(random);
    run_in_child(scene.s, path, Fault::kKill, 0, at);
    wait_for_locks(scene.out);
    std::map<std::string, std::string> after = snapshot(scene.out);
    drop_scratch_names(after);
    if (after == b.old_files) {
      ++old_count;
    } else if (after == b.new_files) {
      ++new_count;
    } else {
      ADD_FAILURE() << path.name << ": killed after " << at << " us: left " << describe(after)
                    << ", neither the old " << describe(b.old_files) << " nor the new "
                    << describe(b.new_files);
    }
  }
  RecordProperty("old", old_count);
  RecordProperty("new", new_count);
  printf("[ faults   ] %s killed %d times: %d left the old files, %d the new ones\n", path.name,
         kRounds, old_count, new_count);
}

INSTANTIATE_TEST_SUITE_P(Paths, WritePathFaults, ::testing::Range<size_t>(0, write_paths().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string n = write_paths()[info.param].name;
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace rikkan::test
