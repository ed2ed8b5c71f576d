// A: the sender's address into the address book under a name the user types.
#include <cstring>

#include "console/console.h"
#include "text/text.h"
#include "tools/tools.h"
#include "screen/screen.h"

namespace rikkan {

namespace {

// The dialog box, shared with the address choice.
constexpr int kBoxLeft = 2, kBoxTop = 7, kBoxRight = 78, kBoxBottom = 12;
constexpr int kTextColumn = 4;
constexpr int kYesNoColumn = 52;
// The name field's option word; its 0x10 bit starts the field empty.
constexpr int kNameInputOptions = 0x210;

constexpr size_t kFromLength = 5;     // "From:"
constexpr size_t kReplyToLength = 9;  // "Reply-To:"

// The Reply-To (slot 1) and From (slot 2) addresses of the article's header.
ReplyAddresses read_header_addresses(const Context& ctx, os::TextReader& mailbox, int64_t offset) {
  ReplyAddresses addresses;
  char line[kLineBufferSize];
  mailbox.seek(offset);
  // Only a piece that starts a line can be a header name or the empty line:
  // the rest of a long line is neither.
  bool line_start = true;
  size_t n;
  while ((n = mailbox.read_piece(line, kPieceMax)) > 0) {
    if (is_delimiter_line(line, ctx.delimiter)) break;
    if (line_start) {
      if (line[0] == '\n') break;
      if (starts_with_nocase(line, "From:")) {
        addresses.slot[2] = extract_address(line, kFromLength);
      } else if (starts_with_nocase(line, "Reply-To:")) {
        addresses.slot[1] = extract_address(line, kReplyToLength);
      }
    }
    line_start = line[n - 1] == '\n';
  }
  return addresses;
}

// One whole line, pieces joined, its line feed kept; false at the end.
bool read_line(os::TextReader& in, std::string& line) {
  char piece[kLineBufferSize];
  line.clear();
  size_t n;
  while ((n = in.read_piece(piece, kPieceMax)) > 0) {
    line.append(piece, n);
    if (piece[n - 1] == '\n') break;
  }
  return !line.empty();
}

// At most max bytes of s, without the lead byte of a character cut in two.
std::string cut_to(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  std::string cut = s.substr(0, max);
  if (sjis_char_kind(cut.c_str(), static_cast<long>(max - 1)) == kSjisLead) cut.pop_back();
  return cut;
}

std::string entry_line(const std::string& name, const std::string& address) {
  return name + '\t' + address + '\n';
}

// A new entry at the end of the book, all or nothing.
bool append_entry(const std::string& path, const std::string& name, const std::string& address) {
  os::FileAppend book;
  if (!book.begin(path)) return false;
  // The entry must start a line of its own.
  if (book.lacks_final_newline()) book.out().putc('\n');
  book.out().write(entry_line(name, address));
  return book.commit();
}

enum class RewriteResult { kOk, kCopyFailed, kTempOpenFailed, kBookFailed };

// Every entry of address renamed. The book is read from its copy in the
// temporary file and replaced whole, so a failure at any point leaves it as
// it was.
RewriteResult rewrite_entries(const Paths& paths, const std::string& name,
                              const std::string& address) {
  // The copy goes into a file that is the user's alone, not through a link
  // someone else left at its name.
  os::TextWriter scratch;
  if (!os::create_private_file(scratch, paths.temp_path) || !scratch.close() ||
      os::file_copy(paths.address_book_path, paths.temp_path) != 0) {
    return RewriteResult::kCopyFailed;
  }
  os::TextReader copy;
  if (!copy.open(paths.temp_path)) return RewriteResult::kTempOpenFailed;
  os::FileReplacement book;
  if (!book.begin(paths.address_book_path)) return RewriteResult::kBookFailed;
  std::string line;
  while (read_line(copy, line)) {
    if (is_entry_of_address(line, address, nullptr)) {
      book.out().write(entry_line(name, address));
    } else {
      book.out().write(line);
    }
  }
  if (copy.error()) return RewriteResult::kBookFailed;  // book aborts, old one stands
  return book.commit() ? RewriteResult::kOk : RewriteResult::kBookFailed;
}

// Dialog texts all start at the same column.
Console& at_row(Console& con, int y) {
  con.scr_locate(kTextColumn, y);
  return con;
}

}  // namespace

bool is_entry_of_address(const std::string& line, const std::string& address, std::string* name) {
  if (line.empty() || line[0] == ';') return false;
  const char* text = line.c_str();
  const char* tab = sjis_strchr(text, '\t');
  if (!tab) return false;
  const char* end = text + line.size();
  if (end > tab && end[-1] == '\n') --end;
  const char* field = tab + 1;
  while (field < end && is_white(static_cast<uint8_t>(*field))) ++field;
  if (static_cast<size_t>(end - field) != address.size() ||
      std::memcmp(field, address.data(), address.size()) != 0) {
    return false;
  }
  if (name) name->assign(text, tab);
  return true;
}

std::string find_registered_name(const std::string& address_book_path, const std::string& address) {
  os::TextReader book;
  if (!book.open(address_book_path)) return {};
  std::string line, name;
  while (read_line(book, line)) {
    if (is_entry_of_address(line, address, &name)) return cut_to(name, kRegisteredNameMax);
  }
  return {};
}

void register_address_command(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  Console& con = ctx.con;
  ReplyAddresses addresses = read_header_addresses(ctx, mailbox, offset);

  int choice = 2;
  if (!addresses.slot[1].empty()) {
    choice = choose_address(con, addresses, "登録するアドレスを番号で選んで下さい",
                            ctx.settings.mime_headers != 0);
    if (choice == 9) {
      con.scr_clear();
      return;
    }
  }
  const std::string& address = addresses.slot[choice];
  // An entry without an address breaks the address selection, like one
  // without a name.
  if (address.empty()) {
    show_error(con, "登録するアドレスがありません！");
    return;
  }

  std::string registered;
  if (os::file_exists(ctx.paths.address_book_path) == os::Existence::kExists) {
    registered = find_registered_name(ctx.paths.address_book_path, address);
  }

  con.scr_clear_box(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom);
  con.scr_box(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, kDialogColor, kBoxRounded);
  at_row(con, 11).scr_printf("登録アドレス: %s", address.c_str());

  if (!registered.empty()) {
    at_row(con, 8).scr_printf("右の名前で登録済みです: %s", registered.c_str());
    at_row(con, 9).scr_printf("登録名を書き換えますか？[Y/N] ([RET]=[Y],[ESC]=[N]):");
    con.scr_locate(kYesNoColumn, 9);
    if (con.key_yes_no() != 1) return;
    con.scr_clear_box(3, 8, 77, 10);
  }

  at_row(con, 8).scr_printf("アドレスブックへの登録名を入力して下さい");
  at_row(con, 9).scr_printf("max:60 bytes. [RET]確定 [ESC]中止");
  char name[kRegisteredNameMax + 1] = {};
  for (;;) {
    uint16_t key = con.key_input_line(kNameInputOptions, kTextColumn, 10, name,
                                      static_cast<int>(kRegisteredNameMax));
    if ((key & 0xFF) == kKeyEsc) return;
    if (name[0] != '\0') break;
    // An entry without a name breaks the address selection: ask again.
    con.snd_beep(2);
  }

  if (registered.empty()) {
    if (!append_entry(ctx.paths.address_book_path, name, address)) {
      show_error(con, "アドレスブックのオープンに失敗しました！");
      return;
    }
  } else {
    switch (rewrite_entries(ctx.paths, name, address)) {
      case RewriteResult::kOk:
        break;
      case RewriteResult::kCopyFailed:
        show_error(con, "テンポラリファイルへのコピーに失敗しました！");
        return;
      case RewriteResult::kTempOpenFailed:
        show_error(con, "テンポラリファイルのオープンに失敗しました！");
        return;
      case RewriteResult::kBookFailed:
        show_error(con, "アドレスブックのオープンに失敗しました！");
        return;
    }
  }

  con.scr_clear_box(3, 8, 77, 11);
  at_row(con, 8).scr_printf("アドレスブックに登録しました");
  wait_any_key(con, kTextColumn, 9);
}

}  // namespace rikkan
