#include <algorithm>
#include <cstring>
#include <utility>

#include "text/mime_body.h"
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

// The header band shows its fields decoded and unfolded with MIME_HEADERS,
// and beside a decoded body with MIME_BODY.
bool band_decoded(const Viewer& v) {
  return v.mime_headers || v.mime_body;
}

// A band row's text as it stands in the file (pos -1: decoded), replacing
// an earlier line of the same name, so that a search can mark a match in it.
void note_band_row(ViewerState& s, int y, int64_t pos, const std::string& shown) {
  s.band_rows.erase(std::remove_if(s.band_rows.begin(), s.band_rows.end(),
                                   [y](const ShownRow& r) { return r.y == y; }),
                    s.band_rows.end());
  if (pos >= 0) s.band_rows.push_back({pos, y, shown, true});
}

// One header line of the band on its row (Subject, From or Date by its
// name; others are not shown); line_pos is where it stands in the file, -1
// when it was joined from several lines.
void show_band_line(Viewer& v, const char* line, int64_t line_pos) {
  const int n = v.state.list_rows;
  int y = 0;
  bool may_hold_words = true;
  switch (classify_header(line)) {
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
      return;
  }
  std::string decoded;
  v.con.scr_clear_box(1, y, kScreenCols, y);
  v.con.scr_locate(1, y);
  const char* text = header_text(line, band_decoded(v) && may_hold_words, decoded);
  const std::string shown = cut_field(text, strlen(text), kHeaderRowMax);
  v.con.scr_printf("%s", shown.c_str());
  note_band_row(v.state, y, text == line ? line_pos : -1, shown);
}

// Reads the header band of the article at the reader's position onto rows
// n+2..n+4 and leaves in piece the first body piece (length returned; 0 when
// the article has no body) and in *body_pos where it begins. With
// mime_headers a field's continuation lines are joined to it.
size_t show_header(Viewer& v, ArticleReader& article, char* piece, int64_t* body_pos) {
  HeaderScan scan;
  std::string field;  // the field still open, with mime_headers
  int64_t field_pos = -1;
  auto close_field = [&] {
    if (!field.empty()) show_band_line(v, field.c_str(), field_pos);
    field.clear();
  };
  v.state.band_rows.clear();
  for (;;) {
    const int64_t line_pos = *body_pos = article.tell();
    size_t len = article.read_piece(piece, kPieceMax);
    if (len == 0) break;
    const HeaderScan::Piece kind = scan.take(piece, len);
    if (kind == HeaderScan::Piece::kHeaderEnd) {
      close_field();
      do {
        *body_pos = article.tell();
        len = article.read_piece(piece, kBodyPieceMax);
      } while (is_empty_line(piece, len));
      return len;
    }
    if (kind == HeaderScan::Piece::kLineRest) continue;
    // The rest of a long line holds no field: it is passed over whole.
    if (piece[len - 1] != '\n') {
      article.skip_header_line();
      scan.follow("\n", 1);
    }
    cut_newline(piece);
    if (!band_decoded(v)) {
      show_band_line(v, piece, line_pos);
      continue;
    }
    if (!field.empty() && is_continuation_line(piece)) {
      append_field_piece(piece, strlen(piece), field);
      field_pos = -1;
      continue;
    }
    close_field();
    append_field_piece(piece, strlen(piece), field);
    field_pos = line_pos;
  }
  close_field();
  return 0;
}

