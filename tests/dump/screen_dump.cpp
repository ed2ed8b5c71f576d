// Writes the headless screens of a mailbox to standard output, cell by cell
// (byte, attribute, kind, ruled lines): the first screen, then the help box
// over it. tests/compare-builds compares the output of two builds.
//
// Usage: screen_dump MAILBOX
#include <cstdio>
#include <string>

#include "screen/viewer_support.h"

int main(int argc, char** argv) {
  using rikkan::test::ViewerRun;
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen_dump MAILBOX\n");
    return 2;
  }
  const std::string mailbox = rikkan::test::read_file(argv[1]);
  std::string out;
  for (bool help : {false, true}) {
    ViewerRun v(mailbox);
    if (!v.ok) {
      std::fprintf(stderr, "screen_dump: %s: no article\n", argv[1]);
      return 1;
    }
    if (help) {
      v.run({rikkan::kKeyHelp});
    } else {
      v.run({});
    }
    out += rikkan::test::screen_image(v.con());
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
