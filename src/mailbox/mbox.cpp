// The index of an mbox: one pass over the file in large blocks, shaped as
// the delimiter mailbox's scan (index.cpp), that finds the messages exactly
// where the ArticleReader begins and ends them. Lines that may begin or end
// a message, and every line whose pieces are wanted, are read line by line;
// the rest of a body is skipped with memmem for a line feed and "From ".
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mailbox/block_scan.h"
#include "mailbox/mailbox.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rikkan {

namespace {

using block_scan::RangeScan;
using block_scan::scan_range;
using block_scan::size_of;

constexpr char kFromLine[] = "From ";
constexpr size_t kFromLen = 5;
// Bytes of a line's start that decide what it is: a From line, a header
// field (its name and colon lie within them), or a ">From " line.
constexpr size_t kHeadBytes = 128;
// As the ArticleReader: a longer run of '>' before "From " stays as it is.
constexpr size_t kQuoteRunMax = 64;

// The first line feed in s[0..n) that "From " follows within s, or null.
// Sixteen pairs of bytes at a time look for a line feed before an 'F'.
const uint8_t* find_from_line(const uint8_t* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i f = _mm_set1_epi8('F');
  for (; i + 17 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, f))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (at + kFromLen + 1 <= n && memcmp(s + at + 1, kFromLine, kFromLen) == 0) return s + at;
      mask &= mask - 1;
    }
  }
#endif
  return static_cast<const uint8_t*>(memmem(s + i, n - i, "\nFrom ", kFromLen + 1));
}

bool is_name_byte(uint8_t b) {
  return b > ' ' && b < 0x7F && b != ':';
}

// A header field line begins with a name of printable ASCII and a colon.
bool is_field_line(const uint8_t* s, size_t n) {
  size_t k = 0;
  while (k < n && is_name_byte(s[k])) ++k;
  return k > 0 && k < n && s[k] == ':';
}

// Whether the line that the line feed at lf ends holds nothing but CRs;
// from is a line start at or before lf.
bool empty_line_before(const uint8_t* lf, const uint8_t* from) {
  const uint8_t* p = lf;
  while (p > from && p[-1] == '\r') --p;
  return p == from || p[-1] == '\n';
}

class MboxScanner {
 public:
  MboxScanner(ArticleIndex& index, ArticlePieces* pieces) : index_(index), pieces_(pieces) {
    index_.clear();
  }

  // The state at a line start after an empty line, where a From line may
  // begin a message: the second half of a split scan starts there.
  struct AfterEmptyLine {};
  MboxScanner(ArticleIndex& index, AfterEmptyLine) : index_(index), pieces_(nullptr) {
    index_.clear();
  }

  // True when the scan so far stands where the constructor above starts.
  bool after_empty_line() const {
    return at_line_start_ && prev_empty_ && kind_ == Kind::kText && pending_ < 0 && !stopped_;
  }

  // Scans buf[0..n), whose first byte lies at raw offset base; no byte of it
  // is 0x1A. False once the messages stop being sound: the scan is over.
  bool scan(const uint8_t* buf, size_t n, int64_t base) {
    size_t i = 0;
    while (i < n && !stopped_) {
      if (!at_line_start_ || prev_empty_ || want_pieces_ || kind_ != Kind::kText) {
        i = take_line(buf, i, n, base);
        continue;
      }
      // A body line after a line with text: only a From line after an
      // empty line can matter.
      const uint8_t* s = buf + i;
      const uint8_t* end = buf + n;
      if (const uint8_t* p = find_from_line(s, n - i)) {
        prev_empty_ = empty_line_before(p, s);
        i = static_cast<size_t>(p - buf) + 1;
        continue;
      }
      if (const auto* lf = static_cast<const uint8_t*>(memrchr(s, '\n', end - s))) {
        prev_empty_ = empty_line_before(lf, s);
        i = static_cast<size_t>(lf - buf) + 1;
        continue;
      }
      i = take_line(buf, i, n, base);
    }
    return !stopped_;
  }

  // The scan has reached the end of the text at end_offset.
  IndexScan finish(int64_t end_offset) {
    if (!stopped_ && !at_line_start_) {
      if (!head_done_) {
        decide_head();
        if (!stopped_ && want_pieces_ && kind_ == Kind::kText) {
          cut(head_ + head_skip_, head_len_ - head_skip_);
        }
      }
    }
    // A From line with no header line after it begins no message.
    if (!stopped_ && pending_ >= 0) stop();
    if (want_pieces_ && plen_ > 0) give_piece();
    if (open_ && pieces_) pieces_->article_end();
    IndexScan r;
    r.format = MailboxFormat::kMbox;
    r.last_index = index_.size() - 1;
    r.subjects = index_.size();
    index_.set_text_end(stopped_ ? stop_at_ : end_offset);
    return r;
  }

