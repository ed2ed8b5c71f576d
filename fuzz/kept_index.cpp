// The kept index: a mailbox (with delimiter lines, or an mbox) is indexed and its index kept, then
// the mailbox or the kept file is changed and the mailbox indexed again. Mail appended, a mailbox
// rewritten or cut short, a kept file cut short: the second index is exactly a plain scan's. A kept
// file with any bytes changed (its sum made right again, so that the reader's checks behind it are
// reached): never a crash, and an index taken from it still holds offsets from 0 that increase
// within the text.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fuzz_support.h"

using namespace rikkan;

namespace {

struct Result {
  IndexScan scan;
  std::vector<int64_t> offsets;
  int64_t text_end = 0;
};

Result result_of(const IndexScan& scan, const ArticleIndex& index) {
  Result r{scan, {}, index.text_end()};
  for (int64_t i = 0; i < index.size(); ++i) r.offsets.push_back(index[i]);
  return r;
}

Result plain_scan(const std::string& path, const MailboxLayout& layout) {
  const int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, "open");
  static ArticleIndex index;  // a scan keeps its blocks
  const IndexScan scan = scan_mailbox_index(fd, layout, index, 97);
  close(fd);
  return result_of(scan, index);
}

Result kept_scan(const std::string& cache, const std::string& path, const MailboxLayout& layout,
                 KeptIndexUse* use) {
  const int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, "open");
  static ArticleIndex index;  // a scan keeps its blocks
  KeptIndex kept(cache, path, KeptIndexOptions{0, false});
  const IndexScan scan = kept.scan(fd, layout, index);
  kept.save(index, false);
  *use = kept.use();
  close(fd);
  return result_of(scan, index);
}

void check_same(const Result& a, const Result& b, const char* what) {
  const std::string w = what;
  FUZZ_CHECK(a.scan.last_index == b.scan.last_index, w + ": last index");
  FUZZ_CHECK(a.scan.subjects == b.scan.subjects, w + ": subjects");
  FUZZ_CHECK(a.scan.read_error == b.scan.read_error, w + ": read error");
  FUZZ_CHECK(a.offsets == b.offsets, w + ": offsets");
  FUZZ_CHECK(a.text_end == b.text_end, w + ": text end");
}

enum Change : uint8_t { kNothing, kAppend, kRewrite, kShorter, kCutKept, kSpoilKept, kChanges };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const uint8_t dlmt = fdp.ConsumeBool() ? kDefaultDelimiter : fdp.ConsumeIntegral<uint8_t>();
  const bool mbox = fdp.ConsumeBool();
  const MailboxLayout layout(mbox ? MailboxFormat::kMbox : MailboxFormat::kDelimiter,
                             make_delimiter_line(dlmt));
  const Change change = static_cast<Change>(fdp.ConsumeIntegralInRange<uint8_t>(0, kChanges - 1));
  const std::string old_text = fdp.ConsumeRandomLengthString(4096);
  const std::string more = fdp.ConsumeRandomLengthString(4096);

  const std::string cache = fuzz::scratch_file("cache/");
  const std::string path = fuzz::scratch_file("MAIL.TXT");
  unlink(path.c_str());
  fuzz::put_file(path, old_text);
  const std::string kept_path = KeptIndex(cache, path).file_path();
  unlink(kept_path.c_str());
  KeptIndexUse use;
  check_same(kept_scan(cache, path, layout, &use), plain_scan(path, layout), "first start");
  FUZZ_CHECK(use == KeptIndexUse::kRebuilt, "first start not a whole scan");

  switch (change) {
    case kNothing:
      break;
    case kAppend: {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      FUZZ_CHECK(
          fd >= 0 && write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size()),
          "append");
      close(fd);
      break;
    }
    case kRewrite: {
      // The same size, other bytes; the times show the change.
      std::string text = more.substr(0, old_text.size());
      text.resize(old_text.size(), '\n');
      struct stat st;
      FUZZ_CHECK(stat(path.c_str(), &st) == 0, "stat");
      const int fd = open(path.c_str(), O_WRONLY);
      FUZZ_CHECK(
          fd >= 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
          "rewrite");
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      times[1].tv_sec += 1;
      futimens(fd, times);
      close(fd);
      break;
    }
    case kShorter:
      FUZZ_CHECK(truncate(path.c_str(), static_cast<off_t>(old_text.size() * more.size() /
                                                           (more.size() + 1))) == 0,
                 "truncate");
      break;
    case kCutKept:
    case kSpoilKept: {
      std::string bytes = fuzz::get_file(kept_path);
      if (bytes.size() < 16) break;
      if (change == kCutKept) {
        bytes.resize(more.size() % bytes.size());
      } else {
        // Pairs of (position, byte) from the input's second text.
        for (size_t i = 0; i + 2 < more.size(); i += 3) {
          const size_t at =
              (static_cast<uint8_t>(more[i]) << 8 | static_cast<uint8_t>(more[i + 1])) %
              (bytes.size() - 8);
          bytes[at] = more[i + 2];
        }
        const uint64_t sum =
            kept_index_checksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8);
        memcpy(&bytes[bytes.size() - 8], &sum, 8);
      }
      fuzz::put_file(kept_path, bytes);
      break;
    }
    case kChanges:
      break;
  }

  const Result second = kept_scan(cache, path, layout, &use);
  const Result plain = plain_scan(path, layout);
  // A spoilt file that passed every check is taken: only a wrong offset
  // that no sample meets could come of it.
  const bool trusted_spoilt = change == kSpoilKept && use != KeptIndexUse::kRebuilt;
  if (!trusted_spoilt) check_same(second, plain, "second start");
  // An mbox without a message keeps no index.
  if (change == kNothing && !(mbox && plain.offsets.empty())) {
    FUZZ_CHECK(use == KeptIndexUse::kWhole, "unchanged, not taken whole");
  }
  if (change == kRewrite || change == kShorter || change == kCutKept) {
    FUZZ_CHECK(use == KeptIndexUse::kRebuilt || old_text.empty(), "a changed file was trusted");
  }
  // A delimiter mailbox's first article begins at 0, an mbox's first From
  // line anywhere.
  if (!mbox) FUZZ_CHECK(!second.offsets.empty() && second.offsets[0] == 0, "offset 0");
  if (mbox && !second.offsets.empty()) FUZZ_CHECK(second.offsets[0] >= 0, "a negative offset");
  for (size_t i = 1; i < second.offsets.size(); ++i) {
    FUZZ_CHECK(second.offsets[i] > second.offsets[i - 1], "offsets do not increase");
    FUZZ_CHECK(second.offsets[i] <= second.text_end, "an offset past the text");
  }
  // What was written anew fits the mailbox as it is now.
  if (second.scan.read_error || trusted_spoilt) return 0;
  const Result third = kept_scan(cache, path, layout, &use);
  check_same(third, plain, "third start");
  return 0;
}
