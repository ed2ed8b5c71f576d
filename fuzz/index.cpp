// The mailbox index: the block scan, whole and in two halves, against the
// piece-by-piece definition run on an in-memory model of the reader, at the
// normal and at a tiny block size. Every offset lands just after a delimiter
// line and they increase.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;
using rikkan::fuzz::DosModel;

namespace {

struct Reference {
  int64_t last_index = 0;
  int64_t subjects = 0;
  std::vector<int64_t> offsets{0};
};

Reference reference_index(const std::string& bytes, uint8_t dlmt) {
  Reference r;
  DosModel in(bytes);
  bool header = true, complete = false, after_delim = false;
  for (;;) {
    const std::string piece = in.read_piece(kPieceMax);
    if (piece.empty()) break;
    if (header) {
      if (piece[0] == '\n' && complete) {
        header = false;
      } else if (piece.size() >= 8 && starts_with_nocase(piece.c_str(), "Subject:")) {
        ++r.subjects;
      }
    } else if (static_cast<uint8_t>(piece[0]) == dlmt && piece.size() >= 2 && piece[1] == '\n') {
      ++r.last_index;
      r.offsets.push_back(in.tell());
      after_delim = true;
      header = true;
    } else {
      after_delim = false;
    }
    complete = piece.back() == '\n';
  }
  if (after_delim) {
    --r.last_index;
    r.offsets.pop_back();
  }
  return r;
}

void compare(const Reference& ref, const IndexScan& scan, const ArticleIndex& index,
             const char* what) {
  const std::string w = what;
  FUZZ_CHECK(!scan.read_error, w + ": read error");
  FUZZ_CHECK(scan.last_index == ref.last_index,
             w + ": last index " + std::to_string(scan.last_index) + ", piece by piece " +
                 std::to_string(ref.last_index));
  FUZZ_CHECK(scan.subjects == ref.subjects, w + ": subjects " + std::to_string(scan.subjects) +
                                                ", piece by piece " + std::to_string(ref.subjects));
  FUZZ_CHECK(index.size() == static_cast<int64_t>(ref.offsets.size()), w + ": index size");
  for (int64_t i = 0; i < index.size(); ++i) {
    FUZZ_CHECK(index[i] == ref.offsets[i], w + ": offset of article " + std::to_string(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Mostly the default delimiter, sometimes any byte (0x80 and above too).
  const uint8_t pick = fdp.ConsumeIntegral<uint8_t>();
  const uint8_t dlmt = pick < 0xC0 ? kDefaultDelimiter : static_cast<uint8_t>(pick * 7 + 1);
  const size_t small_block = 1 + fdp.ConsumeIntegralInRange<size_t>(0, 300);
  const uint16_t split_share = fdp.ConsumeIntegral<uint16_t>();
  // The whole operation zero-fills a 1 MiB buffer: run it on one input in four.
  const bool whole = fdp.ConsumeIntegral<uint8_t>() < 64;
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::scratch_file("MAIL.TXT");
  fuzz::put_file(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, "open");

  const Reference ref = reference_index(bytes, dlmt);
  // One index for the process: a scan truncates it and keeps its blocks, so
  // no run pays for allocating them.
  static ArticleIndex index;
  // 64 KiB stands for the normal block size: both take any input here in one read.
  compare(ref, scan_article_index(fd, dlmt, index, 65536), index, "large blocks");
  compare(ref, scan_article_index(fd, dlmt, index, small_block), index,
          ("blocks of " + std::to_string(small_block)).c_str());
  // In two halves, split anywhere.
  const int64_t split = static_cast<int64_t>(bytes.size() * split_share / 65536);
  compare(ref, scan_article_index_split(fd, dlmt, index, split, small_block), index,
          ("two halves from " + std::to_string(split)).c_str());
  close(fd);

  // Offsets increase and each follows a delimiter line (CRs may stand between
  // its two bytes).
  for (int64_t i = 1; i < index.size(); ++i) {
    FUZZ_CHECK(index[i] > index[i - 1], "offsets do not increase");
    int64_t at = index[i] - 1;
    FUZZ_CHECK(at >= 0 && bytes[at] == '\n', "offset not after a line feed");
    --at;
    while (at >= 0 && bytes[at] == '\r') --at;
    FUZZ_CHECK(at >= 0 && static_cast<uint8_t>(bytes[at]) == dlmt,
               "offset not after a delimiter line");
  }

  // The whole operation with its messages: consistent exactly when the counts agree.
  if (!whole) return 0;
  // Kept from run to run: open() then reuses its buffer.
  static os::TextReader mailbox;
  FUZZ_CHECK(mailbox.open(path), "reopen");
  const Outcome result = build_article_index(mailbox, make_delimiter_line(dlmt), index);
  if (ref.subjects == 0) {
    FUZZ_CHECK(result.kind() == Outcome::Kind::kNothing && result.messages().size() == 1 &&
                   result.messages()[0].bell,
               "no article not reported");
  } else if (ref.subjects - 1 != ref.last_index) {
    FUZZ_CHECK(result.kind() == Outcome::Kind::kFailed, "inconsistency not reported");
  } else {
    FUZZ_CHECK(result.ok(), "consistent mailbox refused");
  }
  return 0;
}
