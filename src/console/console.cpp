/*
 * Keeps the screen as a grid of cells in memory, counted from 1, and draws text, boxes and input
 * fields into it. On the full screen the drawing becomes visible when refresh presents the grid,
 * which read_key does before it waits. While fkey_line_ is set the plain console is in use, and
 * text goes to the backend at once as well as into the grid. The writing methods share the cursor,
 * the colour and a pending wrap that puts off scrolling after the last cell. A double-byte
 * character is a lead cell followed by its trail cell in the same row, and code that overwrites or
 * copies cells has to keep or blank such pairs whole.
 */
#include "console/console.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "console/glyphs.h"
#include "os/os.h"
#include "text/text.h"

namespace rikkan {

namespace {

// Used as a bit mask, so it has to stay one less than a power of two.
constexpr int kMaxColor = 63;
// Compared with the high byte of a key code, so the answer does not depend on the character in the
// low byte, such as its case.
constexpr int kScanY = 0x15;
constexpr int kScanN = 0x2E;

int clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Orders a rectangle's corners and moves them onto the screen, so that at
// least one cell of it is left.
void clip_rect(int& x1, int& y1, int& x2, int& y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = clamp(x1, 1, kScreenCols);
  x2 = clamp(x2, 1, kScreenCols);
  y1 = clamp(y1, 1, kScreenRows);
  y2 = clamp(y2, 1, kScreenRows);
}

uint8_t set_segment(uint8_t lines, int direction, uint8_t weight) {
  return static_cast<uint8_t>((lines & ~(3 << direction)) | (weight << direction));
}

// Zero means that no line leaves the cell in this direction.
uint8_t segment(uint8_t lines, int direction) {
  return (lines >> direction) & 3;
}

}  // namespace

// A write past a file-size limit must fail like any other write, reported
// with the screen kept, not end the program with the terminal left raw.
Console::Console(Backend& backend) : backend_(backend) {
  os::ignore_file_size_signal();
}

// Does not look at a neighbouring half; a caller that may cut a double-byte character calls
// break_pair first or repairs the row afterwards.
void Console::blank_cell(int x, int y, int attr) {
  Cell& c = screen_.at(x, y);
  c.byte = ' ';
  c.kind = CellKind::kSingle;
  c.lines = 0;
  c.attr = static_cast<uint8_t>(attr);
}

// Before a cell is overwritten: the other half of the double-byte character
// it belongs to becomes a space.
void Console::break_pair(int x, int y) {
  // The cell itself is left alone because the caller is about to overwrite it. The blanked half
  // keeps its own colour, and the column tests keep the lookup inside the row.
  Cell& c = screen_.at(x, y);
  if (c.kind == CellKind::kLead && x < kScreenCols &&
      screen_.at(x + 1, y).kind == CellKind::kTrail) {
    blank_cell(x + 1, y, screen_.at(x + 1, y).attr);
  } else if (c.kind == CellKind::kTrail && x > 1 && screen_.at(x - 1, y).kind == CellKind::kLead) {
    blank_cell(x - 1, y, screen_.at(x - 1, y).attr);
  }
}

// Halves left without their partner (after a move or a restore) become spaces.
void Console::repair_row(int y) {
  for (int x = 1; x <= kScreenCols; ++x) {
    Cell& c = screen_.at(x, y);
    if (c.kind == CellKind::kLead) {
      if (x < kScreenCols && screen_.at(x + 1, y).kind == CellKind::kTrail) {
        // Steps over the trail of a whole pair, so a trail that the loop does meet has no lead. In
        // lead, trail, trail the third cell is the one blanked.
        ++x;
      } else {
        blank_cell(x, y, c.attr);
      }
    } else if (c.kind == CellKind::kTrail) {
      blank_cell(x, y, c.attr);
    }
  }
}

void Console::scr_clear() {
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenCols; ++x) blank_cell(x, y, kRestingColor);
  }
  cx_ = cy_ = 1;
  wrap_pending_ = false;
  if (fkey_line_) backend_.plain_clear();
}

