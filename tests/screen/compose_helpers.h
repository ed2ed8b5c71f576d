// Shared by the composition screen tests: a session with an editor script and
// a send file, and runs that stop where the key script ends.
#ifndef RIKKAN_TESTS_SCREEN_COMPOSE_HELPERS_H
#define RIKKAN_TESTS_SCREEN_COMPOSE_HELPERS_H

#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "compose/compose.h"
#include "support/session.h"

namespace rikkan::test {

// Writes an executable shell script in the session's directory; returns its path.
inline std::string make_script(Session& s, const std::string& name, const std::string& body) {
  const std::string path = s.dir.file(name);
  write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// The editors of these tests: one that appends a line, one that changes nothing.
inline void use_appending_editor(Session& s) {
  s.settings.editor = make_script(s, "edit.sh", "printf 'Added\\r\\n' >> \"$1\"");
}
inline void use_idle_editor(Session& s) {
  s.settings.editor = make_script(s, "idle.sh", ":");
}

// Runs fn until the key script runs out while it waits: the screen then shows
// that wait. False when fn ended without waiting again.
inline bool runs_out_of_keys(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

// The cells of row y from column x hold text (UTF-8), byte for byte.
inline bool row_has(const Console& con, int y, int x, const std::string& text) {
  const std::string sjis = utf8_to_sjis(text);
  if (x - 1 + static_cast<int>(sjis.size()) > kScreenCols) return false;
  for (size_t i = 0; i < sjis.size(); ++i) {
    if (con.screen().at(x + static_cast<int>(i), y).byte != static_cast<uint8_t>(sjis[i]))
      return false;
  }
  return true;
}

}  // namespace rikkan::test

#endif
