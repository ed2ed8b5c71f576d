#include "console/console.h"

namespace rikkan {

namespace {

// XFER: from here on the shift bits are in the low byte.
constexpr uint8_t kFirstEditingScan = 0x35;
constexpr uint8_t kLastEditingScan = 0x3F;  // HELP

// Scan codes of the PC-9801 keyboard for printable ASCII 0x20 to 0x5F.
// Shifted symbols share the key of their unshifted character, and 0x60 to
// 0x7E (` a..z { | } ~) lie on the keys of 0x40 to 0x5E.
// clang-format off
constexpr uint8_t kScanCodes[64] = {
  // SP    !     "     #     $     %     &     '     (     )     *     +     ,     -     .     /
    0x34, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x27, 0x26, 0x30, 0x0B, 0x31, 0x32,
  // 0     1     2     3     4     5     6     7     8     9     :     ;     <     =     >     ?
    0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x27, 0x26, 0x30, 0x0B, 0x31, 0x32,
  // @     A     B     C     D     E     F     G     H     I     J     K     L     M     N     O
    0x1A, 0x1D, 0x2D, 0x2B, 0x1F, 0x12, 0x20, 0x21, 0x22, 0x17, 0x23, 0x24, 0x25, 0x2F, 0x2E, 0x18,
  // P     Q     R     S     T     U     V     W     X     Y     Z     [     \     ]     ^     _
    0x19, 0x10, 0x13, 0x1E, 0x14, 0x16, 0x2C, 0x11, 0x2A, 0x15, 0x29, 0x1B, 0x0D, 0x28, 0x0C, 0x33,
};
// clang-format on

uint8_t scan_code_of(uint8_t c) {
  return kScanCodes[(c >= 0x60 ? c - 0x20 : c) - 0x20];
}

bool is_editing_key(uint16_t code) {
  const int scan = code >> 8;
  return scan >= kFirstEditingScan && scan <= kLastEditingScan;
}

}  // namespace

uint16_t key_code_for_char(uint8_t c) {
  switch (c) {
    case 0x08:
    case 0x7F:
      return kKeyBackspace;
    case 0x09:
      return 0x0F09;
    case 0x0A:
    case 0x0D:
      return kKeyRet;
    case 0x1B:
      return kKeyEsc;
    case 0x1C:  // CTRL with the yen key
      return 0x0D1C;
    case 0x1D:
      return 0x281D;
    case 0x1E:
      return 0x0C1E;
    case 0x1F:
      return 0x331F;
    default:
      break;
  }
  if (c >= 0x01 && c <= 0x1A) return static_cast<uint16_t>(scan_code_of('A' + c - 1) << 8 | c);
  if (c >= 0x20 && c <= 0x7E) return static_cast<uint16_t>(scan_code_of(c) << 8 | c);
  return kKeyNone;
}

int shift_state_for_key(uint16_t code) {
  const uint8_t low = code & 0xFF;
  if (is_editing_key(code)) return low & (kShiftBit | kGrphBit | kCtrlBit);
  if (code == kKeyRet || code == kKeyEsc || code == kKeyBackspace || code == 0x0F09) return 0;
  if (low >= 'A' && low <= 'Z' && (code >> 8) != 0) return kShiftBit;
  if (low >= 0x01 && low < 0x20) return kCtrlBit;
  return 0;
}

KeyEvent key_event_for_code(uint16_t code) {
  KeyEvent ev;
  ev.code = code;
  ev.shift_state = shift_state_for_key(code);
  const uint8_t low = code & 0xFF;
  if (low >= 0x20 && low < 0x7F && !is_editing_key(code) && (code >> 8) != 0) {
    ev.sjis[0] = low;
    ev.sjis_len = 1;
  }
  return ev;
}

}  // namespace rikkan
