// One article's bytes in memory for the MIME decoder: the one place that
// reads an article whole.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "mailbox/mailbox.h"
#include "text/mime_body.h"
#include "text/text.h"

namespace rikkan {

namespace {

constexpr size_t kFirstRead = size_t{64} << 10;
constexpr size_t kLargestRead = size_t{1} << 20;

// Removes the carriage returns of out[from, end) in place; the new end.
size_t drop_cr(std::string& out, size_t from, size_t end) {
  char* const base = out.data();
  const void* cr = memchr(base + from, '\r', end - from);
  if (cr == nullptr) return end;
  char* w = static_cast<char*>(const_cast<void*>(cr));
  for (const char* r = w + 1; r < base + end;) {
    const void* next = memchr(r, '\r', static_cast<size_t>(base + end - r));
    const char* stop = next ? static_cast<const char*>(next) : base + end;
    memmove(w, r, static_cast<size_t>(stop - r));
    w += stop - r;
    r = stop + 1;
  }
  return static_cast<size_t>(w - base);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The n bytes at src but their carriage returns, to dst (n bytes that do not
// overlap them): 32 bytes stored at a time, each store up to the next CR; a
// store never reaches past dst + n, as each byte goes no further on.
__attribute__((target("avx2"))) size_t copy_without_cr_avx2(char* dst, const char* src, size_t n) {
  const __m256i cr = _mm256_set1_epi8('\r');
  char* w = dst;
  const char* r = src;
  const char* const end = src + n;
  while (end - r >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
    const auto m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
    if (m == 0) {
      w += 32;
      r += 32;
    } else {
      const int k = __builtin_ctz(m);
      w += k;
      r += k + 1;
    }
  }
  for (; r < end; ++r) {
    if (*r != '\r') *w++ = *r;
  }
  return static_cast<size_t>(w - dst);
}
#endif

// Appends the n bytes at src to out, carriage returns dropped.
void append_without_cr(std::string& out, const char* src, size_t n) {
  const size_t had = out.size();
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    out.resize(had + n);
    out.resize(had + copy_without_cr_avx2(out.data() + had, src, n));
    return;
  }
#endif
  out.append(src, n);
  out.resize(drop_cr(out, had, had + n));
}

// Where an article's bytes come from: the file itself, or a block of it
// already in memory. append() adds the bytes [at, at + ask) to out up to the
// first 0x1A (*dos_eof then), CRs dropped; how many bytes it took (0 at the
// end of the file, -1 after a read error).
class FileBytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  ssize_t append(std::string& out, size_t ask, int64_t at, bool* dos_eof) const {
    // Read into the end of out itself, then its CRs taken out.
    const size_t had = out.size();
    out.resize(had + ask);
    ssize_t n;
    do {
      n = pread(fd_, out.data() + had, ask, at);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      out.resize(had);
      return n;
    }
    size_t len = static_cast<size_t>(n);
    const void* eof = memchr(out.data() + had, os::kDosEof, len);
    if (eof) len = static_cast<size_t>(static_cast<const char*>(eof) - (out.data() + had));
    *dos_eof = eof != nullptr;
    out.resize(drop_cr(out, had, had + len));
    return n;
  }

 private:
  const int fd_;
};

class BlockBytes {
 public:
  BlockBytes(std::string_view block, int64_t offset) : block_(block), offset_(offset) {}
  ssize_t append(std::string& out, size_t ask, int64_t at, bool* dos_eof) const {
    const int64_t block_end = offset_ + static_cast<int64_t>(block_.size());
    if (at < offset_ || at >= block_end) return 0;
    const size_t len =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(ask), block_end - at));
    const char* const src = block_.data() + (at - offset_);
    const void* eof = memchr(src, os::kDosEof, len);
    *dos_eof = eof != nullptr;
    append_without_cr(out, src,
                      eof ? static_cast<size_t>(static_cast<const char*>(eof) - src) : len);
    return static_cast<ssize_t>(len);
  }

 private:
  const std::string_view block_;
  const int64_t offset_;
};

// A large article's memory in huge pages where the system offers them:
// taking a fresh page costs more than reading its bytes.
void offer_huge_pages(char* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Where the header ends, as ArticleReader ends it: after its first empty
// line (but an empty first line of the file); npos while it is not in text
// yet. *searched: no empty line begins before it (the search goes on there).
size_t header_end(const std::string& text, int64_t offset, size_t* searched) {
  if (offset != 0 && !text.empty() && text[0] == '\n') return 1;
  const size_t q = text.find("\n\n", *searched);
  if (q != std::string::npos) return q + 2;
  if (text.size() > *searched + 1) *searched = text.size() - 1;
  return q;
}

// An mbox message's text read so far: its From line dropped once it is
// whole; the message's end, the empty line before the next "From " line,
// looked for from *checked on. True when the end was found (out cut there).
bool take_mbox_text(std::string& out, bool* from_line_dropped, size_t* checked) {
  if (!*from_line_dropped) {
    const size_t nl = out.find('\n');
    if (nl == std::string::npos) return false;
    out.erase(0, nl + 1);
    *from_line_dropped = true;
    *checked = 0;
  }
  static constexpr char kNext[] = "\n\nFrom ";
  constexpr size_t kNextLen = sizeof kNext - 1;
  const size_t q = out.find(kNext, *checked > 0 ? *checked - 1 : 0);
  if (q != std::string::npos) {
    out.resize(q + 1);
    return true;
  }
  *checked = out.size() >= kNextLen ? out.size() - kNextLen + 1 : 0;
  return false;
}

// ">From " lines lose one '>', as the mbox reader gives them (runs of up to
// 64 '>').
void unescape_from_lines(std::string& out) {
  size_t w = 0;
  for (size_t r = 0; r < out.size();) {
    const size_t nl = out.find('\n', r);
    const size_t line_end = nl == std::string::npos ? out.size() : nl + 1;
    size_t quotes = 0;
    while (r + quotes < line_end && out[r + quotes] == '>' && quotes <= 64) ++quotes;
    const bool escaped = quotes > 0 && quotes <= 64 && out.compare(r + quotes, 5, "From ") == 0;
    if (escaped) ++r;
    const size_t n = line_end - r;
    if (w != r) memmove(&out[w], &out[r], n);
    w += n;
    r = line_end;
  }
  out.resize(w);
}

}  // namespace

