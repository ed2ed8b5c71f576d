// E, "-n" and "-mailto:": the new mail and the address book selection screen.
#include <gtest/gtest.h>

#include <cstdio>

#include "compose_helpers.h"
#include "screen/screen.h"

namespace rikkan {
namespace {

using test::crlf;
using test::key;
using test::read_file;
using test::row_has;
using test::runs_out_of_keys;
using test::write_file;

std::string entry(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "Name%02d", i);
  return std::string(name) + "\tuser" + std::to_string(i) + "@example.com\n";
}

// Numbering starts at 1, so entry i is also the one the status line counts as DataNo i.
std::string book_of(int n) {
  std::string book;
  for (int i = 1; i <= n; ++i) book += entry(i);
  return book;
}

// The display text of entry i as row_text shows it (trailing spaces removed).
std::string row_of(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "Name%02d", i);
  // Six characters of name and 34 spaces put the address at column 41. This holds for i up to 99
  // only, as a longer name would need less padding.
  return std::string(name) + std::string(34, ' ') + "user" + std::to_string(i) + "@example.com";
}

// Every test starts with an editor that changes nothing and a send file name, so the temporary
// file still holds the mail as composed. No address book exists until book() writes one. Console,
// keys and settings live in s and carry over between several new_mail() calls of one test.
struct NewMailTest : ::testing::Test {
  NewMailTest() {
    test::use_idle_editor(s);
    s.settings.upfile = s.dir.file("SEND.TXT");
  }
  void book(const std::string& text) { write_file(s.paths.address_book_path, crlf(text)); }
  void new_mail(const char* address = nullptr) { new_mail_command(s.ctx, address); }
  // The To line of the outgoing mail.
  std::string to_line() {
    // Without a CR LF, find() gives npos and the whole file is returned.
    const std::string mail = read_file(s.paths.temp_path);
    return mail.substr(0, mail.find("\r\n"));
  }
  std::string status() const { return s.con.row_text(kStatusRow); }
  test::Session s;
};

TEST_F(NewMailTest, WithoutAnAddressBookTheMailHasAnEmptyTo) {
  new_mail();
  EXPECT_EQ(read_file(s.paths.temp_path), crlf("To: \nSubject: \n\n\n\n\n"));
}

