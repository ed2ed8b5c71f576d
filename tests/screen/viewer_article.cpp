// The first screen, the header band and the body shown a screen at a time.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace rikkan::test {
namespace {

// The list takes rows 1 to 7, a rule row 8, the header band rows 9 to 11 and a second rule row 12.
// The body then has the ten rows from 13 to 22.
constexpr int kBodyTop = 13;  // with the default seven list rows

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ArticleView, FirstScreenLayout) {
  // X-Other is in the header only to be left out of the band. The first article has a sender and a
  // date for the list row, while the numbered ones show how a row without them looks.
  ViewerRun v(article("From: Taro Yamada <taro@example.com>\nX-Other: hidden\nSubject: Hello\n"
                      "Date: Tue, 5 May 1999 12:34:56 +0900\n",
                      "First line.\n") +
              numbered_mailbox(2));
  ASSERT_TRUE(v.ok);
  EXPECT_FALSE(v.run({}));
  EXPECT_EQ(v.row(1), u8"001 05 May 1999 12:34 Taro Yamada       Hello");
  EXPECT_EQ(v.row(2), u8"002  Article 1");
  EXPECT_EQ(v.row(3), u8"003  Article 2");
  for (int y = 4; y <= 7; ++y) EXPECT_EQ(v.row(y), "") << y;
  EXPECT_EQ(v.highlighted_row(7), 1);
  EXPECT_EQ(v.con().attr_at(1, 1), kColorCyan + kAttrUnderline);
  EXPECT_EQ(v.con().attr_at(1, 2), kColorCyan);
  // Column 6 lies behind the article number: the number is cyan and the rest of the row white.
  EXPECT_EQ(v.con().attr_at(6, 2), kColorWhite);
  for (int y : {8, 12}) {
    EXPECT_NE(v.con().screen().at(1, y).lines, 0) << "rule on row " << y;
    EXPECT_NE(v.con().screen().at(80, y).lines, 0) << "rule on row " << y;
    EXPECT_EQ(v.con().attr_at(40, y), kColorYellow);
  }
  EXPECT_EQ(v.row(9), u8"Subject: Hello");
  EXPECT_EQ(v.row(10), u8"From: Taro Yamada <taro@example.com>");
  EXPECT_EQ(v.row(11), u8"Date: Tue, 5 May 1999 12:34:56 +0900");
  EXPECT_EQ(v.row(13), u8"First line.");
  EXPECT_EQ(v.row(14), u8"[EOF]");
  EXPECT_EQ(v.con().attr_at(1, 14), kColorYellow);
  EXPECT_EQ(v.row(25), u8"RIKKAN v1.07b(98)   DataNo:001/003   HELP: [?], [HELP]");
  EXPECT_EQ(v.con().attr_at(1, 25), kColorCyan);
  EXPECT_EQ(v.con().attr_at(54, 25), kColorCyan);
  EXPECT_FALSE(v.con().cursor_visible());
  EXPECT_TRUE(v.con().full_screen());
}

TEST(ArticleView, NewArticlesShowTheirNumberInReverseVideo) {
  ViewerRun v(numbered_mailbox(5));
  // Articles 4 and 5 come after the last one read, so their numbers are reversed, while article 3
  // is still plain. Only the number is marked, which is why column 5 of the same row is white.
  v.last_read = 3;
  v.run({});
  EXPECT_EQ(v.con().attr_at(1, 1), kColorCyan + kAttrUnderline);
  EXPECT_EQ(v.con().attr_at(1, 3), kColorCyan);
  EXPECT_EQ(v.con().attr_at(1, 4), kColorCyan + kAttrReverse);
  EXPECT_EQ(v.con().attr_at(3, 5), kColorCyan + kAttrReverse);
  EXPECT_EQ(v.con().attr_at(5, 5), kColorWhite);
}

