// The mailbox index: one pass over the file in large blocks that gives
// exactly what reading it piece by piece (255 bytes at most, CRs dropped,
// stopping after a line feed) would give.
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mailbox/block_scan.h"
#include "mailbox/mailbox.h"

namespace rikkan {

DelimiterLine make_delimiter_line(int r_dlmt) {
  DelimiterLine d;
  d.text[0] = static_cast<char>(r_dlmt & 0xFF);
  return d;
}

void ArticleIndex::add_block() {
  // Two blocks by turns: the latest entries outlast entries taken back.
  if (latest_only_ && owned_.size() == 2) {
    blocks_.push_back(owned_[blocks_.size() % 2].get());
    return;
  }
  // Left uninitialised: only entries below size_ are ever read.
  owned_.emplace_back(new int64_t[size_t{1} << kShift]);
  blocks_.push_back(owned_.back().get());
}

void ArticleIndex::push_back(int64_t offset) {
  if (static_cast<size_t>(size_ >> kShift) == blocks_.size()) add_block();
  blocks_[size_ >> kShift][size_ & kMask] = offset;
  ++size_;
}

int64_t* ArticleIndex::extend(int64_t n, int64_t* got) {
  if (static_cast<size_t>(size_ >> kShift) == blocks_.size()) add_block();
  int64_t* at = &blocks_[size_ >> kShift][size_ & kMask];
  *got = std::min(n, (int64_t{1} << kShift) - (size_ & kMask));
  size_ += *got;
  return at;
}

void ArticleIndex::append(const ArticleIndex& other) {
  for (int64_t i = 0; i < other.size_;) {
    int64_t got = 0;
    int64_t* to = extend(other.size_ - i, &got);
    for (const int64_t* const end = to + got; to < end; ++to) *to = other[i++];
  }
}

void ArticleIndex::append_consuming(ArticleIndex& other) {
  constexpr int64_t kBlock = int64_t{1} << kShift;
  const int64_t total = other.size_;
  if (latest_only_ || other.latest_only_) {
    append(other);
    other.clear();
    return;
  }
  // The first entries fill this index's last block; the rest stay in
  // other's blocks, moved down by as many, and those blocks become ours.
  const int64_t shift = std::min(total, (kBlock - (size_ & kMask)) & kMask);
  for (int64_t k = 0; k < shift; ++k) push_back(other[k]);
  const auto blocks = static_cast<size_t>((size_ + kBlock - 1) >> kShift);
  blocks_.resize(blocks);
  owned_.resize(blocks);
  const int64_t rest = total - shift;
  // Only entries below other's size are read: the rest were never written.
  for (int64_t j = 0; j * kBlock < rest; ++j) {
    int64_t* const block = other.blocks_[j];
    const int64_t own = std::min(kBlock, total - j * kBlock) - shift;
    if (shift > 0) std::copy(block + shift, block + shift + own, block);
    const int64_t from_next = std::min(shift, total - (j + 1) * kBlock);
    if (from_next > 0) {
      const int64_t* next = other.blocks_[j + 1];
      std::copy(next, next + from_next, block + own);
    }
    blocks_.push_back(block);
    owned_.push_back(std::move(other.owned_[j]));
  }
  size_ += rest;
  other.clear();
}

void ArticleIndex::clear() {
  blocks_.clear();
  owned_.clear();
  size_ = 0;
  text_end_ = INT64_MAX;
}

namespace {

constexpr size_t kSubjectLen = 8;

// "Subject:" with ASCII letter case ignored; s holds at least 8 bytes.
bool is_subject(const uint8_t* s) {
  // The seven letters' case bit set, the colon compared as it is: one load.
  static const uint8_t kLower[kSubjectLen] = {'s', 'u', 'b', 'j', 'e', 'c', 't', ':'};
  static const uint8_t kCase[kSubjectLen] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0};
  uint64_t v, lower, case_bits;
  memcpy(&v, s, sizeof v);
  memcpy(&lower, kLower, sizeof lower);
  memcpy(&case_bits, kCase, sizeof case_bits);
  return (v | case_bits) == lower;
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

// The piece-by-piece state. Header parts, and every piece the reader of
// pieces asks for, are cut into pieces exactly; bodies are skipped with
// memchr for the delimiter byte, since only a piece that begins with it can
// change anything there.
class Scanner {
 public:
  Scanner(uint8_t dlmt, ArticleIndex& index, ArticlePieces* pieces)
      : dlmt_(dlmt), index_(index), pieces_(pieces), want_pieces_(pieces != nullptr) {
    index_.truncate(0);  // its blocks kept for this scan
    index_.set_text_end(INT64_MAX);
    index_.push_back(0);
  }