 private:
  enum class Kind {
    kText,   // a line of a message, or before the first one
    kFrom,   // a From line that may begin a message
    kCheck,  // the line after it, which tells whether it does
  };

  void stop() {
    stopped_ = true;
    stop_at_ = pending_;
  }

  // Takes buf[i..) up to and with its next line feed (or to n); returns the
  // index after the bytes taken.
  size_t take_line(const uint8_t* buf, size_t i, size_t n, int64_t base) {
    if (at_line_start_) {
      at_line_start_ = false;
      line_start_ = base + static_cast<int64_t>(i);
      head_len_ = 0;
      head_done_ = false;
      line_empty_ = true;
    }
    const auto* lf = static_cast<const uint8_t*>(memchr(buf + i, '\n', n - i));
    const size_t text_end = lf ? static_cast<size_t>(lf - buf) : n;
    if (!head_done_) {
      const size_t take = std::min(kHeadBytes - head_len_, text_end - i);
      memcpy(head_ + head_len_, buf + i, take);
      head_len_ += take;
      note_text(buf + i, take);
      i += take;
      if (head_len_ == kHeadBytes || lf) {
        decide_head();
        if (stopped_) return n;
        if (want_pieces_ && kind_ == Kind::kText) cut(head_ + head_skip_, head_len_ - head_skip_);
      }
    }
    if (i < text_end) {
      note_text(buf + i, text_end - i);
      if (want_pieces_ && kind_ == Kind::kText) cut(buf + i, text_end - i);
      i = text_end;
    }
    if (!lf) return n;
    end_line();
    return i + 1;
  }

  void note_text(const uint8_t* s, size_t n) {
    if (!line_empty_) return;
    for (size_t k = 0; k < n; ++k) {
      if (s[k] != '\r') {
        line_empty_ = false;
        return;
      }
    }
  }

  // What the line is, from its first bytes.
  void decide_head() {
    head_done_ = true;
    head_skip_ = 0;
    if (kind_ == Kind::kCheck) {
      if (!is_field_line(head_, head_len_)) {
        stop();
        return;
      }
      index_.push_back(pending_);
      pending_ = -1;
      open_ = true;
      want_pieces_ = pieces_ != nullptr;
      kind_ = Kind::kText;
    } else if (prev_empty_ && head_len_ >= kFromLen && memcmp(head_, kFromLine, kFromLen) == 0) {
      // The message before ends with the line before the empty one.
      held_empty_ = false;
      if (open_ && pieces_) pieces_->article_end();
      open_ = false;
      want_pieces_ = false;
      kind_ = Kind::kFrom;
      pending_ = line_start_;
      return;
    }
    if (held_empty_) {
      held_empty_ = false;
      if (want_pieces_) cut(reinterpret_cast<const uint8_t*>("\n"), 1);
    }
    size_t quotes = 0;
    while (quotes < head_len_ && head_[quotes] == '>') ++quotes;
    if (quotes > 0 && quotes <= kQuoteRunMax && quotes + kFromLen <= head_len_ &&
        memcmp(head_ + quotes, kFromLine, kFromLen) == 0) {
      head_skip_ = 1;
    }
  }

  void end_line() {
    if (kind_ == Kind::kFrom) {
      kind_ = Kind::kCheck;
      prev_empty_ = false;
    } else {
      // An empty line waits: before a From line it belongs to no message.
      if (line_empty_) {
        held_empty_ = open_;
      } else if (want_pieces_) {
        cut(reinterpret_cast<const uint8_t*>("\n"), 1);
      }
      prev_empty_ = line_empty_;
    }
    at_line_start_ = true;
  }

  // Bytes of a line into pieces as read_piece cuts them (CRs dropped).
  void cut(const uint8_t* s, size_t n) {
    for (size_t k = 0; k < n && want_pieces_; ++k) {
      if (s[k] == '\r') continue;
      piece_[plen_++] = s[k];
      if (plen_ == kPieceMax || s[k] == '\n') give_piece();
    }
  }

  void give_piece() {
    piece_[plen_] = '\0';
    want_pieces_ = pieces_->piece(reinterpret_cast<char*>(piece_), plen_);
    plen_ = 0;
  }

  ArticleIndex& index_;
  ArticlePieces* const pieces_;
  bool want_pieces_ = false;
  bool open_ = false;  // a message has begun and not ended
  bool at_line_start_ = true;
  bool prev_empty_ = true;   // the line before was empty (or none was read)
  bool line_empty_ = true;   // the line so far holds nothing but CRs
  bool held_empty_ = false;  // an empty line of the open message, not yet given
  bool head_done_ = false;
  bool stopped_ = false;
  Kind kind_ = Kind::kText;
  int64_t line_start_ = 0;
  int64_t pending_ = -1;  // the From line that the line after it judges
  int64_t stop_at_ = 0;
  size_t head_len_ = 0;
  size_t head_skip_ = 0;  // the '>' a ">From " line loses
  uint8_t head_[kHeadBytes] = {};
  size_t plen_ = 0;
  uint8_t piece_[kLineBufferSize] = {};
};

