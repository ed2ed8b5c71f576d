// The forward search through the articles: blocks read with pread, a fast
// skip (32 bytes at a time where the processor can) to the places where two
// of the needle's bytes, the rarest and the last, stand as in the needle; the
// whole needle compared there, and only then the test that the match does not
// start on the second byte of a double-byte character, found by walking from
// the nearest byte that is never part of one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "mailbox/mailbox.h"
#include "text/mime_body.h"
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

// The needle, and for each byte the case bit that is ignored in it: that of
// ASCII letters that are single-byte characters. A match starts where the
// classes start afresh, so the haystack's bytes under it have the same
// classes as the needle's, and a second byte is always compared exactly.
struct Needle {
  explicit Needle(const std::string& text, uint8_t dlmt_byte)
      : bytes(text.begin(), text.end()), ignored(text.size()), wanted(text.size()) {
    bool lead = false;
    int rare_frequency = 0;
    for (size_t j = 0; j < bytes.size(); ++j) {
      const uint8_t b = bytes[j];
      const bool trail = lead && is_sjis_trail_byte(b);
      lead = !lead && is_sjis_lead_byte(b);
      ignored[j] = !trail && is_ascii_letter(b) ? kCaseBit : 0;
      wanted[j] = b | ignored[j];
      folds = folds || ignored[j] != 0;
      const int f = ignored[j] ? byte_frequency(b | kCaseBit) + byte_frequency(b & ~kCaseBit)
                               : byte_frequency(b);
      if (j == 0 || f < rare_frequency) {
        rare = j;
        rare_frequency = f;
      }
      if (b == '\n' || (dlmt_byte | ignored[j]) == wanted[j]) may_cross_articles = true;
    }
    // Carriage returns alone may also lie between a delimiter byte and its line feed.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == '\r'; })) {
      may_cross_articles = true;
    }
    // The second byte tested before a whole comparison: the last one, where
    // text that shares the needle's beginning most often differs.
    other = rare + 1 == bytes.size() ? 0 : bytes.size() - 1;
  }
  bool matches(const uint8_t* h) const {
    if (!folds) return memcmp(h, bytes.data(), bytes.size()) == 0;
    for (size_t j = 0; j < bytes.size(); ++j) {
      if ((h[j] | ignored[j]) != wanted[j]) return false;
    }
    return true;
  }
  bool pair_at(const uint8_t* h) const {
    return (h[rare] | ignored[rare]) == wanted[rare] &&
           (h[other] | ignored[other]) == wanted[other];
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> ignored;  // kCaseBit or 0
  std::vector<uint8_t> wanted;   // bytes | ignored
  bool folds = false;
  size_t rare = 0;   // the byte expected to be the rarest in mail text
  size_t other = 0;  // the second byte tested
  // A match could take in a line feed or a delimiter byte and so reach past
  // the end of its article.
  bool may_cross_articles = false;
};

// Calls visit(p) for each p in [from, to) where the needle's two test bytes
// match h, in order, until visit returns true; then true. h holds the
// needle's length less one byte beyond to.
template <class Visit>
bool scan_pairs_plain(const uint8_t* h, size_t from, size_t to, const Needle& n, Visit& visit) {
  for (size_t p = from; p < to; ++p) {
    if (n.pair_at(h + p) && visit(p)) return true;
  }
  return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class Visit>
__attribute__((target("avx2"))) bool scan_pairs_avx2(const uint8_t* h, size_t from, size_t to,
                                                     const Needle& n, Visit& visit) {
  const __m256i want1 = _mm256_set1_epi8(static_cast<char>(n.wanted[n.rare]));
  const __m256i want2 = _mm256_set1_epi8(static_cast<char>(n.wanted[n.other]));
  const __m256i ignore1 = _mm256_set1_epi8(static_cast<char>(n.ignored[n.rare]));
  const __m256i ignore2 = _mm256_set1_epi8(static_cast<char>(n.ignored[n.other]));
  size_t p = from;
  for (; p + 64 <= to; p += 64) {
    const uint8_t* q = h + p;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + n.rare));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + n.other));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 + n.rare));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 + n.other));
    const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a0, ignore1), want1),
                                        _mm256_cmpeq_epi8(_mm256_or_si256(b0, ignore2), want2));
    const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a1, ignore1), want1),
                                        _mm256_cmpeq_epi8(_mm256_or_si256(b1, ignore2), want2));
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
    for (uint64_t m = mask; m != 0; m &= m - 1) {
      if (visit(p + static_cast<size_t>(__builtin_ctzll(m)))) return true;
    }
  }
  return scan_pairs_plain(h, p, to, n, visit);
}
#endif

