/*
 * Drives a program inside a private tmux server and reads back what it draws. Keys, resizes and
 * captures each become one short-lived tmux client process, started through run_capture and
 * addressed to the object's own socket. Waiting is polling: look, test, sleep, look again until a
 * deadline, and a time-out is recorded as a test failure. start() has to come before calls that
 * address the session main; the size it stores, updated by resize(), decides how far captures are
 * padded.
 */
#include "e2e/tmux.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace rikkan::test {

namespace {

// Pause between two looks at the screen or the status file, so a wait can overrun its time-out by
// about this much.
constexpr int kPollMs = 20;

// Columns a character takes in tmux: East Asian wide and fullwidth take two.
int columns_of(uint32_t cp) {
  // Both ends of a range are inclusive. U+5C71 lies in 0x4E00..0x9FFF and so takes two columns.
  static constexpr uint32_t wide[][2] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& r : wide) {
    if (cp >= r[0] && cp <= r[1]) return 2;
  }
  return 1;
}

// Applies one SGR parameter list on top of the attributes already in force: "1;33" sets bold and
// fg 3 and leaves the rest alone. Codes without a branch are ignored.
void apply_sgr(const std::string& params, PaneCell& attrs) {
  std::vector<int> p;
  int v = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      // An empty parameter counts as 0, so a bare ESC[m gives the list {0} and resets everything.
      p.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  p.push_back(any ? v : 0);
  for (size_t i = 0; i < p.size(); ++i) {
    const int n = p[i];
    if (n == 0) {
      attrs = PaneCell();
    } else if (n == 1) {
      attrs.bold = true;
    } else if (n == 4) {
      attrs.underline = true;
    } else if (n == 5) {
      attrs.blink = true;
    } else if (n == 7) {
      attrs.reverse = true;
    } else if (n == 22) {
      attrs.bold = false;
    } else if (n == 24) {
      attrs.underline = false;
    } else if (n == 25) {
      attrs.blink = false;
    } else if (n == 27) {
      attrs.reverse = false;
    } else if (n >= 30 && n <= 37) {
      attrs.fg = n - 30;
    } else if (n == 39) {
      attrs.fg = -1;
    } else if (n >= 40 && n <= 47) {
      attrs.bg = n - 40;
    } else if (n == 49) {
      attrs.bg = -1;
    } else if (n >= 90 && n <= 97) {
      // Bright colours follow the eight normal ones: 90 becomes 8 and 97 becomes 15.
      attrs.fg = n - 90 + 8;
    } else if (n >= 100 && n <= 107) {
      attrs.bg = n - 100 + 8;
    } else if (n == 38 || n == 48) {
      int& target = n == 38 ? attrs.fg : attrs.bg;
      // In "38;5;208" the two values after 38 belong to it. They are skipped, or the 5 would be
      // taken for blink.
      if (i + 2 < p.size() && p[i + 1] == 5) {
        target = p[i + 2];
        i += 2;
      } else if (i + 4 < p.size() && p[i + 1] == 2) {
        target = 256;  // a direct colour: none of ours
        i += 4;
      }
    }
  }
}

}  // namespace

// Collects the child's standard output through a pipe until end of file, then reaps the child.
// Standard error is not redirected. args must hold at least the program name.
std::string run_capture(const std::vector<std::string>& args, int* status) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy to descriptor 1 comes before the closes, since the actions run in the order added and
  // the write end must still be open.
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[1]);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end before reading; while it stayed open, read would never
  // report end of file.
  close(pipe_fd[1]);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fd[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  }
  close(pipe_fd[0]);
  int st = -1;
  // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit.
  if (rc == 0) waitpid(pid, &st, 0);
  if (status) *status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

