// Times the program on one large generated mailbox against `wc -l` on the
// same file, all with the file in the page cache: the index build, --list,
// the start to the first screen on a pseudo-terminal (with no kept index,
// with the one the last start kept, and with 1 MB of mail appended since),
// the CPU time and the bytes sent per key, and the peak memory; and a search
// that finds nothing against `grep -c -F` for the same text. As root and
// for a mailbox of 64 MB or more, also the first and the second start and
// `wc -l` with the page cache dropped (of the whole machine).
// With MIME_BODY (the sample sets it): the first screen of a mail with a
// 10 MB attachment, the CPU time per key in a decoded body, and the search on
// a mailbox of the same size in which every second mail is UTF-8 in base64.
// Each figure is the best of a few rounds; a row of kRows each.
//
// Usage: rikkan_bench [--mails=3.2k|2.6k|1k] [--rows=NAME,...] [MEGABYTES [MAILBOX]]
//   --mails    the generated mails' size (default 3.2k: 333,573 a GB)
//   --rows     only these rows (names as printed, up to the first space:
//              index, --list, start, kept, search, cold, MIME, mbox); wc -l
//              and a tiny mailbox's first screen are always measured
//   MEGABYTES  size of the generated mailbox (default 1024)
//   MAILBOX    where it is kept (default: mailbox-<MEGABYTES>MB[-<size>].txt
//              beside this program); an existing file of that name is reused.
//              The kept-index row appends 1 MB to it and cuts it back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "mailbox/mailbox.h"
#include "text/text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr int kKeyRounds = 300;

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

// How long the generated mails are: the body's lines, at least min_lines
// and fewer than min_lines + spread, a few of them long.
struct MailShape {
  const char* name;
  int min_lines;
  int spread;
  bool long_lines;
};
const MailShape kShapes[] = {
    {"3.2k", 10, 40, true},  // about 3.2 KB a mail, 333,573 a GB
    {"2.6k", 10, 28, true},  // about 2.6 KB, 413,000 a GB
    {"1k", 8, 18, false},    // about 1 KB, a million a GB
};

// Bytes as base64 lines of 76 characters, each ending CR LF.
std::string base64_lines(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column > 0) out += "\r\n";
  return out;
}

class Generator {
 public:
  Generator(uint32_t seed, const MailShape& shape)
      : rng_(seed), shape_(shape), to_utf8_("UTF-8", "CP932") {}

  // Every second article's body as UTF-8 text in base64, as webmail sends.
  void set_mime_half(bool on) { mime_half_ = on; }

  void line(std::string& out, size_t length) {
    size_t start = out.size();
    while (out.size() - start < length) out += kWords[rng_() % std::size(kWords)];
    out += "\r\n";
  }

  // As a Unix mbox message with mbox: a From line first, an empty line after.
  void article(std::string& out, long n, bool mbox = false) {
    char buf[160];
    if (mbox) out += "From taro@example.jp Tue May  4 12:34:56 1999\r\n";
    if (n % 3 == 0) {
      snprintf(buf, sizeof buf, "From: taro%ld@example.jp (山田 太郎)\r\n", n % 97);
    } else {
      snprintf(buf, sizeof buf, "From: Taro Yamada <taro%ld@example.jp>\r\n", n % 97);
    }
    out += buf;
    snprintf(buf, sizeof buf, "Subject: 件名 %ld のお知らせ\r\n", n);
    out += buf;
    snprintf(buf, sizeof buf, "Date: Tue, %ld May 1999 12:34:56 +0900\r\n", n % 28 + 1);
    out += buf;
    snprintf(buf, sizeof buf, "Message-ID: <%ld.rikkan@example.jp>\r\n", n);
    out += buf;
    if (rng_() % 4 == 0) {
      out += "References:";
      for (int i = 0; i < 12; ++i) out += " <0123456789.abcdefghij@example.jp>";
      out += "\r\n";
    }
    const bool mime = mime_half_ && n % 2 == 0;
    if (mime) {
      out +=
          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
          "Content-Transfer-Encoding: base64\r\n";
    }
    out += "\r\n";
    std::string body;
    const int lines = shape_.min_lines + static_cast<int>(rng_() % shape_.spread);
    for (int i = 0; i < lines; ++i) {
      uint32_t r = rng_() % 100;
      if (r < 5) {
        body += "\r\n";
      } else if (r < 8 && shape_.long_lines) {
        line(body, 300 + rng_() % 3000);  // a long line: several pieces
      } else {
        line(body, 10 + rng_() % 66);
      }
    }
    if (mime) {
      std::string utf8;
      to_utf8_.convert(body.data(), body.size(), utf8);
      out += base64_lines(utf8);
    } else {
      out += body;
    }
    out += mbox ? "\r\n" : "\x18\r\n";
  }

