#include "screen/screen.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/text.h"

namespace rikkan {

namespace {

constexpr int kMessageColumn = 3;
constexpr int kPromptColumn = 42;

}  // namespace

void draw_status_line(Console& con, int64_t last, int64_t current, int color) {
  char text[kScreenCols * 2];
  const int len = snprintf(text, sizeof text,
                           "RIKKAN v%s   DataNo:%03" PRId64 "/%03" PRId64 "   HELP: [?], [HELP]",
                           kVersionText, current + 1, last + 1);
  // Numbers wider than three digits make the text longer: it is cut at the
  // right edge, and what a shorter text no longer covers is cleared.
  const int shown = len < 0 ? 0 : std::min(len, kScreenCols);
  con.scr_locate(1, kStatusRow);
  con.scr_color(color);
  text[shown] = '\0';
  con.scr_printf("%s", text);
  con.scr_color(kRestingColor);
  if (shown < kScreenCols) con.scr_clear_box(shown + 1, kStatusRow, kScreenCols, kStatusRow);
}

void draw_frame(Console& con, int list_rows) {
  const int n = list_rows;
  con.scr_clear_box(1, n + 1, kScreenCols, n + 5);
  con.scr_box(1, n + 1, kScreenCols, n + 1, kRuleColor, kBoxHeavy);
  con.scr_box(1, n + 5, kScreenCols, n + 5, kRuleColor, kBoxHeavy);
}

uint16_t wait_any_key(Console& con, int x, int y) {
  if (x != 0 && y != 0) con.scr_locate(x, y);
  con.scr_printf("\xFF\xA4Hit Any Key!");
  return con.key_get();
}

void show_message(Console& con, const char* text, int color) {
  con.snd_beep(2);
  con.scr_clear_box(1, kMessageRow, kScreenCols, kMessageRow);
  con.scr_locate(kMessageColumn, kMessageRow);
  con.scr_color(color);
  // What would run past the end of the row is cut: the message must not
  // write over the status line or scroll the screen.
  std::string shown(text, strnlen(text, kScreenCols - kMessageColumn + 1));
  if (!shown.empty() &&
      sjis_char_kind(shown.c_str(), static_cast<long>(shown.size() - 1)) == kSjisLead) {
    shown.back() = ' ';
  }
  con.scr_printf("%s", shown.c_str());
  con.scr_color(kRestingColor);
  wait_any_key(con, kPromptColumn, kMessageRow);
  con.scr_clear_box(1, kMessageRow, kScreenCols, kMessageRow);
}

void show_error(Console& con, const char* text) {
  show_message(con, text, kErrorColor);
}

namespace {

constexpr int kAddressBoxTop = 7;
constexpr int kAddressBoxBottom = 12;

}  // namespace

int read_choice(Console& con, int count) {
  const int x = con.cursor_x();
  const int y = con.cursor_y();
  for (;;) {
    const int k = con.key_input_number(1);
    if ((k >= 1 && k <= count) || k == kChoiceCancel) return k;
    // A refused number disappears before the next try.
    con.scr_clear_box(x, y, x, y);
    con.scr_locate(x, y);
  }
}

int choose_address(Console& con, const ReplyAddresses& addresses, const char* prompt,
                   bool mime_headers) {
  std::string decoded;
  const auto shown = [&](int slot) {
    return header_text(addresses.slot[slot].c_str(), mime_headers, decoded);
  };
  con.scr_clear_box(2, kAddressBoxTop, 78, kAddressBoxBottom);
  con.scr_box(2, kAddressBoxTop, 78, kAddressBoxBottom, kDialogColor, kBoxRounded);
  con.scr_locate(4, 10);
  con.scr_printf("1:[in 'Reply_To:'] %s", shown(1));
  con.scr_locate(4, 11);
  con.scr_printf("2:[in 'From:'    ] %s", shown(2));
  con.scr_locate(4, 8);
  con.scr_printf("%s([RET]確定 [ESC]再入力 [9]中止): ", prompt);
  const int choice = read_choice(con, 2);
  con.scr_cursor(0);
  con.scr_clear_box(2, kAddressBoxTop, 78, kAddressBoxBottom);
  return choice;
}

}  // namespace rikkan
