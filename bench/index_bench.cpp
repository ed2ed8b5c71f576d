// Times the mailbox index against `wc -l` on the same large generated
// mailbox (Shift-JIS, CR LF, some very long lines), both with the file in the
// page cache, and reports the index's memory.
//
// Usage: index_bench [MEGABYTES]   (default 300; the file goes into $TMPDIR)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "mailbox/mailbox.h"

// Generates a mailbox in a temporary directory, then in five rounds times a spawned `wc -l` and an
// in-process index build on it, keeping the best of each. Generator appends whole articles to a
// string, which main writes out in chunks and clears. The peak-memory counter is reset after the
// file is written and read once, and before the first index is built, so the order of the steps in
// main matters to the memory figure. The temporary directory is removed after the results are
// printed.
extern char** environ;

namespace {

// Picked by random index, so adding, removing or reordering entries changes the mailbox generated
// from a given seed.
const char* const kWords[] = {"本日は",
                              "晴天なり。",
                              "メールの",
                              "返信を",
                              "お願いします。",
                              "会議の",
                              "資料を",
                              "添付しました",
                              "ご確認ください。",
                              "よろしく",
                              "お願いいたします。",
                              "来週の",
                              "予定は",
                              "未定です。",
                              "Hello, ",
                              "world. ",
                              "The quick brown fox ",
                              "jumps over ",
                              "the lazy dog. ",
                              "１２３４５",
                              "ｶﾀｶﾅ",
                              "漢字かな交じり文",
                              "、",
                              "。"};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // length is a minimum in bytes, without the CR LF. Words are appended whole, so no multi-byte
  // character is cut: for a length of 10, "Hello, " (7 bytes) twice gives 14.
  void line(std::string& out, size_t length) {
    size_t start = out.size();
    while (out.size() - start < length) out += kWords[rng_() % std::size(kWords)];
    out += "\r\n";
  }

  // The headers depend only on n, while the rest draws on rng_, so the order of the draws is part
  // of what makes a run repeatable.
  void article(std::string& out, long n) {
    char buf[160];
    snprintf(buf, sizeof buf, "From: Taro Yamada <taro%ld@example.jp>\r\n", n % 97);
    out += buf;
    snprintf(buf, sizeof buf, "Subject: 件名 %ld のお知らせ\r\n", n);
    out += buf;
    // Keeps the day within 1 to 28: n = 27 gives 28, n = 28 gives 1.
    snprintf(buf, sizeof buf, "Date: Tue, %ld May 1999 12:34:56 +0900\r\n", n % 28 + 1);
    out += buf;
    snprintf(buf, sizeof buf, "Message-ID: <%ld.rikkan@example.jp>\r\n", n);
    out += buf;
    if (rng_() % 4 == 0) {
      out += "References:";
      // Twelve identifiers of 35 bytes each after the 11 of the name make a header line of 431
      // bytes.
      for (int i = 0; i < 12; ++i) out += " <0123456789.abcdefghij@example.jp>";
      out += "\r\n";
    }
    out += "\r\n";
    const int lines = 10 + static_cast<int>(rng_() % 40);
    for (int i = 0; i < lines; ++i) {
      // Of 100 values, 0 to 4 give an empty line, 5 to 7 a long one of at least 300 to 3299 bytes,
      // and the other 92 one of at least 10 to 75.
      uint32_t r = rng_() % 100;
      if (r < 5) {
        out += "\r\n";
      } else if (r < 8) {
        line(out, 300 + rng_() % 3000);  // a long line: several pieces
      } else {
        line(out, 10 + rng_() % 66);
      }
    }
    // The byte must match the one main passes to make_delimiter_line, or the index would not find
    // where articles end.
    out += "\x18\r\n";
  }

