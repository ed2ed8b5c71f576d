// The built program run without a terminal: its messages, its files and its
// exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"

extern char** environ;

namespace rikkan::test {
namespace {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit by itself
  std::string out;  // standard output and error, interleaved (or output only)
  std::string err;  // standard error, when asked for apart
};

// Runs the program in cwd with the given arguments, standard input from
// `input`, and an environment without the variables that would let the
// machine's own settings in (plus `env`). With err_file, standard error goes
// there and comes back apart.
ProgramRun run_program(const std::string& cwd, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::string& input = "", const std::string& err_file = "") {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const char* drop : {"RIKKAN_HOME", "TEMP", "TMP", "LANG", "LANGUAGE", "LC_CTYPE", "VISUAL",
                           "EDITOR", "XDG_CONFIG_HOME"}) {
    vars.erase(drop);
  }
  vars["LC_ALL"] = "C.UTF-8";
  vars["TMPDIR"] = cwd;
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = rikkan_binary();
  std::vector<std::string> argv_strings = {"rikkan"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  EXPECT_EQ(pipe(in_pipe), 0);
  EXPECT_EQ(pipe(out_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (err_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  ProgramRun r;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    close(in_pipe[1]);
    close(out_pipe[0]);
    return r;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) ADD_FAILURE();
  close(in_pipe[1]);

  // A program that waits for keys it will never get must not hang the tests.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{out_pipe[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!err_file.empty()) r.err = read_file(err_file);
  return r;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string kBanner =
    "rikkan (full-screen mailbox reader for offline mail systems) v1.07b(98)";

std::string article(const std::string& from, const std::string& subject) {
  return crlf("From: " + from + "\nSubject: " + subject +
              "\nDate: Tue, 5 May 1999 12:34:56 +0900\n\nbody\n\x18\n");
}

class CliTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir home;  // RIKKAN_HOME
  std::map<std::string, std::string> env{{"RIKKAN_HOME", home.path()}};
};

TEST_F(CliTest, NoArgumentShowsTheBannerOnly) {
  // A broken RIKKAN.DEF is not even read.
  write_file(dir.file("RIKKAN.DEF"), "R_DLMT = $00\r\n");
  ProgramRun r = run_program(dir.path(), {}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "\n");
}

TEST_F(CliTest, VersionAndHelpNeedNoSettings) {
  write_file(dir.file("RIKKAN.DEF"), "R_DLMT = $00\r\n");
  ProgramRun version = run_program(dir.path(), {"--version"}, env);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("rikkan ") + RIKKAN_PACKAGE_VERSION + "\n" + kBanner + "\n");

  ProgramRun help = run_program(dir.path(), {"--help"}, env);
  EXPECT_EQ(help.status, 0);
  for (const char* part :
       {"Usage:", "-x MAILBOX", "-n", "-mailto:", "--list MAILBOX", "RIKKAN.DEF", "RIKKAN.DAT",
        "ADDRESS.DAT", "_RIKKAN_.$$$", "RIKKAN_HOME", "TEMP", "TMPDIR", "COMSPEC",
        "RIKKAN_AMBIWIDTH", "Exit status", home.path().c_str()}) {
    EXPECT_TRUE(contains(help.out, part)) << part;
  }

  ProgramRun usage = run_program(dir.path(), {"--list"}, env);
  EXPECT_EQ(usage.status, 1);
  EXPECT_TRUE(contains(usage.out, "--list needs a mailbox")) << usage.out;
}

TEST_F(CliTest, MailboxFailuresAndTheirStatuses) {
  write_file(dir.file("TWO.TXT"), crlf("Subject: a\nSubject: b\n\nx\n"));
  write_file(dir.file("NONE.TXT"), crlf("no header\n"));
  write_file(dir.file("EMPTY.TXT"), "");
  write_file(dir.file("NOHEADER.mbox"), "From a@b Mon Jan  1 00:00:00 2024\n\nbody\n");
  ASSERT_EQ(mkfifo(dir.file("FIFO").c_str(), 0600), 0);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"missing mailbox", {"NOPE.TXT"}, 0, {"File Open Error!: NOPE.TXT"}},
      {"missing mailbox with -x", {"-X", "sub/NOPE.TXT"}, 0, {"File Open Error!: sub/NOPE.TXT"}},
      {"directory as mailbox", {"."}, 0, {"File Open Error!: ."}},
      {"a device as mailbox", {"/dev/zero"}, 0, {"Not A Regular File!: /dev/zero"}},
      {"a FIFO as mailbox", {"FIFO"}, 0, {"Not A Regular File!: FIFO"}},
      {"an mbox whose first message has no header", {"NOHEADER.mbox"}, 0, {"Article Not Found!"}},
      {"inconsistent mailbox", {"TWO.TXT"}, 1, {"Article Read Error!", "R_DLMT:0 Subject:2"}},
      {"no article", {"NONE.TXT"}, 0, {"Article Not Found!"}},
      {"empty mailbox", {"EMPTY.TXT"}, 0, {"Article Not Found!"}},
      {"-x alone", {"-x"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun r = run_program(dir.path(), c.args, env);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << r.out;
  }
  EXPECT_FALSE(file_exists(home.file("RIKKAN.DAT")));
  // The list's rows are made during the scan but held back: an unusable
  // mailbox shows only its message.
  ProgramRun list = run_program(dir.path(), {"--list", "TWO.TXT"}, env);
  EXPECT_FALSE(contains(list.out, "001 ")) << list.out;
}

// A script reading the list gets article lines only: every failure is on
// standard error, with status 1.
TEST_F(CliTest, ListFailuresGoToStandardErrorWithStatusOne) {
  write_file(dir.file("TWO.TXT"), crlf("Subject: a\nSubject: b\n\nx\n"));
  write_file(dir.file("NONE.TXT"), crlf("no header\n"));
  TempDir bad_home;
  write_file(bad_home.file("RIKKAN.DEF"), "R_DLMT = $00\r\n");
  struct Case {
    const char* label;
    std::string mailbox;
    std::string home;
    std::vector<std::string> lines;
  } cases[] = {
      {"missing mailbox", "NOPE.TXT", home.path(), {"File Open Error!: NOPE.TXT"}},
      {"no article", "NONE.TXT", home.path(), {"Article Not Found!"}},
      {"inconsistent mailbox",
       "TWO.TXT",
       home.path(),
       {"Article Read Error!", "R_DLMT:0 Subject:2"}},
      {"unusable RIKKAN.DEF", "TWO.TXT", bad_home.path(), {u8"'R_DLMT' の設定が無効！"}},
      {"a device", "/dev/zero", home.path(), {"Not A Regular File!: /dev/zero"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun r = run_program(dir.path(), {"--list", c.mailbox}, {{"RIKKAN_HOME", c.home}}, "",
                               dir.file("stderr"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.err, line)) << r.err;
    EXPECT_FALSE(contains(r.err, "\a"));
  }
}

TEST_F(CliTest, BadSettingsEndWithStatusOne) {
  write_file(dir.file("M.TXT"), article("a@b", "x"));
  write_file(dir.file("RIKKAN.DEF"), "R_DLMT = $00\r\n");
  ProgramRun r = run_program(dir.path(), {"M.TXT"}, env);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, u8"'R_DLMT' の設定が無効！")) << r.out;
  // The banner stays above the message.
  EXPECT_TRUE(contains(r.out, kBanner)) << r.out;
}

TEST_F(CliTest, ListShowsEveryTitleWithTheNewMarksFromRikkanHome) {
  const std::string mailbox = article("taro@example.jp", "Hello") +
                              article("Hanako <h@example.jp>", "\x93\xFA\x96\x7B\x8C\xEA") +
                              article("(Jiro)",
                                      "tab\tand\x1B"
                                      "esc");
  write_file(dir.file("MAIL.TXT"), mailbox);
  // Two articles were read last time: the third one is new.
  write_file(home.file("RIKKAN.DAT"), "MAIL.TXT/2/1/0\r\n");
  const std::string date = "05 May 1999 12:34 ";
  ProgramRun r = run_program(dir.path(), {"--list", "MAIL.TXT"}, env, "", dir.file("stderr"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The C and POSIX locales name no character set: the list is UTF-8 there.
  for (const char* locale : {"C", "POSIX"}) {
    std::map<std::string, std::string> plain = env;
    plain["LC_ALL"] = locale;
    EXPECT_EQ(run_program(dir.path(), {"--list", "MAIL.TXT"}, plain).out, r.out) << locale;
  }
  const std::string third = r.out.substr(r.out.rfind("003*"));
  EXPECT_EQ(r.out.substr(0, r.out.rfind("003*")), "001  " + date + "taro              Hello\n" +
                                                      "002  " + date + "Hanako            " +
                                                      u8"日本語" + "\n");
  // Control bytes never reach the terminal as they are.
  EXPECT_TRUE(third.rfind("003* " + date + "Jiro              tab", 0) == 0) << third;
  EXPECT_FALSE(contains(third, "\x1B"));
  EXPECT_FALSE(contains(third, "\t"));
  // The list writes no resume record.
  EXPECT_EQ(read_file(home.file("RIKKAN.DAT")), "MAIL.TXT/2/1/0\r\n");

  // Without a record (or with -x in the viewer) no article is new.
  TempDir no_record;
  ProgramRun fresh =
      run_program(dir.path(), {"--list", "MAIL.TXT"}, {{"RIKKAN_HOME", no_record.path()}});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_TRUE(contains(fresh.out, "001  ")) << fresh.out;
  EXPECT_FALSE(contains(fresh.out, "*")) << fresh.out;

  // Nor when the mailbox holds more than 999 articles (the record is for
  // another name), and the numbers grow to four digits.
  std::string big;
  for (int k = 1; k <= 1001; ++k) big += article("a@b", "s" + std::to_string(k));
  write_file(dir.file("BIG.TXT"), big);
  ProgramRun many = run_program(dir.path(), {"--list", "BIG.TXT"}, env);
  EXPECT_EQ(many.status, 0);
  EXPECT_TRUE(contains(many.out, "\n999  " + date + "a                 s999\n"));
  EXPECT_TRUE(contains(many.out, "\n1001  " + date + "a                 s1001\n"));
  EXPECT_FALSE(contains(many.out, "*")) << many.out.substr(many.out.size() - 200);

  // A list of several parts, larger than what is held back before the
  // first rows go out: every row once, in order, after the first ones.
  std::string huge;
  constexpr int kHuge = 40000;
  for (int k = 1; k <= kHuge; ++k) huge += article("a@b", "s" + std::to_string(k));
  write_file(dir.file("HUGE.TXT"), huge);
  ProgramRun all = run_program(dir.path(), {"--list", "HUGE.TXT"}, env);
  EXPECT_EQ(all.status, 0);
  size_t at = 0;
  for (int k = 1; k <= kHuge; ++k) {
    char row[64];
    snprintf(row, sizeof row, "%03d  %sa                 s%d\n", k, date.c_str(), k);
    ASSERT_EQ(all.out.compare(at, strlen(row), row), 0) << "row " << k;
    at += strlen(row);
  }
  EXPECT_EQ(at, all.out.size());
}

// A locale of another character set (EUC-JP here, made with localedef)
// gets the list in its own bytes, converted as iconv converts the UTF-8 one.
TEST_F(CliTest, ListInALegacyLocaleIsInItsCharacterSet) {
  TempDir locales;
  const std::string made =
      "localedef -f EUC-JP -i ja_JP " + locales.file("ja_JP.eucJP") + " >/dev/null 2>&1";
  if (std::system(made.c_str()) != 0) GTEST_SKIP() << "localedef cannot make ja_JP.eucJP here";
  write_file(dir.file("MAIL.TXT"), article("Hanako <h@example.jp>", "\x93\xFA\x96\x7B\x8C\xEA") +
                                       article("(\x83\x5C\x83\x74\x83\x67)", "plain"));
  const ProgramRun utf8 = run_program(dir.path(), {"--list", "MAIL.TXT"}, env);
  std::map<std::string, std::string> euc = env;
  euc["LOCPATH"] = locales.path();
  euc["LC_ALL"] = "ja_JP.eucJP";
  const ProgramRun r = run_program(dir.path(), {"--list", "MAIL.TXT"}, euc);
  EXPECT_EQ(r.status, 0);
  write_file(dir.file("utf8.txt"), utf8.out);
  const std::string converted =
      "iconv -f UTF-8 -t EUC-JP " + dir.file("utf8.txt") + " >" + dir.file("euc.txt");
  ASSERT_EQ(std::system(converted.c_str()), 0);
  EXPECT_EQ(r.out, read_file(dir.file("euc.txt")));
  EXPECT_TRUE(contains(r.out, "\xC6\xFC\xCB\xDC\xB8\xEC")) << "日本語 in EUC-JP";
}

TEST_F(CliTest, ViewerRecordsTheResumeStateInRikkanHome) {
  write_file(dir.file("MAIL.TXT"), article("a@b", "one") + article("c@d", "two"));
  // Keys from a pipe: q leaves the viewer at once.
  ProgramRun x = run_program(dir.path(), {"-x", "MAIL.TXT"}, env, "q");
  EXPECT_EQ(x.status, 0) << x.out;
  EXPECT_FALSE(file_exists(home.file("RIKKAN.DAT")));

  // A record for another mailbox with a later stamp stays.
  write_file(home.file("RIKKAN.DAT"), "OTHER.TXT/3/ffff/0\r\n");
  ProgramRun other = run_program(dir.path(), {"MAIL.TXT"}, env, "q");
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(read_file(home.file("RIKKAN.DAT")), "OTHER.TXT/3/ffff/0\r\n");

  write_file(home.file("RIKKAN.DAT"), "OTHER.TXT/3/1/0\r\n");
  ProgramRun r = run_program(dir.path(), {"MAIL.TXT"}, env, "q");
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(file_exists(home.file("RIKKAN.DAT")));
  const std::string record = read_file(home.file("RIKKAN.DAT"));
  EXPECT_EQ(record.rfind("MAIL.TXT/2/", 0), 0u) << record;
  EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
  EXPECT_FALSE(file_exists(dir.file("RIKKAN.DAT")));
}

TEST_F(CliTest, KeyboardInputEndingLeavesWithStatusOneAndNoRecord) {
  write_file(dir.file("MAIL.TXT"), article("a@b", "one"));
  ProgramRun r = run_program(dir.path(), {"MAIL.TXT"}, env, "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("input has ended"), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(home.file("RIKKAN.DAT")));
}

}  // namespace
}  // namespace rikkan::test