template <class Visit>
bool scan_pairs(const uint8_t* h, size_t from, size_t to, const Needle& n, Visit& visit) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return scan_pairs_avx2(h, from, to, n, visit);
#endif
  return scan_pairs_plain(h, from, to, n, visit);
}

class Searcher {
 public:
  Searcher(int fd, const ArticleIndex& index, const MailboxLayout& layout, const Needle& needle,
           const SearchProgress& progress, size_t block_size)
      : fd_(fd),
        index_(index),
        dlmt_(static_cast<uint8_t>(layout.dlmt.text[0])),
        mbox_(layout.format == MailboxFormat::kMbox),
        needle_(needle),
        progress_(progress),
        block_(std::max<size_t>(block_size, 1)),
        buf_(block_ + needle.bytes.size() - 1) {
    struct stat st;
    if (fstat(fd, &st) == 0) {
      text_end_ = std::min<int64_t>(st.st_size, index.text_end());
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
    for (int64_t block = begin; block < std::min(end, text_end_); block += block_) {
      buf_start_ = block;
      const int64_t data_end = read_block(block, std::min<int64_t>(block + block_ + m - 1, end));
      if (data_end < 0) return -1;
      // Matches that start in this block; the buffer holds their last bytes.
      const int64_t starts_end =
          std::min<int64_t>(block + block_, data_end - static_cast<int64_t>(m) + 1);
      int64_t found = -1;
      auto visit = [&](size_t i) {
        const int64_t p = block + static_cast<int64_t>(i);
        if (!needle_.matches(data_ + i) || !starts_character(p) || !inside_article(p)) {
          return false;
        }
        found = p;
        return true;
      };
      if (starts_end > block &&
          scan_pairs(data_, 0, static_cast<size_t>(starts_end - block), needle_, visit)) {
        return found;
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

  int64_t text_end() const { return text_end_; }

  // Bytes of the file from offset on, already read, to search where they
  // hold what a read would give; reaches_end: the file ends with them.
  void use_memory(std::string_view bytes, int64_t offset, bool reaches_end) {
    memory_ = bytes;
    memory_offset_ = offset;
    memory_reaches_end_ = reaches_end;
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
  // Reads [offset, want_end) into the buffer (or finds it in the bytes in
  // memory), up to the end of the text; the end of what was read, or -1
  // after a read error.
  int64_t read_block(int64_t offset, int64_t want_end) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::max<int64_t>(want_end - offset, 0));
    const int64_t memory_end = memory_offset_ + static_cast<int64_t>(memory_.size());
    data_ = buf_.data();
    if (memory_.data() != nullptr && offset >= memory_offset_ && offset <= memory_end &&
        (want_end <= memory_end || memory_reaches_end_)) {
      data_ = reinterpret_cast<const uint8_t*>(memory_.data()) + (offset - memory_offset_);
      got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), memory_end - offset));
    }
    if (data_ == buf_.data()) {
      const ssize_t n = os::read_at(fd_, buf_.data(), want, offset);
      if (n < 0) {
        outcome_ = SearchOutcome::kReadError;
        return -1;
      }
      got = static_cast<size_t>(n);
    }
    int64_t data_end = offset + static_cast<int64_t>(got);
    // The text ends at the first 0x1A, which can only lie in the last article.
    const int64_t last_start = index_[index_.size() - 1];
    if (data_end > last_start) {
      const int64_t from = std::max(offset, last_start);
      if (const void* eof =
              memchr(data_ + (from - offset), os::kDosEof, static_cast<size_t>(data_end - from))) {
        data_end = offset + (static_cast<const uint8_t*>(eof) - data_);
        text_end_ = data_end;
      }
    }
    return std::min(data_end, text_end_);
  }

  uint8_t byte_at(int64_t p) const { return data_[static_cast<size_t>(p - buf_start_)]; }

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
    if (mbox_) return inside_message(p);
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