  // The state right after a delimiter line that ended a body at offset start:
  // an article may begin there.
  struct AfterDelimiter {
    int64_t start;
  };
  Scanner(uint8_t dlmt, ArticleIndex& index, AfterDelimiter at, ArticlePieces* pieces = nullptr)
      : dlmt_(dlmt), index_(index), pieces_(pieces), want_pieces_(pieces != nullptr) {
    index_.truncate(0);
    index_.set_text_end(INT64_MAX);
    index_.push_back(at.start);
    complete_ = true;
    after_delim_ = true;
    resume_.offset = at.start;
  }

  // True when the scan so far ended with a delimiter line that ended a body
  // at offset end: the state the constructor above starts from.
  bool ended_body_at(int64_t end) const {
    return plen_ == 0 && header_ && after_delim_ && complete_ && index_.size() > 0 &&
           index_[index_.size() - 1] == end;
  }

  int64_t delimiters() const { return last_; }
  int64_t subjects() const { return subjects_; }

  // Scans buf[0..n), whose first byte lies at raw offset base; no byte of it
  // is 0x1A. Always true: only a 0x1A or the file's end ends the text.
  bool scan(const uint8_t* buf, size_t n, int64_t base) {
    size_t i = 0;
    while (i < n) {
      if (header_ || want_pieces_ || (plen_ > 0 && piece_[0] == dlmt_)) {
        i = take_line(buf, i, n, base);
        continue;
      }
      const uint8_t* s = buf + i;
      const auto* p = static_cast<const uint8_t*>(memchr(s, dlmt_, n - i));
      const size_t q = p ? p - buf : n;
      if (q > i) skip_body(s, q - i);
      i = q;
      if (i == n) break;
      if (plen_ == 0) {
        i = take_line(buf, i, n, base);
      } else {
        skip_body(buf + i, 1);  // inside a piece: an ordinary byte
        ++i;
      }
    }
    return true;
  }

  IndexScan finish(int64_t end_offset) {
    if (plen_ > 0) finish_piece(end_offset, false);
    IndexScan r;
    r.last_index = last_;
    r.subjects = subjects_;
    r.resume = resume_;
    if (after_delim_) {
      // No body line since the last delimiter line: no article begins there.
      --r.last_index;
      index_.pop_back();
    } else if (pieces_) {
      pieces_->article_end();
    }
    return r;
  }

 private:
  // Cuts buf[i..) up to and with its next line feed (or to n) into pieces;
  // returns the index after the bytes taken.
  size_t take_line(const uint8_t* buf, size_t i, size_t n, int64_t base) {
    if (plen_ == 0) {
      const size_t end = whole_line(buf + i, n - i, base + static_cast<int64_t>(i));
      if (end > 0) return i + end;
    }
    const auto* lf = static_cast<const uint8_t*>(memchr(buf + i, '\n', n - i));
    const size_t end = lf ? lf - buf + 1 : n;
    // The next CR, looked for again only once passed: a long line costs one
    // pass, not one a piece.
    const auto* cr = static_cast<const uint8_t*>(memchr(buf + i, '\r', end - i));
    while (i < end) {
      // A run without CRs, at most up to the end of the piece.
      if (cr && cr < buf + i) cr = static_cast<const uint8_t*>(memchr(buf + i, '\r', end - i));
      const size_t run_end = cr ? cr - buf : end;
      const size_t take = std::min(run_end - i, kPieceMax - plen_);
      // Only the first bytes matter unless the pieces are wanted whole.
      const size_t keep = want_pieces_          ? take
                          : plen_ < kSubjectLen ? std::min(take, kSubjectLen - plen_)
                                                : 0;
      memcpy(piece_ + plen_, buf + i, keep);
      plen_ += take;
      i += take;
      const bool at_lf = i == end && lf;
      if (plen_ == kPieceMax || at_lf) {
        finish_piece(base + static_cast<int64_t>(i), at_lf);
      } else if (cr && i == run_end) {
        ++i;  // a CR, dropped
      }
    }
    return i;
  }

