#include "support/session.h"

namespace rikkan::test {

Session::Session()
    : paths(make_paths(dir.path() + "/")),
      ctx{settings, paths, con, make_delimiter_line(settings.r_dlmt)} {
  // Tests must not depend on the environment of the machine they run on.
  paths.temp_dir = dir.path() + "/";
  paths.temp_path = dir.file(kTempFileName);
}

void Session::refresh() {
  ctx.delimiter = make_delimiter_line(settings.r_dlmt);
}

bool Session::open_mailbox(const std::string& bytes, const std::string& name) {
  refresh();
  mailbox_path = dir.file(name);
  write_file(mailbox_path, bytes);
  index.clear();
  if (!mailbox.open(mailbox_path)) return false;
  // Shown as the program shows it, for the tests that look at the screen.
  ctx.mailbox_format = choose_mailbox_format(mailbox.fd(), settings.mailbox_format);
  const Outcome indexed = build_article_index(mailbox, ctx.layout(), index);
  show_outcome(con, indexed);
  return indexed.ok();
}

}  // namespace rikkan::test
