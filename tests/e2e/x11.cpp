#include "e2e/x11.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
// xterm's filler after a two-cell character in a print file: U+FFFF.
constexpr const char* kFiller = "\xEF\xBF\xBF";
constexpr int kRows = 25;

using Clock = std::chrono::steady_clock;

// Starts argv with the environment plus env, its output to /dev/null; open
// descriptors without close-on-exec stay open in it.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> all_env;
  for (char** e = environ; *e; ++e) all_env.push_back(*e);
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

// A printed row as it shows: fillers and trailing spaces removed.
std::string shown_text(const std::string& raw) {
  std::string shown;
  for (size_t i = 0; i < raw.size();) {
    if (raw.compare(i, 3, kFiller) == 0) {
      i += 3;
      continue;
    }
    shown += raw[i++];
  }
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

bool have_program(const std::string& name) {
  int status = -1;
  run_capture({"sh", "-c", "command -v " + name + " >/dev/null"}, &status);
  return status == 0;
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
  // it accepts clients.
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                "-nolisten", "tcp"},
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

XTerm::XTerm(const XDisplay& display, const std::vector<std::string>& xterm_args,
             const std::string& command_line, const std::vector<std::string>& env,
             const std::string& cwd)
    : display_(display.name()) {
  for (const char* program : {"xterm", "xdotool"}) {
    if (!have_program(program)) {
      reason_ = std::string(program) + " is not installed (scripts/deps test installs it)";
      return;
    }
  }
  std::vector<std::string> args = {"xterm", "-fa",       "IPAGothic", "-fs",
                                   "11",    "-geometry", "80x25+0+0"};
  for (const std::string& resource : {"XTerm*printFileImmediate: " + dir_.file(kPrintPrefix),
                                      std::string("XTerm*printAttributes: 0"),
                                      std::string("XTerm*VT100.translations: #override <Key>") +
                                          kPrintKey + ": print-immediate()"}) {
    args.push_back("-xrm");
    args.push_back(resource);
  }
  args.insert(args.end(), xterm_args.begin(), xterm_args.end());
  args.insert(args.end(),
              {"-e", "/bin/sh", "-c",
               "cd " + os::shell_quote(cwd) + " && { " + command_line + "\n}; echo \"$?\" >" +
                   os::shell_quote(dir_.file("status")) + "; exec sleep 600"});
  std::vector<std::string> all_env = {"DISPLAY=" + display_, "LC_ALL=C.UTF-8"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  pid_ = spawn(args, all_env);
  if (pid_ <= 0) {
    reason_ = "xterm did not start";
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
    reason_ = "the xterm window did not appear";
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
  stop(pid_);
}

void XTerm::key(const std::string& name) {
  xdotool({"key", "--delay", "0", name});
}

std::string XTerm::screen() {
  // Old prints first out of the way: each press writes a file of its own.
  if (DIR* d = opendir(dir_.path().c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, kPrintPrefix, std::strlen(kPrintPrefix)) == 0) {
        std::remove(dir_.file(e->d_name).c_str());
      }
    }
    closedir(d);
  }
  key(kPrintKey);
  std::string text;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPrintMs);
  while (Clock::now() < deadline) {
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, kPrintPrefix, std::strlen(kPrintPrefix)) == 0) {
          text = read_file(dir_.file(e->d_name));
        }
      }
      closedir(d);
    }
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (lines >= kRows) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  raw_rows_.clear();
  std::string out;
  size_t begin = 0;
  for (int y = 0; y < kRows; ++y) {
    size_t end = text.find('\n', begin);
    std::string raw = begin < text.size() ? text.substr(begin, end - begin) : std::string();
    begin = end == std::string::npos ? text.size() : end + 1;
    raw_rows_.push_back(raw);
    out += shown_text(raw) + "\n";
  }
  return out;
}

std::string XTerm::row(int y) {
  if (raw_rows_.empty()) screen();
  return shown_text(raw_rows_[y - 1]);
}

std::string XTerm::at(int x, int y) const {
  const std::string raw = raw_rows_.empty() ? std::string() : raw_rows_[y - 1];
  int column = 1;
  for (size_t i = 0; i < raw.size(); ++column) {
    size_t len = 1;
    while (i + len < raw.size() && (static_cast<unsigned char>(raw[i + len]) & 0xC0) == 0x80) ++len;
    if (column == x) return raw.compare(i, len, kFiller) == 0 ? "" : raw.substr(i, len);
    i += len;
  }
  return " ";
}

bool XTerm::wait_until(const std::function<bool(const std::string&)>& pred, const std::string& what,
                       int timeout_ms) {
  return poll_screen([this] { return screen(); }, pred, what, timeout_ms);
}

bool XTerm::wait_for(const std::string& text, int timeout_ms) {
  return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; },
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
