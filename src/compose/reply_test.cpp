/*
 * Checks header reading and quoting for replies against small mailboxes written to a temporary
 * directory. Tests on the fixture call open first, since read_reply_headers and quote both work on
 * the mailbox it opens. In the results, slot 1 comes from Reply-To and slot 2 from From. Articles
 * are written with plain line feeds and become DOS text on the way to disk, so offsets and
 * expected quotations have to be converted too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "compose/compose.h"
#include "support/support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::TempDir;
using test::write_file;

class MailboxTest : public ::testing::Test {
 protected:
  // Opens the article bytes (Unix text, stored as DOS text) as the mailbox.
  void open(const std::string& text) {
    write_file(dir.file("MAIL.TXT"), crlf(text));
    // ASSERT needs a void function and leaves only this helper; quote returns a string and
    // therefore uses EXPECT.
    ASSERT_TRUE(mailbox.open(dir.file("MAIL.TXT")));
  }
  // The quotation of the article at offset, as stored on disk.
  std::string quote(int64_t offset = 0) {
    os::TextWriter out;
    EXPECT_TRUE(os::create_text_file(out, dir.file("QUOTE")));
    append_quote(mailbox, offset, dlmt, out);
    EXPECT_TRUE(out.close());
    return read_file(dir.file("QUOTE"));
  }
  TempDir dir;
  os::TextReader mailbox;
  DelimiterLine dlmt;
};

// Field names match in any case, and the later From replaces the first. With mime_headers false
// only the first line of Subject counts, so the folded part is missing. The From in the body is
// not taken, as the empty line ends the header.
TEST_F(MailboxTest, ReadsTheReplyValuesFromTheHeader) {
  open(
      "Received: from x\n"
      "FROM: First <first@example.com>\n"
      "subject: Hello  \n"
      " folded part\n"
      "message-id: <1@example.com>\n"
      "Date: Mon, 1 Jan 2024\n"
      "Subject:   \n"
      "Reply-To: list@example.com\n"
      "From: second@example.com (Second)\n"
      "\n"
      "From: body@example.com\n"
      "\x18\n"
      "From: next@example.com\n");
  ReplyAddresses addresses;
  ReplyInfo info;
  read_reply_headers(mailbox, 0, dlmt, false, addresses, info);
  EXPECT_EQ(addresses.slot[1], "list@example.com");
  EXPECT_EQ(addresses.slot[2], "second@example.com");
  EXPECT_EQ(info.address, "second@example.com");
  EXPECT_EQ(info.name, "Second");
  EXPECT_EQ(info.subject, "Hello  ");  // trailing spaces kept, the empty one ignored
  EXPECT_EQ(info.message_id, "<1@example.com>");
  EXPECT_EQ(info.date, "Mon, 1 Jan 2024");
}

TEST_F(MailboxTest, MissingFieldsStayAbsent) {
  open("Subject:\nX-Other: y\n\nbody\n\x18\nFrom: next@example.com\nSubject: next\n");
  ReplyAddresses addresses;
  ReplyInfo info;
  read_reply_headers(mailbox, 0, dlmt, false, addresses, info);
  EXPECT_EQ(addresses.slot[1], "");
  EXPECT_EQ(addresses.slot[2], "");
  // An optional holding an empty string would count as set here, so this proves absence, not just
  // emptiness.
  EXPECT_FALSE(info.subject || info.message_id || info.date || info.name || info.address);
}

// The index reads a delimiter line in a header as text: so does the reply,
// which then takes the fields that follow it, as the title row shows them.
TEST_F(MailboxTest, AHeaderGoesOnOverADelimiterLineAsTheIndexReadsIt) {
  open("Subject:\nX-Other: y\n\x18\nFrom: next@example.com\nSubject: next\n");
  ReplyAddresses addresses;
  ReplyInfo info;
  read_reply_headers(mailbox, 0, dlmt, false, addresses, info);
  EXPECT_EQ(addresses.slot[2], "next@example.com");
  EXPECT_EQ(info.subject, "next");
}

TEST_F(MailboxTest, ReadsTheArticleAtItsOffset) {
  const std::string first = "From: one@example.com\n\nbody\n\x18\n";
  open(first + "From: two@example.com\nSubject: Two\n\nbody\n");
  ReplyAddresses addresses;
  ReplyInfo info;
  // first is 30 bytes with 4 line feeds, so the second article starts at byte 34 on disk.
  read_reply_headers(mailbox, static_cast<int64_t>(crlf(first).size()), dlmt, false, addresses,
                     info);
  EXPECT_EQ(addresses.slot[2], "two@example.com");
  EXPECT_EQ(info.subject, "Two");
}

// Date keeps its encoded word in both runs because read_reply_headers passes only the subject and
// the name through header_text. The address is taken from the field as it stands, and the name
// keeps the space before '<'.
TEST_F(MailboxTest, EncodedSubjectAndNameAreDecodedOnlyWithMimeHeaders) {
  open(
      "From: =?UTF-8?B?5bGx55SwIOWkqumDjg==?= <=?x?@example.jp>\n"
      "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= 2\n"
      "Date: =?UTF-8?B?44OG?=\n\nbody\n");
  for (bool mime : {false, true}) {
    SCOPED_TRACE(mime ? "decoded" : "as written");
    ReplyAddresses addresses;
    ReplyInfo info;
    read_reply_headers(mailbox, 0, dlmt, mime, addresses, info);
    EXPECT_EQ(info.name, mime ? "山田 太郎 " : "=?UTF-8?B?5bGx55SwIOWkqumDjg==?= ");
    EXPECT_EQ(info.subject, mime ? "テスト 2" : "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= 2");
    EXPECT_EQ(info.date, "=?UTF-8?B?44OG?=");
    EXPECT_EQ(addresses.slot[2], "=?x?@example.jp");
    EXPECT_EQ(info.address, "=?x?@example.jp");
  }
}

TEST(ReplyInfo, ClearLeavesEveryFieldAbsent) {
  ReplyInfo info{"m", "s", "d", "n", "a"};
  reply_info_clear(info);
  EXPECT_FALSE(info.subject || info.message_id || info.date || info.name || info.address);
}

TEST_F(MailboxTest, QuotesInPiecesOf75BytesKeepingDoubleByteCharactersWhole) {
  const std::string a75(75, 'a');
  const std::string kanji = "漢";  // two bytes
  struct Case {
    const char* label;
    std::string article;
    std::string quoted;
  };
  // A piece takes at most 75 bytes, so 200 give rows of 75, 75 and 50. A line of exactly 75 leaves
  // its line feed for a piece of its own, hence the lone '>'. With 74 bytes before the kanji, its
  // lead byte is the 75th; it is put back and the character opens the next row.
  const Case cases[] = {
      {"header, empty line and body", "From: a@example.com\n\nbody\n",
       ">From: a@example.com\n>\n>body\n"},
      {"200-byte line", std::string(200, 'x') + "\n",
       ">" + std::string(75, 'x') + "\n>" + std::string(75, 'x') + "\n>" + std::string(50, 'x') +
           "\n"},
      {"exactly 75 bytes", a75 + "\nnext\n", ">" + a75 + "\n>\n>next\n"},
      {"lead byte at byte 75", std::string(74, 'b') + kanji + "cd\n",
       ">" + std::string(74, 'b') + "\n>" + kanji + "cd\n"},
      {"stops at the body's delimiter line", "one\n\nbody\n\x18\nnext article\n",
       ">one\n>\n>body\n"},
      {"a delimiter line in a header is text", "one\n\x18\n\nbody\n", ">one\n>\x18\n>\n>body\n"},
      {"last line without newline", "one\ntwo", ">one\n>two\n"},
      {"lone lead byte at the end", "one\n\x88", ">one\n>\x88\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    open(c.article);
    EXPECT_EQ(quote(), crlf(c.quoted));
  }
}

}  // namespace
}  // namespace rikkan