// The first From line after an empty line that begins at or after from,
// within window bytes; -1 when there is none.
int64_t from_line_after(int fd, int64_t from, size_t window, int64_t file_size) {
  if (from < 1 || from >= file_size) return -1;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(window, file_size - from + 1)));
  const ssize_t got = pread(fd, buf.data(), buf.size(), from - 1);
  if (got <= 0) return -1;
  const uint8_t* const begin = buf.data();
  const uint8_t* const end = begin + got;
  for (const uint8_t* p = begin; p < end;) {
    p = static_cast<const uint8_t*>(memmem(p, end - p, "\nFrom ", kFromLen + 1));
    if (!p) return -1;
    // The empty line must lie wholly in the window.
    const uint8_t* q = p;
    while (q > begin && q[-1] == '\r') --q;
    if (q > begin && q[-1] == '\n') return from - 1 + (p + 1 - begin);
    p += 1;
  }
  return -1;
}

// The last message's From line, where a later scan of mail appended resumes.
void set_resume(IndexScan& result, const ArticleIndex& index) {
  const int64_t n = index.size();
  if (n > 0) result.resume = {n - 1, index[n - 1], n - 1};
}

IndexScan finish_scan(MboxScanner& scanner, const RangeScan& r, const ArticleIndex& index) {
  IndexScan result = scanner.finish(r.end);
  result.read_error = r.read_error;
  set_resume(result, index);
  return result;
}

IndexScan scan_to_end(int fd, MboxScanner& scanner, const ArticleIndex& index, size_t block_size,
                      int64_t size) {
  return finish_scan(scanner, scan_range(fd, scanner, 0, INT64_MAX, block_size, size), index);
}

// Appends later (scanned from an empty line's end on) to index, as one scan.
IndexScan join_scan(ArticleIndex& index, ArticleIndex& later, IndexScan result, bool read_error) {
  const int64_t text_end = later.text_end();
  index.append_consuming(later);
  result.last_index = index.size() - 1;
  result.subjects = index.size();
  result.read_error = read_error;
  index.set_text_end(text_end);
  set_resume(result, index);
  return result;
}

IndexScan split_scan(int fd, ArticleIndex& index, int64_t split, size_t block_size, int64_t size) {
  const int64_t start = from_line_after(fd, split, kSplitWindow, size);
  MboxScanner first(index, nullptr);
  if (start < 0) return scan_to_end(fd, first, index, block_size, size);
  // The second half is scanned as if an empty line stood before it; the
  // first half's scan tells whether one did.
  ArticleIndex later;
  MboxScanner second(later, MboxScanner::AfterEmptyLine{});
  const block_scan::Halves h = block_scan::scan_in_halves(
      fd, first, second, start, block_size, size, [&first] { return first.after_empty_line(); });
  if (!h.joined) return finish_scan(first, h.first, index);
  second.finish(h.second.end);
  return join_scan(index, later, first.finish(start), h.second.read_error);
}

}  // namespace

IndexScan scan_mbox_index(int fd, ArticleIndex& index, size_t block_size, ArticlePieces* pieces) {
  block_size = std::max<size_t>(block_size, 1);
  const int64_t size = size_of(fd);
  if (!pieces && size != INT64_MAX && size >= kSplitMinBytes && os::usable_cores() > 1) {
    return split_scan(fd, index, size / 2, block_size, size);
  }
  MboxScanner scanner(index, pieces);
  const IndexScan result = scan_to_end(fd, scanner, index, block_size, size);
  if (pieces) pieces->scan_end();
  return result;
}

IndexScan scan_mbox_index_from(int fd, ArticleIndex& index, const ResumePoint& from,
                               size_t block_size) {
  // A message's From line follows an empty line (or begins the file).
  ArticleIndex later;
  MboxScanner second(later, MboxScanner::AfterEmptyLine{});
  const RangeScan r =
      scan_range(fd, second, from.offset, INT64_MAX, std::max<size_t>(block_size, 1), size_of(fd));
  IndexScan result = second.finish(r.end);
  index.truncate(from.entry);
  return join_scan(index, later, result, r.read_error);
}

IndexScan scan_mbox_index_split(int fd, ArticleIndex& index, int64_t split, size_t block_size) {
  return split_scan(fd, index, split, std::max<size_t>(block_size, 1), size_of(fd));
}

}  // namespace rikkan
