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

using namespace rikkan;

namespace {

bool all_cr(const std::string& s) {
  return s.find_first_not_of('\r') == std::string::npos;
}

bool field_line(const std::string& s) {
  size_t k = 0;
  while (k < s.size() && k < 127 && s[k] > ' ' && s[k] < 0x7F && s[k] != ':') ++k;
  return k > 0 && k < s.size() && s[k] == ':';
}

struct Reference {
  std::vector<int64_t> offsets;
  int64_t text_end = 0;
  std::vector<std::string> texts;
};

Reference reference_mbox(const std::string& bytes) {
  const std::string text = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::pair<int64_t, std::string>> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    lines.emplace_back(static_cast<int64_t>(at), text.substr(at, end - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  Reference r;
  r.text_end = static_cast<int64_t>(text.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].second.compare(0, 5, "From ") != 0 || (k > 0 && !all_cr(lines[k - 1].second))) {
      continue;
    }
    if (k + 1 == lines.size() || !field_line(lines[k + 1].second)) {
      r.text_end = lines[k].first;
      break;
    }
    r.offsets.push_back(lines[k].first);
  }
  for (size_t i = 0; i < r.offsets.size(); ++i) {
    const int64_t end = i + 1 < r.offsets.size() ? r.offsets[i + 1] : r.text_end;
    std::string raw = text.substr(r.offsets[i], end - r.offsets[i]);
    const size_t first_lf = raw.find('\n');
    raw.erase(0, first_lf == std::string::npos ? raw.size() : first_lf + 1);
    std::vector<std::string> ls;
    for (size_t at = 0; at < raw.size();) {
      const size_t lf = raw.find('\n', at);
      ls.push_back(raw.substr(at, lf == std::string::npos ? std::string::npos : lf - at + 1));
      at = lf == std::string::npos ? raw.size() : lf + 1;
    }
    if (!ls.empty() && ls.back().back() == '\n' &&
        all_cr(ls.back().substr(0, ls.back().size() - 1))) {
      ls.pop_back();
    }
    std::string t;
    for (std::string line : ls) {
      const size_t quotes = line.find_first_not_of('>');
      if (quotes != std::string::npos && quotes > 0 && quotes <= 64 &&
          line.compare(quotes, 5, "From ") == 0) {
        line.erase(0, 1);
      }
      for (char c : line) {
        if (c != '\r') t += c;
      }
    }
    r.texts.push_back(t);
  }
  return r;
}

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

void compare(const Reference& ref, const IndexScan& scan, const ArticleIndex& index,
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
  const size_t small_block = 1 + fdp.ConsumeIntegralInRange<size_t>(0, 300);
  const uint16_t split_share = fdp.ConsumeIntegral<uint16_t>();
  const size_t piece_max = fdp.ConsumeIntegralInRange<size_t>(2, kPieceMax);
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::scratch_file("mbox");
  fuzz::put_file(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0, "open");
  const Reference ref = reference_mbox(bytes);
  ArticleIndex index;
  compare(ref, scan_mbox_index(fd, index, 65536), index, "large blocks");
  const int64_t split = static_cast<int64_t>(bytes.size() * split_share / 65536);
  compare(ref, scan_mbox_index_split(fd, index, split, small_block), index,
          "two halves from " + std::to_string(split));
  AllPieces pieces;
  compare(ref, scan_mbox_index(fd, index, small_block, &pieces), index,
          "blocks of " + std::to_string(small_block));
  FUZZ_CHECK(pieces.texts == ref.texts, "the scan's pieces are not the messages' text");
  close(fd);

  static os::TextReader mailbox;
  FUZZ_CHECK(mailbox.open(path), "reopen");
  const MailboxLayout layout(MailboxFormat::kMbox, DelimiterLine{});
  for (int64_t i = 0; i < index.size(); ++i) {
    ArticleReader reader(mailbox, layout, index[i]);
    std::string text;
    char piece[kLineBufferSize];
    while (size_t n = reader.read_piece(piece, piece_max)) {
      FUZZ_CHECK(n <= piece_max, "reader piece size");
      text.append(piece, n);
    }
    FUZZ_CHECK(text == ref.texts[i], "the reader's text of message " + std::to_string(i));
  }
  return 0;
}
