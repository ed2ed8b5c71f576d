// DOS text files: the buffered reader with its pieces and push-back, and the
// writer that turns LF into CR LF.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "os/os.h"

namespace rikkan::os {

namespace {

// Large enough that reading a file a short piece at a time costs one system
// call every many thousand pieces.
constexpr size_t kReadBlock = 128 * 1024;
constexpr size_t kWriteBlock = 64 * 1024;

}  // namespace

TextReader::~TextReader() {
  close();
}

TextReader::TextReader(TextReader&& other) noexcept {
  *this = std::move(other);
}

TextReader& TextReader::operator=(TextReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    buf_ = std::move(other.buf_);
    buf_start_ = other.buf_start_;
    pos_ = other.pos_;
    len_ = other.len_;
    last_byte_at_ = other.last_byte_at_;
    at_eof_ = other.at_eof_;
    error_ = other.error_;
    other.fd_ = -1;
    other.pos_ = other.len_ = 0;
  }
  return *this;
}

bool TextReader::open(const std::string& path) {
  close();
  // O_NONBLOCK only for the open itself: a FIFO without a writer must not
  // hang the program; reading it then meets the end at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  // Left uninitialised: only the bytes read are ever looked at.
  if (!buf_) buf_.reset(new uint8_t[kReadBlock]);
  buf_start_ = 0;
  pos_ = len_ = 0;
  last_byte_at_ = -1;
  at_eof_ = false;
  error_ = false;
  return true;
}

void TextReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = len_ = 0;
  buf_start_ = 0;
  last_byte_at_ = -1;
  at_eof_ = false;
  error_ = false;
}

// Moves the window to the bytes after the current ones. False at the real end
// of the file or after a read error (then error_ is set).
bool TextReader::fill() {
  if (fd_ < 0) return false;
  buf_start_ += static_cast<int64_t>(len_);
  pos_ = len_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf_.get(), kReadBlock);
    if (n > 0) {
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = true;
    return false;
  }
}

size_t TextReader::read_piece(char* buf, size_t max) {
  size_t n = 0;
  bool line_end = false;
  while (n < max && !at_eof_ && !line_end) {
    if (pos_ == len_ && !fill()) {
      at_eof_ = true;
      break;
    }
    const uint8_t* p = buf_.get() + pos_;
    size_t window = std::min(len_ - pos_, max - n);
    // The run to copy ends at the first CR or 0x1A, or just after a line feed.
    size_t run = window;
    if (const void* lf = memchr(p, '\n', window)) {
      run = static_cast<const uint8_t*>(lf) - p + 1;
    }
    size_t copy = run;
    if (const void* cr = memchr(p, '\r', copy)) copy = static_cast<const uint8_t*>(cr) - p;
    bool dos_eof = false;
    if (const void* sub = memchr(p, kDosEof, copy)) {
      copy = static_cast<const uint8_t*>(sub) - p;
      dos_eof = true;
    }
    std::memcpy(buf + n, p, copy);
    n += copy;
    pos_ += copy;
    if (copy > 0) last_byte_at_ = buf_start_ + static_cast<int64_t>(pos_) - 1;
    if (dos_eof) {
      at_eof_ = true;
    } else if (copy < run) {
      ++pos_;  // a CR, dropped
    } else if (copy > 0 && buf[n - 1] == '\n') {
      line_end = true;
    }
  }
  buf[n] = '\0';
  if (n == 0) last_byte_at_ = -1;
  return n;
}

int TextReader::get_byte() {
  while (!at_eof_) {
    if (pos_ == len_ && !fill()) break;
    uint8_t b = buf_[pos_];
    if (b == '\r') {
      ++pos_;
      continue;
    }
    if (b == kDosEof) break;
    last_byte_at_ = buf_start_ + static_cast<int64_t>(pos_);
    ++pos_;
    return b;
  }
  at_eof_ = true;
  last_byte_at_ = -1;
  return -1;
}

bool TextReader::read_line(std::string& line) {
  char piece[4096];  // any size reads the same line; this one reads it in few calls
  line.clear();
  while (size_t n = read_piece(piece, sizeof piece - 1)) {
    line.append(piece, n);
    if (piece[n - 1] == '\n') break;
  }
  return !line.empty();
}

