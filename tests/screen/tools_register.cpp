// A: registering the sender in the address book, on the headless console.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "screen/screen.h"
#include "support/session.h"
#include "tools/tools.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::write_file;

// The body holds a line that looks like a From header, so a search running past the empty line
// would pick up the wrong address.
const std::string kFromOnly = crlf(
    "From: Taro Yamada <taro@example.jp>\n"
    "Subject: hello\n"
    "\n"
    "From: body@example.jp is not a header\n");

const std::string kWithReplyTo = crlf(
    "FROM: Taro Yamada <taro@example.jp>\n"
    "Subject: list mail\n"
    "reply-to: list@example.jp (The list)\n"
    "\n"
    "body\n");

// The command reads its answers from the key script of the session, so a test types all keys
// before it calls run(). When the script is empty the next wait throws std::runtime_error, which
// leaves the screen as it was at that prompt. Calling run() again starts the command from its
// beginning, not from the prompt where it stopped.
struct RegisterTest : ::testing::Test {
  test::Session s;
  std::string book() const { return s.paths.address_book_path; }
  // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper, not
  // the test that called it.
  void open(const std::string& mail) { ASSERT_TRUE(s.open_mailbox(mail)); }
  void run() { register_address_command(s.ctx, s.mailbox, s.index[0]); }
  // Runs until the script runs out: the screen as it stood at that wait.
  void run_until_keys_end() { EXPECT_THROW(run(), std::runtime_error); }
  void type_name(const char* utf8) {
    s.keys.type_text(utf8);
    s.keys.type(kKeyRet);
  }
  void type_digit(char c) { s.keys.type({key_code_for_char(c), kKeyRet}); }
};

