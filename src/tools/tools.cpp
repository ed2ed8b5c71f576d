/*
 * Bodies for three commands that do nothing; clip_command returns -1, meaning not clipped.
 */
#include "tools/tools.h"

namespace rikkan {

void register_address_command(Context&, os::TextReader&, int64_t) {}

int clip_command(Context&, os::TextReader&, int64_t, const std::string&) { return -1; }

void decode_command(Context&, os::TextReader&, int64_t) {}

}  // namespace rikkan
