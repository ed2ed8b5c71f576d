// The program as a user installs it: `cmake --install` of the build tree
// into a fresh prefix, the installed binary run, the manual page formatted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/support.h"

namespace rikkan::test {
namespace {

struct ShellRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Runs a shell command line; its standard error goes to a file of the
// scratch directory so that it can be told from the output.
ShellRun run_shell(const std::string& command, const TempDir& scratch) {
  const std::string err_path = scratch.file("stderr");
  ShellRun r;
  FILE* p = popen(("{ " + command + "; } 2>" + shell_quoted(err_path)).c_str(), "r");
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

std::string build_dir() {
  const std::string binary = rikkan_binary();
  return binary.substr(0, binary.rfind('/'));
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = prefix_dir_.path() + "/usr";
    ShellRun r = run_shell("cmake --install " + shell_quoted(build_dir()) + " --prefix " +
                               shell_quoted(prefix_) + " >/dev/null",
                           scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempDir prefix_dir_;
  TempDir scratch_;
  std::string prefix_;
};

TEST_F(InstallTest, PutsProgramManualPageExamplesAndLicenceInPlace) {
  for (const char* path :
       {"/bin/rikkan", "/share/man/man1/rikkan.1", "/share/doc/rikkan/RIKKAN.DEF",
        "/share/doc/rikkan/ADDRESS.DAT", "/share/doc/rikkan/LICENSE"}) {
    EXPECT_TRUE(file_exists(prefix_ + path)) << path;
  }
  EXPECT_EQ(read_file(prefix_ + "/share/doc/rikkan/LICENSE"), read_file(source_dir() + "/LICENSE"));
  // The page as written, its header naming the package's version.
  std::string page = read_file(source_dir() + "/docs/rikkan.1");
  const std::string placeholder = "@PROJECT_VERSION@";
  const size_t at = page.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  page.replace(at, placeholder.size(), RIKKAN_PACKAGE_VERSION);
  EXPECT_EQ(read_file(prefix_ + "/share/man/man1/rikkan.1"), page);
}

TEST_F(InstallTest, InstalledProgramAnswersVersion) {
  ShellRun r = run_shell(
      "env -u RIKKAN_HOME " + shell_quoted(prefix_ + "/bin/rikkan") + " --version", scratch_);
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

  ShellRun r = run_shell("cd " + shell_quoted(cwd.path()) +
                             " && env RIKKAN_HOME=" + shell_quoted(home.path()) +
                             " LC_ALL=C.UTF-8 " + shell_quoted(prefix_ + "/bin/rikkan") +
                             " --list " + shell_quoted(source_dir() + "/sample/MAIL.TXT"),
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
  ASSERT_EQ(
      run_shell("cp " + shell_quoted(prefix_ + "/bin/rikkan") + " " + shell_quoted(portable.path()),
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
    run_shell(
        "rm -rf " + shell_quoted(home.file(".config")) + " " + shell_quoted(xdg.file("rikkan")),
        scratch_);
    const std::string cd = "cd " + shell_quoted(scratch_.path()) + " && ";
    const std::string env = "env -u RIKKAN_HOME -u TEMP -u TMP -u TMPDIR -u XDG_CONFIG_HOME" +
                            (c.xdg == "-" ? "" : " XDG_CONFIG_HOME=" + shell_quoted(c.xdg)) +
                            " HOME=" + shell_quoted(home.path()) + " LC_ALL=C.UTF-8 " +
                            shell_quoted(c.program);
    ShellRun help = run_shell(cd + env + " --help", scratch_);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Program directory now: " + c.dir + "/\n"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find(c.reason), std::string::npos) << help.out;

    // q from a pipe leaves the viewer; the resume record is then written.
    ShellRun view = run_shell(cd + "printf q | " + env + " " + shell_quoted(mailbox), scratch_);
    EXPECT_EQ(view.status, 0) << view.out << view.err;
    EXPECT_TRUE(file_exists(c.dir + "/RIKKAN.DAT")) << view.out;
    EXPECT_FALSE(file_exists(prefix_ + "/bin/RIKKAN.DAT"));
    struct stat st;
    ASSERT_EQ(stat(c.dir.c_str(), &st), 0);
    if (c.program != portable.file("rikkan")) {
      // Made for the record, and said on the way where the examples are.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_NE(view.out.find("share/doc/rikkan/RIKKAN.DEF"), std::string::npos) << view.out;
      ShellRun again = run_shell(cd + "printf q | " + env + " " + shell_quoted(mailbox), scratch_);
      EXPECT_EQ(again.out.find("share/doc/rikkan/RIKKAN.DEF"), std::string::npos) << again.out;
    }
  }
}

// The page is plain ASCII roff, so it formats without a warning whatever the
// reader's locale.
TEST_F(InstallTest, ManualPageFormatsWithoutWarnings) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ShellRun r = run_shell(std::string("env LC_ALL=") + locale +
                               " MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l " +
                               shell_quoted(prefix_ + "/share/man/man1/rikkan.1"),
                           scratch_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("RIKKAN(1)"), std::string::npos);
    for (const char* section : {"SYNOPSIS", "OPTIONS", "KEYS", "CONFIGURATION", "FILES",
                                "ENVIRONMENT", "EXIT STATUS", "TERMINALS"}) {
      EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
  }
}

// --help names the example settings where they are: in the installed tree,
// also after it has moved; once they are gone, never a file that is not
// there, but the source tree's sample.
TEST_F(InstallTest, HelpNamesTheExampleSettingsOnlyWhereTheyAre) {
  const std::string moved = prefix_dir_.path() + "/moved";
  ASSERT_EQ(run_shell("mv " + shell_quoted(prefix_) + " " + shell_quoted(moved), scratch_).status,
            0);
  const std::string help = "env -u RIKKAN_HOME HOME=" + shell_quoted(scratch_.path()) +
                           " LC_ALL=C.UTF-8 " + shell_quoted(moved + "/bin/rikkan") + " --help";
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
