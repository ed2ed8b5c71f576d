// The program as a user installs it: `cmake --install` of the build tree
// into a fresh prefix, the installed binary run, the manual page formatted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "support/support.h"

namespace rikkan::test {
namespace {

struct ShellRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a shell command line; its standard error goes to a file of the
// scratch directory so that it can be told from the output.
ShellRun run_shell(const std::string& command, const TempDir& scratch) {
  const std::string err_path = scratch.file("stderr");
  ShellRun r;
  FILE* p = popen(("{ " + command + "; } 2>" + os::shell_quote(err_path)).c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return r;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err_path);
  return r;
}

// The command line's words, each quoted for the shell after a space.
std::string quoted_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += " " + os::shell_quote(w);
  return out;
}

std::string build_dir() {
  const std::string binary = rikkan_binary();
  return binary.substr(0, binary.rfind('/'));
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = prefix_dir_.path() + "/usr";
    ShellRun r = run_shell("cmake --install " + os::shell_quote(build_dir()) + " --prefix " +
                               os::shell_quote(prefix_) + " >/dev/null",
                           scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempDir prefix_dir_;
  TempDir scratch_;
  std::string prefix_;
};

TEST_F(InstallTest, PutsProgramManualPagesExamplesLicenceAndCompletionInPlace) {
  for (const char* path : {"/bin/rikkan", "/share/man/man1/rikkan.1", "/share/man/ja/man1/rikkan.1",
                           "/share/doc/rikkan/RIKKAN.DEF", "/share/doc/rikkan/ADDRESS.DAT",
                           "/share/doc/rikkan/LICENSE", "/share/bash-completion/completions/rikkan",
                           "/share/zsh/vendor-completions/_rikkan"}) {
    EXPECT_TRUE(file_exists(prefix_ + path)) << path;
  }
  EXPECT_EQ(read_file(prefix_ + "/share/doc/rikkan/LICENSE"), read_file(source_dir() + "/LICENSE"));
  // The pages as written, their header naming the package's version.
  for (const auto& [source, installed] :
       {std::pair{"/docs/rikkan.1", "/share/man/man1/rikkan.1"},
        std::pair{"/docs/rikkan.ja.1", "/share/man/ja/man1/rikkan.1"}}) {
    SCOPED_TRACE(source);
    const std::string page = read_file(source_dir() + source);
    EXPECT_EQ(read_file(prefix_ + installed), page);
    const size_t th = page.find("\n.TH RIKKAN 1 ");
    ASSERT_NE(th, std::string::npos);
    const std::string header = page.substr(th + 1, page.find('\n', th + 1) - th - 1);
    EXPECT_NE(header.find(std::string(" \"rikkan ") + RIKKAN_PACKAGE_VERSION + "\" "),
              std::string::npos)
        << header;
  }
}

TEST_F(InstallTest, InstalledProgramAnswersVersion) {
  ShellRun r = run_shell(
      "env -u RIKKAN_HOME " + os::shell_quote(prefix_ + "/bin/rikkan") + " --version", scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(std::string("rikkan ") + RIKKAN_PACKAGE_VERSION + "\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" v1.07b(98)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// An installed program keeps its files where RIKKAN_HOME says: the example
// settings from the doc directory read the sample mailbox as they stand, and
// the resume record there decides the new marks.
TEST_F(InstallTest, InstalledProgramUsesExamplesUnderRikkanHome) {
  TempDir home;
  TempDir cwd;
  for (const char* name : {"RIKKAN.DEF", "ADDRESS.DAT"}) {
    write_file(home.file(name), read_file(prefix_ + "/share/doc/rikkan/" + name));
  }
  const std::string record = read_file(source_dir() + "/sample/RIKKAN.DAT");
  write_file(home.file("RIKKAN.DAT"), record);
  const size_t slash = record.find('/');
  ASSERT_NE(slash, std::string::npos) << record;
  const int last_read = std::stoi(record.substr(slash + 1));

  ShellRun r = run_shell("cd " + os::shell_quote(cwd.path()) +
                             " && env RIKKAN_HOME=" + os::shell_quote(home.path()) +
                             " LC_ALL=C.UTF-8 " + os::shell_quote(prefix_ + "/bin/rikkan") +
                             " --list " + os::shell_quote(source_dir() + "/sample/MAIL.TXT"),
                         scratch_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int number = 0;
  size_t start = 0;
  while (start < r.out.size()) {
    const size_t end = r.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = r.out.substr(start, end - start);
    ++number;
    ASSERT_GE(line.size(), 5u) << line;
    EXPECT_EQ(std::stoi(line.substr(0, 3)), number) << line;
    EXPECT_EQ(line[3], number > last_read ? '*' : ' ') << line;
    start = end + 1;
  }
  EXPECT_GT(number, last_read);
  EXPECT_EQ(read_file(home.file("RIKKAN.DAT")), record);
}

// Without RIKKAN_HOME an installed program keeps its files with the user:
// in $XDG_CONFIG_HOME/rikkan/, else ~/.config/rikkan/, made private on the
// first write; a folder that holds the program and a RIKKAN.DEF keeps them.
TEST_F(InstallTest, InstalledProgramKeepsItsFilesInTheUsersConfigDirectory) {
  const std::string mailbox = source_dir() + "/sample/MAIL.TXT";
  TempDir portable;
  write_file(portable.file("RIKKAN.DEF"), read_file(prefix_ + "/share/doc/rikkan/RIKKAN.DEF"));
  ASSERT_EQ(run_shell("cp " + os::shell_quote(prefix_ + "/bin/rikkan") + " " +
                          os::shell_quote(portable.path()),
                      scratch_)
                .status,
            0);
  struct Case {
    const char* label;
    std::string xdg;      // XDG_CONFIG_HOME; "-" for unset
    std::string program;  // the program run
    std::string dir;      // where its files must go
    const char* reason;   // in --help
  };
  TempDir home;
  TempDir xdg;
  const Case cases[] = {
      {"no XDG_CONFIG_HOME", "-", prefix_ + "/bin/rikkan", home.file(".config/rikkan"),
       "~/.config/rikkan/"},
      {"empty XDG_CONFIG_HOME", "", prefix_ + "/bin/rikkan", home.file(".config/rikkan"),
       "~/.config/rikkan/"},
      {"XDG_CONFIG_HOME", xdg.path(), prefix_ + "/bin/rikkan", xdg.file("rikkan"),
       "$XDG_CONFIG_HOME/rikkan/"},
      {"RIKKAN.DEF beside the program", xdg.path(), portable.file("rikkan"), portable.path(),
       "RIKKAN.DEF is beside the executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run_shell("rm -rf " + os::shell_quote(home.file(".config")) + " " +
                  os::shell_quote(xdg.file("rikkan")),
              scratch_);
    const std::string cd = "cd " + os::shell_quote(scratch_.path()) + " && ";
    const std::string env = "env -u RIKKAN_HOME -u TEMP -u TMP -u TMPDIR -u XDG_CONFIG_HOME" +
                            (c.xdg == "-" ? "" : " XDG_CONFIG_HOME=" + os::shell_quote(c.xdg)) +
                            " HOME=" + os::shell_quote(home.path()) + " LC_ALL=C.UTF-8 " +
                            os::shell_quote(c.program);
    ShellRun help = run_shell(cd + env + " --help", scratch_);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Program directory now: " + c.dir + "/\n"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find(c.reason), std::string::npos) << help.out;

    // q from a pipe leaves the viewer; the resume record is then written.
    ShellRun view = run_shell(cd + "printf q | " + env + " " + os::shell_quote(mailbox), scratch_);
    EXPECT_EQ(view.status, 0) << view.out << view.err;
    EXPECT_TRUE(file_exists(c.dir + "/RIKKAN.DAT")) << view.out;
    EXPECT_FALSE(file_exists(prefix_ + "/bin/RIKKAN.DAT"));
    struct stat st;
    ASSERT_EQ(stat(c.dir.c_str(), &st), 0);
    if (c.program != portable.file("rikkan")) {
      // Made for the record, and said on the way where the examples are.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_NE(view.out.find("share/doc/rikkan/RIKKAN.DEF"), std::string::npos) << view.out;
      ShellRun again =
          run_shell(cd + "printf q | " + env + " " + os::shell_quote(mailbox), scratch_);
      EXPECT_EQ(again.out.find("share/doc/rikkan/RIKKAN.DEF"), std::string::npos) << again.out;
    }
  }
}

// The pages format without a warning: the English one, plain ASCII, in
// every locale; the Japanese one, UTF-8, in a UTF-8 locale, where a warning
// would be a line groff cannot break, also from the source tree (where man
// does not take it for Japanese by its directory). Both show every section.
TEST_F(InstallTest, ManualPagesFormatWithoutWarnings) {
  struct Case {
    const char* page;
    const char* locale;
    std::vector<std::string> sections;
  };
  const std::vector<std::string> english = {"SYNOPSIS",      "OPTIONS",  "KEYS",
                                            "CONFIGURATION", "FILES",    "ENVIRONMENT",
                                            "EXIT STATUS",   "TERMINALS"};
  const std::vector<std::string> japanese = {u8"書式",           u8"オプション", u8"キー操作",
                                             u8"設定",           u8"ファイル",   u8"環境変数",
                                             u8"終了ステータス", u8"端末"};
  const Case cases[] = {
      {"/share/man/man1/rikkan.1", "C", english},
      {"/share/man/man1/rikkan.1", "C.UTF-8", english},
      {"/share/man/ja/man1/rikkan.1", "C.UTF-8", japanese},
      {"", "C.UTF-8", japanese},
  };
  for (const Case& c : cases) {
    const std::string page = *c.page ? prefix_ + c.page : source_dir() + "/docs/rikkan.ja.1";
    SCOPED_TRACE(page + " in " + c.locale);
    ShellRun r = run_shell(std::string("env LC_ALL=") + c.locale +
                               " MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l " +
                               os::shell_quote(page),
                           scratch_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("RIKKAN(1)"), std::string::npos);
    for (const std::string& section : c.sections) {
      EXPECT_NE(r.out.find("\n" + section + "\n"), std::string::npos) << section;
    }
  }
}

// man finds both pages in the installed tree: the Japanese one for -L ja.
TEST_F(InstallTest, ManFindsTheJapanesePageByLanguage) {
  const std::string man = "env LC_ALL=C.UTF-8 MANPATH=" + os::shell_quote(prefix_ + "/share/man") +
                          " MANWIDTH=80 MANPAGER=cat PAGER=cat man ";
  ShellRun ja = run_shell(man + "-L ja rikkan", scratch_);
  EXPECT_EQ(ja.status, 0) << ja.err;
  EXPECT_NE(ja.out.find(u8"\n名前\n"), std::string::npos) << ja.out.substr(0, 400);
  EXPECT_NE(ja.out.find(u8"メールボックス"), std::string::npos);
  ShellRun en = run_shell(man + "-L en rikkan", scratch_);
  EXPECT_EQ(en.status, 0) << en.err;
  EXPECT_NE(en.out.find("\nNAME\n"), std::string::npos) << en.out.substr(0, 400);
}

// --help names the example settings where they are: in the installed tree,
// also after it has moved; once they are gone, never a file that is not
// there, but the source tree's sample.
TEST_F(InstallTest, HelpNamesTheExampleSettingsOnlyWhereTheyAre) {
  const std::string moved = prefix_dir_.path() + "/moved";
  ASSERT_EQ(
      run_shell("mv " + os::shell_quote(prefix_) + " " + os::shell_quote(moved), scratch_).status,
      0);
  const std::string help = "env -u RIKKAN_HOME HOME=" + os::shell_quote(scratch_.path()) +
                           " LC_ALL=C.UTF-8 " + os::shell_quote(moved + "/bin/rikkan") + " --help";
  const std::string examples = moved + "/share/doc/rikkan/RIKKAN.DEF";
  ShellRun installed = run_shell(help, scratch_);
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_NE(installed.out.find("  Example settings: " + examples + "\n"), std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("  cp " + examples + " ~/.config/rikkan/\n"), std::string::npos)
      << installed.out;

  ASSERT_EQ(std::remove(examples.c_str()), 0);
  ShellRun missing = run_shell(help, scratch_);
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.out.find(examples), std::string::npos) << missing.out;
  // The directory the build named, when this machine has an install there.
  const std::string built_for = std::string(RIKKAN_EXAMPLES_DIR) + "/RIKKAN.DEF";
  if (file_exists(built_for)) {
    EXPECT_NE(missing.out.find("  Example settings: " + built_for + "\n"), std::string::npos)
        << missing.out;
  } else {
    EXPECT_NE(missing.out.find(
                  "  Example settings: not installed; sample/RIKKAN.DEF of the source tree\n"),
              std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("  cp sample/RIKKAN.DEF ~/.config/rikkan/"), std::string::npos)
        << missing.out;
  }
}

// The installed bash completion, loaded into a plain bash (without the
// bash-completion package): options for the first word, mailbox file names
// where the program takes one, nothing where it reads no more.
TEST_F(InstallTest, BashCompletionOffersOptionsAndMailboxFiles) {
  TempDir dir;
  for (const char* name : {"MAIL.TXT", "my box.txt", "OTHER.DAT"}) write_file(dir.file(name), "");
  ASSERT_EQ(run_shell("mkdir " + os::shell_quote(dir.file("sub")), scratch_).status, 0);
  const std::string completion = prefix_ + "/share/bash-completion/completions/rikkan";
  struct Case {
    std::vector<std::string> words;  // the command line, the last word being completed
    std::string candidates;          // sorted, one a line
  };
  const Case cases[] = {
      {{"rikkan", "-"}, "--help\n--list\n--version\n-mailto:\n-n\n-x\n"},
      {{"rikkan", "--"}, "--help\n--list\n--version\n"},
      {{"rikkan", "--v"}, "--version\n"},
      {{"rikkan", "-m"}, "-mailto:\n"},
      {{"rikkan", ""}, "MAIL.TXT\nOTHER.DAT\nmy box.txt\nsub\n"},
      {{"rikkan", "M"}, "MAIL.TXT\n"},
      {{"rikkan", "-x", "m"}, "my box.txt\n"},
      {{"rikkan", "/X", "s"}, "sub\n"},
      {{"rikkan", "--list", ""}, "MAIL.TXT\nOTHER.DAT\nmy box.txt\nsub\n"},
      {{"rikkan", "--LIST", "O"}, ""},  // --list is recognised only as written
      {{"rikkan", "-n", ""}, ""},
      {{"rikkan", "-mailto:", ""}, ""},
      {{"rikkan", "MAIL.TXT", ""}, ""},
      {{"rikkan", "-x", "MAIL.TXT", ""}, ""},
  };
  for (const Case& c : cases) {
    const std::string words = quoted_words(c.words);
    SCOPED_TRACE(words);
    ShellRun r = run_shell(
        "cd " + os::shell_quote(dir.path()) +
            " && bash --norc --noprofile -c 'source \"$1\"; shift; complete -p rikkan >&2;"
            " COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _rikkan;"
            " [ ${#COMPREPLY[@]} -eq 0 ] || printf \"%s\\n\" \"${COMPREPLY[@]}\" | LC_ALL=C sort'"
            " bash " +
            os::shell_quote(completion) + words,
        scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "complete -F _rikkan rikkan\n");
    EXPECT_EQ(r.out, c.candidates);
  }
}

// The installed zsh completion, run as compinit would autoload it, with the
// completion system's _describe and _files standing in to show what it
// offers: the options (-mailto: with no space after it) for the first word,
// files where the program takes a mailbox, nothing elsewhere.
TEST_F(InstallTest, ZshCompletionOffersOptionsAndMailboxFiles) {
  const std::string completion = prefix_ + "/share/zsh/vendor-completions/_rikkan";
  const std::string script =
      "completion=$1; shift;"
      " _describe() { local -a a b; a=(\"${(@P)4}\"); b=(\"${(@P)6}\");"
      "   print -r -- \"options ${(j: :)${(@)a%%:*}} ${(j: :)${(@)b%%\\\\:*}}: ${argv[7,-1]}\"; };"
      " _files() { print -r -- files; };"
      " words=(\"$@\"); CURRENT=$#; PREFIX=${words[CURRENT]};"
      " eval \"_rikkan() { $(<$completion)\n}\"; _rikkan";
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  };
  const Case cases[] = {
      {{"rikkan", "-"}, "options -x -n --list --help --version -mailto: -S \n"},
      {{"rikkan", "M"}, "files\n"},
      {{"rikkan", "-X", ""}, "files\n"},
      {{"rikkan", "/x", "m"}, "files\n"},
      {{"rikkan", "--list", ""}, "files\n"},
      {{"rikkan", "--LIST", ""}, ""},
      {{"rikkan", "-n", ""}, ""},
      {{"rikkan", "-mailto:", ""}, ""},
      {{"rikkan", "-x", "MAIL.TXT", ""}, ""},
  };
  for (const Case& c : cases) {
    const std::string words = quoted_words(c.words);
    SCOPED_TRACE(words);
    ShellRun r = run_shell(
        "zsh -f -c " + os::shell_quote(script) + " zsh " + os::shell_quote(completion) + words,
        scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.offered);
  }
}

// The build's compile_commands.json, for editors and clangd, names the
// sources rather than the converted copies the compiler reads.
TEST(BuildTree, CompileCommandsNameTheSources) {
  const std::string commands = read_file(build_dir() + "/compile_commands.json");
  ASSERT_NE(commands, "");
  EXPECT_EQ(commands.find(build_dir() + "/cp932/"), std::string::npos);
  const std::string main_entry = "\"file\": \"" + source_dir() + "/src/main.cpp\"";
  EXPECT_NE(commands.find(main_entry), std::string::npos) << main_entry;
  int entries = 0;
  for (size_t at = commands.find("\"file\": \""); at != std::string::npos;
       at = commands.find("\"file\": \"", at + 1)) {
    const size_t start = at + 9;
    const std::string file = commands.substr(start, commands.find('"', start) - start);
    EXPECT_TRUE(file_exists(file)) << file;
    ++entries;
  }
  EXPECT_GT(entries, 10);
}

}  // namespace
}  // namespace rikkan::test