namespace {

template <class Source>
bool article_bytes(const Source& source, int64_t offset, int64_t end, const MailboxLayout& layout,
                   size_t max, std::string& out) {
  const bool mbox = layout.format == MailboxFormat::kMbox;
  const DelimiterLine& dlmt = layout.dlmt;
  bool from_line_dropped = false;
  size_t header = std::string::npos;
  size_t header_searched = 0;
  out.clear();
  if (end < INT64_MAX && end > offset) {
    const auto size =
        static_cast<size_t>(std::min<int64_t>(end - offset, static_cast<int64_t>(max) + 1));
    out.reserve(size);
    offer_huge_pages(out.data(), size);
  }
  const char mark = dlmt.text[0];
  size_t checked = 0;  // no delimiter line starts before it
  size_t want = kFirstRead;
  for (int64_t at = offset; at < end;) {
    const size_t ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), end - at));
    bool dos_eof = false;
    const ssize_t n = source.append(out, ask, at, &dos_eof);
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    want = std::min(want * 2, kLargestRead);
    if (mbox) {
      if (take_mbox_text(out, &from_line_dropped, &checked)) break;
      if (out.size() > max) return false;
      if (dos_eof) break;
      continue;
    }
    // A delimiter line is its byte at the start of a line and a line feed;
    // in the header it is text, as the index reads it.
    while (checked < out.size()) {
      const void* hit = memchr(out.data() + checked, mark, out.size() - checked);
      if (hit == nullptr) {
        checked = out.size();
        break;
      }
      const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - out.data());
      if (q + 1 == out.size()) {
        checked = q;  // its line feed is still to be read
        break;
      }
      if (header == std::string::npos) header = header_end(out, offset, &header_searched);
      if ((q == 0 || out[q - 1] == '\n') && out[q + 1] == '\n' && header != std::string::npos &&
          q >= header) {
        out.resize(q);
        return out.size() <= max;
      }
      checked = q + 1;
    }
    if (out.size() > max) return false;
    if (dos_eof) break;
  }
  if (mbox) {
    if (!from_line_dropped) out.clear();  // a From line alone holds no text
    // The empty line at the end of the file belongs to no message.
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
    unescape_from_lines(out);
  }
  return out.size() <= max;
}

}  // namespace

bool read_article_bytes(int fd, int64_t offset, int64_t end, const MailboxLayout& layout,
                        size_t max, std::string& out) {
  return article_bytes(FileBytes(fd), offset, end, layout, max, out);
}

bool surely_its_own_text(std::string_view raw) {
  if (memchr(raw.data(), os::kDosEof, raw.size()) != nullptr ||
      memchr(raw.data(), 0x1B, raw.size()) != nullptr) {
    return false;
  }
  // The header: lines with no CR but one before their line feed (so they
  // read as in the article's bytes), no field of a Content- name, up to the
  // first empty line, which is not the first.
  constexpr size_t kMostLines = 100;
  size_t pos = 0;
  for (size_t lines = 0;; ++lines) {
    const void* lf = memchr(raw.data() + pos, '\n', raw.size() - pos);
    if (lf == nullptr || lines == kMostLines) return false;
    const size_t next = static_cast<size_t>(static_cast<const char*>(lf) - raw.data()) + 1;
    std::string_view line = raw.substr(pos, next - 1 - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    if (line.empty()) {
      if (pos == 0) return false;
      pos = next;
      break;
    }
    if (is_content_field(line)) return false;
    pos = next;
  }
  // The body: no ISO-2022-JP escape (no ESC at all), and no UTF-8 as its
  // first byte above 0x7F shows: that byte begins no well-formed character.
  // Where a delimiter line ends the text before it, or within it, the text
  // is no UTF-8 either.
  for (size_t i = pos; i < raw.size(); ++i) {
    const auto b = static_cast<uint8_t>(raw[i]);
    if (b < 0x80) continue;
    const size_t len = utf8_length(b);
    if (i + len > raw.size()) return false;
    const std::string_view character = raw.substr(i, len);
    if (character.find('\r') != std::string_view::npos) return false;
    uint32_t cp;
    return !utf8_decode(character.data(), len, &cp);
  }
  return true;
}

bool article_bytes_in_block(std::string_view block, int64_t block_offset, int64_t offset,
                            int64_t end, const MailboxLayout& layout, size_t max,
                            std::string& out) {
  return article_bytes(BlockBytes(block, block_offset), offset, end, layout, max, out);
}

}  // namespace rikkan