  static constexpr size_t kNone = SIZE_MAX;

  struct LineEnd {
    size_t lf = kNone;  // the line feed's index, within the first kPieceMax bytes
    size_t cr = kNone;  // the first CR's index; it may lie past the line feed
  };

  // Copies s[0..n) to piece_ up to its first line feed, no further than
  // kPieceMax bytes, and notes where that line feed and the first CR are:
  // one pass over a short line instead of a search for each and a copy.
  LineEnd copy_line(const uint8_t* s, size_t n) {
    const size_t limit = std::min(n, kPieceMax);
    LineEnd e;
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i lf_bytes = _mm_set1_epi8('\n');
    const __m128i cr_bytes = _mm_set1_epi8('\r');
    // Most header lines end within 64 bytes: those four blocks are looked at
    // together, one branch where a block at a time would take one each.
    if (limit >= 64) {
      uint64_t lfs = 0, crs = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(piece_ + 16 * k), v);
        lfs |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_bytes)))}
               << (16 * k);
        crs |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_bytes)))}
               << (16 * k);
      }
      if (lfs != 0) {
        e.lf = static_cast<size_t>(__builtin_ctzll(lfs));
        // A CR past the line feed counts as none before it, as it does below.
        if (crs != 0) e.cr = static_cast<size_t>(__builtin_ctzll(crs));
        return e;
      }
      if (crs != 0) e.cr = static_cast<size_t>(__builtin_ctzll(crs));
      j = 64;
    }
    for (; j + 16 <= limit; j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(piece_ + j), v);
      const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_bytes)));
      const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_bytes)));
      if (crs != 0 && e.cr == kNone) e.cr = j + static_cast<size_t>(__builtin_ctz(crs));
      if (lfs != 0) {
        e.lf = j + static_cast<size_t>(__builtin_ctz(lfs));
        return e;
      }
    }
