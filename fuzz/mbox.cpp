// The mbox index and the article reader: the block scan, whole, in small
// blocks and in two halves, against the line rule said plainly; the pieces
// the scan gives and the text the reader reads of each message against the
// message text of the same rule.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/mbox_reference.h"

using namespace rikkan;

namespace {

// Collects the scan's pieces into one string per message. The last element is the message still
// open: the list starts with one empty string, article_end() opens the next, and scan_end() drops
// the one left over. Two messages thus go from {""} to {"a", "b", ""} and end as {"a", "b"}.
struct AllPieces : ArticlePieces {
  std::vector<std::string> texts{std::string()};
  bool piece(char* p, size_t n) override {
    FUZZ_CHECK(n >= 1 && n <= kPieceMax && p[n] == '\0', "piece size");
    texts.back().append(p, n);
    return true;
  }
  void article_end() override { texts.emplace_back(); }
  void scan_end() override { texts.pop_back(); }
};

// The size check has to come before the loop, which reads ref.offsets at the index's own
// positions. For an index without messages, last_index must be -1.
void compare(const test::MboxMessages& ref, const IndexScan& scan, const ArticleIndex& index,
             const std::string& what) {
  FUZZ_CHECK(!scan.read_error, what + ": read error");
  FUZZ_CHECK(scan.format == MailboxFormat::kMbox, what + ": format");
  FUZZ_CHECK(index.size() == static_cast<int64_t>(ref.offsets.size()),
             what + ": messages " + std::to_string(index.size()) + ", by the rule " +
                 std::to_string(ref.offsets.size()));
  FUZZ_CHECK(scan.last_index == index.size() - 1, what + ": last index");
  for (int64_t i = 0; i < index.size(); ++i) {
    FUZZ_CHECK(index[i] == ref.offsets[i], what + ": offset of message " + std::to_string(i));
  }
  FUZZ_CHECK(index.text_end() == ref.text_end, what + ": text end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // From 1 to 301, so a block is never empty and many line starts fall across two blocks.
  const size_t small_block = 1 + fdp.ConsumeIntegralInRange<size_t>(0, 300);
  const uint16_t split_share = fdp.ConsumeIntegral<uint16_t>();
  const size_t piece_max = fdp.ConsumeIntegralInRange<size_t>(2, kPieceMax);
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::scratch_file("mbox");
  fuzz::put_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, "open");
  const test::MboxMessages ref = test::reference_mbox(bytes);
  const std::vector<std::string> texts = test::reference_mbox_texts(bytes, ref);
  ArticleIndex index;
  // The scan fills index while the arguments are evaluated; compare() takes index by reference, so
  // it sees the new entries.
  compare(ref, scan_mbox_index(fd, index, 65536), index, "large blocks");
  // Multiplied before dividing, since split_share / 65536 alone would be 0. With 1000 bytes and a
  // share of 32768 the split is at 500; it stays below the size unless the file is empty.
  const int64_t split = static_cast<int64_t>(bytes.size() * split_share / 65536);
  compare(ref, scan_mbox_index_split(fd, index, split, small_block), index,
          "two halves from " + std::to_string(split));
  AllPieces pieces;
  compare(ref, scan_mbox_index(fd, index, small_block, &pieces), index,
          "blocks of " + std::to_string(small_block));
  FUZZ_CHECK(pieces.texts == texts, "the scan's pieces are not the messages' text");
  close(fd);

  static os::TextReader mailbox;
  FUZZ_CHECK(mailbox.open(path), "reopen");
  const MailboxLayout layout(MailboxFormat::kMbox, DelimiterLine{});
  // The offsets are those of the small-block scan, already found equal to the reference.
  for (int64_t i = 0; i < index.size(); ++i) {
    ArticleReader reader(mailbox, layout, index[i]);
    std::string text;
    char piece[kLineBufferSize];
    // A length of 0 ends the message; appending by length keeps zero bytes in the text.
    while (size_t n = reader.read_piece(piece, piece_max)) {
      FUZZ_CHECK(n <= piece_max, "reader piece size");
      text.append(piece, n);
    }
    FUZZ_CHECK(text == texts[i], "the reader's text of message " + std::to_string(i));
  }
  return 0;
}
