// R and SHIFT+R: a reply to the article on the screen.

#include "compose/compose.h"
#include "console/console.h"
#include "screen/screen.h"

namespace rikkan {

int prepare_reply(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to) {
  ReplyAddresses addresses;
  int choice = 2;
  ReplyInfo info;
  reply_info_clear(info);
  read_reply_headers(mailbox, offset, ctx.delimiter, ctx.settings.mime_headers != 0, addresses,
                     info);
  if (!addresses.slot[1].empty()) {
    choice = choose_address(ctx.con, addresses, "宛先アドレスを番号で選んで下さい",
                            ctx.settings.mime_headers != 0);
  }
  ctx.con.scr_clear();
  if (choice == kChoiceCancel) {
    reply_info_free(info);
    return -1;
  }
  os::TextWriter out;
  if (write_outgoing(ctx, out, in_reply_to, addresses.slot[choice], info, true) != 0) {
    reply_info_free(info);
    return -1;
  }
  reply_info_free(info);
  append_quote(mailbox, offset, ctx.delimiter, out);
  return close_outgoing(ctx, out);
}

bool mail_settings_ready(Context& ctx) {
  if (ctx.settings.editor.empty()) {
    show_error(ctx.con, "外部エディタが未指定です！",
               missing_setting_hint("EDITOR", ctx.settings, ctx.paths));
    return false;
  }
  if (ctx.settings.upfile.empty()) {
    show_error(ctx.con, "送信ファイル名が未指定です！");
    return false;
  }
  return true;
}

void reply_command(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to) {
  if (!mail_settings_ready(ctx)) return;
  if (prepare_reply(ctx, mailbox, offset, in_reply_to) != 0) return;
  edit_outgoing(ctx);
}

}  // namespace rikkan
