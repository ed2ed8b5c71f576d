// The address book as the selection reads it: the index of its entries
// against the piece-by-piece reference, the 80-byte page text of each entry
// (two 40-byte columns, never half a character, or the format message), the
// address an entry gives, and a drawn page that stays in its 20 rows.
#include <fuzzer/FuzzedDataProvider.h>

#include "compose/compose.h"
#include "fuzz_support.h"
#include "screen/screen.h"
#include "text/text.h"

using namespace rikkan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int cursor_row = fdp.ConsumeIntegralInRange<int>(1, kAddressPageRows);
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file(kAddressBookName);
  fuzz::put_file(path, bytes);
  // Kept from run to run: open() then reuses its buffer.
  static os::TextReader book;
  FUZZ_CHECK(book.open(path), "open");

  AddressIndex index;
  const int indexed = index_address_book(book, index);
  std::vector<int64_t> want;
  std::vector<std::string> pieces;
  fuzz::DosModel model(bytes);
  // The position is taken before each read, so it is the offset of the piece. A line longer than
  // one piece gives several, and each is judged by its own first byte: one starting with ';' is
  // skipped without counting towards the limit.
  while (want.size() < static_cast<size_t>(kMaxAddressEntries)) {
    const int64_t at = model.tell();
    const std::string piece = model.read_piece(kPieceMax);
    if (piece.empty()) break;
    if (piece[0] != ';') {
      want.push_back(at);
      pieces.push_back(piece);
    }
  }
  // The loops below take pieces[i] as the text at index.offsets[i], which holds once these lists
  // agree.
  FUZZ_CHECK(index.offsets == want, "entry offsets differ from the reference");
  // -1 stands for a book without entries: an empty file, or one whose pieces all begin with ';'.
  FUZZ_CHECK(indexed == (want.empty() ? -1 : 0), "index result");

  HeadlessBackend keys;
  Console con(keys);
  con.scr_fkey_line(0);
  for (int i = 0; i < index.count() && i < 40; ++i) {
    const std::string what = "entry " + std::to_string(i) + " \"" + fuzz::escaped(pieces[i]) + "\"";
    // The expected line ends at the first NUL, as a C string does, so a tab after a NUL does not
    // count as the separator.
    std::string line = pieces[i].substr(0, strnlen(pieces[i].c_str(), pieces[i].size()));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const char* tab = sjis_strchr(line.c_str(), '\t');

    // A format message waits for a key.
    keys.type(kKeySpace);
    // The number of keys left tells whether a message was shown: a good entry leaves the typed key
    // unread, a refused one uses up exactly one. Comparing with the count taken here lets unread
    // keys pile up from earlier entries.
    const size_t keys_before = keys.keys_left();
    std::string text;
    const Outcome format_outcome = format_address_entry(book, index.offsets[i], &text);
    show_outcome(con, format_outcome);
    const int formatted = format_outcome.ok() ? 0 : -1;
    if (formatted == 0) {
      FUZZ_CHECK(keys.keys_left() == keys_before, what + ": a message for a good entry");
      FUZZ_CHECK(tab != nullptr && tab != line.c_str(), what + ": accepted without a name");
      FUZZ_CHECK(text.size() == 2 * kAddressColumn,
                 what + ": page text of " + std::to_string(text.size()) + " bytes");
      for (size_t col : {size_t{0}, kAddressColumn}) {
        const std::string c = text.substr(col, kAddressColumn);
        FUZZ_CHECK(sjis_char_kind(c.c_str(), static_cast<long>(strnlen(c.c_str(), c.size())) - 1) !=
                       kSjisLead,
                   what + ": a column ends in half a character");
      }
      // A long name is compared up to one byte short of the column's width, a short one up to its
      // tab.
      const size_t name_len = std::min<size_t>(tab - line.c_str(), kAddressColumn - 1);
      FUZZ_CHECK(text.compare(0, name_len, line, 0, name_len) == 0, what + ": name column");
    } else {
      FUZZ_CHECK(formatted == -1 && keys.keys_left() + 1 == keys_before,
                 what + ": refused without the message");
    }

    keys.type(kKeySpace);
    const size_t before_address = keys.keys_left();
    // A marker value, to show that a refused entry leaves the caller's string as it was.
    std::string address = "untouched";
    show_outcome(con, read_entry_address(book, index.offsets[i], &address));
    if (tab == nullptr || tab == line.c_str()) {
      FUZZ_CHECK(address == "untouched" && keys.keys_left() + 1 == before_address,
                 what + ": address of a malformed entry");
    } else {
      // The address runs from the first byte after the tab that is not white to the end of the
      // line, so a line that stops at its tab must give an empty one.
      const char* a = tab + 1;
      while (*a && is_white(static_cast<uint8_t>(*a))) ++a;
      FUZZ_CHECK(address == a, what + ": address \"" + fuzz::escaped(address) + "\"");
    }
  }

  // A page drawn from the first entry and from the twenty-first.
  for (int first : {0, kAddressPageRows}) {
    // The second page needs at least 21 entries.
    if (first >= index.count()) break;
    con.scr_clear();
    for (int y = kAddressPageRows + 1; y < kScreenRows; ++y) {
      con.scr_locate(1, y);
      con.scr_printf("%s", std::string(80, '#').c_str());
    }
    // A copy, since drawing changes the console's own screen.
    const Screen before = con.screen();
    // Format messages wait for a key each, so twice as many as the page has rows are typed ahead.
    for (int k = 0; k < 40; ++k) keys.type(kKeySpace);
    PageLines lines;
    draw_address_page(con, book, index, first, cursor_row, lines);
    fuzz::check_screen_pairs(con);
    // The message row is left out of the comparison, as messages may write there.
    for (int y = kAddressPageRows + 1; y < kMessageRow; ++y) {
      for (int x = 1; x <= kScreenCols; ++x) {
        FUZZ_CHECK(con.screen().at(x, y) == before.at(x, y),
                   "the page changed row " + std::to_string(y));
      }
    }
    FUZZ_CHECK(con.color() == kRestingColor, "colour not restored");
  }
  return 0;
}
