// The address book and the clip files when writing them fails: a full disk
// (a file size limit in a child process) and a process killed part way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/session.h"
#include "tools/tools.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::write_file;

const std::string kMail = crlf(
    "From: Taro Yamada <taro@example.jp>\n"
    "Subject: hello\n"
    "\n"
    "body\n");

// Forks and runs body in the child, turning its result into the exit status: 0 for true, 1 for
// false or for an exception. The parent gets the pid back at once and has to reap it with waitpid,
// so a caller can kill the child while body is still running.
pid_t start_child(const std::function<bool()>& body, rlim_t file_size_limit) {
  pid_t pid = fork();
  if (pid == 0) {
    // The limit is set in the child alone, so the parent can go on writing its own files. SIGXFSZ
    // has to be ignored as well, because its default action ends the process before the failed
    // write could return an error.
    if (file_size_limit != RLIM_INFINITY) {
      // A write past the limit fails with EFBIG, as on a full disk.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);  // no test clean-up in the child
  }
  return pid;
}

// Runs body in a child process; true when it returned true.
bool in_child(const std::function<bool()>& body, rlim_t file_size_limit = RLIM_INFINITY) {
  pid_t pid = start_child(body, file_size_limit);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status of its own and counts as false, just like one
  // that returned false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the command until the keys run out at the error message; true when
// the message is on row 24.
bool fails_with(test::Session& s, const std::function<void()>& command, const char* utf8) {
  // The expected way out is the exception: the command waits at its error message, the key script
  // is empty and the wait throws std::runtime_error. A command that returns normally falls through
  // to the failure below, even if it reported an error value.
  try {
    command();
  } catch (const std::runtime_error&) {
    if (s.con.row_text(24).find(utf8) != std::string::npos) return true;
  }
  // This runs in the child, whose test results never reach the parent, so the screen is printed to
  // stderr to show what was there instead of the message.
  std::fprintf(stderr, "%s", s.con.dump().c_str());
  return false;
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(ToolsOnAFullDisk, FailedAddressBookRewriteLeavesTheOldBook) {
  test::Session s;
  ASSERT_TRUE(s.open_mailbox(kMail));
  const std::string old_book = crlf("T\ttaro@example.jp\nJ\tjiro@example.jp\n");
  write_file(s.paths.address_book_path, old_book);
  const auto before = files_in(s.dir.path());
  // The keys are typed inside the child, so the parent's session is untouched, but both work on
  // the same directory and the parent can check the files afterwards. The old book has 38 bytes
  // and the limit is 42: a copy of the old book fits, while the new one, with an 18-byte name in
  // place of "T", needs 55 and fails.
  EXPECT_TRUE(in_child(
      [&] {
        s.keys.type(key_code_for_char('Y'));
        s.keys.type_text("A much longer name");
        s.keys.type(kKeyRet);
        return fails_with(
            s, [&] { register_address_command(s.ctx, s.mailbox, s.index[0]); },
            u8"アドレスブックのオープンに失敗しました");
      },
      old_book.size() + 4));
  EXPECT_EQ(read_file(s.paths.address_book_path), old_book);
  auto after = files_in(s.dir.path());
  // The temporary file may stay behind, and erasing a name that is not in the set does nothing.
  // Any other new name makes the sets differ.
  after.erase(kTempFileName);
  EXPECT_EQ(after, before);
}

TEST(ToolsOnAFullDisk, FailedAddressBookAppendIsUndone) {
  struct Case {
    const char* label;
    const char* old_book;  // nullptr: no book
  };
  const Case cases[] = {{"book without the address", "J\tjiro@example.jp\r\n"},
                        {"no book", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::Session s;
    ASSERT_TRUE(s.open_mailbox(kMail));
    if (c.old_book) write_file(s.paths.address_book_path, c.old_book);
    const size_t old_size = c.old_book ? std::string(c.old_book).size() : 0;
    // The entry "Taro", TAB, address and CR LF takes 22 bytes, but only 8 fit beyond the old book.
    // The write therefore stops inside the entry, and the part already written has to go again.
    EXPECT_TRUE(in_child(
        [&] {
          s.keys.type_text("Taro");
          s.keys.type(kKeyRet);
          return fails_with(
              s, [&] { register_address_command(s.ctx, s.mailbox, s.index[0]); },
              u8"アドレスブックのオープンに失敗しました");
        },
        old_size + 8));
    if (c.old_book) {
      EXPECT_EQ(read_file(s.paths.address_book_path), c.old_book);
    } else {
      // With no book at the start, undoing means that not even an empty file remains.
      EXPECT_FALSE(test::file_exists(s.paths.address_book_path));
    }
  }
}

TEST(ToolsOnAFullDisk, FailedClipIsUndoneAndNeverReportedAsDone) {
  // The body alone is 20000 bytes, far over the 8192-byte limit below, so the clip starts to be
  // written and then fails in the middle.
  const std::string big_mail = crlf("Subject: big\n\n" + std::string(20000, 'x') + "\n");
  struct Case {
    const char* label;
    const char* setting;
    const char* old_clip;  // nullptr: no file
    const char* file;
  };
  const Case cases[] = {
      {"existing plain file", "CLIP.TXT", "old article\r\n", "CLIP.TXT"},
      {"new plain file", "CLIP.TXT", nullptr, "CLIP.TXT"},
      {"numbered file", "CLIP.*", nullptr, "CLIP.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::Session s;
    ASSERT_TRUE(s.open_mailbox(big_mail));
    const std::string path = s.dir.file(c.file);
    if (c.old_clip) write_file(path, c.old_clip);
    EXPECT_TRUE(in_child(
        [&] {
          return fails_with(
              s,
              [&] {
                // Any result but -1 would report a clip that was not made. The logic_error is not
                // caught by fails_with, only by start_child, which turns it into exit status 1.
                if (clip_command(s.ctx, s.mailbox, s.index[0], s.dir.file(c.setting)) != -1) {
                  throw std::logic_error("clipped");
                }
              },
              u8"クリップファイルに書き込めません！");
        },
        8192));
    if (c.old_clip) {
      EXPECT_EQ(read_file(path), c.old_clip);
    } else {
      EXPECT_FALSE(test::file_exists(path));
    }
  }
}

// A book of many lines in which the address stands now and then.
std::string large_book(const std::string& name) {
  std::string book;
  for (int i = 0; i < 100000; ++i) {
    if (i % 1000 == 0) {
      book += name + "\ttaro@example.jp\r\n";
    } else {
      book += "Person " + std::to_string(i) + "\tperson" + std::to_string(i) + "@example.jp\r\n";
    }
  }
  return book;
}

TEST(ToolsKilled, AddressBookRewriteKilledAtAnyMomentLeavesAWholeBook) {
  const std::string old_book = large_book("Old");
  const std::string new_book = large_book("New name");
  test::Session s;
  ASSERT_TRUE(s.open_mailbox(kMail));
  auto rewrite = [&] {
    // A file offset shared with the parent would move under the reader.
    if (!s.mailbox.open(s.mailbox_path)) return false;
    s.keys.type(key_code_for_char('Y'));
    s.keys.type_text("New name");
    s.keys.type({kKeyRet, kKeySpace});
    register_address_command(s.ctx, s.mailbox, s.index[0]);
    return true;
  };

  write_file(s.paths.address_book_path, old_book);
  auto start = std::chrono::steady_clock::now();
  // One undisturbed run first: it proves that the rewrite ends in exactly new_book, and its
  // duration gives the range for the kill moments below.
  ASSERT_TRUE(in_child(rewrite));
  auto full_run = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(read_file(s.paths.address_book_path), new_book);

  // The seed is printed with a failure, so the same sequence of moments can be tried again,
  // although the scheduling of the child still varies.
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(full_run).count());
  // Taken after the full run, so that files which a completed rewrite leaves are not counted as
  // traces of a kill.
  const auto before = files_in(s.dir.path());
  int while_writing = 0, with_old = 0, with_new = 0;
  for (int round = 0; round < 20; ++round) {
    write_file(s.paths.address_book_path, old_book);
    pid_t pid = start_child(rewrite, RLIM_INFINITY);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    // The child may have finished already. Until waitpid reaps it, its pid stays taken, so the
    // signal cannot hit another process. The book is read only after waitpid, when the child can
    // no longer write.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string book = read_file(s.paths.address_book_path);
    ASSERT_TRUE(book == old_book || book == new_book)
        << "round " << round << ": " << book.size() << " bytes";
    (book == old_book ? with_old : with_new)++;
    // What a kill leaves beside the book is the unfinished new one.
    for (const std::string& name : files_in(s.dir.path())) {
      // files_in has collected the names beforehand, so removing a file does not disturb the loop.
      // Without the removal, the leftover would be counted again in the next round.
      if (before.count(name) == 0) {
        ++while_writing;
        std::filesystem::remove(s.dir.file(name));
      }
    }
  }
  // Timing decides the counts, so they are shown, not asserted.
  std::printf("killed: %d with the old book (%d of them while writing), %d with the new\n",
              with_old, while_writing, with_new);
}

}  // namespace
}  // namespace rikkan
