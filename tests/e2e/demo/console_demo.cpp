// A small program on the terminal back end for the console's end-to-end
// tests: draws a known screen, shows the keys that arrive, edits a line,
// shows a file's lines, writes to the plain console, crashes on request.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "text/text.h"

namespace rikkan {
namespace {

// Compared with the whole 16-bit code, so both bytes must match to end the screen mode.
constexpr uint16_t kKeyCtrlX = 0x2A18;

// Places are column, then row, counted from 1. The pid stands at a fixed place in row 1 because
// the signal test reads it from the fifth character on. The text on row 14 is drawn last, so a
// test that sees it knows the rest is there.
void draw_screen(Console& con, const TerminalInfo& info) {
  con.scr_locate(1, 1);
  con.scr_printf("pid %d ambiguous %d %s charset %s", static_cast<int>(getpid()),
                 info.ambiguous_width, info.ambiguous_source.c_str(), info.charset.c_str());
  con.scr_locate(1, 2);
  con.scr_printf("日本語の表示▼αβΩ①②＠ｱｲｳ end");
  // Top and bottom are the same row, which gives a rule across the screen instead of a box.
  con.scr_box(1, 4, 80, 4, kColorYellow, kBoxHeavy);
  con.scr_box(2, 5, 40, 9, kColorCyan, kBoxRounded);
  // Covers columns 3 to 39, the 37 cells between the sides at 2 and 40. The tests expect the sides
  // to turn into tees on this row.
  con.scr_box(3, 7, 39, 7, kColorCyan, kBoxThin);
  con.scr_locate(4, 6);
  con.scr_printf("箱の中 inside");
  con.scr_locate(1, 11);
  con.scr_puts("red", kColorRed);
  con.scr_puts(" ", kColorWhite);
  con.scr_puts("rev", kColorCyan + kAttrReverse);
  con.scr_puts(" ", kColorWhite);
  con.scr_puts("under", kColorCyan + kAttrUnderline);
  con.scr_puts(" ", kColorWhite);
  con.scr_puts("both", kColorCyan + kAttrReverse + kAttrUnderline);
  con.scr_puts(" white", kColorWhite);
  con.scr_locate(1, 12);
  // Forty characters of two columns fill the 80 exactly, so a wrong width or an early wrap would
  // show on this row or the next.
  for (int i = 0; i < 40; ++i) con.scr_printf("%s", i % 2 ? "①" : "α");
  con.scr_locate(1, 13);
  for (int i = 0; i < 40; ++i) con.scr_printf("─");
  con.scr_locate(1, 14);
  con.scr_printf("|after the row of 80");
}

// Reports keys on row 20 until Ctrl+X, which is itself reported before the loop ends.
int run_screen(Console& con, const TerminalInfo& info) {
  con.scr_clear();
  con.scr_cursor(0);
  con.scr_fkey_line(0);
  draw_screen(con, info);
  for (int n = 1;; ++n) {
    uint16_t code = con.key_get();
    int shift = con.key_shift_state();
    con.scr_clear_box(1, 20, 80, 20);
    con.scr_locate(1, 20);
    // The running number tells a new key from the old line even when the same key comes twice.
    con.scr_printf("#%d key=%04X shift=%02X", n, code, shift);
    if (code == kKeyCtrlX) break;
  }
  con.scr_clear();
  con.scr_fkey_line(1);
  con.scr_cursor(1);
  return 0;
}

// Shows at most 22 lines, on rows 2 to 23, each cut to 80 columns. A file that cannot be opened
// gives just the begin and end marks.
int run_mail(Console& con, const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  con.scr_clear();
  con.scr_fkey_line(0);
  con.scr_locate(1, 1);
  con.scr_printf("mail begin");
  int y = 2;
  while (y < 24 && std::getline(in, line)) {
    con.scr_locate(1, y++);
    con.scr_puts(sjis_cut_spaced(line.c_str(), 80));
  }
  con.scr_locate(1, 24);
  con.scr_printf("mail end");
  con.key_get();
  con.scr_clear();
  con.scr_fkey_line(1);
  return 0;
}

int run_input(Console& con) {
  con.scr_clear();
  con.scr_fkey_line(0);
  con.scr_locate(4, 9);
  con.scr_printf("name:");
  // Room for the 20 bytes passed as the limit and the closing zero.
  char buffer[21] = "";
  uint16_t end = con.key_input_line(kInputStartEmpty, 4, 10, buffer, 20);
  con.scr_locate(1, 12);
  con.scr_printf("end=%04X bytes=", end);
  // Without the cast a byte such as 8E could be negative and print as FFFFFF8E.
  for (const char* p = buffer; *p; ++p) con.scr_printf("%02X", static_cast<unsigned char>(*p));
  con.scr_locate(1, 13);
  con.scr_printf("text=[%s] bells", buffer);
  con.key_get();
  con.scr_clear();
  con.scr_fkey_line(1);
  return 0;
}

// Draws nothing at fixed places, so the output can go to files and be compared whole.
int run_plain(Console& con) {
  con.scr_printf("plain 日本語 a\x1b[2Jb\n");
  con.put_stream(1, "out 送信\n");
  con.put_stream(2, "err エラー\n");
  return 0;
}

// Ends from the full screen without giving the terminal back itself.
int run_crash(Console& con, bool crash) {
  con.scr_fkey_line(0);
  con.scr_locate(1, 1);
  con.scr_printf("about to end");
  con.key_get();
  if (crash) std::raise(SIGSEGV);
  // std::exit does not destroy main's local objects, so the terminal cannot be given back by their
  // destructors.
  std::exit(3);
}

}  // namespace
}  // namespace rikkan

int main(int argc, char** argv) {
  using namespace rikkan;
  const std::string mode = argc > 1 ? argv[1] : "screen";
  TerminalInfo info;
  // The console holds on to the back end, so the back end is made first and destroyed last.
  auto backend = make_terminal_backend(info);
  Console con(*backend);
  try {
    if (mode == "screen") return run_screen(con, info);
    // Without a file name this mode falls through to the usage text and status 2.
    if (mode == "mail" && argc > 2) return run_mail(con, argv[2]);
    if (mode == "input") return run_input(con);
    if (mode == "plain") return run_plain(con);
    if (mode == "crash" || mode == "exit") return run_crash(con, mode == "crash");
  } catch (const std::exception& e) {
    con.scr_fkey_line(1);
    std::fprintf(stderr, "console_demo: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: console_demo screen|mail FILE|input|plain|crash|exit\n");
  return 2;
}
