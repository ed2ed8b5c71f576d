// P and SHIFT+P: clipping articles, on the headless console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "screen/screen.h"
#include "support/session.h"
#include "tools/tools.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::write_file;

// Runs clip_command on mailboxes built in a temporary session directory, then compares the clip
// file byte for byte and reads the rows and colours left on the headless console. The fixture's
// clip() queues the key that the closing message waits for and passes an entry of the session's
// index. Where a test calls clip_command without queuing a key, the wait throws
// std::runtime_error, and that leaves the screen standing at the message so its rows can be
// examined. The header filter tests open sessions of their own, so that a list of fields is in
// place before the mailbox is read.
const std::string kFirst = crlf(
    "From: Taro <taro@example.jp>\n"
    "Subject: first\n"
    "\n"
    "first body\n");
const std::string kSecond = crlf(
    "From: Jiro <jiro@example.jp>\n"
    "Subject: second\n"
    "\n"
    "second body\n");
const std::string kDelimiter = "\x18\r\n";

struct ClipTest : ::testing::Test {
  test::Session s;
  std::string clip_path() const { return s.dir.file("CLIP.TXT"); }
  void open(const std::string& mail) { ASSERT_TRUE(s.open_mailbox(mail)); }
  // The key must be queued before the call: with none left, the prompt throws and no result comes
  // back.
  int clip(int64_t article, const std::string& name) {
    s.keys.type(kKeySpace);  // the message's any-key prompt
    return clip_command(s.ctx, s.mailbox, s.index[article], name);
  }
};

TEST_F(ClipTest, NewFileHoldsExactlyTheArticle) {
  open(kFirst + kDelimiter + kSecond);
  EXPECT_EQ(clip(0, clip_path()), 0);
  // The delimiter line that follows the article in the mailbox belongs to neither article, so it
  // must not reach the clip file.
  EXPECT_EQ(read_file(clip_path()), kFirst);
}

TEST_F(ClipTest, ShowsTheNameInYellowAndTheMessageInGreen) {
  open(kFirst);
  // No key is queued, so the throw comes from the wait at the message, after the file has been
  // named on row 25.
  EXPECT_THROW(clip_command(s.ctx, s.mailbox, s.index[0], clip_path()), std::runtime_error);
  EXPECT_EQ(s.con.row_text(25), "  " + clip_path());
  EXPECT_EQ(s.con.attr_at(3, 25), kColorYellow);
  // Only the start of the row is compared, as more text may follow the message. The length is
  // counted in UTF-8 bytes, plus two for the leading blanks.
  EXPECT_EQ(s.con.row_text(24).substr(0, 2 + std::string(u8"クリップしました！").size()),
            std::string(u8"  クリップしました！"));
  EXPECT_EQ(s.con.attr_at(3, 24), kColorGreen);
  EXPECT_EQ(s.con.color(), kRestingColor);
}

TEST_F(ClipTest, DelimiterLineGoesBeforeAnArticleAddedToAFile) {
  struct Case {
    const char* label;
    const char* old_bytes;  // nullptr: no file
    std::string expected;
  };
  // Only a missing file is started without a delimiter line. "old" has no line end, so one is
  // added first; otherwise the delimiter byte would sit behind "old" on the same line and separate
  // nothing.
  const Case cases[] = {
      {"no file", nullptr, kSecond},
      {"a file of articles", "old\r\n", "old\r\n" + kDelimiter + kSecond},
      {"an empty file", "", kDelimiter + kSecond},
      {"a last line without its line feed", "old", "old\r\n" + kDelimiter + kSecond},
  };
  open(kFirst + kDelimiter + kSecond);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(clip_path().c_str());
    if (c.old_bytes) write_file(clip_path(), c.old_bytes);
    EXPECT_EQ(clip(1, clip_path()), 0);
    EXPECT_EQ(read_file(clip_path()), c.expected);
  }
}

