#include "console/glyphs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "console/console.h"
#include "text/text.h"

namespace rikkan {
namespace {

// The conversion one character at a time through iconv, as the tables must
// give it: placeholders for control bytes, private use and codes iconv
// refuses.
std::string iconv_sjis_char(Converter& to_utf8, const std::string& sjis) {
  const uint8_t first = static_cast<uint8_t>(sjis[0]);
  const char* none = sjis.size() == 2 ? kWidePlaceholder : kPlaceholder;
  if (sjis == "\n" || sjis == "\t") return sjis;
  if (sjis.size() == 1 && (first < 0x20 || first == 0x7F)) return none;
  std::string out;
  if (!to_utf8.convert(sjis.data(), sjis.size(), out) || out.empty()) return none;
  const uint32_t cp = utf8_first(out);
  return cp >= 0xE000 && cp <= 0xF8FF ? none : out;
}

std::string iconv_utf8_char(Converter& to_sjis, const std::string& utf8) {
  std::string out;
  return to_sjis.convert(utf8.data(), utf8.size(), out) && !out.empty() ? out : "?";
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

TEST(Cp932Table, EveryShiftJisCodeConvertsAsIconvDoes) {
  Converter to_utf8("UTF-8", "CP932");
  ASSERT_TRUE(to_utf8.ok());
  for (int b = 0; b < 256; ++b) {
    const std::string code(1, static_cast<char>(b));
    // A lead byte alone (at the end of the text) is a byte of no character.
    ASSERT_EQ(sjis_to_utf8(code), iconv_sjis_char(to_utf8, code)) << hex(code);
  }
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!is_sjis_lead_byte(static_cast<uint8_t>(lead)) ||
          !is_sjis_trail_byte(static_cast<uint8_t>(trail))) {
        continue;
      }
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      ASSERT_EQ(sjis_to_utf8(code), iconv_sjis_char(to_utf8, code)) << hex(code);
    }
  }
}

TEST(Cp932Table, EveryCodePointConvertsBackAsIconvDoes) {
  Converter to_sjis("CP932", "UTF-8");
  ASSERT_TRUE(to_sjis.ok());
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 0x3F1) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string utf8 = utf8_encode(cp);
    ASSERT_EQ(utf8_to_sjis(utf8), iconv_utf8_char(to_sjis, utf8)) << "U+" << std::hex << cp;
  }
}

TEST(Cp932Table, MalformedUtf8BecomesQuestionMarks) {
  struct Case {
    const char* label;
    std::string utf8;
    std::string sjis;
  };
  const Case cases[] = {
      {"lone continuation byte", "\x80", "?"},
      {"overlong slash", "\xC0\xAF", "?"},
      {"overlong three bytes", "\xE0\x81\xBF", "?"},
      {"surrogate", "\xED\xA0\x80", "?"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "?"},
      {"lead byte F8", "\xF8\x88\x80\x80", "?"},
      {"a character cut short, its next byte taken with it",
       "\xE3\x81"
       "A.",
       "?."},
      {"cut short at the end", "a\xE3\x81", "a?"},
      {"wave dash, one way onto the full-width tilde's code", u8"\u301C", "\x81\x60"},
      {"yen sign, one way onto the backslash", u8"\u00A5", "\\"},
  };
  Converter to_sjis("CP932", "UTF-8");
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_sjis(c.utf8), c.sjis) << c.label;
  }
  // The one-way mappings are iconv's, not ours.
  EXPECT_EQ(iconv_utf8_char(to_sjis, u8"\u301C"), "\x81\x60");
}

TEST(Cp932Table, TextKeepsLineEndsTabsAndPlaceholders) {
  EXPECT_EQ(sjis_to_utf8("a\tb\nc\x1b\x7f\x80\xA0\xFD\xF0\x40\x82\xA0\x82"),
            std::string(u8"a\tb\nc?????\u3013\u3042?"));
}

// The text as each of its characters converts alone.
std::string one_by_one(const std::string& text) {
  std::string want;
  for (size_t i = 0; i < text.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(text.data() + i);
    const int n =
        i + 1 < text.size() && is_sjis_lead_byte(b[0]) && is_sjis_trail_byte(b[1]) ? 2 : 1;
    const std::string_view one = sjis_char_to_utf8(b, n);
    const bool kept = n == 1 && (b[0] == '\t' || b[0] == '\n' || (b[0] >= 0x20 && b[0] < 0x7F));
    want += kept          ? std::string(1, text[i])
            : one.empty() ? std::string(n == 2 ? kWidePlaceholder : kPlaceholder)
                          : std::string(one);
    i += n;
  }
  return want;
}

// Each of odd put at every place in run converts as the bytes do alone.
void expect_each_insert_as_alone(const std::string& run, std::initializer_list<const char*> odd) {
  for (const char* o : odd) {
    for (size_t at = 0; at <= run.size(); ++at) {
      const std::string text = run.substr(0, at) + o + run.substr(at);
      ASSERT_EQ(sjis_to_utf8(text), one_by_one(text)) << at << " " << o;
    }
  }
}

// Runs of ASCII are converted sixteen or eight bytes at a time: a byte that is not
// printable ASCII, at any place in such a run, converts as it does alone;
// and so does a text far longer than the conversion's own buffer.
TEST(Cp932Table, TextConvertsEachByteOfALongRunAsAlone) {
  const std::string run = "From: Taro Yamada 02 May 1999";
  expect_each_insert_as_alone(run,
                              {"\x1f", "\x7f", "\x80", "\xA0", "\xB1", "\x82\xA0", "\xFD", "\t"});
  std::string mixed;
  for (int k = 0; mixed.size() < 3000; ++k) {
    mixed += run.substr(0, static_cast<size_t>(k) % 13) + "\x8C\x8F\xB1\x82\xA0\x7f";
  }
  EXPECT_EQ(sjis_to_utf8(mixed), one_by_one(mixed));
}

// Runs of double-byte characters are converted a table entry at a time: a
// pair with no character, a lone lead byte or a single byte anywhere in a
// run converts as it does alone, and so does a run far longer than the
// conversion's own buffer.
TEST(Cp932Table, RunsOfDoubleByteCharactersConvertAsAlone) {
  const std::string pairs = "\x82\xA0\x8C\x8F\x88\x9F\x83\x40\x81\x40";
  expect_each_insert_as_alone(
      pairs, {"\xF0\x40", "\x82", "\x82\x20", "\x82\x7F", "\x82\xFD", "\xA0", "a", "\x7f", "\t"});
  std::string long_run;
  while (long_run.size() < 3000) long_run += pairs;
  for (const char* end : {"", "\x82", "\xF0\x40"}) {
    EXPECT_EQ(sjis_to_utf8(long_run + end), one_by_one(long_run + end)) << end;
  }
}

TEST(TerminalCharset, UnicodeUnderAnyNameAndForTheCLocale) {
  for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8"})
    EXPECT_TRUE(is_utf8_charset(name)) << name;
  for (const char* name : {"EUC-JP", "ISO-8859-1", "UTF-16", "ANSI_X3.4-1968", ""}) {
    EXPECT_FALSE(is_utf8_charset(name)) << name;
  }
  // The C locale names only ASCII: the terminal gets UTF-8 there.
  const std::string before = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(terminal_charset(), "UTF-8");
  if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_TRUE(is_utf8_charset(terminal_charset()));
  }
  setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace rikkan
