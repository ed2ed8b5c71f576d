// E, "-n" and "-mailto:": a new mail, its destination picked from the address
// book (ADDRESS.DAT: "name<TAB>address" lines, ';' comments) when none is given.
// The book is never held in memory: a page's entries are read by their offsets.

#include <algorithm>

#include "compose/compose.h"
#include "console/console.h"
#include "screen/screen.h"
#include "text/text.h"

namespace rikkan {

namespace {

constexpr int kRuleRow = 21;
// address_loop's result when a later page could not be drawn.
constexpr int kPageFailed = -2;

// Cut or padded to the column's 40 bytes; a character cut in two leaves a space.
std::string column_text(const char* text, size_t len) {
  std::string col(text, std::min(len, kAddressColumn));
  col.resize(kAddressColumn, ' ');
  // This runs on the padded column, so it judges byte 39 as it will be shown. A lead byte left
  // there would join with the first byte of the address column on the screen.
  if (sjis_char_kind(col.c_str(), kAddressColumn - 1) == kSjisLead) col[kAddressColumn - 1] = ' ';
  return col;
}

void draw_row(Console& con, int row, const std::string& text, bool cursor) {
  con.scr_locate(1, row);
  // A text ends at its first NUL byte, as it always has.
  con.scr_puts(text.c_str(), cursor ? kAddressCursorColor : kRestingColor);
}

// current counts from 0 and row from 1: with 45 entries, the first row of the second page (current
// 20) shows "DataNo:021/045 Line:1".
void draw_selection_status(Console& con, int current, int count, int row) {
  con.scr_clear_box(1, kStatusRow, kScreenCols, kStatusRow);
  con.scr_locate(1, kStatusRow);
  con.scr_color(kStatusColor);
  con.scr_printf("RIKKAN v%s   DataNo:%03d/%03d Line:%d", kVersionText, current + 1, count, row);
  con.scr_color(kRestingColor);
}

// The address book loop; the book is open and indexed, the first page drawn.
int address_loop(Console& con, os::TextReader& book, const AddressIndex& index,
                 PageLines& page_lines, std::string* address) {
  // The page's top entry is current - row + 1. Pages start at entries 0, 20, 40 and so on, because
  // a page is left only downwards from row 20 or upwards from row 1; so row 1 with current above 0
  // means current is at least 20.
  int current = 0;
  int row = 1;
  const int last = index.count() - 1;
  for (;;) {
    draw_selection_status(con, current, index.count(), row);
    const uint16_t key = con.key_get();
    const int ch = key & 0xFF;
    // ESC leaves *address as it was and returns 0, so the mail is still written, with an empty To;
    // Q returns -1 and no mail is made.
    if (key == kKeyEsc) return 0;
    if (ch == 'Q' || ch == 'q') return -1;
    if (key == kKeyRet) {
      // The book is read again because page_lines holds the address cut to 40 bytes. After a
      // failed read the result is still 0, and the mail goes on without an address.
      show_outcome(con, read_entry_address(book, index.offsets[current], address));
      return 0;
    }
    if (key == kKeyDown || ch == 'N' || ch == 'n') {
      if (current == last) {
        con.snd_beep();
      } else if (row == kAddressPageRows) {
        ++current;
        row = 1;
        if (draw_address_page(con, book, index, current, row, page_lines) != 0) return kPageFailed;
      } else {
        // Both rows are redrawn from page_lines without reading the book: the old one first, while
        // row still names it, then the new one under the cursor.
        con.scr_clear_box(1, row, kScreenCols, row + 1);
        draw_row(con, row, page_lines[row], false);
        ++row;
        ++current;
        draw_row(con, row, page_lines[row], true);
      }
    } else if (key == kKeyUp || ch == 'B' || ch == 'b') {
      if (current == 0) {
        con.snd_beep();
      } else if (row == 1) {
        // Going back from entry 20 gives current 19 on row 20, so the page starts at 19 - 19 = 0.
        --current;
        row = kAddressPageRows;
        if (draw_address_page(con, book, index, current - (kAddressPageRows - 1), row,
                              page_lines) != 0) {
          return kPageFailed;
        }
      } else {
        con.scr_clear_box(1, row - 1, kScreenCols, row);
        draw_row(con, row, page_lines[row], false);
        --row;
        --current;
        draw_row(con, row, page_lines[row], true);
      }
    } else {
      con.snd_beep();
    }
  }
}

}  // namespace

// Entries are not checked here: a line that does not start with ';' counts, even an empty one, and
// a malformed one is found when its page is drawn. Comment lines do not use up the limit of 256.
int index_address_book(os::TextReader& book, AddressIndex& index) {
  index.offsets.clear();
  book.seek(0);
  char line[kLineBufferSize];
  while (index.count() < kMaxAddressEntries) {
    const int64_t at = book.tell();
    if (book.read_piece(line, kPieceMax) == 0) break;
    if (line[0] != ';') index.offsets.push_back(at);
  }
  return index.offsets.empty() ? -1 : 0;
}

Outcome format_address_entry(os::TextReader& book, int64_t offset, std::string* text) {
  char line[kLineBufferSize];
  book.seek(offset);
  if (book.read_piece(line, kPieceMax) == 0) line[0] = '\0';
  cut_newline(line);
  const char* tab = sjis_strchr(line, '\t');
  const char* addr = tab ? skip_white(tab + 1) : nullptr;
  if (tab == nullptr || tab == line || *addr == '\0') {
    return Outcome::failed(error_message("アドレスブックの登録形式が不正です"));
  }
  const char* addr_end = addr;
  while (*addr_end != '\0' && !is_white(static_cast<uint8_t>(*addr_end))) ++addr_end;
  *text = column_text(line, static_cast<size_t>(tab - line)) +
          column_text(addr, static_cast<size_t>(addr_end - addr));
  return Outcome();
}

Outcome read_entry_address(os::TextReader& book, int64_t offset, std::string* address) {
  char line[kLineBufferSize];
  book.seek(offset);
  if (book.read_piece(line, kPieceMax) == 0) line[0] = '\0';
  const char* tab = sjis_strchr(line, '\t');
  if (tab == nullptr || tab == line) {
    return Outcome::failed(error_message("アドレスブックの書式が不正です"));
  }
  *address = skip_white(tab + 1);
  // A last line without a newline can leave the address empty, as "Taro<TAB>" does, and back()
  // needs at least one byte. A blank address is no failure here, unlike in format_address_entry.
  if (!address->empty() && address->back() == '\n') address->pop_back();
  return Outcome();
}

int draw_address_page(Console& con, os::TextReader& book, const AddressIndex& index, int first,
                      int cursor_row, PageLines& page_lines) {
  con.scr_clear_box(1, 1, kScreenCols, kAddressPageRows);
  // With 45 entries and first 40 this fills rows 1 to 5. Older texts stay in page_lines beyond
  // that, but the cursor cannot reach them, as it stops at the last entry.
  for (int row = 1; row <= kAddressPageRows && first + row - 1 < index.count(); ++row) {
    const Outcome formatted =
        format_address_entry(book, index.offsets[first + row - 1], &page_lines[row]);
    if (!formatted.ok()) {
      show_outcome(con, formatted);
      return -1;
    }
    draw_row(con, row, page_lines[row], row == cursor_row);
  }
  return 0;
}

int select_address(Context& ctx, std::string* address) {
  Console& con = ctx.con;
  con.scr_clear();
  os::TextReader book;
  if (!book.open(ctx.paths.address_book_path)) {
    show_outcome(con, Outcome::failed(error_message("アドレスブックがオープン出来ません")));
    return -1;
  }
  AddressIndex index;
  if (index_address_book(book, index) != 0) return -1;
  // A page redraw clears rows 1 to 20, so this rule and the help lines below it need drawing only
  // once.
  con.scr_box(1, kRuleRow, kScreenCols, kRuleRow, kRuleColor, kBoxHeavy);
  con.scr_locate(2, 22);
  con.scr_printf("新規送信メール作成：送信先アドレスを選択して下さい");
  con.scr_locate(2, 23);
  con.scr_printf("HELP: [RET]/選択確定  [UP],[DOWN]/カーソル移動");
  con.scr_locate(2, 24);
  con.scr_printf("      [ESC]/選択を中止して新規メール作成  [Q]/終了");
  PageLines page_lines;
  if (draw_address_page(con, book, index, 0, 1, page_lines) != 0) return -1;
  const int result = address_loop(con, book, index, page_lines, address);
  // A page that could not be drawn ends the selection as the first one does:
  // the screen stays as the error left it.
  if (result == kPageFailed) return -1;
  con.scr_clear();
  return result;
}

void new_mail_command(Context& ctx, const char* address) {
  const Outcome ready = mail_settings_ready(ctx.settings, ctx.paths);
  if (!ready.ok()) return show_outcome(ctx.con, ready);
  std::string chosen;
  const bool given = address != nullptr && *address != '\0';
  // A book that exists but cannot be read is reported by the selection.
  if (!given && os::file_exists(ctx.paths.address_book_path) != os::Existence::kMissing) {
    if (select_address(ctx, &chosen) != 0) return;
  }
  ReplyInfo info;
  reply_info_clear(info);
  os::TextWriter out;
  // chosen is still empty when an address was given, and also after ESC, which leads to an empty
  // To.
  const std::string to = !chosen.empty() ? chosen : given ? address : "";
  Outcome written = write_outgoing(ctx, out, 0, to, info, false);
  if (!written.ok()) return show_outcome(ctx.con, written);
  // The file is closed before the editor run: edit_outgoing takes its stamp first, and text
  // written later would be missing in the editor and could pass for a change.
  written = close_outgoing(ctx.paths, out);
  if (!written.ok()) return show_outcome(ctx.con, written);
  edit_outgoing(ctx);
}

}  // namespace rikkan