void TextReader::unget_byte() {
  if (last_byte_at_ < 0) return;
  int64_t at = last_byte_at_;
  seek(at);
}

bool TextReader::skip_line() {
  last_byte_at_ = -1;
  while (!at_eof_) {
    if (pos_ == len_ && !fill()) break;
    const uint8_t* p = buf_.get() + pos_;
    const size_t window = len_ - pos_;
    const void* lf = memchr(p, '\n', window);
    const size_t run = lf ? static_cast<const uint8_t*>(lf) - p + 1 : window;
    if (memchr(p, kDosEof, run)) {
      pos_ += static_cast<const uint8_t*>(memchr(p, kDosEof, run)) - p;
      break;
    }
    pos_ += run;
    if (lf) return true;
  }
  at_eof_ = true;
  return false;
}

size_t TextReader::peek(char* out, size_t n) {
  if (fd_ < 0) return 0;
  const size_t held = std::min(len_ - pos_, n);
  std::memcpy(out, buf_.get() + pos_, held);
  if (held == n) return n;
  // Past the window: read beside it, leaving the window as it is.
  size_t got = held;
  const int64_t at = tell() + static_cast<int64_t>(held);
  while (got < n) {
    const ssize_t r = ::pread(fd_, out + got, n - got, at + static_cast<int64_t>(got - held));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

int64_t TextReader::tell() const {
  return buf_start_ + static_cast<int64_t>(pos_);
}

bool TextReader::seek(int64_t raw_offset) {
  if (fd_ < 0 || raw_offset < 0) {
    errno = EINVAL;
    return false;
  }
  last_byte_at_ = -1;
  at_eof_ = false;
  if (raw_offset >= buf_start_ && raw_offset <= buf_start_ + static_cast<int64_t>(len_)) {
    pos_ = static_cast<size_t>(raw_offset - buf_start_);
    return true;
  }
  if (lseek(fd_, raw_offset, SEEK_SET) < 0) return false;
  buf_start_ = raw_offset;
  pos_ = len_ = 0;
  return true;
}

TextWriter::~TextWriter() {
  close();
}

void TextWriter::attach(int fd, bool text_mode) {
  close();
  fd_ = fd;
  text_ = text_mode;
  hold_ = false;
  failed_ = false;
  errno_ = 0;
  written_ = 0;
  pending_.clear();
}

void TextWriter::write(const char* data, size_t n) {
  if (fd_ < 0 || failed_) return;
  if (!text_) {
    pending_.append(data, n);
    written_ += static_cast<int64_t>(n);
  } else {
    const char* end = data + n;
    while (data < end) {
      const char* lf = static_cast<const char*>(memchr(data, '\n', end - data));
      const char* stop = lf ? lf : end;
      pending_.append(data, stop - data);
      written_ += stop - data;
      if (!lf) break;
      pending_.append("\r\n", 2);
      written_ += 2;
      data = lf + 1;
    }
  }
  if (!hold_ && pending_.size() >= kWriteBlock) flush();
}

void TextWriter::puts(const char* s) {
  write(s, std::strlen(s));
}

bool TextWriter::flush() {
  if (failed_) {
    pending_.clear();
    return false;
  }
  size_t done = 0;
  while (done < pending_.size() && fd_ >= 0) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      errno_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  pending_.clear();
  if (failed_) errno = errno_;
  return !failed_;
}

bool TextWriter::sync() {
  if (!flush()) return false;
  if (fd_ >= 0 && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    failed_ = true;
    errno_ = errno;
  }
  if (failed_) errno = errno_;
  return !failed_;
}

std::string TextWriter::take_held() {
  std::string held;
  held.swap(pending_);
  return held;
}

bool TextWriter::close() {
  if (fd_ < 0) {
    if (failed_) errno = errno_;
    return !failed_;
  }
  flush();
  if (::close(fd_) != 0 && !failed_ && errno != EINTR) {
    failed_ = true;
    errno_ = errno;
  }
  fd_ = -1;
  if (failed_) errno = errno_;
  return !failed_;
}

bool create_text_file(TextWriter& out, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  out.attach(fd, true);
  return true;
}

}  // namespace rikkan::os