Tmux::Tmux() {
  std::random_device rd;
  // The process id separates test processes running side by side, the random part separates
  // objects within one process.
  socket_ = "rikkan-e2e-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
  const char* base = std::getenv("TMPDIR");
  config_ = std::string(base && *base ? base : "/tmp") + "/" + socket_ + ".conf";
  status_file_ = std::string(base && *base ? base : "/tmp") + "/" + socket_ + ".status";
  // The stream is flushed and closed when the constructor returns, so the file is complete before
  // a tmux command names it.
  std::ofstream conf(config_);
  conf << "set -g status off\n"
          "set -g remain-on-exit on\n"
          "set -g escape-time 0\n"
          "set -g history-limit 100\n"
          "set -g default-terminal tmux-256color\n";
}

Tmux::~Tmux() {
  kill();
  std::remove(config_.c_str());
  std::remove(status_file_.c_str());
}

std::string Tmux::tmux(const std::vector<std::string>& args) {
  // tmux reads the -f file when the server starts; for later commands to the running server it
  // changes nothing.
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_capture(argv);
}

void Tmux::start(const std::string& command_line, const std::vector<std::string>& env, int cols,
                 int rows, const std::string& cwd) {
  cols_ = cols;
  rows_ = rows;
  std::vector<std::string> args = {
      "new-session", "-d", "-s", "main", "-x", std::to_string(cols), "-y", std::to_string(rows)};
  if (!cwd.empty()) {
    args.push_back("-c");
    args.push_back(cwd);
  }
  for (const std::string& e : env) {
    args.push_back("-e");
    args.push_back(e);
  }
  // The exit status goes to a file: tmux can report a pane dead before it
  // has reaped the process, and then has no status for it for a while.
  std::remove(status_file_.c_str());
  // The braces make the whole command line one group, so $? is the status of its last command. The
  // line feed ends that command so that the closing brace is recognised. Only echo is redirected:
  // a program ending with 3 leaves "3" in the file.
  args.push_back("{ " + command_line + "\n}; echo \"$?\" >'" + status_file_ + "'");
  tmux(args);
  running_ = true;
}

void Tmux::send_keys(const std::string& key) {
  // Without -l tmux first looks the argument up as a key name, so "Enter" presses the key;
  // send_text would type its five letters.
  tmux({"send-keys", "-t", "main", key});
}

void Tmux::send_text(const std::string& text) {
  tmux({"send-keys", "-t", "main", "-l", text});
}

void Tmux::send_escape() {
  tmux({"send-keys", "-t", "main", "Escape"});
}