TEST_F(ClipTest, TwoClipsMakeAMailboxOfTwoArticles) {
  // This has to match the byte in dlmt, which separates the articles of the mailbox opened below.
  s.settings.r_dlmt = 0x1E;
  const std::string dlmt = "\x1E\r\n";
  open(kFirst + dlmt + kSecond);
  EXPECT_EQ(clip(0, clip_path()), 0);
  EXPECT_EQ(clip(1, clip_path()), 0);
  // The first clip writes no delimiter and the second puts one before its article, so the two
  // together rebuild the mailbox exactly.
  EXPECT_EQ(read_file(clip_path()), kFirst + dlmt + kSecond);
  os::TextReader again;
  ASSERT_TRUE(again.open(clip_path()));
  ArticleIndex index;
  EXPECT_TRUE(build_article_index(again, s.ctx.delimiter, index).ok());
  EXPECT_EQ(index.size(), 2);
}

TEST_F(ClipTest, NumberedNameTakesTheFirstFreeNumber) {
  open(kFirst);
  write_file(s.dir.file("CLIP.000"), "a");
  write_file(s.dir.file("CLIP.001"), "b");
  // With 000 and 001 taken, the * becomes 002. The throw at the prompt keeps the chosen name on
  // row 25.
  EXPECT_THROW(clip_command(s.ctx, s.mailbox, s.index[0], s.dir.file("CLIP.*")),
               std::runtime_error);
  EXPECT_EQ(read_file(s.dir.file("CLIP.002")), kFirst);
  EXPECT_EQ(s.con.row_text(25), "  " + s.dir.file("CLIP.002"));
  EXPECT_EQ(s.con.attr_at(3, 25), kColorYellow);
  EXPECT_EQ(read_file(s.dir.file("CLIP.000")), "a");
}

TEST_F(ClipTest, FailuresBeforeWritingAreReported) {
  test::TempDir full;
  // Takes all thousand three-digit names, C.000 to C.999, so the search for a free number has to
  // give up.
  for (int i = 0; i <= 999; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C.%03d", i);
    write_file(full.file(name), "");
  }
  struct Case {
    const char* label;
    std::string setting;
    const char* message;
  };
  const Case cases[] = {
      {"no setting", "", u8"クリップファイルが未設定です！"},
      {"every number taken", full.file("C.*"), u8"クリップファイル名が作成出来ません！"},
      {"no such directory", s.dir.file("none/CLIP.TXT"),
       u8"クリップファイルがオープン出来ません！"},
  };
  open(kFirst);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No key is queued for any case, so each throw comes while the red message is still on row 24.
    EXPECT_THROW(clip_command(s.ctx, s.mailbox, s.index[0], c.setting), std::runtime_error);
    EXPECT_NE(s.con.row_text(24).find(c.message), std::string::npos);
    EXPECT_EQ(s.con.attr_at(3, 24), kColorRed);
  }
  // The numbering must stop at three digits and not run on to a fourth.
  EXPECT_FALSE(test::file_exists(full.file("C.1000")));
}

// The system's report of a name it cannot check is written at the cursor,
// after the status line, without scrolling a row of the full screen.
TEST_F(ClipTest, SystemErrorReportLeavesEveryRowInPlace) {
  open(kFirst);
  // A link that points to itself makes a lookup that follows it fail with ELOOP, so the name can
  // be called neither free nor taken.
  ASSERT_EQ(symlink("LOOP.000", s.dir.file("LOOP.000").c_str()), 0);
  s.con.scr_fkey_line(0);
  s.con.scr_locate(1, 1);
  // Text on rows 1 and 22 serves as a marker: a scroll by a single row would move both.
  s.con.scr_printf("row one");
  s.con.scr_locate(1, 22);
  s.con.scr_printf("row twenty-two");
  draw_status_line(s.con, 0, 0, kColorCyan);
  EXPECT_THROW(clip_command(s.ctx, s.mailbox, s.index[0], s.dir.file("LOOP.*")),
               std::runtime_error);
  EXPECT_EQ(s.con.row_text(1), "row one");
  EXPECT_EQ(s.con.row_text(22), "row twenty-two");
  EXPECT_NE(s.con.row_text(24).find(u8"クリップファイル名が作成出来ません！"), std::string::npos);
  EXPECT_EQ(s.con.row_text(25), s.dir.file("LOOP.000") + ": " + std::strerror(ELOOP));
  // The report must go through the console; written straight to standard error it would bypass the
  // rows checked above.
  EXPECT_EQ(s.keys.stream_output(2), "");
}

