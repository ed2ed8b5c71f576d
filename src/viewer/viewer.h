// The viewer: the title list, the article view, the help screen and the key
// loop that moves through the mailbox.
//
// The list is a window of N = list_rows consecutive articles; the highlighted
// row is the current article, whose header band and body are shown below it.
// title_texts keeps the title text of every row on screen, moved with the
// rows, so that moving the highlight reads nothing from the mailbox. Bodies
// are read again from the file a screen at a time.
#ifndef RIKKAN_VIEWER_VIEWER_H
#define RIKKAN_VIEWER_VIEWER_H

#include <cstdint>
#include <functional>
#include <string>

#include "startup/startup.h"
#include "viewer/screen.h"

namespace rikkan {

// The mail commands the key loop calls with the current article's offset.
// main fills them in; a command left empty makes its key do nothing.
struct ViewerCommands {
  std::function<void(os::TextReader& mailbox, int64_t offset, int in_reply_to)> reply;
  std::function<void(os::TextReader& mailbox, int64_t offset)> decode;
  std::function<void(os::TextReader& mailbox, int64_t offset)> register_address;
  std::function<void(os::TextReader& mailbox, int64_t offset, const std::string& clip_file)> clip;
  std::function<void()> new_mail;
};

// Title text of the article at offset: date field, one space, sender field
// (18 bytes when a From header was found), subject field (at most 40 bytes).
// A field cut between the two bytes of a character ends in a space.
std::string make_title_row(os::TextReader& mailbox, int64_t offset, const DelimiterLine& dlmt);

// Runs the viewer until ESC or Q. *last_read (articles numbered above it are
// new) becomes the number of articles on the way out.
int viewer_loop(Context& ctx, os::TextReader& mailbox, const ArticleIndex& index,
                int64_t last, int* last_read, const ViewerCommands& commands);

}  // namespace rikkan

#endif
