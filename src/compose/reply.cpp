// The values a reply takes from the replied article, and its quotation.

#include <algorithm>
#include <cstring>

#include "compose/compose.h"
#include "text/mime_body.h"
#include "text/text.h"

namespace rikkan {

namespace {

// The text after a header name and the white space behind it; nullopt when
// nothing is left, so that an empty header keeps an earlier value.
std::optional<std::string> header_value(const char* line, size_t name_len) {
  const char* value = skip_white(line + name_len);
  if (*value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

void reply_info_clear(ReplyInfo& info) {
  info = ReplyInfo{};
}

void read_reply_headers(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                        bool mime_headers, ReplyAddresses& addresses, ReplyInfo& info) {
  std::string decoded;
  read_header_fields(mailbox, offset, layout, [&](char* first, const std::string& whole) {
    cut_newline(first);
    // The fields' continuation lines are read with mime_headers; an address
    // is always taken from its whole field.
    const char* line = mime_headers ? whole.c_str() : first;
    const HeaderName name = classify_header(first);
    const size_t name_len = header_name_length(name);
    switch (name) {
      case HeaderName::kFrom:
        addresses.slot[2] = extract_address(whole.c_str(), name_len);
        info.address = addresses.slot[2];
        info.name = from_name(header_text(line, mime_headers, decoded));
        break;
      case HeaderName::kReplyTo:
        addresses.slot[1] = extract_address(whole.c_str(), name_len);
        break;
      case HeaderName::kSubject:
        if (auto v = header_value(header_text(line, mime_headers, decoded), name_len)) {
          info.subject = std::move(v);
        }
        break;
      case HeaderName::kMessageId:
        if (auto v = header_value(line, name_len)) info.message_id = std::move(v);
        break;
      case HeaderName::kDate:
        if (auto v = header_value(line, name_len)) info.date = std::move(v);
        break;
      case HeaderName::kOther:
        break;
    }
  });
}

namespace {

// The quotation from offset on, up to the article's end, or with
// header_only through the empty line that ends the header.
void quote_pieces(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                  bool header_only, os::TextWriter& out) {
  char line[kLineBufferSize];
  line[0] = '>';
  char* piece = line + 1;
  HeaderScan scan;
  ArticleReader article(mailbox, layout, offset);
  for (bool header_end = false; !header_end;) {
    size_t n = article.read_piece(piece, kQuotePieceMax);
    if (n == 0) break;
    header_end = header_only && scan.take(piece, n) == HeaderScan::Piece::kHeaderEnd;
    // A character cut in two goes whole into the next line; a lone lead byte
    // (the last byte of the file) stays, or it would be read again forever.
    if (n > 1 && sjis_char_kind(piece, static_cast<long>(n - 1)) == kSjisLead) {
      --n;
      article.unget_byte();
    } else if (piece[n - 1] == '\n') {
      --n;
    }
    out.write(line, n + 1);
    out.putc('\n');
  }
}

}  // namespace

void append_quote(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                  os::TextWriter& out) {
  quote_pieces(mailbox, offset, layout, false, out);
}

void append_quote_text(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                       std::string_view text, os::TextWriter& out) {
  quote_pieces(mailbox, offset, layout, true, out);
  for (size_t at = 0; at < text.size();) {
    size_t n = std::min(kQuotePieceMax, text.size() - at);
    const size_t nl = text.substr(at, n).find('\n');
    std::string piece(text.substr(at, nl == std::string_view::npos ? n : nl + 1));
    at += piece.size();
    // As in the file: a character the row would split starts the next one.
    if (piece.size() > 1 &&
        sjis_char_kind(piece.c_str(), static_cast<long>(piece.size() - 1)) == kSjisLead) {
      piece.pop_back();
      --at;
    } else if (piece.back() == '\n') {
      piece.pop_back();
    }
    out.putc('>');
    out.write(piece.data(), piece.size());
    out.putc('\n');
  }
}

std::string reply_quote_text(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                             bool* decoded) {
  std::string bytes;
  *decoded = read_article_bytes(mailbox.fd(), offset, INT64_MAX, layout, kArticleBytesMax, bytes) &&
             mime_body_differs(bytes);
  if (!*decoded) return {};
  MimeOptions options;
  options.attachment_lines = false;
  return decode_mime_body(bytes, options).text;
}

}  // namespace rikkan
