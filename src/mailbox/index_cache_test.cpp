/*
 * Checks that an article index saved between runs gives the same result as a fresh scan, and that
 * a saved one that does not fit is passed over. start() plays one program start: a scan through a
 * KeptIndex, then save and wait. plain_scan() uses no cache and is the yardstick. Tests chain
 * several starts on one mailbox path, change the mailbox, the cache file or the cache directory in
 * between, and look at the KeptIndexUse, the saved flag and the Result. State passes from start to
 * start through files on disk, so the order of the steps matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr uint8_t kDlmt = 0x18;
// The test mailboxes take a few kilobytes, under the default least size of 1 MiB, and are written
// just before they are scanned. A least size of 0 with settle off lets them be kept all the same.
const KeptIndexOptions kAnySize{0, false};

// text_end is compared too, so a resumed scan must find the right end of the text and not just the
// right article starts.
struct Result {
  int64_t last = 0;
  int64_t subjects = 0;
  int64_t text_end = 0;
  std::vector<int64_t> offsets;
  bool operator==(const Result& o) const {
    return last == o.last && subjects == o.subjects && text_end == o.text_end &&
           offsets == o.offsets;
  }
};

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  os << "last " << r.last << " subjects " << r.subjects << " end " << r.text_end << " offsets";
  for (int64_t o : r.offsets) os << ' ' << o;
  return os;
}

Result result_of(const IndexScan& scan, const ArticleIndex& index) {
  Result r{scan.last_index, scan.subjects, index.text_end(), {}};
  for (int64_t i = 0; i < index.size(); ++i) r.offsets.push_back(index[i]);
  return r;
}

const MailboxLayout kMbox(MailboxFormat::kMbox, make_delimiter_line(kDlmt));

Result plain_scan(const std::string& path, const MailboxLayout& layout) {
  const int fd = open(path.c_str(), O_RDONLY);
  ArticleIndex index;
  const IndexScan scan = scan_mailbox_index(fd, layout, index);
  close(fd);
  return result_of(scan, index);
}
Result plain_scan(const std::string& path, uint8_t dlmt = kDlmt) {
  return plain_scan(path, MailboxLayout(make_delimiter_line(dlmt)));
}

// One start: the scan through the kept index, then its save (waited for).
struct Start {
  Result result;
  KeptIndexUse use;
  bool saved;
};
Start start(const std::string& cache_dir, const std::string& path, const MailboxLayout& layout) {
  const int fd = open(path.c_str(), O_RDONLY);
  // Declared before kept and so destroyed after it: the writer thread may read the index until
  // wait() returns, and the destructor of kept waits as well.
  ArticleIndex index;
  KeptIndex kept(cache_dir, path, kAnySize);
  const IndexScan scan = kept.scan(fd, layout, index);
  kept.save(index);
  // Waiting here lets the next start find the finished file. False stands both for nothing to
  // write, as after kWhole, and for a save that was not done.
  const bool saved = kept.wait();
  close(fd);
  return {result_of(scan, index), kept.use(), saved};
}

Start start(const std::string& cache_dir, const std::string& path, uint8_t dlmt = kDlmt) {
  return start(cache_dir, path, MailboxLayout(make_delimiter_line(dlmt)));
}

// Article i has the same bytes whichever call makes it, so articles(1, 30) + articles(31, 5)
// equals articles(1, 35). The x line has i % 7 * 40 bytes, 240 for article 6 and none for article
// 7, so the starts are unevenly spaced and a shifted offset shows.
std::string articles(int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) {
    s += "From: a" + std::to_string(i) + "@example.jp\nSubject: article " + std::to_string(i) +
         "\n\nbody line " + std::to_string(i) + "\n" + std::string(i % 7 * 40, 'x') + "\n\x18\n";
  }
  return crlf(s);
}

void append_file(const std::string& path, const std::string& bytes) {
  // Writing to the existing file keeps its inode, which a kept index needs to fit a mailbox that
  // has grown. Without O_CREAT the mailbox must already be there.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Writes the cache file back with its sum made right again.
void reseal(std::string& bytes) {
  // The sum takes the last 8 bytes and does not cover itself, so bytes must hold at least 8. With
  // a right sum, an edited field is judged on its own account instead of being hidden behind a sum
  // that fails.
  const uint64_t sum =
      kept_index_checksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8);
  memcpy(&bytes[bytes.size() - 8], &sum, 8);
}

class KeptIndexTest : public ::testing::Test {
 protected:
  // Must come first: cache and mailbox are initialised from dir.path(), and members are
  // initialised in the order they are declared.
  TempDir dir;
  std::string cache = dir.path() + "/cache/rikkan/";
  std::string mailbox = dir.path() + "/MAIL.TXT";
  // This object is built just to ask for the path; it neither scans nor saves.
  std::string cache_file() const { return KeptIndex(cache, mailbox).file_path(); }
};

TEST_F(KeptIndexTest, SecondStartTakesTheKeptIndexWhole) {
  write_file(mailbox, articles(1, 40));
  const Start first = start(cache, mailbox);
  EXPECT_EQ(first.use, KeptIndexUse::kRebuilt);
  EXPECT_TRUE(first.saved);
  EXPECT_EQ(first.result, plain_scan(mailbox));
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The limit is 2368 bytes for 40 articles, so writing out a whole 64 KiB block of the index
  // would fail here.
  ASSERT_EQ(stat(cache_file().c_str(), &st), 0);
  // 8 bytes an article and a header.
  EXPECT_LT(st.st_size, 40 * 8 + 2048);

  const Start second = start(cache, mailbox);
  EXPECT_EQ(second.use, KeptIndexUse::kWhole);
  EXPECT_FALSE(second.saved);  // nothing to write anew
  EXPECT_EQ(second.result, first.result);
}

// Mail appended is scanned from the last delimiter line on, whatever the old
// end was: a whole article, one without its delimiter line (the appended
// bytes go on with its body), a header cut short, a DOS end-of-file byte.
TEST_F(KeptIndexTest, AppendedMailIsScannedFromTheResumePoint) {
  // Thirty ended articles give a last index of 29, and five more make it 34 with 35 offsets. In
  // the second and third cases the Subject line after the last delimiter line is read by both
  // starts and must be counted once. A delimiter line straight after another stands in a header,
  // so it ends no article.
  const struct {
    const char* name;
    std::string old_text, appended;
  } cases[] = {
      {"whole articles", articles(1, 30), articles(31, 5)},
      {"open last article", articles(1, 30) + crlf("From: z\nSubject: open\n\nbody\n"),
       crlf("more body\n\x18\n") + articles(40, 2)},
      {"header cut short", articles(1, 30) + crlf("Subject: cut"), crlf(" short\n\nb\n\x18\n")},
      {"end-of-file byte", articles(1, 30) + "\x1a", articles(31, 2)},
      {"delimiter then nothing", articles(1, 30) + crlf("\x18\n"), articles(31, 2)},
      {"no delimiter at all", crlf("Subject: one\n\nlong body\n"), articles(1, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(mailbox, c.old_text);
    ASSERT_EQ(start(cache, mailbox).result, plain_scan(mailbox));
    append_file(mailbox, c.appended);
    const Start after = start(cache, mailbox);
    EXPECT_EQ(after.result, plain_scan(mailbox));
    // An old text without a delimiter line offers no point to resume from, so that case has to be
    // scanned whole.
    const bool resumable = c.old_text.find("\x18") != std::string::npos;
    EXPECT_EQ(after.use, resumable ? KeptIndexUse::kAppended : KeptIndexUse::kRebuilt);
    EXPECT_TRUE(after.saved);
    // A third start shows that the file saved after the append covers the appended mail too.
    const Start again = start(cache, mailbox);
    EXPECT_EQ(again.use, KeptIndexUse::kWhole);
    EXPECT_EQ(again.result, after.result);
    unlink(cache_file().c_str());
    unlink(mailbox.c_str());
  }
}

// The empty line at the end lets the next "From " line begin a message, while the ">From here"
// line begins none. For i = 5 the y line is empty as well, so two empty lines stand before the
// next message.
std::string messages(int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) {
    s += "From a" + std::to_string(i) + "@example.jp Mon May  1 12:00:00 2000\nFrom: a" +
         std::to_string(i) + "@example.jp\nSubject: message " + std::to_string(i) +
         "\n\nbody line " + std::to_string(i) + "\n>From here\n" + std::string(i % 5 * 30, 'y') +
         "\n\n";
  }
  return s;
}

// An mbox keeps its index too; mail appended is scanned from the last
// message's From line, as that message may have grown. The format is part
// of what must fit.
TEST_F(KeptIndexTest, AnMboxIsKeptAndScannedFromItsLastMessage) {
  // With no header field after it, this line begins no sound message, so the first scan ends
  // before it with 30 messages. The appended Subject line turns it into message 31.
  const std::string lone_from = "From z@example.jp Mon May  1 12:00:00 2000\n";
  const struct {
    const char* name;
    std::string old_text, appended;
  } cases[] = {
      {"whole messages", messages(1, 30), messages(31, 4)},
      {"the last message grows", messages(1, 30), "more of the last body\n\n" + messages(40, 1)},
      {"text before the first From line", "preamble\n\n" + messages(1, 3), messages(4, 2)},
      {"a From line whose header is still to come", messages(1, 30) + lone_from,
       "Subject: late\n\nbody\n"},
      {"CR LF lines", crlf(messages(1, 20)), crlf(messages(21, 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(mailbox, c.old_text);
    const Start first = start(cache, mailbox, kMbox);
    ASSERT_EQ(first.result, plain_scan(mailbox, kMbox));
    ASSERT_TRUE(first.saved);
    EXPECT_EQ(start(cache, mailbox, kMbox).use, KeptIndexUse::kWhole);
    append_file(mailbox, c.appended);
    const Start after = start(cache, mailbox, kMbox);
    EXPECT_EQ(after.use, KeptIndexUse::kAppended);
    EXPECT_EQ(after.result, plain_scan(mailbox, kMbox));
    const Start again = start(cache, mailbox, kMbox);
    EXPECT_EQ(again.use, KeptIndexUse::kWhole);
    EXPECT_EQ(again.result, after.result);
    // Read as the other format, the kept index does not fit.
    EXPECT_EQ(start(cache, mailbox).use, KeptIndexUse::kRebuilt);
    // A mailbox has one cache file whatever its format, so the start before this one has left no
    // mbox index to take.
    EXPECT_EQ(start(cache, mailbox, kMbox).use, KeptIndexUse::kRebuilt);
    unlink(cache_file().c_str());
    unlink(mailbox.c_str());
  }
  // No message: nothing worth keeping.
  write_file(mailbox, "no From line here\n");
  EXPECT_FALSE(start(cache, mailbox, kMbox).saved);
}

// A kept index that does not fit, or cannot be trusted, is never used: the
// start scans the whole mailbox and gets exactly what a plain scan gets.
TEST_F(KeptIndexTest, AnIndexThatDoesNotFitMeansAWholeScan) {
  const std::string other = dir.path() + "/OTHER.TXT";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    uint8_t dlmt;
  };
  // The sum is left as it is; an edit that tests something else must call reseal() itself.
  auto edit_cache = [this](const std::function<void(std::string&)>& edit) {
    std::string bytes = read_file(cache_file());
    edit(bytes);
    write_file(cache_file(), bytes);
  };
  // Counts 8-byte values back from the sum: from_end 1 is the one just before it, and 3 begins 32
  // bytes before the end of the file.
  auto set_offset = [](std::string& bytes, size_t from_end, int64_t v) {
    memcpy(&bytes[bytes.size() - 8 - 8 * from_end], &v, 8);
  };
  const Case cases[] = {
      {"cache file truncated", [&] { edit_cache([](std::string& b) { b.resize(b.size() / 2); }); },
       kDlmt},
      {"one byte of it changed", [&] { edit_cache([](std::string& b) { b[b.size() / 2] ^= 1; }); },
       kDlmt},
      {"another version",
       [&] {
         edit_cache([](std::string& b) {
           b[8] ^= 0x40;
           reseal(b);
         });
       },
       kDlmt},
      {"another format",
       [&] {
         edit_cache([](std::string& b) {
           // 2 is kMailboxFormatMbox, while the next start reads the mailbox as a delimiter one.
           b[12] = 2;
           reseal(b);
         });
       },
       kDlmt},
      {"another delimiter", [] {}, 0x19},
      {"offset past the end",
       [&] {
         edit_cache([&](std::string& b) {
           // As the last value, 2^40 keeps the offsets ascending, so a check of their order would
           // not notice it.
           set_offset(b, 1, int64_t{1} << 40);
           reseal(b);
         });
       },
       kDlmt},
      {"offsets out of order",
       [&] {
         edit_cache([&](std::string& b) {
           set_offset(b, 2, 1 << 20);
           reseal(b);
         });
       },
       kDlmt},
      {"a negative offset",
       [&] {
         edit_cache([&](std::string& b) {
           set_offset(b, 3, -5);
           reseal(b);
         });
       },
       kDlmt},
      {"the file of another mailbox",
       [&] {
         write_file(other, articles(5, 20));
         const std::string other_cache = KeptIndex(cache, other).file_path();
         // Wanted for its save: the file then renamed is sound in itself and has a right sum, but
         // belongs to another mailbox.
         start(cache, other);
         ASSERT_EQ(rename(other_cache.c_str(), cache_file().c_str()), 0);
       },
       kDlmt},
      {"mailbox shorter",
       [&] { ASSERT_EQ(truncate(mailbox.c_str(), static_cast<off_t>(articles(1, 20).size())), 0); },
       kDlmt},
      {"mailbox replaced by another file",
       [&] {
         // The first 25 articles are those of the old mailbox, so the opening bytes agree; the
         // file renamed into place has another inode.
         write_file(other, articles(1, 25) + articles(1, 3));
         ASSERT_EQ(rename(other.c_str(), mailbox.c_str()), 0);
       },
       kDlmt},
      {"mailbox rewritten in place, same size, same times",
       [&] {
         // Two articles trade places: the same bytes in all, other starts.
         struct stat st;
         ASSERT_EQ(stat(mailbox.c_str(), &st), 0);
         // Article 31 now stands before article 26. It has 120 x bytes against 200, so the article
         // after it starts 80 bytes earlier than the kept index says, while the file size and the
         // start of article 32 stay the same.
         const std::string text = articles(1, 25) + articles(31, 1) + articles(26, 1) +
                                  articles(27, 3) + articles(30, 1) + articles(32, 1);
         const int fd = open(mailbox.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
         // futimens puts back the access and modification times, but the change time cannot be set
         // and moves on with this call.
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       },
       kDlmt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(mailbox, articles(1, 32));
    ASSERT_EQ(start(cache, mailbox).use, KeptIndexUse::kRebuilt);
    // Proves that the kept index fits before it is spoilt; without this, the rebuild expected
    // below could have some other cause.
    ASSERT_EQ(start(cache, mailbox).use, KeptIndexUse::kWhole);
    c.spoil();
    const Start after = start(cache, mailbox, c.dlmt);
    EXPECT_EQ(after.use, KeptIndexUse::kRebuilt);
    EXPECT_EQ(after.result, plain_scan(mailbox, c.dlmt));
    // Written anew, it fits again.
    EXPECT_TRUE(after.saved);
    EXPECT_EQ(start(cache, mailbox, c.dlmt).use, KeptIndexUse::kWhole);
    unlink(cache_file().c_str());
    unlink(mailbox.c_str());
  }
}

// What another user may have put there is neither read nor written over: a
// symbolic link in the cache directory, a file of another owner, a cache
// directory others may write in.
TEST_F(KeptIndexTest, WhatIsNotTheUsersOwnIsLeftAlone) {
  write_file(mailbox, articles(1, 20));
  ASSERT_TRUE(start(cache, mailbox).saved);
  const std::string elsewhere = dir.path() + "/elsewhere.idx";
  ASSERT_EQ(rename(cache_file().c_str(), elsewhere.c_str()), 0);
  // The link leads to an index that would fit, so being a link is what gets it refused.
  ASSERT_EQ(symlink(elsewhere.c_str(), cache_file().c_str()), 0);
  const std::string kept_bytes = read_file(elsewhere);
  Start s = start(cache, mailbox);
  EXPECT_EQ(s.use, KeptIndexUse::kRebuilt);
  EXPECT_FALSE(s.saved);
  EXPECT_EQ(s.result, plain_scan(mailbox));
  struct stat st;
  // lstat looks at the link itself, so a save that had put a regular file in its place would show.
  ASSERT_EQ(lstat(cache_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(elsewhere), kept_bytes);
  unlink(cache_file().c_str());

  ASSERT_TRUE(start(cache, mailbox).saved);
  ASSERT_EQ(chmod(cache.c_str(), 0777), 0);
  s = start(cache, mailbox);
  EXPECT_EQ(s.use, KeptIndexUse::kRebuilt);
  EXPECT_FALSE(s.saved);
  ASSERT_EQ(chmod(cache.c_str(), 0700), 0);

  // Comes last because the skip ends the test here, and the parts above can run as any user.
  if (geteuid() != 0) GTEST_SKIP() << "another owner needs root";
  // With the mode set back the old file fits again, so the refused save has left it as it was.
  ASSERT_EQ(start(cache, mailbox).use, KeptIndexUse::kWhole);
  ASSERT_EQ(chown(cache_file().c_str(), 65534, 65534), 0);
  const std::string foreign = read_file(cache_file());
  s = start(cache, mailbox);
  EXPECT_EQ(s.use, KeptIndexUse::kRebuilt);
  EXPECT_FALSE(s.saved);
  EXPECT_EQ(read_file(cache_file()), foreign);
}

// A cache directory that cannot be made costs only the kept index; so does
// a mailbox too small, not a regular file, or changed just now.
TEST_F(KeptIndexTest, NoKeptIndexStillScans) {
  write_file(mailbox, articles(1, 10));
  write_file(dir.path() + "/file", "x");
  // A regular file stands where a directory is needed, so making the path fails even for root,
  // whom permission bits would not stop.
  const std::string blocked = dir.path() + "/file/rikkan/";
  Start s = start(blocked, mailbox);
  EXPECT_EQ(s.use, KeptIndexUse::kRebuilt);
  EXPECT_FALSE(s.saved);
  EXPECT_EQ(s.result, plain_scan(mailbox));

  const int fd = open(mailbox.c_str(), O_RDONLY);
  ArticleIndex index;
  KeptIndex small(cache, mailbox);  // the default least size
  // index is passed by reference and read inside result_of, after the scan has filled it.
  EXPECT_EQ(result_of(small.scan(fd, make_delimiter_line(kDlmt), index), index),
            plain_scan(mailbox));
  EXPECT_EQ(small.use(), KeptIndexUse::kNone);
  // A margin of one hour makes the mailbox written moments ago count as still changing, so its
  // index is not kept.
  KeptIndex fresh(cache, mailbox, {0, true, int64_t{3600} * 1000000000});
  fresh.scan(fd, make_delimiter_line(kDlmt), index);
  fresh.save(index);
  EXPECT_FALSE(fresh.wait());
  close(fd);
}

TEST(IndexCacheDir, FromTheEnvironment) {
  const char* old_cache = getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate what getenv returned; afterwards old_cache just tells
  // whether the variable was set.
  const std::string keep = old_cache ? old_cache : "";
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  EXPECT_EQ(index_cache_dir(), "/x/cache/rikkan/");
  setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  const char* home = getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(index_cache_dir(), std::string(home) + "/.cache/rikkan/");
  }
  // The environment belongs to the whole process, so it is put back for later tests, with unset
  // kept apart from empty.
  if (old_cache) {
    setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace rikkan
