/*
 * Table-driven checks of turning the encoded words of mail header lines into Shift-JIS. Rows of
 * input and expected bytes go through decode_encoded_words, first for words that decode, then for
 * their spacing and joining, then for words that must come back byte for byte. One test sets the
 * strict word reading against charset_to_sjis, which takes the same bytes in a body. The last
 * covers header_text, where the returned pointer and the untouched storage matter as much as the
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/mime_body.h"
#include "text/text.h"

namespace rikkan {
namespace {

// Expected texts are Shift-JIS: the literals are compiled to code page 932.
struct WordCase {
  // Printed only when the row fails; it takes no part in the comparison.
  const char* label;
  std::string line;
  std::string decoded;
};

TEST(DecodeEncodedWords, EachCharsetAndEncoding) {
  const WordCase cases[] = {
      {"ISO-2022-JP, B", "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト"},
      {"charset and encoding in small letters", "=?iso-2022-jp?b?GyRCJUYlOSVIGyhC?=", "テスト"},
      {"ISO-2022-JP, Q", "=?ISO-2022-JP?Q?=1B$B%F%9%H=1B(B?=", "テスト"},
      {"ISO-2022-JP, NEC special row", "=?ISO-2022-JP?B?GyRCLSEbKEI=?=", "①"},
      {"ISO-2022-JP, half-width katakana", "=?ISO-2022-JP?B?GyhJMTIbKEI=?=", "ｱｲ"},
      {"UTF-8, B", "=?UTF-8?B?44OG44K544OI?=", "テスト"},
      {"UTF-8, Q", "=?utf-8?Q?=E3=83=86=E3=82=B9=E3=83=88?=", "テスト"},
      {"UTF-8 wave dash", "=?UTF-8?B?44Cc?=", "〜"},
      {"UTF-8 without a Shift-JIS form", "=?UTF-8?B?8J+YgGE=?=", "〓a"},
      {"UTF-8 with an RFC 2231 language", "=?UTF-8*ja?B?44OG?=", "テ"},
      {"Shift_JIS", "=?Shift_JIS?B?g2WDWINn?=", "テスト"},
      {"CP932", "=?cp932?B?g2WDWINn?=", "テスト"},
      {"Windows-31J", "=?WINDOWS-31J?B?g2WDWINn?=", "テスト"},
      {"EUC-JP", "=?EUC-JP?B?pcaluaXI?=", "テスト"},
      {"EUC-JP half-width katakana", "=?euc-jp?B?jrE=?=", "ｱ"},
      {"EUC-JP JIS X 0212 has no Shift-JIS form", "=?EUC-JP?B?j7Ch?=", "〓"},
      {"US-ASCII, Q with underscores", "=?US-ASCII?Q?Hello_World?=", "Hello World"},
      {"ISO-8859-1, Q", "=?ISO-8859-1?Q?caf=E9_=A7?=", "caf〓 §"},
      {"KOI8-R", "=?KOI8-R?B?8fc=?=", "ЯВ"},
      {"Big5", "=?big5?B?pKSk5Q==?=", "中文"},
      {"GB2312", "=?GB2312?B?1tDOxA==?=", "中文"},
      {"windows-1252 quotes", "=?windows-1252?Q?=93a=94?=", "“a”"},
      {"a character split between two Big5 words", "=?Big5?Q?=A4?= =?Big5?Q?=A4?=", "中"},
      {"B without its padding", "=?UTF-8?B?YQ?=", "a"},
      {"empty text", "x=?UTF-8?B?\?=y", "xy"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_encoded_words(c.line), c.decoded) << c.label;
  }
}

TEST(DecodeEncodedWords, WhiteSpaceBetweenWordsAndTextAround) {
  // Joining works on decoded bytes, not on the base64 text, since each word carries its own
  // padding: 44M= gives E3 83 and huOCuQ== gives 86 E3 82 B9, together テス. In the last row the
  // first word ends still in double-byte mode (1B 24 42 25 46); joined to the next, the bytes of
  // ab would be read as a kanji, so each word is decoded by itself.
  const WordCase cases[] = {
      {"adjacent words", "=?UTF-8?B?44OG?= =?UTF-8?B?44K5?=", "テス"},
      {"adjacent words, tab and spaces",
       "=?UTF-8?B?44OG?= \t  =?ISO-2022-JP?B?GyRCJTkbKEI=?=", "テス"},
      {"adjacent words without space", "=?UTF-8?B?44OG?==?UTF-8?B?44K5?=", "テス"},
      {"text before and after", "Re: =?UTF-8?B?44OG44K544OI?= (info)", "Re: テスト (info)"},
      {"text between words stays", "=?UTF-8?B?44OG?= and =?UTF-8?B?44K5?=", "テ and ス"},
      {"name and address", "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <taro@example.jp>",
       "From: 山田 太郎 <taro@example.jp>"},
      {"word inside text", "Re:=?UTF-8?B?44OG?=", "Re:テ"},
      {"space before a raw word stays",
       "=?UTF-8?B?44OG?= =?X-UNKNOWN?B?8fc=?=", "テ =?X-UNKNOWN?B?8fc=?="},
      {"space after a raw word stays", "=?UTF-8?X?a?= =?UTF-8?B?44OG?=", "=?UTF-8?X?a?= テ"},
      {"no word at all", "Subject: 会議 =? a ?= b", "Subject: 会議 =? a ?= b"},
      {"a lone opener before a word", "=?=?UTF-8?B?YQ==?=", "=?a"},
      {"a character split across two Q words", "=?UTF-8?Q?=E3=83?= =?UTF-8?Q?=86?=", "テ"},
      {"a character split across two B words", "=?UTF-8?B?44M=?=  =?utf-8?B?huOCuQ==?=", "テス"},
      {"split words of two charsets stay raw",
       "=?UTF-8?Q?=E3=83?= =?ISO-8859-1?Q?=86?=", "=?UTF-8?Q?=E3=83?= =?ISO-8859-1?Q?=86?="},
      {"split words with text between stay raw",
       "=?UTF-8?Q?=E3=83?= x =?UTF-8?Q?=86?=", "=?UTF-8?Q?=E3=83?= x =?UTF-8?Q?=86?="},
      {"words that decode alone are never joined",
       "=?ISO-2022-JP?B?GyRCJUY=?= =?ISO-2022-JP?Q?ab?=", "テab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_encoded_words(c.line), c.decoded) << c.label;
  }
}

TEST(DecodeEncodedWords, MalformedUnknownAndControlWordsStayRaw) {
  // Missing padding is accepted (YQ gives a in the first test), but partial padding such as YQ= is
  // not. The control bytes are written in encoded form, so these C strings hold no real NUL or
  // ESC.
  const char* const cases[] = {
      "=?X-UNKNOWN?B?8fc=?=",            // unknown charset
      "=?ISO-8859-2?Q?=85?=",            // C1 NEL through iconv
      "=?UTF-8?X?abc?=",                 // unknown encoding
      "=?UTF-8?B?4@OG?=",                // a character outside base64
      "=?UTF-8?B?44OGa?=",               // base64 one character short
      "=?UTF-8?B?YQ=?=",                 // padding that is not whole
      "=?UTF-8?B?Y=Q=?=",                // '=' inside the text
      "=?UTF-8?B?44OG",                  // no "?="
      "=?UTF-8?B?44OG?",                 // no '=' after the last '?'
      "=?UTF-8?Q?=E3=8?=",               // '=' without two hex digits
      "=?UTF-8?B?44M=?=",                // UTF-8 cut short
      "=?UTF-8?Q?=C0=AF?=",              // overlong UTF-8
      "=?UTF-8?Q?=ED=A0=80?=",           // a surrogate
      "=?US-ASCII?Q?caf=E9?=",           // not ASCII
      "=?Shift_JIS?B?gw==?=",            // a lone lead byte
      "=?ISO-2022-JP?B?GyQoRCshGyhC?=",  // JIS X 0212 escape
      "=?ISO-2022-JP?Q?=1B$B%?=",        // half a double-byte character
      "=?EUC-JP?Q?=A5?=",                // half a double-byte character
      "=?UTF-8?Q?a=1B[2Jb?=",            // ESC: a terminal control
      "=?US-ASCII?B?YQdi?=",             // BEL
      "=?UTF-8?B?wps=?=",                // C1 CSI
      "=?UTF-8?Q?a=09b?=",               // TAB
      "=?ISO-2022-JP?B?GyRCJUYKGyhC?=",  // a line feed among the kanji
      "=?ISO-8859-1?Q?=85?=",            // C1 NEL
      "=?US-ASCII?Q?a=00b?=",            // NUL
  };
  for (const char* line : cases) {
    EXPECT_EQ(decode_encoded_words(line), line) << line;
    // With text on both sides, a refused word must also leave its neighbours alone, even when it
    // has no end of its own and the scan runs on into " b".
    const std::string in_text = std::string("a ") + line + " b";
    EXPECT_EQ(decode_encoded_words(in_text), in_text) << line;
  }
}

// What the body decoder takes from Japanese mailers stays raw in an encoded
// word, which holds the standard's escapes and 7-bit bytes only.
TEST(DecodeEncodedWords, Iso2022JpWordsHoldOnlyTheStandardsSets) {
  const struct {
    const char* word;
    // The same bytes as in word, already decoded. They are passed without a length, so a row
    // cannot contain NUL. The digits 1 and 2 are written \x31\x32 because a hex escape takes every
    // hex digit that follows it, and \x0e12 would be one escape.
    const char* bytes;
  } cases[] = {
      {"=?ISO-2022-JP?Q?=1B)I=0E12=0F?=", "\x1b)I\x0e\x31\x32\x0f"},  // kana by SO and SI
      {"=?ISO-2022-JP?Q?=B1?=", "\xb1"},                              // 8-bit kana
      {"=?ISO-2022-JP?Q?=1B$(Q%F=1B(B?=", "\x1b$(Q%F\x1b(B"},         // JIS X 0213
      {"=?ISO-2022-JP?Q?=1B(Ha?=", "\x1b(Ha"},                        // ESC ( H
  };
  for (const auto& c : cases) {
    std::string body;
    // Shows that the body reading accepts the bytes, so the raw result below comes from the
    // stricter rules for words and not from a charset name or bytes that nothing can read. The
    // converted text itself is not compared.
    EXPECT_TRUE(charset_to_sjis("iso-2022-jp", c.bytes, body)) << c.word;
    EXPECT_EQ(decode_encoded_words(c.word), c.word);
  }
}

TEST(HeaderText, DecodesOnlyWhenAskedAndNeeded) {
  std::string storage = "untouched";
  const char* plain = "Subject: hello";
  // Both sides are const char*, so EXPECT_EQ compares addresses: the caller must get its own
  // pointer back, not an equal copy.
  EXPECT_EQ(header_text(plain, true, storage), plain);
  const char* encoded = "Subject: =?UTF-8?B?44OG?=";
  EXPECT_EQ(header_text(encoded, false, storage), encoded);
  // Has to come before the next call, which overwrites storage; it covers both calls above.
  EXPECT_EQ(storage, "untouched");
  // Here the result lives in storage, so the contents are compared, and the pointer is good only
  // while storage is alive and unchanged.
  EXPECT_STREQ(header_text(encoded, true, storage), "Subject: テ");
}

}  // namespace
}  // namespace rikkan
