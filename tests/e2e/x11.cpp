#include "e2e/x11.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "e2e/tmux.h"
#include "os/os.h"

extern char** environ;

namespace rikkan::test {

namespace {

constexpr int kPollMs = 30;
constexpr int kStartMs = 10000;
constexpr int kPrintMs = 5000;
constexpr const char* kPrintKey = "F12";
constexpr const char* kPrintPrefix = "print";
// The filler after a two-cell character: U+FFFF in xterm's print file and in
// urxvt's row text, NUL in st's dump, 0xFF in GNU screen's hardcopy.
constexpr const char* kFiller = "\xEF\xBF\xBF";
constexpr int kRows = 25;
constexpr int kCols = 80;
// A font with Japanese glyphs, at the size of the screenshots.
constexpr const char* kFont = "IPAGothic";

// urxvt's extension: every row's text to $RIKKAN_ROWS_FILE when F12 is
// pressed, written whole under another name first.
constexpr const char* kUrxvtExtension = R"(#! perl
use Encode;
sub on_key_press {
  my ($self, $event, $keysym) = @_;
  return () unless $keysym == 0xFFC9;
  my $file = $ENV{RIKKAN_ROWS_FILE};
  open my $out, '>', "$file.part" or return 1;
  print $out Encode::encode_utf8($self->ROW_t($_)), "\n" for 0 .. $self->nrow - 1;
  close $out;
  rename "$file.part", $file;
  1;
}
)";

using Clock = std::chrono::steady_clock;

// Starts argv with the environment plus env, its output to /dev/null; open
// descriptors without close-on-exec stay open in it.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // An entry of env takes the place of the environment's one of that name.
  std::vector<std::string> all_env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& own : env) replaced |= own.compare(0, name.size(), name) == 0;
    if (!replaced) all_env.push_back(entry);
  }
  all_env.insert(all_env.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (std::string& e : all_env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
}

bool have_program(const std::string& name) {
  int status = -1;
  run_capture({"sh", "-c", "command -v " + name + " >/dev/null"}, &status);
  return status == 0;
}

// Columns of a character where the emulator says nothing of it (mlterm):
// East Asian wide ones two, ambiguous ones one, as the terminals here have them.
int columns_of(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                 (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                 (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                 (cp >= 0xFFE0 && cp <= 0xFFE6)
             ? 2
             : 1;
}

size_t utf8_length(const std::string& s, size_t i) {
  size_t len = 1;
  while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
  return len;
}

uint32_t code_point(const std::string& ch) {
  const auto* b = reinterpret_cast<const unsigned char*>(ch.data());
  if (ch.size() == 1) return b[0];
  uint32_t cp = b[0] & (0xFF >> (ch.size() + 1));
  for (size_t i = 1; i < ch.size(); ++i) cp = cp << 6 | (b[i] & 0x3F);
  return cp;
}

// Lines ended by a line feed, or (ended) separated by one: a last line
// without a line feed counts, an empty one after the last line feed too.
std::vector<std::string> split_lines(const std::string& text, bool ended) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find('\n', begin);
    std::string line = text.substr(begin, end == std::string::npos ? end : end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // xterm's print with colours
    if (end == std::string::npos) {
      if (!ended || !line.empty()) lines.push_back(line);
      return lines;
    }
    lines.push_back(line);
    begin = end + 1;
  }
}

void remove_prefixed(const std::string& dir, const std::string& prefix) {
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
        std::remove((dir + "/" + e->d_name).c_str());
      }
    }
    closedir(d);
  }
}

// The first file in dir whose name begins with prefix, read; false when
// there is none.
bool read_prefixed(const std::string& dir, const std::string& prefix, std::string* text) {
  bool found = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (!found && std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
        *text = read_file(dir + "/" + e->d_name);
        found = true;
      }
    }
    closedir(d);
  }
  return found;
}

}  // namespace

XDisplay::XDisplay() {
  if (!have_program("Xvfb")) {
    reason_ = "no X server: Xvfb is not installed (scripts/deps test installs it)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    reason_ = "no X server: pipe failed";
    return;
  }
  // Xvfb picks a free display number itself and writes it to the pipe once
  // it accepts clients. Without -noreset it starts anew whenever its last
  // client leaves, and a client coming meanwhile (an emulator while xdotool
  // looks for its window) is refused.
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                "-nolisten", "tcp", "-noreset"},
               {});
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (pid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    stop(pid_);
    pid_ = -1;
    reason_ = "no X server: Xvfb did not start";
    return;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
}

