/*
 * Checks how the program's directory, its file paths and its command line are worked out, mostly
 * with tables of cases that run in a loop under a label. The path tests change real environment
 * variables, so they hold an EnvGuard that puts the old values back when the test ends. The
 * directory test works on a real temporary tree and looks at the modes on disk. The command line
 * test builds an argument array for each case and compares the fields of the parsed result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace rikkan {
namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Saves the present values at once, so the guard must be made before the first set(). A variable
  // that is not in names is not restored.
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& n : names_) {
      const char* v = getenv(n.c_str());
      // nullopt keeps an unset variable apart from one set to "", so the destructor can unset the
      // first and restore the second as empty.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    // Runs also when a failed ASSERT leaves the test early, so later tests in the process see the
    // old environment.
    for (size_t i = 0; i < names_.size(); ++i) set(names_[i], saved_[i]);
  }
  // Static, so that the loops can change variables without touching the saved values. The 1 passed
  // to setenv overwrites an existing value.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  // saved_[i] belongs to names_[i]; the two must keep the same length and order.
  std::vector<std::optional<std::string>> saved_;
};

TEST(AddBackslashTest, AddsOneSlashOnly) {
  struct Case {
    // The last case shows that a backslash does not count as a separator: "a\" still gets its '/'.
    std::string in, out;
  } cases[] = {{"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"", "/"}, {"a\\", "a\\/"}};
  // The case is copied because add_backslash changes the string in place.
  for (Case c : cases) {
    add_backslash(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(MakePathsTest, TemporaryDirectoryFromTheFirstVariableSet) {
  EnvGuard guard({"TEMP", "TMP", "TMPDIR"});
  using V = std::optional<std::string>;
  struct Case {
    const char* label;
    V temp, tmp, tmpdir;
    std::string temp_path;
  } cases[] = {
      {"TEMP", V("/t1"), V("/t2"), V("/t3"), "/t1/_RIKKAN_.$$$"},
      {"TEMP ending in a slash", V("/t1/"), V(), V(), "/t1/_RIKKAN_.$$$"},
      {"TMP when TEMP is unset", V(), V("/t2"), V("/t3"), "/t2/_RIKKAN_.$$$"},
      {"empty TEMP counts as unset", V(""), V("/t2"), V(), "/t2/_RIKKAN_.$$$"},
      {"TMPDIR", V(), V(), V("/t3"), "/t3/_RIKKAN_.$$$"},
      {"none: beside the program", V(), V(), V(), "/prog/_RIKKAN_.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case sets or unsets all three variables, so nothing from the case before or from the
    // user's shell can decide the result.
    EnvGuard::set("TEMP", c.temp);
    EnvGuard::set("TMP", c.tmp);
    EnvGuard::set("TMPDIR", c.tmpdir);
    Paths p = make_paths("/prog/");
    EXPECT_EQ(p.temp_path, c.temp_path);
    // These paths come from the program directory alone and must stay the same whichever temporary
    // variable is set.
    EXPECT_EQ(p.address_book_path, "/prog/ADDRESS.DAT");
    EXPECT_EQ(p.resume_path, "/prog/RIKKAN.DAT");
    EXPECT_EQ(p.program_dir, "/prog/");
  }
}

// The test program's directory holds no RIKKAN.DEF, so after RIKKAN_HOME the
// user's configuration directory decides (the executable's own directory is
// checked end to end, with a copied program).
TEST(ProgramDirTest, RikkanHomeElseTheUsersConfigDirectory) {
  const std::string exe = os::executable_path();
  // With a settings file there, the executable's directory would win over the configuration
  // directories and the later cases would fail. An existence answer other than kMissing also skips
  // the test. If exe had no slash, npos + 1 wraps to 0 and the directory is empty.
  if (os::file_exists(exe.substr(0, exe.rfind('/') + 1) + kConfigFileName) !=
      os::Existence::kMissing) {
    GTEST_SKIP() << "a RIKKAN.DEF lies beside the test program";
  }
  EnvGuard guard({"RIKKAN_HOME", "XDG_CONFIG_HOME", "HOME"});
  using V = std::optional<std::string>;
  struct Case {
    const char* label;
    V rikkan_home, xdg_config_home, home;
    std::string dir;
    ProgramDirSource source;
  } cases[] = {
      {"RIKKAN_HOME", V("/home/u/rikkan"), V("/x"), V("/h"), "/home/u/rikkan/",
       ProgramDirSource::kRikkanHome},
      {"RIKKAN_HOME with its slash", V("/r/"), V(), V("/h"), "/r/", ProgramDirSource::kRikkanHome},
      {"empty RIKKAN_HOME", V(""), V("/x/conf"), V("/h"), "/x/conf/rikkan/",
       ProgramDirSource::kXdgConfigHome},
      {"XDG_CONFIG_HOME", V(), V("/x/conf/"), V("/h"), "/x/conf/rikkan/",
       ProgramDirSource::kXdgConfigHome},
      {"empty XDG_CONFIG_HOME", V(), V(""), V("/h"), "/h/.config/rikkan/",
       ProgramDirSource::kHomeConfig},
      {"no XDG_CONFIG_HOME", V(), V(), V("/h/"), "/h/.config/rikkan/",
       ProgramDirSource::kHomeConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EnvGuard::set("RIKKAN_HOME", c.rikkan_home);
    EnvGuard::set("XDG_CONFIG_HOME", c.xdg_config_home);
    EnvGuard::set("HOME", c.home);
    const ProgramDir dir = find_program_dir();
    EXPECT_EQ(dir.path, c.dir);
    // The source is checked as well as the path, since program_dir_reason chooses its text from
    // it.
    EXPECT_EQ(dir.source, c.source);
  }
}

// The directory is made, private, only for a file that goes into it.
TEST(ProgramDirTest, MadeWhenAFileMustFirstBeWrittenThere) {
  test::TempDir root;
  // Neither "config" nor "rikkan" exists yet, so two levels have to be made. The closing slash is
  // needed because make_paths adds none.
  const Paths paths = make_paths(root.file("config/rikkan/"));
  // This path does not begin with the program directory, so the call must return before it makes
  // anything.
  prepare_program_dir(paths, root.file("elsewhere/RIKKAN.DAT"));
  EXPECT_EQ(os::file_exists(root.file("config")), os::Existence::kMissing);

  prepare_program_dir(paths, paths.resume_path);
  struct stat st;
  for (const char* dir : {"config", "config/rikkan"}) {
    // ASSERT and not EXPECT: when stat fails, st holds nothing that the next checks could use.
    ASSERT_EQ(stat(root.file(dir).c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    // The mask drops the file type bits and leaves the permissions. Both levels must be 0700, not
    // just the last one.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // An existing directory keeps its mode.
  chmod(root.file("config/rikkan").c_str(), 0750);
  // The mode is now 0750, unlike the 0700 of a new directory, so a call that set the mode again
  // would show.
  prepare_program_dir(paths, paths.address_book_path);
  ASSERT_EQ(stat(root.file("config/rikkan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(ProgramNameTest, LastElementAsTyped) {
  EXPECT_EQ(program_name_of("/usr/local/bin/rikkan"), "rikkan");
  EXPECT_EQ(program_name_of("./RIKKAN"), "RIKKAN");
  EXPECT_EQ(program_name_of("rikkan"), "rikkan");
}

TEST(ParseCommandLineTest, TableOfArguments) {
  struct Case {
    const char* label;
    std::vector<const char*> args;  // after the program
    RunMode mode;
    std::string mailbox;
    bool has_address;
    std::string address;
    // Expected resume_enabled: false only in the -x and /x cases, even where no mailbox follows.
    bool resume;
  };
  // Several cases fix the rule that the first argument decides: "-x" or "--help" after a mailbox
  // is ignored, and so is "more" after the mailbox of -X.
  const std::vector<Case> cases = {
      {"nothing", {}, RunMode::kBannerOnly, "", false, "", true},
      {"mailbox", {"MAIL.TXT", "-x"}, RunMode::kView, "MAIL.TXT", false, "", true},
      {"-n", {"-n"}, RunMode::kNewMail, "", false, "", true},
      {"/N", {"/N"}, RunMode::kNewMail, "", false, "", true},
      {"-n is the whole argument", {"-nx"}, RunMode::kView, "-nx", false, "", true},
      {"-mailto: joined", {"-mailto:a@b"}, RunMode::kNewMail, "", true, "a@b", true},
      {"-MAILTO: separate", {"-MAILTO:", "c@d"}, RunMode::kNewMail, "", true, "c@d", true},
      {"/mailto: joined and separate",
       {"/mailto:a@b", "c@d"},
       RunMode::kNewMail,
       "",
       true,
       "c@d",
       true},
      {"-mailto: alone", {"-mailto:"}, RunMode::kNewMail, "", true, "", true},
      {"-x mailbox", {"-X", "MAIL.TXT", "more"}, RunMode::kView, "MAIL.TXT", false, "", false},
      {"/x alone", {"/x"}, RunMode::kNoMailbox, "", false, "", false},
      {"--help", {"--help", "MAIL.TXT"}, RunMode::kHelp, "", false, "", true},
      {"--version", {"--version"}, RunMode::kVersion, "", false, "", true},
      {"--list", {"--list", "MAIL.TXT"}, RunMode::kList, "MAIL.TXT", false, "", true},
      {"--list alone", {"--list"}, RunMode::kUsageError, "", false, "", true},
      {"--help only as the first argument",
       {"MAIL.TXT", "--help"},
       RunMode::kView,
       "MAIL.TXT",
       false,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The parser starts at argv[1], so a program name must fill argv[0]. No null pointer ends the
    // array; argc alone tells the parser where to stop.
    std::vector<const char*> argv = {"rikkan"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(cl.mode, c.mode);
    EXPECT_EQ(cl.mailbox, c.mailbox);
    EXPECT_EQ(cl.has_address, c.has_address);
    EXPECT_EQ(cl.address, c.address);
    EXPECT_EQ(cl.resume_enabled, c.resume);
  }
}

}  // namespace
}  // namespace rikkan