TEST_F(NewMailTest, AGivenAddressSkipsTheBook) {
  book(book_of(3));
  // No key is queued and the call is not wrapped in runs_out_of_keys(), so a selection screen
  // waiting for input would throw and fail the test.
  new_mail("someone@example.com");
  EXPECT_EQ(to_line(), "To: someone@example.com");
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST_F(NewMailTest, SavedNewMailGoesToTheSendFile) {
  test::use_appending_editor(s);
  // The appended line makes the mail differ, which brings up the question that y answers; the
  // space ends the wait after it. With the idle editor no key is needed.
  s.keys.type({key('y'), kKeySpace});
  new_mail("someone@example.com");
  EXPECT_EQ(read_file(s.settings.upfile),
            crlf("To: someone@example.com\nSubject: \n\n\n\n\nAdded\n"));
}

TEST_F(NewMailTest, SelectionScreenShowsEntriesHelpAndStatus) {
  book(book_of(3));
  // The key script is empty, so the first wait throws and leaves the freshly drawn screen to be
  // examined.
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(s.con.row_text(1), row_of(1));
  EXPECT_EQ(s.con.row_text(3), row_of(3));
  EXPECT_EQ(s.con.row_text(4), "");
  // The cursor's colour spans the full row, checked at columns 1 and 80, and not just the text.
  EXPECT_EQ(s.con.attr_at(1, 1), kAddressCursorColor);
  EXPECT_EQ(s.con.attr_at(80, 1), kAddressCursorColor);
  EXPECT_EQ(s.con.attr_at(1, 2), kRestingColor);
  EXPECT_EQ(s.con.attr_at(1, 21), kRuleColor);
  EXPECT_TRUE(row_has(s.con, 22, 2, u8"新規送信メール作成：送信先アドレスを選択して下さい"));
  EXPECT_TRUE(row_has(s.con, 23, 2, u8"HELP: [RET]/選択確定  [UP],[DOWN]/カーソル移動"));
  EXPECT_TRUE(row_has(s.con, 24, 2, u8"      [ESC]/選択を中止して新規メール作成  [Q]/終了"));
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:001/003 Line:1");
  EXPECT_EQ(s.con.attr_at(1, kStatusRow), kStatusColor);
}

TEST_F(NewMailTest, TwentyFiveEntriesPageByTwenty) {
  book(book_of(25));
  // Twenty steps from entry 1 reach entry 21, the first of the second page: Line restarts at 1
  // while DataNo goes on counting.
  for (int i = 0; i < 20; ++i) s.keys.type(kKeyDown);
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:021/025 Line:1");
  EXPECT_EQ(s.con.row_text(1), row_of(21));
  EXPECT_EQ(s.con.row_text(5), row_of(25));
  EXPECT_EQ(s.con.row_text(6), "");
  EXPECT_EQ(s.con.attr_at(1, 1), kAddressCursorColor);

  for (int i = 0; i < 20; ++i) s.keys.type(kKeyDown);
  s.keys.type(kKeyUp);
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:020/025 Line:20");
  EXPECT_EQ(s.con.row_text(1), row_of(1));
  EXPECT_EQ(s.con.row_text(20), row_of(20));
  EXPECT_EQ(s.con.attr_at(1, 20), kAddressCursorColor);
  EXPECT_EQ(s.con.attr_at(1, 19), kRestingColor);

  // N, n, B and b move like DOWN and UP; RET takes the entry.
  s.keys.type({key('n'), key('N'), key('n'), key('b'), kKeyRet});
  // From entry 1 the keys go to 2, 3, 4 and back to 3.
  new_mail();
  EXPECT_EQ(to_line(), "To: user3@example.com");
}

TEST_F(NewMailTest, EndsOfTheListRingTheBell) {
  book(book_of(2));
  // The bell rings for UP on the first entry, for the second DOWN on the last one and for the
  // unknown key x; the first DOWN moves normally.
  s.keys.type({kKeyUp, kKeyDown, kKeyDown, key('x')});
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(s.keys.bells(), 3);
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:002/002 Line:2");
  EXPECT_EQ(s.con.attr_at(1, 1), kRestingColor);
  EXPECT_EQ(s.con.attr_at(1, 2), kAddressCursorColor);
}

TEST_F(NewMailTest, StatusLineLeavesNoDigitBehind) {
  book(book_of(12));
  // Nine steps down show Line:10, then one up shows Line:9. If the old text were not erased, its
  // last digit would remain and read Line:90.
  for (int i = 0; i < 9; ++i) s.keys.type(kKeyDown);
  s.keys.type(kKeyUp);
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:009/012 Line:9");
}

TEST_F(NewMailTest, EscWritesAMailWithAnEmptyToAndQEndsTheCommand) {
  book(book_of(3));
  // The cursor is moved first to show that ESC ignores the entry under it.
  s.keys.type({kKeyDown, kKeyEsc});
  new_mail();
  EXPECT_EQ(to_line(), "To: ");

  // A marker text shows whether the command wrote a mail at all: it survives only if q ends before
  // composing.
  write_file(s.paths.temp_path, "untouched");
  s.keys.type({kKeyDown, key('q')});
  new_mail();
  EXPECT_EQ(read_file(s.paths.temp_path), "untouched");
  EXPECT_EQ(s.con.dump(), std::string(25, '\n'));
}

TEST_F(NewMailTest, CommentLinesAreNoEntries) {
  // The third line has a TAB and an address like an entry, but its leading semicolon still makes
  // it a comment.
  book("; friends\nOne\tone@example.com\n;\tnot@example.com\nTwo\ttwo@example.com\n");
  s.keys.type(kKeyDown);
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:002/002 Line:2");
  EXPECT_EQ(s.con.row_text(2).substr(0, 3), "Two");
  s.keys.type({kKeyDown, kKeyRet});
  new_mail();
  EXPECT_EQ(to_line(), "To: two@example.com");
}

// A book that exists but offers nothing differs from a missing one, which gives a mail with an
// empty To.
TEST_F(NewMailTest, BookWithoutEntriesEndsTheCommandSilently) {
  for (const char* text : {"", "; only a comment\n"}) {
    book(text);
    write_file(s.paths.temp_path, "untouched");
    new_mail();
    EXPECT_EQ(read_file(s.paths.temp_path), "untouched");
    EXPECT_EQ(s.keys.bells(), 0);
  }
}

TEST_F(NewMailTest, MalformedEntriesEndTheCommandWithTheFormatMessage) {
  struct Case {
    const char* label;
    std::string book;
    int downs;  // keys before the bad entry's page is drawn
  };
  // Except on the second page, the bad entry needs no key to be found: drawing a page checks its
  // entries, not just the one under the cursor. Behind 20 good entries it is met only when the
  // 20th DOWN turns the page.
  const Case cases[] = {
      {"no TAB", "Good\tg@example.com\nNo tab here\n", 0},
      {"empty name", "Good\tg@example.com\n\tempty@example.com\n", 0},
      {"empty line", "Good\tg@example.com\n\n", 0},
      {"only white space after the TAB", "Good\tg@example.com\nName\t  \n", 0},
      {"on the second page", book_of(20) + "bad\n", 20},
      {"a line longer than a piece", "Name\t" + std::string(300, 'a') + "@example.com\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    book(c.book);
    write_file(s.paths.temp_path, "untouched");
    for (int i = 0; i < c.downs; ++i) s.keys.type(kKeyDown);
    ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
    EXPECT_TRUE(row_has(s.con, kMessageRow, 3, u8"アドレスブックの登録形式が不正です"));
    // The first run was cut off at the message's wait, so the second repeats the path and adds a
    // space to get past it.
    for (int i = 0; i < c.downs; ++i) s.keys.type(kKeyDown);
    s.keys.type(kKeySpace);
    new_mail();
    EXPECT_EQ(read_file(s.paths.temp_path), "untouched");
    EXPECT_EQ(s.keys.keys_left(), 0u);
    // The selection just stops, on the first page as on a later one: the
    // screen is not cleared after the message.
    EXPECT_TRUE(row_has(s.con, 22, 2, u8"新規送信メール作成：送信先アドレスを選択して下さい"));
  }
}

TEST_F(NewMailTest, ColumnsAreCutAndPaddedTo40Bytes) {
  // 39 bytes and then a double-byte character across bytes 40 and 41.
  const std::string long_name = std::string(39, 'n') + "漢" + "xxxx";
  // The 45 letters are cut to 40, with the address directly behind them. In the second entry the
  // double-byte character would straddle the limit, so it is dropped whole and a space fills byte
  // 40. The address is shown only up to its white space.
  book(std::string(45, 'm') + "\tabc@example.com\n" + long_name + "\t  spaced@example.com  note\n");
  s.keys.type(kKeyDown);
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(s.con.row_text(1), std::string(40, 'm') + "abc@example.com");
  EXPECT_EQ(s.con.row_text(2), std::string(39, 'n') + " " + "spaced@example.com");
  EXPECT_EQ(s.con.screen().at(41, 2).byte, 's');

  // RET takes the whole rest of the line after the TAB and white space.
  s.keys.type({kKeyDown, kKeyRet});
  new_mail();
  EXPECT_EQ(to_line(), "To: spaced@example.com  note");
}

TEST_F(NewMailTest, BytesThatAreNoShiftJisAreShownWithoutHarm) {
  // 0x81 is a Shift_JIS lead byte right before the TAB: pairing the two would swallow the
  // separator. Three 0x85 bytes leave one without a partner. The address bytes must reach the mail
  // unchanged.
  book("\x81\t\xFF\xFE\x80@example.com\n\x85\x85\x85\tb@example.com\n");
  s.keys.type({kKeyDown, kKeyUp, kKeyRet});
  new_mail();
  EXPECT_EQ(to_line(), "To: \xFF\xFE\x80@example.com");
}

TEST_F(NewMailTest, ThreeHundredEntriesOfferTheFirst256) {
  // Entries past the 256th are dropped without a message, and the total on the status line is the
  // reduced one.
  book(book_of(300));
  s.keys.type(kKeyDown);
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_EQ(status(), "RIKKAN v1.07b(98)   DataNo:002/256 Line:2");
}

TEST_F(NewMailTest, MissingEditorOrSendFileEndsBeforeTheBook) {
  book(book_of(3));
  // With a valid book present, the message still comes first, so the send file name is checked
  // before any selection.
  s.settings.upfile.clear();
  ASSERT_TRUE(runs_out_of_keys([&] { new_mail(); }));
  EXPECT_TRUE(row_has(s.con, kMessageRow, 3, u8"送信ファイル名が未指定です！"));
}

TEST(AddressBook, IndexRecordsTheOffsetsOfEntriesOnly) {
  test::TempDir dir;
  write_file(dir.file("ADDRESS.DAT"), crlf("; c\nA\ta@x\n;x\nB\tb@x\n"));
  os::TextReader book;
  ASSERT_TRUE(book.open(dir.file("ADDRESS.DAT")));
  AddressIndex index;
  ASSERT_EQ(index_address_book(book, index), 0);
  // Offsets count bytes with CR LF included: the first comment takes 5, so A starts at 5; its line
  // takes 7 and the next comment 4, so B starts at 16.
  EXPECT_EQ(index.offsets, (std::vector<int64_t>{5, 16}));
}

}  // namespace
}  // namespace rikkan
