/*
 * Checks the MIME decoder from the outside: articles come from fixture files or are built as
 * strings, go through decode_mime_body and its helper functions, and the resulting Shift-JIS text,
 * attachment list and flags are compared with literals. Plain literals hold Shift-JIS and u8
 * literals hold UTF-8, so the same word written both ways stands for different bytes. Most tests
 * walk a table of cases with one loop and name the failing row by its label. The base64 test
 * compares two decoders with each other instead of with fixed results, and the bad input test
 * checks that the text holds a fragment and obeys rules for its bytes and length. The tests share
 * no mutable state, so their order does not matter.
 */
#include "text/mime_body.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/support.h"
#include "text/text.h"

namespace rikkan {
namespace {

// Expected texts are Shift-JIS: the literals are compiled to code page 932.

std::string fixture(const std::string& name) {
  // Fixture names are relative to the mime/ directory of the test data. The emptiness check is an
  // EXPECT, so the test carries on with the empty string after reporting the name.
  const std::string bytes = test::fixture_file("mime/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Text the screen may be given: TAB, LF, printable ASCII, half-width
// katakana and whole double-byte characters, nothing else.
bool is_screen_text(const std::string& s, std::string* why) {
  // The scan has to run from the front, since a trail byte may have the value of an ASCII
  // character: in 0x83 0x5C the second byte is a backslash by itself. Skipping the trail byte
  // together with its lead keeps the two readings apart.
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b <= 0xDF)) continue;
    // A lead byte in last place fails the length test and falls through to the error, so half a
    // character at the end is reported like a control byte.
    if (is_sjis_lead_byte(b) && i + 1 < s.size() &&
        is_sjis_trail_byte(static_cast<uint8_t>(s[i + 1]))) {
      ++i;
      continue;
    }
    *why = "byte " + std::to_string(b) + " at " + std::to_string(i);
    // why is written just on failure; callers pass an empty string and print it after the label.
    return false;
  }
  return true;
}

// One fixture and the exact text expected from it with the default options, attachment and
// forwarded message lines included.
struct FixtureCase {
  const char* file;
  std::string text;
};

TEST(MimeBody, MailOfTheCommonShapes) {
  // The attachment lines in these texts pin the numbering from 1 in order of appearance, and the
  // header lines of a nested message pin which fields are shown: Subject, From and Date, then an
  // empty line before its body.
  const FixtureCase cases[] = {
      {"webmail.eml", "鈴木様\n\nいつもお世話になっております。\n見積書をお送りします。\n"},
      {"desktop_jis.eml",
       "田中です。\n①の件、ｶﾀｶﾅでご確認ください。\n[添付 1] 見積書.pdf (application/pdf, 11 KB)\n"},
      {"desktop_sjis_qp.eml",
       "佐藤様\n\nお世話になっております。この行はとても長いので、途中でソフト改行が入ります。"
       "最後まで一行として読めること。\n"},
      {"phone.eml",
       "写真を送ります〓\nよろしく\n[添付 1] 写真.jpg (image/jpeg, 1010 B)\n"
       "[添付 2] 旅行の写真.jpg (image/jpeg, 100 B)\n"},
      {"forwarded.eml",
       "See below.\n\n[転送メッセージ]\nSubject: 会議のお知らせ\nFrom: 部長 <boss@example.jp>\n"
       "Date: Fri, 18 Dec 2026 17:30:00 +0900\n\n月曜10時から会議です。\n"},
      {"digest.eml",
       "[転送メッセージ]\nSubject: first\nFrom: a@example.org\nDate: Sat, 19 Dec 2026 10:00:00 "
       "+0000\n\nFirst message.\n\n[転送メッセージ]\nSubject: 二通目\nFrom: b@example.org\n"
       "Date: Sat, 19 Dec 2026 11:00:00 +0000\n\n二通目の本文。\n"},
      {"newsletter.eml",
       "今週のお知らせ\n\n新商品 & セール―お見逃しなく…\n\n・項目一\n・項目二\n\n価格 \\1,000\n\n"
       "詳しくはこちら <https://example.com/sale?a=1&b=2>\nhttps://example.com/\n"},
  };
  // Each fixture is decoded twice, with the default options and then as a reply would. The second
  // pass looks just for the absence of the two kinds of marker line, so the quoted text itself is
  // not compared.
  for (const auto& c : cases) {
    const std::string article = fixture(c.file);
    const MimeBody body = decode_mime_body(article);
    EXPECT_EQ(body.text, c.text) << c.file;
    EXPECT_FALSE(body.cut) << c.file;
    EXPECT_TRUE(mime_body_differs(article)) << c.file;
    MimeOptions reply;
    reply.attachment_lines = false;
    const std::string quoted = decode_mime_body(article, reply).text;
    EXPECT_EQ(quoted.find("[添付"), std::string::npos) << c.file;
    EXPECT_EQ(quoted.find("[転送メッセージ]"), std::string::npos) << c.file;
  }
}

TEST(MimeBody, AttachmentsListedAndDecoded) {
  // The article string has to outlive the listing and stay unchanged: a MimeAttachment holds
  // offsets into it, not the bytes, and decode_attachment is given both.
  const std::string jis = fixture("desktop_jis.eml");
  const MimeBody body = decode_mime_body(jis);
  // ASSERT rather than EXPECT, because the next line takes a reference to element 0, which an
  // empty list does not have.
  ASSERT_EQ(body.attachments.size(), 1u);
  const MimeAttachment& pdf = body.attachments[0];
  EXPECT_EQ(pdf.number, 1);
  EXPECT_EQ(pdf.name_sjis, "見積書.pdf");
  EXPECT_EQ(pdf.name_utf8, u8"見積書.pdf");
  EXPECT_EQ(pdf.type, "application/pdf");
  const std::string bytes = decode_attachment(jis, pdf);
  EXPECT_EQ(bytes, fixture("desktop_jis.pdf"));
  // The size was worked out while listing, the bytes come from a separate decoding; the two must
  // agree, or the size shown would differ from what is saved.
  EXPECT_EQ(pdf.size, bytes.size());

  const std::string phone = fixture("phone.eml");
  const MimeBody photos = decode_mime_body(phone);
  ASSERT_EQ(photos.attachments.size(), 2u);
  EXPECT_EQ(photos.attachments[0].name_utf8, u8"写真.jpg");
  EXPECT_EQ(photos.attachments[1].name_utf8, u8"旅行の写真.jpg");
  for (const MimeAttachment& a : photos.attachments) {
    const std::string jpeg = decode_attachment(phone, a);
    EXPECT_EQ(jpeg.size(), a.size) << a.number;
    // JPEG data begins with the bytes FF D8 FF, so a wrong body_begin or a skipped transfer
    // decoding shows up here without a reference file.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF") << a.number;
  }

  // The body exercises four rules of quoted-printable: =3D is an equals sign, = at a line end
  // joins the lines, spaces before a line end are dropped, and =00 is a zero byte. The result is
  // a, =, b, LF, NUL: five bytes.
  const std::string qp =
      "Content-Type: application/octet-stream; name=q.bin\n"
      "Content-Transfer-Encoding: quoted-printable\n\na=3D=\nb  \n=00";
  const MimeBody listed = decode_mime_body(qp);
  ASSERT_EQ(listed.attachments.size(), 1u);
  // The explicit length is needed because the expected bytes end in NUL, which the constructor
  // without a length would take for the end of the string.
  EXPECT_EQ(decode_attachment(qp, listed.attachments[0]), std::string("a=b\n\0", 5));
  EXPECT_EQ(listed.attachments[0].size, 5u);
}

// A one-part article of the given header lines and body.
std::string article(const std::string& header, const std::string& body) {
  // header must be empty or end in LF. The "\n" added after it then forms the empty line that ends
  // the header block; without that LF the body would run on into the header.
  return "From: a@example.jp\nSubject: t\n" + header + "\n" + body;
}

// One article given as extra header lines and a body, both handed to article(), with the exact
// text expected.
struct TextCase {
  const char* label;
  std::string header;
  std::string body;
  std::string text;
};

TEST(MimeBody, CharsetsAndTransferEncodings) {
  // The same two kanji appear in several encodings. In ISO-2022-JP, ESC $ B switches to two-byte
  // codes, 45 44 43 66 are the letters EDCf, and ESC ( B switches back; EUC-JP has the same codes
  // with the high bit set, C5 C4 C3 E6. In the base64 row without a charset, 5Lit and 5paH give E4
  // B8 AD E6 96 87, which is then recognised as UTF-8, so detection has to run after the transfer
  // decoding. YQ0KYg0K gives a CR LF b CR LF, whose CRs must go.
  const TextCase cases[] = {
      {"no charset: Shift-JIS as it stands", "", "\x93\x63\x92\x86\n", "田中\n"},
      {"no charset: ISO-2022-JP escapes", "", "\x1b$BEDCf\x1b(B\n", "田中\n"},
      {"no charset: UTF-8", "", u8"田中\n", "田中\n"},
      {"no charset: half-width kana stay Shift-JIS", "", "\xB1\xB2\n", "ｱｲ\n"},
      {"ISO-2022-JP kana by SO and SI", "Content-Type: text/plain; charset=iso-2022-jp\n",
       "\x1b)I\x0e\x31\x32\x0f!\n", "ｱｲ!\n"},
      {"ISO-2022-JP 8-bit kana", "Content-Type: text/plain; charset=ISO-2022-JP\n", "\xB1\n",
       "ｱ\n"},
      {"ISO-2022-JP line left in kanji", "Content-Type: text/plain; charset=ISO-2022-JP\n",
       "\x1b$BEDCf\nab\n", "田中\nab\n"},
      {"ISO-2022-JP JIS X 0212", "Content-Type: text/plain; charset=ISO-2022-JP-1\n",
       "\x1b$(D\x30\x21\x1b(B\n", "〓\n"},
      {"EUC-JP", "Content-Type: text/plain; charset=euc-jp\n", "\xc5\xc4\xc3\xe6\n", "田中\n"},
      {"CP932 NEC row 13", "Content-Type: text/plain; charset=Windows-31J\n", "\x87\x40\n", "①\n"},
      {"UTF-8 with no Shift-JIS form", "Content-Type: text/plain; charset=utf-8\n",
       u8"a\U0001F600b\n", "a〓b\n"},
      {"US-ASCII", "Content-Type: text/plain; charset=us-ascii\n", "plain\n", "plain\n"},
      {"ISO-8859-1 read as windows-1252", "Content-Type: text/plain; charset=ISO-8859-1\n",
       "\x93q\x94 \xb1\n", "“q” ±\n"},
      {"ISO-8859-5", "Content-Type: text/plain; charset=iso-8859-5\n", "\xb4\xd0\n", "Да\n"},
      {"KOI8-R", "Content-Type: text/plain; charset=koi8-r\n", "\xe4\xc1\n", "Да\n"},
      {"windows-1251", "Content-Type: text/plain; charset=windows-1251\n", "\xc4\xe0\n", "Да\n"},
      {"Big5", "Content-Type: text/plain; charset=big5\n", "\xa4\xa4\xa4\xe5\n", "中文\n"},
      {"GB2312 read as GBK", "Content-Type: text/plain; charset=gb2312\n", "\xd6\xd0\xce\xc4\n",
       "中文\n"},
      {"GB18030", "Content-Type: text/plain; charset=GB18030\n", "\xd6\xd0\n", "中\n"},
      {"EUC-KR hangul has no Shift-JIS form", "Content-Type: text/plain; charset=euc-kr\n",
       "\xb0\xa1 a\n", "〓 a\n"},
      {"base64 with line breaks", "Content-Transfer-Encoding: base64\n", "5Lit\n5paH\n", "中文\n"},
      {"quoted-printable soft breaks and hex",
       "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n",
       "=E9=88=B4=E6=9C=A8=\n=E6=A7=98  \na=3Db =ZZ\n", "鈴木様\na=b =ZZ\n"},
      {"7bit, 8bit, binary and unknown encodings are the bytes",
       "Content-Transfer-Encoding: x-unknown\n", "abc\n", "abc\n"},
      {"CR LF in decoded text", "Content-Transfer-Encoding: base64\n", "YQ0KYg0K", "a\nb\n"},
  };
  for (const auto& c : cases) {
    const MimeBody body = decode_mime_body(article(c.header, c.body));
    EXPECT_EQ(body.text, c.text) << c.label;
  }
}

// A declared charset decides by its name alone: euc-jp differs even though the body is plain
// ASCII. The bytes of the body are looked at when no charset is given, as the escape and UTF-8
// rows show.
TEST(MimeBody, WhatDiffersFromTheArticlesOwnBytes) {
  EXPECT_FALSE(mime_body_differs(article("", "\x93\x63\x92\x86\n")));
  EXPECT_FALSE(mime_body_differs(article("Content-Type: text/plain; charset=shift_jis\n", "a\n")));
  EXPECT_FALSE(mime_body_differs(article("Content-Type: text/plain; charset=us-ascii\n", "a\n")));
  EXPECT_TRUE(mime_body_differs(article("", "\x1b$BEDCf\x1b(B\n")));
  EXPECT_TRUE(mime_body_differs(article("", u8"田中\n")));
  EXPECT_TRUE(mime_body_differs(article("Content-Transfer-Encoding: base64\n", "YQ==\n")));
  EXPECT_TRUE(mime_body_differs(article("Content-Type: text/plain; charset=euc-jp\n", "a\n")));
  EXPECT_TRUE(mime_body_differs(article("Content-Type: multipart/mixed; boundary=b\n", "")));
}

// The vector form of the base64 decoder against the portable one: the same
// bytes and flags on every byte value at every place of a run, on random
// lines and hostile bytes, with output bounds that cut anywhere.
void expect_same_base64(const std::string& in, size_t max, const std::string& what) {
  // Each decoder gets its own pair of flags; with a shared pair, a flag that one of them failed to
  // set would be hidden by the other.
  bool broken1 = false, cut1 = false, broken2 = false, cut2 = false;
  const std::string fast = decode_base64(in, max, &broken1, &cut1);
  const std::string portable = decode_base64_portable(in, max, &broken2, &cut2);
  // ASSERT leaves this helper alone, not the calling test, so the caller's loops go on to the next
  // input after a mismatch.
  ASSERT_EQ(fast, portable) << what;
  ASSERT_EQ(broken1, broken2) << what;
  ASSERT_EQ(cut1, cut2) << what;
}

TEST(MimeBody, Base64DecodersAgree) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string run;
  // 7 and 64 have no common factor, so the first 64 digits run through the whole alphabet once,
  // starting A, H, O. Neighbours differ widely in value, which makes a swapped or shifted digit
  // visible.
  for (int i = 0; i < 100; ++i) run += kDigits[(i * 7) % 64];
  // Every byte value in every place of the first and the second run of 32.
  for (size_t at = 0; at < 70; ++at) {
    // Positions 0 to 63 fill two runs of 32 and 64 to 69 reach into what follows them. The values
    // include the padding character, white space and bytes above 0x7F, so stopping, skipping and
    // the broken flag are compared at each position.
    for (int b = 0; b < 256; ++b) {
      std::string in = run;
      in[at] = static_cast<char>(b);
      // The largest size_t means no output bound, so a difference found here comes from the input
      // byte and not from cutting.
      expect_same_base64(in, static_cast<size_t>(-1),
                         "byte " + std::to_string(b) + " at " + std::to_string(at));
    }
  }
  bool broken = false, cut = false;
  // Agreement alone would also hold if both decoders returned nothing. 100 digits are 25 groups of
  // four, and 25 * 3 = 75 bytes.
  EXPECT_EQ(decode_base64(run, static_cast<size_t>(-1), &broken, &cut).size(), 75u);
  // A fixed seed makes each run produce the same inputs, so the round number in a failure message
  // is enough to find the input again.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps, the last one simply
    // alternating. The shift discards them, which matters because the callers take small
    // remainders such as % 2 and % 4.
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    // Zero lines are possible, so the empty input is among the rounds.
    const size_t lines = next() % 6;
    for (size_t l = 0; l < lines; ++l) {
      // About three lines in four have 76 digits, the usual width in mail; the others are 0 to 199
      // long, so line breaks fall at varying places within a vector run.
      const size_t width = next() % 4 == 0 ? next() % 200 : 76;
      for (size_t k = 0; k < width; ++k) in += kDigits[next() % 64];
      in += next() % 2 ? "\n" : "\r\n";
    }
    // Hostile bytes here and there: padding, controls, bytes above 0x7F.
    const size_t bad = next() % 4;
    // The emptiness check guards the remainder below it, which would divide by zero on an empty
    // input.
    for (size_t k = 0; k < bad && !in.empty(); ++k)
      in[next() % in.size()] = static_cast<char>(next());
    // About one round in three has a bound from 0 to the input's length. The + 1 makes the length
    // itself reachable and keeps the divisor above zero for an empty input. Output is at most
    // three quarters of the input, so some of these bounds cut nothing and both outcomes are
    // compared.
    const size_t max = next() % 3 == 0 ? next() % (in.size() + 1) : static_cast<size_t>(-1);
    expect_same_base64(in, max, "round " + std::to_string(round));
  }
}

