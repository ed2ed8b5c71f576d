// The mailbox index: one pass over the file in large blocks that gives
// exactly what reading it piece by piece (255 bytes at most, CRs dropped,
// stopping after a line feed) would give.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "mailbox/mailbox.h"

namespace rikkan {

DelimiterLine make_delimiter_line(int r_dlmt) {
  DelimiterLine d;
  d.text[0] = static_cast<char>(r_dlmt & 0xFF);
  return d;
}

bool is_delimiter_line(const char* piece, const DelimiterLine& dlmt) {
  // Compared byte by byte with the terminator, so a delimiter byte of 0 works too.
  return piece[0] == dlmt.text[0] && piece[1] == '\n' && piece[2] == '\0';
}

void ArticleIndex::push_back(int64_t offset) {
  if (static_cast<size_t>(size_ >> kShift) == blocks_.size()) {
    // Left uninitialised: only entries below size_ are ever read.
    blocks_.emplace_back(new int64_t[size_t{1} << kShift]);
  }
  blocks_[size_ >> kShift][size_ & kMask] = offset;
  ++size_;
}

void ArticleIndex::clear() {
  blocks_.clear();
  size_ = 0;
}

namespace {

constexpr size_t kSubjectLen = 8;

// "Subject:" with ASCII letter case ignored; s holds at least 8 bytes.
bool is_subject(const uint8_t* s) {
  static const char kLower[] = "subject";
  for (size_t j = 0; j + 1 < kSubjectLen; ++j) {
    if ((s[j] | 0x20) != kLower[j]) return false;
  }
  return s[kSubjectLen - 1] == ':';
}

size_t count_non_cr(const uint8_t* s, size_t n) {
  size_t crs = 0;
  const uint8_t* end = s + n;
  while (const void* p = memchr(s, '\r', end - s)) {
    ++crs;
    s = static_cast<const uint8_t*>(p) + 1;
  }
  return n - crs;
}

// The piece-by-piece state, fed either a byte at a time (feed) or a whole
// stretch at once where the result is known without looking at every piece.
class Scanner {
 public:
  Scanner(uint8_t dlmt, ArticleIndex& index) : dlmt_(dlmt), index_(index) {
    index_.clear();
    index_.push_back(0);
  }

  // Scans buf[0..n), whose first byte lies at raw offset base; no byte of it
  // is 0x1A.
  void scan(const uint8_t* buf, size_t n, int64_t base) {
    size_t i = 0;
    while (i < n) {
      const uint8_t* s = buf + i;
      if (header_) {
        const auto* lf = static_cast<const uint8_t*>(memchr(s, '\n', n - i));
        if (plen_ == 0 && lf && header_line_fast(s, lf - s + 1)) {
          i += lf - s + 1;
          continue;
        }
        // A header part changes state only at the end of a line, so the bytes
        // up to it are header bytes.
        size_t end = lf ? lf - buf + 1 : n;
        for (; i < end; ++i) feed(buf[i], base + i + 1);
        continue;
      }
      if (plen_ == 1 && head_[0] == dlmt_) {
        feed(buf[i], base + i + 1);
        ++i;
        continue;
      }
      // In a body only a piece that begins with the delimiter byte matters.
      const auto* p = static_cast<const uint8_t*>(memchr(s, dlmt_, n - i));
      size_t q = p ? p - buf : n;
      if (q > i) skip_body(s, q - i);
      i = q;
      if (i < n) {
        feed(buf[i], base + i + 1);
        ++i;
      }
    }
  }

  IndexScan finish(int64_t end_offset) {
    if (plen_ > 0) finish_piece(false, end_offset);
    IndexScan r;
    r.last_index = last_;
    r.subjects = subjects_;
    if (after_delim_) {
      // No body line since the last delimiter line: no article begins there.
      --r.last_index;
      index_.pop_back();
    }
    return r;
  }

 private:
  void feed(uint8_t b, int64_t offset_after) {
    if (b == '\r') return;
    if (plen_ < kSubjectLen) head_[plen_] = b;
    ++plen_;
    if (b == '\n' || plen_ == kPieceMax) finish_piece(b == '\n', offset_after);
  }