XDisplay::~XDisplay() {
  stop(pid_);
}

const char* emulator_program(Emulator e) {
  switch (e) {
    case Emulator::kUrxvt:
      return "urxvt";
    case Emulator::kMlterm:
      return "mlterm";
    case Emulator::kSt:
      return "stterm";
    case Emulator::kScreen:
      return "screen";
    case Emulator::kXterm:
      break;
  }
  return "xterm";
}

XTerm::XTerm(const XDisplay& display, Emulator emulator, const std::vector<std::string>& args,
             const std::string& command_line, const std::vector<std::string>& env,
             const std::string& cwd)
    : emulator_(emulator), display_(display.name()) {
  for (const char* program : {emulator_program(emulator), "xterm", "xdotool"}) {
    if (!have_program(program)) {
      reason_ = std::string(program) + " is not installed (scripts/deps test installs it)";
      installed_ = false;
      return;
    }
  }
  std::string run = "cd " + os::shell_quote(cwd) + " && { " + command_line + "\n}; echo \"$?\" >" +
                    os::shell_quote(dir_.file("status")) + "; exec sleep 600";
  std::vector<std::string> all_env = {"DISPLAY=" + display_, "LC_ALL=C.UTF-8"};
  const std::string geometry = std::to_string(kCols) + "x" + std::to_string(kRows) + "+0+0";
  std::vector<std::string> argv;
  const std::vector<std::string> xterm_argv = {
      "xterm",
      "-fa",
      kFont,
      "-fs",
      "11",
      "-geometry",
      geometry,
      "-xrm",
      "XTerm*printFileImmediate: " + dir_.file(kPrintPrefix),
      "-xrm",
      "XTerm*printModeImmediate: 2",
      "-xrm",
      std::string("XTerm*VT100.translations: #override <Key>") + kPrintKey + ": print-immediate()"};
  std::vector<std::string> tail = {"-e", "/bin/sh", "-c", run};
  switch (emulator) {
    case Emulator::kXterm:
      argv = xterm_argv;
      argv.insert(argv.end(), args.begin(), args.end());
      // Arguments that end in -e and a program (luit): the shell runs under it.
      if (std::find(args.begin(), args.end(), "-e") != args.end()) tail.erase(tail.begin());
      break;
    case Emulator::kUrxvt:
      write_file(dir_.file("rikkan-rows"), kUrxvtExtension);
      all_env.push_back("RIKKAN_ROWS_FILE=" + dir_.file("rows"));
      argv = {"urxvt",     "-fn",    std::string("xft:") + kFont + ":pixelsize=15",
              "-geometry", geometry, "-perl-lib",
              dir_.path(), "-pe",    "rikkan-rows"};
      argv.insert(argv.end(), args.begin(), args.end());
      break;
    case Emulator::kMlterm:
      // Its configuration directory, where the snapshots go, is the test's.
      all_env.push_back("HOME=" + dir_.path());
      // The font caches stay where they are, not made anew each time.
      if (!std::getenv("XDG_CACHE_HOME") && std::getenv("HOME")) {
        all_env.push_back(std::string("XDG_CACHE_HOME=") + std::getenv("HOME") + "/.cache");
      }
      tail.back() = "tty >" + os::shell_quote(dir_.file("tty")) + "; " + run;
      argv = {"mlterm", "--type=xft", std::string("--deffont=") + kFont, "-w", "14",
              "-g",     geometry};
      argv.insert(argv.end(), args.begin(), args.end());
      break;
    case Emulator::kSt:
      // Printing to the -o file is on from the start: off at once, so that
      // only the dumps go there.
      tail.back() = "printf '\\033[4i'; " + run;
      argv = {"stterm",
              "-f",
              std::string(kFont) + ":pixelsize=15",
              "-g",
              geometry,
              "-o",
              dir_.file(kPrintPrefix)};
      argv.insert(argv.end(), args.begin(), args.end());
      break;
    case Emulator::kScreen: {
      std::string rc = "startup_message off\ndefutf8 on\n";
      for (const std::string& line : args) rc += line + "\n";
      write_file(dir_.file("screenrc"), rc);
      mkdir(dir_.file("sockets").c_str(), 0700);
      all_env.push_back("SCREENDIR=" + dir_.file("sockets"));
      session_ = "rikkan" + std::to_string(getpid());
      argv = xterm_argv;
      tail = {"-e", "screen", "-S", session_, "-c", dir_.file("screenrc"), "/bin/sh", "-c", run};
      break;
    }
  }
  argv.insert(argv.end(), tail.begin(), tail.end());
  all_env.insert(all_env.end(), env.begin(), env.end());
  pid_ = spawn(argv, all_env);
  if (pid_ <= 0) {
    reason_ = std::string(emulator_program(emulator)) + " did not start";
    return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (window_.empty() && Clock::now() < deadline) {
    const std::string found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_)});
    if (!found.empty()) {
      window_ = found.substr(0, found.find('\n'));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  if (window_.empty()) {
    reason_ = std::string("the ") + emulator_program(emulator) + " window did not appear";
    return;
  }
  xdotool({"windowfocus", "--sync", window_});
}

