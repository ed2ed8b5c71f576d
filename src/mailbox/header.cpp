// Header lines of the mailbox's articles: where the header ends, the bare
// addresses of a From or Reply-To line, and the sender's name.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "mailbox/mailbox.h"
#include "text/text.h"

namespace rikkan {

void read_header_lines(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                       const std::function<void(char* line)>& line) {
  char piece[kLineBufferSize];
  HeaderScan scan;
  ArticleReader article(mailbox, layout, offset);
  while (size_t n = article.read_piece(piece, kPieceMax)) {
    const HeaderScan::Piece kind = scan.take(piece, n);
    if (kind == HeaderScan::Piece::kHeaderEnd) break;
    // The rest of a long line holds no field: it is passed over whole.
    const bool goes_on = piece[n - 1] != '\n';
    if (kind == HeaderScan::Piece::kLineStart) line(piece);
    if (goes_on) {
      article.skip_header_line();
      scan.follow("\n", 1);
    }
  }
}

void read_header_fields(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                        const std::function<void(char* first, const std::string& whole)>& field) {
  char piece[kLineBufferSize];
  char first[kLineBufferSize];
  std::string whole;
  bool open = false;
  auto emit = [&] {
    if (open) field(first, whole);
    open = false;
  };
  HeaderScan scan;
  ArticleReader article(mailbox, layout, offset);
  while (size_t n = article.read_piece(piece, kPieceMax)) {
    const HeaderScan::Piece kind = scan.take(piece, n);
    if (kind == HeaderScan::Piece::kHeaderEnd) break;
    if (kind == HeaderScan::Piece::kLineStart && !(open && is_continuation_line(piece))) {
      emit();
      memcpy(first, piece, n + 1);
      whole.clear();
      open = true;
    }
    if (open) append_field_piece(piece, n, whole);
    // What a field holds beyond its bound is passed over whole, however long.
    if (piece[n - 1] != '\n' && (!open || whole.size() >= kHeaderFieldMax)) {
      article.skip_header_line();
      scan.follow("\n", 1);
    }
  }
  emit();
}

namespace {

struct HeaderNameText {
  HeaderName name;
  std::string_view text;
};
constexpr HeaderNameText kHeaderNames[] = {
    {HeaderName::kSubject, "Subject:"},
    {HeaderName::kFrom, "From:"},
    {HeaderName::kDate, "Date:"},
    {HeaderName::kReplyTo, "Reply-To:"},
    {HeaderName::kMessageId, "Message-Id:"},
};

}  // namespace

HeaderName classify_header(const char* line) {
  for (const HeaderNameText& h : kHeaderNames) {
    if (starts_with_nocase(line, h.text.data())) return h.name;
  }
  return HeaderName::kOther;
}

size_t header_name_length(HeaderName name) {
  for (const HeaderNameText& h : kHeaderNames) {
    if (h.name == name) return h.text.size();
  }
  return 0;
}

namespace {

constexpr size_t npos = std::string::npos;

// A header line and which of its bytes act as syntax: the single-byte
// characters outside quoted strings. Inside a quoted string (its backslash
// escapes included) every byte is text. A '"' in a comment, or one that no
// closing '"' follows, is plain text, so that such a line reads as it would
// without quotes.
class HeaderText {
 public:
  explicit HeaderText(const char* line) : text_(line), acts_(text_.size(), false) {
    const size_t n = text_.size();
    int comment = 0;
    for (size_t i = 0; i < n;) {
      if (char_width(i) == 2) {
        i += 2;
        continue;
      }
      if (text_[i] == '"' && comment == 0) {
        if (const size_t close = closing_quote(i); close != npos) {
          i = close + 1;
          continue;
        }
      }
      if (text_[i] == '(') ++comment;
      if (text_[i] == ')' && comment > 0) --comment;
      acts_[i] = true;
      ++i;
    }
  }

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  // True when [from, to) holds a quoted string.
  bool quoted(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      if (!acts_[i] && text_[i] == '"' && char_width(i) == 1) return true;
    }
    return false;
  }
  bool acts(size_t i, char c) const { return acts_[i] && text_[i] == c; }
  bool is_white_at(size_t i) const { return acts_[i] && is_white(static_cast<uint8_t>(text_[i])); }

  // First (last) acting c in [from, to); npos when there is none.
  size_t find(char c, size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      if (acts(i, c)) return i;
    }
    return npos;
  }
  size_t rfind(char c, size_t from, size_t to) const {
    for (size_t i = to; i > from; --i) {
      if (acts(i - 1, c)) return i - 1;
    }
    return npos;
  }
  size_t skip_white(size_t from, size_t to) const {
    while (from < to && is_white_at(from)) ++from;
    return from;
  }
  size_t skip_non_white(size_t from, size_t to) const {
    while (from < to && !is_white_at(from)) ++from;
    return from;
  }

