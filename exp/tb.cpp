/*
 * Times the building of title rows from the header lines of a mailbox held in memory. main reads
 * up to 64 MiB of the file given, splits it into articles at lines holding just 0x18, and keeps
 * each one's header lines through the blank line. run_feed passes those lines to a TitleRows
 * reader, and the best round is printed as nanoseconds per article.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>
#include "viewer/viewer.h"
#include "console/console.h"
using namespace rikkan;
__attribute__((noinline)) void run_feed(TitleRows& rows, const std::vector<std::vector<std::string>>& arts) {
  static char piece[1100];
  auto reader = rows.reader();
  int64_t first = 1, since = 0;
  for (auto& a : arts) {
    for (auto& p : a) {
      memcpy(piece, p.data(), p.size()); piece[p.size()] = 0;
      if (!reader->piece(piece, p.size())) break;
    }
    reader->article_end();
    // Rows go out in batches of 1000, with first as the number of the batch's first article: for
    // 2500 articles the calls get 1, 1001 and, after the loop, 2001.
    if (++since == 1000) { rows.hand_out(*reader, first); first += since; since = 0; }
  }
  rows.hand_out(*reader, first);
}
int main(int argc, char** argv) {
  std::ifstream f(argv[1], std::ios::binary);
  std::string data(64u << 20, '\0');
  f.read(data.data(), data.size());
  data.resize(f.gcount());
  std::vector<std::vector<std::string>> arts;
  size_t i = 0;
  std::vector<std::string> cur; bool header = true;
  while (i < data.size()) {
    size_t e = data.find('\n', i); if (e == std::string::npos) break;
    std::string line = data.substr(i, e - i); i = e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "\x18") { arts.push_back(cur); cur.clear(); header = true; continue; }
    if (header) { cur.push_back(line + "\n"); if (line.empty()) header = false; }
  }
  size_t total = 0;
  TitleRows rows(true,
      [](std::string& out, char* title, size_t n) {
        if (memchr(title, 9, n)) std::replace(title, title + n, (char)9, (char)32);
        append_sjis_as_utf8(out, title, n);
        out += '\n';
      },
      [](std::string& out, int64_t) { out.append("001  ", 5); },
      [&](const std::string& batch) { total += batch.size(); }, 0);
  char piece[1100];
  double best = 1e9;
  const int rounds = argc > 2 ? atoi(argv[2]) : 15;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (int rep = 0; rep < 4; ++rep) run_feed(rows, arts);
    auto t1 = std::chrono::steady_clock::now();
    // A round feeds the articles four times, hence the division by 4 times their count. The
    // minimum keeps the round least disturbed by other work.
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (4.0 * arts.size()));
  }
  printf("best %.1f ns/article (%zu articles, %zu bytes out)\n", best, arts.size(), total);
}