TEST_F(ClipTest, HeaderFilter) {
  const std::string long_kept = "X-Long: " + std::string(292, 'l') + "\n";  // 300 bytes
  // Mixes folded fields, three spellings of Received and a field that has the word only in its
  // value. A dropped field must take its continuation lines with it, and X-Note must not be
  // mistaken for Received.
  const std::string header =
      "Received: from a by b;\n"
      "\tMon, 1 Jan 2024\n"
      "Subject: test\n"
      " continued\n"
      "received: from c\n"
      " by d\n"
      "X-Note: Received later\n" +
      long_kept +
      "RECEIVED: from e\n"
      "From: Taro <taro@example.jp>\n"
      "X-Mailer: m\n";
  // The blank line ends the header, so the Received line below it is text and stays under every
  // list.
  const std::string body = "\nbody\nReceived: in the body\n";
  struct Case {
    const char* label;
    std::vector<std::string> list;
    std::string expected_header;
  };
  // Entries match the start of a line without regard to case: "!X-" drops X-Note, X-Long and
  // X-Mailer together, and "x-long:" keeps X-Long. A leading ! turns the list from fields to keep
  // into fields to drop.
  const Case cases[] = {
      {"no list drops every Received field",
       {},
       "Subject: test\n continued\nX-Note: Received later\n" + long_kept +
           "From: Taro <taro@example.jp>\nX-Mailer: m\n"},
      {"plain list keeps the listed fields",
       {"Subject:", "From:"},
       "Subject: test\n continued\nFrom: Taro <taro@example.jp>\n"},
      {"exclusion list drops the listed fields",
       {"!Received:", "!X-"},
       "Subject: test\n continued\nFrom: Taro <taro@example.jp>\n"},
      {"a long line kept whole",
       {"!Received:"},
       "Subject: test\n continued\nX-Note: Received later\n" + long_kept +
           "From: Taro <taro@example.jp>\nX-Mailer: m\n"},
      {"a long line in a plain list", {"x-long:"}, long_kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new session gives each case its own directory, so CLIP.TXT does not exist yet and no
    // delimiter line is added.
    test::Session t;
    t.settings.clip_headers = c.list;
    ASSERT_TRUE(t.open_mailbox(crlf(header + body)));
    t.keys.type(kKeySpace);
    const std::string path = t.dir.file("CLIP.TXT");
    EXPECT_EQ(clip_command(t.ctx, t.mailbox, t.index[0], path), 0);
    EXPECT_EQ(read_file(path), crlf(c.expected_header + body));
  }
}

TEST_F(ClipTest, LineOfAPieceAndItsLineFeedStayInTheHeader) {
  // A 255-byte line: its line feed arrives as a piece of its own, which does
  // not end the header.
  const std::string line255 = "X-A: " + std::string(250, 'a');
  open(crlf(line255 + "\nReceived: x\nSubject: s\n\nbody\n"));
  EXPECT_EQ(clip(0, clip_path()), 0);
  // If the lone line feed were taken for the blank line, the header would end there and "Received:
  // x" would be kept as body text.
  EXPECT_EQ(read_file(clip_path()), crlf(line255 + "\nSubject: s\n\nbody\n"));
}

TEST_F(ClipTest, TheRestOfALongLineIsNoFieldOfItsOwn) {
  // The line's 256th byte begins a text that looks like a header name.
  const std::string line = "X-Long: " + std::string(247, 'x') + "Received: from mid-line";
  // The name and its blank take 8 bytes and the x's 247, so the first 255 bytes end just before
  // "Received:". A real Received field follows, which must still be dropped.
  const std::string article = line + "\nReceived: from a\n\tby b\nSubject: s\n\nbody\n";
  // Both ways of dropping Received are tried: the built-in rule for an empty list and an explicit
  // exclusion.
  for (const std::vector<std::string>& list :
       {std::vector<std::string>{}, std::vector<std::string>{"!Received:"}}) {
    SCOPED_TRACE(list.size());
    test::Session t;
    t.settings.clip_headers = list;
    ASSERT_TRUE(t.open_mailbox(crlf(article)));
    t.keys.type(kKeySpace);
    const std::string path = t.dir.file("CLIP.TXT");
    EXPECT_EQ(clip_command(t.ctx, t.mailbox, t.index[0], path), 0);
    EXPECT_EQ(read_file(path), crlf(line + "\nSubject: s\n\nbody\n"));
  }
}

}  // namespace
}  // namespace rikkan
