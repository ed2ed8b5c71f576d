/*
 * Prepares runs of the program whose editor can be held open, so that tests can act while a reply
 * is being written. The script leaves a file named after its run when it starts, and the helpers
 * wait for that file to know the editor is up. A test writes the script before it replies, and
 * gives each run its own name, or one run's file would answer for another.
 */
#include "e2e/editor_runs.h"

#include <sys/stat.h>

namespace rikkan::test {

void EditorRuns::SetUp() {
  temp = dir.file("tmp");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
}

void EditorRuns::write_slow_editor(const std::string& then) {
  write_file(dir.file("slow.sh"),
             "#!/bin/sh\n"
             "touch '" +
                 dir.path() +
                 "/started-'\"$WHO\"\n"
                 "n=0\n"
                 "while [ ! -e '" +
                 dir.file("GO") +
                 "' ] && [ $n -lt 200 ]; do\n"
                 "  sleep 0.05; n=$((n + 1))\n"
                 "done\n"
                 "printf 'Text of %s\\r\\n' \"$WHO\" >> \"$1\"\n" +
                 then);
  chmod(dir.file("slow.sh").c_str(), 0755);
}

std::vector<std::string> EditorRuns::env(const std::string& who) const {
  return {"RIKKAN_HOME=" + dir.path(), "TEMP=" + temp, "WHO=" + who, "LC_ALL=C.UTF-8"};
}

bool EditorRuns::exists_soon(Tmux& t, const std::string& path) {
  return t.wait_until([&](const std::string&) { return file_exists(path); }, path);
}

bool EditorRuns::reply_in_editor(Tmux& t, const std::string& who, const std::string& first_screen) {
  t.start(rikkan_binary() + " MAIL.TXT", env(who), 80, 25, dir.path());
  if (!t.wait_for(first_screen)) return false;
  t.send_text("r");
  return exists_soon(t, dir.file("started-" + who));
}

bool EditorRuns::start_from_shell(Tmux& t, const std::string& before,
                                  const std::string& first_screen) {
  t.start("PS1='$ ' sh", env("A"), 80, 25, dir.path());
  if (!t.wait_for("$")) return false;
  // The words before run in the same shell, so a limit set there also holds for the program.
  t.send_text(before + rikkan_binary() + " MAIL.TXT");
  t.send_keys("Enter");
  return t.wait_for(first_screen);
}

}  // namespace rikkan::test