// The body rows from kBodyTop and the message line, after the keys.
struct BodyCase {
  // Names the case in the failure messages, since the cases run in one loop without a trace of
  // their own.
  const char* label;
  std::string mailbox;
  std::vector<uint16_t> keys;
  std::vector<std::string> rows;  // rows kBodyTop.. (UTF-8); the rest of the body area is blank
  std::string message_row;        // row 24
};

TEST(ArticleView, BodyScreens) {
  // This is the UTF-8 form for comparing with the screen. The mails use the plain literal, which
  // the cases count as two bytes a character.
  const std::string a = u8"あ";
  // A row takes at most 79 columns. Of 100 double-byte characters 39 fit in a row, because the
  // 40th would need columns 79 and 80, which gives rows of 39, 39 and 22. The mark on row 24
  // stands for anything still to come, even if that is only the end mark: ten lines fill the ten
  // rows exactly and leave [EOF] for the next screen.
  const BodyCase cases[] = {
      {"a body that fills the area exactly",
       article("Subject: S\n", lines(1, 10)) + numbered_mailbox(1),
       {},
       {"Line 1", "Line 2", "Line 3", "Line 4", "Line 5", "Line 6", "Line 7", "Line 8", "Line 9",
        "Line 10"},
       u8"▼"},
      {"... SPACE then shows only the end mark",
       article("Subject: S\n", lines(1, 10)) + numbered_mailbox(1),
       {kKeySpace},
       {"[EOF]"},
       ""},
      {"a long body, second screen",
       article("Subject: S\n", lines(1, 25)),
       {kKeySpace},
       {"Line 11", "Line 12", "Line 13", "Line 14", "Line 15", "Line 16", "Line 17", "Line 18",
        "Line 19", "Line 20"},
       u8"▼"},
      {"a long body, last screen",
       article("Subject: S\n", lines(1, 25)),
       {kKeySpace, kKeySpace},
       {"Line 21", "Line 22", "Line 23", "Line 24", "Line 25", "[EOF]"},
       ""},
      {"a line of 100 double-byte characters",
       article("Subject: S\n", repeat("あ", 100) + "\nend\n"),
       {},
       {repeat(a, 39), repeat(a, 39), repeat(a, 22), "end", "[EOF]"},
       ""},
      {"a 79-byte line takes a row and an empty row",
       article("Subject: S\n", std::string(79, 'x') + "\nend\n"),
       {},
       {std::string(79, 'x'), "", "end", "[EOF]"},
       ""},
      {"an 80-byte line",
       article("Subject: S\n", std::string(80, 'x') + "\n"),
       {},
       {std::string(79, 'x'), "x", "[EOF]"},
       ""},
      {"a character at bytes 79 and 80 moves to the next row",
       article("Subject: S\n", std::string(78, 'x') + "あ\n"),
       {},
       {std::string(78, 'x'), a, "[EOF]"},
       ""},
      {"empty lines after the header are skipped",
       article("Subject: S\n", "\n\n\nfirst\n\nsecond\n"),
       {},
       {"first", "", "second", "[EOF]"},
       ""},
      {"nothing but the delimiter after the header",
       article("Subject: S\n", ""),
       {},
       {"[EOF]"},
       ""},
      {"the last article ends at the end of the file",
       crlf("Subject: S\n\nonly\n"),
       {},
       {"only", "[EOF]"},
       ""},
      {"a header that ends at the end of the file", crlf("Subject: S\n"), {}, {"[EOF]"}, ""},
      {"a lone first byte at the end of the file",
       crlf("Subject: S\n\nab") + "\x88",
       {},
       {"ab", "", "[EOF]"},
       ""},
  };
  for (const BodyCase& c : cases) {
    ViewerRun v(c.mailbox);
    ASSERT_TRUE(v.ok) << c.label;
    // The keys are queued one by one because run() is then called with an empty list; the screen
    // is looked at once they are used up.
    for (uint16_t k : c.keys) v.session.keys.type(k);
    v.run({});
    for (int y = kBodyTop; y <= 22; ++y) {
      const size_t i = static_cast<size_t>(y - kBodyTop);
      // Rows beyond the expected ones must be blank, which also catches text left over from the
      // screen before.
      EXPECT_EQ(v.row(y), i < c.rows.size() ? c.rows[i] : "") << c.label << ", row " << y << "\n"
                                                              << v.dump();
    }
    EXPECT_EQ(v.row(23), "") << c.label;
    EXPECT_EQ(v.row(24), c.message_row) << c.label;
  }
}