#endif
    for (; j < limit; ++j) {
      piece_[j] = s[j];
      if (s[j] == '\r' && e.cr == kNone) e.cr = j;
      if (s[j] == '\n') {
        e.lf = j;
        return e;
      }
    }
    return e;
  }

  // The common case of take_line: the line at s (n bytes left in the block,
  // the first at raw offset start) is one piece, with a CR at most just before
  // its line feed. Returns the bytes taken, its line feed last, or 0 when it
  // is not that case and nothing was done but scratch copied to piece_.
  size_t whole_line(const uint8_t* s, size_t n, int64_t start) {
    const LineEnd e = copy_line(s, n);
    if (e.lf == kNone) return 0;
    const bool crlf = e.lf > 0 && s[e.lf - 1] == '\r';
    const size_t text = e.lf - crlf;  // the bytes before the CR LF or LF
    // Only the first bytes matter unless the pieces are wanted whole.
    const size_t kept = want_pieces_ ? text : std::min(text, kSubjectLen);
    if (e.cr < kept) return 0;
    piece_[text] = '\n';
    plen_ = text + 1;
    finish_piece(start + static_cast<int64_t>(e.lf + 1), true);
    return e.lf + 1;
  }

  void finish_piece(int64_t end_offset, bool ends_with_lf) {
    if (want_pieces_) {
      // Given before the piece is judged here: the reader may change it.
      piece_[plen_] = '\0';
      char head[kSubjectLen];
      memcpy(head, piece_, kSubjectLen);
      want_pieces_ = pieces_->piece(reinterpret_cast<char*>(piece_), plen_);
      memcpy(piece_, head, kSubjectLen);
    }
    if (header_) {
      if (piece_[0] == '\n' && complete_) {
        header_ = false;
      } else if (plen_ >= kSubjectLen && is_subject(piece_)) {
        ++subjects_;
      }
    } else if (plen_ == 2 && piece_[0] == dlmt_ && piece_[1] == '\n') {
      ++last_;
      index_.push_back(end_offset);
      resume_ = {index_.size() - 1, end_offset, subjects_};
      after_delim_ = true;
      header_ = true;
      if (pieces_) {
        pieces_->article_end();
        want_pieces_ = true;
      }
    } else {
      after_delim_ = false;
    }
    complete_ = ends_with_lf;
    plen_ = 0;
  }

  // Body bytes s[0..n) that begin no piece with the delimiter byte: every
  // piece that ends in them is an ordinary body piece. Only the length of the
  // piece left open and whether it begins with the delimiter byte are carried
  // on. (The complete-line flag is not kept up to date here: it is read only
  // in header parts, which begin after a delimiter line that sets it.)
  void skip_body(const uint8_t* s, size_t n) {
    // Mostly the bytes before a delimiter line, which end with a line feed.
    const bool ends_line = n > 0 && s[n - 1] == '\n';
    const auto* lf = ends_line ? s + n - 1 : static_cast<const uint8_t*>(memrchr(s, '\n', n));
    if (lf) {
      after_delim_ = false;
      plen_ = ends_line ? 0 : count_non_cr(lf + 1, s + n - (lf + 1)) % kPieceMax;
      piece_[0] = static_cast<uint8_t>(dlmt_ + 1);
      return;
    }
    size_t t = count_non_cr(s, n);
    if (t == 0) return;
    after_delim_ = false;
    if (plen_ == 0 || plen_ + t >= kPieceMax) piece_[0] = static_cast<uint8_t>(dlmt_ + 1);
    plen_ = (plen_ + t) % kPieceMax;
  }

  const uint8_t dlmt_;
  ArticleIndex& index_;
  ArticlePieces* const pieces_;
  bool want_pieces_;  // the piece reader wants the pieces of this article
  bool header_ = true;
  bool complete_ = false;
  bool after_delim_ = false;
  int64_t subjects_ = 0;
  int64_t last_ = 0;
  ResumePoint resume_;
  size_t plen_ = 0;  // logical bytes of the piece being read
  // The piece being read: whole while the pieces are wanted, else its first
  // bytes only.
  uint8_t piece_[kLineBufferSize] = {};
};

}  // namespace

namespace {

using block_scan::RangeScan;
using block_scan::scan_range;
using block_scan::size_of;

// The end (after its line feed) of the first delimiter line that begins at a
// line start at or after from, within window bytes; -1 when there is none.
int64_t delimiter_line_after(int fd, uint8_t dlmt, int64_t from, size_t window, int64_t file_size) {
  if (from < 1 || from >= file_size) return -1;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(window, file_size - from + 1)));
  window = buf.size();
  const ssize_t got = pread(fd, buf.data(), window, from - 1);
  if (got <= 0) return -1;
  const uint8_t* const begin = buf.data();
  const uint8_t* const end = begin + got;
  for (const uint8_t* p = begin + 1; p < end;) {
    p = static_cast<const uint8_t*>(memchr(p, dlmt, end - p));
    if (!p) return -1;
    const uint8_t* q = p + 1;
    while (q < end && *q == '\r') ++q;
    if (p[-1] == '\n' && q < end && *q == '\n') return from - 1 + (q + 1 - begin);
    p = q;
  }
  return -1;
}

