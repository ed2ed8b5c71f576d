/*
 * Checks how address book entries become display texts and addresses, and which missing setting is
 * reported first. The entry tests write a book to a Session's path, open it as a reader and pass
 * entry offsets to format_address_entry and read_entry_address, once with random bytes and once
 * with fixed lines. Failures are examined as Outcome values and not shown, so the message and the
 * untouched address can be compared directly.
 */
#include <gtest/gtest.h>

#include <random>

#include "compose/compose.h"
#include "support/session.h"
#include "text/text.h"

namespace rikkan {
namespace {

using test::Session;
using test::write_file;

// Lines of any bytes, of any length: an entry is shown as exactly 80 bytes
// with no character cut at a column's edge, or refused with the message.
TEST(AddressEntry, AnyBytesGiveADisplayTextOrTheFormatMessage) {
  Session s;
  // The fixed seed gives the same book on each run, so a failing entry can be found again.
  std::mt19937 rng(20261220);
  // This is an array without a terminator, so sizeof is the number of choices and NUL is one of
  // them.
  const char alphabet[] = {'\t',   ' ',    'a',    '@',    '\x81', '\x40', '\x9F', '\xE0',
                           '\xFC', '\xFF', '\x80', '\xA5', '\r',   ';',    '\x00'};
  std::string book;
  for (int i = 0; i < 400; ++i) {
    std::string line;
    const size_t len = rng() % 400;
    for (size_t j = 0; j < len; ++j) line += alphabet[rng() % sizeof alphabet];
    book += line + "\n";
  }
  write_file(s.paths.address_book_path, book);
  os::TextReader reader;
  ASSERT_TRUE(reader.open(s.paths.address_book_path));
  AddressIndex index;
  ASSERT_EQ(index_address_book(reader, index), 0);
  int shown = 0;
  for (int64_t offset : index.offsets) {
    std::string text;
    if (!format_address_entry(reader, offset, &text).ok()) continue;
    ++shown;
    ASSERT_EQ(text.size(), 2 * kAddressColumn);
    const std::string name = text.substr(0, kAddressColumn);
    EXPECT_NE(sjis_char_kind(name.c_str(), kAddressColumn - 1), kSjisLead);
    EXPECT_NE(sjis_char_kind(text.c_str(), 2 * kAddressColumn - 1), kSjisLead);
    std::string address = "unchanged";
    EXPECT_TRUE(read_entry_address(reader, offset, &address).ok());
    EXPECT_NE(address, "unchanged");
  }
  // Without this the test would also pass if each entry were refused.
  EXPECT_GT(shown, 0);
}

// A malformed entry is a failed outcome with the message it shows; the
// address is left as it was.
TEST(AddressEntry, MalformedEntriesAreFailuresWithTheirMessage) {
  // The two functions differ in the last case: a blank address cannot be displayed, but it is read
  // as an empty string, so "untouched" is gone there.
  const struct {
    const char* label;
    std::string line;
    const char* format_message;   // nullptr: formatted
    const char* address_message;  // nullptr: the address is read
  } cases[] = {
      {"well formed", "Taro\ttaro@example.com\n", nullptr, nullptr},
      {"no TAB", "Taro taro@example.com\n", "アドレスブックの登録形式が不正です",
       "アドレスブックの書式が不正です"},
      {"no name", "\ttaro@example.com\n", "アドレスブックの登録形式が不正です",
       "アドレスブックの書式が不正です"},
      {"no address", "Taro\t  \n", "アドレスブックの登録形式が不正です", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Session s;
    write_file(s.paths.address_book_path, c.line);
    os::TextReader book;
    ASSERT_TRUE(book.open(s.paths.address_book_path));
    std::string text;
    const Outcome formatted = format_address_entry(book, 0, &text);
    std::string address = "untouched";
    const Outcome read = read_entry_address(book, 0, &address);
    for (const auto& [outcome, message] :
         {std::pair{&formatted, c.format_message}, std::pair{&read, c.address_message}}) {
      if (message == nullptr) {
        EXPECT_TRUE(outcome->ok());
        continue;
      }
      EXPECT_EQ(outcome->kind(), Outcome::Kind::kFailed);
      // The test stops here if the count is wrong, since the next lines index the first message.
      ASSERT_EQ(outcome->messages().size(), 1u);
      EXPECT_EQ(outcome->messages()[0].form, MessageForm::kError);
      EXPECT_EQ(outcome->messages()[0].text, message);
    }
    if (c.address_message) {
      EXPECT_EQ(address, "untouched");
    }
    // Nothing was shown: the command shows it.
    EXPECT_EQ(s.keys.bells(), 0);
  }
}

TEST(MailSettings, EditorThenSendFile) {
  Settings settings;
  const Paths paths;
  // The conditional makes a std::string, a copy that outlives the temporary Outcome.
  const auto text_of = [](const Outcome& o) { return o.ok() ? "" : o.messages().at(0).text; };
  EXPECT_EQ(text_of(mail_settings_ready(settings, paths)), "外部エディタが未指定です！");
  settings.editor = "vi";
  EXPECT_EQ(text_of(mail_settings_ready(settings, paths)), "送信ファイル名が未指定です！");
  settings.upfile = "OUT.TXT";
  EXPECT_TRUE(mail_settings_ready(settings, paths).ok());
}

}  // namespace
}  // namespace rikkan
