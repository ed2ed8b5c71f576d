/*
 * Runs the terminal input decoder over byte chunks with arrival delays and compares the key events
 * that come out. The input goes through decode_input, so timing, splitting and decoding are tested
 * together without a terminal or a real clock. The tests look in turn at key codes, Shift-JIS
 * bytes and shift state.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

namespace rikkan {
namespace {

TEST(KeyDecoder, TerminalInputBecomesKeyCodes) {
  struct Case {
    const char* label;
    // A delay of 30 lets the 25 ms timeout pass, so the waiting Esc becomes a key; a delay of 5
    // keeps it waiting for the rest of its sequence.
    std::vector<InputChunk> input;
    // One code for each key in order. kKeyNone counts as an entry, so a dropped or extra key fails
    // the comparison too.
    std::vector<uint16_t> codes;
  };
  const Case cases[] = {
      {"lone Esc after the timeout", {{0, "\x1b"}}, {kKeyEsc}},
      {"Esc, then a key later", {{0, "\x1b"}, {30, "q"}}, {kKeyEsc, 0x1071}},
      {"a sequence split within the timeout", {{0, "\x1b"}, {5, "[A"}}, {kKeyUp}},
      {"Esc Esc", {{0, "\x1b\x1b"}}, {kKeyEsc, kKeyEsc}},
      {"Alt+key is no key", {{0, "\x1bq"}}, {kKeyNone}},
      {"arrows, normal and application mode",
       {{0, "\x1b[A\x1b[B\x1bOC\x1bOD"}},
       {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
      {"Shift+arrows (xterm, tmux)",
       {{0, "\x1b[1;2A\x1b[1;2B\x1b[1;2C\x1b[1;2D"}},
       {kKeyShiftUp, kKeyShiftDown, kKeyShiftRight, kKeyShiftLeft}},
      {"Shift+arrows (rxvt)",
       {{0, "\x1b[a\x1b[b\x1b[d"}},
       {kKeyShiftUp, kKeyShiftDown, kKeyShiftLeft}},
      {"Page Down, Page Up", {{0, "\x1b[6~\x1b[5~"}}, {kKeyRollUp, kKeyRollDown}},
      {"Ctrl+Page Down, Ctrl+Page Up",
       {{0, "\x1b[6;5~\x1b[5;5~"}},
       {kKeyCtrlRollUp, kKeyCtrlRollDown}},
      {"Ctrl+Page Down, Up (rxvt)", {{0, "\x1b[6^\x1b[5^"}}, {kKeyCtrlRollUp, kKeyCtrlRollDown}},
      {"Home and End, every form",
       {{0, "\x1b[1~\x1b[4~\x1b[H\x1b[F\x1bOH\x1bOF\x1b[7~\x1b[8~"}},
       {kKeyCtrlRollDown, kKeyCtrlRollUp, kKeyCtrlRollDown, kKeyCtrlRollUp, kKeyCtrlRollDown,
        kKeyCtrlRollUp, kKeyCtrlRollDown, kKeyCtrlRollUp}},
      {"F1 and Help, every form",
       {{0, "\x1bOP\x1b[11~\x1b[[A\x1b[28~"}},
       {kKeyHelp, kKeyHelp, kKeyHelp, kKeyHelp}},
      {"Delete and Backspace",
       {{0, "\x1b[3~\x7f\x08"}},
       {kKeyDelete, kKeyBackspace, kKeyBackspace}},
      {"Enter (CR, LF, keypad)", {{0, "\r\n\x1bOM"}}, {kKeyRet, kKeyRet, kKeyRet}},
      {"keypad digits in application mode", {{0, "\x1bOq\x1bOp\x1bOy"}}, {0x0131, 0x0A30, 0x0939}},
      {"Ctrl+B, Ctrl+T, Space", {{0, "\x02\x14 "}}, {kKeyCtrlB, kKeyCtrlT, kKeySpace}},
      {"letters", {{0, "qQyn?"}}, {0x1071, 0x1051, 0x1579, 0x2E6E, 0x323F}},
      {"unknown sequences are one key that matches nothing",
       {{0, "\x1b[99~\x1b[200~x"}},
       {kKeyNone, kKeyNone, 0x2A78}},
      {"a sequence that never ends", {{0, "\x1b["}}, {kKeyNone}},
      {"the terminal's own string first", {{0, "\x1b[9z"}}, {kKeyHelp}},
  };
  // The built-in CSI decoder has no key for ESC [ 9 z and would give kKeyNone, so kKeyHelp can
  // only come from this table.
  const std::vector<KeySequence> terminfo = {{"\x1b[9z", kKeyHelp}};
  for (const Case& k : cases) {
    std::vector<uint16_t> got;
    for (const KeyEvent& ev : decode_input(terminfo, k.input, kEscapeTimeoutMs))
      got.push_back(ev.code);
    EXPECT_EQ(got, k.codes) << k.label;
  }
}

TEST(KeyDecoder, Utf8BecomesShiftJis) {
  struct Case {
    const char* label;
    std::vector<InputChunk> input;
    uint16_t code;
    std::string sjis;
    bool unmappable;
  };
  // The second chunk's delay decides the fate of a cut character: after 3 ms E5 B1 still waits for
  // its last byte, while after 40 ms E5 alone is decoded as broken and the letter becomes a second
  // key.
  const Case cases[] = {
      {"kanji", {{0, u8"山"}}, kKeyNone, "\x8E\x52", false},
      {"kanji split across reads", {{0, "\xE5\xB1"}, {3, "\xB1"}}, kKeyNone, "\x8E\x52", false},
      {"half-width katakana", {{0, u8"ｱ"}}, 0x00B1, "\xB1", false},
      {"no Shift-JIS form", {{0, u8"\U0001F600"}}, kKeyNone, "", true},
      {"broken UTF-8", {{0, "\xE5"}, {40, "a"}}, kKeyNone, "", true},
  };
  for (const Case& k : cases) {
    std::vector<KeyEvent> keys = decode_input({}, k.input, kEscapeTimeoutMs);
    // Has to end the test here, because the checks below read keys[0].
    ASSERT_FALSE(keys.empty()) << k.label;
    EXPECT_EQ(keys[0].code, k.code) << k.label;
    // sjis_len, not a terminator, bounds the bytes; at 0 the string is empty, as the unmappable
    // cases expect.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys[0].sjis), keys[0].sjis_len), k.sjis)
        << k.label;
    EXPECT_EQ(keys[0].unmappable, k.unmappable) << k.label;
  }
}

TEST(KeyDecoder, ModifiedKeysImplyTheirShiftState) {
  // The xterm parameter is 1 plus the modifier bits, so 2 gives SHIFT and 5 gives CTRL. R and byte
  // 02 carry no parameter: their state follows from the key code, an upper-case letter and a
  // control code.
  std::vector<KeyEvent> keys = decode_input({}, {{0, "\x1b[1;2B\x1b[6;5~R\x02"}}, kEscapeTimeoutMs);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].shift_state, kShiftBit);
  EXPECT_EQ(keys[1].shift_state, kCtrlBit);
  EXPECT_EQ(keys[2].shift_state, kShiftBit);
  EXPECT_EQ(keys[3].shift_state, kCtrlBit);
}

}  // namespace
}  // namespace rikkan
