#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "viewer/viewer.h"

namespace rikkan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSearchPrompt = "検索:";
constexpr const char* kNumberPrompt = "記事番号:";
constexpr const char* kWrappedNote = "先頭から検索しました";
constexpr const char* kNotFoundNote = "見つかりません";
constexpr const char* kReadErrorNote = "メールボックスを読めません";
constexpr const char* kNumberRangeFormat = "記事番号は 1〜%lld です";
constexpr const char* kProgressFormat = "検索中... %d%%  [ESC]中止";
constexpr int kSearchTextMax = 64;
// The matched text: reverse video, which nothing else on the screen uses in white.
constexpr int kMatchColor = kRestingColor + kAttrReverse;
constexpr int kNumberDigitsMax = 9;
// Progress is first shown, and then redrawn, after this long.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A field on the message line after its prompt, started empty; false when
// ESC ended it. The message line is clear again afterwards.
bool read_field(Console& con, const char* prompt, char* buffer, int length) {
  clear_note(con);
  con.scr_locate(kMessageColumn, kMessageRow);
  con.scr_printf("%s", prompt);
  const int x = kMessageColumn + static_cast<int>(strlen(prompt));
  const uint16_t key = con.key_input_line(kInputStartEmpty, x, kMessageRow, buffer, length);
  clear_note(con);
  return key == kKeyRet;
}

void note(Viewer& v, const char* text, int color) {
  show_note(v.con, text, color);
  v.state.note_shown = true;
}

// Whether text holds the needle at byte at, ASCII letters in either case.
bool holds_at(const std::string& text, size_t at, const std::string& needle) {
  if (at > text.size()) return false;
  const size_t n = std::min(needle.size(), text.size() - at);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = text[at + i], b = needle[i];
    if (a != b && !(a < 0x80 && b < 0x80 && tolower(a) == tolower(b))) return false;
  }
  return true;
}

void put_mark(Viewer& v, int x, int y, const std::string& bytes, int color) {
  v.con.scr_locate(x, y);
  v.con.scr_color(color);
  v.con.scr_printf("%s", bytes.c_str());
  v.con.scr_color(kRestingColor);
}

// The column (from 0) of the byte at file position match on a row that
// begins at pos: the bytes the reader delivers between them, carriage returns
// dropped. Past max, or at the end of the file, it is not on the row.
template <typename Reader>
bool column_on_row(Reader& mailbox, int64_t pos, int64_t match, size_t max, size_t* at) {
  if (match < pos || !mailbox.seek(pos)) return false;
  size_t n = 0;
  while (n <= max) {
    if (mailbox.tell() >= match) {
      *at = n;
      return true;
    }
    if (mailbox.get_byte() < 0) return false;
    // A carriage return before the match was skipped with the match's byte.
    if (mailbox.tell() > match) {
      *at = n;
      return true;
    }
    ++n;
  }
  return false;
}

// Marks the match at position match of in (needle.size() bytes) where it
// stands on the rows (in order; a line longer than a row goes on below).
template <typename Reader>
void mark_match(Viewer& v, Reader&& in, const std::vector<ShownRow>& rows, int64_t match,
                const std::string& needle) {
  size_t i = rows.size();
  while (i > 0 && rows[i - 1].pos > match) --i;
  if (i == 0) return;
  --i;
  size_t at = 0;
  if (!column_on_row(in, rows[i].pos, match, rows[i].text.size(), &at) ||
      at >= rows[i].text.size() || !holds_at(rows[i].text, at, needle)) {
    return;  // not on what the row shows (beyond a cut header line, say)
  }
  size_t left = needle.size();
  for (; i < rows.size() && left > 0; ++i, at = 0) {
    const ShownRow& r = rows[i];
    const size_t n = std::min(left, r.text.size() - std::min(at, r.text.size()));
    if (n > 0) {
      v.state.marks.push_back({static_cast<int>(at) + 1, r.y, r.text.substr(at, n)});
      put_mark(v, static_cast<int>(at) + 1, r.y, v.state.marks.back().bytes, kMatchColor);
    }
    left -= n;
    if (r.line_end) break;
  }
}