// Only the left and right edges need break_pair, since a pair lying wholly inside is blanked in
// both halves anyway. A pair cut by an edge loses its outer half too, one column outside the box.
void Console::scr_clear_box(int x1, int y1, int x2, int y2) {
  clip_rect(x1, y1, x2, y2);
  for (int y = y1; y <= y2; ++y) {
    break_pair(x1, y);
    break_pair(x2, y);
    for (int x = x1; x <= x2; ++x) blank_cell(x, y, kRestingColor);
  }
  // The plain console shows it too, so a message line cleared there does not
  // stay under the next prompt.
  if (fkey_line_) {
    for (int y = y1; y <= y2; ++y) backend_.plain_erase(x1, y, x2);
    // Clearing does not move cx_ and cy_, so the terminal's cursor is put back to match them.
    backend_.plain_locate(cx_, cy_);
  }
}

// Adds a line from (x1, y1) to (x2, y2) (one row or one column). A single
// line (join_ends) also joins its ends to perpendicular lines in the cells
// just beyond them, as a rule inside a box meets its sides.
void Console::add_line(int x1, int y1, int x2, int y2, uint8_t weight, bool join_ends) {
  const bool horizontal = y1 == y2;
  const int from = horizontal ? x1 : y1, to = horizontal ? x2 : y2;
  const int back = horizontal ? kLineLeft : kLineUp, fwd = horizontal ? kLineRight : kLineDown;
  const int across1 = horizontal ? kLineUp : kLineLeft,
            across2 = horizontal ? kLineDown : kLineRight;
  // Lets the same loop walk a row or a column; i is the coordinate that changes.
  auto cell = [&](int i) -> Cell& { return horizontal ? screen_.at(i, y1) : screen_.at(x1, i); };
  const int limit = horizontal ? kScreenCols : kScreenRows;
  for (int i = from; i <= to; ++i) {
    Cell& c = cell(i);
    uint8_t lines = c.lines;
    // An end cell gets just the segment that points into the line, a cell between gets both. For
    // columns 3 to 5, cell 3 gets right, cell 4 left and right, cell 5 left. Segments across the
    // line stay, which is how corners and crossings arise when a second line is added.
    if (i > from) lines = set_segment(lines, back, weight);
    if (i < to) lines = set_segment(lines, fwd, weight);
    if (from == to) lines = set_segment(set_segment(lines, back, weight), fwd, weight);
    c.lines = lines;
  }
  if (!join_ends) return;
  if (from > 1) {
    Cell& beyond = cell(from - 1);
    // The join needs a line running across in the neighbouring cell; text or a line that merely
    // ends there is not joined. Both cells get a segment so that the two glyphs meet.
    if (segment(beyond.lines, across1) || segment(beyond.lines, across2)) {
      beyond.lines = set_segment(beyond.lines, fwd, weight);
      cell(from).lines = set_segment(cell(from).lines, back, weight);
    }
  }
  if (to < limit) {
    Cell& beyond = cell(to + 1);
    if (segment(beyond.lines, across1) || segment(beyond.lines, across2)) {
      beyond.lines = set_segment(beyond.lines, back, weight);
      cell(to).lines = set_segment(cell(to).lines, fwd, weight);
    }
  }
}

