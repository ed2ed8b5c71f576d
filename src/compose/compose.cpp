/*
 * Resets reply records to their default value; the remaining functions ignore their arguments and
 * give a fixed result or none.
 */
#include "compose/compose.h"

namespace rikkan {

void reply_info_clear(ReplyInfo& info) { info = ReplyInfo{}; }
// Leaves info default-valued rather than unusable, so it can be filled again or freed twice.
void reply_info_free(ReplyInfo& info) { info = ReplyInfo{}; }
std::string extract_address(const char*, size_t) { return {}; }
int choose_address(Console&, const ReplyAddresses&, const char*) { return 9; }
int run_command(const std::string&, const std::string&) { return 0; }
void reply_command(Context&, os::TextReader&, int64_t, int) {}
void new_mail_command(Context&, const char*) {}

}  // namespace rikkan