  // An mbox message's text lies after its From line and before the empty
  // line that precedes the next one.
  bool inside_message(int64_t p) {
    const int64_t a = article_at(p);
    uint8_t head[4096];
    const ssize_t n = pread(fd_, head, sizeof head, index_[a]);
    if (n <= 0) return false;
    const void* lf = memchr(head, '\n', static_cast<size_t>(n));
    const int64_t text = index_[a] + (lf ? static_cast<const uint8_t*>(lf) - head + 1 : n);
    if (p < text) return false;
    int64_t end = text_end_;
    if (a + 1 < index_.size()) {
      end = index_[a + 1] - 1;  // the empty line's line feed
      uint8_t cr;
      while (end > text && pread(fd_, &cr, 1, end - 1) == 1 && cr == '\r') --end;
    }
    return p + static_cast<int64_t>(needle_.bytes.size()) <= end;
  }

  const int fd_;
  const ArticleIndex& index_;
  const uint8_t dlmt_;
  const bool mbox_;
  const Needle& needle_;
  const SearchProgress& progress_;
  const size_t block_;
  std::vector<uint8_t> buf_;
  const uint8_t* data_ = nullptr;  // the block searched: in buf_ or in memory_
  int64_t buf_start_ = 0;          // file offset of data_[0]
  std::string_view memory_;        // bytes of the file already read
  int64_t memory_offset_ = 0;
  bool memory_reaches_end_ = false;  // the file ends with them
  int64_t text_end_ = 0;
  int64_t searched_ = 0;
  int64_t known_pos_ = 0;     // the class state before this byte is known:
  bool lead_before_ = false;  // whether the byte before it is a first byte
};

// The first match in text at or after from: the pairs' skip, then the
// whole needle, then the classes walked from the start (each byte once).
size_t find_match(std::string_view text, const Needle& n, size_t from) {
  const size_t m = n.bytes.size();
  if (m == 0 || text.size() < m || from > text.size() - m) return std::string::npos;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(text.data());
  size_t known = 0;
  bool lead = false;  // the byte before known is a first byte
  size_t found = std::string::npos;
  auto visit = [&](size_t p) {
    if (!n.matches(h + p)) return false;
    for (; known < p; ++known) lead = !lead && is_sjis_lead_byte(h[known]);
    if (lead && is_sjis_trail_byte(h[p])) return false;
    found = p;
    return true;
  };
  scan_pairs(h, from, text.size() - m + 1, n, visit);
  return found;
}

// Whether the needle is in h, with no regard to where characters start: the
// test of a text that is not yet the one searched.
bool holds_bytes(std::string_view h, const Needle& n) {
  const size_t m = n.bytes.size();
  if (m == 0 || h.size() < m) return false;
  auto visit = [&](size_t p) { return n.matches(reinterpret_cast<const uint8_t*>(h.data()) + p); };
  return scan_pairs(reinterpret_cast<const uint8_t*>(h.data()), 0, h.size() - m + 1, n, visit);
}

// Whether UTF-8 bytes hold an escape (ISO-2022-JP), a byte order mark or a
// zero-width space, which the conversion reads or drops, from byte i on.
bool holds_dropped_marks_plain(const uint8_t* h, size_t n, size_t i) {
  for (; i < n; ++i) {
    if (h[i] == 0x1B) return true;
    if (i + 2 < n && ((h[i] == 0xEF && h[i + 1] == 0xBB && h[i + 2] == 0xBF) ||
                      (h[i] == 0xE2 && h[i + 1] == 0x80 && h[i + 2] == 0x8B))) {
      return true;
    }
  }
  return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) bool holds_dropped_marks_avx2(const uint8_t* h, size_t n) {
  const __m256i esc = _mm256_set1_epi8(0x1B);
  const __m256i ef = _mm256_set1_epi8(static_cast<char>(0xEF));
  const __m256i bb = _mm256_set1_epi8(static_cast<char>(0xBB));
  const __m256i bf = _mm256_set1_epi8(static_cast<char>(0xBF));
  const __m256i e2 = _mm256_set1_epi8(static_cast<char>(0xE2));
  const __m256i x80 = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i x8b = _mm256_set1_epi8(static_cast<char>(0x8B));
  size_t i = 0;
  for (; i + 34 <= n; i += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + 2));
    const __m256i bom =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v0, ef), _mm256_cmpeq_epi8(v1, bb)),
                         _mm256_cmpeq_epi8(v2, bf));
    const __m256i zwsp =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v0, e2), _mm256_cmpeq_epi8(v1, x80)),
                         _mm256_cmpeq_epi8(v2, x8b));
    const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(v0, esc), _mm256_or_si256(bom, zwsp));
    if (!_mm256_testz_si256(any, any)) return true;
  }
  return holds_dropped_marks_plain(h, n, i);
}
#endif