// A rectangle one cell wide or high becomes a single rule, and one of a single cell draws nothing.
// The inside of a box is not touched.
void Console::scr_box(int x1, int y1, int x2, int y2, int color, int style) {
  clip_rect(x1, y1, x2, y2);
  const uint8_t weight = style == kBoxHeavy ? kLineHeavy : kLineThin;
  const uint8_t attr = static_cast<uint8_t>(color & kMaxColor);
  auto prepare = [&](int x, int y) {
    Cell& c = screen_.at(x, y);
    // A cell that already has lines keeps them, so the new box merges with the old one. A text
    // cell is blanked first, together with the other half of its character.
    if (c.lines == 0) {
      break_pair(x, y);
      c.byte = ' ';
      c.kind = CellKind::kSingle;
    }
    c.attr = attr;
  };
  if (x2 > x1) {
    for (int x = x1; x <= x2; ++x) {
      prepare(x, y1);
      prepare(x, y2);
    }
  }
  if (y2 > y1) {
    for (int y = y1; y <= y2; ++y) {
      prepare(x1, y);
      prepare(x2, y);
    }
  }
  const bool single = x1 == x2 || y1 == y2;
  if (x2 > x1) {
    add_line(x1, y1, x2, y1, weight, single);
    if (y2 != y1) add_line(x1, y2, x2, y2, weight, single);
  }
  if (y2 > y1) {
    add_line(x1, y1, x1, y2, weight, single);
    if (x2 != x1) add_line(x2, y1, x2, y2, weight, single);
  }
  if (style == kBoxRounded && x2 > x1 && y2 > y1) {
    // Corners that are only the box's own two lines are drawn curved.
    const int corners[4][4] = {{x1, y1, kLineDown, kLineRight},
                               {x2, y1, kLineDown, kLineLeft},
                               {x1, y2, kLineUp, kLineRight},
                               {x2, y2, kLineUp, kLineLeft}};
    for (const auto& k : corners) {
      Cell& c = screen_.at(k[0], k[1]);
      // The value a corner has when nothing but this box runs through it. A corner that also
      // carries another line's segment differs from it and stays square.
      uint8_t own = set_segment(set_segment(0, k[2], kLineThin), k[3], kLineThin);
      if (c.lines == own) {
        c.lines = set_segment(set_segment(0, k[2], kLineArc), k[3], kLineArc);
      }
    }
  }
}

// The sign of direction chooses up or down, and its size does not matter: one call moves the box
// by one row. Colours and lines move with the text.
void Console::scr_scroll_box(int x1, int y1, int x2, int y2, int direction) {
  clip_rect(x1, y1, x2, y2);
  if (direction == 0) return;
  // A character cut by an edge is blanked whole; one inside the edges moves.
  for (int y = y1; y <= y2; ++y) {
    if (x1 > 1 && screen_.at(x1, y).kind == CellKind::kTrail &&
        screen_.at(x1 - 1, y).kind == CellKind::kLead) {
      blank_cell(x1 - 1, y, screen_.at(x1 - 1, y).attr);
      blank_cell(x1, y, screen_.at(x1, y).attr);
    }
    if (x2 < kScreenCols && screen_.at(x2, y).kind == CellKind::kLead &&
        screen_.at(x2 + 1, y).kind == CellKind::kTrail) {
      blank_cell(x2 + 1, y, screen_.at(x2 + 1, y).attr);
      blank_cell(x2, y, screen_.at(x2, y).attr);
    }
  }
  const int width = x2 - x1 + 1;
  if (direction > 0) {
    // Moving up copies from the top row down, and moving down from the bottom row up, so that each
    // row is read before it is overwritten. The reverse order would repeat one row through the
    // whole box.
    for (int y = y1; y < y2; ++y) {
      std::memcpy(&screen_.at(x1, y), &screen_.at(x1, y + 1), width * sizeof(Cell));
    }
    for (int x = x1; x <= x2; ++x) blank_cell(x, y2, kRestingColor);
  } else {
    for (int y = y2; y > y1; --y) {
      std::memcpy(&screen_.at(x1, y), &screen_.at(x1, y - 1), width * sizeof(Cell));
    }
    for (int x = x1; x <= x2; ++x) blank_cell(x, y1, kRestingColor);
  }
}

// Also drops a pending wrap: after the last cell of the screen was filled, moving the cursor means
// that later output does not scroll.
void Console::scr_locate(int x, int y) {
  cx_ = clamp(x, 1, kScreenCols);
  cy_ = clamp(y, 1, kScreenRows);
  wrap_pending_ = false;
  if (fkey_line_) backend_.plain_locate(cx_, cy_);
}

void Console::scr_color(int color) {
  color_ = color & kMaxColor;
}

void Console::scr_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  scr_vprintf(format, args);
  va_end(args);
}