// The screen of the body that holds the match, or the first one for a match
// in the header; the matched text marked where it is shown. A match in the
// file's bytes of a body shown decoded is looked for again in the text, and
// marked at its first place there, if any.
void show_match(Viewer& v, const SearchResult& r, const std::string& needle) {
  ViewerState& s = v.state;
  int64_t match = r.offset;
  if (r.text_offset < 0) {
    if (s.body_screens.empty() || match < s.body_raw_pos) {
      mark_match(v, v.mailbox, s.band_rows, match, needle);
      return;
    }
  }
  if (s.body_from_text) {
    if (r.text_offset >= 0) {
      match = r.text_offset;
    } else {
      const size_t at = find_in_text(s.decoded.text, needle, s.body_screens.front().pos);
      if (at == std::string::npos) return;
      match = static_cast<int64_t>(at);
    }
  } else if (r.text_offset >= 0) {
    return;  // not shown decoded (it cannot be held whole)
  }
  while (s.body_more && s.body_resume_pos <= match) show_article(v, 0, true);
  if (s.body_from_text && !s.header_view) {
    mark_match(v, BodyReader(s.decoded.text), s.body_rows, match, needle);
  } else {
    mark_match(v, v.mailbox, s.body_rows, match, needle);
  }
}

}  // namespace

void show_article_at(Viewer& v, int64_t target) {
  ViewerState& s = v.state;
  const int64_t n = s.list_rows;
  int64_t top = s.current - s.row + 1;
  if (target < top || target >= top + n) {
    // A new page starts at the article; the last page ends at the last one.
    top = std::max<int64_t>(std::min(target, v.last - n + 1), 0);
  }
  s.current = target;
  s.row = target - top + 1;
  draw_title_list(v, top);
}

void search_forward(Viewer& v) {
  Console& con = v.con;
  ViewerState& s = v.state;
  char typed[kSearchTextMax + 1] = {};
  if (!read_field(con, kSearchPrompt, typed, kSearchTextMax)) return;
  if (typed[0] != '\0') s.last_search = typed;
  if (s.last_search.empty()) {
    con.snd_beep();  // nothing to search for again
    return;
  }

  Clock::time_point next_draw = Clock::now() + kProgressInterval;
  bool progress_shown = false;
  const SearchProgress progress = [&](int64_t searched, int64_t total) {
    if (con.key_poll() == kKeyEsc) return false;
    const Clock::time_point now = Clock::now();
    if (now >= next_draw) {
      next_draw = now + kProgressInterval;
      char text[64];
      snprintf(text, sizeof text, kProgressFormat,
               total > 0 ? static_cast<int>(searched * 100 / total) : 100);
      show_note(con, text, kRestingColor);
      con.refresh();
      progress_shown = true;
    }
    return true;
  };
  const SearchResult r = search_articles(
      v.mailbox.fd(), v.index, v.layout(), s.current, s.last_search, progress, kSearchBlockSize,
      v.mime_body ? SearchScope::kRawAndDecoded : SearchScope::kRaw);
  if (progress_shown) clear_note(con);

  switch (r.outcome) {
    case SearchOutcome::kFound:
      show_article_at(v, r.article);
      show_match(v, r, s.last_search);
      if (r.wrapped) note(v, kWrappedNote, kConfirmColor);
      break;
    case SearchOutcome::kNotFound:
      con.snd_beep();
      note(v, kNotFoundNote, kErrorColor);
      break;
    case SearchOutcome::kReadError:
      con.snd_beep();
      note(v, kReadErrorNote, kErrorColor);
      break;
    case SearchOutcome::kCancelled:
      break;
  }
}

void go_to_article_number(Viewer& v) {
  char typed[kNumberDigitsMax + 1] = {};
  if (!read_field(v.con, kNumberPrompt, typed, kNumberDigitsMax)) return;
  const size_t len = strlen(typed);
  int64_t number = 0;
  bool digits = len > 0;
  for (size_t i = 0; i < len && digits; ++i) {
    digits = typed[i] >= '0' && typed[i] <= '9';
    number = number * 10 + (typed[i] - '0');
  }
  if (!digits || number < 1 || number > v.last + 1) {
    v.con.snd_beep();
    char text[64];
    snprintf(text, sizeof text, kNumberRangeFormat, static_cast<long long>(v.last + 1));
    note(v, text, kErrorColor);
    return;
  }
  show_article_at(v, number - 1);
}

void clear_marks(Viewer& v) {
  for (const ShownMark& m : v.state.marks) put_mark(v, m.x, m.y, m.bytes, kRestingColor);
  v.state.marks.clear();
}

}  // namespace rikkan
