// The values a reply takes from the replied article, and its quotation.

#include <algorithm>
#include <cstring>

#include "compose/compose.h"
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

void read_reply_headers(os::TextReader& mailbox, int64_t offset, const DelimiterLine& dlmt,
                        bool mime_headers, ReplyAddresses& addresses, ReplyInfo& info) {
  std::string decoded;
  read_header_fields(mailbox, offset, dlmt, [&](char* first, const std::string& whole) {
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

void append_quote(os::TextReader& mailbox, int64_t offset, const DelimiterLine& dlmt,
                  os::TextWriter& out) {
  char line[kLineBufferSize];
  line[0] = '>';
  char* piece = line + 1;
  mailbox.seek(offset);
  for (;;) {
    size_t n = mailbox.read_piece(piece, kQuotePieceMax);
    if (n == 0 || is_delimiter_line(piece, dlmt)) break;
    // A character cut in two goes whole into the next line; a lone lead byte
    // (the last byte of the file) stays, or it would be read again forever.
    if (n > 1 && sjis_char_kind(piece, static_cast<long>(n - 1)) == kSjisLead) {
      --n;
      mailbox.unget_byte();
    } else if (piece[n - 1] == '\n') {
      --n;
    }
    out.write(line, n + 1);
    out.putc('\n');
  }
}

}  // namespace rikkan