// xdotool on this display; the test's own DISPLAY stays untouched.
std::string XTerm::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env", "DISPLAY=" + display_, "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_capture(argv);
}

XTerm::~XTerm() {
  if (!session_.empty()) {
    run_capture(
        {"env", "SCREENDIR=" + dir_.file("sockets"), "screen", "-S", session_, "-X", "quit"});
  }
  stop(pid_);
}

void XTerm::key(const std::string& name) {
  xdotool({"key", "--delay", "0", name});
}

void XTerm::type(const std::string& text) {
  xdotool({"type", "--delay", "20", text});
}

std::string XTerm::read_back() {
  switch (emulator_) {
    case Emulator::kXterm: {
      std::string text;
      read_prefixed(dir_.path(), kPrintPrefix, &text);
      return std::count(text.begin(), text.end(), '\n') >= kRows ? text : "";
    }
    case Emulator::kUrxvt:
      return file_exists(dir_.file("rows")) ? read_file(dir_.file("rows")) : "";
    case Emulator::kMlterm: {
      // Without an empty first row and without a final line feed: whole
      // when two reads agree (a blank screen is one empty row).
      std::string text, again;
      if (!read_prefixed(dir_.file(".mlterm"), "pts", &text)) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      read_prefixed(dir_.file(".mlterm"), "pts", &again);
      if (again != text) return "";
      return text.empty() ? "\n" : text;
    }
    case Emulator::kSt: {
      const std::string all = read_file(dir_.file(kPrintPrefix));
      if (all.size() < print_offset_) return "";
      const std::string text = all.substr(print_offset_);
      return std::count(text.begin(), text.end(), '\n') >= kRows ? text : "";
    }
    case Emulator::kScreen: {
      if (!file_exists(dir_.file("hardcopy"))) return "";
      const std::string text = read_file(dir_.file("hardcopy"));
      return std::count(text.begin(), text.end(), '\n') >= kRows ? text : "";
    }
  }
  return "";
}

