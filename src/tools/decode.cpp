// U: the article handed to the external decoder through the temporary file.
#include "console/console.h"
#include "tools/tools.h"
#include "screen/screen.h"

namespace rikkan {

namespace {

constexpr int kPromptColumn = 10;

}  // namespace

int write_article_to_temp(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  os::TextWriter temp;
  prepare_program_dir(ctx.paths, ctx.paths.temp_path);
  bool written = os::create_private_file(temp, ctx.paths.temp_path);
  if (written) {
    char piece[kLineBufferSize];
    mailbox.seek(offset);
    size_t n;
    while ((n = mailbox.read_piece(piece, kPieceMax)) > 0) {
      if (is_delimiter_line(piece, ctx.delimiter)) break;
      temp.write(piece, n);
    }
    // A decoder given half an article would extract half an attachment.
    written = !mailbox.error() && temp.close();
  }
  if (!written) {
    show_error(ctx.con, "テンポラリファイル作成に失敗しました！");
    return -1;
  }
  return 0;
}

void decode_command(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  Console& con = ctx.con;
  if (ctx.settings.decoder.empty()) {
    show_error(con, "外部デコードツールが未指定です！");
    return;
  }
  con.scr_clear();
  con.scr_cursor(1);
  con.scr_fkey_line(1);
  if (write_article_to_temp(ctx, mailbox, offset) == 0) {
    os::run_command(ctx.settings.decoder, ctx.paths.temp_path);
  }
  con.scr_cursor(0);
  wait_any_key(con, kPromptColumn, kMessageRow);
  con.scr_clear();
  con.scr_fkey_line(0);
}

}  // namespace rikkan
