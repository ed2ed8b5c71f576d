// The reading that the index scans of both mailbox formats share (index.cpp,
// mbox.cpp): a range of the file in large blocks, each handed whole to a
// scanner, and a scan in two halves, the second on a thread of its own. A
// scanner is any type with
//   bool scan(const uint8_t* buf, size_t n, int64_t base);
// that takes buf[0..n) (no 0x1A in it) lying at raw offset base, and returns
// false where the text ends for it. It is called once a block, never per byte.
#ifndef RIKKAN_MAILBOX_BLOCK_SCAN_H
#define RIKKAN_MAILBOX_BLOCK_SCAN_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "os/os.h"

namespace rikkan::block_scan {

struct RangeScan {
  int64_t end = 0;  // where the scan stopped
  bool read_error = false;
  bool text_ended = false;  // at a 0x1A, or where the scanner said the text ends
};

// Scans fd from offset from up to offset to (or its end) in blocks, until
// *stop is set; the buffer is no larger than the expected bytes need. A
// buffer given is used (and kept) instead of one of its own.
template <class Scanner>
RangeScan scan_range(int fd, Scanner& scanner, int64_t from, int64_t to, size_t block_size,
                     int64_t expected = INT64_MAX, const std::atomic<bool>* stop = nullptr,
                     std::vector<uint8_t>* buffer = nullptr) {
  std::vector<uint8_t> own;
  std::vector<uint8_t>& buf = buffer ? *buffer : own;
  buf.resize(static_cast<size_t>(
      std::clamp<int64_t>(std::min(to, expected) - from, 1, static_cast<int64_t>(block_size))));
  block_size = buf.size();
  RangeScan r;
  r.end = from;
  while (r.end < to && !(stop && stop->load(std::memory_order_relaxed))) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - r.end, block_size));
    const ssize_t got = pread(fd, buf.data(), want, r.end);
    if (got < 0) {
      if (errno == EINTR) continue;
      r.read_error = true;
      break;
    }
    if (got == 0) break;
    const size_t n = static_cast<size_t>(got);
    const void* eof = memchr(buf.data(), os::kDosEof, n);
    const size_t limit = eof ? static_cast<const uint8_t*>(eof) - buf.data() : n;
    const bool goes_on = scanner.scan(buf.data(), limit, r.end);
    r.end += static_cast<int64_t>(limit);
    if (eof || !goes_on) {
      r.text_ended = true;
      break;
    }
  }
  return r;
}

// The file's size, or INT64_MAX when unknown.
inline int64_t size_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : INT64_MAX;
}

// What a scan in two halves came to.
struct Halves {
  // The second half's scan is kept: first scanned [0, start) and stands
  // where second began.
  bool joined = false;
  RangeScan first;   // joined: first's scan of [0, start); else all that first scanned
  RangeScan second;  // joined only: second's scan from start on
};

// Scans fd in two halves: second from start to the end on a thread of its
// own while first scans [0, start). When the first half ends early, or
// agrees() (asked of first at start) says the guess of the state at start
// was wrong, second's scan is stopped and first goes on alone, as it does
// when no thread is to be had.
template <class Scanner, class Agrees>
Halves scan_in_halves(int fd, Scanner& first, Scanner& second, int64_t start, size_t block_size,
                      int64_t size, Agrees agrees) {
  Halves h;
  std::atomic<bool> stop{false};
  std::thread helper;
  try {
    helper = std::thread(
        [&] { h.second = scan_range(fd, second, start, INT64_MAX, block_size, size, &stop); });
  } catch (const std::system_error&) {
    h.first = scan_range(fd, first, 0, INT64_MAX, block_size, size);
    return h;
  }
  const RangeScan r = scan_range(fd, first, 0, start, block_size);
  const bool ended_early = r.read_error || r.text_ended || r.end < start;
  const bool agreed = !ended_early && agrees();
  if (!agreed) stop = true;
  helper.join();
  if (ended_early) {
    h.first = r;
  } else if (!agreed) {
    h.first = scan_range(fd, first, start, INT64_MAX, block_size, size);
  } else {
    h.joined = true;
    h.first = r;
  }
  return h;
}

}  // namespace rikkan::block_scan

#endif  // RIKKAN_MAILBOX_BLOCK_SCAN_H