void Tmux::resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  tmux({"resize-window", "-t", "main", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string Tmux::screen() {
  std::string raw = tmux({"capture-pane", "-p", "-t", "main"});
  // One line feed a row, trailing spaces removed.
  std::string out, line;
  int n = 0;
  for (char c : raw) {
    if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
      line.clear();
      ++n;
    } else {
      line += c;
    }
  }
  // Fills up to the pane height: 20 captured rows in a pane of 25 get five empty ones.
  for (; n < rows_; ++n) out += "\n";
  return out;
}

// Skips y - 1 line feeds; a row past the end gives "". Each call takes a new capture, so two calls
// can see different screens.
std::string Tmux::row(int y) {
  const std::string s = screen();
  size_t start = 0;
  for (int i = 1; i < y; ++i) {
    start = s.find('\n', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return s.substr(start, s.find('\n', start) - start);
}

std::vector<std::vector<PaneCell>> Tmux::screen_with_attributes() {
  const std::string raw = tmux({"capture-pane", "-p", "-e", "-t", "main"});
  std::vector<std::vector<PaneCell>> rows(1);
  PaneCell attrs;
  for (size_t i = 0; i < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
      // Looks for the final byte of the sequence, 0x40 to 0x7E. Only an ending m changes
      // attributes; other sequences are skipped whole.
      size_t end = i + 2;
      while (end < raw.size() && !(raw[end] >= 0x40 && raw[end] <= 0x7E)) ++end;
      if (end < raw.size() && raw[end] == 'm') apply_sgr(raw.substr(i + 2, end - i - 2), attrs);
      i = end + 1;
      continue;
    }
    if (c == '\033') {  // another escape: skip it and its one byte
      i += 2;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();  // the attributes carry over to the next row
      ++i;
      continue;
    }
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte. For E5 B1 B1 the length is 3 and the mask
    // 0x0F, leaving 5; the two following bytes add six bits each and give 0x5C71.
    uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len && i + k < raw.size(); ++k) cp = (cp << 6) | (raw[i + k] & 0x3F);
    PaneCell cell = attrs;
    cell.text = raw.substr(i, len);
    rows.back().push_back(cell);
    if (columns_of(cp) == 2) {
      // The empty right half keeps the index equal to the column: after one wide character the
      // next one is at index 2.
      PaneCell half = attrs;
      rows.back().push_back(half);
    }
    i += len;
  }
  // The final line feed has opened a row that does not exist. An empty row of the pane dropped
  // here comes back in the padding below.
  if (!rows.empty() && rows.back().empty()) rows.pop_back();
  for (auto& r : rows) {
    // Padding has the default colours and no attributes.
    PaneCell blank;
    blank.text = " ";
    while (static_cast<int>(r.size()) < cols_) r.push_back(blank);
  }
  while (static_cast<int>(rows.size()) < rows_) {
    PaneCell blank;
    blank.text = " ";
    rows.emplace_back(cols_, blank);
  }
  return rows;
}

bool poll_screen(const std::function<std::string()>& read,
                 const std::function<bool(const std::string&)>& pred, const std::string& what,
                 int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string s;
  for (;;) {
    // The predicate is tried before the deadline is checked, so even a zero time-out gets one
    // look.
    s = read();
    if (pred(s)) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // This records the failure without stopping the test; callers stop by wrapping the false result
  // in ASSERT_TRUE.
  ADD_FAILURE() << "timed out after " << timeout_ms << " ms waiting for " << what
                << "; the screen:\n"
                << s;
  return false;
}

bool Tmux::wait_until(const std::function<bool(const std::string&)>& pred, const std::string& what,
                      int timeout_ms) {
  return poll_screen([this] { return screen(); }, pred, what, timeout_ms);
}

bool Tmux::wait_for(const std::string& text, int timeout_ms) {
  return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; },
                    "\"" + text + "\"", timeout_ms);
}

bool Tmux::wait_gone(const std::string& text, const std::string& what, int timeout_ms) {
  // Succeeds at once if the text has not appeared yet, so wait for it to show before waiting for
  // it to go.
  return wait_until([&](const std::string& s) { return s.find(text) == std::string::npos; }, what,
                    timeout_ms);
}

int Tmux::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in(status_file_);
    std::string line;
    // The shell creates the file before echo fills it, so an empty file means the status is still
    // to come.
    if (in && std::getline(in, line) && !line.empty()) return std::atoi(line.c_str());
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms; the screen:\n"
                << screen();
  return -1;
}

int Tmux::pid() {
  // The pane runs a shell that runs the command line: its child is the program.
  const std::string shell = std::to_string(
      std::atoi(tmux({"display-message", "-p", "-t", "main", "#{pane_pid}"}).c_str()));
  // The kernel lists the child processes of the shell's main thread here. If none can be read, the
  // shell's own id is returned.
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  int child = 0;
  if (children >> child) return child;
  return std::atoi(shell.c_str());
}

void Tmux::kill() {
  if (!running_) return;
  tmux({"kill-server"});
  running_ = false;
}

// Right halves are empty and add nothing, so a wide character appears once and the result compares
// with row().
std::string cells_text(const std::vector<PaneCell>& row) {
  std::string s;
  for (const PaneCell& c : row) s += c.text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string console_demo_binary() {
#ifdef RIKKAN_CONSOLE_DEMO
  return RIKKAN_CONSOLE_DEMO;
#else
  return "";
#endif
}

}  // namespace rikkan::test
