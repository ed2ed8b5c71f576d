// Title texts built from tricky header lines, and the colours of a list row.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace rikkan::test {
namespace {

// Builds the title row of the article that starts at byte 0 of file_bytes, read back through a
// real file. The reader is declared after dir, so it is destroyed before the directory is removed.
// A failed open is noted by EXPECT_TRUE but does not stop the helper.
std::string title_of(const std::string& file_bytes, bool mime_headers = false) {
  TempDir dir;
  write_file(dir.file("MAIL.TXT"), file_bytes);
  os::TextReader mailbox;
  EXPECT_TRUE(mailbox.open(dir.file("MAIL.TXT")));
  return make_title_row(mailbox, 0, make_delimiter_line(kDefaultDelimiter), mime_headers);
}

// Padding for the expected titles: the sender's field is 18 bytes wide, so a name of n bytes is
// followed by spaces(18 - n), such as spaces(14) after "Taro".
std::string spaces(size_t n) {
  return std::string(n, ' ');
}

// A title is up to 17 bytes of date, one space, the sender filled up to 18 bytes and up to 40
// bytes of subject. Without a From line the sender's field is left out altogether, so "Date: 1999"
// and "Subject: S" give "1999 S". The zero put before a one-digit day counts among the 17 bytes:
// "5 May 1999 12:34:56" becomes "05 May 1999 12:34". Where a cut would split a two-byte character,
// a space stands in place of its first byte.
TEST(TitleRow, FieldsOfTrickyHeaderLines) {
  struct Case {
    const char* label;
    std::string headers;
    std::string expected;  // Shift-JIS
  } cases[] = {
      {"no Date, no From: one space and the subject", "Subject: Hello\n", " Hello"},
      {"bare word", "From: Taro\nSubject: S\n", " Taro" + spaces(14) + "S"},
      {"comment after the address", "From: taro@example.com (Taro Yamada)\nSubject: S\n",
       " Taro Yamada" + spaces(7) + "S"},
      {"name before the address", "From: Taro Yamada <taro@example.com>\nSubject: S\n",
       " Taro Yamada " + spaces(6) + "S"},
      {"bare address", "From: taro@example.com\nSubject: S\n", " taro" + spaces(14) + "S"},
      {"address in brackets only", "From: < <taro@example.com>\nSubject: S\n",
       " taro" + spaces(14) + "S"},
      {"only a comment", "From: (Hanako)\nSubject: S\n", " Hanako" + spaces(12) + "S"},
      {"at sign inside the parentheses selects the address form", "From: x (a@b)\nSubject: S\n",
       " x (a" + spaces(14) + "S"},
      {"parenthesis at the end of the line", "From: Taro (\nSubject: S\n",
       " Taro (" + spaces(12) + "S"},
      {"second byte 0x40 is no at sign", "From: \x83\x40\x83\x42 <a@b>\nSubject: S\n",
       " \x83\x40\x83\x42 " + spaces(13) + "S"},
      {"second byte 0x40 in a comment is no at sign", "From: a@b (\x83\x40\x83\x42)\nSubject: S\n",
       " \x83\x40\x83\x42" + spaces(14) + "S"},
      {"a bracket after a lone lead byte ends the address", "From: \x88<a@b>\nSubject: S\n",
       " " + spaces(18) + "S"},
      {"comment longer than 18 bytes", "From: a@b (ABCDEFGHIJKLMNOPQRSTUV)\nSubject: S\n",
       " ABCDEFGHIJKLMNOPQRS"},
      {"comment cut inside a character", "From: a@b (ABCDEFGHIJKLMNOPQ\x88\x9F)\nSubject: S\n",
       " ABCDEFGHIJKLMNOPQ S"},
      {"address cut inside a character", "From: ABCDEFGHIJKLMNOPQ\x88\x9F@b\nSubject: S\n",
       " ABCDEFGHIJKLMNOPQ S"},
      {"one-digit day gets a zero", "Date: Tue, 5 May 1999 12:34:56 +0900\nSubject: S\n",
       "05 May 1999 12:34 S"},
      {"one-digit day cut inside a character", "Date: Tue, 5 May 1999 12:3\x88\x9F\nSubject: S\n",
       "05 May 1999 12:3  S"},
      {"one-digit day, short", "Date: 5\nSubject: S\n", "05 S"},
      {"two-digit day", "Date: Sat, 15 May 1999 12:34:56 +0900\nSubject: S\n",
       "15 May 1999 12:34 S"},
      {"digit after the comma", "Date: Tue,5 May 1999 12:34:56\nSubject: S\n",
       "5 May 1999 12:34: S"},
      {"digit right after the colon", "Date:5 May 1999 12:34:56\nSubject: S\n",
       "5 May 1999 12:34: S"},
      {"short date", "Date: 1999\nSubject: S\n", "1999 S"},
      {"no digit", "Date: unknown\nSubject: S\n", " S"},
      {"no digit keeps an earlier date", "Date: 15 May 1999 12:34\nDate: soon\nSubject: S\n",
       "15 May 1999 12:34 S"},
      {"the last Subject wins", "Subject: first\nSubject: second\n", " second"},
      {"names in any letter case", "DATE: 15 May 1999 12:34\nfrom: Taro\nsUbJeCt: S\n",
       "15 May 1999 12:34 Taro" + spaces(14) + "S"},
      {"a name without its colon, or cut short, is another field",
       "Subject S\nSubjects: T\nFrom Taro\nDate 15 May\nSubj\nDa\nSubject: U\n", " U"},
      {"a zero byte ends a field", std::string("Subject: ab\0cd\nFrom: Ta\0ro\n", 27),
       " Ta" + spaces(16) + "ab"},
      {"white space after Subject:", "Subject: \t  Hi\n", " Hi"},
      {"subject cut at 40 bytes", "Subject: 0123456789012345678901234567890123456789XYZ\n",
       " 0123456789012345678901234567890123456789"},
      {"subject cut inside a character",
       "Subject: 012345678901234567890123456789012345678\x88\x9F\n",
       " 012345678901234567890123456789012345678 "},
      {"Japanese subject and sender", "From: 山田太郎 <taro@example.jp>\nSubject: 会議の件\n",
       " 山田太郎 " + spaces(9) + "会議の件"},
  };
  // Decoding encoded words changes none of them.
  for (const bool mime_headers : {false, true}) {
    for (const Case& c : cases) {
      // article() adds the empty line, a body and the delimiter line, so the cases need to give
      // header lines alone.
      EXPECT_EQ(title_of(article(c.headers), mime_headers), c.expected)
          << c.label << (mime_headers ? ", MIME headers" : "");
    }
  }
}

TEST(TitleRow, HeaderScanEndsAtTheEmptyLine) {
  // As the last Subject wins, a scan that ran on into the body would give "from the body" and a
  // sender's field.
  EXPECT_EQ(title_of(article("Subject: real\n", "Subject: from the body\nFrom: body@x\n")),
            " real");
  // No empty line: a delimiter line inside a header is text, as the index
  // reads it, and the header goes on.
  EXPECT_EQ(title_of(crlf("Subject: one\n\x18\nSubject: two\n")), " two");
  // An empty first line does not end the header.
  EXPECT_EQ(title_of(crlf("\nSubject: after an empty line\n\nbody\n")), " after an empty line");
}

TEST(TitleRow, LongHeaderLineIsOneLine) {
  // A 255-byte piece is followed by the rest of its line; an empty rest does
  // not end the header, and a rest that looks like a header is not one.
  const std::string long_line = "X-Long: " + std::string(247, 'a');
  // The 8 bytes of "X-Long: " and 247 letters make exactly 255, so nothing but the line's end is
  // left for the next piece.
  EXPECT_EQ(title_of(article(long_line + "\nSubject: after\n")), " after");
  // Here the next piece starts right at "Subject: fake"; taken for a line of its own, it would
  // replace "real".
  const std::string tricky = "Subject: real\nX-Long: " + std::string(247, 'a') + "Subject: fake\n";
  EXPECT_EQ(title_of(article(tricky)), " real");
}

// Two independent flags give the four kinds. In the table, highlighting adds 32 to both
// attributes, while being new adds 8 to the number's alone: a number's 5 becomes 13 when new, 37
// when highlighted and 45 when both.
TEST(TitleRow, ColoursOfTheFourKinds) {
  struct Case {
    const char* label;
    bool highlighted;
    bool is_new;
    int number_attr;
    int text_attr;
  } cases[] = {
      {"highlighted, new", true, true, 45, 39},
      {"highlighted, read", true, false, 37, 39},
      {"plain, new", false, true, 13, 7},
      {"plain, read", false, false, 5, 7},
  };
  for (const Case& c : cases) {
    Session s;
    // A colour set beforehand lets the last check tell a restored colour from one that the drawing
    // left behind.
    s.con.scr_color(kColorGreen);
    s.con.scr_locate(1, 3);
    draw_title_row(s.con, 5, "15 May 1999 12:34 Taro", c.highlighted, c.is_new);
    EXPECT_EQ(s.con.row_text(3), u8"005 15 May 1999 12:34 Taro") << c.label;
    // The number 5 is drawn as "005", which fills columns 1 to 3.
    for (int x = 1; x <= 3; ++x)
      EXPECT_EQ(s.con.attr_at(x, 3), c.number_attr) << c.label << " x=" << x;
    // The space after the number already has the text's attribute; the 22 bytes of the title then
    // end at column 26.
    for (int x = 4; x <= 26; ++x)
      EXPECT_EQ(s.con.attr_at(x, 3), c.text_attr) << c.label << " x=" << x;
    EXPECT_EQ(s.con.color(), kColorGreen) << c.label << ": the earlier colour is back";
  }
}

// A title of full length is 17 + 1 + 18 + 40 = 76 bytes, which fits the 80 columns exactly after a
// three-digit number and its space. Each further digit costs the title one byte at its end.
TEST(TitleRow, WideNumberCutsTheTextAtColumn80) {
  const std::string text = "15 May 1999 12:34 " + std::string(18, 's') + std::string(40, 'x');
  ASSERT_EQ(text.size(), 76u);
  Session s;
  s.con.scr_locate(1, 2);
  // "123456 " takes 7 columns and leaves 73, so the last 3 of the 76 bytes are dropped.
  draw_title_row(s.con, 123456, text, false, false);
  EXPECT_EQ(s.con.row_text(2), "123456 " + text.substr(0, 73));
  EXPECT_EQ(s.con.row_text(3), "") << "nothing ran over into the next row";
  // A cut inside a character shows a space in its place.
  Session t;
  t.con.scr_locate(1, 2);
  // "1000 " and the 74 letters fill columns 1 to 79, so the first byte of the character would fall
  // on column 80 and its second byte beyond the row.
  draw_title_row(t.con, 1000, std::string(74, 'a') + "\x88\x9F", false, false);
  EXPECT_EQ(t.con.row_text(2), "1000 " + std::string(74, 'a'));
  // row_text leaves out trailing spaces, as the line above shows, so the blank in column 80 is
  // checked in the cell itself.
  EXPECT_EQ(t.con.screen().at(80, 2).byte, ' ');
}

}  // namespace
}  // namespace rikkan::test