bool holds_dropped_marks(const uint8_t* h, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return holds_dropped_marks_avx2(h, n);
#endif
  return holds_dropped_marks_plain(h, n, 0);
}

// What the UTF-8 bytes of a plain text must hold for their converted text to
// hold the needle: the needle in UTF-8 (for a needle each of whose
// characters comes from one code point alone), or, for bytes shown as they
// stand when they are no UTF-8 after all, the needle's own bytes. An escape
// (ISO-2022-JP) or a code point the conversion drops rules the test out.
class Utf8Probe {
 public:
  explicit Utf8Probe(const Needle& sjis) : sjis_(sjis), utf8_(std::string(), 0) {
    usable_ = build();
  }
  bool usable() const { return usable_; }
  // False only when text converted from utf8 cannot hold the needle.
  bool may_hold(std::string_view utf8) const {
    if (holds_dropped_marks(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size())) {
      return true;
    }
    return holds_bytes(utf8, utf8_) || holds_bytes(utf8, sjis_);
  }

 private:
  bool build() {
    const std::vector<uint8_t>& b = sjis_.bytes;
    // The needle's characters, a double-byte one as (first << 8 | second).
    std::vector<uint32_t> chars;
    for (size_t i = 0; i < b.size(); ++i) {
      if (b[i] < 0x20 || b[i] == 0x7F) return false;
      if (is_sjis_lead_byte(b[i])) {
        if (i + 1 == b.size() || !is_sjis_trail_byte(b[i + 1])) return false;
        chars.push_back(uint32_t{b[i]} << 8 | b[i + 1]);
        ++i;
      } else if (b[i] < 0x80 || (b[i] >= 0xA1 && b[i] <= 0xDF)) {
        chars.push_back(b[i]);
      } else {
        return false;
      }
    }
    const uint32_t geta = uint32_t{0x81} << 8 | 0xAC;
    // Each character and, for a letter, its other case: the code points
    // that become it.
    std::vector<uint32_t> keys(chars);
    for (uint32_t c : chars) {
      if (c == geta) return false;
      if (c < 0x80 && is_ascii_letter(static_cast<uint8_t>(c))) keys.push_back(c ^ kCaseBit);
    }
    std::vector<int> count(keys.size(), 0);
    std::vector<uint32_t> from(keys.size(), 0);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] < 0x80) {
        count[k] = 1;
        from[k] = keys[k];
      }
    }
    for (uint32_t cp = 0xA0; cp <= 0x10FFFF; ++cp) {
      if (cp == 0xD800) cp = 0xE000;
      char two[2];
      const int n = code_point_to_sjis(cp, two);
      if (n == 0) continue;
      const auto b0 = static_cast<uint8_t>(two[0]);
      // A lone first byte could pair with the next character's bytes.
      if (n == 1 && is_sjis_lead_byte(b0)) return false;
      const uint32_t key = n == 1 ? b0 : (uint32_t{b0} << 8 | static_cast<uint8_t>(two[1]));
      for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == key) {
          ++count[k];
          from[k] = cp;
        }
      }
    }
    std::string text;
    std::vector<bool> letter;
    for (size_t k = 0; k < chars.size(); ++k) {
      if (count[k] != 1) return false;
      const std::string u = utf8_encode(from[k]);
      text += u;
      letter.resize(text.size(), u.size() == 1 && is_ascii_letter(static_cast<uint8_t>(u[0])));
    }
    for (size_t k = chars.size(); k < keys.size(); ++k) {
      if (count[k] != 1) return false;
    }
    utf8_ = Needle(text, 0);
    // Letters fold only where they are ASCII in UTF-8 too.
    utf8_.folds = false;
    for (size_t j = 0; j < text.size(); ++j) {
      utf8_.ignored[j] = letter[j] ? kCaseBit : 0;
      utf8_.wanted[j] = utf8_.bytes[j] | utf8_.ignored[j];
      utf8_.folds = utf8_.folds || letter[j];
    }
    return !text.empty();
  }

  const Needle& sjis_;
  Needle utf8_;
  bool usable_ = false;
};