// The result of a scan that stopped as r says.
IndexScan finish_scan(Scanner& scanner, const RangeScan& r, ArticleIndex& index) {
  IndexScan result = scanner.finish(r.end);
  index.set_text_end(r.end);
  result.read_error = r.read_error;
  return result;
}

// Scans on from offset from to the end of the text.
IndexScan scan_to_end(int fd, Scanner& scanner, ArticleIndex& index, int64_t from,
                      size_t block_size, int64_t size) {
  return finish_scan(scanner, scan_range(fd, scanner, from, INT64_MAX, block_size, size), index);
}

// The result of a scan of what lies before from (whose entries index holds)
// and of the scan second that went on from it alone, which filled later and
// stopped as r says.
IndexScan join_scan(ArticleIndex& index, const ResumePoint& from, Scanner& second,
                    ArticleIndex& later, const RangeScan& r) {
  IndexScan result = second.finish(r.end);
  // An article begins at from unless the text ends right after its
  // delimiter line; later's entry 0 is from itself.
  index.append_consuming(later);
  result.last_index += from.entry;
  result.subjects += from.subjects;
  result.resume = {from.entry + result.resume.entry, result.resume.offset,
                   from.subjects + result.resume.subjects};
  result.read_error = r.read_error;
  index.set_text_end(r.end);
  return result;
}

IndexScan split_scan(int fd, uint8_t dlmt, ArticleIndex& index, int64_t split, size_t block_size,
                     int64_t size) {
  const int64_t start = delimiter_line_after(fd, dlmt, split, kSplitWindow, size);
  Scanner first(dlmt, index, nullptr);
  // No delimiter line near the split: one scan does it all.
  if (start < 0) return scan_to_end(fd, first, index, 0, block_size, size);
  // The second half is scanned as if its delimiter line ended a body. The
  // first half's scan then tells whether it did: the line may stand in a
  // header.
  ArticleIndex later;
  Scanner second(dlmt, later, Scanner::AfterDelimiter{start});
  const block_scan::Halves h = block_scan::scan_in_halves(
      fd, first, second, start, block_size, size, [&] { return first.ended_body_at(start); });
  if (!h.joined) return finish_scan(first, h.first, index);
  const ResumePoint at_start{index.size() - 1, start, first.subjects()};
  index.pop_back();
  return join_scan(index, at_start, second, later, h.second);
}

}  // namespace

IndexScan scan_article_index_from(int fd, uint8_t dlmt, ArticleIndex& index,
                                  const ResumePoint& from, size_t block_size) {
  ArticleIndex later;
  Scanner second(dlmt, later, Scanner::AfterDelimiter{from.offset});
  const RangeScan r =
      scan_range(fd, second, from.offset, INT64_MAX, std::max<size_t>(block_size, 1), size_of(fd));
  return join_scan(index, from, second, later, r);
}

IndexScan scan_article_index_split(int fd, uint8_t dlmt, ArticleIndex& index, int64_t split,
                                   size_t block_size) {
  return split_scan(fd, dlmt, index, split, std::max<size_t>(block_size, 1), size_of(fd));
}

namespace {

// One part of a scan in parts: its own scanner, index and reader of pieces.
struct Part {
  int64_t start = 0, end = 0;  // end INT64_MAX: to the end of the text
  std::unique_ptr<ArticlePieces> reader;
  std::unique_ptr<ArticleIndex> index;  // from the pool: its blocks are used again
  std::unique_ptr<Scanner> scanner;
  RangeScan range;
  bool done = false;
};

// The offsets the parts begin at: 0, then the first delimiter line after
// each multiple of part_bytes (a guess the scan of the part before checks).
std::vector<int64_t> part_starts(int fd, uint8_t dlmt, int64_t size, int64_t part_bytes) {
  constexpr size_t kWindow = size_t{8} << 10;
  std::vector<int64_t> starts{0};
  if (size == INT64_MAX) return starts;  // of a size unknown: one part
  for (int64_t at = part_bytes; at < size; at += part_bytes) {
    const int64_t s = delimiter_line_after(fd, dlmt, at, kWindow, size);
    if (s > starts.back() && s < size) starts.push_back(s);
  }
  return starts;
}

class PartScan {
 public:
  PartScan(int fd, uint8_t dlmt, PartReaders& readers, size_t block_size, int64_t size)
      : fd_(fd), dlmt_(dlmt), readers_(readers), block_size_(block_size) {
    const std::vector<int64_t> starts = part_starts(fd, dlmt, size, readers.part_bytes());
    for (size_t k = 0; k < starts.size(); ++k) {
      parts_.emplace_back(std::make_unique<Part>());
      parts_[k]->start = starts[k];
      parts_[k]->end = k + 1 < starts.size() ? starts[k + 1] : INT64_MAX;
    }
  }

