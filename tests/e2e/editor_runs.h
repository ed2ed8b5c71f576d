// The base of the end-to-end tests whose runs reply with an editor that waits
// (several runs at once, the writers): a scratch directory with a TEMP of
// its own, and the waiting editor.
#ifndef RIKKAN_TESTS_E2E_EDITOR_RUNS_H
#define RIKKAN_TESTS_E2E_EDITOR_RUNS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tmux.h"
#include "support/support.h"

namespace rikkan::test {

struct EditorRuns : ::testing::Test {
  TempDir dir;
  std::string temp;  // the runs' TEMP: dir/tmp

  void SetUp() override;
  // Writes slow.sh, an editor that says it has started (the file
  // started-$WHO), waits for the file GO (10 s at most), then adds the text of
  // the run it belongs to ("Text of $WHO") and runs the shell lines then.
  void write_slow_editor(const std::string& then = "");
  // The environment of the run named who.
  std::vector<std::string> env(const std::string& who) const;
  bool exists_soon(Tmux& t, const std::string& path);
  // Starts the program on MAIL.TXT as who, waits for first_screen, and
  // replies: true once the editor has started (else the test has failed).
  bool reply_in_editor(Tmux& t, const std::string& who, const std::string& first_screen);
  // Starts a shell as the run "A" and in it the program on MAIL.TXT after the
  // shell's words before (a limit, as "ulimit -n 6; "): true once first_screen
  // shows.
  bool start_from_shell(Tmux& t, const std::string& before, const std::string& first_screen);
};

}  // namespace rikkan::test

#endif
