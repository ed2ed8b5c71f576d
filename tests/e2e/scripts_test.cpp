// The project's own scripts as a developer runs them: a build directory they
// configure anew never loses what a user put in it; the manual check sees a
// Japanese page out of step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/support.h"

namespace rikkan::test {
namespace {

// Runs two of the project's shell scripts through std::system and judges them by exit status, and
// the first also by the files it leaves. Each test walks a table of cases and gives every case a
// fresh temporary directory, so no case sees files from the one before.
TEST(Scripts, ABuildDirectoryOfAnotherCompilerLosesOnlyCMakesOwnFiles) {
  struct Case {
    const char* label;
    const char* cached_compiler;
    // True when the cached compiler is not the wanted g++, which is when CMake's own files are
    // expected to go.
    bool reconfigured;
  };
  const Case cases[] = {
      {"configured with c++ (as scripts/run-sample does), wanted g++", "/usr/bin/c++", true},
      {"configured with g++ already", "/usr/bin/g++", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string build = dir.file("build");
    ASSERT_EQ(mkdir(build.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((build + "/CMakeFiles").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((build + "/sample-home").c_str(), 0755), 0);
    // A one-line cache is enough here: the compiler entry is the only thing that differs between
    // the cases.
    write_file(build + "/CMakeCache.txt",
               std::string("CMAKE_CXX_COMPILER:FILEPATH=") + c.cached_compiler + "\n");
    write_file(build + "/CMakeFiles/main.o", "object");
    write_file(build + "/sample-home/RIKKAN.DAT", "MAIL.TXT/5/0/0\r\n");
    write_file(build + "/notes.txt", "the user's own");
    const std::string command = source_dir() + "/scripts/fresh-build-dir '" + build + "' g++";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // With /usr/bin/c++ cached, the cache and the object file must both be gone; with /usr/bin/g++
    // both must remain. The two user files below must survive either way.
    EXPECT_EQ(file_exists(build + "/CMakeCache.txt"), !c.reconfigured);
    EXPECT_EQ(file_exists(build + "/CMakeFiles/main.o"), !c.reconfigured);
    EXPECT_EQ(read_file(build + "/sample-home/RIKKAN.DAT"), "MAIL.TXT/5/0/0\r\n");
    EXPECT_EQ(read_file(build + "/notes.txt"), "the user's own");
  }
}

TEST(Scripts, TheManualCheckFindsAJapanesePageOutOfStep) {
  const std::string english =
      ".SH OPTIONS\n.TP\n.B \\-x\nNo marks.\n.SH KEYS\n.TP\n.B Space\nNext screen.\n"
      ".TP\n.B h\nThe whole header.\n";
  struct Case {
    const char* label;
    std::string japanese;
    bool in_step;
  };
  // Headings carry the English name in a roff comment, and a translated key name such as スペース for
  // Space still counts as in step. The "option missing" page has -n in place of -x, so its number
  // of items is unchanged and counting them would not reveal the difference.
  const Case cases[] = {
      {"in step",
       u8".SH オプション \\\" OPTIONS\n.TP\n.B \\-x\n印なし。\n.SH キー操作 \\\" KEYS\n.TP\n"
       u8".B スペース\n次の画面。\n.TP\n.B h\nヘッダ全体。\n",
       true},
      {"a key's item missing",
       u8".SH オプション \\\" OPTIONS\n.TP\n.B \\-x\n印なし。\n.SH キー操作 \\\" KEYS\n.TP\n"
       u8".B スペース\n次の画面。\n",
       false},
      {"an option missing",
       u8".SH オプション \\\" OPTIONS\n.TP\n.B \\-n\n新規。\n.SH キー操作 \\\" KEYS\n.TP\n"
       u8".B スペース\n次の画面。\n.TP\n.B h\nヘッダ全体。\n",
       false},
      {"a section missing", u8".SH オプション \\\" OPTIONS\n.TP\n.B \\-x\n印なし。\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir.file("en.1"), english);
    write_file(dir.file("ja.1"), c.japanese);
    const std::string command = source_dir() + "/scripts/check-manual '" + dir.file("en.1") +
                                "' '" + dir.file("ja.1") + "' >/dev/null";
    // Any nonzero status counts as out of step, so the "in step" case is needed to catch a script
    // that fails on every page.
    EXPECT_EQ(std::system(command.c_str()) == 0, c.in_step);
  }
}

}  // namespace
}  // namespace rikkan::test
