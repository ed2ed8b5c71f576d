// A: the sender's address into the address book under a name the user types.
#include <cstring>

#include "console/console.h"
#include "screen/screen.h"
#include "text/text.h"
#include "tools/tools.h"

namespace rikkan {

namespace {

constexpr int kYesNoColumn = 52;
// A bit of the option word this dialog has always passed to the name field;
// the console gives it no meaning.
constexpr int kInputOptionWithoutEffect = 0x200;
constexpr int kNameInputOptions = kInputOptionWithoutEffect | kInputStartEmpty;
// The rows inside the address box and the columns between its frames.
constexpr int kPromptRow = kAddressBoxTop + 1;
constexpr int kQuestionRow = kPromptRow + 1;
constexpr int kNameRow = kPromptRow + 2;
constexpr int kAddressRow = kAddressBoxBottom - 1;
constexpr int kInsideLeft = kAddressBoxLeft + 1;
constexpr int kInsideRight = kAddressBoxRight - 1;
constexpr const char* kNameNeeded = "登録名を入力して下さい（空の名前は登録できません）";

// The Reply-To (slot 1) and From (slot 2) addresses of the article's header;
// the first address of a list is the one offered.
ReplyAddresses read_header_addresses(const Context& ctx, os::TextReader& mailbox, int64_t offset) {
  ReplyAddresses addresses;
  auto first = [](const std::vector<std::string>& list) {
    return list.empty() ? std::string() : list.front();
  };
  // An address is taken from its whole field, continuation lines included.
  read_header_fields(mailbox, offset, ctx.layout(), [&](char* line, const std::string& whole) {
    const HeaderName name = classify_header(line);
    if (name == HeaderName::kFrom) {
      addresses.slot[2] = first(extract_addresses(whole.c_str(), header_name_length(name)));
    } else if (name == HeaderName::kReplyTo) {
      addresses.slot[1] = first(extract_addresses(whole.c_str(), header_name_length(name)));
    }
  });
  return addresses;
}

std::string entry_line(const std::string& name, const std::string& address) {
  return name + '\t' + address + '\n';
}

constexpr const char* kBookFailed = "アドレスブックのオープンに失敗しました！";
constexpr const char* kCopyFailed = "テンポラリファイルへのコピーに失敗しました！";

// A new entry at the end of the book, all or nothing.
Outcome append_entry(const std::string& path, const std::string& name, const std::string& address) {
  os::FileAppend book;
  if (!book.begin(path)) return Outcome::failed(error_message(kBookFailed));
  // The entry must start a line of its own.
  if (book.lacks_final_newline()) book.out().putc('\n');
  book.out().write(entry_line(name, address));
  return book.commit() ? Outcome() : Outcome::failed(error_message(kBookFailed));
}

// Every entry of address renamed. The book is read from its copy in the
// temporary file and replaced whole, so a failure at any point leaves it as
// it was; it stays locked from before the copy to the rename, so an entry
// another run appends meanwhile waits and lands in the new book.
Outcome rewrite_entries(const Paths& paths, const std::string& name, const std::string& address) {
  os::FileReplacement book;
  if (!book.begin(paths.address_book_path)) return Outcome::failed(error_message(kBookFailed));
  // The copy goes into a file that is the user's alone, not through a link
  // someone else left at its name.
  os::TextWriter scratch;
  const Outcome created = create_temp_file(paths, scratch);
  if (!created.ok()) {
    // Why the scratch file could not be made, under this command's words.
    Message m = created.messages().front();
    m.text = kCopyFailed;
    return Outcome::failed(m);
  }
  if (!scratch.close() || os::file_copy(paths.address_book_path, paths.temp_path) != 0) {
    return Outcome::failed(error_message(kCopyFailed));
  }
  os::TextReader copy;
  if (!copy.open(paths.temp_path)) {
    return Outcome::failed(error_message("テンポラリファイルのオープンに失敗しました！"));
  }
  std::string line;
  while (copy.read_line(line)) {
    if (is_entry_of_address(line, address, nullptr)) {
      book.out().write(entry_line(name, address));
    } else {
      book.out().write(line);
    }
  }
  // On a failure the book aborts, and the old one stands.
  if (copy.error() || !book.commit()) return Outcome::failed(error_message(kBookFailed));
  return Outcome();
}

// Dialog texts all start at the same column.
Console& at_row(Console& con, int y) {
  con.scr_locate(kAddressTextColumn, y);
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
  while (book.read_line(line)) {
    if (is_entry_of_address(line, address, &name)) return sjis_cut(name, kRegisteredNameMax);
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
    if (choice == kChoiceCancel) {
      con.scr_clear();
      return;
    }
  }
  const std::string& address = addresses.slot[choice];
  // An entry without an address breaks the address selection, like one
  // without a name.
  if (address.empty()) {
    return show_outcome(con, Outcome::failed(error_message("登録するアドレスがありません！")));
  }

  std::string registered;
  if (os::file_exists(ctx.paths.address_book_path) == os::Existence::kExists) {
    registered = find_registered_name(ctx.paths.address_book_path, address);
  }

  con.scr_clear_box(kAddressBoxLeft, kAddressBoxTop, kAddressBoxRight, kAddressBoxBottom);
  con.scr_box(kAddressBoxLeft, kAddressBoxTop, kAddressBoxRight, kAddressBoxBottom, kDialogColor,
              kBoxRounded);
  put_box_row(con, kAddressRow, "登録アドレス: " + address);

  if (!registered.empty()) {
    put_box_row(con, kPromptRow, "右の名前で登録済みです: " + registered);
    at_row(con, kQuestionRow).scr_printf("登録名を書き換えますか？[Y/N] ([RET]=[Y],[ESC]=[N]):");
    con.scr_locate(kYesNoColumn, kQuestionRow);
    if (con.key_yes_no() != 1) return;
    con.scr_clear_box(kInsideLeft, kPromptRow, kInsideRight, kNameRow);
  }

  at_row(con, kPromptRow).scr_printf("アドレスブックへの登録名を入力して下さい");
  at_row(con, kQuestionRow).scr_printf("max:60 bytes. [RET]確定 [ESC]中止");
  char name[kRegisteredNameMax + 1] = {};
  for (;;) {
    uint16_t key = con.key_input_line(kNameInputOptions, kAddressTextColumn, kNameRow, name,
                                      static_cast<int>(kRegisteredNameMax));
    if ((key & 0xFF) == kKeyEsc) {
      clear_note(con);
      return;
    }
    if (name[0] != '\0') break;
    // An entry without a name breaks the address selection: ask again.
    con.snd_beep();
    show_note(con, kNameNeeded, kErrorColor);
  }
  clear_note(con);

  if (registered.empty()) prepare_program_dir(ctx.paths, ctx.paths.address_book_path);
  const Outcome written = registered.empty()
                              ? append_entry(ctx.paths.address_book_path, name, address)
                              : rewrite_entries(ctx.paths, name, address);
  if (!written.ok()) return show_outcome(con, written);

  con.scr_clear_box(kInsideLeft, kPromptRow, kInsideRight, kAddressRow);
  at_row(con, kPromptRow).scr_printf("アドレスブックに登録しました");
  wait_any_key(con, kAddressTextColumn, kQuestionRow);
}

}  // namespace rikkan
