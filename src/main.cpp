// The entry point: the banner, the settings, the paths, then the mode the
// first argument chooses. Every exit status of the program is decided here.
#include <errno.h>
#include <langinfo.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "compose/compose.h"
#include "console/console.h"
#include "console/terminal.h"
#include "mailbox/mailbox.h"
#include "screen/screen.h"
#include "text/text.h"
#include "tools/tools.h"
#include "viewer/viewer.h"

namespace rikkan {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

std::string banner_line(const std::string& program_name) {
  return program_name + " (full-screen mailbox reader for offline mail systems) v" + kVersionText;
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Text typed on the command line (in the terminal's character set) as the
// Shift-JIS the program shows and writes.
std::string from_locale(const std::string& text) {
  if (is_ascii(text) || !is_utf8_charset(terminal_charset())) return text;
  return utf8_to_sjis(text);
}

// UTF-8 into the locale's character set through one iconv descriptor for
// the run (so on one thread); what it cannot show becomes '?'. UTF-8, C and
// POSIX locales take the text as it is.
class LocaleText {
 public:
  LocaleText()
      : charset_(terminal_charset()),
        as_is_(is_utf8_charset(charset_)),
        to_locale_(as_is_ ? "UTF-8" : (charset_ + "//TRANSLIT").c_str(), "UTF-8") {}

  bool as_is() const { return as_is_ || !to_locale_.ok(); }

  void append(std::string& out, const std::string& utf8) {
    if (as_is() || is_ascii(utf8)) {
      out += utf8;
    } else {
      to_locale_.append_utf8(utf8, "?", out);
    }
  }

 private:
  std::string charset_;
  bool as_is_;
  Converter to_locale_;
};

// Where the example settings are when they have been installed: beside the
// program's own tree first (an install moved to another prefix), then where
// the build meant to put them. Empty when neither holds a RIKKAN.DEF.
std::string installed_examples_dir() {
  const std::string program = os::executable_path();
  const size_t slash = program.rfind('/');
  for (const std::string& dir :
       {slash == std::string::npos
            ? std::string()
            : os::absolute_path(program.substr(0, slash + 1) + RIKKAN_EXAMPLES_FROM_BINDIR),
        std::string(RIKKAN_EXAMPLES_DIR)}) {
    if (!dir.empty() && os::file_exists(dir + "/RIKKAN.DEF") == os::Existence::kExists) return dir;
  }
  return "";
}

// The example settings of installed_examples_dir(), or, when they are not
// installed, where the sources keep them.
std::string example_settings(const std::string& dir) {
  return dir.empty() ? "not installed; sample/RIKKAN.DEF of the source tree" : dir + "/RIKKAN.DEF";
}

void print_usage(FILE* out, const std::string& name, const ProgramDir& program_dir) {
  const char* n = name.c_str();
  const std::string examples = installed_examples_dir();
  const std::string copy_from = examples.empty() ? "sample" : examples;
  fprintf(out,
          "Usage: %s MAILBOX          view a mailbox file\n"
          "       %s -x MAILBOX       view it without reading or writing RIKKAN.DAT\n"
          "       %s -n               write a new mail, the recipient from the address book\n"
          "       %s -mailto:ADDRESS  write a new mail to ADDRESS (also: -mailto: ADDRESS)\n"
          "       %s --list MAILBOX   print one line an article: number, '*' when new,\n"
          "                             date, sender and subject\n"
          "       %s --help | --version\n"
          "Only the first argument is an option; letter case is ignored and '/' may\n"
          "stand for '-' (not for --list, --help and --version).\n"
          "With no argument the program shows its banner and ends.\n"
          "\n"
          "Files:\n"
          "  RIKKAN.DEF    settings: in the current directory, else the program directory\n"
          "  RIKKAN.DAT    article count and time stamp of the mailbox last viewed, so that\n"
          "                mails that arrived since are marked (program directory)\n"
          "  ADDRESS.DAT   the address book (program directory)\n"
          "  *.idx         the kept index of a large mailbox (INDEX_CACHE), 8 bytes a mail,\n"
          "                in $XDG_CACHE_HOME/rikkan/ (~/.cache/rikkan/ when that is unset)\n"
          "  _RIKKAN_.$$$  scratch file for a mail being written and for the decoder, in\n"
          "                a directory of the run's own in the temporary directory,\n"
          "                removed when the run ends\n"
          "  The mailbox is only read. Mails written go to UPFILE, clipped articles to\n"
          "  CLIPFILE1 and CLIPFILE2, as RIKKAN.DEF names them.\n"
          "  Program directory now: %s\n"
          "    (%s)\n"
          "  Example settings: %s\n"
          "\n"
          "Environment:\n"
          "  RIKKAN_HOME       the program directory; when unset or empty: the\n"
          "                    executable's directory if RIKKAN.DEF is there, else\n"
          "                    $XDG_CONFIG_HOME/rikkan/ (~/.config/rikkan/ when\n"
          "                    XDG_CONFIG_HOME is unset or empty), made with mode 0700\n"
          "                    the first time a file is written there\n"
          "  VISUAL, EDITOR    the editor when RIKKAN.DEF names none, the first one set\n"
          "  TEMP, TMP, TMPDIR the temporary directory, the first one set (default: the\n"
          "                    program directory)\n"
          "  COMSPEC           the command interpreter for EDITOR and DECODER (default\n"
          "                    /bin/sh)\n"
          "  RIKKAN_AMBIWIDTH  1 or 2: the width the terminal gives East Asian ambiguous\n"
          "                    characters (default: measured at start-up)\n"
          "\n"
          "To start from the example settings, copy them into the program directory:\n"
          "  mkdir -p -m 700 ~/.config/rikkan\n"
          "  cp %s/RIKKAN.DEF ~/.config/rikkan/%s\n"
          "\n"
          "Exit status:\n"
          "  0  normal end, also when the mailbox cannot be opened or holds no article\n"
          "     (except with --list)\n"
          "  1  unusable RIKKAN.DEF, an inconsistent mailbox, no memory, a usage error,\n"
          "     the keyboard input ended, or with --list: a mailbox that cannot be\n"
          "     opened, holds no article, or a list that could not be written\n",
          n, n, n, n, n, n,
          program_dir.path.empty() ? "(unknown: the current directory)" : program_dir.path.c_str(),
          program_dir_reason(program_dir.source), example_settings(examples).c_str(),
          copy_from.c_str(), examples.empty() ? "   (in the source tree)" : "");
}

// The back end of --list: standard output carries the article lines only, so
// every message the console writes goes to standard error, without a bell.
class ListBackend : public Backend {
 public:
  explicit ListBackend(Backend& terminal) : terminal_(terminal) {}
  void set_full_screen(bool, bool) override {}
  void set_cursor_visible(bool) override {}
  void present(const Screen&, int, int) override {}
  void plain_clear() override {}
  void plain_locate(int, int) override {}
  void plain_text(const char* sjis, size_t n) override {
    terminal_.stream_text(2, std::string(sjis, n).c_str());
  }
  void plain_erase(int, int, int) override {}
  void stream_text(int, const char* sjis) override { terminal_.stream_text(2, sjis); }
  void discard_typeahead() override {}
  KeyEvent read_key() override { return terminal_.read_key(); }
  bool poll_key(KeyEvent&) override { return false; }
  void bell() override {}

 private:
  Backend& terminal_;
};

// Settings without an EDITOR take the user's editor, as Unix mail readers do.
void use_environment_editor(Settings& settings) {
  if (!settings.editor.empty()) return;
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* v = os::get_env(name);
    if (v && *v) {
      // A command line for the shell, kept in the locale's bytes.
      settings.editor = v;
      return;
    }
  }
}

// A first run: no RIKKAN.DEF, and no program directory made yet.
bool is_first_run(const ProgramDir& program_dir) {
  return !program_dir.path.empty() && os::file_exists(kConfigFileName) == os::Existence::kMissing &&
         os::file_exists(program_dir.path) == os::Existence::kMissing;
}

// Said on the way out, so that the line stays on the terminal.
void show_examples_hint(Console& con) {
  con.scr_printf("No RIKKAN.DEF yet; example settings: %s\n",
                 example_settings(installed_examples_dir()).c_str());
}

ViewerCommands make_viewer_commands(Context& ctx, const CommandLine& cl, os::TextReader& mailbox,
                                    ArticleIndex& index) {
  ViewerCommands c;
  c.mailbox_changed = [&ctx, &cl, &mailbox, &index](int64_t* last) {
    if (!mailbox_changed(mailbox.fd(), cl.mailbox, index)) return false;
    show_outcome(ctx.con, Outcome::failed(error_message(kMailboxChanged)));
    const Outcome reread = reread_mailbox(mailbox, cl.mailbox, ctx.settings.mailbox_format,
                                          ctx.delimiter, &ctx.mailbox_format, index);
    if (!reread.ok()) {
      const std::string why = reread.messages().empty() ? "" : reread.messages().front().text;
      show_outcome(ctx.con, Outcome::failed(error_message(why, from_locale(cl.mailbox))));
    }
    *last = reread.ok() ? index.size() - 1 : -1;
    return true;
  };
  c.reply = [&ctx](os::TextReader& mailbox, int64_t offset, int in_reply_to) {
    reply_command(ctx, mailbox, offset, in_reply_to);
  };
  c.decode = [&ctx](os::TextReader& mailbox, int64_t offset) {
    decode_command(ctx, mailbox, offset);
  };
  c.register_address = [&ctx](os::TextReader& mailbox, int64_t offset) {
    register_address_command(ctx, mailbox, offset);
  };
  c.clip = [&ctx](os::TextReader& mailbox, int64_t offset, const std::string& clip_file) {
    clip_command(ctx, mailbox, offset, clip_file);
  };
  c.new_mail = [&ctx] { new_mail_command(ctx, nullptr); };
  return c;
}

// last_read from the resume record's count (below 1 when there is none):
// without a usable count no article is new, however many the mailbox holds.
int last_read_for(int resume_count, int64_t articles) {
  if (resume_count >= 1) return resume_count;
  return static_cast<int>(std::clamp<int64_t>(articles, kNoResumeCount, INT_MAX));
}

// Opens and indexes the mailbox and reads the resume state (before the scan,
// so that pieces, when given, can tell the new articles). Done when the
// caller may go on; nothing when there is nothing to show (exit status 0),
// failed for an inconsistent mailbox (1).
Outcome open_mailbox(Context& ctx, const CommandLine& cl, os::TextReader& mailbox,
                     ArticleIndex& index, int* last_read, os::DosStamp* remembered,
                     ArticlePieces* pieces = nullptr, KeptIndex* kept = nullptr) {
  if (!mailbox.open(cl.mailbox)) {
    return Outcome::nothing(line_message("File Open Error!: ", from_locale(cl.mailbox)));
  }
  // A device or a FIFO never ends, or ends where nothing can find it again.
  if (!is_regular_file(mailbox.fd())) {
    return Outcome::nothing(line_message(kNotRegularMailbox, from_locale(cl.mailbox)));
  }
  ctx.mailbox_format = choose_mailbox_format(mailbox.fd(), ctx.settings.mailbox_format);
  *last_read = 0;
  *remembered = os::DosStamp{};
  if (cl.resume_enabled)
    read_resume_state(ctx.paths.resume_path, cl.mailbox, last_read, remembered);
  Outcome indexed = build_article_index(mailbox, ctx.layout(), index, pieces, kept);
  if (indexed.ok()) *last_read = last_read_for(*last_read, index.size());
  return indexed;
}

int exit_status_of(const Outcome& outcome) {
  return outcome.kind() == Outcome::Kind::kFailed ? kExitFailure : kExitOk;
}

int view_mailbox(Context& ctx, const CommandLine& cl, std::string* after_exit) {
  os::TextReader mailbox;
  ArticleIndex index;
  int last_read = 0;
  os::DosStamp remembered;
  // Saved while the mailbox is viewed; the save ends before the index does.
  KeptIndex kept(ctx.settings.index_cache ? index_cache_dir() : std::string(), cl.mailbox);
  const Outcome opened =
      open_mailbox(ctx, cl, mailbox, index, &last_read, &remembered, nullptr, &kept);
  kept.save(index);
  show_outcome(ctx.con, opened);
  if (!opened.ok()) return exit_status_of(opened);

  const ViewerCommands commands = make_viewer_commands(ctx, cl, mailbox, index);
  viewer_loop(ctx, mailbox, index, index.size() - 1, &last_read, commands);

  if (cl.resume_enabled && is_tracked_mailbox(cl.mailbox, ctx.settings.dat_update_file)) {
    os::DosStamp now;
    if (os::dos_stamp_of_fd(mailbox.fd(), &now) && dos_stamp_later(now, remembered)) {
      prepare_program_dir(ctx.paths, ctx.paths.resume_path);
      const Outcome saved = write_resume_state(ctx.paths.resume_path, cl.mailbox, last_read, now);
      if (!saved.ok() && !saved.messages().empty()) {
        // Said once the terminal is the shell's again, where it stays readable.
        *after_exit = "the reading position was not saved: " + saved.messages()[0].detail();
      }
    }
  }
  return kExitOk;
}

// The start of a list row: the number, at least three decimal digits, and
// the new mark. Each number is counted on from the one before in its digits.
class RowStart {
 public:
  void append(std::string& out, int64_t n, bool is_new) {
    if (n == last_ + 1 && len_ > 0) {
      count_on();
    } else {
      set(n);
    }
    last_ = n;
    memcpy(text_ + kEnd, is_new ? "* " : "  ", 2);
    out.append(text_ + kEnd - len_, len_ + 2);
  }

 private:
  static constexpr int kEnd = 20;  // where the digits end

  void set(int64_t n) {
    len_ = 0;
    for (; n > 0 || len_ < 3; n /= 10) text_[kEnd - ++len_] = static_cast<char>('0' + n % 10);
  }
  void count_on() {
    int i = kEnd - 1;
    for (; i >= kEnd - len_ && text_[i] == '9'; --i) text_[i] = '0';
    if (i >= kEnd - len_) {
      ++text_[i];
    } else {
      text_[kEnd - ++len_] = '1';
    }
  }

  char text_[kEnd + 2] = {};
  int len_ = 0;
  int64_t last_ = 0;
};

// The list, made while the index is scanned. The rows are held back until
// the scan has found the mailbox usable, unless they outgrow kListHoldBytes;
// then they are written as they come, and a fault found at the end follows
// them.
int list_mailbox(Context& ctx, const CommandLine& cl, const std::string& program_name) {
  constexpr size_t kListHoldBytes = size_t{512} << 10;
#ifdef __GLIBC__
  // The workers' rows of their parts come and go: from a shared heap, they
  // leave the peak memory about that of the index.
  mallopt(M_ARENA_MAX, 2);
#endif
  os::TextReader mailbox;
  // The list needs the count of the articles, not where they begin.
  ArticleIndex index{ArticleIndex::LatestOnly{}};
  int last_read = 0;
  os::DosStamp remembered;
  LocaleText locale;
  std::string held;
  held.reserve(kListHoldBytes);
  bool written = true;
  bool streaming = false;
  auto write_held = [&] {
    written = written && fwrite(held.data(), 1, held.size(), stdout) == held.size();
    held.clear();
  };
  TitleRows rows(
      ctx.settings.mime_headers != 0,
      [&locale](std::string& out, char* title, size_t n) {
        // As on the screen, where a tab takes one cell as a space.
        if (memchr(title, '\t', n)) std::replace(title, title + n, '\t', ' ');
        if (locale.as_is()) {
          append_sjis_as_utf8(out, title, n);
        } else {
          locale.append(out, sjis_to_utf8(title, n));
        }
        out += '\n';
      },
      [&last_read, start = RowStart()](std::string& out, int64_t number) mutable {
        // Numbered while last_read still holds the resume record's count
        // (below 1: none, and no article is new).
        start.append(out, number, last_read >= 1 && number > last_read);
      },
      [&](const std::string& batch) {
        // Once rows are out, the later ones go out as they come, uncopied.
        if (streaming) {
          written = written && fwrite(batch.data(), 1, batch.size(), stdout) == batch.size();
          return;
        }
        held += batch;
        if (held.size() >= kListHoldBytes) {
          write_held();
          streaming = true;
        }
      },
      // One descriptor cannot serve several threads at once.
      locale.as_is() ? -1 : 0);
  // A list that cannot be made is a failure: its message is on standard error.
  const Outcome opened = open_mailbox(ctx, cl, mailbox, index, &last_read, &remembered, &rows);
  show_outcome(ctx.con, opened);
  if (!opened.ok()) return kExitFailure;
  write_held();
  if (!written || fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "%s: standard output: %s\n", program_name.c_str(), strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

// The viewing and new-mail modes, on the cleared screen.
int run_mode(Context& ctx, const CommandLine& cl, std::string* after_exit) {
  Console& con = ctx.con;
  switch (cl.mode) {
    case RunMode::kNewMail: {
      const std::string address = from_locale(cl.address);
      con.scr_cursor(0);
      con.scr_fkey_line(0);
      new_mail_command(ctx, cl.has_address ? address.c_str() : nullptr);
      con.scr_cursor(1);
      con.scr_fkey_line(1);
      return kExitOk;
    }
    case RunMode::kView:
      return view_mailbox(ctx, cl, after_exit);
    default:  // "-x" without a mailbox
      return kExitOk;
  }
}

int run(int argc, char** argv, std::string* after_exit) {
  // Only the character set: the system's error texts stay in the C locale's
  // ASCII, since the console shows every text as Shift-JIS.
  setlocale(LC_CTYPE, "");
  const CommandLine cl = parse_command_line(argc, argv);
  const std::string name = program_name_of(argc > 0 ? argv[0] : nullptr);
  const ProgramDir program_dir = find_program_dir();

  // The long options answer on the plain streams, before any terminal set-up.
  switch (cl.mode) {
    case RunMode::kHelp:
      print_usage(stdout, name, program_dir);
      return fflush(stdout) == 0 ? kExitOk : kExitFailure;
    case RunMode::kVersion:
      printf("%s %s\n%s\n", name.c_str(), RIKKAN_PACKAGE_VERSION, banner_line(name).c_str());
      return fflush(stdout) == 0 ? kExitOk : kExitFailure;
    case RunMode::kUsageError:
      fprintf(stderr, "%s: --list needs a mailbox file\nTry '%s --help'.\n", name.c_str(),
              name.c_str());
      return kExitFailure;
    default:
      break;
  }

  TerminalInfo terminal_info;
  std::unique_ptr<Backend> terminal = make_terminal_backend(terminal_info);
  if (!terminal_info.cursor_addressing &&
      (cl.mode == RunMode::kView || cl.mode == RunMode::kNewMail)) {
    const char* term = std::getenv("TERM");
    fprintf(stderr,
            "%s: the terminal (TERM=%s) has no cursor addressing; a full screen cannot be shown\n",
            name.c_str(), term ? term : "");
    return kExitFailure;
  }
  ListBackend list_backend(*terminal);
  Console con(cl.mode == RunMode::kList ? list_backend : *terminal);
  // Under the too-small notice only the viewer's quit keys act, in every mode.
  con.set_keys_acting_when_too_small(is_quit_key);
  if (cl.mode != RunMode::kList) con.scr_printf("%s\n", from_locale(banner_line(name)).c_str());
  if (cl.mode == RunMode::kBannerOnly) return kExitOk;
  const bool first_run = cl.mode != RunMode::kList && is_first_run(program_dir);

  Settings settings;
  // RIKKAN.DEF of the current directory comes first.
  const Outcome configured = load_config(settings, "", program_dir.path);
  show_outcome(con, configured);
  if (!configured.ok()) return kExitFailure;
  use_environment_editor(settings);
  const DelimiterLine delimiter = make_delimiter_line(settings.r_dlmt);
  Paths paths = make_paths(program_dir.path);
  // Removed with its scratch file however the run ends.
  os::PrivateDirectory temp_dir;
  if (cl.mode != RunMode::kList) make_private_temp(paths, temp_dir);
  Context ctx{settings, paths, con, delimiter};

  if (cl.mode == RunMode::kList) return list_mailbox(ctx, cl, name);
  con.scr_clear();
  const int status = run_mode(ctx, cl, after_exit);
  if (first_run) show_examples_hint(con);
  return status;
}

}  // namespace
}  // namespace rikkan

int main(int argc, char** argv) {
  try {
    std::string after_exit;
    const int status = rikkan::run(argc, argv, &after_exit);
    if (!after_exit.empty()) std::fprintf(stderr, "rikkan: %s\n", after_exit.c_str());
    return status;
  } catch (const std::exception& e) {
    // The keyboard is gone (input ended, the terminal hung up): the terminal
    // has been given back on the way out, and nothing more can be asked.
    std::fprintf(stderr, "rikkan: %s\n", e.what());
    return 1;
  }
}