void Console::scr_vprintf(const char* format, va_list args) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so a copy has to be taken before it in case a second pass is
  // needed.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::string text;
  // n excludes the final NUL, so 255 characters still fit the small buffer and 256 take the second
  // pass. A negative n is a formatting error, for which nothing is printed.
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // One byte more than the text for the NUL that vsnprintf writes; the last resize takes it off
    // again.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  output(text, fkey_line_);
}

void Console::scr_puts(const std::string& text) {
  output(text, fkey_line_);
}

void Console::scr_puts(const std::string& text, int color) {
  const int saved = color_;
  scr_color(color);
  output(text, fkey_line_);
  color_ = saved;
}

void Console::new_line() {
  cx_ = 1;
  wrap_pending_ = false;
  if (cy_ < kScreenRows) {
    // On the last row the screen scrolls instead, and with no_scroll_ set the cursor merely
    // returns to the start of that row.
    ++cy_;
  } else if (!no_scroll_) {
    // Moves all rows but the first in one block, which relies on the rows lying one after another
    // in memory. The ranges overlap, hence memmove.
    std::memmove(&screen_.at(1, 1), &screen_.at(1, 2),
                 sizeof(Cell) * kScreenCols * (kScreenRows - 1));
    for (int x = 1; x <= kScreenCols; ++x) blank_cell(x, kScreenRows, kRestingColor);
  }
}

void Console::advance() {
  if (cx_ < kScreenCols) {
    ++cx_;
  } else if (cy_ < kScreenRows) {
    cx_ = 1;
    ++cy_;
  } else {
    // The last cell of the screen: scroll only when more output comes.
    wrap_pending_ = true;
  }
}

// Clearing the lines means that text written over a box removes the line in that cell. Pairs must
// have been broken before, as put_char does.
void Console::put_cell(uint8_t byte, CellKind kind) {
  Cell& c = screen_.at(cx_, cy_);
  c.byte = byte;
  c.kind = kind;
  c.lines = 0;
  c.attr = static_cast<uint8_t>(color_);
  advance();
}

void Console::put_char(const uint8_t* bytes, int n) {
  // Carries out the scroll that advance put off when the last cell was filled.
  if (wrap_pending_) new_line();
  if (n == 2 && cx_ == kScreenCols) {
    // A double-byte character never straddles two rows.
    break_pair(cx_, cy_);
    put_cell(' ', CellKind::kSingle);
    if (wrap_pending_) new_line();
  }
  break_pair(cx_, cy_);
  // The second cell may be the lead of another character, whose trail would otherwise be left
  // alone. cx_ + 1 is within the row because the last column was dealt with above.
  if (n == 2) break_pair(cx_ + 1, cy_);
  put_cell(bytes[0], n == 2 ? CellKind::kLead : CellKind::kSingle);
  if (n == 2) put_cell(bytes[1], CellKind::kTrail);
}

// Text is placed in the grid character by character but handed to the backend in one piece at the
// end. With to_backend false just the grid changes, for callers that send the bytes themselves or
// want none sent.
void Console::output(const std::string& bytes, bool to_backend) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  std::string plain;
  for (size_t i = 0; i < n; ++i) {
    if (b[i] == '\n') {
      new_line();
      plain += '\n';
      continue;
    }
    if (b[i] == '\r') {
      cx_ = 1;
      wrap_pending_ = false;
      plain += '\r';
      continue;
    }
    // A lead byte at the very end of the string counts as a single character, so a pair must not
    // be split over two calls.
    int len = is_sjis_lead_byte(b[i]) && i + 1 < n && is_sjis_trail_byte(b[i + 1]) ? 2 : 1;
    put_char(b + i, len);
    plain.append(bytes, i, len);
    i += len - 1;
  }
  if (to_backend && !plain.empty()) backend_.plain_text(plain.data(), plain.size());
}

void Console::scr_cursor(int on) {
  cursor_on_ = on != 0;
  backend_.set_cursor_visible(cursor_on_);
}

