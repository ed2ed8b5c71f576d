// Times a search that finds nothing against `grep -c -F` for the same text on
// the same mailbox, side by side with the file in the page cache, and reports
// the search's memory.
//
// Usage: search_bench [MEGABYTES | MAILBOX [TEXT...]]   (default 1024: a
// generated Shift-JIS mailbox in $TMPDIR; a mailbox file is searched as it
// stands, for the texts given, in its own bytes, or else for the built-in ones)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Lines of the generated bodies: Japanese and English mail text.
const char* const kBodyLines[] = {
    "お世話になっております。来週の打ち合わせの件でご連絡いたしました。\r\n",
    "資料は添付ファイルをご覧ください。ご不明な点があればお知らせください。\r\n",
    "> 先日の会議では、予算と日程について話し合いました。\r\n",
    "Thanks for the update; the build now passes on every machine.\r\n",
    "ﾊﾝｶｸｶﾀｶﾅの行も混ざっています。表示とソフトの確認をお願いします。\r\n",
    "C:\\DOS\\RIKKAN\\MAIL.TXT を開いてください。\r\n",
    "\r\n",
    "--\r\n",
    "山田 太郎 <taro@example.jp>\r\n",
};

// Texts found in no article: Japanese, one that begins like a common line,
// and ASCII letters (compared in either case by the search, exactly by grep).
const char* const kMissingTexts[] = {"存在しない言葉", "お世話になっておりません",
                                     "nonexistent phrase", "ZQX"};

std::string generate(const std::string& dir, long megabytes) {
  const std::string path = dir + "/MAIL.TXT";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    exit(1);
  }
  const long long target = megabytes * 1024LL * 1024LL;
  long long written = 0;
  unsigned state = 17;
  std::string chunk;
  for (long n = 1; written < target; ++n) {
    char head[256];
    snprintf(head, sizeof head,
             "From: user%ld@example.jp\r\nSubject: 定例会議 %ld\r\n"
             "Date: Wed, %ld Jun 1999 09:%02ld:00 +0900\r\n\r\n",
             n % 113, n, n % 28 + 1, n % 60);
    chunk += head;
    for (int i = 0; i < 12; ++i) {
      state = state * 1103515245u + 12345u;
      chunk += kBodyLines[(state >> 16) % std::size(kBodyLines)];
    }
    chunk += "\x18\r\n";
    if (chunk.size() > (4u << 20)) {
      fwrite(chunk.data(), 1, chunk.size(), f);
      written += static_cast<long long>(chunk.size());
      chunk.clear();
    }
  }
  if (fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
  return path;
}

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// grep -c -F text path in the C locale, its output thrown away; seconds.
double time_grep(const std::string& text, const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_strings = {"LC_ALL=C"};
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("LC_ALL=", 0) != 0) env_strings.push_back(*e);
  }
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string t = text, p = path;
  char grep[] = "grep", count[] = "-c", fixed[] = "-F";
  char* argv[] = {grep, count, fixed, t.data(), p.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, env.data()) != 0) {
    fprintf(stderr, "cannot run grep\n");
    exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  const double s = seconds(t0);
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

long peak_rss_kib() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f) && sscanf(line, "VmHWM: %ld kB", &kib) != 1) {
  }
  fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rikkan;
  std::string dir, path;
  const std::string arg = argc > 1 ? argv[1] : "1024";
  if (std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const char* tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/rikkan-search-XXXXXX";
    if (!mkdtemp(dir.data())) {
      perror("mkdtemp");
      return 1;
    }
    path = generate(dir, atol(arg.c_str()));
  } else {
    path = arg;
  }

  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    perror(path.c_str());
    return 1;
  }
  const DelimiterLine dlmt = make_delimiter_line(0x18);
  ArticleIndex index;
  const IndexScan scan = scan_article_index(fd, 0x18, index);
  if (scan.read_error || scan.subjects - 1 != scan.last_index) {
    fprintf(stderr, "%s is no consistent mailbox\n", path.c_str());
    return 1;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  printf("mailbox: %lld bytes, %lld articles\n", static_cast<long long>(size),
         static_cast<long long>(index.size()));
  time_grep(kMissingTexts[0], path);  // brings the file into the page cache

  // The peak starts again from the current size, so the index's memory and
  // the scan's buffer, freed since, do not hide the search's.
  FILE* clear_refs = fopen("/proc/self/clear_refs", "w");
  if (!clear_refs || fputs("5", clear_refs) < 0 || fclose(clear_refs) != 0) {
    fprintf(stderr, "cannot reset the peak RSS: the memory figure may be too low\n");
  }
  const long rss_before = peak_rss_kib();
  std::vector<const char*> texts(std::begin(kMissingTexts), std::end(kMissingTexts));
  if (dir.empty() && argc > 2) texts.assign(argv + 2, argv + argc);
  for (const char* text : texts) {
    double best_search = 1e9, best_grep = 1e9;
    for (int round = 0; round < 5; ++round) {
      best_grep = std::min(best_grep, time_grep(text, path));
      const auto t0 = Clock::now();
      const SearchResult r = search_articles(fd, index, dlmt, 0, text, nullptr);
      best_search = std::min(best_search, seconds(t0));
      if (r.outcome != SearchOutcome::kNotFound) {
        fprintf(stderr, "the text was found or the search failed\n");
        return 1;
      }
    }
    printf("text of %zu bytes: search %.3f s (%.0f MB/s), grep -c -F %.3f s, ratio %.2f\n",
           std::string(text).size(), best_search, size / 1048576.0 / best_search, best_grep,
           best_search / best_grep);
  }
  printf("peak RSS growth while searching: %ld KiB (read block %zu KiB)\n",
         peak_rss_kib() - rss_before, kSearchBlockSize / 1024);

  close(fd);
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
