// R and SHIFT+R: a reply to the article on the screen.

#include "compose/compose.h"
#include "console/console.h"
#include "screen/screen.h"

namespace rikkan {

// The reply goes to the From address unless the mail also has a Reply-To, when the user picks a
// slot. write_outgoing gets the writer first and the quotation follows in the same one, so out is
// closed only at the end, and a failure comes back before anything is quoted.
Outcome prepare_reply(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to) {
  ReplyAddresses addresses;
  int choice = 2;
  ReplyInfo info;
  reply_info_clear(info);
  read_reply_headers(mailbox, offset, ctx.layout(), ctx.settings.mime_headers != 0, addresses,
                     info);
  if (!addresses.slot[1].empty()) {
    choice = choose_address(ctx.con, addresses, "宛先アドレスを番号で選んで下さい",
                            ctx.settings.mime_headers != 0);
  }
  ctx.con.scr_clear();
  // Tested before choice serves as an index into slot.
  if (choice == kChoiceCancel) return Outcome::nothing();
  bool decoded = false;
  const std::string text = ctx.settings.mime_body != 0
                               ? reply_quote_text(mailbox, offset, ctx.layout(), &decoded)
                               : std::string();
  os::TextWriter out;
  Outcome written = write_outgoing(ctx, out, in_reply_to, addresses.slot[choice], info, true);
  if (!written.ok()) return written;
  // Stays false with mime_body off, and also when read_article_bytes fails or decoding would
  // change nothing; the quotation then comes straight from the mailbox.
  if (decoded) {
    append_quote_text(mailbox, offset, ctx.layout(), text, out);
  } else {
    append_quote(mailbox, offset, ctx.layout(), out);
  }
  return close_outgoing(ctx.paths, out);
}

Outcome mail_settings_ready(const Settings& settings, const Paths& paths) {
  if (settings.editor.empty()) {
    return Outcome::failed(error_message("外部エディタが未指定です！",
                                         missing_setting_hint("EDITOR", settings, paths)));
  }
  if (settings.upfile.empty())
    return Outcome::failed(error_message("送信ファイル名が未指定です！"));
  return Outcome();
}

// The settings are checked first, so a missing editor or send file name is reported before the
// user is asked for an address.
void reply_command(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to) {
  Outcome ready = mail_settings_ready(ctx.settings, ctx.paths);
  if (ready.ok()) ready = prepare_reply(ctx, mailbox, offset, in_reply_to);
  show_outcome(ctx.con, ready);
  if (ready.ok()) edit_outgoing(ctx);
}

}  // namespace rikkan
