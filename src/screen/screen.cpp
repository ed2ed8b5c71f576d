#include "screen/screen.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/text.h"

namespace rikkan {

namespace {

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
  con.scr_puts("Hit Any Key!", kConfirmColor);
  return con.key_get();
}

namespace {

// What would run past the end of the row is cut: a message must not write
// over the next row or scroll the screen.
std::string fit_row(const std::string& text) {
  std::string shown = text.substr(0, kScreenCols - kMessageColumn + 1);
  if (!shown.empty() &&
      sjis_char_kind(shown.c_str(), static_cast<long>(shown.size() - 1)) == kSjisLead) {
    shown.back() = ' ';
  }
  return shown;
}

// A detail too long for the row keeps its end, where the reason stands. A
// line feed in a path must not move the text to another row.
std::string fit_row_keeping_end(std::string text) {
  for (char& c : text) {
    if (static_cast<uint8_t>(c) < 0x20) c = '?';
  }
  const size_t width = kScreenCols - kMessageColumn + 1;
  if (text.size() <= width) return text;
  size_t from = text.size() - (width - 3);
  if (sjis_char_kind(text.c_str(), static_cast<long>(from)) == kSjisTrail) ++from;
  return "..." + text.substr(from);
}

// The row cleared, then the text (already fitted) from the message column.
void print_row(Console& con, int row, int color, const std::string& text) {
  con.scr_clear_box(1, row, kScreenCols, row);
  con.scr_locate(kMessageColumn, row);
  con.scr_color(color);
  con.scr_printf("%s", text.c_str());
  con.scr_color(kRestingColor);
}

}  // namespace

void show_note(Console& con, const char* text, int color) {
  clear_note(con);
  con.scr_locate(kMessageColumn, kMessageRow);
  con.scr_color(color);
  con.scr_printf("%s", fit_row(text).c_str());
  con.scr_color(kRestingColor);
}

void clear_note(Console& con) {
  con.scr_clear_box(kMessageColumn, kMessageRow, kScreenCols, kMessageRow);
}

namespace {

// Bell, the text on row 24, the prompt, a key, and the row cleared again; a
// detail stands in red on row 23 until the key.
void show_on_message_row(Console& con, const std::string& text, int color,
                         const std::string& detail) {
  if (!detail.empty()) print_row(con, kBlankRow, kErrorColor, fit_row_keeping_end(detail));
  con.snd_beep();
  print_row(con, kMessageRow, color, fit_row(text));
  wait_any_key(con, kPromptColumn, kMessageRow);
  con.scr_clear_box(1, kMessageRow, kScreenCols, kMessageRow);
  if (!detail.empty()) con.scr_clear_box(1, kBlankRow, kScreenCols, kBlankRow);
}

}  // namespace

void show_outcome(Console& con, const Outcome& outcome) {
  for (const Message& m : outcome.messages()) {
    switch (m.form) {
      case MessageForm::kLine:
        if (m.bell) con.snd_beep();
        con.scr_puts(m.line() + "\n");
        break;
      case MessageForm::kStream:
        con.put_stream(m.fd, (m.line() + "\n").c_str());
        break;
      case MessageForm::kError:
        show_on_message_row(con, m.text, kErrorColor, m.detail());
        break;
      case MessageForm::kConfirm:
        show_on_message_row(con, m.text, kConfirmColor, "");
        break;
    }
  }
}

std::string missing_setting_hint(const char* key, const Settings& settings, const Paths& paths) {
  const bool found = !settings.config_path.empty();
  const std::string path =
      os::absolute_path(found ? settings.config_path : paths.program_dir + kConfigFileName);
  const std::string head = std::string(key) + "= を設定して下さい: ";
  const std::string tail = found ? "" : " (ありません)";
  const size_t width = kScreenCols - kMessageColumn + 1;
  std::string shown = path.empty() ? std::string(kConfigFileName) : path;
  const size_t room = width > head.size() + tail.size() ? width - head.size() - tail.size() : 0;
  if (shown.size() > room && room > 3) {
    size_t from = shown.size() - (room - 3);
    if (sjis_char_kind(shown.c_str(), static_cast<long>(from)) == kSjisTrail) ++from;
    shown = "..." + shown.substr(from);
  }
  return head + shown + tail;
}

namespace {

// Bytes of a row from its column to the inside of the right frame.
constexpr size_t kAddressRowMax = kAddressBoxRight - kAddressTextColumn;

}  // namespace

void put_box_row(Console& con, int y, const std::string& text) {
  con.scr_locate(kAddressTextColumn, y);
  con.scr_printf("%s", sjis_cut(text, kAddressRowMax).c_str());
}

int read_choice(Console& con, int count) {
  const int x = con.cursor_x();
  const int y = con.cursor_y();
  for (;;) {
    const int k = con.key_input_number(1, kInputEscLeaves);
    if (k == kInputLeft) return kChoiceCancel;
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
    return std::string(header_text(addresses.slot[slot].c_str(), mime_headers, decoded));
  };
  con.scr_clear_box(kAddressBoxLeft, kAddressBoxTop, kAddressBoxRight, kAddressBoxBottom);
  con.scr_box(kAddressBoxLeft, kAddressBoxTop, kAddressBoxRight, kAddressBoxBottom, kDialogColor,
              kBoxRounded);
  // A long address is cut on the screen only; it goes whole into the mail.
  put_box_row(con, 10, "1:[in 'Reply_To:'] " + shown(1));
  put_box_row(con, 11, "2:[in 'From:'    ] " + shown(2));
  con.scr_locate(kAddressTextColumn, 8);
  con.scr_printf("%s([RET]確定 [ESC]再入力 [9]中止): ", prompt);
  const int choice = read_choice(con, 2);
  con.scr_cursor(0);
  con.scr_clear_box(kAddressBoxLeft, kAddressBoxTop, kAddressBoxRight, kAddressBoxBottom);
  return choice;
}

}  // namespace rikkan
