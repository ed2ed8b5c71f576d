// The console: an 80 x 25 virtual text screen with the PC-9801 console's
// operations, shown by a back end.
//
// Each cell holds one byte of a Shift-JIS character (a double-byte character
// takes two cells: lead, then trail), an attribute (colour number 0..63: n & 7
// the colour, + 8 reverse, + 16 blink, + 32 underline) and the ruled-line
// segments that pass through it, so that a new box joins the lines already on
// the screen. Positions are 1-based: column x 1..80, row y 1..25.
//
// Two states, switched by scr_fkey_line: while the function-key line is hidden
// the program owns the terminal (full screen, raw keys); while it is shown the
// terminal is a plain console where output stays after the program ends.
// The virtual screen is kept up to date in both states.
//
// Back ends: the terminal back end (a real terminal through terminfo) and
// HeadlessBackend (no terminal; scripted keys; for tests).
//
// Files: console.cpp the operations on the virtual screen; keycodes.cpp the
// PC-9801 key codes; headless.cpp the scripted back end; glyphs.h what a cell
// shows (code page 932 by tables, placeholders, box drawing); keys.h the
// decoder of terminal input; render.h the renderer that diffs frames for a
// terminal; terminal.h the terminal back end (terminfo, raw mode, signals,
// the width measurement).
//
// Uses: text, os. The terminal back end is the only code that speaks to the
// terminal.
#ifndef RIKKAN_CONSOLE_CONSOLE_H
#define RIKKAN_CONSOLE_CONSOLE_H

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace rikkan {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kSaveBytesPerCell = 4;
constexpr int kScreenSaveBytes = kScreenCols * kScreenRows * kSaveBytesPerCell;  // 8000

// Colour numbers.
constexpr int kColorBlack = 0;
constexpr int kColorBlue = 1;
constexpr int kColorRed = 2;
constexpr int kColorMagenta = 3;
constexpr int kColorGreen = 4;
constexpr int kColorCyan = 5;
constexpr int kColorYellow = 6;
constexpr int kColorWhite = 7;
constexpr int kAttrReverse = 8;
constexpr int kAttrBlink = 16;
constexpr int kAttrUnderline = 32;
constexpr int kRestingColor = kColorWhite;

// Box styles of scr_box.
constexpr int kBoxThin = 0;
constexpr int kBoxHeavy = 1;
constexpr int kBoxRounded = 4;

// Key codes: PC-9801 scan code in the high byte, character in the low byte.
constexpr uint16_t kKeyEsc = 0x001B;
constexpr uint16_t kKeyRet = 0x1C0D;
constexpr uint16_t kKeySpace = 0x3420;
constexpr uint16_t kKeyHelp = 0x3F00;
constexpr uint16_t kKeyRollUp = 0x3600;        // Page Down
constexpr uint16_t kKeyCtrlRollUp = 0x3610;    // Ctrl+Page Down, End
constexpr uint16_t kKeyRollDown = 0x3700;      // Page Up
constexpr uint16_t kKeyCtrlRollDown = 0x3710;  // Ctrl+Page Up, Home
constexpr uint16_t kKeyUp = 0x3A00;
constexpr uint16_t kKeyShiftUp = 0x3A01;
constexpr uint16_t kKeyDown = 0x3D00;
constexpr uint16_t kKeyShiftDown = 0x3D01;
constexpr uint16_t kKeyLeft = 0x3B00;
constexpr uint16_t kKeyShiftLeft = 0x3B01;
constexpr uint16_t kKeyRight = 0x3C00;
constexpr uint16_t kKeyShiftRight = 0x3C01;
constexpr uint16_t kKeyCtrlB = 0x2D02;
constexpr uint16_t kKeyCtrlT = 0x1414;
constexpr uint16_t kKeyBackspace = 0x0E08;
constexpr uint16_t kKeyDelete = 0x3900;
// A key that is nothing the program knows (a function key it does not use, a
// double-byte character outside a text field): matches no command.
constexpr uint16_t kKeyNone = 0x0000;

// Bits of key_shift_state.
constexpr int kShiftBit = 0x01;
constexpr int kGrphBit = 0x08;
constexpr int kCtrlBit = 0x10;

// key_input_line option: start with an empty field.
constexpr int kInputStartEmpty = 0x10;
// key_input_number option: ESC with nothing typed ends the input, which then
// returns kInputLeft.
constexpr int kInputEscLeaves = 0x20;
constexpr int kInputLeft = -1;

// Key code of a printable ASCII character as the PC-9801 keyboard sends it
// (scan code << 8 | character); 0 for a byte it has no key for. Control
// characters give the code of their key with CTRL (0x02: 0x2D02), except
// BS 0x0E08, TAB 0x0F09, LF and CR 0x1C0D and ESC 0x001B.
uint16_t key_code_for_char(uint8_t c);

// One key event from a back end: the key code, and for a character typed in a
// text field its Shift-JIS bytes (one or two; none for other keys). A typed
// character that has no Shift-JIS form arrives with unmappable set.
struct KeyEvent {
  uint16_t code = kKeyNone;
  int shift_state = 0;
  uint8_t sjis[2] = {0, 0};
  int sjis_len = 0;
  bool unmappable = false;
};

// The shift state a key code implies (a terminal cannot report the keys
// held): SHIFT for an upper-case letter and for the cursor and editing keys
// whose code has the SHIFT bit, CTRL for a control character (but BS, TAB, RET
// and ESC) and for those keys with the CTRL bit, GRPH likewise.
int shift_state_for_key(uint16_t code);

// The event of a key typed as a code alone; printable keys carry their
// character so that they can be typed into a text field.
KeyEvent key_event_for_code(uint16_t code);

// Ruled-line segments of a cell: two bits a direction from the cell's centre
// (up, down, left, right, lowest bits first), each kLineNone, kLineThin,
// kLineHeavy or kLineArc (thin, drawn as a curved corner when the cell holds
// just one vertical and one horizontal arc segment). A cell with segments shows
// them instead of its byte.
constexpr uint8_t kLineNone = 0;
constexpr uint8_t kLineThin = 1;
constexpr uint8_t kLineHeavy = 2;
constexpr uint8_t kLineArc = 3;
constexpr int kLineUp = 0;
constexpr int kLineDown = 2;
constexpr int kLineLeft = 4;
constexpr int kLineRight = 6;

// Which byte of its character a cell holds; the numbers are those of the
// byte classes kSjisSingle, kSjisLead and kSjisTrail of text/.
enum class CellKind : uint8_t { kSingle = 0, kLead = 1, kTrail = 2 };

struct Cell {
  uint8_t byte = ' ';            // one byte of Shift-JIS text
  uint8_t attr = kRestingColor;  // colour number
  CellKind kind = CellKind::kSingle;
  uint8_t lines = 0;  // ruled-line segments through the cell
  bool operator==(const Cell& o) const {
    return byte == o.byte && attr == o.attr && kind == o.kind && lines == o.lines;
  }
  bool operator!=(const Cell& o) const { return !(*this == o); }
};

struct Screen {
  Cell cells[kScreenRows][kScreenCols];
  Cell& at(int x, int y) { return cells[y - 1][x - 1]; }
  const Cell& at(int x, int y) const { return cells[y - 1][x - 1]; }
};

// What shows the virtual screen and delivers keys.
class Backend {
 public:
  virtual ~Backend() = default;
  // Function-key line hidden (true): the program owns the terminal. Shown
  // with own_screen, the plain console stays on the program's own screen
  // where the terminal has an alternate one, off the shell's screen.
  virtual void set_full_screen(bool on, bool own_screen) = 0;
  virtual void set_cursor_visible(bool on) = 0;
  // Brings the display up to date with the screen and the cursor.
  virtual void present(const Screen& screen, int cursor_x, int cursor_y) = 0;
  // Plain state only: output as a DOS console would show it.
  virtual void plain_clear() = 0;
  virtual void plain_locate(int x, int y) = 0;
  virtual void plain_text(const char* sjis, size_t n) = 0;
  // Blanks columns x1..x2 of row y; the caller puts the cursor back.
  virtual void plain_erase(int x1, int y, int x2) = 0;
  // A message for the standard output (fd 1) or error (fd 2) stream in the
  // plain state.
  virtual void stream_text(int fd, const char* sjis) = 0;
  // Drops keys typed ahead.
  virtual void discard_typeahead() = 0;
  // Waits for one key. Throws std::runtime_error when no key can come any
  // more (the script or the input ended, the terminal hung up).
  virtual KeyEvent read_key() = 0;
  // A key typed while the program is busy, without waiting; false when none
  // is there.
  virtual bool poll_key(KeyEvent& ev) = 0;
  virtual void bell() = 0;
  // The program owns a display too small for the screen, which shows a
  // notice in its place.
  virtual bool too_small() const { return false; }
};

// A test of a key code, such as which keys the program's key loop lets act.
using KeyTest = bool (*)(uint16_t code);

class Console {
 public:
  explicit Console(Backend& backend);
  // The keys that act while the display is too small, as the program's key
  // loop names them; every other key rings the bell and is dropped, so
  // nothing changes unseen. None act until it is set.
  void set_keys_acting_when_too_small(KeyTest acts) { acts_when_too_small_ = acts; }

  void scr_clear();
  void scr_clear_box(int x1, int y1, int x2, int y2);
  void scr_box(int x1, int y1, int x2, int y2, int color, int style);
  void scr_scroll_box(int x1, int y1, int x2, int y2, int direction);
  void scr_locate(int x, int y);
  void scr_color(int color);
  // printf's format, in the current colour: every byte it makes is text
  // (a colour goes beside it, with scr_color or scr_puts). A precision cuts
  // bytes, so a text that may hold double-byte characters is cut with
  // sjis_cut_spaced first. Output reaching column 80 goes on at column 1 of
  // the next row.
  void scr_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void scr_vprintf(const char* format, va_list args);
  // Text as it stands, in the current colour, or in color with the current
  // colour unchanged afterwards.
  void scr_puts(const std::string& text);
  void scr_puts(const std::string& text, int color);
  void scr_cursor(int on);
  // own_screen: a plain console of the program's own rows (the decoder's),
  // kept off the shell's screen where the terminal has an alternate one.
  void scr_fkey_line(int on, bool own_screen = false);
  void scr_save(int x1, int y1, int x2, int y2, uint8_t* buffer);
  void scr_restore(int x1, int y1, int x2, int y2, const uint8_t* buffer);
  // The whole screen back as screen() gave it; the cursor stays where it is.
  void restore_screen(const Screen& saved) { screen_ = saved; }
  // One bell.
  void snd_beep();
  // Discards keys typed ahead, waits for one key, returns its code.
  uint16_t key_get();
  // A key typed while the program works, without waiting for one: its code,
  // or kKeyNone when none was typed. Lets a long operation notice ESC.
  uint16_t key_poll();
  // Shift-state byte implied by the last key (bit 0 SHIFT, bit 4 CTRL).
  int key_shift_state();
  // Y or RET: 1, N: 0, ESC: -1; other keys are ignored.
  int key_yes_no();
  // Decimal number of at most `digits` digits typed at the cursor; RET returns
  // it (0 when nothing was typed); ESC clears the input and reading goes on.
  // Unlike key_get, the text fields keep the keys typed before they opened.
  int key_input_number(int digits, int options = 0);
  // Edits one line of at most `length` bytes at column x, row y; see above.
  uint16_t key_input_line(int options, int x, int y, char* buffer, int length);

  // Text a part writes to the standard output or error stream: at the cursor
  // while the program owns the screen, on the real stream otherwise.
  void put_stream(int fd, const char* text);
  // Brings the display up to date now (it is also brought up to date whenever
  // the program waits for a key and when the state changes).
  void refresh();

  // Inspection, for the terminal back end and for tests.
  const Screen& screen() const { return screen_; }
  int cursor_x() const { return cx_; }
  int cursor_y() const { return cy_; }
  bool cursor_visible() const { return cursor_on_; }
  bool full_screen() const { return !fkey_line_; }
  int color() const { return color_; }
  // Row y as UTF-8 (placeholders for control bytes and bytes with no
  // character), trailing spaces removed.
  std::string row_text(int y) const;
  // All 25 rows, each followed by a line feed.
  std::string dump() const;
  int attr_at(int x, int y) const { return screen_.at(x, y).attr; }

 private:
  // Whether a key read while the display is too small may act.
  bool acts_when_too_small(uint16_t code) const {
    return acts_when_too_small_ != nullptr && acts_when_too_small_(code);
  }

  Backend& backend_;
  KeyTest acts_when_too_small_ = nullptr;
  Screen screen_;
  int cx_ = 1, cy_ = 1;
  int color_ = kRestingColor;
  bool cursor_on_ = true;
  bool fkey_line_ = true;
  int shift_state_ = 0;
  // Column 80 of row 25 was written: the next character scrolls first.
  bool wrap_pending_ = false;
  // A stream message on the full screen: the last row's line end goes back
  // to its column 1 instead of scrolling.
  bool no_scroll_ = false;

  KeyEvent read_key();
  void output(const std::string& bytes, bool to_backend);
  void put_cell(uint8_t byte, CellKind kind);
  void put_char(const uint8_t* bytes, int n);
  void advance();
  void new_line();
  void break_pair(int x, int y);
  void blank_cell(int x, int y, int attr);
  void repair_row(int y);
  void add_line(int x1, int y1, int x2, int y2, uint8_t weight, bool join_ends);
  void draw_field(int x, int y, int width, const std::string& text);
};

// Back end without a terminal: keys come from a script and are "typed" only
// when the program waits for one, output is kept for inspection. When the
// script runs out while the program waits, read_key throws
// std::runtime_error, so a test never hangs.
class HeadlessBackend : public Backend {
 public:
  // Keys typed one by one, each when the program waits for a key.
  void type(std::initializer_list<uint16_t> keys);
  void type(uint16_t key);
  // Characters typed (UTF-8), e.g. into a text field; ASCII letters arrive
  // with their key codes.
  void type_text(const char* utf8);
  // Keys that arrive while the program is busy, before its next wait: the
  // next key_get discards them, key_poll sees them.
  void type_ahead(std::initializer_list<uint16_t> keys);
  // As a terminal smaller than the screen.
  void set_too_small(bool on) { too_small_ = on; }
  int bells() const { return bells_; }
  size_t keys_left() const { return script_.size(); }
  // What was written in the plain state and to the streams, as UTF-8.
  const std::string& plain_output() const { return plain_; }
  const std::string& stream_output(int fd) const { return fd == 2 ? err_ : out_; }
  bool full_screen() const { return full_; }

  void set_full_screen(bool on, bool) override { full_ = on; }
  void set_cursor_visible(bool) override {}
  void present(const Screen&, int, int) override {}
  void plain_clear() override {}
  void plain_locate(int, int) override {}
  void plain_text(const char* sjis, size_t n) override;
  void plain_erase(int, int, int) override {}
  void stream_text(int fd, const char* sjis) override;
  void discard_typeahead() override;
  KeyEvent read_key() override;
  bool poll_key(KeyEvent& ev) override;
  void bell() override { ++bells_; }
  bool too_small() const override { return too_small_; }

 private:
  struct Scripted {
    KeyEvent key;
    bool ahead = false;
  };
  std::deque<Scripted> script_;
  int bells_ = 0;
  bool full_ = false;
  bool too_small_ = false;
  std::string plain_, out_, err_;
};

// Shift-JIS to UTF-8 for display and messages: control bytes and bytes that
// form no character become placeholders, so no byte of mail text can act as a
// terminal control sequence.
std::string sjis_to_utf8(const char* sjis, size_t n);
std::string sjis_to_utf8(const std::string& sjis);
// The same, appended to out.
void append_sjis_as_utf8(std::string& out, const char* sjis, size_t n);
// UTF-8 to Shift-JIS; characters with no Shift-JIS form become '?'.
std::string utf8_to_sjis(const std::string& utf8);

// The character set of the terminal and of the text typed for the program:
// the locale's (LC_CTYPE as set), but UTF-8 where the locale names none of its
// own (the ASCII of the C and POSIX locales).
std::string terminal_charset();
// True when charset is UTF-8, however the name is spelled ("UTF-8", "utf8").
bool is_utf8_charset(const std::string& charset);

}  // namespace rikkan

#endif