  void finish_piece(bool ends_with_lf, int64_t end_offset) {
    if (header_) {
      if (head_[0] == '\n' && complete_) {
        header_ = false;
      } else if (plen_ >= kSubjectLen && is_subject(head_)) {
        ++subjects_;
      }
    } else if (plen_ == 2 && head_[0] == dlmt_ && head_[1] == '\n') {
      ++last_;
      index_.push_back(end_offset);
      after_delim_ = true;
      header_ = true;
    } else {
      after_delim_ = false;
    }
    complete_ = ends_with_lf;
    plen_ = 0;
  }

  // A whole line (or the rest of one, from a piece boundary) of n raw bytes
  // ending in its line feed, taken as one piece when that is plainly right.
  bool header_line_fast(const uint8_t* s, size_t n) {
    if (n > kPieceMax) return false;
    size_t k = n - 1 < kSubjectLen ? n - 1 : kSubjectLen;
    if (memchr(s, '\r', k)) return false;
    if (s[0] == '\n') {
      if (complete_) header_ = false;
    } else if (k == kSubjectLen && is_subject(s)) {
      ++subjects_;
    }
    complete_ = true;
    return true;
  }

  // Body bytes s[0..n) without the delimiter byte: every piece that ends in
  // them is an ordinary body piece. Only the length of the piece left open
  // and whether it begins with the delimiter byte are carried on. (The
  // complete-line flag is not kept up to date here: it is read only in header
  // parts, which begin after a delimiter line that sets it.)
  void skip_body(const uint8_t* s, size_t n) {
    if (const auto* lf = static_cast<const uint8_t*>(memrchr(s, '\n', n))) {
      after_delim_ = false;
      plen_ = count_non_cr(lf + 1, s + n - (lf + 1)) % kPieceMax;
      head_[0] = static_cast<uint8_t>(dlmt_ + 1);
      return;
    }
    size_t t = count_non_cr(s, n);
    if (t == 0) return;
    after_delim_ = false;
    if (plen_ == 0 || plen_ + t >= kPieceMax) head_[0] = static_cast<uint8_t>(dlmt_ + 1);
    plen_ = (plen_ + t) % kPieceMax;
  }

  const uint8_t dlmt_;
  ArticleIndex& index_;
  bool header_ = true;
  bool complete_ = false;
  bool after_delim_ = false;
  int64_t subjects_ = 0;
  int64_t last_ = 0;
  size_t plen_ = 0;                 // logical bytes of the piece being read
  uint8_t head_[kSubjectLen] = {};  // its first bytes
};

}  // namespace

IndexScan scan_article_index(int fd, uint8_t dlmt, ArticleIndex& index, size_t block_size) {
  if (block_size == 0) block_size = 1;
  Scanner scanner(dlmt, index);
  std::vector<uint8_t> buf(block_size);
  int64_t offset = 0;
  bool read_error = false;
  for (;;) {
    ssize_t got = pread(fd, buf.data(), block_size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      read_error = true;
      break;
    }
    if (got == 0) break;
    size_t n = static_cast<size_t>(got);
    const void* eof = memchr(buf.data(), os::kDosEof, n);
    size_t limit = eof ? static_cast<const uint8_t*>(eof) - buf.data() : n;
    scanner.scan(buf.data(), limit, offset);
    offset += limit;
    if (eof) break;
  }
  IndexScan r = scanner.finish(offset);
  r.read_error = read_error;
  return r;
}

IndexResult build_article_index(os::TextReader& mailbox, const DelimiterLine& dlmt,
                                ArticleIndex& index, Console& con) {
  IndexScan scan = scan_article_index(mailbox.fd(), static_cast<uint8_t>(dlmt.text[0]), index);
  if (scan.subjects == 0 && !scan.read_error) {
    con.snd_beep(2);
    con.scr_printf("Article Not Found!\n");
    return IndexResult::kNoArticle;
  }
  // A file that could not be read to its end is never taken as consistent.
  if (scan.read_error || scan.subjects - 1 != scan.last_index) {
    con.scr_printf("Article Read Error!\n");
    con.scr_printf("R_DLMT:%ld Subject:%ld\n", static_cast<long>(scan.last_index),
                   static_cast<long>(scan.subjects));
    return IndexResult::kInconsistent;
  }
  return IndexResult::kOk;
}

}  // namespace rikkan
