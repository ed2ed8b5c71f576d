// The forward search through the articles: blocks read with pread, a fast
// skip to the needle's rarest byte, the whole needle compared there, and only
// then the test that the match does not start on the second byte of a
// double-byte character, found by walking from the nearest byte that is
// never part of one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mailbox/mailbox.h"
#include "text/text.h"

namespace rikkan {

namespace {

constexpr uint8_t kCaseBit = 0x20;

bool is_ascii_letter(uint8_t b) {
  const uint8_t lower = b | kCaseBit;
  return lower >= 'a' && lower <= 'z';
}

// A byte outside the second-byte ranges is a single-byte character whatever
// came before it, so the bytes after it are classed afresh.
bool is_sync_byte(uint8_t b) {
  return !is_sjis_trail_byte(b);
}

// Rough share of a byte in Japanese mail (higher is more common); the skip
// looks for the needle's rarest byte.
int byte_frequency(uint8_t b) {
  static constexpr char kLetterOrder[] = "etaoinshrdlcumwfgypbvkjxqz";
  if (b == ' ') return 1000;
  if (b == '\n' || b == '\r') return 400;
  if (b == 0x81 || b == 0x82 || b == 0x83) return 900;  // symbols, hiragana, katakana
  if (b >= 'a' && b <= 'z') {
    const int rank = static_cast<int>(strchr(kLetterOrder, b) - kLetterOrder);
    return 300 - rank * 11;
  }
  if (b >= 'A' && b <= 'Z') return 40;
  if (b >= '0' && b <= '9') return 120;
  if (b < 0x20 || b == 0x7F || b >= 0xFD) return 1;
  if (b < 0x80) return 60;                 // punctuation
  if (b >= 0xA1 && b <= 0xDF) return 160;  // second bytes of kana, half-width kana
  if ((b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) return 140;  // kanji first bytes
  return 50;
}

// The first byte at or after p (before end) equal to c, or with fold equal
// to c in either letter case; end when there is none.
const uint8_t* find_byte(const uint8_t* p, const uint8_t* end, uint8_t c, bool fold) {
  if (!fold) {
    const void* hit = memchr(p, c, static_cast<size_t>(end - p));
    return hit ? static_cast<const uint8_t*>(hit) : end;
  }
  const uint8_t lower = c | kCaseBit;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(lower));
  const __m128i bit = _mm_set1_epi8(static_cast<char>(kCaseBit));
  auto mask_at = [&](const uint8_t* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return _mm_cmpeq_epi8(_mm_or_si128(v, bit), pattern);
  };
  for (; end - p >= 64; p += 64) {
    const __m128i a = mask_at(p), b = mask_at(p + 16), c2 = mask_at(p + 32), d = mask_at(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c2, d))) != 0) break;
  }
  for (; end - p >= 16; p += 16) {
    const int m = _mm_movemask_epi8(mask_at(p));
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
  }
#endif
  for (; p < end; ++p) {
    if ((*p | kCaseBit) == lower) return p;
  }
  return end;
}

