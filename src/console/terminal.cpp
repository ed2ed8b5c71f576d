// The terminal back end. The only file that speaks terminfo: term.h's
// capability macros (lines, bell, ...) would clash with ordinary names, so
// they are undefined right after it.
#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>

#include "console/glyphs.h"
#include "console/keys.h"
#include "console/render.h"
#include "os/os.h"
#include "text/text.h"

// clang-format off
#include <term.h>
// clang-format on
#undef bell
#undef lines
#undef columns
#undef clear_screen
#undef cursor_address

namespace rikkan {

namespace {

constexpr int kProbeTimeoutMs = 150;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Typed in raw mode, where the terminal sends them as bytes.
constexpr char kCtrlL = 0x0C;  // repaint
constexpr char kCtrlZ = 0x1A;  // suspend
// Wake-up bytes of the self-pipe, written by the signal handlers.
constexpr char kWakeResize = 'w';
constexpr char kWakeContinue = 'c';

// What a signal handler or an exit needs to give the terminal back. Filled
// in advance, read by the handlers with nothing but write and tcsetattr.
struct RestoreData {
  volatile sig_atomic_t state = 0;  // 0 nothing, 1 plain state, 2 full screen
  int fd = -1;
  struct termios saved;
  char full[512];
  size_t full_len = 0;
  char plain[128];
  size_t plain_len = 0;
  int wake_fd = -1;
  bool exit_hook = false;  // atexit takes the function once for the process
};
RestoreData g_restore;  // signal handler data

void restore_now() {
  const int state = g_restore.state;
  if (state == 0) return;
  g_restore.state = 0;
  const char* s = state == 2 ? g_restore.full : g_restore.plain;
  size_t n = state == 2 ? g_restore.full_len : g_restore.plain_len;
  while (n > 0) {
    ssize_t w = ::write(g_restore.fd, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      break;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
  tcsetattr(g_restore.fd, TCSANOW, &g_restore.saved);
}

void on_end_signal(int sig) {
  const int saved_errno = errno;
  restore_now();
  os::remove_private_directories();
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

void wake(char c) {
  if (g_restore.wake_fd >= 0) {
    ssize_t r = ::write(g_restore.wake_fd, &c, 1);
    (void)r;
  }
}

void on_winch(int) {
  const int saved_errno = errno;
  wake(kWakeResize);
  errno = saved_errno;
}

void on_tstp_signal(int);

void catch_tstp() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_tstp_signal;
  sigaction(SIGTSTP, &sa, nullptr);
}

// The terminal goes back to the shell before the stop; the program takes it
// again when the SIGCONT wake-up reaches the key loop.
void on_tstp_signal(int) {
  const int saved_errno = errno;
  const sig_atomic_t state = g_restore.state;
  restore_now();
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  catch_tstp();
  g_restore.state = state;
  errno = saved_errno;
}

void on_cont_signal(int) {
  const int saved_errno = errno;
  wake(kWakeContinue);
  errno = saved_errno;
}

void restore_at_exit() {
  restore_now();
}

std::string strip_padding(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

// A terminfo string, or the fallback when the entry has none.
std::string cap(bool have_entry, const char* name, const char* fallback) {
  if (have_entry) {
    const char* s = tigetstr(name);
    if (s && s != reinterpret_cast<const char*>(-1)) return strip_padding(s);
    return fallback ? fallback : "";
  }
  return fallback ? fallback : "";
}

bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

class TerminalBackend : public Backend {
 public:
  explicit TerminalBackend(TerminalInfo& info);
  ~TerminalBackend() override;

  void set_full_screen(bool on, bool own_screen) override;
  void set_cursor_visible(bool on) override;
  void present(const Screen& screen, int cursor_x, int cursor_y) override;
  void plain_clear() override;
  void plain_locate(int x, int y) override;
  void plain_text(const char* sjis, size_t n) override;
  void plain_erase(int x1, int y, int x2) override;
  void stream_text(int fd, const char* sjis) override;
  void discard_typeahead() override;
  KeyEvent read_key() override;
  bool poll_key(KeyEvent& ev) override;
  void bell() override;
  bool too_small() const override { return full_ && renderer_->too_small(); }

 private:
  struct Strings {
    std::string cup, clear, el, sgr0, setaf, rev, blink, smul, smacs, rmacs, acsc, enacs, civis,
        cnorm, smcup, rmcup, smkx, rmkx, bel;
  };
  void load_terminfo();
  void measure_ambiguous_width(TerminalInfo& info);
  void measure_line_drawing_width(TerminalInfo& info);
  int probe_column(const std::string& probe);
  void set_raw(bool on);
  void update_size();
  void repaint();
  void resume();
  void take_wake_ups();
  std::string convert(const char* sjis, size_t n);
  void out(const std::string& s);
  // Writes the plain text held back so far (the banner) and holds no more.
  void release_held();
  // The next key; without wait, false at once when no whole key has come.
  bool next_key(KeyEvent& ev, bool wait);

  bool tty_ = false;
  bool has_cup_ = false;
  bool full_ = false;
  bool raw_ = false;
  bool cursor_visible_ = true;
  // The entry has an alternate screen: the shell's screen is never cleared,
  // and plain text before the first clear (the banner) waits until it is
  // clear that it stays.
  bool keep_shell_screen_ = false;
  // The plain console is on the alternate screen (the decoder's rows).
  bool plain_on_alternate_ = false;
  bool holding_ = false;
  std::string held_;
  struct termios cooked_ {};
  std::string charset_;
  Strings s_;
  std::unique_ptr<Renderer> renderer_;
  std::function<std::string(int, int)> move_;
  std::vector<KeySequence> keys_;
  std::string pending_;
  int wake_pipe_[2] = {-1, -1};
  Screen screen_;
  int cursor_x_ = 1, cursor_y_ = 1;
  bool have_screen_ = false;
  struct sigaction old_actions_[NSIG];
};

TerminalBackend::TerminalBackend(TerminalInfo& info) {
  std::setlocale(LC_CTYPE, "");
  charset_ = terminal_charset();
  info.charset = charset_;
  tty_ = isatty(0) && isatty(1) && tcgetattr(0, &cooked_) == 0;
  info.tty = tty_;
  load_terminfo();
  if (tty_ && !has_cup_) {
    // Nothing can be placed on this terminal: only the plain streams.
    info.cursor_addressing = false;
    tty_ = false;
  }
  if (!tty_) return;

  g_restore.fd = 1;
  g_restore.saved = cooked_;
  auto fill = [](char* dst, size_t cap_size, size_t& len, const std::string& s) {
    len = std::min(s.size(), cap_size);
    std::memcpy(dst, s.data(), len);
  };
  fill(g_restore.full, sizeof g_restore.full, g_restore.full_len,
       s_.sgr0 + s_.cnorm + s_.rmkx + s_.rmcup);
  fill(g_restore.plain, sizeof g_restore.plain, g_restore.plain_len, s_.sgr0 + s_.cnorm);
  g_restore.state = 1;

  if (pipe(wake_pipe_) == 0) {
    for (int fd : wake_pipe_) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    g_restore.wake_fd = wake_pipe_[1];
  }
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_end_signal;
  sa.sa_flags = SA_NODEFER;
  for (int sig : kEndSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    old_actions_[sig] = old;
    if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
  for (int sig : kFatalSignals) {
    sigaction(sig, &sa, &old_actions_[sig]);
  }
  struct sigaction winch {};
  sigemptyset(&winch.sa_mask);
  winch.sa_handler = on_winch;
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, &old_actions_[SIGWINCH]);
  // A shell without job control has SIGTSTP ignored: Ctrl+Z then does nothing.
  sigaction(SIGTSTP, nullptr, &old_actions_[SIGTSTP]);
  if (old_actions_[SIGTSTP].sa_handler != SIG_IGN) catch_tstp();
  // No SA_RESTART: a read interrupted by the continue returns, so the full
  // screen comes back before the next key.
  struct sigaction cont {};
  sigemptyset(&cont.sa_mask);
  cont.sa_handler = on_cont_signal;
  sigaction(SIGCONT, &cont, &old_actions_[SIGCONT]);
  if (!g_restore.exit_hook) {
    std::atexit(restore_at_exit);
    g_restore.exit_hook = true;
  }

  // The line-drawing set designated before it is measured or used.
  out(s_.enacs);
  holding_ = keep_shell_screen_;
  measure_ambiguous_width(info);
  renderer_->set_ambiguous_width(info.ambiguous_width);
  measure_line_drawing_width(info);
  renderer_->set_line_drawing_width(info.line_drawing_width);
  update_size();
}

TerminalBackend::~TerminalBackend() {
  if (!tty_) return;
  release_held();
  if (full_) set_full_screen(false, false);
  restore_now();
  for (int sig : kEndSignals) sigaction(sig, &old_actions_[sig], nullptr);
  for (int sig : kFatalSignals) sigaction(sig, &old_actions_[sig], nullptr);
  for (int sig : {SIGWINCH, SIGTSTP, SIGCONT}) sigaction(sig, &old_actions_[sig], nullptr);
  g_restore.wake_fd = -1;
  for (int fd : wake_pipe_) {
    if (fd >= 0) close(fd);
  }
}

void TerminalBackend::load_terminfo() {
  int err = 0;
  const bool entry = tty_ && setupterm(nullptr, 1, &err) == 0;
  has_cup_ = !entry || !cap(entry, "cup", nullptr).empty();
  s_.cup = cap(entry, "cup", "\033[%i%p1%d;%p2%dH");
  s_.clear = cap(entry, "clear", "\033[H\033[2J");
  s_.el = cap(entry, "el", "\033[K");
  s_.sgr0 = cap(entry, "sgr0", "\033[m");
  s_.setaf = cap(entry, "setaf", "\033[3%p1%dm");
  // The attributes the entry has, and no others: a monochrome terminal
  // shows reverse and underline but no colour.
  s_.rev = cap(entry, "rev", entry ? nullptr : "\033[7m");
  s_.blink = cap(entry, "blink", entry ? nullptr : "\033[5m");
  s_.smul = cap(entry, "smul", entry ? nullptr : "\033[4m");
  s_.smacs = cap(entry, "smacs", nullptr);
  s_.rmacs = cap(entry, "rmacs", nullptr);
  s_.acsc = cap(entry, "acsc", nullptr);
  s_.enacs = cap(entry, "enacs", nullptr);
  s_.civis = cap(entry, "civis", "\033[?25l");
  s_.cnorm = cap(entry, "cnorm", "\033[?25h");
  keep_shell_screen_ = !entry || !cap(entry, "smcup", nullptr).empty();
  s_.smcup = cap(entry, "smcup", "\033[?1049h");
  s_.rmcup = cap(entry, "rmcup", "\033[?1049l");
  s_.smkx = cap(entry, "smkx", "");
  s_.rmkx = cap(entry, "rmkx", "");
  s_.bel = cap(entry, "bel", "\a");
  if (entry) {
    for (size_t i = 0; i < kKeyCapabilityCount; ++i) {
      const char* k = tigetstr(kKeyCapabilities[i].name);
      if (k && k != reinterpret_cast<const char*>(-1) && *k) {
        keys_.push_back({k, kKeyCapabilities[i].code});
      }
    }
  }
  const bool have_setaf_cap =
      entry && tigetstr("setaf") && tigetstr("setaf") != reinterpret_cast<char*>(-1);
  const std::string cup_string = s_.cup, setaf_string = s_.setaf;
  TermCaps caps;
  caps.move = [cup_string, entry](int row, int col) {
    if (entry) return strip_padding(tiparm(cup_string.c_str(), row, col));
    return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  };
  if (!entry || have_setaf_cap) {
    caps.foreground = [setaf_string, have_setaf_cap](int ansi) {
      if (have_setaf_cap) return strip_padding(tiparm(setaf_string.c_str(), ansi));
      return "\033[3" + std::to_string(ansi) + "m";
    };
  }
  move_ = caps.move;
  caps.clear = s_.clear;
  caps.attrs_off = s_.sgr0;
  caps.reverse = s_.rev;
  caps.blink = s_.blink;
  caps.underline = s_.smul;
  caps.acs_on = s_.smacs;
  caps.acs_off = s_.rmacs;
  caps.acs_map = s_.acsc;
  caps.cursor_hidden = s_.civis;
  caps.cursor_shown = s_.cnorm;
  renderer_ = std::make_unique<Renderer>(caps, charset_);
}

// Writes the probe at the start of the row and asks where the cursor went:
// the column after it (1-based), or 0 when the terminal did not answer.
int TerminalBackend::probe_column(const std::string& probe) {
  set_raw(true);
  out("\r" + probe + "\033[6n");
  std::string reply;
  int column = 0;
  for (;;) {
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, kProbeTimeoutMs) <= 0) break;
    char buffer[64];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    size_t at = reply.find("\033[");
    size_t end = at == std::string::npos ? std::string::npos : reply.find('R', at);
    if (end != std::string::npos) {
      size_t semi = reply.find(';', at);
      if (semi != std::string::npos && semi < end) column = std::atoi(reply.c_str() + semi + 1);
      // Keys typed meanwhile stay for the program.
      pending_ += reply.substr(0, at) + reply.substr(end + 1);
      break;
    }
  }
  out("\r" + s_.el);
  set_raw(false);
  return column;
}

// Writes one ambiguous character and asks where the cursor went.
void TerminalBackend::measure_ambiguous_width(TerminalInfo& info) {
  const char* env = std::getenv("RIKKAN_AMBIWIDTH");
  if (env && (std::strcmp(env, "1") == 0 || std::strcmp(env, "2") == 0)) {
    info.ambiguous_width = env[0] - '0';
    info.ambiguous_source = "RIKKAN_AMBIWIDTH";
    return;
  }
  // Legacy CJK character sets were drawn wide where nothing says otherwise.
  const bool utf8 = is_utf8_charset(charset_);
  info.ambiguous_width = utf8 ? 1 : 2;
  info.ambiguous_source = "default";
  // The probe in the locale's own character set: behind a converter (luit)
  // it is the emulator's width that counts.
  std::string probe = "\xE2\x96\xBC";
  if (!utf8) {
    Converter to_locale(charset_.c_str(), "UTF-8");
    std::string converted;
    if (!to_locale.ok() || !to_locale.convert(probe.data(), probe.size(), converted)) return;
    probe = converted;
  }
  const int column = probe_column(probe);
  if (column == 2 || column == 3) {
    info.ambiguous_width = column - 1;
    info.ambiguous_source = "measured";
  }
}

// Rules go to the line-drawing set where box glyphs would be wide; some
// terminals draw that set as box drawing too, as wide as those.
void TerminalBackend::measure_line_drawing_width(TerminalInfo& info) {
  info.line_drawing_width = 1;
  if (s_.smacs.empty() || (info.ambiguous_width == 1 && is_utf8_charset(charset_))) return;
  std::string line;
  for (size_t i = 0; i + 1 < s_.acsc.size(); i += 2) {
    if (s_.acsc[i] == 'q') line = std::string(1, s_.acsc[i + 1]);
  }
  if (line.empty()) return;
  if (probe_column(s_.smacs + line + s_.rmacs) == 3) info.line_drawing_width = 2;
}

void TerminalBackend::set_raw(bool on) {
  if (!tty_ || on == raw_) return;
  if (on) {
    struct termios raw = cooked_;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  } else {
    tcsetattr(0, TCSANOW, &cooked_);
  }
  raw_ = on;
}

// A stop in the middle of a frame would leave the rest of it on the shell's
// screen: SIGTSTP waits until the frame is written.
void TerminalBackend::out(const std::string& s) {
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &tstp, &old);
  write_all(1, s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void TerminalBackend::update_size() {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    renderer_->set_size(ws.ws_col, ws.ws_row);
  }
}

void TerminalBackend::repaint() {
  if (full_ && have_screen_) out(renderer_->frame(screen_, cursor_x_, cursor_y_, cursor_visible_));
}

void TerminalBackend::set_full_screen(bool on, bool own_screen) {
  if (!tty_ || on == full_) return;
  if (on) {
    set_raw(true);
    full_ = true;
    g_restore.state = 2;
    release_held();
    out((plain_on_alternate_ ? "" : s_.smcup) + s_.enacs + s_.smkx);
    plain_on_alternate_ = false;
    // The size may have changed while another program had the terminal.
    update_size();
    renderer_->invalidate();
  } else {
    plain_on_alternate_ = own_screen && keep_shell_screen_;
    out(s_.sgr0 + s_.rmkx + (plain_on_alternate_ ? "" : s_.rmcup) +
        (cursor_visible_ ? s_.cnorm : s_.civis));
    full_ = false;
    // A signal leaves the alternate screen too.
    g_restore.state = plain_on_alternate_ ? 2 : 1;
    set_raw(false);
  }
}

void TerminalBackend::set_cursor_visible(bool on) {
  cursor_visible_ = on;
  release_held();
  if (tty_ && !full_) out(on ? s_.cnorm : s_.civis);
}

void TerminalBackend::present(const Screen& screen, int cursor_x, int cursor_y) {
  screen_ = screen;
  cursor_x_ = cursor_x;
  cursor_y_ = cursor_y;
  have_screen_ = true;
  repaint();
}

// Where the full screen is an alternate one, what the shell showed stays:
// the clear is the full screen's own (or a plain console's kept on it), and
// the banner it would have wiped is never shown.
void TerminalBackend::plain_clear() {
  if (!tty_) return;
  if (keep_shell_screen_ && !plain_on_alternate_) {
    held_.clear();
    holding_ = false;
    return;
  }
  out(s_.clear);
}

void TerminalBackend::release_held() {
  holding_ = false;
  if (held_.empty()) return;
  std::string text;
  text.swap(held_);
  out(text);
}

void TerminalBackend::plain_locate(int x, int y) {
  release_held();
  if (tty_) out(move_(y - 1, x - 1));
}

void TerminalBackend::plain_erase(int x1, int y, int x2) {
  release_held();
  if (tty_ && x2 >= x1) out(move_(y - 1, x1 - 1) + s_.sgr0 + std::string(x2 - x1 + 1, ' '));
}

// Shift-JIS to the terminal's character set, control bytes but line ends and
// tabs as placeholders.
std::string TerminalBackend::convert(const char* sjis, size_t n) {
  std::string text;
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || sjis[i] == '\r') {
      text += sjis_to_utf8(sjis + start, i - start);
      if (i < n) text += '\r';
      start = i + 1;
    }
  }
  if (is_utf8_charset(charset_)) return text;
  Converter to_locale(charset_.c_str(), "UTF-8");
  std::string converted;
  to_locale.append_utf8(text, "?", converted);
  return converted;
}

void TerminalBackend::plain_text(const char* sjis, size_t n) {
  if (holding_) {
    held_ += convert(sjis, n);
    return;
  }
  out(convert(sjis, n));
}

void TerminalBackend::stream_text(int fd, const char* sjis) {
  release_held();
  write_all(fd == 2 ? 2 : 1, convert(sjis, std::strlen(sjis)));
}

void TerminalBackend::discard_typeahead() {
  release_held();
  if (!tty_) return;
  tcflush(0, TCIFLUSH);
  pending_.clear();
}

void TerminalBackend::bell() {
  if (tty_) out(s_.bel);
}

bool TerminalBackend::next_key(KeyEvent& ev, bool wait) {
  for (;;) {
    if (tty_ && !pending_.empty() && (pending_[0] == kCtrlL || pending_[0] == kCtrlZ)) {
      // Manners of the terminal, not keys of the program.
      const char c = pending_[0];
      pending_.erase(0, 1);
      if (c == kCtrlZ) {
        raise(SIGTSTP);
      } else {
        renderer_->invalidate();
        repaint();
      }
      continue;
    }
    if (!pending_.empty()) {
      size_t n = decode_key(keys_, pending_, false, ev);
      if (n) {
        pending_.erase(0, n);
        return true;
      }
    }
    struct pollfd fds[2] = {{0, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int nfds = wake_pipe_[0] >= 0 ? 2 : 1;
    int r = poll(fds, nfds, !pending_.empty() ? kEscapeTimeoutMs : wait ? -1 : 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("reading the keyboard: ") + std::strerror(errno));
    }
    if (r == 0) {
      if (pending_.empty()) return false;  // not waiting, and nothing came
      // Nothing followed in time: what is there is a key as it stands.
      size_t n = decode_key(keys_, pending_, true, ev);
      pending_.erase(0, n ? n : pending_.size());
      return true;
    }
    if (nfds == 2 && (fds[1].revents & POLLIN)) take_wake_ups();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[256];
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (pending_.empty()) throw std::runtime_error("the keyboard input has ended");
        size_t used = decode_key(keys_, pending_, true, ev);
        pending_.erase(0, used ? used : pending_.size());
        return true;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
}

void TerminalBackend::take_wake_ups() {
  char drain[32];
  bool continued = false;
  for (ssize_t n; (n = ::read(wake_pipe_[0], drain, sizeof drain)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) continued |= drain[i] == kWakeContinue;
  }
  if (continued) {
    resume();
    return;
  }
  update_size();
  renderer_->invalidate();
  repaint();
}

// After a stop the shell had the terminal: its modes and screen are ours
// again. Continued in the background, the first tcsetattr stops the program
// until the shell's fg.
void TerminalBackend::resume() {
  if (raw_) {
    raw_ = false;
    set_raw(true);
  }
  if (full_ || plain_on_alternate_) {
    out(s_.smcup + (full_ ? s_.smkx : ""));
    g_restore.state = 2;
  }
  // The shell may have designated other character sets meanwhile.
  out(s_.enacs);
  update_size();
  renderer_->invalidate();
  repaint();
}

KeyEvent TerminalBackend::read_key() {
  release_held();
  const bool was_raw = raw_;
  set_raw(true);
  KeyEvent ev;
  try {
    next_key(ev, true);
  } catch (...) {
    if (!was_raw) set_raw(false);
    throw;
  }
  if (!was_raw) set_raw(false);
  return ev;
}

bool TerminalBackend::poll_key(KeyEvent& ev) {
  // Never blocks: Ctrl+L and Ctrl+Z are handled on the way.
  return tty_ && next_key(ev, false);
}

}  // namespace

std::unique_ptr<Backend> make_terminal_backend(TerminalInfo& info) {
  return std::make_unique<TerminalBackend>(info);
}

}  // namespace rikkan