// The quick tests read the Content- fields only, whatever stands around
// them: folds of other fields, letter case, a field folded over lines.
TEST(MimeBody, TheQuickTestsReadTheContentFieldsAmongOthers) {
  const std::string utf8_b64 = test::base64_lines(u8"見積書\n");
  // differs is the answer expected of mime_body_differs and utf8_base64 that of
  // plain_utf8_base64_text. They are separate because the second is narrower: the attachment row
  // differs from its own bytes, yet its text is shown as an attachment line, so a search must not
  // take the decoded bytes for the article's text. Content-Typo begins like a MIME field and still
  // must not count as one.
  struct Case {
    const char* label;
    std::string header, body;
    bool differs, utf8_base64;
  } cases[] = {
      {"another field's fold that looks like a type", "X-Note: a\n Content-Type: text/html\n",
       "a\n", false, false},
      {"a type folded over two lines",
       "Content-Type: text/plain;\n charset=UTF-8\nContent-Transfer-Encoding: base64\n", utf8_b64,
       true, true},
      {"names in capitals",
       "CONTENT-TYPE: text/plain; charset=utf-8\nCONTENT-TRANSFER-ENCODING: BASE64\n", utf8_b64,
       true, true},
      {"a name that only begins like one", "Content: base64\nContent-Typo: text/html\n", "a\n",
       false, false},
      {"the first of two types",
       "Content-Type: text/plain; charset=us-ascii\nContent-Type: text/html\n", "a\n", false,
       false},
      {"an attachment",
       "Content-Type: text/plain; charset=UTF-8\nContent-Disposition: attachment\n"
       "Content-Transfer-Encoding: base64\n",
       utf8_b64, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string a = article(c.header, c.body);
    EXPECT_EQ(mime_body_differs(a), c.differs);
    std::string utf8;
    EXPECT_EQ(plain_utf8_base64_text(a, &utf8), c.utf8_base64);
    if (c.utf8_base64) {
      // utf8 is examined just where the function returned true. It holds the bytes before
      // conversion, three bytes per kanji plus LF, 10 in all; the text on the next line is the
      // Shift-JIS form, 7 bytes.
      EXPECT_EQ(utf8, u8"見積書\n");
      EXPECT_EQ(decode_mime_body(a).text, "見積書\n");
    }
  }
}

// The two names are expected separately because they can differ in more than encoding. In the row
// with control characters, ESC becomes the geta mark and LF a space in the Shift-JIS name, while
// both become an underscore in the UTF-8 one.
struct NameCase {
  const char* label;
  std::string field;
  std::string name_sjis;
  std::string name_utf8;
};

TEST(MimeBody, AttachmentNames) {
  // RFC 2231 sections are joined by their number, not by their place: *1 comes first in the field,
  // but the name starts with *0*, whose %E8%A6%8B is one kanji. The path row expects the slashes
  // and dots to come through unchanged, so code that writes a file must not use name_utf8 as a
  // path as it stands.
  const NameCase cases[] = {
      {"RFC 2231 in UTF-8", "Content-Disposition: attachment; filename*=utf-8''%E8%A6%8B.pdf",
       "見.pdf", u8"見.pdf"},
      {"RFC 2231 with a language and Shift_JIS",
       "Content-Disposition: attachment; filename*=Shift_JIS'ja'%8C%A9.pdf", "見.pdf", u8"見.pdf"},
      {"RFC 2231 sections out of order, plain and encoded",
       "Content-Disposition: attachment; filename*1=\"b.txt\";\n filename*0*=UTF-8''%E8%A6%8B",
       "見b.txt", u8"見b.txt"},
      {"RFC 2231 wins over the plain name",
       "Content-Disposition: attachment; filename=\"old.bin\"; filename*=UTF-8''new.bin", "new.bin",
       "new.bin"},
      {"encoded word in a quoted name",
       "Content-Type: application/pdf; name=\"=?ISO-2022-JP?B?GyRCOCsbKEI=?=.pdf\"", "見.pdf",
       u8"見.pdf"},
      {"quotes, comments and letter case",
       "CONTENT-DISPOSITION: Attachment (why) ; FileName = \"a \\\"b\\\".txt\" (c)", "a \"b\".txt",
       "a \"b\".txt"},
      {"unquoted name with spaces", "Content-Disposition: attachment; filename=my file.doc",
       "my file.doc", "my file.doc"},
      {"a path is kept for the save to refuse",
       "Content-Disposition: attachment; filename=\"=?UTF-8?B?Li4vLi4vLmJhc2hyYw==?=\"",
       "../../.bashrc", "../../.bashrc"},
      {"control characters never shown",
       "Content-Disposition: attachment; filename*=UTF-8''a%1B%5B2Jb%0A.txt", "a〓[2Jb .txt",
       "a_[2Jb_.txt"},
      {"no name", "Content-Disposition: attachment", "", ""},
  };
  for (const auto& c : cases) {
    // "Content-Type:" is 13 characters long. A row that brings its own type gets no second one,
    // since the first field of a name wins and would hide the name parameter under test; the other
    // rows need a type that is not shown as text.
    const std::string type = c.field.compare(0, 13, "Content-Type:") == 0
                                 ? ""
                                 : "Content-Type: application/octet-stream\n";
    const MimeBody body = decode_mime_body(article(type + c.field + "\n", "x"));
    ASSERT_EQ(body.attachments.size(), 1u) << c.label;
    EXPECT_EQ(body.attachments[0].name_sjis, c.name_sjis) << c.label;
    EXPECT_EQ(body.attachments[0].name_utf8, c.name_utf8) << c.label;
    std::string why;
    EXPECT_TRUE(is_screen_text(body.text, &why)) << c.label << ": " << why;
  }
}

// Below 1024 the size is given in bytes; from there in KB rounded up, so that 1025 bytes are 2 KB;
// the largest row is given in MB with one decimal, 1536 * 1024 being 1.5 MB. The bodies have no
// transfer encoding, so the size is the body's length, and an empty body is still listed.
TEST(MimeBody, AttachmentLineSizes) {
  const struct {
    size_t bytes;
    const char* shown;
  } cases[] = {{0, "0 B"},     {1023, "1023 B"},       {1024, "1 KB"},
               {1025, "2 KB"}, {120 * 1024, "120 KB"}, {1536 * 1024, "1.5 MB"}};
  for (const auto& c : cases) {
    const MimeBody body = decode_mime_body(
        article("Content-Type: application/pdf; name=a.pdf\n", std::string(c.bytes, 'x')));
    EXPECT_EQ(body.text, std::string("[添付 1] a.pdf (application/pdf, ") + c.shown + ")\n")
        << c.bytes;
  }
}

TEST(MimeBody, TreeChoices) {
  // The plain text is the second alternative and lies one level deeper, inside multipart/related,
  // and is still preferred to the HTML. The image beside it belongs to the chosen alternative and
  // is therefore listed, while the rejected HTML leaves no line.
  const std::string related =
      "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n"
      "<p>html</p>\n--a\nContent-Type: multipart/related; boundary=r\n\n--r\n"
      "Content-Type: text/plain\n\nplain\n--r\nContent-Type: image/png; name=i.png\n\npng\n--r--\n"
      "--a--\n";
  // The image counts 3 bytes, not 4: the LF before a boundary line belongs to the boundary. The
  // text part loses its LF in the same way, and the output gets one back so that the attachment
  // line starts on a new line.
  EXPECT_EQ(decode_mime_body(related).text, "plain\n[添付 1] i.png (image/png, 3 B)\n");
  // With no plain text among the alternatives, the HTML is converted instead of being listed as an
  // attachment.
  const std::string html_only =
      "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n"
      "<p>only&lt;html&gt;</p>\n--a--\n";
  EXPECT_EQ(decode_mime_body(html_only).text, "only<html>\n");
  // The signature's first line starts with two hyphens as a boundary line does, but does not
  // continue with this boundary, so it stays part of the body: 29 characters. Having no name, the
  // part is listed by type alone.
  const std::string signed_mail =
      "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\n\n"
      "--s\nContent-Type: text/plain\n\nsigned\n--s\nContent-Type: application/pgp-signature\n\n"
      "-----BEGIN PGP SIGNATURE-----\n--s--\n";
  EXPECT_EQ(decode_mime_body(signed_mail).text,
            "signed\n[添付 1] (application/pgp-signature, 29 B)\n");
  // The first part has no header fields: the empty line right after --m ends its header at once,
  // and the part counts as plain text. Two texts in a row are separated by one empty line.
  const std::string two_texts =
      "Content-Type: multipart/mixed; boundary=m\n\n--m\n\none\n--m\n"
      "Content-Type: text/plain; charset=utf-8\n\n" +
      std::string(u8"二") + "\n--m--\n";
  EXPECT_EQ(decode_mime_body(two_texts).text, "one\n\n二\n");
}

// One piece of markup and the exact text expected from it; both are in Shift-JIS, as html_to_text
// takes its input already converted.
struct HtmlCase {
  const char* label;
  std::string html;
  std::string text;
};

TEST(HtmlToText, MarkupAsText) {
  const HtmlCase cases[] = {
      {"line breaks", "a<br>b<BR/>c<div>d</div>e", "a\nb\nc\nd\ne\n"},
      {"paragraphs and headings leave one empty line", "<h2>T</h2><p>x</p><p></p><p>y</p>",
       "T\n\nx\n\ny\n"},
      {"white space collapses", "a \n\t  b", "a b\n"},
      {"pre keeps it", "<pre>a  b\n c</pre>", "a  b\n c\n"},
      {"style, script and comments dropped", "<style>p{}</style>a<script>x<y</script>b<!-- c -->d",
       "abd\n"},
      {"entities", "&lt;&gt;&amp;&quot;&#65;&#x42;&copy;&bogus;&", "<>&\"AB〓&bogus;&\n"},
      {"entity without a Shift-JIS form", "&#x1F600;", "〓\n"},
      {"control entities show nothing", "a&#27;&#0;b", "ab\n"},
      {"link address after its text", "<a href='http://x.jp/'>x</a>", "x <http://x.jp/>\n"},
      {"mailto link of its own address", "<a href=\"mailto:a@b.jp\">a@b.jp</a>", "a@b.jp\n"},
      {"anchor and script links show no address",
       "<a href=\"#top\">top</a> <a href=\"javascript:f()\">f</a>", "top f\n"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       "a b\nc\n"},
      {"lone '<' and '>'", "1 < 2 > 0", "1 < 2 > 0\n"},
      {"Shift-JIS text", "<b>日本</b>語", "日本語\n"},
      {"image alt text", "<img src=x alt=\"logo\">", "logo\n"},
  };
  for (const auto& c : cases) {
    // Starts as true so that the check below proves html_to_text clears the flag itself when it
    // read the whole input.
    bool cut = true;
    EXPECT_EQ(html_to_text(c.html, 1 << 20, &cut), c.text) << c.label;
    EXPECT_FALSE(cut) << c.label;
  }
  bool cut = false;
  // Twelve bytes end inside the second opening tag, at "<p". The unfinished tag must leave nothing
  // in the text, unlike a lone '<' followed by a space, which is kept.
  EXPECT_EQ(html_to_text("<p>abc</p><p>def</p>", 12, &cut), "abc\n");
  EXPECT_TRUE(cut);
}

TEST(HeaderFields, FoldsJoin) {
  // The header has two Subject fields in different letter case, and a Body line after the empty
  // line that ends the block, to test which field is taken and where the search stops.
  const std::string header =
      "From: x@y\nReply-To: Development discussions\n\t<devel@example.org>\n"
      "Subject: =?UTF-8?B?44OG?=\n =?UTF-8?B?44K5?=\n  rest\nsubject: second\n\nBody: no\n";
  bool found = false;
  // Unfolding removes just the line break: the tab that began the continuation line stays between
  // the words.
  EXPECT_EQ(find_header_field(header, "reply-to", &found),
            "Development discussions\t<devel@example.org>");
  EXPECT_TRUE(found);
  // White space between two neighbouring encoded words is dropped in decoding, so they join into
  // one word, while the two spaces before the plain text remain.
  EXPECT_EQ(decode_encoded_words(find_header_field(header, "SUBJECT")), "テス  rest");
  // found is still true from the lookup above, so the check after this one also proves that a
  // failed lookup resets it.
  EXPECT_EQ(find_header_field(header, "Body", &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(unfold_header_field("Subject: a\n b\n\tc\n"), "Subject: a b\tc");
  // A line that does not begin with white space is no continuation, so its line break has to stay.
  EXPECT_EQ(unfold_header_field("Subject: a\nb"), "Subject: a\nb");
}

// A damaged or extreme article and a fragment its text must contain. An empty fragment is found in
// any string, so those rows test just the byte and length rules.
struct BadCase {
  const char* label;
  std::string article;
  std::string shows;  // a text the result holds
};

// Builds depth + 1 multiparts, each the first part of the one before and none of them closed. For
// depth 2 the boundaries are b0, b1 and b2, and the text follows --b2. Since --b1 is also the
// beginning of --b10, deep nesting works out right only if boundary lines are compared as whole
// lines.
std::string nested_multiparts(int depth) {
  std::string s = "Content-Type: multipart/mixed; boundary=b0\n\n";
  for (int i = 1; i <= depth; ++i) {
    s += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
         std::to_string(i) + "\n\n";
  }
  s += "--b" + std::to_string(depth) + "\n\ndeep\n";
  return s;
}

TEST(MimeBody, BadInputShowsWhatItCan) {
  std::string long_header = "Content-Type: multipart/mixed; boundary=b\n\n--b\n";
  // Ten times the default bound on header lines. The part's text is still expected, so the reader
  // has to pass over the excess lines to the end of the header instead of giving the part up.
  for (int i = 0; i < 10000; ++i) long_header += "X-Filler-" + std::to_string(i) + ": x\n";
  long_header += "\nafter the long header\n--b--\n";
  std::string many_parts = "Content-Type: multipart/mixed; boundary=b\n\n";
  // Twice the default max_parts, so the listing has to stop partway and say so.
  for (int i = 0; i < 2000; ++i) many_parts += "--b\nContent-Type: image/gif\n\nGIF\n";
  // Where the declared charset or encoding does not fit the bytes, the part's own bytes are shown
  // rather than nothing. A byte that cannot be displayed becomes one geta mark, so 80 FF 81 before
  // a line end gives three and the LF survives. The last base64 row decodes to terminal escape
  // sequences, which must lose their ESC and BEL the same way as raw ones.
  const BadCase cases[] = {
      {"missing boundary parameter", "Content-Type: multipart/mixed\n\n--x\n\ntext\n", "text"},
      {"boundary never found", "Content-Type: multipart/mixed; boundary=zz\n\n--x\n\ntext\n",
       "--x"},
      {"unterminated boundary", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nlast\n",
       "last"},
      {"repeated boundary",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n--b\n--b\n\none\n--b\n--b--\n", "one"},
      {"boundary prefix of another",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--bb\ny\n--b--\n", "x\n--bb\ny"},
      {"1000 nested multiparts", nested_multiparts(1000), "[以下省略: 入れ子が深すぎます]"},
      {"a message in itself 1000 times",
       [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "Content-Type: message/rfc822\n\n";
         return s + "inner\n";
       }(),
       "[以下省略: 入れ子が深すぎます]"},
      {"part header of 10,000 lines", long_header, "after the long header"},
      {"too many parts", many_parts, "[以下省略: パートが多すぎます]"},
      {"charset that lies: UTF-8 said, Shift-JIS given",
       "Content-Type: text/plain; charset=utf-8\n\n\x93\x63\x92\x86\n", "田中"},
      {"charset that lies: ISO-2022-JP said, UTF-8 given",
       "Content-Type: text/plain; charset=iso-2022-jp\n\n" + std::string(u8"田中") + "\n", "田中"},
      {"unknown charset shows the part's bytes",
       "Content-Type: text/plain; charset=x-mac-klingon\n\nabc \x93\x63\n", "abc 田"},
      {"broken base64 shows the part's bytes", "Content-Transfer-Encoding: base64\n\nnot*base64!\n",
       "not*base64!"},
      {"control bytes of the text", "\n\x1b[2Ja\x07\x7f\x0c\tb\x80\xff\x81\n",
       "〓[2Ja〓〓〓\tb〓〓〓"},
      {"lone lead byte at the end", "\nab\x88", "ab〓"},
      {"control bytes out of base64", "Content-Transfer-Encoding: base64\n\nG10yShtdMDtoaQc=\n",
       "〓]2J〓]0;hi〓"},
      {"unterminated HTML", "Content-Type: text/html\n\n<p>a<a href=\"x", "a"},
      {"empty article", "", ""},
      {"header only", "Content-Type: multipart/mixed; boundary=b", ""},
  };
  for (const auto& c : cases) {
    const MimeBody body = decode_mime_body(c.article);
    std::string why;
    // Checked for each row whatever its fragment, since the screen must be given displayable bytes
    // however bad the input is.
    EXPECT_TRUE(is_screen_text(body.text, &why)) << c.label << ": " << why;
    EXPECT_NE(body.text.find(c.shows), std::string::npos)
        << c.label << ": " << body.text.substr(0, 300);
    // The output may grow, as one control byte turns into a two-byte mark and a tiny part into a
    // whole attachment line, but in proportion to the input. The constant leaves room for fixed
    // lines when the article is very short.
    EXPECT_LE(body.text.size(), 16 * c.article.size() + 1024) << c.label;
  }
}

TEST(MimeBody, HugeOneLineBase64IsCutQuickly) {
  std::string a = "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n";
  // 100 MB of digits without a line break stand for 75 MB of decoded bytes, far over the 4 MB of
  // max_text. QQQQ decodes to 41 04 10, a letter and two control bytes, so the text grows again
  // when the controls become two-byte marks.
  a.append(100u << 20, 'Q');
  // The steady clock is not moved by changes of the system time, which could otherwise fail or
  // pass the limit by accident.
  const auto start = std::chrono::steady_clock::now();
  MimeOptions options;
  const MimeBody body = decode_mime_body(a, options);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_TRUE(body.cut);
  // The 256 bytes on top are room for the line that says where the text was cut, which is added
  // beyond the bound.
  EXPECT_LE(body.text.size(), options.limits.max_text + 256);
  EXPECT_NE(body.text.find("[以下省略: 本文が長すぎます]"), std::string::npos);
  // Generous even for a sanitizer build on a busy machine: the bound is what
  // keeps it from decoding 100 MB.
  EXPECT_LT(ms, 30000);

  // The same as an attachment: its size is counted, nothing is decoded.
  std::string b =
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
      "Content-Type: application/zip; name=big.zip\nContent-Transfer-Encoding: base64\n\n";
  // No closing boundary follows, so the attachment runs to the end of the article.
  b.append(100u << 20, 'Q');
  const MimeBody listed = decode_mime_body(b);
  ASSERT_EQ(listed.attachments.size(), 1u);
  // Four digits make three bytes: 100 MB * 3 / 4 = 75 MB. max_text does not apply to this count,
  // because the attachment adds no decoded bytes to the text.
  EXPECT_EQ(listed.attachments[0].size, 75u << 20);
  EXPECT_EQ(listed.text, "text\n[添付 1] big.zip (application/zip, 75.0 MB)\n");
}

TEST(Charsets, UnknownAndMalformed) {
  // The starting content shows both halves of the contract: the failing calls must leave it as it
  // is, without half-converted output, and the successful one must append to it.
  std::string out = "kept";
  EXPECT_FALSE(charset_to_sjis("x-unknown", "abc", out));
  // C3 opens a two-byte UTF-8 sequence that has no second byte; further down, 81 is likewise a
  // Shift-JIS lead byte with nothing after it.
  EXPECT_FALSE(charset_to_sjis("utf-8", "\xC3", out));
  EXPECT_FALSE(charset_to_sjis("iso-2022-jp", "\x1b$Z", out));
  EXPECT_FALSE(charset_to_sjis("shift_jis", "\x81", out));
  EXPECT_FALSE(charset_to_sjis("us-ascii", "\xA0", out));
  EXPECT_EQ(out, "kept");
  // Spaces and quotes around the charset name are ignored, as they can be left over from a header
  // parameter. The byte order mark at the start is dropped and not turned into a geta mark, so a
  // single letter is appended.
  EXPECT_TRUE(charset_to_sjis(" \"UTF-8\" ", u8"\uFEFFa", out));
  EXPECT_EQ(out, "kepta");
  EXPECT_TRUE(is_shift_jis_charset("CP932"));
  EXPECT_FALSE(is_shift_jis_charset("euc-jp"));
}

}  // namespace
}  // namespace rikkan
