// One article's bytes in memory for the MIME decoder: the one place that
// reads an article whole.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "mailbox/mailbox.h"

namespace rikkan {

namespace {

constexpr size_t kFirstRead = size_t{64} << 10;
constexpr size_t kLargestRead = size_t{1} << 20;

// Appends the block without its carriage returns.
void append_without_cr(const char* p, size_t n, std::string& out) {
  const char* end = p + n;
  while (p < end) {
    const void* cr = memchr(p, '\r', static_cast<size_t>(end - p));
    const char* stop = cr ? static_cast<const char*>(cr) : end;
    out.append(p, static_cast<size_t>(stop - p));
    p = stop + (cr ? 1 : 0);
  }
}

}  // namespace

bool read_article_bytes(int fd, int64_t offset, int64_t end, const DelimiterLine& dlmt, size_t max,
                        std::string& out) {
  out.clear();
  const std::string_view line(dlmt.text, 2);
  std::vector<char> block;
  size_t checked = 0;  // line starts before it hold no delimiter line
  size_t want = kFirstRead;
  for (int64_t at = offset; at < end;) {
    block.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), end - at)));
    const ssize_t n = pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    want = std::min(want * 2, kLargestRead);
    size_t len = static_cast<size_t>(n);
    const void* dos_eof = memchr(block.data(), os::kDosEof, len);
    if (dos_eof) len = static_cast<size_t>(static_cast<const char*>(dos_eof) - block.data());
    append_without_cr(block.data(), len, out);
    // A delimiter line at the start of a line ends the article.
    for (size_t p = checked; p + line.size() <= out.size();) {
      if ((p == 0 || out[p - 1] == '\n') && std::string_view(out).substr(p, line.size()) == line) {
        out.resize(p);
        return out.size() <= max;
      }
      const size_t nl = out.find('\n', p);
      if (nl == std::string::npos) break;
      p = nl + 1;
      checked = p;
    }
    if (out.size() > max) return false;
    if (dos_eof) break;
  }
  return out.size() <= max;
}

}  // namespace rikkan