// The needle with, for each byte, whether it is compared in either letter
// case: ASCII letters that are single-byte characters. A match starts where
// the classes start afresh, so the haystack's bytes under it have the same
// classes as the needle's.
struct Needle {
  explicit Needle(const std::string& text, uint8_t dlmt_byte)
      : bytes(text.begin(), text.end()), fold(text.size()) {
    bool lead = false;
    for (size_t j = 0; j < bytes.size(); ++j) {
      const uint8_t b = bytes[j];
      const bool trail = lead && is_sjis_trail_byte(b);
      fold[j] = !trail && is_ascii_letter(b);
      lead = !lead && is_sjis_lead_byte(b);
      const int f = fold[j] ? byte_frequency(b | kCaseBit) + byte_frequency(b & ~kCaseBit)
                            : byte_frequency(b);
      if (j == 0 || f < rare_frequency) {
        rare = j;
        rare_frequency = f;
      }
      if (b == '\n' || (fold[j] ? (b | kCaseBit) == (dlmt_byte | kCaseBit) : b == dlmt_byte)) {
        may_cross_articles = true;
      }
    }
  }
  bool matches(const uint8_t* h) const {
    for (size_t j = 0; j < bytes.size(); ++j) {
      if (fold[j] ? (h[j] | kCaseBit) != (bytes[j] | kCaseBit) : h[j] != bytes[j]) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  std::vector<bool> fold;
  size_t rare = 0;
  int rare_frequency = 0;
  // A match could take in a line feed or a delimiter byte and so reach past
  // the end of its article.
  bool may_cross_articles = false;
};

class Searcher {
 public:
  Searcher(int fd, const ArticleIndex& index, const DelimiterLine& dlmt, const Needle& needle,
           const SearchProgress& progress, size_t block_size)
      : fd_(fd),
        index_(index),
        dlmt_(static_cast<uint8_t>(dlmt.text[0])),
        needle_(needle),
        progress_(progress),
        block_(std::max<size_t>(block_size, 1)),
        buf_(block_ + needle.bytes.size() - 1) {
    struct stat st;
    if (fstat(fd, &st) == 0) {
      text_end_ = st.st_size;
    } else {
      outcome_ = SearchOutcome::kReadError;
    }
  }

  // The first match at or after begin that starts before end, in article
  // order; -1 when there is none. Sets outcome_ on a read error or a stop.
  int64_t search(int64_t begin, int64_t end) {
    if (outcome_ != SearchOutcome::kNotFound) return -1;
    const size_t m = needle_.bytes.size();
    known_pos_ = begin;  // an article start: the classes start afresh
    lead_before_ = false;
    const uint8_t rare_byte = needle_.bytes[needle_.rare];
    const bool fold = needle_.fold[needle_.rare];
    for (int64_t block = begin; block < std::min(end, text_end_); block += block_) {
      buf_start_ = block;
      const int64_t data_end = read_block(block, std::min<int64_t>(block + block_ + m - 1, end));
      if (data_end < 0) return -1;
      // Matches that start in this block; the buffer holds their last bytes.
      const int64_t starts_end =
          std::min<int64_t>(block + block_, data_end - static_cast<int64_t>(m) + 1);
      if (starts_end > block) {
        const uint8_t* first = buf_.data() + needle_.rare;
        const uint8_t* stop = buf_.data() + (starts_end - block) + needle_.rare;
        for (const uint8_t* h = first; (h = find_byte(h, stop, rare_byte, fold)) != stop; ++h) {
          const int64_t p = block + (h - first);
          if (needle_.matches(h - needle_.rare) && starts_character(p) && inside_article(p)) {
            return p;
          }
        }
      }
      const bool text_ended = data_end < block + static_cast<int64_t>(block_);
      searched_ += std::max<int64_t>(std::min<int64_t>(data_end, block + block_) - block, 0);
      if (progress_ && !progress_(std::min(searched_, text_end_), text_end_)) {
        outcome_ = SearchOutcome::kCancelled;
        return -1;
      }
      if (text_ended) break;
      lead_before(block + block_);  // the next block starts from a known state
    }
    return -1;
  }

  // Index of the article that holds offset p.
  int64_t article_at(int64_t p) const {
    int64_t lo = 0, hi = index_.size() - 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo + 1) / 2;
      if (index_[mid] <= p) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

  SearchOutcome outcome_ = SearchOutcome::kNotFound;

 private:
  // Reads [offset, want_end) into the buffer, up to the end of the text;
  // the end of what was read, or -1 after a read error.
  int64_t read_block(int64_t offset, int64_t want_end) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::max<int64_t>(want_end - offset, 0));
    while (got < want) {
      const ssize_t n =
          pread(fd_, buf_.data() + got, want - got, offset + static_cast<int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome_ = SearchOutcome::kReadError;
        return -1;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    int64_t data_end = offset + static_cast<int64_t>(got);
    // The text ends at the first 0x1A, which can only lie in the last article.
    const int64_t last_start = index_[index_.size() - 1];
    if (data_end > last_start) {
      const int64_t from = std::max(offset, last_start);
      if (const void* eof = memchr(buf_.data() + (from - offset), os::kDosEof,
                                   static_cast<size_t>(data_end - from))) {
        data_end = offset + (static_cast<const uint8_t*>(eof) - buf_.data());
        text_end_ = data_end;
      }
    }
    return std::min(data_end, text_end_);
  }

  uint8_t byte_at(int64_t p) const { return buf_[static_cast<size_t>(p - buf_start_)]; }

  // Whether the byte before p (in the buffer, or p at its end) is the first
  // byte of a double-byte character. Moves the known class state to p: the
  // walk starts after the last byte before p that resets the classes, or at
  // the state already known, so no byte is walked twice.
  bool lead_before(int64_t p) {
    int64_t from = p;
    while (from > known_pos_ && !is_sync_byte(byte_at(from - 1))) --from;
    bool lead = from == known_pos_ ? lead_before_ : false;
    for (int64_t q = from; q < p; ++q) lead = !lead && is_sjis_lead_byte(byte_at(q));
    known_pos_ = p;
    lead_before_ = lead;
    return lead;
  }

  // True when the byte at p is no second byte of a double-byte character.
  bool starts_character(int64_t p) { return !(lead_before(p) && is_sjis_trail_byte(byte_at(p))); }

  // True when the match at p ends before the delimiter line of its article.
  bool inside_article(int64_t p) {
    if (!needle_.may_cross_articles) return true;
    const int64_t a = article_at(p);
    const int64_t end = a + 1 < index_.size() ? delimiter_start(index_[a + 1]) : text_end_;
    return p + static_cast<int64_t>(needle_.bytes.size()) <= end;
  }

  // Where the delimiter line that ends just before next_start begins: its
  // delimiter byte, behind which only carriage returns and the line feed
  // stand.
  int64_t delimiter_start(int64_t next_start) {
    uint8_t tail[64];
    const int64_t from = std::max<int64_t>(next_start - static_cast<int64_t>(sizeof tail), 0);
    const ssize_t n = pread(fd_, tail, static_cast<size_t>(next_start - from), from);
    if (n != next_start - from) return next_start - 1;
    int64_t q = next_start - 1;  // the line feed
    while (q > from && tail[q - 1 - from] == '\r') --q;
    if (q > from && tail[q - 1 - from] == dlmt_) --q;
    return q;
  }

  const int fd_;
  const ArticleIndex& index_;
  const uint8_t dlmt_;
  const Needle& needle_;
  const SearchProgress& progress_;
  const size_t block_;
  std::vector<uint8_t> buf_;
  int64_t buf_start_ = 0;  // file offset of buf_[0]
  int64_t text_end_ = 0;
  int64_t searched_ = 0;
  int64_t known_pos_ = 0;     // the class state before this byte is known:
  bool lead_before_ = false;  // whether the byte before it is a first byte
};

}  // namespace

SearchResult search_articles(int fd, const ArticleIndex& index, const DelimiterLine& dlmt,
                             int64_t current, const std::string& needle,
                             const SearchProgress& progress, size_t block_size) {
  SearchResult result;
  if (needle.empty() || index.size() == 0) return result;
  const Needle n(needle, static_cast<uint8_t>(dlmt.text[0]));
  Searcher s(fd, index, dlmt, n, progress, block_size);
  const int64_t last = index.size() - 1;
  current = std::clamp<int64_t>(current, 0, last);
  // After the current article to the end, then from the first article up to
  // the end of the current one.
  const int64_t after = current < last ? index[current + 1] : INT64_MAX;
  int64_t p = current < last ? s.search(after, INT64_MAX) : -1;
  if (p < 0 && s.outcome_ == SearchOutcome::kNotFound) {
    p = s.search(0, after);
    result.wrapped = p >= 0;
  }
  if (p < 0) {
    result.outcome = s.outcome_;
    return result;
  }
  result.outcome = SearchOutcome::kFound;
  result.article = s.article_at(p);
  return result;
}

}  // namespace rikkan
