// The forward search: the block search against the plain definition, at a
// tiny block size and at a large one, on any bytes indexed as a mailbox,
// from any current article, for a short text drawn from the same alphabet.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "support/search_reference.h"

using namespace rikkan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const uint8_t dlmt = fdp.ConsumeBool() ? kDefaultDelimiter : fdp.ConsumeIntegral<uint8_t>();
  const size_t small_block = 1 + fdp.ConsumeIntegralInRange<size_t>(0, 40);
  const uint16_t current_pick = fdp.ConsumeIntegral<uint16_t>();
  const std::string text = fdp.ConsumeRandomLengthString(8);
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::scratch_file("MAIL.TXT");
  fuzz::put_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, "open");
  // One index for the process: a scan truncates it and keeps its blocks, so
  // no run pays for allocating them.
  static ArticleIndex index;
  scan_article_index(fd, dlmt, index, 4096);  // any block size gives the same index
  const int64_t current = current_pick % index.size();
  const DelimiterLine line = make_delimiter_line(dlmt);
  const test::ReferenceFind want = test::reference_search(bytes, index, dlmt, current, text);
  // 4 KiB stands for the normal block size: most inputs fit in one block.
  for (size_t block : {small_block, size_t{4096}}) {
    const SearchResult got = search_articles(fd, index, line, current, text, nullptr, block);
    const std::string what = "text " + fuzz::escaped(text) + " from article " +
                             std::to_string(current) + ", blocks of " + std::to_string(block);
    FUZZ_CHECK(
        got.outcome == (want.article >= 0 ? SearchOutcome::kFound : SearchOutcome::kNotFound),
        what + ": outcome");
    FUZZ_CHECK(got.article == want.article, what + ": article " + std::to_string(got.article) +
                                                ", by definition " + std::to_string(want.article));
    FUZZ_CHECK(got.wrapped == want.wrapped, what + ": wrapped");
  }
  close(fd);
  return 0;
}
