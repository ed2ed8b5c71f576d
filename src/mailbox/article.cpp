// The article reader: where an article ends and what its lines are, one rule
// for every reader of the mailbox, the same the index scan follows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mailbox/mailbox.h"

namespace rikkan {

namespace {

constexpr char kFromLine[] = "From ";
constexpr size_t kFromLen = 5;
// A run of '>' longer than this before "From " is left as it stands.
constexpr size_t kQuoteRunMax = 64;

// Bytes of the line before pos, CRs not counted: where pos stands in its line.
int64_t column_at(int fd, int64_t pos) {
  constexpr int64_t kChunkMax = 64 << 10;
  char buf[kChunkMax];
  int64_t column = 0;
  // Lines are mostly short: a small read first, larger ones for a long line.
  for (int64_t chunk = 512; pos > 0; chunk = std::min(chunk * 4, kChunkMax)) {
    const int64_t from = pos > chunk ? pos - chunk : 0;
    const ssize_t got = pread(fd, buf, static_cast<size_t>(pos - from), from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t k = got; k > 0; --k) {
      if (buf[k - 1] == '\n') return column;
      if (buf[k - 1] != '\r') ++column;
    }
    pos = from;
  }
  return column;
}

}  // namespace

bool is_regular_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool mailbox_changed(int fd, const std::string& path, const ArticleIndex& index) {
  struct stat open_st, named_st;
  if (fstat(fd, &open_st) != 0) return false;
  if (index.text_end() != INT64_MAX && open_st.st_size < index.text_end()) return true;
  // A name that no longer leads anywhere leaves the open file as it was.
  if (stat(path.c_str(), &named_st) != 0) return false;
  return named_st.st_dev != open_st.st_dev || named_st.st_ino != open_st.st_ino;
}

Outcome reread_mailbox(os::TextReader& mailbox, const std::string& path, int format_setting,
                       const DelimiterLine& dlmt, MailboxFormat* format, ArticleIndex& index) {
  index.clear();
  if (!mailbox.open(path)) return Outcome::failed(error_message("File Open Error!: ", path, errno));
  if (!is_regular_file(mailbox.fd())) {
    return Outcome::failed(error_message(kNotRegularMailbox, path));
  }
  *format = choose_mailbox_format(mailbox.fd(), format_setting);
  return build_article_index(mailbox, MailboxLayout(*format, dlmt), index);
}

MailboxFormat choose_mailbox_format(int fd, int setting) {
  if (setting == 1) return MailboxFormat::kDelimiter;
  if (setting == 2) return MailboxFormat::kMbox;
  char head[kFromLen];
  ssize_t got;
  while ((got = pread(fd, head, kFromLen, 0)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(kFromLen) && memcmp(head, kFromLine, kFromLen) == 0
             ? MailboxFormat::kMbox
             : MailboxFormat::kDelimiter;
}

ArticleReader::ArticleReader(os::TextReader& mailbox, const MailboxLayout& layout, int64_t pos,
                             Start start)
    : mailbox_(mailbox), layout_(layout), in_header_(start != Start::kBody) {
  mailbox_.seek(pos);
  if (start != Start::kArticle) {
    column_ = column_at(mailbox_.fd(), pos);
  } else if (layout_.format == MailboxFormat::kMbox) {
    // The From line that begins the message is none of its text.
    char piece[kLineBufferSize];
    size_t n;
    while ((n = mailbox_.read_piece(piece, kPieceMax)) > 0 && piece[n - 1] != '\n') {
    }
  }
}

bool ArticleReader::at_end_of_message() {
  char head[kFromLen];
  const size_t got = mailbox_.peek(head, kFromLen);
  // The empty line that ends the file's text goes with the From line that
  // would follow it.
  if (got == 0 || static_cast<uint8_t>(head[0]) == os::kDosEof) return true;
  return got == kFromLen && memcmp(head, kFromLine, kFromLen) == 0;
}

void ArticleReader::unescape_from() {
  char head[kQuoteRunMax + kFromLen];
  const size_t got = mailbox_.peek(head, sizeof head);
  size_t quotes = 0;
  while (quotes < got && head[quotes] == '>') ++quotes;
  if (quotes == 0 || quotes + kFromLen > got) return;
  if (memcmp(head + quotes, kFromLine, kFromLen) == 0) mailbox_.seek(mailbox_.tell() + 1);
}

size_t ArticleReader::read_piece(char* buf, size_t max) {
  buf[0] = '\0';
  if (ended_) return 0;
  const bool mbox = layout_.format == MailboxFormat::kMbox;
  if (mbox && column_ == 0) unescape_from();
  const int64_t start = mailbox_.tell();
  size_t n = mailbox_.read_piece(buf, max);
  if (n == 0) {
    ended_ = true;
    return 0;
  }
  const bool empty_line = column_ == 0 && n == 1 && buf[0] == '\n';
  if (mbox) {
    if (empty_line && at_end_of_message()) {
      ended_ = true;
      buf[0] = '\0';
      return 0;
    }
  } else if (in_header_) {
    // An empty first line of the file does not end the header.
    if (empty_line && start != 0) in_header_ = false;
  } else {
    const auto dlmt = layout_.dlmt.text[0];
    const size_t to_grid = kPieceMax - static_cast<size_t>(column_ % kPieceMax);
    if (to_grid == kPieceMax && n == 2 && buf[0] == dlmt && buf[1] == '\n') {
      ended_ = true;
      buf[0] = '\0';
      return 0;
    }
    // A piece of the caller's size may run over the place where a piece of
    // kPieceMax bytes would begin: the article can end there.
    if (n == to_grid + 2 && buf[to_grid] == dlmt && buf[to_grid + 1] == '\n') {
      mailbox_.seek(start);
      n = mailbox_.read_piece(buf, to_grid);
    }
  }
  column_ = buf[n - 1] == '\n' ? 0 : column_ + static_cast<int64_t>(n);
  return n;
}

void ArticleReader::skip_header_line() {
  if (ended_ || column_ == 0) return;
  if (!mailbox_.skip_line()) ended_ = true;
  column_ = 0;
}

int ArticleReader::peek_byte() {
  if (ended_) return -1;
  const int b = mailbox_.get_byte();
  if (b >= 0) mailbox_.unget_byte();
  return b;
}

void ArticleReader::unget_byte() {
  mailbox_.unget_byte();
  // Never the line feed: the column goes one back within the line.
  if (column_ > 0) --column_;
}

std::string read_article(os::TextReader& mailbox, const MailboxLayout& layout, int64_t offset) {
  ArticleReader reader(mailbox, layout, offset);
  std::string text;
  char piece[kLineBufferSize];
  while (size_t n = reader.read_piece(piece, kPieceMax)) text.append(piece, n);
  return text;
}

}  // namespace rikkan
