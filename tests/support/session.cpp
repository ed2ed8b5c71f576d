#include "support/session.h"

namespace rikkan::test {

Session::Session()
    : paths(make_paths(dir.path() + "/")),
      ctx{settings, paths, con, make_delimiter_line(settings.r_dlmt)} {
  // Tests must not depend on the environment of the machine they run on.
  paths.temp_dir = dir.path() + "/";
  paths.temp_path = dir.file(kTempFileName);
}

void Session::refresh() { ctx.delimiter = make_delimiter_line(settings.r_dlmt); }

bool Session::open_mailbox(const std::string& bytes, const std::string& name) {
  refresh();
  mailbox_path = dir.file(name);
  write_file(mailbox_path, bytes);
  index.clear();
  if (!mailbox.open(mailbox_path)) return false;
  return build_article_index(mailbox, ctx.delimiter, index, con) == IndexResult::kOk;
}

}  // namespace rikkan::test
