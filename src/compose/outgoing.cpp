// The outgoing mail in the temporary file, the editor run, and the save
// dialog that appends a changed mail to the send file.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compose/compose.h"
#include "console/console.h"
#include "screen/screen.h"
#include "text/text.h"

namespace rikkan {

namespace {

constexpr int kDialogX = 10;
constexpr int kDividerRow = 20;
constexpr int kNameRow = 21;
constexpr int kQuestionRow = 22;
constexpr int kOutcomeRow = 23;
constexpr int kPromptRow = 24;
constexpr int kNumberedNameMax = 12;  // eight-dot-three

os::FileStamp temp_stamp(const std::string& path) {
  os::FileStamp stamp;
  if (!os::file_stamp(path, &stamp)) stamp = os::FileStamp{};
  return stamp;
}

void outcome(Console& con, int x, const std::string& text) {
  con.scr_locate(x, kOutcomeRow);
  con.scr_printf("%s", text.c_str());
  wait_any_key(con, kDialogX, kPromptRow);
}

// Copies the temporary file behind what out already holds; false when the
// temporary file could not be read to its end.
bool copy_text(os::TextReader& in, os::TextWriter& out) {
  char piece[kLineBufferSize];
  size_t n;
  while ((n = in.read_piece(piece, kPieceMax)) > 0) out.write(piece, n);
  return !in.error();
}

}  // namespace

Outcome write_outgoing(Context& ctx, os::TextWriter& out, int in_reply_to,
                       const std::string& address, const ReplyInfo& info, bool reply) {
  const Settings& s = ctx.settings;
  Outcome created = create_temp_file(ctx.paths, out);
  if (!created.ok()) return created;
  out.write("To: " + address + "\n");
  for (const std::string& header : s.extra_headers) {
    if (header.empty()) break;
    out.write(header);
  }
  if (in_reply_to && info.message_id && !info.message_id->empty()) {
    out.write("In-Reply-To: " + *info.message_id + "\n");
  }
  out.puts("Subject: ");
  if (info.subject && !info.subject->empty()) {
    // An encoded word must stand apart from the text before it.
    const bool encoded = info.subject->compare(0, 2, "=?") == 0;
    out.write((encoded ? "Re: " : "Re:") + *info.subject);
  }
  out.putc('\n');
  const int64_t body = template_offset(ctx.con, s, reply);
  if (body != kNoTemplate) {
    out.putc('\n');
    write_template(out, s.config_path, body, info);
  }
  out.puts("\n\n\n");
  for (const std::string& line : s.signature_lines) {
    if (line.empty()) break;
    out.write(line);
  }
  out.putc('\n');
  return Outcome();
}

Outcome close_outgoing(const Paths& paths, os::TextWriter& out) {
  // A mail that did not reach the file whole is not handed to the editor.
  if (!out.close()) {
    return Outcome::failed(error_message(kTempCreateFailed, paths.temp_path, errno));
  }
  return Outcome();
}

void edit_outgoing(Context& ctx) {
  Console& con = ctx.con;
  const os::FileStamp before = temp_stamp(ctx.paths.temp_path);
  con.scr_clear();
  con.scr_cursor(1);
  con.scr_fkey_line(1);
  os::run_command(ctx.settings.editor, ctx.paths.temp_path);
  con.scr_clear();
  con.scr_cursor(0);
  con.scr_fkey_line(0);
  if (temp_stamp(ctx.paths.temp_path) != before) save_outgoing(ctx);
}

void preview_outgoing(Context& ctx, int first_row, int last_row) {
  os::TextReader in;
  if (!in.open(ctx.paths.temp_path)) return;
  char piece[kLineBufferSize];
  for (int row = first_row; row <= last_row; ++row) {
    if (in.read_piece(piece, kPreviewPieceMax) == 0) break;
    cut_newline(piece);
    ctx.con.scr_locate(1, row);
    ctx.con.scr_printf("%s", piece);
  }
}

namespace {

// A send file name with a '*' in its file part: the '*' becomes a number of
// `width` digits, 1 to limit - 1.
struct NumberedPattern {
  std::string head;  // directory and the file part before the '*'
  std::string tail;  // after the '*'
  int width = 0;
  int limit = 0;
  std::string name(int number) const {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, number);
    return head + digits + tail;
  }
};

bool parse_numbered(const std::string& pattern, NumberedPattern* numbered) {
  const char* p = pattern.c_str();
  const char* slash = sjis_strrchr(p, '/');
  const size_t file_at = slash ? static_cast<size_t>(slash - p) + 1 : 0;
  int width = kNumberedNameMax + 1 - static_cast<int>(pattern.size() - file_at);
  const char* star = sjis_strrchr(p, '*');
  // A '*' only in the directory part names no numbered file either.
  if (width < 1 || star == nullptr || static_cast<size_t>(star - p) < file_at) return false;
  if (width > 4) width = 3;
  numbered->head = pattern.substr(0, static_cast<size_t>(star - p));
  numbered->tail = star + 1;
  numbered->width = width;
  numbered->limit = 1;
  for (int i = 0; i < width; ++i) numbered->limit *= 10;
  return true;
}

}  // namespace

