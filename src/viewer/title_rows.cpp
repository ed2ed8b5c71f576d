// The title rows of a whole mailbox in one pass. The mailbox is scanned in
// parts on worker threads (see PartReaders); each part's pieces go to a
// PartRows on the same thread, which makes the rows of the part's articles
// without their numbers. The numbers, known only once the parts before are
// counted, are put in front as the parts are handed out in order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "viewer/viewer.h"

namespace rikkan {

namespace {

// The rows of one part, one after another, and their lengths.
class PartRows : public ArticlePieces {
 public:
  // rows_bytes: the room the rows of a part are expected to take, kept from
  // the start so that they are not copied as they grow.
  PartRows(bool mime_headers, const TitleRows::RowText& row_text, size_t rows_bytes = 0)
      : title_(mime_headers), row_text_(row_text) {
    rows_.reserve(rows_bytes);
    lengths_.reserve(rows_bytes / 64);
  }

  bool piece(char* piece, size_t n) override {
    const TitlePiece kind = title_.classify(piece, n);
    if (kind == TitlePiece::kLine) title_.take_line(piece, n);
    return kind != TitlePiece::kEnd;
  }

  void article_end() override {
    char text[TitleBuilder::kTextRoom];
    const size_t n = title_.copy_text(text);
    const size_t at = rows_.size();
    row_text_(rows_, text, n);
    lengths_.push_back(static_cast<uint32_t>(rows_.size() - at));
    title_.clear();
  }

  void scan_end() override {}

  // Appends the rows numbered from first on to out, each after its number.
  void hand_out(std::string& out, int64_t first, const TitleRows::RowNumber& number) {
    const char* row = rows_.data();
    for (const uint32_t n : lengths_) {
      number(out, first++);
      out.append(row, n);
      row += n;
    }
    rows_.clear();
    lengths_.clear();
  }

 private:
  TitleBuilder title_;
  const TitleRows::RowText& row_text_;
  std::string rows_;
  std::vector<uint32_t> lengths_;
};

}  // namespace

struct TitleRows::Impl {
  Impl(bool mime, RowText t, RowNumber n, RowSink s, int worker_count, int64_t part)
      : mime_headers(mime),
        text(std::move(t)),
        number(std::move(n)),
        sink(std::move(s)),
        part_bytes(std::max<int64_t>(part, 1)),
        whole(std::make_unique<PartRows>(mime, text)) {
    const unsigned cores = os::usable_cores();
    workers = worker_count >= 0 ? static_cast<unsigned>(worker_count)
                                : std::min(kMaxListWorkers, cores > 1 ? cores : 0);
  }

  const bool mime_headers;
  RowText text;
  RowNumber number;
  RowSink sink;
  const int64_t part_bytes;
  unsigned workers = 0;
  bool parts_taken = false;              // the scan read the mailbox in parts
  std::unique_ptr<ArticlePieces> whole;  // the rows when the mailbox is scanned in one piece
  std::string out;
};

TitleRows::TitleRows(bool mime_headers, RowText text, RowNumber number, RowSink sink, int workers,
                     int64_t part_bytes)
    : impl_(std::make_unique<Impl>(mime_headers, std::move(text), std::move(number),
                                   std::move(sink), workers, part_bytes)) {}

TitleRows::~TitleRows() = default;

bool TitleRows::piece(char* piece, size_t n) {
  return impl_->whole->piece(piece, n);
}

void TitleRows::article_end() {
  impl_->whole->article_end();
}

void TitleRows::scan_end() {
  // A scan that took the parts handed them out as they came; one that fed
  // this reader whole (an mbox's) has its rows handed out here.
  if (impl_->parts_taken) return;
  hand_out(*impl_->whole, 1);
}

PartReaders* TitleRows::parts() {
  impl_->parts_taken = impl_->workers > 0;
  return impl_->parts_taken ? this : nullptr;
}

std::unique_ptr<ArticlePieces> TitleRows::reader() {
  // About a row of 80 bytes for 1 KB of mail, with room to spare.
  const auto rows_bytes = static_cast<size_t>(impl_->part_bytes / 8);
  return std::make_unique<PartRows>(impl_->mime_headers, impl_->text, rows_bytes);
}

void TitleRows::hand_out(ArticlePieces& reader, int64_t first_article) {
  impl_->out.clear();
  static_cast<PartRows&>(reader).hand_out(impl_->out, first_article, impl_->number);
  if (!impl_->out.empty()) impl_->sink(impl_->out);
}

unsigned TitleRows::threads() const {
  return impl_->workers;
}

int64_t TitleRows::part_bytes() const {
  return impl_->part_bytes;
}

}  // namespace rikkan
