// Mail tools: commands on the current article. A registers the sender in the
// address book (ADDRESS.DAT: "name<TAB>address" lines, ';' comments), P and
// SHIFT+P copy the article with a filtered header into a clip file, U hands
// the article to the external decoder through the temporary file.
#ifndef RIKKAN_TOOLS_TOOLS_H
#define RIKKAN_TOOLS_TOOLS_H

#include <cstdint>
#include <string>

#include "startup/startup.h"

namespace rikkan {

void register_address_command(Context& ctx, os::TextReader& mailbox, int64_t offset);
// 0 when the article was clipped, -1 otherwise (after a message).
int clip_command(Context& ctx, os::TextReader& mailbox, int64_t offset, const std::string& clip_file);
void decode_command(Context& ctx, os::TextReader& mailbox, int64_t offset);

}  // namespace rikkan

#endif
