#include "viewer/viewer.h"

namespace rikkan {

std::string make_title_row(os::TextReader& mailbox, int64_t offset, const DelimiterLine& dlmt) {
  (void)mailbox;
  (void)offset;
  (void)dlmt;
  return std::string();
}

int viewer_loop(Context& ctx, os::TextReader& mailbox, const ArticleIndex& index, int64_t last,
                int* last_read, const ViewerCommands& commands) {
  (void)ctx;
  (void)mailbox;
  (void)index;
  (void)commands;
  *last_read = static_cast<int>(last + 1);
  return 0;
}

}  // namespace rikkan
