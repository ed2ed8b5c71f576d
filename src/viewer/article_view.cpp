#include <algorithm>
#include <cstring>
#include <utility>

#include "text/text.h"
#include "viewer/viewer.h"

namespace rikkan {

namespace {

constexpr int kHeaderBandRows = 5;  // rule, Subject, From, Date, rule
constexpr const char* kEofMark = "[EOF]";
constexpr const char* kMoreMark = "▼";

bool is_empty_line(const char* piece, size_t n) {
  return n == 1 && piece[0] == '\n';
}

// Reads the header band of the article at the reader's position onto rows
// n+2..n+4 and leaves in piece the first body piece (length returned; 0 when
// the article has no body).
size_t show_header(Viewer& v, char* piece) {
  Console& con = v.con;
  const int n = v.state.list_rows;
  HeaderScan scan;
  std::string decoded;
  while (size_t len = v.mailbox.read_piece(piece, kPieceMax)) {
    // The delimiter ends the article even inside its header; the body loop
    // then shows the end mark at once.
    if (is_delimiter_line(piece, v.dlmt)) return len;
    const HeaderScan::Piece kind = scan.take(piece, len);
    if (kind == HeaderScan::Piece::kHeaderEnd) {
      do {
        len = v.mailbox.read_piece(piece, kBodyPieceMax);
      } while (is_empty_line(piece, len));
      return len;
    }
    if (kind == HeaderScan::Piece::kLineRest) continue;
    cut_newline(piece);
    int y = 0;
    bool may_hold_words = true;
    switch (classify_header(piece)) {
      case HeaderName::kSubject:
        y = n + 2;
        break;
      case HeaderName::kFrom:
        y = n + 3;
        break;
      case HeaderName::kDate:
        y = n + 4;
        may_hold_words = false;
        break;
      default:
        continue;
    }
    con.scr_clear_box(1, y, kScreenCols, y);
    con.scr_locate(1, y);
    const char* text = header_text(piece, v.mime_headers && may_hold_words, decoded);
    con.scr_printf("%s", cut_field(text, strlen(text), kHeaderRowMax).c_str());
  }
  return 0;
}

void build_row(Viewer& v, int y, int64_t article, bool highlighted) {
  v.state.title_texts[y] = make_title_row(v.mailbox, v.index[article], v.dlmt, v.mime_headers);
  redraw_list_row(v, y, article, highlighted);
}

// The slots follow the rows: up moves slot k + 1 into slot k (1..n-1), down
// moves slot k - 1 into slot k (n..2).
void shift_slots_up(ViewerState& s, int n) {
  for (int k = 1; k < n; ++k) s.title_texts[k] = std::move(s.title_texts[k + 1]);
}
void shift_slots_down(ViewerState& s, int n) {
  for (int k = n; k >= 2; --k) s.title_texts[k] = std::move(s.title_texts[k - 1]);
}

}  // namespace

void show_article(Viewer& v, int64_t offset, bool resume) {
  Console& con = v.con;
  ViewerState& s = v.state;
  const int n = s.list_rows;
  con.scr_clear_box(1, n + kHeaderBandRows + 1, kScreenCols, kMessageRow);
  char piece[kLineBufferSize];
  size_t len = 0;
  if (!resume) {
    v.mailbox.seek(offset);
    con.scr_clear_box(1, n + 2, kScreenCols, n + 4);
    len = show_header(v, piece);
  } else {
    v.mailbox.seek(s.body_resume_pos);
    len = v.mailbox.read_piece(piece, kBodyPieceMax);
  }

  int y = n + kHeaderBandRows + 1;
  bool full = false;
  while (len > 0 && !is_delimiter_line(piece, v.dlmt)) {
    if (sjis_char_kind(piece, static_cast<long>(len - 1)) == kSjisLead) {
      // The character would be split: it starts the next row instead. A lone
      // first byte at the very end of the file has nothing to pair with.
      if (len > 1) {
        v.mailbox.unget_byte();
        piece[--len] = '\0';
      } else {
        piece[0] = ' ';
      }
    } else {
      cut_newline(piece);
    }
    con.scr_locate(1, y);
    con.scr_printf("%s", piece);
    if (++y == kBlankRow) {
      full = true;
      break;
    }
    len = v.mailbox.read_piece(piece, kBodyPieceMax);
  }

  con.scr_color(kMarkColor);
  if (full) {
    s.body_more = true;
    con.scr_locate(1, kMessageRow);
    con.scr_printf("%s", kMoreMark);
  } else {
    s.body_more = false;
    con.scr_locate(1, y);
    con.scr_printf("%s", kEofMark);
  }
  con.scr_color(kRestingColor);
  s.body_resume_pos = v.mailbox.tell();
}

void move_header_down(Viewer& v) {
  Console& con = v.con;
  ViewerState& s = v.state;
  if (s.list_rows >= kMaxListRows) {
    con.snd_beep();
    return;
  }
  con.scr_scroll_box(1, s.list_rows + 1, kScreenCols, s.list_rows + kHeaderBandRows + 1, -1);
  const int n = ++s.list_rows;
  const int64_t below = s.current + (n - s.row);
  if (below <= v.last) {
    build_row(v, n, below, false);
  } else if (s.current - s.row >= 0) {
    // The list already ends at the last article: it gains the one above its top.
    con.scr_scroll_box(1, 1, kScreenCols, n, -1);
    shift_slots_down(s, n);
    build_row(v, 1, s.current - s.row, false);
    ++s.row;
  }
  show_article(v, v.index[s.current], false);
}

void move_header_up(Viewer& v) {
  Console& con = v.con;
  ViewerState& s = v.state;
  const int n = s.list_rows;
  if (n == 1) {
    con.snd_beep();
    return;
  }
  if (s.row == n) {
    // The highlight stays on its article: the first shown one leaves the list.
    shift_slots_up(s, n);
    con.scr_scroll_box(1, 1, kScreenCols, n + kHeaderBandRows, 1);
    --s.row;
  } else {
    con.scr_scroll_box(1, n, kScreenCols, n + kHeaderBandRows, 1);
  }
  --s.list_rows;
  show_article(v, v.index[s.current], false);
}

void next_article(Viewer& v) {
  ViewerState& s = v.state;
  const int n = s.list_rows;
  if (s.current >= v.last) {
    v.con.snd_beep();
    return;
  }
  if (s.row == n) {
    redraw_list_row(v, n, s.current, false);
    v.con.scr_scroll_box(1, 1, kScreenCols, n, 1);
    shift_slots_up(s, n);
    ++s.current;
    build_row(v, n, s.current, true);
  } else {
    move_highlight(v, +1);
  }
  show_article(v, v.index[s.current], false);
}

void prev_article(Viewer& v) {
  ViewerState& s = v.state;
  const int n = s.list_rows;
  if (s.current <= 0) {
    v.con.snd_beep();
    return;
  }
  if (s.row == 1) {
    redraw_list_row(v, 1, s.current, false);
    v.con.scr_scroll_box(1, 1, kScreenCols, n, -1);
    shift_slots_down(s, n);
    --s.current;
    build_row(v, 1, s.current, true);
  } else {
    move_highlight(v, -1);
  }
  show_article(v, v.index[s.current], false);
}

}  // namespace rikkan
