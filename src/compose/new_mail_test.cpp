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
  std::mt19937 rng(20261220);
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
  EXPECT_GT(shown, 0);
}

}  // namespace
}  // namespace rikkan