TEST_F(RegisterTest, NewBookHoldsOneEntryOfTheFromAddress) {
  open(kFromOnly);
  type_name("Taro");
  s.keys.type(kKeySpace);  // the any-key prompt
  run();
  EXPECT_EQ(read_file(book()), "Taro\ttaro@example.jp\r\n");
  // No key left means that the command asked for everything typed. Too few keys would have thrown
  // out of run() instead.
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST_F(RegisterTest, DialogShowsTheAddressAndTheNamePrompt) {
  open(kFromOnly);
  run_until_keys_end();  // waiting in the name field
  // Texts at column 4, inside the box.
  EXPECT_NE(s.con.row_text(8).find(u8"アドレスブックへの登録名を入力して下さい"),
            std::string::npos);
  // The first half of a double-byte character in column 4 fixes where the text starts, which a
  // search in the row text does not tell.
  EXPECT_EQ(s.con.screen().at(4, 8).kind, CellKind::kLead);
  EXPECT_EQ(s.con.screen().at(4, 9).byte, 'm');
  EXPECT_NE(s.con.row_text(9).find(u8"max:60 bytes. [RET]確定 [ESC]中止"), std::string::npos);
  EXPECT_NE(s.con.row_text(11).find(u8"登録アドレス: taro@example.jp"), std::string::npos);
  EXPECT_EQ(s.con.screen().at(4, 11).kind, CellKind::kLead);
  EXPECT_EQ(s.con.attr_at(2, 7) & 7, kColorCyan);
  // Up to this prompt nothing may be written, so leaving the dialog here would leave no empty
  // book.
  EXPECT_FALSE(test::file_exists(book()));
}

// The dialog's rows stop inside the box; the address goes whole into the book.
TEST_F(RegisterTest, ALongAddressIsCutAtTheBoxFrame) {
  const std::string address = std::string(89, 'r') + "@example.jp";  // 100 bytes
  // The 60-byte name and the 100-byte address are both too long for what is left of a dialog row,
  // so each of them is cut on its own row.
  write_file(book(), std::string(60, 'n') + "\t" + address + "\r\n");
  open(crlf("From: " + address + "\nSubject: s\n\nbody\n"));
  run_until_keys_end();  // at the rename question
  // The right frame is in column 78. An uncut text would overwrite it or run on into column 79,
  // which has to stay blank.
  for (int y = 7; y <= 12; ++y) {
    EXPECT_NE(s.con.screen().at(78, y).lines, 0) << "row " << y;
    EXPECT_EQ(s.con.screen().at(79, y).byte, ' ') << "row " << y;
  }
  EXPECT_EQ(s.con.screen().at(77, 8).byte, 'n');   // the registered name
  EXPECT_EQ(s.con.screen().at(77, 11).byte, 'r');  // the address
  // The run above ended at the question by an exception, so this one goes through the whole
  // command again: the question, the new name and the any-key prompt.
  s.keys.type(key_code_for_char('y'));
  type_name("N");
  s.keys.type(kKeySpace);
  run();
  EXPECT_EQ(read_file(book()), "N\t" + address + "\r\n");
}

TEST_F(RegisterTest, ReportsTheRegistrationAndWaitsForAKey) {
  open(kFromOnly);
  type_name("Taro");
  run_until_keys_end();  // waiting at the any-key prompt
  EXPECT_NE(s.con.row_text(8).find(u8"アドレスブックに登録しました"), std::string::npos);
  EXPECT_NE(s.con.row_text(9).find(u8"Hit Any Key!"), std::string::npos);
  EXPECT_EQ(s.con.row_text(11).find(u8"登録アドレス"), std::string::npos);
}

TEST_F(RegisterTest, ChoiceBetweenReplyToAndFrom) {
  struct Case {
    const char* label;
    char digit;
    const char* book;  // nullptr: no book written
  };
  const Case cases[] = {
      {"1 takes Reply-To", '1', "List\tlist@example.jp\r\n"},
      {"2 takes From", '2', "List\ttaro@example.jp\r\n"},
      {"9 cancels", '9', nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has a session of its own, so no keys, screen or book carry over from the case
    // before.
    test::Session t;
    ASSERT_TRUE(t.open_mailbox(kWithReplyTo));
    t.keys.type({key_code_for_char(c.digit), kKeyRet});
    // Cancelling has to end the command right after the digit. No name is typed for that case, so
    // a further prompt would throw.
    if (c.book) {
      t.keys.type_text("List");
      t.keys.type({kKeyRet, kKeySpace});
    }
    // Text is put on row 5 beforehand, so that the check for an empty row after cancelling can
    // fail if the screen is not cleared.
    t.con.scr_locate(5, 5);
    t.con.scr_printf("viewer");
    register_address_command(t.ctx, t.mailbox, t.index[0]);
    EXPECT_EQ(t.keys.keys_left(), 0u);
    if (c.book) {
      EXPECT_EQ(read_file(t.paths.address_book_path), c.book);
    } else {
      EXPECT_FALSE(test::file_exists(t.paths.address_book_path));
      EXPECT_EQ(t.con.row_text(5), "");  // the screen was cleared
    }
  }
}

TEST_F(RegisterTest, TheSendersAddressOfRealHeaders) {
  // With the 8 bytes of "X-Long: " this makes a header line of 255 bytes, and the last case adds
  // another 255 to reach 510. The From line right after such a line must still be recognised as
  // the start of a line.
  const std::string x247(247, 'x');
  struct Case {
    const char* label;
    std::string header;
    const char* address;
  };
  const Case cases[] = {
      {"a quoted name holding brackets", "From: \"Yamada <Sales>\" <taro@example.jp>\n",
       "taro@example.jp"},
      {"an address list: its first address", "From: one@x.jp, two@y.jp\n", "one@x.jp"},
      {"after a 255-byte line", "X-Long: " + x247 + "\nFrom: after@example.jp\n",
       "after@example.jp"},
      {"after a 510-byte line", "X-Long: " + x247 + std::string(255, 'y') + "\nFrom: after@x.jp\n",
       "after@x.jp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share the session of the fixture, and each expects a book of exactly one line.
    // Without the removal a new address would be appended to the entry of the previous case.
    std::remove(book().c_str());
    open(crlf(c.header + "Subject: s\n\nbody\n"));
    type_name("N");
    s.keys.type(kKeySpace);
    run();
    EXPECT_EQ(read_file(book()), std::string("N\t") + c.address + "\r\n");
  }
}

TEST_F(RegisterTest, ChoiceBoxUsesTheRegistrationPrompt) {
  open(kWithReplyTo);
  run_until_keys_end();
  EXPECT_NE(s.con.row_text(8).find(u8"登録するアドレスを番号で選んで下さい"), std::string::npos);
}

// A book in which taro@example.jp is registered twice, once with white space
// after the TAB, among lines that only look like it.
const std::string kBook = crlf(
    "; friends, taro@example.jp among them\n"
    "Taro\ttaro@example.jp\n"
    "Jiro\tjiro@example.jp\n"
    "Other\txtaro@example.jp\n"
    "Taro again\t \ttaro@example.jp\n"
    "Hanako\thanako@example.jp\n");

TEST_F(RegisterTest, KnownAddressYesRenamesEveryEntryOfIt) {
  // Both answers mean yes: RET at the question is the default for Y.
  for (uint16_t yes : {key_code_for_char('Y'), kKeyRet}) {
    SCOPED_TRACE(yes);
    test::Session t;
    ASSERT_TRUE(t.open_mailbox(kFromOnly));
    write_file(t.paths.address_book_path, kBook);
    t.keys.type(yes);
    t.keys.type_text("Taro Y.");
    t.keys.type({kKeyRet, kKeySpace});
    register_address_command(t.ctx, t.mailbox, t.index[0]);
    // Both entries of the address get the new name, and the second also loses the extra space and
    // TAB before its address. The line starting with a semicolon and the xtaro entry contain the
    // address only as part of something else and stay as they are.
    EXPECT_EQ(read_file(t.paths.address_book_path), crlf("; friends, taro@example.jp among them\n"
                                                         "Taro Y.\ttaro@example.jp\n"
                                                         "Jiro\tjiro@example.jp\n"
                                                         "Other\txtaro@example.jp\n"
                                                         "Taro Y.\ttaro@example.jp\n"
                                                         "Hanako\thanako@example.jp\n"));
    // The temporary file keeps the old book.
    EXPECT_EQ(read_file(t.paths.temp_path), kBook);
  }
}

TEST_F(RegisterTest, KnownAddressShowsItsNameAndAsks) {
  open(kFromOnly);
  write_file(book(), kBook);
  run_until_keys_end();  // at the question
  EXPECT_NE(s.con.row_text(8).find(u8"右の名前で登録済みです: Taro"), std::string::npos);
  EXPECT_NE(s.con.row_text(9).find(u8"登録名を書き換えますか？[Y/N] ([RET]=[Y],[ESC]=[N]):"),
            std::string::npos);
  EXPECT_EQ(s.con.cursor_x(), 52);
  EXPECT_EQ(s.con.cursor_y(), 9);
}

TEST_F(RegisterTest, KnownAddressNoOrEscLeavesTheBookAsItWas) {
  for (uint16_t no : {key_code_for_char('N'), kKeyEsc}) {
    SCOPED_TRACE(no);
    test::Session t;
    ASSERT_TRUE(t.open_mailbox(kFromOnly));
    write_file(t.paths.address_book_path, kBook);
    t.keys.type(no);
    register_address_command(t.ctx, t.mailbox, t.index[0]);
    EXPECT_EQ(read_file(t.paths.address_book_path), kBook);
    // One key is all the command may take here: after a no there is neither a name field nor an
    // any-key prompt.
    EXPECT_EQ(t.keys.keys_left(), 0u);
  }
}

TEST_F(RegisterTest, AddressThatIsOnlyPartOfAnEntryIsAppended) {
  open(kFromOnly);
  // Neither line is an entry of the address: one is a comment, and in the other the address is
  // only the tail of a longer one. No rename question is expected, so the name is typed straight
  // away.
  const std::string old_book = crlf(
      "; taro@example.jp\n"
      "Other\txtaro@example.jp\n");
  write_file(book(), old_book);
  type_name("Taro");
  s.keys.type(kKeySpace);
  run();
  EXPECT_EQ(read_file(book()), old_book + "Taro\ttaro@example.jp\r\n");
}

TEST_F(RegisterTest, BookWithoutFinalLineFeedGetsOneBeforeTheEntry) {
  open(kFromOnly);
  write_file(book(), "Jiro\tjiro@example.jp");
  type_name("Taro");
  s.keys.type(kKeySpace);
  run();
  // Without the added CR LF the two entries would run together on one line and the new one would
  // be lost inside the old.
  EXPECT_EQ(read_file(book()), "Jiro\tjiro@example.jp\r\nTaro\ttaro@example.jp\r\n");
}

TEST_F(RegisterTest, EmptyNameIsAskedAgainAndEscCancels) {
  open(kFromOnly);
  s.keys.type(kKeyRet);
  run_until_keys_end();  // asked again, saying why
  EXPECT_EQ(s.con.row_text(kMessageRow), u8"  登録名を入力して下さい（空の名前は登録できません）");
  EXPECT_EQ(s.con.attr_at(kMessageColumn, kMessageRow), kErrorColor);
  EXPECT_EQ(s.con.cursor_y(), 10) << "still in the name field";

  // The command starts afresh, and two more empty names are refused before a real one is accepted.
  // With the one from the first run that makes the three bells checked below.
  s.keys.type({kKeyRet, kKeyRet});
  type_name("Taro");
  s.keys.type(kKeySpace);
  run();
  EXPECT_EQ(read_file(book()), "Taro\ttaro@example.jp\r\n");
  EXPECT_EQ(s.keys.bells(), 3);
  EXPECT_EQ(s.con.row_text(kMessageRow), "") << "the note goes with the dialog";

  // A name typed in one burst with the A key reaches the field.
  test::Session pasted;
  ASSERT_TRUE(pasted.open_mailbox(kFromOnly));
  for (char c : std::string("Jiro\r")) pasted.keys.type_ahead({key_code_for_char(c)});
  pasted.keys.type(kKeySpace);
  register_address_command(pasted.ctx, pasted.mailbox, pasted.index[0]);
  EXPECT_EQ(read_file(pasted.paths.address_book_path), "Jiro\ttaro@example.jp\r\n");

  test::Session t;
  ASSERT_TRUE(t.open_mailbox(kFromOnly));
  // ESC discards a name that is already typed, so no book is created.
  t.keys.type_text("Taro");
  t.keys.type(kKeyEsc);
  register_address_command(t.ctx, t.mailbox, t.index[0]);
  EXPECT_FALSE(test::file_exists(t.paths.address_book_path));
}

TEST_F(RegisterTest, JapaneseNameIsWrittenInShiftJisUpToSixtyBytes) {
  open(kFromOnly);
  // 31 characters of two bytes: the field takes 30 of them.
  s.keys.type_text(u8"山田太郎山田太郎山田太郎山田太郎山田太郎山田太郎山田太郎山田太");
  // The 31 characters are 62 bytes in Shift_JIS. The field ends at 60, so the last character is
  // dropped whole rather than split.
  s.keys.type({kKeyRet, kKeySpace});
  run();
  // The keys come from a u8 literal, but the expected bytes from plain ones. The comparison
  // therefore relies on the narrow character set of the build being Shift_JIS, with two bytes for
  // each of these characters.
  EXPECT_EQ(read_file(book()),
            std::string("山田太郎山田太郎山田太郎山田太郎山田太郎山田太郎山田太郎山田") +
                "\ttaro@example.jp\r\n");
}

TEST_F(RegisterTest, ArticleWithoutSenderRegistersNothing) {
  open(crlf("Subject: no sender\n\nbody\n"));
  // The single key answers the prompt after the message. A name field would need more keys and
  // throw.
  s.keys.type(kKeySpace);
  run();
  EXPECT_FALSE(test::file_exists(book()));
  EXPECT_EQ(s.keys.bells(), 1);
}

// Two runs on one book at once, at random moments: one renames a known
// sender again and again while the other registers new senders. Every entry
// of both stays and every other line keeps its place.
// RIKKAN_RACE_ROUNDS raises the number of rounds for a longer run.
TEST(RegisterRace, RenamesAndNewEntriesAtOnceLoseNothing) {
  const char* rounds_env = getenv("RIKKAN_RACE_ROUNDS");
  // A missing, zero, negative or non-numeric value falls back to 12 rounds.
  const int rounds = rounds_env && atoi(rounds_env) > 0 ? atoi(rounds_env) : 12;
  // The directory belongs to the test and not to a session, so it outlives the sessions that both
  // processes create and destroy in every round.
  test::TempDir shared;
  const std::string book = shared.file("ADDRESS.DAT");
  // Large enough that a rewrite takes a while.
  std::vector<std::string> others;
  for (int n = 0; n < 20000; ++n) {
    // Each hundredth line is a group comment, which makes 200 of them among 19800 entries, so
    // lines that are not entries are also checked for their place.
    others.push_back(n % 100 == 0 ? "; group " + std::to_string(n / 100) + "\r\n"
                                  : "Name " + std::to_string(n) + "\tuser" + std::to_string(n) +
                                        "@example.com\r\n");
  }
  std::string bytes;
  for (size_t n = 0; n < others.size(); ++n) {
    if (n == others.size() / 2) bytes += "Known\tknown@example.jp\r\n";
    bytes += others[n];
  }
  write_file(book, bytes);

  // Each run in a process of its own; the exit status counts the rounds
  // that did not report success.
  auto run = [&](bool renamer) {
    const pid_t pid = fork();
    // Only the parent returns from the lambda. The child runs its rounds and leaves by _exit,
    // since otherwise it would go on with the rest of the test as a second copy.
    if (pid != 0) return pid;
    // Different fixed seeds give the two processes different sequences of pauses, so they do not
    // move in step.
    std::mt19937 random(renamer ? 7 : 11);
    std::uniform_int_distribution<int> pause_us(0, 20000);
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
      test::Session s;
      // Every session has files of its own; the book is the only path that is redirected to the
      // shared one.
      s.paths.address_book_path = book;
      const std::string n = std::to_string(r);
      if (renamer) {
        s.open_mailbox(crlf("From: known@example.jp\nSubject: k\n\nbody\n"));
        // The address is known in every round because a rename changes only the name, so the
        // question always comes and needs its answer.
        s.keys.type(test::key('y'));
        s.keys.type_text(("Renamed " + n).c_str());
      } else {
        // The round number makes each address new, so this process always adds an entry and is
        // never asked about a rename.
        s.open_mailbox(crlf("From: new" + n + "@example.jp\nSubject: n\n\nbody\n"));
        s.keys.type_text(("New " + n).c_str());
      }
      s.keys.type({kKeyRet, kKeySpace});
      usleep(static_cast<useconds_t>(pause_us(random)));
      // An exception means that the command waited for a key that was not scripted, as it would at
      // an error message. It is swallowed here because the check of the screen for the success
      // message decides the round in either case.
      try {
        register_address_command(s.ctx, s.mailbox, 0);
      } catch (const std::runtime_error&) {
      }
      if (s.con.dump().find(u8"アドレスブックに登録しました") == std::string::npos) ++failed;
    }
    _exit(failed);
  };
  const pid_t renamer = run(true);
  const pid_t appender = run(false);
  // Both processes must have ended before the book is read, or the check could see a state between
  // two writes.
  for (pid_t pid : {renamer, appender}) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  std::vector<std::string> kept, added;
  std::string known;
  std::istringstream in(read_file(book));
  for (std::string line; std::getline(in, line);) {
    // getline takes off the LF but leaves the CR, so adding the LF restores the line as it stands
    // in the file.
    line += "\n";
    if (line.find("known@example.jp") != std::string::npos) {
      known = line;
    } else if (line.compare(0, 4, "New ") == 0) {
      added.push_back(line);
    } else {
      kept.push_back(line);
    }
  }
  // The last rename has to win: with 12 rounds the name is "Renamed 11". An append that wrote back
  // an older copy of the book would bring back an earlier name.
  EXPECT_EQ(known, "Renamed " + std::to_string(rounds - 1) + "\tknown@example.jp\r\n");
  // Comparing the vectors checks the order as well as the contents, so a line that moved fails
  // just like one that is gone.
  EXPECT_TRUE(kept == others) << "the other lines changed";
  // A wrong count must end the test here, because the loop below indexes added by round.
  ASSERT_EQ(added.size(), static_cast<size_t>(rounds)) << "an entry was lost";
  for (int r = 0; r < rounds; ++r) {
    // One process adds the entries one after another, so they stand in the order of the rounds.
    EXPECT_EQ(added[r],
              "New " + std::to_string(r) + "\tnew" + std::to_string(r) + "@example.jp\r\n");
  }
}

}  // namespace
}  // namespace rikkan
