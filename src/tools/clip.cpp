// P and SHIFT+P: the article, its header filtered, into a clip file.
#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "screen/screen.h"
#include "text/text.h"
#include "tools/tools.h"

namespace rikkan {

namespace {

constexpr int kNumberedNameMax = 999;
constexpr int kClipNameColumn = 3;

bool is_complete(const char* piece, size_t n) {
  return n > 0 && piece[n - 1] == '\n';
}

constexpr const char* kNoClipName = "クリップファイル名が作成出来ません！";

std::string numbered_name(const std::string& stem, int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return stem + digits;
}

// The first name of the series (the '*' replaced by 000 ... 999) that no
// file has yet.
Outcome find_numbered_name(const std::string& pattern, std::string* name) {
  const std::string stem = pattern.substr(0, pattern.size() - 1);
  for (int number = 0; number <= kNumberedNameMax; ++number) {
    *name = numbered_name(stem, number);
    int err = 0;
    switch (os::file_exists(*name, &err)) {
      case os::Existence::kMissing:
        return Outcome();
      case os::Existence::kError:
        // What the system said, then what it means for the clip.
        return Outcome::failed(stream_message(2, "", *name, err)).add(error_message(kNoClipName));
      case os::Existence::kExists:
        break;
    }
  }
  return Outcome::failed(error_message(kNoClipName));
}

// Whether a header piece is kept, by the CLIPHEADER list: the first entry the
// piece begins with decides; a piece no entry matches is kept only when the
// list is one of exclusions.
FieldMode header_list_mode(const std::vector<std::string>& list, const char* piece) {
  for (const std::string& entry : list) {
    if (entry[0] == '!') {
      if (starts_with_nocase(piece, entry.c_str() + 1)) return FieldMode::kSkip;
    } else if (starts_with_nocase(piece, entry.c_str())) {
      return FieldMode::kCopy;
    }
  }
  return list.back()[0] == '!' ? FieldMode::kCopy : FieldMode::kSkip;
}

// Copies the article from offset to its delimiter line or the end of the
// file, the header filtered; false when the mailbox could not be read.
bool copy_article(const Context& ctx, os::TextReader& mailbox, int64_t offset,
                  os::TextWriter& clip) {
  const std::vector<std::string>& list = ctx.settings.clip_headers;
  char piece[kLineBufferSize];
  bool in_header = true;
  HeaderScan scan;
  ArticleReader article(mailbox, ctx.layout(), offset);
  size_t n;
  while ((n = article.read_piece(piece, kPieceMax)) > 0) {
    if (!in_header) {
      clip.write(piece, n);
      continue;
    }
    switch (scan.take(piece, n)) {
      case HeaderScan::Piece::kHeaderEnd:
        clip.write(piece, n);
        in_header = false;
        break;
      case HeaderScan::Piece::kLineRest:
        // The rest of a long line is never a field of its own.
        clip.write(piece, n);
        break;
      case HeaderScan::Piece::kLineStart:
        if (!list.empty()) {
          // A field left out goes with its continuation lines, as one kept does.
          n = copy_header_field(article, clip, header_list_mode(list, piece), piece, n);
        } else if (starts_with_nocase(piece, "Received: ")) {
          n = copy_header_field(article, clip, FieldMode::kSkip, piece, n);
        } else {
          clip.write(piece, n);
        }
        scan.follow(piece, n);
        break;
    }
  }
  return !article.error();
}

}  // namespace

bool is_numbered_name(const std::string& name) {
  return name.size() >= 2 && name.compare(name.size() - 2, 2, ".*") == 0;
}

size_t copy_header_field(ArticleReader& mailbox, os::TextWriter& clip, FieldMode mode,
                         char* line_buffer, size_t length) {
  for (;;) {
    const int next = mailbox.peek_byte();
    bool goes_on = next == ' ' || next == '\t' || !is_complete(line_buffer, length);
    if (mode == FieldMode::kCopy) clip.write(line_buffer, length);
    if (!goes_on) return length;
    length = mailbox.read_piece(line_buffer, kPieceMax);
    if (length == 0) return 0;
  }
}

namespace {

// The article appended to the clip file; *name gets the file's name. Done
// with the confirmation to show beside the name.
Outcome append_clip(Context& ctx, os::TextReader& mailbox, int64_t offset,
                    const std::string& clip_file, std::string* name) {
  if (clip_file.empty()) return Outcome::failed(error_message("クリップファイルが未設定です！"));
  *name = clip_file;
  const bool numbered = is_numbered_name(clip_file);
  if (numbered) {
    Outcome named = find_numbered_name(clip_file, name);
    if (!named.ok()) return named;
  }

  // A failed clip is cut off again (a numbered file removed), so the clip file
  // holds whole articles only.
  os::FileAppend clip;
  // A number is taken when its file is made: the first one free then.
  const std::string stem = clip_file.substr(0, clip_file.size() - 1);
  const bool opened = numbered ? clip.begin_numbered([&](int i) { return numbered_name(stem, i); },
                                                     kNumberedNameMax + 1)
                               : clip.begin(*name);
  if (!opened) {
    if (errno == os::kNotRegularFile) {
      return Outcome::failed(error_message("クリップファイルが特殊ファイルです！", *name));
    }
    return Outcome::failed(error_message("クリップファイルがオープン出来ません！"));
  }
  if (clip.existed()) {
    // The delimiter line must be a line of its own.
    if (clip.lacks_final_newline()) clip.out().putc('\n');
    clip.out().write(ctx.delimiter.text, 2);
  }
  if (!copy_article(ctx, mailbox, offset, clip.out()) || !clip.commit()) {
    clip.abort();
    return Outcome::failed(error_message("クリップファイルに書き込めません！"));
  }
  *name = clip.path();
  return Outcome().add(confirm_message("クリップしました！"));
}

}  // namespace

int clip_command(Context& ctx, os::TextReader& mailbox, int64_t offset,
                 const std::string& clip_file) {
  Console& con = ctx.con;
  std::string name;
  const Outcome clipped = append_clip(ctx, mailbox, offset, clip_file, &name);
  if (!clipped.ok()) {
    show_outcome(con, clipped);
    return -1;
  }

  con.scr_clear_box(1, kMessageRow, kScreenCols, kStatusRow);
  con.scr_locate(kClipNameColumn, kStatusRow);
  con.scr_color(kColorYellow);
  // A long path stops at the end of the row.
  con.scr_puts(sjis_cut_spaced(name.c_str(), 78));
  con.scr_color(kRestingColor);
  show_outcome(con, clipped);
  return 0;
}

}  // namespace rikkan