void Console::scr_fkey_line(int on, bool own_screen) {
  const bool shown = on != 0;
  if (shown == fkey_line_) return;
  // Must be set before refresh, which does nothing while the plain console is on.
  fkey_line_ = shown;
  backend_.set_full_screen(!shown, own_screen);
  if (!shown) refresh();
}

// Writes four bytes for each cell in the order byte, colour, kind, lines. The buffer must hold
// four times the clipped area: 10 columns by 2 rows take 80 bytes.
void Console::scr_save(int x1, int y1, int x2, int y2, uint8_t* buffer) {
  clip_rect(x1, y1, x2, y2);
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) {
      const Cell& c = screen_.at(x, y);
      *buffer++ = c.byte;
      *buffer++ = c.attr;
      *buffer++ = static_cast<uint8_t>(c.kind);
      *buffer++ = c.lines;
    }
  }
}

// Needs the same rectangle as the scr_save call that filled the buffer, because the bytes carry no
// size or position.
void Console::scr_restore(int x1, int y1, int x2, int y2, const uint8_t* buffer) {
  clip_rect(x1, y1, x2, y2);
  for (int y = y1; y <= y2; ++y) {
    break_pair(x1, y);
    break_pair(x2, y);
    for (int x = x1; x <= x2; ++x) {
      Cell& c = screen_.at(x, y);
      c.byte = *buffer++;
      c.attr = *buffer++ & kMaxColor;
      // The remainder keeps the kind within 0 to 2 and the mask above keeps the colour in range,
      // whatever the buffer holds.
      c.kind = static_cast<CellKind>(*buffer++ % 3);
      c.lines = *buffer++;
    }
    // The saved area may have begun or ended in the middle of a double-byte character, so lone
    // halves are blanked after the copy.
    repair_row(y);
  }
}

void Console::snd_beep() {
  backend_.bell();
}

void Console::refresh() {
  if (!fkey_line_) backend_.present(screen_, cx_, cy_);
}

KeyEvent Console::read_key() {
  // Drawing alone does not reach the full screen; presenting here shows everything drawn since the
  // last key before the wait begins.
  refresh();
  KeyEvent ev = backend_.read_key();
  // While the terminal is too small a key is refused with a bell, except those that
  // acts_when_too_small lets through.
  while (backend_.too_small() && !acts_when_too_small(ev.code)) {
    backend_.bell();
    ev = backend_.read_key();
  }
  // key_shift_state reports this value, so it belongs to the last key that read_key returned;
  // key_poll does not update it.
  shift_state_ = ev.shift_state;
  return ev;
}

uint16_t Console::key_get() {
  // Keys pressed before the call are thrown away, so that they do not answer a question not yet
  // shown.
  backend_.discard_typeahead();
  return read_key().code;
}

// Does not wait or refresh. A key refused because of a small terminal is used up and reported as
// no key.
uint16_t Console::key_poll() {
  KeyEvent ev;
  if (!backend_.poll_key(ev)) return kKeyNone;
  if (backend_.too_small() && !acts_when_too_small(ev.code)) {
    backend_.bell();
    return kKeyNone;
  }
  return ev.code;
}

int Console::key_shift_state() {
  return shift_state_;
}

// Returns 1 for Enter or Y, 0 for N and -1 for Esc; other keys are ignored and the wait goes on.
int Console::key_yes_no() {
  backend_.discard_typeahead();
  for (;;) {
    KeyEvent ev = read_key();
    const int scan = ev.code >> 8;
    if (ev.code == kKeyRet || scan == kScanY) return 1;
    if (scan == kScanN) return 0;
    if (ev.code == kKeyEsc) return -1;
  }
}