 private:
  std::mt19937 rng_;
  const MailShape& shape_;
  rikkan::Converter to_utf8_;
  bool mime_half_ = false;
};

// Writes the mailbox a few megabytes at a time (under another name until it
// is whole, so that a broken run is never reused).
bool make_mailbox(const std::string& path, long megabytes, const MailShape& shape,
                  bool mbox = false, bool mime_half = false) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  const std::string part = path + ".part";
  FILE* f = fopen(part.c_str(), "wb");
  if (!f) {
    perror(part.c_str());
    return false;
  }
  Generator gen(20261220, shape);
  gen.set_mime_half(mime_half);
  std::string chunk;
  long articles = 0;
  const long long target = megabytes * 1024LL * 1024LL;
  for (long long written = 0; written < target; written += static_cast<long long>(chunk.size())) {
    chunk.clear();
    while (chunk.size() < (4u << 20)) gen.article(chunk, ++articles, mbox);
    fwrite(chunk.data(), 1, chunk.size(), f);
  }
  if (fclose(f) != 0 || rename(part.c_str(), path.c_str()) != 0) {
    perror(path.c_str());
    return false;
  }
  return true;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct RunResult {
  double seconds = 0;
  long peak_rss_kib = 0;
  double cpu_seconds = 0;  // user and system
};

