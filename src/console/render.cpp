#include "console/render.h"

#include <cstdio>
#include <cstring>

namespace rikkan {

namespace {

constexpr int kWhite = 7;

bool is_text_pair(const Screen& s, int x, int y) {
  return s.at(x, y).kind == CellKind::kLead && s.at(x, y).lines == 0 &&
         s.at(x + 1, y).kind == CellKind::kTrail && s.at(x + 1, y).lines == 0;
}

// Two cells of the same horizontal line: one wide box glyph can draw both.
bool is_rule_pair(const Screen& s, int x, int y) {
  const uint8_t a = s.at(x, y).lines, b = s.at(x + 1, y).lines;
  return a != 0 && b != 0 && box_char(a) == box_char(b) && box_acs_char(a) == 'q';
}

}  // namespace

Renderer::Renderer(TermCaps caps, const std::string& charset) : caps_(std::move(caps)) {
  utf8_ = is_utf8_charset(charset);
  if (!utf8_) to_charset_ = std::make_unique<Converter>(charset.c_str(), "UTF-8");
}

void Renderer::set_size(int cols, int rows) {
  if (cols != cols_ || rows != rows_) invalidate();
  cols_ = cols;
  rows_ = rows;
}

std::string Renderer::to_charset(const std::string& utf8, bool& ok) {
  ok = true;
  if (utf8_) return utf8;
  // Most cells hold ASCII: each such character is converted once.
  if (utf8.size() == 1 && static_cast<uint8_t>(utf8[0]) < 0x80) {
    AsciiText& a = ascii_[static_cast<uint8_t>(utf8[0])];
    if (!a.known) {
      a.ok = to_charset_->ok() && to_charset_->convert(utf8.data(), 1, a.text) && !a.text.empty();
      a.known = true;
    }
    ok = a.ok;
    return a.text;
  }
  std::string out;
  ok = to_charset_->ok() && to_charset_->convert(utf8.data(), utf8.size(), out) && !out.empty();
  return out;
}

bool Renderer::wide_rules() const {
  return utf8_ && ambiguous_width_ == 2 && (caps_.acs_on.empty() || line_drawing_width_ == 2);
}

void Renderer::row_spans(const Screen& screen, int y, int spans[kScreenCols + 2]) const {
  const bool pair_rules = wide_rules();
  for (int x = 1; x <= kScreenCols; ++x) {
    const bool pair = x < kScreenCols &&
                      (is_text_pair(screen, x, y) || (pair_rules && is_rule_pair(screen, x, y)));
    spans[x] = pair ? 2 : 1;
    if (pair) spans[++x] = 0;
  }
  spans[kScreenCols + 1] = 1;
}

Renderer::Unit Renderer::unit_at(const Screen& screen, int x, int y, int span) {
  Unit u;
  const Cell& c = screen.at(x, y);
  if (utf8_ && c.lines == 0 && c.kind == CellKind::kSingle && c.byte >= 0x20 && c.byte < 0x7F) {
    // Most cells: printable ASCII is its own UTF-8.
    u.text.assign(1, static_cast<char>(c.byte));
    return u;
  }
  CellGlyph g = cell_glyph(screen, x, y);
  u.cells = g.cells;
  if (g.rule && span == 2) {
    // One wide box glyph over the two cells, placed like any ambiguous one.
    u.text = g.utf8;
    u.cells = 2;
    u.exact = false;
    return u;
  }
  if (g.rule) {
    // A rule keeps to one column: box glyphs only where the terminal draws
    // them narrow and can show them.
    if (ambiguous_width_ == 1 && utf8_) {
      u.text = g.utf8;
      return u;
    }
    const uint8_t lines = screen.at(x, y).lines;
    if (!utf8_ && ambiguous_width_ == 1) {
      // The character set's own box drawing, square corners where it has no
      // curved ones: through a converter such as luit the line-drawing set
      // may never reach the terminal.
      bool ok;
      std::string text = to_charset(g.utf8, ok);
      if (!ok) text = to_charset(utf8_encode(box_char_square(lines)), ok);
      if (ok) {
        u.text = text;
        return u;
      }
    }
    if (!caps_.acs_on.empty() && line_drawing_width_ == 1) {
      const char want = box_acs_char(lines);
      for (size_t i = 0; i + 1 < caps_.acs_map.size(); i += 2) {
        if (caps_.acs_map[i] == want) {
          u.text = std::string(1, caps_.acs_map[i + 1]);
          u.acs = true;
          return u;
        }
      }
    }
    u.text = std::string(1, box_ascii_char(lines));
    return u;
  }
  bool ok = true;
  std::string text = utf8_ ? std::move(g.utf8) : to_charset(g.utf8, ok);
  if (!ok) {
    u.text = std::string(g.cells, '?');
    return u;
  }
  if (g.cells == 2) {
    bool narrow;
    if (utf8_) {
      narrow = g.ambiguous && ambiguous_width_ == 1;
      // Where the terminal's width is a guess, the next cell is placed
      // explicitly, so a wrong guess cannot shift the rest of the row.
      u.exact = !g.ambiguous;
    } else if (g.ambiguous) {
      // Measured like UTF-8, and placed the same way.
      narrow = ambiguous_width_ == 1;
      u.exact = false;
    } else {
      // Legacy CJK character sets draw their other double-byte characters wide.
      narrow = text.size() < 2;
    }
    if (narrow) text += ' ';
  }
  u.text = text;
  return u;
}

void Renderer::set_acs(std::string& out, bool on) {
  if (on == acs_) return;
  out += on ? caps_.acs_on : caps_.acs_off;
  acs_ = on;
}

void Renderer::set_attr(std::string& out, int attr) {
  if (attr == attr_) return;
  // The attribute reset may or may not end the line-drawing set: end it first.
  if (acs_) out += caps_.acs_off;
  out += caps_.attrs_off;
  acs_ = false;
  // White is the terminal's own foreground, readable on a light background
  // as on a dark one.
  if (caps_.foreground && (attr & 7) != kWhite) out += caps_.foreground(kPcToAnsiColor[attr & 7]);
  if (attr & kAttrReverse) out += caps_.reverse;
  if (attr & kAttrBlink) out += caps_.blink;
  if (attr & kAttrUnderline) out += caps_.underline;
  attr_ = attr;
}

std::string Renderer::frame(const Screen& screen, int cursor_x, int cursor_y, bool cursor_visible) {
  std::string out;
  out.reserve(valid_ ? 256 : 4096);
  if (too_small()) {
    if (!notice_shown_) {
      out += caps_.attrs_off + caps_.clear;
      char notice[96];
      std::snprintf(notice, sizeof notice, u8"端末が小さすぎます: 80x25 必要、現在 %dx%d", cols_,
                    rows_);
      bool ok = false;
      const std::string text = to_charset(notice, ok);
      if (!ok) {
        // A character set without Japanese gets the notice in English.
        std::snprintf(notice, sizeof notice, "Terminal too small: 80x25 needed, now %dx%d.", cols_,
                      rows_);
      }
      out += ok ? text : notice;
      attr_ = -1;
      acs_ = false;
      notice_shown_ = true;
    }
    valid_ = false;
    return out;
  }
  notice_shown_ = false;
  const bool whole = !valid_;
  if (whole) {
    out += caps_.attrs_off + caps_.clear;
    attr_ = -1;
    acs_ = false;
    // Everything differs from this frame: all of it is drawn.
    for (int y = 1; y <= kScreenRows; ++y) {
      for (int x = 1; x <= kScreenCols; ++x) {
        Cell& c = last_.at(x, y);
        c = screen.at(x, y);
        c.byte ^= 0xFF;
        c.lines ^= 0xFF;
      }
    }
    valid_ = true;
  }
  int at_x = -1, at_y = -1;  // where the terminal's cursor is; -1 unknown
  for (int y = 1; y <= kScreenRows; ++y) {
    // A row as it was sent needs nothing; most frames change a few rows.
    if (!whole && std::memcmp(&last_.at(1, y), &screen.at(1, y), sizeof(Cell) * kScreenCols) == 0) {
      continue;
    }
    int now[kScreenCols + 2], before[kScreenCols + 2];
    row_spans(screen, y, now);
    bool dirty[kScreenCols + 2] = {};
    for (int x = 1; x <= kScreenCols; ++x) dirty[x] = whole || screen.at(x, y) != last_.at(x, y);
    // A wide glyph drawn before, or to be drawn now, is redrawn whole (all
    // of a row drawn whole is already).
    if (!whole) row_spans(last_, y, before);
    for (bool changed = !whole; changed;) {
      changed = false;
      for (int x = 1; x < kScreenCols; ++x) {
        bool pair = before[x] == 2 || now[x] == 2;
        if (pair && dirty[x] != dirty[x + 1]) {
          dirty[x] = dirty[x + 1] = true;
          changed = true;
        }
      }
    }
    for (int x = 1; x <= kScreenCols;) {
      const int w = now[x];
      if (!dirty[x] && (w == 1 || !dirty[x + 1])) {
        x += w;
        continue;
      }
      Unit u = unit_at(screen, x, y, w);
      if (!u.exact && u.cells == 2) {
        // The terminal may draw the glyph one column or two: blank the second
        // column first and write the glyph alone, so that neither a stale
        // character stays there nor a filler lands in the column after.
        out += caps_.move(y - 1, x);
        set_attr(out, screen.at(x + 1, y).attr);
        out += ' ';
        if (u.text.back() == ' ') u.text.pop_back();
        at_x = -1;
      }
      if (at_x != x || at_y != y) out += caps_.move(y - 1, x - 1);
      set_attr(out, screen.at(x, y).attr);
      set_acs(out, u.acs);
      out += u.text;
      x += u.cells;
      at_x = u.exact && x <= kScreenCols ? x : -1;
      at_y = y;
    }
    std::memcpy(&last_.at(1, y), &screen.at(1, y), sizeof(Cell) * kScreenCols);
  }
  set_acs(out, false);
  if (cursor_visible) {
    const int x = cursor_x < 1 ? 1 : cursor_x > kScreenCols ? kScreenCols : cursor_x;
    const int y = cursor_y < 1 ? 1 : cursor_y > kScreenRows ? kScreenRows : cursor_y;
    if (at_x != x || at_y != y) out += caps_.move(y - 1, x - 1);
  }
  if (cursor_shown_ != static_cast<int>(cursor_visible)) {
    out += cursor_visible ? caps_.cursor_shown : caps_.cursor_hidden;
    cursor_shown_ = cursor_visible;
  }
  return out;
}

}  // namespace rikkan