  ~PartScan() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  IndexScan run(ArticleIndex& index) {
    const unsigned threads = parts_.size() > 1 ? readers_.threads() : 0;
    thread_count_ = threads;
    try {
      for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: the parts are scanned here.
    }
    return join(index);
  }

 private:
  void scan_part(Part& p, std::vector<uint8_t>& buffer) {
    p.reader = readers_.reader();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pool_.empty()) {
        p.index = std::move(pool_.back());
        pool_.pop_back();
      }
    }
    if (!p.index) p.index = std::make_unique<ArticleIndex>();
    if (p.start == 0) {
      p.scanner = std::make_unique<Scanner>(dlmt_, *p.index, p.reader.get());
    } else {
      p.scanner = std::make_unique<Scanner>(dlmt_, *p.index, Scanner::AfterDelimiter{p.start},
                                            p.reader.get());
    }
    p.range = scan_range(fd_, *p.scanner, p.start, p.end, block_size_, INT64_MAX, nullptr, &buffer);
  }

  // Done with a part: what it holds is let go, its index kept for another.
  void drop(Part& p) {
    p.reader.reset();
    p.scanner.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    pool_.push_back(std::move(p.index));
  }

  // Scans the parts in turn, never more than a few ahead of join().
  void work() {
    std::vector<uint8_t> buffer;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] {
        return stop_ || (next_ < parts_.size() && next_ < joined_ + thread_count_ + 2);
      });
      if (stop_ || next_ >= parts_.size()) return;
      Part& p = *parts_[next_++];
      lock.unlock();
      scan_part(p, buffer);
      lock.lock();
      p.done = true;
      // Only join() waits for a part.
      done_.notify_one();
    }
  }

  Part& wait_for(size_t k) {
    Part& p = *parts_[k];
    if (threads_.empty()) {
      scan_part(p, buffer_);
      return p;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&p] { return p.done; });
    return p;
  }

  void release(size_t k) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      joined_ = k + 1;
    }
    wake_.notify_one();  // room for one more part
  }

  // Takes the part's entries into index: a part after the first begins with
  // the entry the part before ended with.
  void merge(const Part& p, ArticleIndex& index) {
    if (p.start > 0) index.pop_back();
    index.append(*p.index);
  }

  // The parts' results in file order. A part whose start the part before
  // does not end at (its delimiter line stood in a header) is scanned again
  // by the scanner of the part before, going on.
  IndexScan join(ArticleIndex& index) {
    index.clear();
    Part* cur = &wait_for(0);
    release(0);
    int64_t first_article = 1;
    int64_t delimiters = 0, subjects = 0;  // of the parts handed out
    for (size_t k = 1; k < parts_.size(); ++k) {
      const RangeScan& r = cur->range;
      if (r.read_error || r.text_ended || r.end < parts_[k]->start) break;
      Part& next = wait_for(k);
      if (cur->scanner->ended_body_at(next.start)) {
        merge(*cur, index);
        delimiters += cur->scanner->delimiters();
        subjects += cur->scanner->subjects();
        readers_.hand_out(*cur->reader, first_article);
        first_article += cur->scanner->delimiters();
        drop(*cur);
        cur = &next;
      } else {
        cur->range = scan_range(fd_, *cur->scanner, next.start, next.end, block_size_, INT64_MAX,
                                nullptr, &buffer_);
        drop(next);
      }
      release(k);
    }
    // Where the last part's entry 0 stands in index.
    const int64_t base_entry = cur->start == 0 ? 0 : index.size() - 1;
    IndexScan result = cur->scanner->finish(cur->range.end);
    merge(*cur, index);
    readers_.hand_out(*cur->reader, first_article);
    result.resume = {base_entry + result.resume.entry, result.resume.offset,
                     subjects + result.resume.subjects};
    result.last_index += delimiters;
    result.subjects += subjects;
    result.read_error = cur->range.read_error;
    index.set_text_end(cur->range.end);
    return result;
  }

  const int fd_;
  const uint8_t dlmt_;
  PartReaders& readers_;
  const size_t block_size_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  unsigned thread_count_ = 0;
  std::vector<std::unique_ptr<ArticleIndex>> pool_;
  std::vector<uint8_t> buffer_;  // the calling thread's
  size_t next_ = 0;              // the next part a thread takes
  size_t joined_ = 0;            // parts join() is done with
  bool stop_ = false;
};

}  // namespace