void build_row(Viewer& v, int y, int64_t article, bool highlighted) {
  v.state.title_texts[y] = make_title_row(v.mailbox, v.index[article], v.layout(), v.mime_headers);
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

// The screen of the body area from piece (len bytes, read at pos) on, read
// from in (the article through its reader, or its decoded text): the body
// to its end, or in the header view the header's lines
// up to the empty line that ends it (after_line: the line before pos was
// complete). Sets the more-mark or the end mark and where the next screen
// begins.
template <typename Reader>
void draw_pieces(Viewer& v, Reader& in, char* piece, size_t len, int64_t pos, bool after_line) {
  Console& con = v.con;
  ViewerState& s = v.state;
  const int n = s.list_rows;
  s.body_rows.clear();
  int y = n + kHeaderBandRows + 1;
  bool full = false;
  while (len > 0) {
    if (s.header_view && after_line && is_empty_line(piece, len)) break;
    const bool line_end = piece[len - 1] == '\n';
    if (sjis_char_kind(piece, static_cast<long>(len - 1)) == kSjisLead) {
      // The character would be split: it starts the next row instead. A lone
      // first byte at the very end of the file has nothing to pair with.
      if (len > 1) {
        in.unget_byte();
        piece[--len] = '\0';
      } else {
        piece[0] = ' ';
      }
    } else {
      cut_newline(piece);
    }
    after_line = line_end;
    con.scr_locate(1, y);
    con.scr_printf("%s", piece);
    s.body_rows.push_back({pos, y, piece, line_end});
    if (++y == kBlankRow) {
      full = true;
      break;
    }
    pos = in.tell();
    len = in.read_piece(piece, kBodyPieceMax);
  }
  s.resume_after_line = after_line;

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
  s.body_resume_pos = in.tell();
}

// The body area cleared and one screen drawn from pos in the current view.
void draw_screen_from(Viewer& v, const BodyScreen& from) {
  const ViewerState& s = v.state;
  v.con.scr_clear_box(1, s.list_rows + kHeaderBandRows + 1, kScreenCols, kMessageRow);
  char piece[kLineBufferSize];
  if (s.body_from_text && !s.header_view) {
    BodyReader in(s.decoded.text);
    in.seek(from.pos);
    const size_t len = in.read_piece(piece, kBodyPieceMax);
    draw_pieces(v, in, piece, len, from.pos, from.after_line);
    return;
  }
  // The header view's screens begin in the header, the others in the body
  // (the first header screen at the article's own start).
  const ArticleReader::Start start = !s.header_view ? ArticleReader::Start::kBody
                                     : from.pos == v.index[s.current]
                                         ? ArticleReader::Start::kArticle
                                         : ArticleReader::Start::kHeader;
  ArticleReader article(v.mailbox, v.layout(), from.pos, start);
  const int64_t pos = article.tell();
  const size_t len = article.read_piece(piece, kBodyPieceMax);
  draw_pieces(v, article, piece, len, pos, from.after_line);
}

// Decodes the article at offset unless it is the one decoded last; true
// when its body is to be shown from the decoded text. An article too large
// to hold, or unreadable, shows its own bytes.
bool decode_current(Viewer& v, int64_t offset) {
  DecodedArticle& d = v.state.decoded;
  if (d.offset == offset) return d.differs;
  d = DecodedArticle{};
  const int64_t a = v.state.current;
  int64_t end = INT64_MAX;
  if (a >= 0 && a <= v.last && v.index[a] == offset) {
    end = a < v.index.size() - 1 ? v.index[a + 1] : v.index.text_end();
  }
  std::string bytes;
  if (read_article_bytes(v.mailbox.fd(), offset, end, v.layout(), kArticleBytesMax, bytes) &&
      mime_body_differs(bytes)) {
    d.text = decode_mime_body(bytes).text;
    d.differs = true;
  }
  d.offset = offset;
  return d.differs;
}

}  // namespace

size_t BodyReader::read_piece(char* buf, size_t max) {
  const size_t left = text_.size() - std::min(pos_, text_.size());
  size_t n = std::min(left, max);
  if (const void* nl = memchr(text_.data() + pos_, '\n', n)) {
    n = static_cast<size_t>(static_cast<const char*>(nl) - (text_.data() + pos_)) + 1;
  }
  memcpy(buf, text_.data() + pos_, n);
  buf[n] = '\0';
  pos_ += n;
  return n;
}

void BodyReader::unget_byte() {
  if (pos_ > 0) --pos_;
}

int BodyReader::get_byte() {
  if (pos_ >= text_.size()) return -1;
  return static_cast<uint8_t>(text_[pos_++]);
}

int64_t BodyReader::tell() const {
  return static_cast<int64_t>(pos_);
}

bool BodyReader::seek(int64_t pos) {
  if (pos < 0 || static_cast<size_t>(pos) > text_.size()) return false;
  pos_ = static_cast<size_t>(pos);
  return true;
}

void show_article(Viewer& v, int64_t offset, bool resume) {
  Console& con = v.con;
  ViewerState& s = v.state;
  const int n = s.list_rows;
  if (resume) {
    s.body_screens.push_back({s.body_resume_pos, s.resume_after_line});
    draw_screen_from(v, s.body_screens.back());
    return;
  }
  con.scr_clear_box(1, n + kHeaderBandRows + 1, kScreenCols, kMessageRow);
  char piece[kLineBufferSize];
  ArticleReader article(v.mailbox, v.layout(), offset);
  con.scr_clear_box(1, n + 2, kScreenCols, n + 4);
  int64_t body_pos = offset;
  size_t len = show_header(v, article, piece, &body_pos);
  s.header_view = false;
  s.body_raw_pos = body_pos;
  s.body_from_text = v.mime_body && decode_current(v, offset);
  if (!s.body_from_text) {
    s.body_screens.assign(1, {body_pos, false});
    draw_pieces(v, article, piece, len, body_pos, false);
    return;
  }
  BodyReader in(s.decoded.text);
  // As in the file, the empty lines before the text are not shown.
  do {
    body_pos = in.tell();
    len = in.read_piece(piece, kBodyPieceMax);
  } while (is_empty_line(piece, len));
  s.body_screens.assign(1, {body_pos, false});
  draw_pieces(v, in, piece, len, body_pos, false);
}

void show_header_lines(Viewer& v) {
  ViewerState& s = v.state;
  s.header_view = true;
  s.body_screens.assign(1, {v.index[s.current], false});
  draw_screen_from(v, s.body_screens.back());
}

void show_previous_screen(Viewer& v) {
  ViewerState& s = v.state;
  if (s.body_screens.size() < 2) {
    v.con.snd_beep();
    return;
  }
  s.body_screens.pop_back();
  draw_screen_from(v, s.body_screens.back());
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
