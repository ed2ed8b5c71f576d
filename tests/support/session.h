// A whole run's state for screen tests: a scratch directory as the program
// directory, default Settings, the paths, a headless console and a mailbox
// opened and indexed from bytes the test gives.
#ifndef RIKKAN_TESTS_SUPPORT_SESSION_H
#define RIKKAN_TESTS_SUPPORT_SESSION_H

#include <string>
#include <vector>

#include "console/console.h"
#include "mailbox/mailbox.h"
#include "screen/screen.h"
#include "support/support.h"

namespace rikkan::test {

struct Session {
  Session();
  // Call after changing settings (r_dlmt) and before using ctx.
  void refresh();
  // Writes the mailbox file (bytes as they stand on disk), opens and indexes it.
  // Returns false when indexing reported no article or an inconsistency.
  bool open_mailbox(const std::string& bytes, const std::string& name = "MAIL.TXT");

  TempDir dir;
  Settings settings;
  Paths paths;
  HeadlessBackend keys;
  Console con{keys};
  Context ctx;
  os::TextReader mailbox;
  ArticleIndex index;
  std::string mailbox_path;
};

// Key code of a character as the PC-9801 keyboard sends it.
inline uint16_t key(char c) {
  return key_code_for_char(static_cast<uint8_t>(c));
}

}  // namespace rikkan::test

#endif
