// Build-time host program: copies a C++ source file, turning the UTF-8 text
// inside every ordinary narrow string and character literal into CP932 bytes
// written as \x escapes, so that the program holds the same Shift-JIS bytes
// whatever the compiler and its flags. u8, u, U and L literals, raw strings
// and comments are copied unchanged; a #line directive keeps diagnostics on
// the original file.
//
// Usage: cp932_literals SOURCE OUTPUT
#include <errno.h>
#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool is_ident_char(char c) {
  // The cast matters where char is signed: isalnum is undefined for negative values, which UTF-8
  // bytes from 0x80 up would be.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_hex_digit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The prefixes that make a literal something other than an ordinary narrow one.
bool is_encoding_prefix(const std::string& id) {
  return id == "u8" || id == "u" || id == "U" || id == "L";
}

bool is_raw_prefix(const std::string& id) {
  return id == "R" || id == "u8R" || id == "uR" || id == "UR" || id == "LR";
}

// A scanner that goes over the source once. step() picks a reader by the next character, and each
// reader starts at pos_ and leaves it behind what it took. Text kept as it is passes through
// copy(), which also keeps line_ right for error messages.
class Converter {
 public:
  explicit Converter(const std::string& path) : path_(path) {
    cd_ = iconv_open("CP932", "UTF-8");
    if (cd_ == reinterpret_cast<iconv_t>(-1)) fail("iconv cannot convert UTF-8 to CP932");
  }
  ~Converter() { iconv_close(cd_); }

  std::string run(const std::string& in) {
    in_ = in;
    pos_ = 0;
    line_ = 1;
    out_.clear();
    while (pos_ < in_.size()) step();
    return out_;
  }

 private:
  // Ends the whole program. main() converts before it opens any output, so a failure here leaves
  // an earlier output file as it was.
  [[noreturn]] void fail(const std::string& what) const {
    std::cerr << path_ << ":" << line_ << ": " << what << "\n";
    std::exit(1);
  }

