/*
 * Runs the viewer's key loop: each turn draws the status line, reads a key and runs the action of
 * the first entry in kKeyTable that matches it. The actions get a Loop, which ties together the
 * context, the mail commands and the Viewer; the list movements change current, row and list_rows
 * there and then draw the list from a top article. Commands that work on the current article first
 * ask whether the mailbox changed, and are dropped if it did. viewer_loop sets up the screen and
 * the state before the first key and puts the screen back at the end.
 */
#include "viewer/viewer.h"

#include <algorithm>
#include <climits>

namespace rikkan {

namespace {

// A key as read, with the modifiers held at that time. They are kept apart from the code because
// some keys are told by a code of their own and others by the plain code with a modifier.
struct KeyPress {
  uint16_t code = kKeyNone;
  bool shift = false;
  bool ctrl = false;
  // Letter commands look only at the character byte.
  bool is_letter(char lower) const {
    // The high byte is ignored and both cases match: for 'r' the low byte may be 0x72 or 0x52.
    // SHIFT therefore never changes which letter command runs, only what it does.
    const int c = code & 0xFF;
    return c == lower || c == lower - 'a' + 'A';
  }
};

// Everything one turn of the loop works with.
struct Loop {
  // Loop owns nothing; these refer to objects that viewer_loop holds or was given, and are good
  // only while it runs.
  Context& ctx;
  const ViewerCommands& commands;
  Viewer& v;
  bool done = false;
};

int64_t current_offset(const Loop& l) {
  return l.v.index[l.v.state.current];
}

// top is the index, from 0, of the article on the first list row.
void redraw_all(Loop& l, int64_t top) {
  l.v.con.scr_clear();
  draw_frame(l.v.con, l.v.state.list_rows);
  draw_title_list(l.v, top);
}

// After a command: the list, the highlight and the current article where
// they were.
void full_redraw(Loop& l) {
  // List row r shows article current - row + r, so row 1 gives the top: current 7 on row 3 means
  // top 5.
  redraw_all(l, l.v.state.current - l.v.state.row + 1);
}

void bell(Loop& l) {
  l.v.con.snd_beep();
}

void leave(Loop& l, const KeyPress&) {
  l.done = true;
}

void toggle_wide(Loop& l, const KeyPress&) {
  ViewerState& s = l.v.state;
  int64_t top;
  if (s.list_rows > 1) {
    // Kept for the next RET, which brings the list back to this length.
    s.saved_list_rows = s.list_rows;
    s.list_rows = 1;
    s.row = 1;
    top = s.current;
  } else {
    const int n = s.list_rows = s.saved_list_rows;
    if (s.current + n - 1 > l.v.last) {
      // The list would run past the last article, so it ends there instead. With last 9, n 5 and
      // current 7, top is 5 and the row 3. With last 2 and current 1, top would be -2 and is held
      // at 0, the row 2.
      top = std::max<int64_t>(l.v.last - (n - 1), 0);
      s.row = s.current - top + 1;
    } else if (s.current == 0 || n == 1) {
      // A one-row list has no room for the article above the current one.
      top = s.current;
      s.row = 1;
    } else {
      // One article above the current one stays in sight: current 4 gives top 3, the highlight on
      // row 2.
      top = s.current - 1;
      s.row = 2;
    }
  }
  redraw_all(l, top);
}

// False, after the list is drawn anew from the mailbox read again, when the
// mailbox changed under the viewer: the command would use another text.
bool mailbox_unchanged(Loop& l) {
  // Starts at -1, so a callback that reports a change without setting it counts as a mailbox that
  // can't be shown, and the loop ends.
  int64_t last = -1;
  if (!l.commands.mailbox_changed || !l.commands.mailbox_changed(&last)) return true;
  if (last < 0) {
    l.done = true;
    return false;
  }
  // last and format are the viewer's own copies and must be taken over here; the mailbox and the
  // index are held by reference.
  l.v.last = last;
  l.v.format = l.ctx.mailbox_format;
  l.v.state.current = std::min(l.v.state.current, last);
  // The row can be at most current + 1, or the top would fall below article 0. If last drops to 2
  // with current 9 on row 5, current becomes 2 and the row 3, so top is 0.
  l.v.state.row = std::min<int64_t>(l.v.state.row, l.v.state.current + 1);
  full_redraw(l);
  return false;
}

void reply(Loop& l, const KeyPress& k) {
  // An empty command is tested first, so its key doesn't even ask about the mailbox. After a
  // change the command is dropped, and the key must be pressed again on the new list.
  if (!l.commands.reply || !mailbox_unchanged(l)) return;
  l.commands.reply(l.v.mailbox, current_offset(l), k.shift ? 0 : 1);
  full_redraw(l);
}

void decode(Loop& l, const KeyPress&) {
  if (!l.commands.decode || !mailbox_unchanged(l)) return;
  l.commands.decode(l.v.mailbox, current_offset(l));
  full_redraw(l);
}

void register_address(Loop& l, const KeyPress&) {
  if (!l.commands.register_address || !mailbox_unchanged(l)) return;
  l.commands.register_address(l.v.mailbox, current_offset(l));
  full_redraw(l);
}

void clip(Loop& l, const KeyPress& k) {
  if (!l.commands.clip || !mailbox_unchanged(l)) return;
  const Settings& settings = l.ctx.settings;
  l.commands.clip(l.v.mailbox, current_offset(l),
                  k.shift ? settings.clipfile2 : settings.clipfile1);
  full_redraw(l);
}

// Uses no article, so it does not ask whether the mailbox changed.
void new_mail(Loop& l, const KeyPress&) {
  if (!l.commands.new_mail) return;
  l.v.con.scr_clear();
  l.commands.new_mail();
  full_redraw(l);
}

void last_article(Loop& l, const KeyPress&) {
  ViewerState& s = l.v.state;
  s.current = l.v.last;
  // With fewer articles than rows the highlight is on row current + 1: last 2 in a list of 5 gives
  // row 3 and top 0. With last 20 it is row 5 and top 16.
  s.row = s.current + 1 < s.list_rows ? s.current + 1 : s.list_rows;
  draw_title_list(l.v, s.current - s.row + 1);
}

void first_article(Loop& l, const KeyPress&) {
  ViewerState& s = l.v.state;
  s.current = 0;
  s.row = 1;
  draw_title_list(l.v, 0);
}

void header_down(Loop& l, const KeyPress&) {
  move_header_down(l.v);
}
void header_up(Loop& l, const KeyPress&) {
  move_header_up(l.v);
}
void next(Loop& l, const KeyPress&) {
  next_article(l.v);
}
void prev(Loop& l, const KeyPress&) {
  prev_article(l.v);
}

void next_page(Loop& l, const KeyPress&) {
  ViewerState& s = l.v.state;
  const int64_t last = l.v.last;
  const int n = s.list_rows;
  if (s.current == last) {
    bell(l);
    return;
  }
  // With current 6 on row 2 of 5 this is 9. It can lie beyond last when the list is not full.
  const int64_t bottom = s.current + (n - s.row);  // the article on the last list row
  int64_t top;
  if (bottom + 1 > last) {
    // Drawing clamps row to N and top to 0: the highlight lands on the last
    // article whatever the list's length.
    top = last - n + 1;
    s.current = last;
    s.row = last + 1;
  } else if (bottom + n <= last) {
    // A whole page fits after this one: with n 5, bottom 9 and last 20 the new list starts at 10.
    s.current = bottom + 1;
    s.row = 1;
    top = s.current;
  } else {
    top = last - n + 1;  // the last page ends at the last article
    // The highlight never goes back. With last 12 and n 5 top is 8: current 6 moves on to article
    // 8 on row 1, while current 9 stays current and is now on row 2.
    if (top >= s.current) {
      s.current = top;
      s.row = 1;
    } else {
      s.row = s.current - top + 1;
    }
  }
  draw_frame(l.v.con, n);
  draw_title_list(l.v, top);
}

void prev_page(Loop& l, const KeyPress&) {
  ViewerState& s = l.v.state;
  const int n = s.list_rows;
  if (s.current == 0) {
    bell(l);
    return;
  }
  int64_t top = s.current + 1 - s.row;
  if (top <= 0) {
    // The list already starts at the first article, so only the highlight moves up to it.
    s.current = 0;
    s.row = 1;
    top = 0;
  } else if (s.current + 1 <= n) {
    // The current article is within the first n, so it stays current on the first page: current 3
    // goes to row 4.
    top = 0;
    s.row = s.current + 1;
  } else if (top - n >= n) {
    // Taken only while the new top is still n or more: with n 5, top 12 becomes 7 and current 11.
    // Otherwise the list goes straight to the first page with its last row highlighted.
    top -= n;
    s.current = top + n - 1;  // the article just above the old list
    s.row = n;
  } else {
    top = 0;
    s.current = n - 1;
    s.row = n;
  }
  draw_title_list(l.v, top);
}

void more_body(Loop& l, const KeyPress&) {
  // With resume the screen continues from body_resume_pos, so the offset 0 is not used.
  show_article(l.v, 0, true);
}

void previous_screen(Loop& l, const KeyPress&) {
  show_previous_screen(l.v);
}

// h again, or any movement (which shows the article afresh), is the normal view.
void header_view(Loop& l, const KeyPress&) {
  if (l.v.state.header_view) {
    show_article(l.v, current_offset(l), false);
  } else {
    show_header_lines(l.v);
  }
}

void help(Loop& l, const KeyPress&) {
  Console& con = l.v.con;
  // A copy taken before the help is drawn over the screen; putting it back needs no reading of the
  // mailbox.
  const Screen saved = con.screen();
  show_help(con);
  con.scr_clear();
  con.restore_screen(saved);
}

void search(Loop& l, const KeyPress&) {
  search_forward(l.v);
}

void go_to(Loop& l, const KeyPress&) {
  go_to_article_number(l.v);
}

bool is_quit(const KeyPress& k, const Viewer&) {
  return is_quit_key(k.code);
}
bool is_ret(const KeyPress& k, const Viewer&) {
  return k.code == kKeyRet;
}
bool is_reply(const KeyPress& k, const Viewer&) {
  return k.is_letter('r');
}
bool is_decode(const KeyPress& k, const Viewer&) {
  return k.is_letter('u');
}
bool is_register(const KeyPress& k, const Viewer&) {
  return k.is_letter('a');
}
bool is_clip(const KeyPress& k, const Viewer&) {
  return k.is_letter('p');
}
bool is_new_mail(const KeyPress& k, const Viewer&) {
  return k.is_letter('e');
}
bool is_last(const KeyPress& k, const Viewer&) {
  return k.code == kKeyCtrlB || k.code == kKeyCtrlRollUp || (k.code == kKeyRollUp && k.ctrl);
}
bool is_first(const KeyPress& k, const Viewer&) {
  return k.code == kKeyCtrlT || k.code == kKeyCtrlRollDown || (k.code == kKeyRollDown && k.ctrl);
}
bool is_header_down(const KeyPress& k, const Viewer&) {
  return k.code == kKeyShiftDown || (k.code == kKeyDown && k.shift);
}
bool is_header_up(const KeyPress& k, const Viewer&) {
  return k.code == kKeyShiftUp || (k.code == kKeyUp && k.shift);
}
bool is_next(const KeyPress& k, const Viewer& v) {
  // SPACE is shared with is_more through body_more: it pages the body while there is more and goes
  // to the next article when there is none.
  return k.code == kKeyDown || k.is_letter('n') || (k.code == kKeySpace && !v.state.body_more);
}
bool is_prev(const KeyPress& k, const Viewer&) {
  return k.code == kKeyUp || k.is_letter('b');
}
bool is_right(const KeyPress& k, const Viewer&) {
  return k.code == kKeyRight;
}
bool is_left(const KeyPress& k, const Viewer&) {
  return k.code == kKeyLeft;
}
bool is_shift_left(const KeyPress& k, const Viewer&) {
  return k.code == kKeyShiftLeft;
}
bool is_more(const KeyPress& k, const Viewer& v) {
  return k.code == kKeySpace && v.state.body_more;
}
bool is_help(const KeyPress& k, const Viewer&) {
  return k.code == kKeyHelp || (k.code & 0xFF) == '?';
}
bool is_search(const KeyPress& k, const Viewer&) {
  return (k.code & 0xFF) == '/';
}
bool is_go_to(const KeyPress& k, const Viewer&) {
  return k.is_letter('g');
}
bool is_back(const KeyPress& k, const Viewer&) {
  return k.code == kKeyBackspace || (k.code & 0xFF) == '-';
}
bool is_header_view(const KeyPress& k, const Viewer&) {
  return k.is_letter('h');
}

// The tests only read the key and the viewer's state; all changes are left to the action.
struct Binding {
  bool (*matches)(const KeyPress&, const Viewer&);
  void (*action)(Loop&, const KeyPress&);
};

// Tested in this order; the first that matches acts. So LEFT with SHIFT held
// pages back, and only the SHIFT+LEFT code goes to the previous article.
constexpr Binding kKeyTable[] = {
    {is_quit, leave},
    {is_ret, toggle_wide},
    {is_reply, reply},
    {is_decode, decode},
    {is_register, register_address},
    {is_clip, clip},
    {is_new_mail, new_mail},
    {is_last, last_article},
    {is_first, first_article},
    {is_header_down, header_down},
    {is_header_up, header_up},
    {is_next, next},
    {is_prev, prev},
    {is_right, next_page},
    {is_left, prev_page},
    {is_shift_left, prev},
    {is_more, more_body},
    {is_help, help},
    {is_search, search},
    {is_go_to, go_to},
    {is_back, previous_screen},
    {is_header_view, header_view},
};

}  // namespace

bool is_quit_key(uint16_t code) {
  const int c = code & 0xFF;
  // ESC is compared as a whole code, q and Q by the low byte alone.
  return code == kKeyEsc || c == 'q' || c == 'Q';
}

int viewer_loop(Context& ctx, os::TextReader& mailbox, const ArticleIndex& index, int64_t last,
                int* last_read, const ViewerCommands& commands) {
  Console& con = ctx.con;
  if (last < 0) return 0;  // start-up never enters the viewer without an article
  // Filled by position, so the order must follow the members of Viewer. last_read is copied: the
  // new marks stay as they are while the viewer runs, and the caller's value is written only at
  // the end.
  Viewer v{con, mailbox, index, ctx.delimiter, last, *last_read, ViewerState{}};
  v.mime_headers = ctx.settings.mime_headers != 0;
  v.format = ctx.mailbox_format;
  v.mime_body = ctx.settings.mime_body != 0;
  ViewerState& s = v.state;
  s.list_rows = std::clamp(ctx.settings.tlines, 1, kMaxListRows);
  s.saved_list_rows = s.list_rows;

  con.scr_clear();
  // The cursor and the function-key line are set to 0 here and to 1 after the loop; a return in
  // between would leave them so.
  con.scr_cursor(0);
  con.scr_fkey_line(0);
  draw_frame(con, s.list_rows);
  mailbox.seek(0);
  s.current = 0;
  s.row = 1;
  draw_title_list(v, 0);

  Loop loop{ctx, commands, v};
  while (!loop.done) {
    draw_status_line(con, v.last, s.current, kStatusColor);
    KeyPress key;
    key.code = con.key_get();
    // Asked after key_get has returned, so that the modifiers belong to this key and not to the
    // time before it.
    key.shift = (con.key_shift_state() & kShiftBit) != 0;
    key.ctrl = (con.key_shift_state() & kCtrlBit) != 0;
    // The note and the marks go before the action runs, because the action may put up new ones
    // that have to stay until the next key. A key without a binding clears them too.
    if (s.note_shown) {
      clear_note(con);
      s.note_shown = false;
    }
    if (!s.marks.empty()) clear_marks(v);
    for (const Binding& b : kKeyTable) {
      if (b.matches(key, v)) {
        b.action(loop, key);
        // One key, one action. Going on would test the state the action has just changed: a SPACE
        // that moved to the next article could then match is_more as well.
        break;
      }
    }
  }

  con.scr_clear();
  con.scr_fkey_line(1);
  con.scr_cursor(1);
  // Every article counts as read from now on.
  *last_read = static_cast<int>(std::min<int64_t>(v.last + 1, INT_MAX));
  return 0;
}

}  // namespace rikkan
