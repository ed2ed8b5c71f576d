// The values a reply takes from the replied article, and its quotation.

#include <algorithm>
#include <cstring>

#include "compose/compose.h"
#include "text/text.h"

namespace rikkan {

namespace {

const char* skip_white(const char* p) {
  while (*p != '\0' && is_white(static_cast<uint8_t>(*p))) ++p;
  return p;
}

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

void reply_info_free(ReplyInfo& info) {
  info = ReplyInfo{};
}

void read_reply_headers(os::TextReader& mailbox, int64_t offset, const DelimiterLine& dlmt,
                        bool mime_headers, ReplyAddresses& addresses, ReplyInfo& info) {
  std::string decoded;
  read_header_lines(mailbox, offset, dlmt, [&](char* line) {
    cut_newline(line);
    if (starts_with_nocase(line, "From:")) {
      addresses.slot[2] = extract_address(line, kFromNameLength);
      info.address = addresses.slot[2];
      info.name = from_name(header_text(line, mime_headers, decoded));
    } else if (starts_with_nocase(line, "Reply-To:")) {
      addresses.slot[1] = extract_address(line, kReplyToNameLength);
    } else if (starts_with_nocase(line, "Subject:")) {
      if (auto v = header_value(header_text(line, mime_headers, decoded), 8)) {
        info.subject = std::move(v);
      }
    } else if (starts_with_nocase(line, "Message-Id:")) {
      if (auto v = header_value(line, 11)) info.message_id = std::move(v);
    } else if (starts_with_nocase(line, "Date:")) {
      if (auto v = header_value(line, 5)) info.date = std::move(v);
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
