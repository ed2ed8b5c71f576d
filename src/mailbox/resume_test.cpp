/*
 * Checks the record that remembers how far a mailbox was read: reading it, writing it, deciding
 * which mailboxes it applies to, and comparing time stamps. Tests that need files make them in
 * temporary directories, so cases do not see each other's records. The write tests read their own
 * output back through read_resume_state, which ties the two formats together. The reading and
 * tracking tables also fix what happens with damaged records, missing files and names that differ
 * only in letter case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace rikkan {
namespace {

using test::TempDir;
using test::write_file;

TEST(ReadResumeStateTest, TableOfRecords) {
  struct Case {
    const char* label;
    std::optional<std::string> file;  // nullopt: no RIKKAN.DAT
    const char* mailbox;
    int last_read;
    uint16_t date, time;
  };
  // Start values that show which fields were read.
  const uint16_t kDate0 = 0x1111, kTime0 = 0x2222;
  // The fields are read from left to right and the name is compared last. A record for another
  // mailbox therefore gives -1 but still fills the stamp, while a bad date leaves both stamp
  // fields at their start values.
  const std::vector<Case> cases = {
      {"whole record", "MAIL.TXT/5/2a21/6b3c\r\n", "MAIL.TXT", 5, 0x2a21, 0x6b3c},
      {"mailbox with a directory", "MAIL.TXT/5/2a21/6b3c\r\n", "/home/u/mail/MAIL.TXT", 5, 0x2a21,
       0x6b3c},
      {"letter case ignored", "MAIL.TXT/5/2a21/6b3c\r\n", "mail.txt", 5, 0x2a21, 0x6b3c},
      {"name compared over the mailbox name only", "MAIL.TXT/5/1/2\r\n", "MAIL", 5, 1, 2},
      {"record for another mailbox keeps the stamp", "MAIL.TXT/5/2a21/6b3c\r\n", "OTHER.TXT", -1,
       0x2a21, 0x6b3c},
      {"zero count", "MAIL.TXT/0/1/2\r\n", "MAIL.TXT", 0, 1, 2},
      {"negative count", "MAIL.TXT/-3/1/2\r\n", "MAIL.TXT", -3, 1, 2},
      {"capital hex and no line feed", "MAIL.TXT/9/2A21/6B3C", "MAIL.TXT", 9, 0x2a21, 0x6b3c},
      {"no slash", "MAIL.TXT 5 1 2\r\n", "MAIL.TXT", -1, kDate0, kTime0},
      {"nothing after the slash", "MAIL.TXT/\r\n", "MAIL.TXT", -1, kDate0, kTime0},
      {"count only", "MAIL.TXT/7\r\n", "MAIL.TXT", 7, kDate0, kTime0},
      {"bad date stops the reading", "MAIL.TXT/7/zz/3\r\n", "MAIL.TXT", 7, kDate0, kTime0},
      {"bad count reads nothing", "MAIL.TXT/x/1/2\r\n", "MAIL.TXT", 0, kDate0, kTime0},
      {"empty file", "", "MAIL.TXT", -1, kDate0, kTime0},
      {"no file", std::nullopt, "MAIL.TXT", -1, kDate0, kTime0},
      {"only the first line", "MAIL.TXT/4/5/6\r\nMAIL.TXT/8/9/a\r\n", "MAIL.TXT", 4, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so that the "no file" case cannot find the record of an
    // earlier one.
    TempDir dir;
    const std::string path = dir.file(kResumeFileName);
    if (c.file) write_file(path, *c.file);
    // Starting at 0 and not -1 tells two outcomes apart: a bad count leaves the 0 untouched, while
    // a record that is missing or has no usable slash sets -1.
    int last_read = 0;
    os::DosStamp stamp{kDate0, kTime0};
    read_resume_state(path, c.mailbox, &last_read, &stamp);
    EXPECT_EQ(last_read, c.last_read);
    EXPECT_EQ(stamp.date, c.date);
    EXPECT_EQ(stamp.time, c.time);
  }
}

TEST(WriteResumeStateTest, WritesOneDosLineAndReadsBack) {
  TempDir dir;
  const std::string path = dir.file(kResumeFileName);
  // An older record is in place first, so the test also shows that writing replaces the file and
  // does not append to it.
  write_file(path, "OLD.TXT/1/1/1\r\n");
  ASSERT_TRUE(
      write_resume_state(path, "/var/mail/MAIL.TXT", 12, os::DosStamp{0x2a21, 0x6b3c}).ok());
  // The directory of the mailbox argument is dropped, the stamp is in hexadecimal without leading
  // 0x, and the single line feed that the writer is given ends up as \r\n.
  EXPECT_EQ(test::read_file(path), "MAIL.TXT/12/2a21/6b3c\r\n");
  int last_read = 0;
  os::DosStamp stamp;
  read_resume_state(path, "MAIL.TXT", &last_read, &stamp);
  EXPECT_EQ(last_read, 12);
  EXPECT_EQ(stamp.date, 0x2a21);
  EXPECT_EQ(stamp.time, 0x6b3c);
}

// RIKKAN.DAT's line is longer than any piece for a long mailbox name.
TEST(WriteResumeStateTest, ARecordOfAnyNameLengthReadsBack) {
  for (size_t length : {size_t{100}, size_t{120}, size_t{200}, size_t{1000}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string path = dir.file(kResumeFileName);
    // The name is 4 characters longer than length, up to 1004. Only the numbers pass through the
    // writer's 64-byte buffer; the name is put out separately and whole.
    const std::string name = std::string(length, 'm') + ".TXT";
    ASSERT_TRUE(
        write_resume_state(path, "/var/mail/" + name, 12, os::DosStamp{0x2a21, 0x6b3c}).ok());
    int last_read = 0;
    os::DosStamp stamp;
    read_resume_state(path, name, &last_read, &stamp);
    EXPECT_EQ(last_read, 12);
    EXPECT_EQ(stamp.date, 0x2a21);
    EXPECT_EQ(stamp.time, 0x6b3c);
  }
}

TEST(WriteResumeStateTest, FailsQuietlyWhereNoFileCanBeMade) {
  TempDir dir;
  // The folder "missing" does not exist and write_resume_state does not make it. Making the
  // program directory is the work of prepare_program_dir, called beforehand.
  const std::string path = dir.file("missing/" + std::string(kResumeFileName));
  EXPECT_FALSE(write_resume_state(path, "MAIL.TXT", 3, os::DosStamp{1, 2}).ok());
  EXPECT_FALSE(test::file_exists(path));
}

TEST(IsTrackedMailboxTest, TableOfSettings) {
  TempDir dir;
  TempDir other;
  const std::string d = dir.path();
  // Serves two cases: a step in the path "sub/../IN.TXT", and a directory that the pattern "*"
  // must not report as a mailbox.
  mkdir((d + "/sub").c_str(), 0700);
  for (const char* name : {"IN.TXT", "IN.LOG", ".HIDDEN.TXT"}) write_file(dir.file(name), "x");
  // The same name as in dir, so only the comparison of directories can reject the case with
  // another directory.
  write_file(other.file("IN.TXT"), "x");
  struct Case {
    const char* label;
    std::string mailbox;
    std::string dat_update_file;
    bool tracked;
  };
  // Two cases succeed without a search for files. Equal bare names match before the path is made
  // absolute, so the mailbox need not exist. An exact path matches before the pattern is tried,
  // which is how the hidden file is accepted although "*.TXT" does not find it.
  const std::vector<Case> cases = {
      {"no setting: every mailbox", d + "/IN.LOG", "", true},
      {"same bare name, letter case ignored, need not exist", "in.txt", "IN.TXT", true},
      {"pattern without a directory", d + "/IN.TXT", "*.TXT", true},
      {"pattern without a directory, other extension", d + "/IN.LOG", "*.TXT", false},
      {"pattern letter case ignored", d + "/IN.TXT", "*.txt", true},
      {"bare name found in the mailbox's directory", d + "/IN.TXT", "in.txt", true},
      {"pattern with a directory", d + "/IN.TXT", d + "/*.TXT", true},
      {"pattern with another directory", other.path() + "/IN.TXT", d + "/*.TXT", false},
      {"exact path", d + "/IN.TXT", d + "/IN.TXT", true},
      {"dot and dot-dot resolved", d + "/sub/../IN.TXT", d + "/IN.TXT", true},
      {"missing mailbox is not found", d + "/NONE.TXT", "*.TXT", false},
      {"hidden file is not found by a pattern", d + "/.HIDDEN.TXT", "*.TXT", false},
      {"hidden file by its exact path", d + "/.HIDDEN.TXT", d + "/.HIDDEN.TXT", true},
      {"directory is not a mailbox", d + "/sub", "*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_tracked_mailbox(c.mailbox, c.dat_update_file), c.tracked);
  }
}

// The time counts only when the dates are equal, so {2, 0} is later than {1, 0xFFFF}. Equal stamps
// are not later. The values with 0x8000 would be negative as signed 16-bit numbers and would turn
// the order round.
TEST(DosStampLaterTest, DatesFirstThenTimesUnsigned) {
  struct Case {
    os::DosStamp a, b;
    bool later;
  } cases[] = {
      {{2, 0}, {1, 0xFFFF}, true},  {{1, 5}, {1, 4}, true},           {{1, 4}, {1, 4}, false},
      {{1, 0xFFFF}, {2, 0}, false}, {{0x8000, 0}, {0x7FFF, 0}, true}, {{1, 0x8000}, {1, 1}, true},
      {{1, 1}, {0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_stamp_later(c.a, c.b), c.later)
        << c.a.date << "/" << c.a.time << " vs " << c.b.date << "/" << c.b.time;
  }
}

}  // namespace
}  // namespace rikkan
