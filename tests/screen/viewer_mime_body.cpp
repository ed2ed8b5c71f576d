// MIME_BODY: the viewer pages through the decoded text of MIME bodies, the
// header band reads folded fields, a reply quotes the decoded text and takes
// its address from a whole field, and the search lands on decoded text.
#include <gtest/gtest.h>

#include "compose_helpers.h"
#include "viewer_support.h"

namespace rikkan::test {
namespace {

constexpr int kN = kDefaultTitleLines;
// Below the list come a rule, the three rows of Subject, From and Date, and another rule, so the
// body starts six rows below the last list row: row 13 with seven list rows.
constexpr int kFirstBodyRow = kN + 6;

// A text/plain article in UTF-8, base64 encoded; the lines are UTF-8.
std::string utf8_base64_article(const std::string& subject, const std::string& utf8_lines) {
  return article("Subject: " + subject +
                     "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                     "Content-Transfer-Encoding: base64\n",
                 base64_lines(utf8_lines));
}

// Lines "行 1" to "行 n" (UTF-8), each ending LF.
std::string numbered_lines(int n) {
  std::string lines;
  for (int k = 1; k <= n; ++k) lines += u8"行 " + std::to_string(k) + "\n";
  return lines;
}

// The rows of the body area from first to last as UTF-8.
std::vector<std::string> body_rows(const ViewerRun& v, int first, int last) {
  std::vector<std::string> rows;
  for (int y = first; y <= last; ++y) rows.push_back(v.row(y));
  return rows;
}

std::vector<std::string> numbered_rows(int from, int to) {
  std::vector<std::string> rows;
  for (int k = from; k <= to; ++k) rows.push_back(u8"行 " + std::to_string(k));
  return rows;
}

TEST(MimeBodyView, TheDecodedTextPagesAsABodyDoes) {
  // 25 lines fill two screens and a half, then a line of 100 double-byte
  // characters (200 bytes in Shift-JIS).
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += u8"あ";
  const std::string box =
      utf8_base64_article("decoded", numbered_lines(25) + wide + "\n") + numbered_mailbox(1);
  const int last_body_row = kBlankRow - 1;
  const int rows = last_body_row - kFirstBodyRow + 1;  // 10
  // The line of 100 characters is wider than the screen and is expected in three rows: 39 + 39 +
  // 22 characters, which are 78 + 78 + 44 bytes.
  std::string row_78, row_44;
  for (int i = 0; i < 39; ++i) row_78 += u8"あ";
  for (int i = 0; i < 22; ++i) row_44 += u8"あ";

  struct Case {
    const char* label;
    std::vector<uint16_t> keys;
    int first_row;                  // of the rows compared
    std::vector<std::string> text;  // from first_row on
    std::string mark;               // row 24
  };
  // Five numbered lines are left for the third screen. With the three pieces of the long line and
  // [EOF] that makes nine of ten rows, so no more-mark is expected.
  std::vector<std::string> third = numbered_rows(21, 25);
  third.insert(third.end(), {row_78, row_78, row_44, "[EOF]"});
  const Case cases[] = {
      {"the first screen", {}, kFirstBodyRow, numbered_rows(1, rows), u8"▼"},
      {"Space: the next screen", {kKeySpace}, kFirstBodyRow, numbered_rows(11, 20), u8"▼"},
      {"the end: a long line broken between characters, then [EOF]",
       {kKeySpace, kKeySpace},
       kFirstBodyRow,
       third,
       ""},
      {"'-' goes back a screen",
       {kKeySpace, kKeySpace, key('-')},
       kFirstBodyRow,
       numbered_rows(11, 20),
       u8"▼"},
      {"BackSpace on the first screen: the bell, nothing moves",
       {kKeyBackspace},
       kFirstBodyRow,
       numbered_rows(1, rows),
       u8"▼"},
      {"the wide view shows more of the text", {kKeyRet}, 7, numbered_rows(1, 16), u8"▼"},
      {"SHIFT+DOWN starts the text again one row lower",
       {kKeySpace, kKeyShiftDown},
       kFirstBodyRow + 1,
       numbered_rows(1, rows - 1),
       u8"▼"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ViewerRun v(box);
    ASSERT_TRUE(v.ok);
    v.session.settings.mime_body = 1;
    for (uint16_t k : c.keys) v.session.keys.type(k);
    v.run({});
    EXPECT_EQ(body_rows(v, c.first_row, c.first_row + static_cast<int>(c.text.size()) - 1), c.text)
        << v.dump();
    EXPECT_EQ(v.row(kMessageRow), c.mark);
  }
}

TEST(MimeBodyView, EachFixtureShowsItsTextAndWithMimeBody0ItsOwnBytes) {
  struct Case {
    const char* file;
    std::string first_row_decoded;  // UTF-8
    std::string first_row_raw;
  };
  const Case cases[] = {
      {"webmail.eml", u8"鈴木様", "--000000000000abcdef0123456789"},
      {"desktop_jis.eml", u8"田中です。", "This is a multi-part message in MIME format."},
      {"phone.eml", u8"写真を送ります〓", "--__Boundary_phone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string mail = fixture_file("mime/" + std::string(c.file));
    ASSERT_FALSE(mail.empty());
    for (int mime : {0, 1}) {
      SCOPED_TRACE(mime);
      // The bare message is made into an article of a mailbox: CRLF line ends and a closing
      // delimiter line with the byte 0x18.
      ViewerRun v(crlf(mail) + "\x18\r\n");
      ASSERT_TRUE(v.ok);
      v.session.settings.mime_body = mime;
      v.run({});
      EXPECT_EQ(v.row(kFirstBodyRow), mime ? c.first_row_decoded : c.first_row_raw);
    }
  }
}

TEST(MimeBodyView, AttachmentLinesStandInTheText) {
  ViewerRun v(crlf(fixture_file("mime/desktop_jis.eml")) + "\x18\r\n");
  ASSERT_TRUE(v.ok);
  v.session.settings.mime_body = 1;
  v.run({});
  // One line with number, name, type and size stands for the attachment. [EOF] right after it
  // shows that none of its encoded data reaches the text.
  EXPECT_EQ(v.row(kFirstBodyRow + 2), u8"[添付 1] 見積書.pdf (application/pdf, 11 KB)");
  EXPECT_EQ(v.row(kFirstBodyRow + 3), "[EOF]");
}

TEST(MimeBodyView, ALineOfTheDelimiterByteInDecodedTextIsText) {
  // Opened empty at first, because the delimiter has to be set before a mailbox is read with it.
  // The order is settings, refresh(), then open_mailbox().
  ViewerRun v("");
  v.session.settings.r_dlmt = '-';
  v.session.settings.mime_body = 1;
  v.session.refresh();
  std::string box = utf8_base64_article("dash", "a\n-\nb\n");
  // The article ends with the delimiter byte, CR and LF, so the byte to exchange is the third from
  // the end. Base64 has no '-', so no line of the encoded body can look like the delimiter; the
  // '-' line appears with decoding and must not end the text there.
  box.replace(box.size() - 3, 1, "-");  // its own delimiter line
  v.ok = v.session.open_mailbox(box);
  ASSERT_TRUE(v.ok);
  v.run({});
  EXPECT_EQ(body_rows(v, kFirstBodyRow, kFirstBodyRow + 3),
            (std::vector<std::string>{"a", "-", "b", "[EOF]"}));
}

// The band shows its fields decoded and unfolded beside a decoded body; the
// list does with MIME_HEADERS.
TEST(MimeBodyView, TheHeaderBandAndTheListReadFoldedFieldsWithMimeHeaders) {
  // "テストの" and "件名" in two encoded words on two lines; a From folded
  // before its address.
  const std::string headers =
      "Subject: =?UTF-8?B?44OG44K544OI44Gu?=\n =?UTF-8?B?5Lu25ZCN?=\n"
      "From: Development discussions\n\t<devel@example.org>\n"
      "Date: Sat, 19 Dec 2026 10:00:00 +0900\n";
  struct Case {
    int mime_headers, mime_body;
    std::string subject_row, from_row, list_row;
  };
  // With both settings 0 the band's rows end at the fold, so the address on the next line is not
  // shown. The list cuts the sender at 18 bytes, 'Development discus', whether or not it is
  // decoded.
  const Case cases[] = {
      {0, 0, "Subject: =?UTF-8?B?44OG44K544OI44Gu?=", "From: Development discussions",
       "001 19 Dec 2026 10:00 Development discus=?UTF-8?B?44OG44K544OI44Gu?="},
      // The tab of the fold shows as a space.
      {0, 1, u8"Subject: テストの件名", "From: Development discussions <devel@example.org>",
       "001 19 Dec 2026 10:00 Development discus=?UTF-8?B?44OG44K544OI44Gu?="},
      {1, 0, u8"Subject: テストの件名", "From: Development discussions <devel@example.org>",
       u8"001 19 Dec 2026 10:00 Development discusテストの件名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mime_headers) + " " + std::to_string(c.mime_body));
    ViewerRun v(article(headers, "body\n"));
    ASSERT_TRUE(v.ok);
    v.session.settings.mime_headers = c.mime_headers;
    v.session.settings.mime_body = c.mime_body;
    v.run({});
    EXPECT_EQ(v.row(kN + 2), c.subject_row);
    EXPECT_EQ(v.row(kN + 3), c.from_row);
    EXPECT_EQ(v.row(1), c.list_row);
    EXPECT_EQ(v.row(kFirstBodyRow), "body");
  }
}

// Types "/" and the text, ended with RET.
void search_for(ViewerRun& v, const char* utf8) {
  v.session.keys.type(key('/'));
  v.session.keys.type_text(utf8);
  v.session.keys.type(kKeyRet);
}

TEST(MimeBodySearch, LandsOnTheDecodedTextAndMarksIt) {
  // Article 2 holds the text in base64, on its second screen; article 3 holds
  // it as it stands.
  const std::string box = numbered_mailbox(1) +
                          utf8_base64_article("quote", numbered_lines(13) + u8"お見積書です\n") +
                          article("Subject: plain\n", "見積書\n");
  struct Case {
    int mime_body;
    int current;
    int mark_row, mark_x;  // 0: nothing marked
  };
  const Case cases[] = {
      {1, 2, kFirstBodyRow + 3, 3},
      {0, 3, kFirstBodyRow, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime_body);
    ViewerRun v(box);
    ASSERT_TRUE(v.ok);
    v.session.settings.mime_body = c.mime_body;
    search_for(v, u8"見積書");
    v.run({});
    EXPECT_EQ(v.current_number(), c.current) << v.dump();
    for (int x = 1; x <= 12; ++x) {
      const bool marked = x >= c.mark_x && x < c.mark_x + 6;
      EXPECT_EQ((v.con().attr_at(x, c.mark_row) & kAttrReverse) != 0, marked) << "column " << x;
    }
    if (c.mime_body) {
      EXPECT_EQ(v.row(c.mark_row), u8"お見積書です");
    }
  }
}

TEST(MimeBodySearch, ARawMatchInADecodedBodyIsMarkedInItsText) {
  // The ASCII word stands as it is in the quoted-printable text.
  const std::string box =
      numbered_mailbox(1) + article(
                                "Subject: qp\nContent-Type: text/plain; charset=UTF-8\n"
                                "Content-Transfer-Encoding: quoted-printable\n",
                                "=E8=A1=8C needle\n");
  ViewerRun v(box);
  ASSERT_TRUE(v.ok);
  v.session.settings.mime_body = 1;
  search_for(v, "needle");
  v.run({});
  EXPECT_EQ(v.current_number(), 2);
  EXPECT_EQ(v.row(kFirstBodyRow), u8"行 needle");
  // '行' takes two columns and the space a third, so the match starts in column 4. It has to be
  // marked at its place in the decoded row, where the nine bytes '=E8=A1=8C' have shrunk to two
  // columns.
  EXPECT_TRUE(v.con().attr_at(4, kFirstBodyRow) & kAttrReverse);
  EXPECT_FALSE(v.con().attr_at(3, kFirstBodyRow) & kAttrReverse);
}

// One session serves a whole test: open() replaces the mailbox, and reply() answers its first
// article with the flag 1 that the r key passes too. temp() reads the draft from its temporary
// path, not the upfile.
class MimeBodyReply : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from the function it stands in, so this one has to be void.
  void open(const std::string& mailbox) { ASSERT_TRUE(s.open_mailbox(mailbox)); }
  void reply() { reply_command(s.ctx, s.mailbox, s.index[0], 1); }
  std::string temp() const { return read_file(s.paths.temp_path); }
  Session s;
};

TEST_F(MimeBodyReply, QuotesTheChosenTextDecodedAndTheHeaderAsWritten) {
  use_idle_editor(s);
  s.settings.upfile = s.dir.file("SEND.TXT");
  const std::string mail = fixture_file("mime/webmail.eml");
  for (int mime : {0, 1}) {
    SCOPED_TRACE(mime);
    s.settings.mime_body = mime;
    open(crlf(mail) + "\x18\r\n");
    reply();
    const std::string sent = temp();
    EXPECT_NE(sent.find("\r\n>From: =?UTF-8?B?5bGx55SwIOWkqumDjg==?= <taro@example.com>\r\n"),
              std::string::npos);
    // The first '>' line after the quoted Date is the empty line between header and body. Adding 2
    // to its position below skips the CR and LF in front of it.
    const size_t quoted_body = sent.find(">Date: Mon, 21 Dec 2026 09:00:00 +0900\r\n");
    ASSERT_NE(quoted_body, std::string::npos);
    if (mime) {
      EXPECT_EQ(sent.substr(sent.find("\r\n>\r\n", quoted_body) + 2),
                crlf(">\n>鈴木様\n>\n>いつもお世話になっております。\n>見積書をお送りします。\n"));
    } else {
      EXPECT_NE(sent.find("\r\n>\r\n>--000000000000abcdef0123456789\r\n"), std::string::npos);
      EXPECT_NE(sent.find("\r\n>6Yi05pyo5qeYCgrjgYTjgaTjgoLj"), std::string::npos);
    }
  }
}

TEST_F(MimeBodyReply, ALongDecodedLineIsQuotedInPiecesThatKeepCharactersWhole) {
  use_idle_editor(s);
  s.settings.upfile = s.dir.file("SEND.TXT");
  s.settings.mime_body = 1;
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += u8"あ";
  open(utf8_base64_article("wide", wide + "\nend\n"));
  reply();
  const std::string sent = temp();
  // The pieces are counted in Shift-JIS, two bytes a character, while the draft compared here is
  // UTF-8 with three. 37 + 37 + 26 make up the 100 characters.
  auto chars = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "あ";
    return t;
  };
  // 75 bytes would end in half a character: 74, 74 and 52.
  EXPECT_EQ(sent.substr(sent.find("\r\n>\r\n") + 2),
            crlf(">\n>" + chars(37) + "\n>" + chars(37) + "\n>" + chars(26) + "\n>end\n"));
}

TEST_F(MimeBodyReply, TheAddressComesFromTheWholeFoldedField) {
  use_idle_editor(s);
  s.settings.upfile = s.dir.file("SEND.TXT");
  for (int mime_headers : {0, 1}) {
    SCOPED_TRACE(mime_headers);
    s.settings.mime_headers = mime_headers;
    // Both addresses stand on continuation lines, and the From field has one more fold inside its
    // quoted name. Reading just the first line would find no address in either.
    open(
        article("From: \"creditors will\n give you money!\"\n <money@example.net>\n"
                "Reply-To: Development discussions\n\t<devel@example.org>\n"
                "Subject: folded\n"));
    // 1 takes the address of Reply-To and 2 the one of From. The choice is queued before reply()
    // because it is read during the call. The first line of the draft also shows that the second
    // reply replaced the first.
    s.keys.type({key('1'), kKeyRet});
    reply();
    EXPECT_EQ(temp().substr(0, temp().find('\r')), "To: devel@example.org");
    s.keys.type({key('2'), kKeyRet});
    reply();
    EXPECT_EQ(temp().substr(0, temp().find('\r')), "To: money@example.net");
  }
}

}  // namespace
}  // namespace rikkan::test
