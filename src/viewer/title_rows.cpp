// The title texts of a whole mailbox in one pass. The scanning thread only
// tells where each header line begins and ends (TitleBuilder::classify) and
// copies those lines into a batch; the field rules and the row format run on
// the workers. Batches are used in a ring in the order they were filled, so
// the oldest one out is always the next whose rows are due.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "viewer/viewer.h"

namespace rikkan {

namespace {

constexpr size_t kBatchBytes = size_t{256} << 10;  // header lines of a batch, about
constexpr unsigned kMaxWorkers = 3;
// In a batch each header line is a length byte and its bytes (a piece is 1 to
// 255 bytes); a 0 byte ends an article.
constexpr char kArticleEnd = 0;
static_assert(kPieceMax <= 255, "a piece's length takes one byte");

}  // namespace

struct TitleRows::Impl {
  enum class State { kFree, kQueued, kDone };
  struct Batch {
    std::string lines;
    std::string rows;
    int64_t first_number = 1;
    State state = State::kFree;
  };

  Impl(const DelimiterLine& d, bool mime, RowFormat f, RowSink s, int worker_count)
      : dlmt(d), mime_headers(mime), gate(d, false), format(std::move(f)), sink(std::move(s)) {
    // The scanning thread is busy too: the workers take the other cores.
    const unsigned cores = os::usable_cores();
    const unsigned workers = worker_count >= 0 ? static_cast<unsigned>(worker_count)
                                               : std::min(kMaxWorkers, cores > 1 ? cores - 1 : 0);
    batches.resize(workers + 2);
    for (Batch& b : batches) b.lines.reserve(kBatchBytes + kLineBufferSize);
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back([this] { work(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    queued_cv.notify_all();
    for (std::thread& t : threads) t.join();
  }

  // The rows of one batch: the field rules over its header lines.
  void make_rows(Batch& b) {
    TitleBuilder title(dlmt, mime_headers);
    char line[kLineBufferSize];
    int64_t number = b.first_number;
    std::string text;  // one buffer for every article's
    b.rows.clear();
    for (size_t i = 0; i < b.lines.size();) {
      const size_t n = static_cast<uint8_t>(b.lines[i++]);
      if (n == kArticleEnd) {
        text.clear();
        title.append_text(text);
        format(b.rows, number++, text);
        title.clear();
        continue;
      }
      memcpy(line, b.lines.data() + i, n);
      line[n] = '\0';
      title.take_line(line);
      i += n;
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      queued_cv.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      Batch& b = batches[queue.front()];
      queue.pop_front();
      lock.unlock();
      make_rows(b);
      lock.lock();
      b.state = State::kDone;
      done_cv.notify_all();
    }
  }

  void submit(Batch& b) {
    if (threads.empty()) {
      make_rows(b);
      b.state = State::kDone;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      b.state = State::kQueued;
      queue.push_back(static_cast<size_t>(&b - batches.data()));
    }
    queued_cv.notify_one();
  }

  // Waits for the batch's rows, hands them out and frees it.
  void hand_out(Batch& b) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (b.state == State::kFree) return;
      done_cv.wait(lock, [&b] { return b.state == State::kDone; });
    }
    sink(b.rows);
    b.lines.clear();
    b.state = State::kFree;
  }

  // Ends the article: a full batch goes to the workers and the next one is
  // made ready.
  void end_article() {
    Batch& b = batches[filling];
    b.lines += kArticleEnd;
    ++articles;
    gate.clear();
    if (b.lines.size() < kBatchBytes) return;
    submit(b);
    filling = (filling + 1) % batches.size();
    hand_out(batches[filling]);
    batches[filling].first_number = articles + 1;
  }

  void finish() {
    Batch& last = batches[filling];
    if (!last.lines.empty()) submit(last);
    for (size_t k = 1; k <= batches.size(); ++k) hand_out(batches[(filling + k) % batches.size()]);
    batches[filling].first_number = articles + 1;
  }

  const DelimiterLine& dlmt;
  const bool mime_headers;
  TitleBuilder gate;  // only where the header lines are
  RowFormat format;
  RowSink sink;
  std::vector<Batch> batches;
  size_t filling = 0;
  int64_t articles = 0;
  std::mutex mutex;
  std::condition_variable queued_cv, done_cv;
  std::deque<size_t> queue;
  bool stop = false;
  std::vector<std::thread> threads;
};

TitleRows::TitleRows(const DelimiterLine& dlmt, bool mime_headers, RowFormat format, RowSink sink,
                     int workers)
    : impl_(std::make_unique<Impl>(dlmt, mime_headers, std::move(format), std::move(sink),
                                   workers)) {}

TitleRows::~TitleRows() = default;

bool TitleRows::piece(char* piece, size_t n) {
  const TitlePiece kind = impl_->gate.classify(piece, n);
  if (kind == TitlePiece::kLine) {
    std::string& lines = impl_->batches[impl_->filling].lines;
    lines += static_cast<char>(n);
    lines.append(piece, n);
  }
  return kind != TitlePiece::kEnd;
}

void TitleRows::article_end() {
  impl_->end_article();
}

void TitleRows::scan_end() {
  impl_->finish();
}

}  // namespace rikkan
