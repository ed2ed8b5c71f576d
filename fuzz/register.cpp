// Registration into the address book (key A), whole: an address already in
// the book has every one of its entries renamed and every other line kept
// byte for byte (the same number of lines); a new address is appended after
// the old book, which stays a byte-exact prefix. The scratch file is the
// user's alone.
//
// Input: the book, then the sender's address and the name typed, after
// kPartSeparator. Without an address part, the first entry's address is used.
#include <sys/stat.h>

#include <stdexcept>

#include "fuzz_support.h"
#include "text/text.h"
#include "tools/tools.h"

using namespace rikkan;

namespace {

// Bytes an address in "From: <...>" can hold as one address.
std::string clean_address(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= 100) break;
    if ((c > 0x20 && c < 0x7F && c != '<' && c != '>') || (c >= 0x80 && c <= 0xFC)) out += c;
  }
  return out;
}

std::string first_entry_address(const std::string& book) {
  const std::string text = fuzz::dos_text(book);
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    const std::string line = text.substr(at, lf - at);
    if (!line.empty() && line[0] != ';') {
      const char* tab = sjis_strchr(line.c_str(), '\t');
      if (tab != nullptr) {
        const char* a = tab + 1;
        while (*a && is_white(static_cast<uint8_t>(*a))) ++a;
        return a;
      }
    }
    at = lf + 1;
  }
  return {};
}

// The book's lines as a DOS reader sees them, each with its line feed if it
// has one.
std::vector<std::string> dos_lines(const std::string& raw) {
  std::vector<std::string> lines;
  const std::string text = fuzz::dos_text(raw);
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::split_parts(data, size, 3);
  const std::string& old_book = parts[0];
  std::string address = clean_address(parts[1].empty() ? first_entry_address(old_book) : parts[1]);
  if (address.empty()) address = "a@b";
  std::string name;
  for (unsigned char c : parts[2]) {
    if (c > 0x20 && c < 0x7F && name.size() < kRegisteredNameMax) name += c;
  }
  if (name.empty()) name = "N";

  fuzz::Run run;
  run.con.scr_fkey_line(0);
  fuzz::put_file(run.paths.address_book_path, old_book);
  const std::string mail_path = fuzz::scratch_file("MAIL.TXT");
  fuzz::put_file(mail_path, "From: <" + address + ">\r\nSubject: s\r\n\r\nbody\r\n");
  // Kept from run to run: open() then reuses its buffer.
  static os::TextReader mailbox;
  FUZZ_CHECK(mailbox.open(mail_path), "open mailbox");

  const std::string registered = find_registered_name(run.paths.address_book_path, address);
  if (!registered.empty()) run.keys.type(key_code_for_char('y'));
  run.keys.type_text(name.c_str());
  run.keys.type({kKeyRet, kKeySpace});
  try {
    register_address_command(run.ctx, mailbox, 0);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(false, "the command asked for more keys than a registration takes");
  }
  FUZZ_CHECK(run.keys.keys_left() == 0, "the registration ended early");

  const std::string new_book = fuzz::get_file(run.paths.address_book_path);
  const std::string entry = name + "\t" + address + "\n";
  if (registered.empty()) {
    // A final DOS end-of-file byte is taken off, so that readers see the entry.
    std::string want = old_book;
    if (!want.empty() && want.back() == os::kDosEof) want.pop_back();
    if (!want.empty() && want.back() != '\n') want += "\r\n";
    want += fuzz::crlf(entry);
    FUZZ_CHECK(new_book == want, "appended book \"" + fuzz::escaped(new_book) + "\", expected \"" +
                                     fuzz::escaped(want) + "\"");
  } else {
    const std::vector<std::string> old_lines = dos_lines(old_book);
    const std::vector<std::string> new_lines = dos_lines(new_book);
    FUZZ_CHECK(new_lines.size() == old_lines.size(),
               "rewritten book has " + std::to_string(new_lines.size()) + " lines, the old one " +
                   std::to_string(old_lines.size()));
    size_t renamed = 0;
    for (size_t i = 0; i < old_lines.size(); ++i) {
      if (is_entry_of_address(old_lines[i], address, nullptr)) {
        FUZZ_CHECK(new_lines[i] == entry, "entry " + std::to_string(i) + " not renamed");
        ++renamed;
      } else {
        FUZZ_CHECK(new_lines[i] == old_lines[i], "line " + std::to_string(i) + " changed");
      }
    }
    FUZZ_CHECK(renamed > 0, "no entry renamed");
    FUZZ_CHECK(new_book == fuzz::crlf(fuzz::dos_text(new_book)), "rewritten book is not DOS text");
    struct stat st;
    FUZZ_CHECK(stat(run.paths.temp_path.c_str(), &st) == 0 && (st.st_mode & 077) == 0,
               "scratch copy readable by others");
  }
  return 0;
}