Outcome make_numbered_name(const std::string& pattern, std::string* name) {
  NumberedPattern numbered;
  if (!parse_numbered(pattern, &numbered)) {
    return Outcome::failed(stream_message(1, "送信ファイル名のパスが無効です"));
  }
  for (int i = 1; i < numbered.limit; ++i) {
    std::string candidate = numbered.name(i);
    int err = 0;
    switch (os::file_exists(candidate, &err)) {
      case os::Existence::kMissing:
        *name = std::move(candidate);
        return Outcome();
      case os::Existence::kExists:
        break;
      case os::Existence::kError:
        return Outcome::failed(stream_message(2, "", candidate, err));
    }
  }
  return Outcome::failed(stream_message(1, "送信ファイル名が作成できません"));
}

void save_outgoing(Context& ctx) {
  Console& con = ctx.con;
  const std::string& upfile = ctx.settings.upfile;
  const bool numbered = sjis_strchr(upfile.c_str(), '*') != nullptr;
  std::string name;
  if (numbered) {
    const Outcome named = make_numbered_name(upfile, &name);
    if (!named.ok()) {
      show_outcome(con, named);
      wait_any_key(con, kDialogX, kPromptRow);
      return;
    }
  } else {
    name = upfile;
    int err = 0;
    if (os::file_exists(name, &err) == os::Existence::kError) {
      show_outcome(con, Outcome::failed(stream_message(2, "", name, err)));
      wait_any_key(con, kDialogX, kPromptRow);
      return;
    }
  }

  con.scr_box(1, kDividerRow, kScreenCols, kDividerRow, kDialogColor, kBoxHeavy);
  preview_outgoing(ctx, 1, kSavePreviewLastRow);
  con.scr_locate(kDialogX, kNameRow);
  con.scr_printf("保存先送信ファイル名: %s", name.c_str());
  con.scr_locate(kDialogX, kQuestionRow);
  con.scr_printf("保存しますか？ [Y/N] ([RET]=[Y])");
  if (con.key_yes_no() != 1) {
    outcome(con, kDialogX, "編集結果を破棄しました");
    return;
  }

  os::TextReader in;
  if (!in.open(ctx.paths.temp_path)) {
    outcome(con, 1, "テンポラリファイルがオープンできません");
    return;
  }
  os::FileAppend append;
  // The number is taken when the file is made: the first one free then.
  NumberedPattern series;
  const bool opened =
      numbered
          ? parse_numbered(upfile, &series) &&
                append.begin_numbered([&](int i) { return series.name(i + 1); }, series.limit - 1)
          : append.begin(name);
  if (!opened) {
    const bool special = errno == os::kNotRegularFile;
    append.abort();
    outcome(con, 1,
            "送信ファイル " + name +
                (special ? " は通常のファイルではありません" : " がオープンできません"));
    return;
  }
  os::TextWriter& out = append.out();
  // Decided under the lock: the mail system may have taken the file away
  // while the question was on the screen.
  if (!numbered && append.existed()) {
    if (append.lacks_final_newline()) out.putc('\n');
    out.putc(static_cast<char>(ctx.settings.s_dlmt));
    out.putc('\n');
  }
  // The mail system sends whatever is in the file: half a mail must never stay.
  if (!copy_text(in, out) || !append.commit()) {
    append.abort();
    outcome(con, 1, "送信ファイル " + name + " への書き込みに失敗しました");
    return;
  }
  if (append.path() != name) {
    // Another run took the number shown meanwhile.
    con.scr_clear_box(1, kNameRow, kScreenCols, kNameRow);
    con.scr_locate(kDialogX, kNameRow);
    con.scr_printf("保存先送信ファイル名: %s", append.path().c_str());
  }
  outcome(con, kDialogX, "送信メールを保存しました");
}

}  // namespace rikkan