IndexScan scan_article_index_in_parts(int fd, uint8_t dlmt, ArticleIndex& index,
                                      PartReaders& readers, size_t block_size) {
  PartScan scan(fd, dlmt, readers, std::max<size_t>(block_size, 1), size_of(fd));
  return scan.run(index);
}

IndexScan scan_article_index(int fd, uint8_t dlmt, ArticleIndex& index, size_t block_size,
                             ArticlePieces* pieces) {
  if (pieces && pieces->parts()) {
    const IndexScan result =
        scan_article_index_in_parts(fd, dlmt, index, *pieces->parts(), block_size);
    pieces->scan_end();
    return result;
  }
  block_size = std::max<size_t>(block_size, 1);
  const int64_t size = size_of(fd);
  if (!pieces && size != INT64_MAX && size >= kSplitMinBytes && os::usable_cores() > 1) {
    return split_scan(fd, dlmt, index, size / 2, block_size, size);
  }
  Scanner scanner(dlmt, index, pieces);
  const IndexScan result = scan_to_end(fd, scanner, index, 0, block_size, size);
  if (pieces) pieces->scan_end();
  return result;
}

Outcome index_scan_outcome(const IndexScan& scan) {
  if (scan.subjects == 0 && !scan.read_error) {
    return Outcome::nothing(line_message("Article Not Found!", "", true));
  }
  // A file that could not be read to its end is never taken as consistent.
  if (scan.read_error || scan.subjects - 1 != scan.last_index) {
    char counts[64];
    std::snprintf(counts, sizeof counts, "R_DLMT:%ld Subject:%ld",
                  static_cast<long>(scan.last_index), static_cast<long>(scan.subjects));
    return Outcome::failed(line_message("Article Read Error!")).add(line_message(counts));
  }
  return Outcome();
}

IndexScan scan_mailbox_index(int fd, const MailboxLayout& layout, ArticleIndex& index,
                             size_t block_size, ArticlePieces* pieces) {
  if (layout.format == MailboxFormat::kMbox) return scan_mbox_index(fd, index, block_size, pieces);
  const auto dlmt = static_cast<uint8_t>(layout.dlmt.text[0]);
  return scan_article_index(fd, dlmt, index, block_size, pieces);
}

Outcome build_article_index(os::TextReader& mailbox, const MailboxLayout& layout,
                            ArticleIndex& index, ArticlePieces* pieces, KeptIndex* kept) {
  if (kept && !pieces) return index_scan_outcome(kept->scan(mailbox.fd(), layout, index));
  return index_scan_outcome(
      scan_mailbox_index(mailbox.fd(), layout, index, kPiecesBlockSize, pieces));
}

}  // namespace rikkan