  // Past the end this gives a zero byte, so callers can look ahead without checking the length.
  char peek(size_t ahead = 0) const { return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0'; }

  void copy(size_t n) {
    for (size_t i = 0; i < n && pos_ < in_.size(); ++i) {
      if (in_[pos_] == '\n') ++line_;
      out_ += in_[pos_++];
    }
  }

  // Takes at least one character each time, which is what ends the loop in run(). Comments are
  // tried first, so that quotes inside them open no literal, and numbers before identifiers,
  // because digits are identifier characters too.
  void step() {
    const char c = peek();
    if (c == '/' && peek(1) == '/') {
      while (pos_ < in_.size() && peek() != '\n') {
        // A backslash before the line feed carries the comment on to the next line, so both are
        // copied here.
        if (peek() == '\\' && peek(1) == '\n') copy(1);
        copy(1);
      }
    } else if (c == '/' && peek(1) == '*') {
      const size_t end = in_.find("*/", pos_ + 2);
      copy(end == std::string::npos ? in_.size() - pos_ : end + 2 - pos_);
    } else if (c == '"' || c == '\'') {
      narrow_literal(c);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
      number();
    } else if (is_ident_char(c)) {
      identifier();
    } else {
      copy(1);
    }
  }

  // A pp-number, whose digit separators are not character literals.
  void number() {
    copy(1);
    while (pos_ < in_.size()) {
      const char c = peek();
      // A sign right after an exponent letter belongs to the number, as in 1e+5. In 1'000 the
      // apostrophe is taken below because an identifier character follows it.
      if ((c == '+' || c == '-') && std::strchr("eEpP", out_.back()) != nullptr) {
        copy(1);
      } else if (is_ident_char(c) || c == '.' || (c == '\'' && is_ident_char(peek(1)))) {
        copy(1);
      } else {
        break;
      }
    }
  }

  void identifier() {
    const size_t start = pos_;
    while (pos_ < in_.size() && is_ident_char(peek())) copy(1);
    const std::string id = in_.substr(start, pos_ - start);
    const char next = peek();
    // The whole identifier is compared, so a macro name that merely ends in R is no prefix. After
    // any other identifier the quote is left to step(), which reads an ordinary literal.
    if (next == '"' && is_raw_prefix(id)) {
      raw_string();
    } else if ((next == '"' || next == '\'') && is_encoding_prefix(id)) {
      copy_literal(next);
    }
  }

  void raw_string() {
    const size_t open = in_.find('(', pos_);
    if (open == std::string::npos) fail("unterminated raw string");
    // For R"x(a)x" the text between quote and parenthesis is x, so the end looked for is )x" and
    // quotes or backslashes before it do not count.
    const std::string close = ")" + in_.substr(pos_ + 1, open - pos_ - 1) + "\"";
    const size_t end = in_.find(close, open);
    if (end == std::string::npos) fail("unterminated raw string");
    copy(end + close.size() - pos_);
  }

  // A literal copied as it stands (u8"", L'' and the like).
  void copy_literal(char quote) {
    copy(1);
    while (pos_ < in_.size() && peek() != quote) {
      // An apostrophe in a #error line or a skipped block: the line ends it.
      if (peek() == '\n') return;
      // An escape is copied as a pair, so \" does not close the literal.
      copy(peek() == '\\' ? 2 : 1);
    }
    copy(1);
  }

  void narrow_literal(char quote) {
    copy(1);
    bool after_hex_escape = false;
    while (pos_ < in_.size() && peek() != quote) {
      const char c = peek();
      // An unclosed quote stops at the line feed, which step() then copies. A line feed after a
      // backslash does not come here, since the escape branch takes both.
      if (c == '\n') return;
      if (static_cast<unsigned char>(c) >= 0x80) {
        size_t end = pos_;
        while (end < in_.size() && static_cast<unsigned char>(in_[end]) >= 0x80) ++end;
        // The whole run is converted at once, so no character is split. Escapes also hide second
        // bytes that are ASCII: 表 is 0x95 0x5C, and a bare 0x5C would be a backslash.
        out_ += escaped(convert(in_.substr(pos_, end - pos_)));
        pos_ = end;
        after_hex_escape = true;
        continue;
      }
      if (after_hex_escape && is_hex_digit(c)) {
        // The digit would extend the escape before it.
        if (quote == '\'') fail("a hex digit follows a converted character in a character literal");
        // Closes the string and opens another, which the compiler joins: "会a" becomes "\x89\xEF"
        // "a", where \xEFa would have been one escape.
        out_ += "\" \"";
      }
      after_hex_escape = false;
      if (c == '\\') {
        // Read before copy(2) moves pos_. The digits are then all taken, so none is left to be
        // split off from the source's own escape.
        after_hex_escape = peek(1) == 'x';
        copy(2);
        if (after_hex_escape) {
          while (is_hex_digit(peek())) copy(1);
        }
      } else {
        copy(1);
      }
    }
    copy(1);
  }

  std::string convert(const std::string& utf8) {
    // Large enough for any input: a non-ASCII character has at least two bytes in UTF-8 and at
    // most two in CP932.
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = &out[0];
    size_t o_left = out.size();
    // Puts the descriptor back into its initial state, as it is used again for each run of text.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) {
      fail(std::string("text with no CP932 form: ") + std::strerror(errno));
    }
    out.resize(out.size() - o_left);
    return out;
  }

  static std::string escaped(const std::string& bytes) {
    std::string out;
    char buf[8];
    // Taken as unsigned char, a byte such as 0x89 prints as two digits and not as a sign-extended
    // number.
    for (unsigned char b : bytes) {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
    return out;
  }

  std::string path_;
  iconv_t cd_;
  std::string in_;
  size_t pos_ = 0;
  int line_ = 1;
  std::string out_;
};

std::string quoted_path(const std::string& path) {
  std::string q;
  for (char c : path) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cp932_literals SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string converted = Converter(argv[1]).run(text.str());
  const std::string out_path = argv[2];
  const std::string tmp_path = out_path + ".tmp";
  std::error_code ec;
  // The error is dropped: a bare file name has no parent to create, and a directory that is really
  // missing makes the write below fail.
  std::filesystem::create_directories(std::filesystem::path(out_path).parent_path(), ec);
  {
    // Written beside the target and renamed only when complete, so a failed write does not damage
    // an earlier output. The block closes the stream before the rename.
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out << "#line 1 \"" << quoted_path(argv[1]) << "\"\n" << converted;
    // Flushing brings out write errors that buffering would hide until after this check.
    if (!out.flush()) {
      std::cerr << tmp_path << ": cannot write\n";
      return 1;
    }
  }
  if (std::rename(tmp_path.c_str(), out_path.c_str()) != 0) {
    std::cerr << out_path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