// The articles whose decoded text is searched beside the raw bytes: read
// in batches of whole articles at once, each one's bytes taken from memory
// by the one rule, skipped when their text is their bytes. Decoding costs
// far more than reading, so the batches go to several threads, which over a
// large range search each batch's raw bytes too; the first article in order
// that holds the needle wins, and a batch that starts after it is not
// looked at.
class DecodedSearcher {
 public:
  DecodedSearcher(int fd, const ArticleIndex& index, const MailboxLayout& layout,
                  const Needle& needle, const SearchProgress& progress)
      : fd_(fd),
        index_(index),
        layout_(layout),
        mbox_(layout.format == MailboxFormat::kMbox),
        needle_(needle),
        progress_(progress) {}
  ~DecodedSearcher() { cancel(); }

  // Sets helper threads to search [first, stop) while the caller searches
  // the raw bytes; finish() then gives the result. With both, the threads
  // search the raw bytes of the articles too, in the same reads, and the
  // caller none.
  void start(int64_t first, int64_t stop, bool both = false) {
    range_ = std::make_unique<Range>(first, stop);
    range_->both = both;
    if (!probe_) probe_.emplace(needle_);
    const unsigned cores = os::usable_cores();
    const unsigned helpers = std::min(kMaxThreads, std::max(cores, 1u)) - 1;
    // Small ranges are not worth a thread.
    if (stop - first > kBatch) {
      Range& r = *range_;
      for (unsigned t = 0; t < helpers; ++t) threads_.emplace_back([this, &r] { work(r, false); });
    }
  }

  // The first article before stop (at most the one start() was given) whose
  // decoded text holds the needle, or -1; *at is where in that text. With
  // both, the first whose raw bytes or decoded text hold it, a raw match
  // first within an article (*raw_at is its offset in the file, else -1).
  // The caller's thread joins the helpers.
  int64_t finish(int64_t stop, int64_t* at, int64_t* raw_at = nullptr) {
    Range& r = *range_;
    if (stop < r.end.load()) r.end = stop;
    work(r, true);
    join();
    searched_ += r.searched.load();
    if (r.read_error.load() && outcome_ == SearchOutcome::kNotFound) {
      outcome_ = SearchOutcome::kReadError;
    }
    if (outcome_ != SearchOutcome::kNotFound || r.found >= stop) return -1;
    *at = r.found_at;
    if (raw_at != nullptr) *raw_at = r.found_raw_at;
    return r.found;
  }

  // Stops the helpers (the raw search failed or was stopped).
  void cancel() {
    if (!range_) return;
    range_->stopped = true;
    join();
  }

  int64_t searched() const { return searched_; }

  SearchOutcome outcome_ = SearchOutcome::kNotFound;
  static constexpr int64_t kBatch = 64;  // articles a thread takes at a time

 private:
  static constexpr unsigned kMaxThreads = 8;
  static constexpr int64_t kBlockMax = int64_t{2} << 20;  // bytes read at once

  struct Range {
    Range(int64_t first, int64_t stop) : next(first), end(stop), found(stop) {}
    std::atomic<int64_t> next;
    std::atomic<int64_t> end;    // lowered to the article of a raw match
    std::atomic<int64_t> found;  // the first article found so far, or end
    int64_t found_at = -1;       // under mutex
    int64_t found_raw_at = -1;   // under mutex: the file offset of a raw match
    std::mutex mutex;
    std::atomic<int64_t> searched{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> read_error{false};
    bool both = false;  // the raw bytes too
  };

  // Article a holds the needle: at in its decoded text, or at raw_at in the
  // file.
  static void record(Range& r, int64_t a, int64_t at, int64_t raw_at) {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (a < r.found.load()) {
      r.found = a;
      r.found_at = at;
      r.found_raw_at = raw_at;
    }
  }

