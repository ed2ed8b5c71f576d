// The project's own scripts as a developer runs them: a build directory they
// configure anew never loses what a user put in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/support.h"

namespace rikkan::test {
namespace {

TEST(Scripts, ABuildDirectoryOfAnotherCompilerLosesOnlyCMakesOwnFiles) {
  struct Case {
    const char* label;
    const char* cached_compiler;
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
    write_file(build + "/CMakeCache.txt",
               std::string("CMAKE_CXX_COMPILER:FILEPATH=") + c.cached_compiler + "\n");
    write_file(build + "/CMakeFiles/main.o", "object");
    write_file(build + "/sample-home/RIKKAN.DAT", "MAIL.TXT/5/0/0\r\n");
    write_file(build + "/notes.txt", "the user's own");
    const std::string command = source_dir() + "/scripts/fresh-build-dir '" + build + "' g++";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(file_exists(build + "/CMakeCache.txt"), !c.reconfigured);
    EXPECT_EQ(file_exists(build + "/CMakeFiles/main.o"), !c.reconfigured);
    EXPECT_EQ(read_file(build + "/sample-home/RIKKAN.DAT"), "MAIL.TXT/5/0/0\r\n");
    EXPECT_EQ(read_file(build + "/notes.txt"), "the user's own");
  }
}

}  // namespace
}  // namespace rikkan::test