 private:
  // The standard fixes this engine's sequence, and the code takes plain remainders instead of
  // library distributions, whose results may differ between implementations.
  std::mt19937 rng_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double time_wc(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child only, so the benchmark's own standard output is untouched.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
  // The clock covers starting the process and waiting for its end, not just the counting.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    fprintf(stderr, "cannot run wc\n");
    exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  double t = seconds_since(t0);
  posix_spawn_file_actions_destroy(&actions);
  return t;
}

// Peak resident memory (VmHWM); reset_peak_rss makes it start again from
// the current size, so that memory freed earlier does not hide the index's.
long peak_rss_kib() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  fclose(f);
  return kib;
}

bool reset_peak_rss() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = fputs("5", f) >= 0;
  // fclose comes first so that the file is closed even after a failed write. The text is buffered,
  // so a refusal by the kernel may show only here.
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rikkan;
  const long megabytes = argc > 1 ? atol(argv[1]) : 300;
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so dir holds the real
  // name only after that call.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/rikkan-bench-XXXXXX";
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    return 1;
  }
  const std::string path = dir + "/MAIL.TXT";

  // Written a few megabytes at a time, so that the peak memory before the
  // index is built stays small.
  long articles = 0;
  {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
      perror(path.c_str());
      return 1;
    }
    Generator gen(20261220);
    std::string chunk;
    const long long target = megabytes * 1024LL * 1024LL;
    long long written = 0;
    // Each chunk is at least 4 MiB of whole articles, so the file ends at or a little above the
    // target: 300 MB takes at most 75 chunks.
    while (written < target) {
      chunk.clear();
      while (chunk.size() < (4u << 20)) gen.article(chunk, ++articles);
      fwrite(chunk.data(), 1, chunk.size(), f);
      written += static_cast<long long>(chunk.size());
    }
    if (fclose(f) != 0) {
      perror(path.c_str());
      return 1;
    }
    printf("mailbox: %lld bytes, %ld articles\n", written, articles);
  }

  HeadlessBackend keys;
  Console con(keys);
  const DelimiterLine dlmt = make_delimiter_line(0x18);
  time_wc(path);  // brings the file into the page cache

  if (!reset_peak_rss()) fprintf(stderr, "cannot reset the peak RSS: memory figure too high\n");
  const long rss_before = peak_rss_kib();
  double best_index = 1e9, best_wc = 1e9;
  int64_t indexed = 0;
  for (int round = 0; round < 5; ++round) {
    best_wc = std::min(best_wc, time_wc(path));
    // Reader and index are new in each round, so every build starts from nothing; opening the file
    // is not timed.
    os::TextReader mailbox;
    if (!mailbox.open(path)) {
      perror(path.c_str());
      return 1;
    }
    ArticleIndex index;
    auto t0 = std::chrono::steady_clock::now();
    IndexResult r = build_article_index(mailbox, dlmt, index, con);
    best_index = std::min(best_index, seconds_since(t0));
    if (r != IndexResult::kOk) {
      fprintf(stderr, "the generated mailbox did not index: %s\n", con.row_text(1).c_str());
      return 1;
    }
    indexed = index.size();
  }
  // A high-water mark, so it still counts memory released at the end of a round.
  const long rss_delta_kib = peak_rss_kib() - rss_before;

  printf("articles indexed: %lld\n", static_cast<long long>(indexed));
  printf("wc -l:        %.3f s\n", best_wc);
  printf("index build:  %.3f s (%.0f MB/s)\n", best_index, megabytes / best_index);
  printf("ratio index / wc -l: %.2f\n", best_index / best_wc);
  // What remains is spread over the articles. Block allocation weighs on small mailboxes: 100,000
  // articles need two blocks of 65536 offsets, 1,048,576 bytes or about 10.5 an article instead of
  // 8.
  const double beyond_buffer = rss_delta_kib * 1024.0 - static_cast<double>(kIndexBlockSize);
  printf(
      "peak RSS delta: %ld KiB = %zu KiB read buffer + %.0f KiB (%.2f bytes an article;\n"
      "the offsets take 8 bytes an article, allocated 65536 at a time)\n",
      rss_delta_kib, kIndexBlockSize / 1024, beyond_buffer / 1024,
      beyond_buffer / static_cast<double>(indexed));

  // With an error code passed in, a failed removal is ignored instead of throwing after the
  // results are out.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