std::string XTerm::screen() {
  // The request, old results out of the way first.
  bool requested = true;
  switch (emulator_) {
    case Emulator::kXterm:
      remove_prefixed(dir_.path(), kPrintPrefix);
      key(kPrintKey);
      break;
    case Emulator::kUrxvt:
      std::remove(dir_.file("rows").c_str());
      key(kPrintKey);
      break;
    case Emulator::kMlterm: {
      remove_prefixed(dir_.file(".mlterm"), "pts");
      std::string tty = file_exists(dir_.file("tty")) ? read_file(dir_.file("tty")) : "";
      while (!tty.empty() && tty.back() == '\n') tty.pop_back();
      // Before its shell has started there is nothing to ask.
      requested = !tty.empty();
      if (requested) {
        const int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY);
        if (fd >= 0) {
          static const char kSnapshot[] = "\033]5379;snapshot\007";
          ssize_t w = ::write(fd, kSnapshot, sizeof kSnapshot - 1);
          (void)w;
          ::close(fd);
        }
      }
      break;
    }
    case Emulator::kSt:
      print_offset_ =
          file_exists(dir_.file(kPrintPrefix)) ? read_file(dir_.file(kPrintPrefix)).size() : 0;
      key("shift+Print");
      break;
    case Emulator::kScreen:
      std::remove(dir_.file("hardcopy").c_str());
      run_capture({"env", "SCREENDIR=" + dir_.file("sockets"), "screen", "-S", session_, "-X",
                   "hardcopy", dir_.file("hardcopy")});
      break;
  }
  std::string text;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPrintMs);
  while (requested && Clock::now() < deadline) {
    text = read_back();
    if (!text.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  parse(text);
  std::string out;
  for (int y = 1; y <= kRows; ++y) out += row(y) + "\n";
  return out;
}

void XTerm::parse(const std::string& text) {
  // mlterm separates its rows by line feeds and leaves out an empty first one.
  std::vector<std::string> lines = split_lines(text, emulator_ != Emulator::kMlterm);
  if (emulator_ == Emulator::kScreen) {
    // The low byte of a character can be a line feed (上 is U+4E0A); as a
    // character it is followed by the two-cell filler.
    lines.clear();
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i + 1 == text.size() || text[i + 1] != '\xFF')) {
        lines.push_back(line);
        line.clear();
      } else {
        line += text[i];
      }
    }
  }
  if (emulator_ == Emulator::kMlterm && !text.empty()) {
    while (lines.size() < static_cast<size_t>(kRows)) lines.insert(lines.begin(), std::string());
  }
  rows_.assign(kRows, {});
  for (int y = 0; y < kRows && y < static_cast<int>(lines.size()); ++y) {
    const std::string& line = lines[y];
    std::vector<Cell>& cells = rows_[y];
    int fg = -1;
    for (size_t i = 0; i < line.size();) {
      if (emulator_ == Emulator::kScreen) {
        // One byte a cell.
        const unsigned char b = static_cast<unsigned char>(line[i++]);
        cells.push_back({b == 0xFF ? std::string() : std::string(1, static_cast<char>(b)), -1});
        continue;
      }
      if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '#') {
        i += 3;  // the line's size: normal
        continue;
      }
      if (line.compare(i, 2, "\033[") == 0) {
        const size_t end = line.find('m', i);
        if (end == std::string::npos) break;
        // Colours of xterm's print: 0 resets, 30..37 and 39 set the foreground.
        const std::string params = line.substr(i + 2, end - i - 2);
        for (size_t p = 0; p <= params.size();) {
          size_t q = params.find(';', p);
          if (q == std::string::npos) q = params.size();
          const int n = std::atoi(params.substr(p, q - p).c_str());
          if (n == 0 || n == 39) fg = -1;
          if (n >= 30 && n <= 37) fg = n - 30;
          p = q + 1;
        }
        i = end + 1;
        continue;
      }
      const size_t len = utf8_length(line, i);
      const std::string ch = line.substr(i, len);
      i += len;
      if (ch == kFiller || (emulator_ == Emulator::kSt && ch == std::string(1, '\0'))) {
        cells.push_back({std::string(), fg});
        continue;
      }
      cells.push_back({ch, fg});
      if (emulator_ == Emulator::kMlterm && columns_of(code_point(ch)) == 2) {
        cells.push_back({std::string(), fg});
      }
    }
  }
}

std::string XTerm::row(int y) {
  if (rows_.empty()) screen();
  std::string text;
  for (const Cell& c : rows_[y - 1]) text += c.text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string XTerm::at(int x, int y) const {
  if (rows_.empty() || x < 1 || x > static_cast<int>(rows_[y - 1].size())) return " ";
  return rows_[y - 1][x - 1].text;
}

int XTerm::foreground(int x, int y) const {
  if (rows_.empty() || x < 1 || x > static_cast<int>(rows_[y - 1].size())) return -1;
  return rows_[y - 1][x - 1].fg;
}

std::string XTerm::shown(const std::string& utf8) const {
  if (emulator_ != Emulator::kScreen) return utf8;
  std::string low;
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = utf8_length(utf8, i);
    low += static_cast<char>(code_point(utf8.substr(i, len)) & 0xFF);
    i += len;
  }
  return low;
}

bool XTerm::wait_until(const std::function<bool(const std::string&)>& pred, const std::string& what,
                       int timeout_ms) {
  return poll_screen([this] { return screen(); }, pred, what, timeout_ms);
}

bool XTerm::wait_for(const std::string& text, int timeout_ms) {
  const std::string want = shown(text);
  return wait_until([&](const std::string& s) { return s.find(want) != std::string::npos; },
                    "\"" + text + "\"", timeout_ms);
}

int XTerm::wait_exit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (file_exists(dir_.file("status"))) {
      const std::string status = read_file(dir_.file("status"));
      if (!status.empty() && status.back() == '\n') return std::atoi(status.c_str());
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms; the screen:\n"
                << screen();
  return -1;
}

}  // namespace rikkan::test