// A field keeps what was typed before it opened: pasted text reaches it.
int Console::key_input_number(int digits, int options) {
  const int x0 = cx_, y0 = cy_;
  // Nine digits at most, since 999999999 still fits a 32-bit int in the conversion at the end.
  const int max = clamp(digits, 1, 9);
  std::string typed;
  const bool was_visible = cursor_on_;
  if (!was_visible) scr_cursor(1);
  // erase is the number of spaces printed after the digits to cover those removed. Backspace on
  // "12" prints "1" and one space, then sets the cursor just behind the 1.
  auto redraw = [&](size_t erase) {
    scr_locate(x0, y0);
    output(typed + std::string(erase, ' '), fkey_line_);
    scr_locate(x0 + static_cast<int>(typed.size()), y0);
  };
  for (;;) {
    KeyEvent ev = read_key();
    const uint8_t c = ev.code & 0xFF;
    if (ev.code == kKeyRet) break;
    // Esc leaves the field only when it is empty and the caller allows it; otherwise it clears the
    // digits. With digits typed it therefore takes two presses to leave.
    if (ev.code == kKeyEsc && typed.empty() && (options & kInputEscLeaves)) {
      if (!was_visible) scr_cursor(0);
      return kInputLeft;
    }
    if (ev.code == kKeyEsc) {
      size_t had = typed.size();
      typed.clear();
      redraw(had);
    } else if (ev.code == kKeyBackspace) {
      if (!typed.empty()) {
        typed.pop_back();
        redraw(1);
      }
    } else if (c >= '0' && c <= '9' && ev.sjis_len == 1 && static_cast<int>(typed.size()) < max) {
      typed += static_cast<char>(c);
      redraw(0);
    }
  }
  if (!was_visible) scr_cursor(0);
  // An empty field gives 0, the same result as typing 0.
  return typed.empty() ? 0 : std::atoi(typed.c_str());
}

void Console::draw_field(int x, int y, int width, const std::string& text) {
  // Filling a field that ends in the last cell of the screen would set a pending wrap, and the
  // next output would scroll. The earlier state is put back, but the cursor is not, so the caller
  // places it afterwards.
  const bool saved_wrap = wrap_pending_;
  cx_ = x;
  cy_ = y;
  wrap_pending_ = false;
  std::string shown = text;
  if (static_cast<int>(shown.size()) < width) shown.append(width - shown.size(), ' ');
  if (fkey_line_) backend_.plain_locate(x, y);
  output(shown, fkey_line_);
  wrap_pending_ = saved_wrap;
}