  // Takes batches until none is left before the first article found; the
  // caller's thread (main) reports the progress and may stop them all.
  void work(Range& r, bool main) {
    std::string bytes, utf8;
    std::unique_ptr<char[]> block(new char[kBlockMax]);
    std::optional<Searcher> raw;
    if (r.both) raw.emplace(fd_, index_, layout_, needle_, no_progress_, kSearchBlockSize);
    for (;;) {
      const int64_t b = r.next.fetch_add(kBatch);
      if (b >= r.end.load() || b >= r.found.load() || r.stopped.load()) return;
      const int64_t e = std::min(b + kBatch, r.end.load());
      // The batch's articles read at once, as far as they fit in the block;
      // one that does not is read by itself.
      size_t got = 0;
      const int64_t covered = read_block(b, e, block.get(), &got);
      const std::string_view in_block(block.get(), got);
      // The batch's raw bytes first: its decoded texts are searched only up
      // to the article of a raw match.
      int64_t raw_article = e, raw_at = -1;
      if (raw) {
        raw->use_memory(in_block, index_[b], covered == INT64_MAX);
        raw_at = raw->search(index_[b], e < index_.size() ? index_[e] : INT64_MAX);
        if (raw->outcome_ != SearchOutcome::kNotFound) {
          r.read_error = true;
          r.stopped = true;
          return;
        }
        if (raw_at >= 0) raw_article = raw->article_at(raw_at);
      }
      bool decoded_found = false;
      for (int64_t a = b; a < std::min({raw_article, r.found.load(), r.end.load()}); ++a) {
        const int64_t end = a + 1 < index_.size() ? index_[a + 1] : index_.text_end();
        // Most plain articles are told by their bytes in the block.
        if (!mbox_ && end <= covered) {
          const std::string_view raw =
              in_block.substr(static_cast<size_t>(index_[a] - index_[b]),
                              static_cast<size_t>(std::min<int64_t>(end - index_[a], INT32_MAX)));
          if (surely_its_own_text(raw)) {
            r.searched += static_cast<int64_t>(raw.size());
            continue;
          }
        }
        const bool read =
            end <= covered
                ? article_bytes_in_block(in_block, index_[b], index_[a], end, layout_,
                                         kArticleBytesMax, bytes)
                : read_article_bytes(fd_, index_[a], end, layout_, kArticleBytesMax, bytes);
        if (!read) continue;
        r.searched += end < INT64_MAX ? end - index_[a] : static_cast<int64_t>(bytes.size());
        if (!mime_body_differs(bytes)) continue;
        // Most decoded mail is one UTF-8 text: its bytes rule out most
        // articles for less than their conversion costs.
        if (probe_->usable() && plain_utf8_base64_text(bytes, &utf8) && !probe_->may_hold(utf8)) {
          continue;
        }
        const size_t p = find_match(decode_mime_body(bytes).text, needle_, 0);
        if (p == std::string::npos) continue;
        record(r, a, static_cast<int64_t>(p), -1);
        decoded_found = true;
        break;
      }
      if (!decoded_found && raw_at >= 0) record(r, raw_article, -1, raw_at);
      if (main && progress_) {
        const int64_t done = searched_ + r.searched.load();
        if (done - reported_ >= static_cast<int64_t>(kSearchBlockSize)) {
          reported_ = done;
          if (!progress_(done, -1)) {
            outcome_ = SearchOutcome::kCancelled;
            r.stopped = true;
            return;
          }
        }
      }
    }
  }

  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Reads the bytes from article b on up to where article e begins, at most
  // kBlockMax of them, into block (*got of them); up to where the articles
  // read are whole: INT64_MAX when the file ended, less than the first
  // article's start after a read error.
  int64_t read_block(int64_t b, int64_t e, char* block, size_t* got) const {
    const int64_t from = index_[b];
    const int64_t to = e < index_.size() ? index_[e] : index_.text_end();
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - from, kBlockMax));
    const ssize_t n = os::read_at(fd_, block, want, from);
    *got = n < 0 ? 0 : static_cast<size_t>(n);
    if (n < 0) return from - 1;
    return *got < want ? INT64_MAX : from + static_cast<int64_t>(want);
  }

  const int fd_;
  const ArticleIndex& index_;
  const MailboxLayout& layout_;
  const bool mbox_;
  const Needle& needle_;
  const SearchProgress& progress_;
  const SearchProgress no_progress_;  // the threads' raw searches report none
  std::unique_ptr<Range> range_;
  std::vector<std::thread> threads_;
  std::optional<Utf8Probe> probe_;  // built by the first search: it costs a few ms
  int64_t searched_ = 0;            // by earlier ranges
  int64_t reported_ = 0;
};

}  // namespace