double cpu_seconds(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Texts found in no generated article: Japanese, one that begins like a
// common word, and ASCII letters (compared in either case by the search,
// exactly by grep).
const char* const kMissingTexts[] = {"存在しない言葉", "お願いしません", "nonexistent phrase",
                                     "ZQX"};
const char* const kMissingLabels[] = {"search, Japanese", "search, a word's start", "search, ASCII",
                                      "search, 3 letters"};
constexpr size_t kMissingCount = std::size(kMissingTexts);

// Runs argv (in dir, unless empty) to its end with standard output into
// /dev/null and writes its time, peak memory, CPU time and exit status to
// descriptor 3: the benchmark run again as a small process in between, since
// a child's peak memory counts what it shared with its parent until its exec.
int measure_child(const char* dir, char** argv) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(3);
    if (*dir != '\0' && chdir(dir) != 0) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const double seconds = seconds_since(t0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  dprintf(3, "%.9f %ld %.9f %d\n", seconds, ru.ru_maxrss, cpu_seconds(ru), code);
  return 0;
}

// Runs argv to its end with standard output into /dev/null, through
// measure_child; an exit status above last_good is a failure.
RunResult run_program(const std::vector<std::string>& args, const std::string& dir,
                      int last_good = 0) {
  std::vector<char*> argv{const_cast<char*>("rikkan_bench"), const_cast<char*>("--measure"),
                          const_cast<char*>(dir.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) {
    perror("pipe");
    exit(1);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) report.append(buf, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  RunResult r;
  int code = -1;
  if (sscanf(report.c_str(), "%lf %ld %lf %d", &r.seconds, &r.peak_rss_kib, &r.cpu_seconds,
             &code) != 4 ||
      code < 0 || code > last_good) {
    fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), code);
    exit(1);
  }
  return r;
}

// The peak memory of the running program pid in KiB, of its own address
// space (a child's ru_maxrss counts its parent's too, see measure_child).
long peak_rss_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The program on a pseudo-terminal, driven key by key. A key is sent only
// once the program waits for one (blocked in poll without a time-out), since
// keys typed ahead are discarded.
class PtySession {
 public:
  PtySession(const std::string& program, const std::string& mailbox, const std::string& dir) {
    t0_ = Clock::now();
    struct winsize ws = {25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("RIKKAN_HOME", dir.c_str(), 1);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      setenv("RIKKAN_AMBIWIDTH", "1", 1);
      execl(program.c_str(), program.c_str(), "-x", mailbox.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PtySession() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads what the program writes until it waits for a key (again, after
  // having run since the last wait); the bytes read.
  size_t wait_for_key_wait() {
    size_t bytes = 0;
    for (;;) {
      bytes += drain();
      if (schedstat().runs != runs_at_wait_ && waits_for_key()) {
        runs_at_wait_ = schedstat().runs;
        return bytes + drain();
      }
      struct pollfd p = {master_, POLLIN, 0};
      poll(&p, 1, 1);
    }
  }
  double seconds_since_start() const { return seconds_since(t0_); }
  void send(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      perror("write to the pseudo-terminal");
      exit(1);
    }
  }
  // CPU time the program has used, in seconds.
  double cpu_seconds() const { return schedstat().cpu_ns / 1e9; }
  // Ends the program with q and returns its peak memory.
  long quit() {
    long peak = peak_rss_of(pid_);
    send("q");
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      peak = std::max(peak, peak_rss_of(pid_));
      drain_blocking();
    }
    pid_ = -1;
    return peak;
  }

 private:
  size_t drain() {
    size_t total = 0;
    char buf[65536];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return total;
      total += static_cast<size_t>(n);
    }
  }
  void drain_blocking() {
    struct pollfd p = {master_, POLLIN, 0};
    poll(&p, 1, 10);
    drain();
  }
  struct SchedStat {
    unsigned long long cpu_ns = 0, wait_ns = 0, runs = 0;
  };
  SchedStat schedstat() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    SchedStat s;
    in >> s.cpu_ns >> s.wait_ns >> s.runs;
    return s;
  }
  // Blocked in poll(2) with no time-out: waiting for the next key.
  bool waits_for_key() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
    std::string nr, fds, nfds, timeout;
    in >> nr >> fds >> nfds >> timeout;
    if (nr == "running" || nr.empty()) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      fprintf(stderr, "the program ended before its first screen\n");
      exit(1);
    }
    return nr == "7" && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");
  }

  pid_t pid_ = -1;
  int master_ = -1;
  Clock::time_point t0_;
  unsigned long long runs_at_wait_ = ~0ULL;
};

struct Figures {
  double wc = 1e9;
  double wc_cold = 1e9;
  double cold_first = 1e9;
  double cold_second = 1e9;
  double kept_second = 1e9;
  double kept_appended = 1e9;
  double wc_cpu = 1e9;
  double index = 1e9;
  double index_cpu = 1e9;
  double list = 1e9;
  long list_rss = 0;
  double first_screen = 1e9;
  double first_screen_tiny = 1e9;
  long view_rss = 0;
  double cpu_per_key = 1e9;
  double bytes_per_key = 0;
  int64_t articles = 0;
  long long mailbox_bytes = 0;
  double search[kMissingCount] = {1e9, 1e9, 1e9, 1e9};
  // The same mail as an mbox.
  double mbox_wc = 1e9;
  double mbox_index = 1e9;
  double mbox_first_screen = 1e9;
  double mbox_kept = 1e9;
  int64_t mbox_messages = 0;
  double grep[kMissingCount] = {1e9, 1e9, 1e9, 1e9};
  double attachment_screen = 1e9;  // less the tiny mailbox's
  double cpu_per_decoded_key = 1e9;
  double mime_search[kMissingCount] = {1e9, 1e9, 1e9, 1e9};
  double mime_grep[kMissingCount] = {1e9, 1e9, 1e9, 1e9};
};

// One kind of figure: how it is taken (once a round) and how it is shown.
struct Row {
  const char* name;
  std::function<void(Figures&)> measure;
  std::function<void(const Figures&)> print;
};