TEST(ArticleView, SpaceAfterTheEndGoesToTheNextArticle) {
  ViewerRun v(article("Subject: S\n", lines(1, 10)) + numbered_mailbox(1));
  // The ten lines fill the first screen, so the first SPACE shows the end mark alone and only the
  // second one moves on to the next article.
  v.run({kKeySpace, kKeySpace});
  EXPECT_EQ(v.row(9), "Subject: Article 1");
  EXPECT_EQ(v.highlighted_row(7), 2);
  // The program name and version with the spaces after them take 20 characters, and the field
  // "DataNo:002/002" is 14 long.
  EXPECT_EQ(v.row(25).substr(20, 14), "DataNo:002/002");
}

TEST(ArticleView, HeaderBand) {
  const std::string long_subject = "Subject: " + std::string(100, 's');
  ViewerRun v(
      article("\nFrom: first@x\n" + long_subject + "\nFrom: second@x\nDate: d\n", "body\n"));
  ASSERT_TRUE(v.ok);
  v.run({});
  // The empty first line does not end the header; the later From wins.
  EXPECT_EQ(v.row(9), long_subject.substr(0, 80));
  EXPECT_EQ(v.row(10), "From: second@x");
  EXPECT_EQ(v.row(11), "Date: d");
  EXPECT_EQ(v.row(13), "body");
}

TEST(ArticleView, HeaderLineCutInsideACharacterShowsASpace) {
  // The 9 bytes of the field name and 70 letters fill columns 1 to 79. Only the first half of the
  // double-byte character would fit in column 80.
  const std::string subject = "Subject: " + std::string(70, 's') + "あ";  // bytes 80 and 81
  ViewerRun v(article(subject + "\n"));
  v.run({});
  EXPECT_EQ(v.row(9), "Subject: " + std::string(70, 's'));
  // The row text ends at column 79 and says nothing about the last cell, so the cell itself is
  // checked not to hold half a character.
  EXPECT_EQ(v.con().screen().at(80, 9).kind, CellKind::kSingle);
}

TEST(ArticleView, WideDisplayShowsSixteenBodyRows) {
  ViewerRun v(article("Subject: S\n", lines(1, 20)));
  v.run({kKeyRet});
  EXPECT_NE(v.con().screen().at(1, 2).lines, 0);
  EXPECT_EQ(v.row(3), "Subject: S");
  EXPECT_NE(v.con().screen().at(1, 6).lines, 0);
  EXPECT_EQ(v.row(7), "Line 1");
  EXPECT_EQ(v.row(22), "Line 16");
  EXPECT_EQ(v.row(24), u8"▼");
}

TEST(ArticleView, SixteenListRowsLeaveOneBodyRow) {
  ViewerRun v(numbered_mailbox(20), 15);
  // Shift+Down does not move to another article here: the header band still shows Article 1. The
  // rule on row 17 leaves 16 rows above it for the list. With the header on rows 18 to 20 and the
  // rule on row 21, only row 22 remains for the body.
  v.run({kKeyShiftDown});
  EXPECT_NE(v.con().screen().at(1, 17).lines, 0);
  EXPECT_EQ(v.row(18), "Subject: Article 1");
  EXPECT_NE(v.con().screen().at(1, 21).lines, 0);
  EXPECT_EQ(v.row(22), "Body 1.");
  EXPECT_EQ(v.row(23), "");
  // The one body line fills that row, so the end mark has to wait for the next screen and the mark
  // for more appears.
  EXPECT_EQ(v.row(24), u8"▼") << "one row fills the body area";
}

}  // namespace
}  // namespace rikkan::test