size_t find_in_text(std::string_view haystack, const std::string& text, size_t from) {
  return find_match(haystack, Needle(text, 0), from);
}

SearchResult search_articles(int fd, const ArticleIndex& index, const MailboxLayout& layout,
                             int64_t current, const std::string& needle,
                             const SearchProgress& progress, size_t block_size, SearchScope scope) {
  SearchResult result;
  if (needle.empty() || index.size() == 0) return result;
  const Needle n(needle, static_cast<uint8_t>(layout.dlmt.text[0]));
  const bool decoded = scope == SearchScope::kRawAndDecoded;
  // With the decoded pass the file is read twice: each pass is half the way.
  // Where the threads search both, their bytes count for both passes.
  int64_t raw_done = 0, decoded_done = 0, total = 0;
  int64_t both_bytes = 0;  // raw bytes searched by the threads so far
  int64_t both_from = -1;  // the decoded bytes when their range began, or -1
  auto report = [&] {
    return progress(decoded ? std::min((raw_done + decoded_done) / 2, total) : raw_done, total);
  };
  SearchProgress raw_progress, decoded_progress;
  if (progress) {
    raw_progress = [&](int64_t searched, int64_t whole) {
      raw_done = both_bytes + searched;
      total = whole;
      return report();
    };
    decoded_progress = [&](int64_t searched, int64_t) {
      decoded_done = searched;
      if (both_from >= 0) raw_done = both_bytes + (searched - both_from);
      return report();
    };
  }
  // Both keep a reference to their progress.
  Searcher s(fd, index, layout, n, raw_progress, block_size);
  DecodedSearcher d(fd, index, layout, n, decoded_progress);
  const int64_t last = index.size() - 1;
  current = std::clamp<int64_t>(current, 0, last);
  // After the current article to the end, then from the first article up to
  // the end of the current one; in each range the decoded texts of the
  // articles before the first raw match may hold an earlier one.
  const int64_t after = current < last ? index[current + 1] : INT64_MAX;
  auto found = [&](int64_t a, int64_t offset, int64_t text_offset) {
    result.article = a;
    result.offset = offset;
    result.text_offset = text_offset;
    result.outcome = SearchOutcome::kFound;
    return true;
  };
  auto search_range = [&](int64_t begin, int64_t end, int64_t first, int64_t stop) {
    // A large range of whole articles: the threads search both at once, each
    // article's bytes read once.
    if (decoded && stop - first > DecodedSearcher::kBatch && begin == index[first] &&
        end == (stop <= last ? index[stop] : INT64_MAX)) {
      both_from = d.searched();
      total = s.text_end();
      d.start(first, stop, true);
      int64_t at = -1, raw_at = -1;
      const int64_t a = d.finish(stop, &at, &raw_at);
      both_bytes += d.searched() - both_from;
      both_from = -1;
      if (a < 0) return false;
      return raw_at >= 0 ? found(a, raw_at, -1) : found(a, index[a], at);
    }
    // The decoded pass's helpers start at once, beside the raw pass.
    const bool both = decoded && stop > first;
    if (both) d.start(first, stop);
    int64_t p = s.search(begin, end);
    if (s.outcome_ != SearchOutcome::kNotFound) {
      if (both) d.cancel();
      return false;
    }
    if (p >= 0) stop = s.article_at(p);
    int64_t at = -1;
    const int64_t a = both ? d.finish(stop, &at) : -1;
    if (d.outcome_ != SearchOutcome::kNotFound) return false;
    if (a >= 0) return found(a, index[a], at);
    if (p >= 0) return found(stop, p, -1);
    return false;
  };
  if (current < last && search_range(after, INT64_MAX, current + 1, last + 1)) return result;
  if (s.outcome_ == SearchOutcome::kNotFound && d.outcome_ == SearchOutcome::kNotFound &&
      search_range(0, after, 0, current + 1)) {
    result.wrapped = true;
    return result;
  }
  result.outcome = s.outcome_ != SearchOutcome::kNotFound ? s.outcome_ : d.outcome_;
  return result;
}

}  // namespace rikkan