  // The text of [from, to) with each quoted string replaced by its contents,
  // escapes resolved; white space after the last quoted or other text is left
  // out.
  std::string phrase(size_t from, size_t to) const {
    std::string out;
    size_t kept = 0;
    for (size_t i = from; i < to;) {
      if (!acts_[i] && text_[i] == '"' && char_width(i) == 1) {
        const size_t close = std::min(closing_quote(i), to - 1);
        for (size_t j = i + 1; j < close;) {
          if (text_[j] == '\\' && j + 1 < close) ++j;
          const size_t w = std::min(char_width(j), close - j);
          out.append(text_, j, w);
          j += w;
        }
        kept = out.size();
        i = close + 1;
        continue;
      }
      const size_t w = std::min(char_width(i), to - i);
      out.append(text_, i, w);
      if (!is_white_at(i)) kept = out.size();
      i += w;
    }
    out.resize(kept);
    return out;
  }

 private:
  size_t char_width(size_t i) const {
    return is_sjis_lead_byte(static_cast<uint8_t>(text_[i])) && i + 1 < text_.size() &&
                   is_sjis_trail_byte(static_cast<uint8_t>(text_[i + 1]))
               ? 2
               : 1;
  }
  // The '"' that closes the quoted string opened at open, or npos.
  size_t closing_quote(size_t open) const {
    for (size_t i = open + 1; i < text_.size();) {
      if (char_width(i) == 2) {
        i += 2;
      } else if (text_[i] == '\\') {
        i += i + 1 < text_.size() ? 1 + char_width(i + 1) : 1;
      } else if (text_[i] == '"') {
        return i;
      } else {
        ++i;
      }
    }
    return npos;
  }

  std::string text_;
  std::vector<bool> acts_;
};

struct Span {
  size_t begin, end;
};

// The addresses of a list, as spans of the line from the end of the header
// name. A comma separates two addresses when it stands outside brackets and
// comments and an address (an at sign or a '<') comes before it since the
// last one: a display name may hold a comma of its own.
std::vector<Span> list_elements(const HeaderText& h, size_t value) {
  std::vector<Span> out;
  size_t begin = value;
  int angle = 0, paren = 0;
  bool has_address = false;
  for (size_t i = value; i < h.size(); ++i) {
    if (h.acts(i, '<')) {
      ++angle;
      has_address = true;
    } else if (h.acts(i, '>') && angle > 0) {
      --angle;
    } else if (h.acts(i, '(')) {
      ++paren;
    } else if (h.acts(i, ')') && paren > 0) {
      --paren;
    } else if (h.acts(i, '@') && paren == 0) {
      has_address = true;
    } else if (h.acts(i, ',') && angle == 0 && paren == 0 && has_address) {
      out.push_back({begin, i});
      begin = i + 1;
      has_address = false;
    }
  }
  out.push_back({begin, h.size()});
  return out;
}

// The bare address of one element: inside its first '<' up to its last '>',
// else its first run of bytes that are not white space.
std::string element_address(const HeaderText& h, Span e) {
  if (const size_t open = h.find('<', e.begin, e.end); open != npos) {
    const size_t start = open + 1;
    size_t close = h.rfind('>', start, e.end);
    // Without a '>' behind it the address runs to the next white space.
    if (close == npos) close = h.skip_non_white(start, e.end);
    return h.text().substr(start, close - start);
  }
  const size_t start = h.skip_white(e.begin, e.end);
  return h.text().substr(start, h.skip_non_white(start, e.end) - start);
}

size_t value_start(const char* line, size_t name_len) {
  return std::min(name_len, std::strlen(line));
}

}  // namespace

std::vector<std::string> extract_addresses(const char* line, size_t name_len) {
  const HeaderText h(line);
  std::vector<std::string> out;
  for (const Span& e : list_elements(h, value_start(line, name_len))) {
    std::string address = element_address(h, e);
    if (!address.empty()) out.push_back(std::move(address));
  }
  return out;
}

std::string extract_address(const char* line, size_t name_len) {
  std::string joined;
  for (const std::string& address : extract_addresses(line, name_len)) {
    if (!joined.empty()) joined += kAddressSeparator;
    joined += address;
  }
  return joined;
}

std::string from_name(const char* line) {
  const HeaderText h(line);
  const size_t value = value_start(line, header_name_length(HeaderName::kFrom));
  // A list is named after its first sender.
  const size_t end = list_elements(h, value).front().end;
  // A comment holding no at sign is the name.
  if (const size_t paren = h.rfind('(', 0, end); paren != npos && paren + 1 < end) {
    const size_t text = paren + 1;
    if (h.find('@', text, end) == npos) {
      std::string name = h.text().substr(text, end - text);
      if (name.back() == ')') name.pop_back();
      return name;
    }
  }
  size_t rest = value;
  while (rest < end && (h.is_white_at(rest) || h.acts(rest, '<'))) ++rest;
  size_t stop = h.find('<', rest, end);
  if (stop == npos) stop = h.find('@', rest, end);
  if (stop == npos) stop = h.find('>', rest, end);
  if (stop == npos) stop = end;
  // A quoted name is its text alone; an unquoted one keeps every byte.
  if (h.quoted(rest, stop)) return h.phrase(rest, stop);
  return h.text().substr(rest, stop - rest);
}

}  // namespace rikkan