void print_time(const char* name, double s, double wc, const char* aim) {
  printf("%-30s %9.3f s   %5.2f x wc -l   %s\n", name, s, s / wc, aim);
}

// Drops the page cache; false when this process may not.
bool drop_page_cache() {
  sync();
  FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  const bool ok = fputs("3\n", f) >= 0;
  return fclose(f) == 0 && ok;
}

// The seconds from the program's start to its first wait for a key.
double time_to_first_screen(const std::string& program, const std::string& mailbox,
                            const std::string& dir) {
  PtySession s(program, mailbox, dir);
  s.wait_for_key_wait();
  const double t = s.seconds_since_start();
  s.quit();  // also waits for the kept index to be written
  return t;
}

// Mail for the end of the mailbox: whole articles of about bytes in all.
std::string more_mail(size_t bytes) {
  Generator gen(7, kShapes[0]);
  std::string out;
  for (long n = 1; out.size() < bytes; ++n) gen.article(out, 1000000 + n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rikkan;
  if (argc >= 4 && strcmp(argv[1], "--measure") == 0) return measure_child(argv[2], argv + 3);
  const MailShape* shape = &kShapes[0];
  std::string only;  // ",name,name," or empty for all
  int arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strncmp(argv[arg], "--rows=", 7) == 0) {
      only = std::string(",") + (argv[arg] + 7) + ",";
      continue;
    }
    if (strncmp(argv[arg], "--mails=", 8) != 0) shape = nullptr;
    for (const MailShape& s : kShapes) {
      if (shape && strcmp(argv[arg] + 8, s.name) == 0) shape = &s;
    }
    if (!shape || strcmp(argv[arg] + 8, shape->name) != 0) {
      shape = nullptr;
      break;
    }
  }
  const long megabytes = argc > arg ? atol(argv[arg]) : 1024;
  if (!shape || megabytes <= 0 || argc > arg + 2) {
    fprintf(stderr, "usage: %s [--mails=3.2k|2.6k|1k] [--rows=NAME,...] [MEGABYTES [MAILBOX]]\n",
            argv[0]);
    return 2;
  }
  const std::string here = std::filesystem::path(argv[0]).parent_path().string();
  const std::string suffix = shape == &kShapes[0] ? "" : std::string("-") + shape->name;
  std::string path = argc > arg + 1 ? std::string(argv[arg + 1])
                                    : (here.empty() ? "." : here) + "/mailbox-" +
                                          std::to_string(megabytes) + "MB" + suffix + ".txt";
  if (!make_mailbox(path, megabytes, *shape)) return 1;
  std::string mbox_path = std::filesystem::path(path).replace_extension(".mbox").string();
  if (!make_mailbox(mbox_path, megabytes, *shape, true)) return 1;
  mbox_path = std::filesystem::absolute(mbox_path).string();
  // The programs run in a directory of their own.
  path = std::filesystem::absolute(path).string();

  // A program directory of its own: the sample settings, no resume record.
  char dir_template[] = "/tmp/rikkan-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template) ? dir_template : "";
  if (dir.empty()) {
    perror("mkdtemp");
    return 1;
  }
  std::filesystem::copy_file(RIKKAN_SOURCE_DIR "/sample/RIKKAN.DEF", dir + "/RIKKAN.DEF");
  const std::string tiny = dir + "/TINY.TXT";
  {
    std::ofstream t(tiny, std::ios::binary);
    t << "From: a@b\r\nSubject: tiny\r\nDate: 1 May 1999\r\n\r\nbody\r\n\x18\r\n";
  }
  // One mail with a text part and a 10 MB attachment; one long UTF-8 body in
  // base64 for the keys.
  const std::string attachment_box = dir + "/ATTACH.TXT";
  const std::string decoded_box = dir + "/DECODED.TXT";
  {
    std::mt19937 rng(7);
    std::string binary(10u << 20, '\0');
    for (char& c : binary) c = static_cast<char>(rng());
    std::ofstream a(attachment_box, std::ios::binary);
    a << "From: a@b\r\nSubject: attachment\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      << base64_lines(u8"添付ファイルを送ります。\r\n")
      << "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
      << base64_lines(binary) << "--b1--\r\n\x18\r\n";
    std::string lines;
    for (int i = 1; i <= 3000; ++i) {
      lines += u8"デコードした本文の行 " + std::to_string(i) + u8"、折り返しのない長さです。\r\n";
    }
    std::ofstream d(decoded_box, std::ios::binary);
    for (int k = 0; k < 2; ++k) {
      d << "From: a@b\r\nSubject: decoded\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        << base64_lines(lines) << "\x18\r\n";
    }
  }
  // The search's second mailbox: every second mail UTF-8 in base64.
  const std::string mime_path = std::filesystem::path(path).parent_path().string() +
                                "/mailbox-mime-" + std::to_string(megabytes) + "MB.txt";
  if (!make_mailbox(mime_path, megabytes, kShapes[0], false, true)) return 1;
  const std::string program = RIKKAN_PROGRAM;
  setenv("RIKKAN_HOME", dir.c_str(), 1);
  // The kept indexes go to the benchmark's own directory.
  const std::string cache_dir = dir + "/cache";
  setenv("XDG_CACHE_HOME", cache_dir.c_str(), 1);
  auto forget_kept_index = [&] {
    std::error_code ec;
    std::filesystem::remove_all(cache_dir, ec);
  };
  const std::string appended = more_mail(size_t{1} << 20);
  bool may_drop_cache = true;

  Figures fig;
  fig.mailbox_bytes = static_cast<long long>(std::filesystem::file_size(path));
  run_program({"wc", "-l", path}, "");  // brings the file into the page cache

  // One key of each kind the reader uses most; CTRL+B is the last article,
  // CTRL+T the first.
  const char* const kKeys[] = {"\x1b[B", "\x1b[B", "\x1b[B", "\x1b[C", " ", " ", "\x02", "\x14"};

  // The search's mailbox, indexed once for every round.
  int search_fd = -1;
  ArticleIndex search_index;
  // Within a body: forward three screens, back one.
  const char* const kBodyKeys[] = {" ", " ", " ", "-"};

  const Row kRows[] = {
      {"wc -l",
       [&](Figures& f) {
         const RunResult r = run_program({"wc", "-l", path}, "");
         f.wc = std::min(f.wc, r.seconds);
         f.wc_cpu = std::min(f.wc_cpu, r.cpu_seconds);
       },
       [](const Figures& f) { printf("%-30s %9.3f s   %5.2f x wc -l\n", "wc -l", f.wc, 1.0); }},
      // What every start is given less of: measured whichever rows are kept.
      {"tiny mailbox",
       [&](Figures& f) {
         f.first_screen_tiny =
             std::min(f.first_screen_tiny, time_to_first_screen(program, tiny, dir));
       },
       [](const Figures& f) {
         printf("%-30s %9.3f ms\n", "first screen, tiny mailbox", f.first_screen_tiny * 1e3);
       }},
      {"index build",
       [&](Figures& f) {
         HeadlessBackend keys;
         Console con(keys);
         os::TextReader mailbox;
         if (!mailbox.open(path)) {
           perror(path.c_str());
           exit(1);
         }
         ArticleIndex index;
         struct rusage ru0 {
         }, ru1{};
         getrusage(RUSAGE_SELF, &ru0);
         const auto t0 = Clock::now();
         const Outcome r = build_article_index(mailbox, make_delimiter_line(0x18), index);
         f.index = std::min(f.index, seconds_since(t0));
         getrusage(RUSAGE_SELF, &ru1);
         f.index_cpu = std::min(f.index_cpu, cpu_seconds(ru1) - cpu_seconds(ru0));
         if (!r.ok()) {
           fprintf(stderr, "the mailbox did not index: %s\n",
                   r.messages().empty() ? "" : r.messages()[0].line().c_str());
           exit(1);
         }
         f.articles = index.size();
       },
       [](const Figures& f) {
         print_time("index build", f.index, f.wc, "aim <= 1.1 x");
         // CPU time, which the machine's other work disturbs less than the clock.
         printf("%-30s %9.3f s   %5.2f x wc -l's %.3f s\n", "  its CPU time", f.index_cpu,
                f.index_cpu / f.wc_cpu, f.wc_cpu);
       }},
      {"--list",
       [&](Figures& f) {
         const RunResult r = run_program({program, "--list", path}, dir);
         f.list = std::min(f.list, r.seconds);
         f.list_rss = std::max(f.list_rss, r.peak_rss_kib);
       },
       [](const Figures& f) { print_time("--list", f.list, f.wc, "aim <= 2 x"); }},
      {"start",
       [&](Figures& f) {
         forget_kept_index();  // a first start
         PtySession s(program, path, dir);
         s.wait_for_key_wait();
         f.first_screen = std::min(f.first_screen, s.seconds_since_start());
         // Keys, each sent once the program waits for it.
         size_t bytes = 0;
         const double cpu0 = s.cpu_seconds();
         for (int k = 0; k < kKeyRounds; ++k) {
           s.send(kKeys[k % std::size(kKeys)]);
           bytes += s.wait_for_key_wait();
         }
         f.cpu_per_key = std::min(f.cpu_per_key, (s.cpu_seconds() - cpu0) / kKeyRounds);
         f.bytes_per_key = static_cast<double>(bytes) / kKeyRounds;
         f.view_rss = std::max(f.view_rss, s.quit());
       },
       [](const Figures& f) {
         print_time("start to first screen", f.first_screen, f.wc, "");
         print_time("  less a tiny mailbox's", f.first_screen - f.first_screen_tiny, f.wc,
                    "aim <= 1.2 x");
         printf("%-30s %9.3f ms  (%d keys: down, right, space, last, first)   aim <= 0.3 ms\n",
                "CPU per key", f.cpu_per_key * 1e3, kKeyRounds);
         printf("%-30s %9.0f bytes\n", "bytes sent per key", f.bytes_per_key);
       }},
      {"kept",
       [&](Figures& f) {
         forget_kept_index();
         time_to_first_screen(program, path, dir);  // keeps the index
         f.kept_second = std::min(f.kept_second, time_to_first_screen(program, path, dir));
         // 1 MB of mail appended, then the file cut back to what it was.
         {
           std::ofstream out(path, std::ios::binary | std::ios::app);
           out << appended;
         }
         const double t = time_to_first_screen(program, path, dir);
         std::filesystem::resize_file(path, static_cast<uintmax_t>(fig.mailbox_bytes));
         f.kept_appended = std::min(f.kept_appended, t);
       },
       [](const Figures& f) {
         print_time("second start (kept index)", f.kept_second, f.wc, "aim <= 0.1 x (0.02 x)");
         print_time("  after 1 MB appended", f.kept_appended, f.wc, "aim <= 0.1 x");
       }},
      {"cold",
       [&](Figures& f) {
         // Every round: a shared disk's speed varies from one read to the
         // next, more than any other figure here. A small mailbox says
         // nothing about the disk: its page cache is kept.
         if (!may_drop_cache || fig.mailbox_bytes < (int64_t{64} << 20)) {
           return;
         }
         if (!drop_page_cache()) {
           may_drop_cache = false;
           return;
         }
         f.wc_cold = std::min(f.wc_cold, run_program({"wc", "-l", path}, "").seconds);
         forget_kept_index();
         drop_page_cache();
         f.cold_first = std::min(f.cold_first, time_to_first_screen(program, path, dir));
         drop_page_cache();
         f.cold_second = std::min(f.cold_second, time_to_first_screen(program, path, dir));
         // Back into the page cache, with the other rows' mailboxes.
         for (const std::string& p :
              {path, mbox_path, mime_path, tiny, attachment_box, decoded_box}) {
           run_program({"wc", "-l", p}, "");
         }
       },
       [&](const Figures& f) {
         if (f.wc_cold >= 1e9) {
           printf("%-30s (not measured: not root, or a mailbox under 64 MB)\n", "cold start");
           return;
         }
         printf("%-30s %9.3f s   %5.2f x wc -l\n", "wc -l, page cache dropped", f.wc_cold, 1.0);
         print_time("cold first start", f.cold_first, f.wc_cold, "aim <= 1.1 x cold wc -l");
         print_time("cold second start (kept)", f.cold_second, f.wc_cold, "x cold wc -l");
       }},
      {"search",
       [&](Figures& f) {
         if (search_fd < 0) {
           search_fd = open(path.c_str(), O_RDONLY);
           if (search_fd < 0 || scan_article_index(search_fd, 0x18, search_index).read_error) {
             perror(path.c_str());
             exit(1);
           }
         }
         const int fd = search_fd;
         const ArticleIndex& index = search_index;
         for (size_t i = 0; i < kMissingCount; ++i) {
           // grep -c says 0 with status 1 when nothing is found.
           f.grep[i] = std::min(
               f.grep[i],
               run_program({"env", "LC_ALL=C", "grep", "-c", "-F", kMissingTexts[i], path}, "", 1)
                   .seconds);
           const auto t0 = Clock::now();
           const SearchResult r =
               search_articles(fd, index, make_delimiter_line(0x18), 0, kMissingTexts[i], nullptr);
           f.search[i] = std::min(f.search[i], seconds_since(t0));
           if (r.outcome != SearchOutcome::kNotFound) {
             fprintf(stderr, "the search for \"%s\" did not come back empty\n", kMissingTexts[i]);
             exit(1);
           }
         }
       },
       [](const Figures& f) {
         for (size_t i = 0; i < kMissingCount; ++i) {
           printf("%-30s %9.3f s   %5.2f x grep -c -F (%.3f s, %zu bytes)   aim <= 1.5 x\n",
                  kMissingLabels[i], f.search[i], f.search[i] / f.grep[i], f.grep[i],
                  std::strlen(kMissingTexts[i]));
         }
       }},
      {"MIME bodies",
       [&](Figures& f) {
         {
           // Once before, untimed: the program's own pages and the mailbox are
           // in the page cache, as for every other row (the cold row drops them).
           time_to_first_screen(program, attachment_box, dir);
           forget_kept_index();
           PtySession s(program, attachment_box, dir);
           s.wait_for_key_wait();
           f.attachment_screen =
               std::min(f.attachment_screen, s.seconds_since_start() - f.first_screen_tiny);
           s.quit();
         }
         PtySession s(program, decoded_box, dir);
         s.wait_for_key_wait();
         const double cpu0 = s.cpu_seconds();
         for (int k = 0; k < kKeyRounds; ++k) {
           s.send(kBodyKeys[k % std::size(kBodyKeys)]);
           s.wait_for_key_wait();
         }
         f.cpu_per_decoded_key =
             std::min(f.cpu_per_decoded_key, (s.cpu_seconds() - cpu0) / kKeyRounds);
         s.quit();
       },
       [](const Figures& f) {
         printf("%-30s %9.3f ms  (less a tiny mailbox's)   aim <= 20 ms\n",
                "first screen, 10 MB attachment", f.attachment_screen * 1e3);
         printf("%-30s %9.3f ms  (%d keys: space, back)   aim <= 0.3 ms\n",
                "CPU per key, decoded body", f.cpu_per_decoded_key * 1e3, kKeyRounds);
       }},
      {"search, decoded",
       [&](Figures& f) {
         for (size_t i = 0; i < kMissingCount; ++i) {
           f.mime_grep[i] = std::min(
               f.mime_grep[i],
               run_program({"env", "LC_ALL=C", "grep", "-c", "-F", kMissingTexts[i], mime_path}, "",
                           1)
                   .seconds);
         }
         // In this process: the peak memory of a program started later is
         // its own all the same (see measure_child).
         const int fd = open(mime_path.c_str(), O_RDONLY);
         ArticleIndex index;
         if (fd < 0 || scan_article_index(fd, 0x18, index).read_error) {
           perror(mime_path.c_str());
           exit(1);
         }
         for (size_t i = 0; i < kMissingCount; ++i) {
           const auto t0 = Clock::now();
           const SearchResult r =
               search_articles(fd, index, make_delimiter_line(0x18), 0, kMissingTexts[i], nullptr,
                               kSearchBlockSize, SearchScope::kRawAndDecoded);
           f.mime_search[i] = std::min(f.mime_search[i], seconds_since(t0));
           if (r.outcome != SearchOutcome::kNotFound) {
             fprintf(stderr, "the decoded search failed or found a missing text\n");
             exit(1);
           }
         }
         close(fd);
       },
       [](const Figures& f) {
         printf("half the mails UTF-8 base64:\n");
         for (size_t i = 0; i < kMissingCount; ++i) {
           printf("  %-28s %9.3f s   %5.2f x grep -c -F (%.3f s)   aim <= 3 x\n", kMissingLabels[i],
                  f.mime_search[i], f.mime_search[i] / f.mime_grep[i], f.mime_grep[i]);
         }
       }},
  };

  const Row kMboxRows[] = {
      {"mbox",
       [&](Figures& f) {
         f.mbox_wc = std::min(f.mbox_wc, run_program({"wc", "-l", mbox_path}, "").seconds);
         os::TextReader mailbox;
         if (!mailbox.open(mbox_path)) {
           perror(mbox_path.c_str());
           exit(1);
         }
         ArticleIndex index;
         const auto t0 = Clock::now();
         const MailboxLayout layout(MailboxFormat::kMbox, make_delimiter_line(0x18));
         if (!build_article_index(mailbox, layout, index).ok()) {
           fprintf(stderr, "the mbox did not index\n");
           exit(1);
         }
         f.mbox_index = std::min(f.mbox_index, seconds_since(t0));
         f.mbox_messages = index.size();
         forget_kept_index();  // a first start
         f.mbox_first_screen =
             std::min(f.mbox_first_screen, time_to_first_screen(program, mbox_path, dir));
         f.mbox_kept = std::min(f.mbox_kept, time_to_first_screen(program, mbox_path, dir));
       },
       [](const Figures& f) {
         printf("mbox: the same mail, %lld messages\n", static_cast<long long>(f.mbox_messages));
         print_time("mbox: index build", f.mbox_index, f.mbox_wc, "aim <= 1.1 x");
         print_time("mbox: first screen less tiny's", f.mbox_first_screen - f.first_screen_tiny,
                    f.mbox_wc, "aim <= 1.2 x");
         print_time("mbox: second start (kept)", f.mbox_kept, f.mbox_wc, "aim <= 0.1 x");
       }},
  };

  auto wanted = [&](const Row& row) {
    const std::string name = std::string(row.name).substr(0, std::string(row.name).find(' '));
    return only.empty() || name == "wc" || name == "tiny" ||
           only.find("," + name + ",") != std::string::npos;
  };
  for (int round = 0; round < kRounds; ++round) {
    for (const Row& row : kMboxRows) {
      if (wanted(row)) row.measure(fig);
    }
    for (const Row& row : kRows) {
      if (wanted(row)) row.measure(fig);
    }
  }

  if (fig.articles == 0) {  // the index row did not run
    const int fd = open(path.c_str(), O_RDONLY);
    ArticleIndex index;
    if (fd >= 0) scan_article_index(fd, 0x18, index);
    if (fd >= 0) close(fd);
    fig.articles = index.size();
  }
  printf("mailbox: %s, %lld bytes, %lld articles; best of %d rounds\n", path.c_str(),
         fig.mailbox_bytes, static_cast<long long>(fig.articles), kRounds);
  for (const Row& row : kRows) {
    if (wanted(row)) row.print(fig);
  }
  for (const Row& row : kMboxRows) {
    if (wanted(row)) row.print(fig);
  }
  const double budget_kib = (8.0 * static_cast<double>(fig.articles) + 8.0 * 1024 * 1024) / 1024;
  if (fig.list_rss > 0) {
    printf("%-30s %9ld KiB (aim <= 8 bytes an article + 8 MB = %.0f KiB)\n", "peak RSS, --list",
           fig.list_rss, budget_kib);
  }
  if (fig.view_rss > 0) printf("%-30s %9ld KiB\n", "peak RSS, viewer", fig.view_rss);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