// Edits a copy and writes it back on Enter alone; after Esc the buffer is unchanged. The buffer
// needs length + 1 bytes for the text and its NUL.
uint16_t Console::key_input_line(int options, int x, int y, char* buffer, int length) {
  x = clamp(x, 1, kScreenCols);
  y = clamp(y, 1, kScreenRows);
  // The field ends at the right edge of the screen, so width can be smaller than length. A
  // starting text longer than width is kept whole but shown cut, and nothing can be added until it
  // is short enough.
  const int width = std::min(length, kScreenCols - x + 1);
  std::string text;
  if (!(options & kInputStartEmpty)) {
    text.assign(buffer, strnlen(buffer, static_cast<size_t>(std::max(length, 0))));
    // Never start with half a character at the end.
    if (!text.empty() &&
        sjis_char_kind(text.c_str(), static_cast<long>(text.size() - 1)) == kSjisLead) {
      text.pop_back();
    }
  }
  size_t pos = text.size();
  // Bytes from first (a character boundary) that fit the field.
  auto visible_from = [&](size_t first) {
    size_t end = first;
    while (end < text.size()) {
      // A double-byte character is shown whole or not at all: in a field of width 3, two of them
      // show as just the first.
      size_t n = sjis_char_kind(text.c_str(), static_cast<long>(end)) == kSjisLead ? 2 : 1;
      if (static_cast<int>(end - first + n) > width) break;
      end += n;
    }
    return text.substr(first, end - first);
  };
  auto char_before = [&](size_t p) -> size_t {
    if (p == 0) return 0;
    // pos rests on character boundaries, so a lead two bytes back means the character before the
    // cursor is double-byte. Backspace and Left then move over both bytes together.
    return p >= 2 && sjis_char_kind(text.c_str(), static_cast<long>(p - 2)) == kSjisLead ? 2 : 1;
  };
  auto char_at = [&](size_t p) -> size_t {
    if (p >= text.size()) return 0;
    return sjis_char_kind(text.c_str(), static_cast<long>(p)) == kSjisLead ? 2 : 1;
  };
  const bool was_visible = cursor_on_;
  if (!was_visible) scr_cursor(1);
  uint16_t result = kKeyEsc;
  for (;;) {
    draw_field(x, y, width, visible_from(0));
    // With a full field at the right edge the cursor would fall beyond the screen, so it stays on
    // the last column.
    scr_locate(std::min(x + static_cast<int>(pos), kScreenCols), y);
    KeyEvent ev = read_key();
    if (ev.code == kKeyRet || ev.code == kKeyEsc) {
      result = ev.code;
      break;
    }
    if (ev.code == kKeyBackspace) {
      size_t n = char_before(pos);
      if (n == 0) {
        snd_beep();
      } else {
        text.erase(pos - n, n);
        pos -= n;
      }
    } else if (ev.code == kKeyDelete) {
      size_t n = char_at(pos);
      if (n) text.erase(pos, n);
    } else if (ev.code == kKeyLeft) {
      pos -= char_before(pos);
    } else if (ev.code == kKeyRight) {
      pos += char_at(pos);
    } else if (ev.code == kKeyCtrlRollDown) {
      pos = 0;
    } else if (ev.code == kKeyCtrlRollUp) {
      pos = text.size();
    } else if (ev.unmappable) {
      snd_beep();
    } else if (ev.sjis_len > 0 && ev.sjis[0] >= 0x20 && ev.sjis[0] != 0x7F) {
      // Checks the whole character at once: with one byte left, a double-byte character is refused
      // with a beep and not cut in half.
      if (static_cast<int>(text.size()) + ev.sjis_len > length ||
          static_cast<int>(text.size()) + ev.sjis_len > width) {
        snd_beep();
      } else {
        text.insert(pos, reinterpret_cast<const char*>(ev.sjis), ev.sjis_len);
        pos += ev.sjis_len;
      }
    }
  }
  if (result == kKeyRet) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Trailing spaces are already gone. Dropping them cannot split a character, since a space is
    // not a valid trail byte in Shift-JIS.
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
  }
  if (!was_visible) scr_cursor(0);
  return result;
}

void Console::put_stream(int fd, const char* text) {
  if (!fkey_line_) {
    // On the full screen a report never scrolls it: one whose first line has
    // no room left below the cursor takes the last row, and the last row's
    // line end stays on that row.
    const size_t first_line = std::strcspn(text, "\n");
    // Counts the cells from the cursor to the end of its row plus the full rows below it. With the
    // cursor on column 1 of the last row that is one row.
    const size_t room = static_cast<size_t>(kScreenCols - cx_ + 1) +
                        static_cast<size_t>(kScreenCols) * (kScreenRows - cy_);
    // With a wrap pending the last cell is already filled while cx_ still points at it, so the
    // count above gives 1 although no cell is free.
    if (first_line > room || (wrap_pending_ && first_line > 0)) {
      scr_clear_box(1, kScreenRows, kScreenCols, kScreenRows);
      scr_locate(1, kScreenRows);
    }
    // Makes new_line keep the screen in place for this one report; it is cleared again because
    // ordinary output has to scroll.
    no_scroll_ = true;
    output(text, false);
    no_scroll_ = false;
    return;
  }
  // The plain console shows the stream where the cursor is, as DOS does.
  output(text, false);
  // output is called without the backend so that the text appears once, through the stream that fd
  // names.
  backend_.stream_text(fd, text);
}

std::string Console::row_text(int y) const {
  std::string out;
  for (int x = 1; x <= kScreenCols;) {
    CellGlyph g = cell_glyph(screen_, x, y);
    out += g.utf8;
    // A double-byte character is one glyph that covers two cells, so the step comes from the glyph
    // and not from the loop.
    x += g.cells;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One line for each screen row, blank ones included, without colours or trailing spaces.
std::string Console::dump() const {
  std::string out;
  for (int y = 1; y <= kScreenRows; ++y) out += row_text(y) + "\n";
  return out;
}

}  // namespace rikkan
