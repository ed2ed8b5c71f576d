// MIME_HEADERS: encoded Subject and From lines in the title list, the header
// band, the address choice and a reply, shown as written or decoded.
#include <gtest/gtest.h>

#include "compose_helpers.h"
#include "screen/screen.h"
#include "viewer_support.h"

namespace rikkan::test {
namespace {

const std::string kEncodedFrom =
    "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <taro@example.jp>";
// Two encoded words with a space between them: decoding drops that space, and the underscore of
// the second word supplies the one before 'mail'.
const std::string kEncodedSubject = "Subject: =?UTF-8?B?44OG44K544OI?= =?UTF-8?Q?_mail?=";
const std::string kDate = "Date: Sat, 19 Dec 2026 10:00:00 +0900";

std::string encoded_article() {
  return article(kEncodedFrom + "\n" + kEncodedSubject + "\n" + kDate + "\n");
}

TEST(MimeHeaders, TitleListAndHeaderBandAsWrittenOrDecoded) {
  struct Case {
    const char* label;
    int mime_headers;
    // The sender takes 18 bytes and the subject 40. Undecoded, the cut falls inside the encoded
    // word, after 'Gy'. Decoded, the name has 9 bytes in Shift-JIS, four double-byte characters
    // and a space, and is padded with 9 spaces.
    std::string list_row;  // UTF-8
    std::string subject_row;
    std::string from_row;
  } cases[] = {
      {"MIME_HEADERS 0: as written", 0,
       "001 19 Dec 2026 10:00 =?ISO-2022-JP?B?Gy" + kEncodedSubject.substr(9, 40), kEncodedSubject,
       kEncodedFrom},
      {"MIME_HEADERS 1: decoded", 1,
       u8"001 19 Dec 2026 10:00 山田 太郎" + std::string(9, ' ') + u8"テスト mail",
       u8"Subject: テスト mail", u8"From: 山田 太郎 <taro@example.jp>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ViewerRun v(encoded_article() + article("Subject: plain\n"));
    ASSERT_TRUE(v.ok);
    v.session.settings.mime_headers = c.mime_headers;
    v.run({});
    EXPECT_EQ(v.row(1), c.list_row);
    EXPECT_EQ(v.row(2), "002  plain");
    EXPECT_EQ(v.row(kDefaultTitleLines + 2), c.subject_row);
    EXPECT_EQ(v.row(kDefaultTitleLines + 3), c.from_row);
    EXPECT_EQ(v.row(kDefaultTitleLines + 4), kDate);
  }
}

TEST(MimeHeaders, TitleFieldsAreCutInBytesOfTheDecodedText) {
  const std::string box = article(
      "From: taro@example.jp (=?UTF-8?B?5bGx55Sw5aSq6YOO?=)\n"
      "Subject: =?UTF-8?B?6ZW344GE5Lu25ZCN6ZW344GE5Lu25ZCN6ZW344GE5Lu25ZCN6ZW344GE5Lu25ZCN6ZW344GE"
      "5Lu25ZCN6ZW344GE5Lu25ZCN6ZW344GE5Lu25ZCN?=\n");
  TempDir dir;
  write_file(dir.file("MAIL.TXT"), box);
  os::TextReader mailbox;
  ASSERT_TRUE(mailbox.open(dir.file("MAIL.TXT")));
  // The row is Shift-JIS, where a double-byte character takes two bytes and two columns; the same
  // cut in UTF-8 would end elsewhere. Had the cut come before decoding, the 40 bytes would have
  // held an unfinished encoded word.
  const std::string row = make_title_row(mailbox, 0, make_delimiter_line(kDefaultDelimiter), true);
  // The comment form finds the decoded comment; 40 bytes are 20 characters.
  EXPECT_EQ(sjis_to_utf8(row),
            u8" 山田太郎" + std::string(10, ' ') + u8"長い件名長い件名長い件名長い件名長い件名");
}

TEST(MimeHeaders, AddressChoiceShowsTheAddressesDecoded) {
  Session s;
  s.settings.mime_headers = 1;
  ReplyAddresses addresses;
  addresses.slot[1] = "=?UTF-8?B?44Oq44K544OI?=";
  addresses.slot[2] = "taro@example.jp";
  // The box stays on the screen while it waits for the choice.
  EXPECT_TRUE(runs_out_of_keys([&] { choose_address(s.con, addresses, "?", true); }));
  EXPECT_TRUE(row_has(s.con, 10, 4, u8"1:[in 'Reply_To:'] リスト "));
  // The flag passed here decides: the setting is still 1, yet the address appears as written.
  EXPECT_TRUE(runs_out_of_keys([&] { choose_address(s.con, addresses, "?", false); }));
  EXPECT_TRUE(row_has(s.con, 10, 4, "1:[in 'Reply_To:'] =?UTF-8?B?44Oq44K544OI?= "));
}

TEST(MimeHeaders, ReplySubjectAndMacrosAreDecodedAndTheQuotationStaysAsWritten) {
  for (int mime : {0, 1}) {
    SCOPED_TRACE(mime);
    Session s;
    use_appending_editor(s);
    s.settings.upfile = s.dir.file("SEND.TXT");
    s.settings.mime_headers = mime;
    s.settings.config_path = s.dir.file("RIKKAN.DEF");
    write_file(s.settings.config_path, crlf("<RQuote\n$N wrote of $S:\n>\n"));
    // The template is found by the offset of its text, behind its heading line. The size is taken
    // after crlf(): '<RQuote' and its two line-end bytes give 9.
    s.settings.reply_templates[0] = {static_cast<int64_t>(crlf("<RQuote\n").size()), "Quote"};
    s.settings.reply_template_count = 1;
    ASSERT_TRUE(s.open_mailbox(encoded_article()));
    // Queued beforehand, since reply_command() reads its answers while it runs.
    s.keys.type({key('y'), kKeySpace});
    reply_command(s.ctx, s.mailbox, s.index[0], 1);
    const std::string sent = read_file(s.settings.upfile);
    const std::string subject =
        mime ? "Subject: Re:テスト mail" : "Subject: Re: " + kEncodedSubject.substr(9);
    EXPECT_NE(sent.find("\r\n" + subject + "\r\n"), std::string::npos) << sent;
    // The 47 bytes are the 46 of the encoded word and the space before '<'. $N keeps that space,
    // which is why two spaces stand before 'wrote' in either form.
    const std::string macros =
        mime ? "山田 太郎  wrote of テスト mail:"
             : kEncodedFrom.substr(6, 47) + " wrote of " + kEncodedSubject.substr(9) + ":";
    EXPECT_NE(sent.find("\r\n" + macros + "\r\n"), std::string::npos) << sent;
    // The quotation repeats the article's own lines and not the decoded fields, so both settings
    // expect the same text here.
    EXPECT_NE(sent.find("\r\n>" + kEncodedFrom + "\r\n>" + kEncodedSubject + "\r\n"),
              std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("To: taro@example.jp\r\n"), 0u);
  }
}

}  // namespace
}  // namespace rikkan::test
