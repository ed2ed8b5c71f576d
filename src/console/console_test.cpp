/*
 * Drives the console's drawing, key-reading and stream operations against a scripted back end and
 * compares the resulting virtual screen, returned values, bells and output with expected ones.
 * Keys are queued before the call that will read them, since a wait on an empty script throws.
 * Plain string literals reach the console as Shift-JIS bytes, while rows and back-end output come
 * back as UTF-8, so expected text beyond ASCII is written with u8. Columns are counted in bytes,
 * two for a double-byte character. Tests share no state: each builds its own fixture.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "text/text.h"

namespace rikkan {
namespace {

struct Fixture {
  // Must stay above con: members are initialised in the order they are declared, and con is built
  // on a reference to keys.
  HeadlessBackend keys;
  Console con{keys};
};

std::string cells(const Console& con, int y) {
  return con.row_text(y);
}

TEST(ScrPrintf, FormatsFillTheCells) {
  struct Case {
    const char* label;
    // A lambda without captures converts to this pointer. The string it returns is ignored; what
    // counts is the row it leaves on the screen.
    std::string (*print)(Console&);
    const char* row;
  };
  const Case cases[] = {
      {"zero padded",
       [](Console& c) {
         c.scr_printf("%03d|%5d|%-4d|", 5, 42, 7);
         return std::string();
       },
       u8"005|   42|7   |"},
      {"unsigned and hex",
       [](Console& c) {
         c.scr_printf("%u %x %X %04x", 40000u, 255, 255, 10);
         return std::string();
       },
       u8"40000 ff FF 000a"},
      {"long and short",
       [](Console& c) {
         // 4000000000 is above 2147483647, so a conversion that treated it as a signed 32-bit
         // value would print a negative number.
         c.scr_printf("%ld %hd %lu", -70000L, (short)-3, 4000000000UL);
         return std::string();
       },
       u8"-70000 -3 4000000000"},
      {"short and char sized values are cut to their size",
       [](Console& c) {
         // Out-of-range values on purpose: a format in a variable keeps the
         // compiler's format check quiet.
         const char* format = "%hd %hu %hx %hhu";
         // Each value loses its high bits: 65535 as a signed short is -1, 65537 - 65536 is 1,
         // 0x12345 keeps 0x2345, and 258 - 256 is 2.
         c.scr_printf(format, 65535, 65537u, 0x12345u, 258u);
         return std::string();
       },
       u8"-1 1 2345 2"},
      {"char and percent",
       [](Console& c) {
         c.scr_printf("%c%c 100%%", 'o', 'k');
         return std::string();
       },
       u8"ok 100%"},
      {"string width and precision",
       [](Console& c) {
         c.scr_printf("[%6s][%-6s][%.2s]", "ab", "cd", "efgh");
         return std::string();
       },
       u8"[    ab][cd    ][ef]"},
      {"a cut double-byte character: a space",
       [](Console& c) {
         // Three bytes end between the lead and trail byte of the second character. That half
         // becomes a space, so the text still fills three columns and the bar stands in column 4.
         c.scr_printf("%s|", sjis_cut_spaced("日本", 3).c_str());
         return std::string();
       },
       u8"日 |"},
      {"a cut on a boundary keeps it",
       [](Console& c) {
         c.scr_printf("%s|", sjis_cut_spaced("日本語", 4).c_str());
         return std::string();
       },
       u8"日本|"},
      {"star width",
       [](Console& c) {
         // Each star takes its width from the argument before the value: 4 then 1 gives three
         // spaces and the digit, 3 then "x" gives the letter and two spaces.
         c.scr_printf("%*d|%-*s|", 4, 1, 3, "x");
         return std::string();
       },
       u8"   1|x  |"},
      {"control bytes shown as placeholders, tab as a space",
       [](Console& c) {
         c.scr_printf("a\x1b[2Jb\tc\x7f");
         return std::string();
       },
       u8"a?[2Jb c?"},
      {"half-width katakana",
       [](Console& c) {
         c.scr_printf("\xB1\xB2");
         return std::string();
       },
       u8"ｱｲ"},
      {"JIS row 13 and the rows iconv lacks",
       [](Console& c) {
         // The pair 87 40 has a character of its own; 85 40 has none and shows as one double-width
         // placeholder, so the full stop after it is still read as a separate character.
         c.scr_printf("\x87\x40\x85\x40.");
         return std::string();
       },
       u8"①〓."},
  };
  for (const Case& k : cases) {
    // A new fixture for every case, so the text starts at column 1 of row 1 on an empty screen.
    Fixture f;
    k.print(f.con);
    EXPECT_EQ(cells(f.con, 1), k.row) << k.label;
  }
}

TEST(ScrPuts, ColourBesideTheTextHoldsForTheCallOnly) {
  Fixture f;
  f.con.scr_color(5);
  f.con.scr_printf("a");
  f.con.scr_puts("b", kColorRed);
  f.con.scr_puts("c", kColorCyan + kAttrReverse + kAttrUnderline);
  EXPECT_EQ(f.con.row_text(1), "abc");
  EXPECT_EQ(f.con.attr_at(1, 1), 5);
  EXPECT_EQ(f.con.attr_at(2, 1), 2);
  // Cyan 5 + reverse 8 + underline 32 = 45.
  EXPECT_EQ(f.con.attr_at(3, 1), 45);
  EXPECT_EQ(f.con.color(), 5);
  f.con.scr_puts("d");
  EXPECT_EQ(f.con.attr_at(4, 1), 5);
}

TEST(ScrPrintf, ColourBytesAreText) {
  // Mail text holding 0xFF 0xA2 must not recolour the row, whether it is an
  // argument, the format itself or text put as it stands.
  Fixture f;
  f.con.scr_printf("%s", "x\xFF\xA2y");
  f.con.scr_printf("\xFF\xA2z");
  f.con.scr_puts("\xFF\xA2w");
  EXPECT_EQ(f.con.screen().at(2, 1).byte, 0xFF);
  EXPECT_EQ(f.con.screen().at(5, 1).byte, 0xFF);
  EXPECT_EQ(f.con.screen().at(8, 1).byte, 0xFF);
  for (int x = 1; x <= 10; ++x) EXPECT_EQ(f.con.attr_at(x, 1), kRestingColor) << x;
  // The three texts take 4 + 3 + 3 = 10 cells, so FF stands in columns 2, 5 and 8 and the cursor
  // in column 11. Had FF A2 been taken as a colour code, it would have used no cells.
  EXPECT_EQ(f.con.cursor_x(), 11);
}

TEST(ScrPrintf, ALongTextIsWrittenWhole) {
  Fixture f;
  const std::string text(300, 'x');
  f.con.scr_printf("%s|%d", text.c_str(), 42);
  // 300 = 3 * 80 + 60: three full rows, then 60 letters on row 4 with the rest of the format
  // behind them.
  EXPECT_EQ(f.con.row_text(4), std::string(60, 'x') + "|42");
}

TEST(ScrPrintf, WrapsAtColumn80AndNeverSplitsACharacter) {
  Fixture f;
  f.con.scr_locate(79, 3);
  f.con.scr_printf("ab");
  EXPECT_EQ(f.con.cursor_x(), 1);
  EXPECT_EQ(f.con.cursor_y(), 4);
  f.con.scr_locate(79, 5);
  // The x takes column 79, which leaves one cell. The character needs two, so it moves whole to
  // row 6 and column 80 stays blank.
  f.con.scr_printf("x漢");
  EXPECT_EQ(f.con.row_text(5).substr(78), "x");
  EXPECT_EQ(f.con.row_text(6), u8"漢");
  // The last cell of the screen does not scroll until more comes.
  f.con.scr_locate(1, 1);
  f.con.scr_printf("top");
  f.con.scr_locate(80, 25);
  f.con.scr_printf("z");
  EXPECT_EQ(f.con.row_text(1), "top");
  // This character triggers the scroll that z left pending: every row moves up one, "top" is lost,
  // z lands at the end of row 24 and y at column 1 of row 25.
  f.con.scr_printf("y");
  EXPECT_EQ(f.con.row_text(1), "");
  EXPECT_EQ(f.con.row_text(24).substr(79), "z");
  EXPECT_EQ(f.con.row_text(25), "y");
}

TEST(ScrPrintf, OverwritingHalfACharacterBlanksTheOtherHalf) {
  Fixture f;
  f.con.scr_printf("漢字");
  // Column 2 holds the trail byte of the first character. Replacing it would leave a lead byte
  // alone in column 1, hence the space expected there.
  f.con.scr_locate(2, 1);
  f.con.scr_printf("a");
  EXPECT_EQ(f.con.row_text(1), u8" a字");
}

TEST(ScrClearBox, BlanksACutDoubleByteCharacterWhole) {
  Fixture f;
  f.con.scr_color(4);
  f.con.scr_printf("ab漢字cd");
  // The characters lie in columns 3-4 and 5-6, so the box takes the trail of one and the lead of
  // the other. Both go entirely, blanking columns 3 to 6 although only 4 and 5 were asked for.
  f.con.scr_clear_box(4, 1, 5, 1);
  EXPECT_EQ(f.con.row_text(1), u8"ab    cd");
  EXPECT_EQ(f.con.attr_at(4, 1), kRestingColor);
  EXPECT_EQ(f.con.attr_at(7, 1), 4);
}

TEST(ScrBox, JoinsRulesAlreadyOnTheScreen) {
  Fixture f;
  // A box whose top and bottom are the same row is drawn as a horizontal rule.
  f.con.scr_box(1, 3, 80, 3, 6, kBoxHeavy);
  EXPECT_EQ(f.con.row_text(3), std::string(80 * 3, ' ').replace(0, 240, [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += u8"━";
    return s;
  }()));
  // A curved box across the heavy rule: the sides cross it, the rule keeps its weight.
  f.con.scr_box(2, 2, 6, 4, 5, kBoxRounded);
  // (Expected rows in variables: a macro's text must stay in code page 932.)
  const std::string top = u8" ╭───╮", bottom = u8" ╰───╯", crossed = u8"━┿━━━┿━";
  EXPECT_EQ(f.con.row_text(2), top);
  // The row is UTF-8 and each line-drawing character takes three bytes, so 7 * 3 bytes are the
  // first seven columns.
  EXPECT_EQ(f.con.row_text(3).substr(0, 7 * 3), crossed);
  EXPECT_EQ(f.con.row_text(4), bottom);
  EXPECT_EQ(f.con.attr_at(2, 2), 5);
  // A thin line inside the box joins its sides; a box drawn twice is unchanged.
  f.con.scr_box(2, 6, 6, 9, 5, kBoxRounded);
  // The line covers columns 3 to 5 only, yet its ends join the sides in columns 2 and 6, turning
  // them into tees.
  f.con.scr_box(3, 7, 5, 7, 5, kBoxThin);
  const std::string before = f.con.dump();
  f.con.scr_box(2, 6, 6, 9, 5, kBoxRounded);
  EXPECT_EQ(f.con.dump(), before);
  const std::string joined = u8" ├───┤", sides = u8" │   │";
  EXPECT_EQ(f.con.row_text(6), top);
  EXPECT_EQ(f.con.row_text(7), joined);
  EXPECT_EQ(f.con.row_text(8), sides);
  EXPECT_EQ(f.con.row_text(9), bottom);
  // A box just below a rule touches it without joining it.
  f.con.scr_box(1, 11, 80, 11, 6, kBoxHeavy);
  f.con.scr_box(2, 12, 6, 14, 5, kBoxRounded);
  EXPECT_EQ(f.con.row_text(12), top);
  EXPECT_EQ(f.con.row_text(11).substr(0, 3 * 3), u8"━━━");
  // Text written over a rule replaces it.
  f.con.scr_locate(3, 8);
  f.con.scr_printf("x");
  f.con.scr_locate(2, 8);
  f.con.scr_printf("y");
  const std::string overwritten = u8" yx  │";
  EXPECT_EQ(f.con.row_text(8), overwritten);
}

TEST(ScrScrollBox, MovesOneRowAndBlanksTheOther) {
  Fixture f;
  for (int y = 1; y <= 4; ++y) {
    f.con.scr_locate(1, y);
    f.con.scr_printf("row%d", y);
  }
  f.con.scr_scroll_box(1, 1, 80, 3, 1);
  // Direction 1 moves the rows up: row 1 drops out, row 3 becomes blank, and row 4 lies outside
  // the box and stays.
  EXPECT_EQ(f.con.dump().substr(0, 16), "row2\nrow3\n\nrow4\n");
  // Direction -1 moves the rows down: within rows 2 to 4, "row3" goes from row 2 to row 3, "row4"
  // drops out and row 2 becomes blank.
  f.con.scr_scroll_box(1, 2, 80, 4, -1);
  EXPECT_EQ(f.con.dump().substr(0, 12), "row2\n\nrow3\n\n");
}

TEST(ScrScrollBox, DoubleByteCharactersAtTheEdges) {
  Fixture f;
  // Row 1: 日 across columns 3-4 (cut by the left edge 4), す 19-20 (inside,
  // ending at the right edge 20). Row 2: 本 across 20-21 (cut by the right edge).
  f.con.scr_printf("ab日本語の文字列です");
  f.con.scr_locate(1, 2);
  f.con.scr_printf("abc本語の文字列です本語");
  f.con.scr_scroll_box(4, 1, 20, 2, -1);
  EXPECT_EQ(f.con.row_text(1), "ab");
  // Column 4 received only the trail of a character whose lead stayed outside the box, and column
  // 21 kept a trail whose lead in column 20 was overwritten. Both halves become spaces, and the
  // text moved into columns 5 to 20 is whole.
  EXPECT_EQ(f.con.row_text(2), u8"abc 本語の文字列です 語");

  // Up: the whole characters at the edges move with their row.
  Fixture g;
  g.con.scr_locate(1, 2);
  g.con.scr_printf("abc日本語");
  g.con.scr_scroll_box(4, 1, 9, 2, 1);
  EXPECT_EQ(g.con.row_text(1), u8"   日本語");
  EXPECT_EQ(g.con.row_text(2), "abc");
}

TEST(ScrSave, RestoreRoundTripsFourBytesACell) {
  Fixture f;
  f.con.scr_puts("漢字 text", kColorCyan + kAttrReverse);
  f.con.scr_box(1, 3, 80, 3, 6, kBoxHeavy);
  std::vector<uint8_t> buffer(kScreenSaveBytes);
  f.con.scr_save(1, 1, 80, 25, buffer.data());
  const std::string before = f.con.dump();
  f.con.scr_clear();
  f.con.scr_restore(1, 1, 80, 25, buffer.data());
  EXPECT_EQ(f.con.dump(), before);
  // The dump holds characters without colours, so the attribute is checked apart: cyan 5 + reverse
  // 8 = 13.
  EXPECT_EQ(f.con.attr_at(1, 1), 13);
  EXPECT_EQ(buffer[0], 0x8A);  // the lead byte of 漢, then its attribute
  EXPECT_EQ(buffer[1], 13);
}

TEST(KeyInput, LineStoresOnRetAndKeepsTheBufferOnEsc) {
  struct Case {
    const char* label;
    int options;
    const char* start;
    const char* typed;
    uint16_t end;
    uint16_t result;
    const char* stored;
    int bells;
  };
  const Case cases[] = {
      {"typed text, trailing spaces removed", kInputStartEmpty, "old", u8"ab  ", kKeyRet, kKeyRet,
       "ab", 0},
      {"starts with the buffer", 0, "old", u8"er", kKeyRet, kKeyRet, "older", 0},
      {"ESC leaves the buffer", kInputStartEmpty, "old", u8"new", kKeyEsc, kKeyEsc, "old", 0},
      {"double-byte input", kInputStartEmpty, "", u8"山田x", kKeyRet, kKeyRet, "山田x", 0},
      {"limit never splits a character", kInputStartEmpty, "", u8"abcd山", kKeyRet, kKeyRet, "abcd",
       1},
      {"no Shift-JIS form: refused with the bell", kInputStartEmpty, "", u8"a😀b", kKeyRet, kKeyRet,
       "ab", 1},
  };
  for (const Case& k : cases) {
    Fixture f;
    char buffer[16];
    std::strcpy(buffer, k.start);
    f.keys.type_text(k.typed);
    f.keys.type(k.end);
    // The field holds 5 bytes. Two double-byte characters and an x fit exactly, but after "abcd" a
    // double-byte character would make 6, so it is refused whole with one bell.
    EXPECT_EQ(f.con.key_input_line(k.options, 4, 10, buffer, 5), k.result) << k.label;
    EXPECT_STREQ(buffer, k.stored) << k.label;
    EXPECT_EQ(f.keys.bells(), k.bells) << k.label;
  }
}

TEST(KeyInput, LineEditsWithBackspaceAndArrows) {
  Fixture f;
  char buffer[61] = "";
  f.keys.type_text(u8"漢字");
  // Left steps over the whole second character and Backspace removes both bytes of the first, so
  // the x typed next goes in front of what remains.
  f.keys.type({kKeyLeft, kKeyBackspace});
  f.keys.type_text("x");
  f.keys.type({kKeyRet});
  f.con.key_input_line(kInputStartEmpty, 4, 10, buffer, 60);
  EXPECT_STREQ(buffer, "x字");
  EXPECT_EQ(f.con.row_text(10), u8"   x字");
}

TEST(KeyInput, NumberClearsOnEscAndEndsOnRet) {
  Fixture f;
  f.con.scr_locate(10, 5);
  f.keys.type(
      {key_code_for_char('3'), kKeyEsc, key_code_for_char('2'), key_code_for_char('7'), kKeyRet});
  // ESC wipes the 3, the 2 fills the single digit allowed, and the 7 is not taken.
  EXPECT_EQ(f.con.key_input_number(1), 2);
  EXPECT_EQ(f.con.row_text(5), "         2");
  f.keys.type({kKeyRet});
  EXPECT_EQ(f.con.key_input_number(1), 0);
}

TEST(KeyYesNo, AnswersAndIgnoresOtherKeys) {
  Fixture f;
  f.keys.type(
      {key_code_for_char('x'), key_code_for_char('Y'), key_code_for_char('n'), kKeyRet, kKeyEsc});
  EXPECT_EQ(f.con.key_yes_no(), 1);
  EXPECT_EQ(f.con.key_yes_no(), 0);
  EXPECT_EQ(f.con.key_yes_no(), 1);
  EXPECT_EQ(f.con.key_yes_no(), -1);
  // The Y and N keys are told by their scan codes, whatever else is held.
  f.keys.type({key_code_for_char(0x19), key_code_for_char(0x0E)});
  EXPECT_EQ(f.con.key_yes_no(), 1);
  EXPECT_EQ(f.con.key_yes_no(), 0);
}

TEST(KeyGet, DiscardsKeysTypedAhead) {
  Fixture f;
  f.keys.type(kKeyDown);
  // The script keeps its order: the first key_get meets Down in front, and the two Up keys are
  // dropped only when the second call begins.
  f.keys.type_ahead({kKeyUp, kKeyUp});
  f.keys.type(kKeyEsc);
  EXPECT_EQ(f.con.key_get(), kKeyDown);
  EXPECT_EQ(f.con.key_get(), kKeyEsc);
  EXPECT_THROW(f.con.key_get(), std::runtime_error);
}

TEST(KeyPoll, SeesOnlyKeysTypedWhileTheProgramWorks) {
  Fixture f;
  EXPECT_EQ(f.con.key_poll(), kKeyNone) << "no key: no wait either";
  f.keys.type_ahead({kKeyEsc});
  f.keys.type(kKeyDown);
  EXPECT_EQ(f.con.key_poll(), kKeyEsc);
  EXPECT_EQ(f.con.key_poll(), kKeyNone) << "a key the program will wait for stays";
  EXPECT_EQ(f.con.key_get(), kKeyDown);
}

// Every way of reading a key: only the keys the key loop names get through
// while the display is too small, each other key rings the bell and is
// dropped; with none named, none get through.
TEST(KeyGet, OnlyTheNamedKeysActWhileTheDisplayIsTooSmall) {
  {
    Fixture none;
    none.keys.set_too_small(true);
    // Typed ahead because key_poll does not see keys that wait for the program to ask.
    none.keys.type_ahead({kKeyEsc});
    EXPECT_EQ(none.con.key_poll(), kKeyNone);
    EXPECT_EQ(none.keys.bells(), 1);
  }
  Fixture f;
  f.con.set_keys_acting_when_too_small([](uint16_t code) {
    const int c = code & 0xFF;
    return code == kKeyEsc || c == 'q' || c == 'Q';
  });
  f.keys.set_too_small(true);
  const uint16_t q = key_code_for_char('q'), big_q = key_code_for_char('Q');
  // One script feeds three calls. key_get drops Down and x and returns q; key_yes_no drops RET and
  // takes ESC; key_input_line drops y, types Q, drops RET and ends on ESC. That makes 2, then 3,
  // then 5 bells.
  f.keys.type({kKeyDown, key_code_for_char('x'), q, kKeyRet, kKeyEsc, key_code_for_char('y'), big_q,
               kKeyRet, kKeyEsc});
  EXPECT_EQ(f.con.key_get(), q);
  EXPECT_EQ(f.keys.bells(), 2);
  EXPECT_EQ(f.con.key_yes_no(), -1) << "RET rang the bell, ESC answered";
  EXPECT_EQ(f.keys.bells(), 3);
  char buffer[8] = "ab";
  EXPECT_EQ(f.con.key_input_line(0, 1, 1, buffer, 4), kKeyEsc);
  EXPECT_EQ(f.con.row_text(1), "abQ") << "y and RET rang the bell, Q was typed";
  EXPECT_EQ(f.keys.bells(), 5);
  f.keys.type_ahead({kKeyUp, kKeyEsc});
  // A poll takes one key at most: the refused Up uses up this call, and ESC is left for the next.
  EXPECT_EQ(f.con.key_poll(), kKeyNone);
  EXPECT_EQ(f.keys.bells(), 6);
  EXPECT_EQ(f.con.key_poll(), kKeyEsc);

  f.keys.set_too_small(false);
  f.keys.type(kKeyDown);
  EXPECT_EQ(f.con.key_get(), kKeyDown);
  EXPECT_EQ(f.keys.bells(), 6);
}

TEST(KeyCodes, PcKeyboardScanCodesAndShiftState) {
  struct Case {
    uint8_t c;
    uint16_t code;
    int shift;
  };
  const Case cases[] = {
      {'q', 0x1071, 0},
      {'y', 0x1579, 0},
      {'n', 0x2E6E, 0},
      {'R', 0x1352, kShiftBit},
      {'P', 0x1950, kShiftBit},
      {'1', 0x0131, 0},
      {'0', 0x0A30, 0},
      {'?', 0x323F, 0},
      {0x02, kKeyCtrlB, kCtrlBit},
      {0x14, kKeyCtrlT, kCtrlBit},
      {0x0D, kKeyRet, 0},
      {0x1B, kKeyEsc, 0},
      {0x7F, kKeyBackspace, 0},
      {' ', kKeySpace, 0},
  };
  // Shift is implied only where the code shows it, so '?' gives 0 though it is no letter, while
  // 'R' gives SHIFT.
  for (const Case& k : cases) {
    EXPECT_EQ(key_code_for_char(k.c), k.code) << int(k.c);
    EXPECT_EQ(shift_state_for_key(k.code), k.shift) << int(k.c);
  }
  // For cursor and paging keys the low byte carries the shift bits themselves: 0x3D01 has the
  // SHIFT bit 0x01, 0x3610 the CTRL bit 0x10.
  EXPECT_EQ(shift_state_for_key(kKeyShiftDown), kShiftBit);
  EXPECT_EQ(shift_state_for_key(kKeyCtrlRollUp), kCtrlBit);
  EXPECT_EQ(shift_state_for_key(kKeyDown), 0);
}

TEST(PutStream, AtTheCursorWhileTheProgramOwnsTheScreen) {
  Fixture f;
  f.con.scr_fkey_line(0);
  f.con.scr_locate(3, 2);
  f.con.put_stream(2, "err: x\n");
  EXPECT_EQ(f.con.row_text(2), "  err: x");
  // While the function-key line is hidden the message goes to the virtual screen alone; nothing
  // may reach the real stream.
  EXPECT_EQ(f.keys.stream_output(2), "");
  f.con.scr_fkey_line(1);
  f.con.put_stream(1, "送信\n");
  EXPECT_EQ(f.keys.stream_output(1), u8"送信\n");
  f.con.scr_printf("plain");
  EXPECT_EQ(f.keys.plain_output(), "plain");

  // A stream message is text, not a format: the bytes of a colour code in it
  // (a value from a file) stay bytes.
  f.con.scr_fkey_line(0);
  f.con.scr_locate(1, 5);
  // The literal is in two pieces because a hex escape takes every hex digit that follows: joined,
  // the b would become part of the escape.
  f.con.put_stream(2,
                   "a\xFF\xA2"
                   "b");
  EXPECT_EQ(f.con.row_text(5), u8"a?｢b");
  EXPECT_EQ(f.con.attr_at(4, 5), kRestingColor);
}

}  // namespace
}  // namespace rikkan
