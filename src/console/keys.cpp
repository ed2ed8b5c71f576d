#include "console/keys.h"

#include <cstdlib>

#include "console/glyphs.h"
#include "text/text.h"

namespace rikkan {

namespace {

constexpr char kEsc = '\x1b';
constexpr uint16_t kKeyHome = kKeyCtrlRollDown;
constexpr uint16_t kKeyEnd = kKeyCtrlRollUp;

// Modifier parameter of xterm sequences (1 + shift 1, alt 2, ctrl 4) as the
// shift bits the PC-9801 puts into the low byte of an editing key.
uint16_t with_modifiers(uint16_t code, int param) {
  if (code == kKeyNone || param < 2) return code;
  const int m = param - 1;
  uint16_t bits = 0;
  if (m & 1) bits |= kShiftBit;
  if (m & 2) bits |= kGrphBit;
  if (m & 4) bits |= kCtrlBit;
  return static_cast<uint16_t>(code | bits);
}

KeyEvent event(uint16_t code) {
  KeyEvent ev;
  ev.code = code;
  ev.shift_state = shift_state_for_key(code);
  return ev;
}

uint16_t letter_key(char c) {
  switch (c) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P':
      return kKeyHelp;  // F1
    case 'M':
      return kKeyRet;  // keypad Enter
    default:
      return kKeyNone;
  }
}

uint16_t tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyRollDown;
    case 6:
      return kKeyRollUp;
    case 11:  // F1 (rxvt, old xterm)
    case 28:  // Help
      return kKeyHelp;
    default:
      return kKeyNone;
  }
}

// ESC [ ... : the length of the sequence at the front (0 when incomplete) and
// its key.
size_t decode_csi(const std::string& in, KeyEvent& out) {
  // Linux console function keys: ESC [ [ A .. E.
  if (in.size() >= 3 && in[2] == '[') {
    if (in.size() < 4) return 0;
    out = event(in[3] == 'A' ? kKeyHelp : kKeyNone);
    return 4;
  }
  size_t i = 2;
  std::vector<int> params(1, 0);
  bool have_digits = false;
  while (i < in.size()) {
    const char c = in[i];
    if (c >= '0' && c <= '9') {
      params.back() = params.back() * 10 + (c - '0');
      if (params.back() > 9999) params.back() = 9999;
      have_digits = true;
    } else if (c == ';') {
      params.push_back(0);
    } else if ((c >= 0x20 && c <= 0x3F) || c == '$' || c == '^' || c == '@') {
      // Private markers and intermediates; rxvt ends with $, ^ or @.
      if (c == '$' || c == '^' || c == '@') break;
    } else {
      break;
    }
    ++i;
  }
  if (i >= in.size()) return 0;
  const char final = in[i];
  if (static_cast<unsigned char>(final) < 0x40 && final != '$' && final != '^' && final != '@') {
    // A control byte inside a sequence: drop the broken start.
    out = event(kKeyNone);
    return i;
  }
  const int modifier = params.size() > 1 ? params[1] : 1;
  uint16_t code = kKeyNone;
  if (final == '~') {
    code = with_modifiers(tilde_key(params[0]), modifier);
  } else if (final == '^' || final == '$' || final == '@') {
    // rxvt: ^ with CTRL, $ with SHIFT, @ with both.
    const int m = final == '^' ? 5 : final == '$' ? 2 : 6;
    code = with_modifiers(tilde_key(params[0]), m);
  } else if (final >= 'a' && final <= 'd') {
    code = with_modifiers(letter_key(static_cast<char>(final - 'a' + 'A')), 2);  // rxvt Shift+arrow
  } else if (final != 'M' && (final == 'P' || letter_key(final) != kKeyNone)) {
    code = with_modifiers(letter_key(final), have_digits ? modifier : 1);
  }
  out = event(code);
  return i + 1;
}

// ESC O x: application-mode cursor keys, F1, keypad.
size_t decode_ss3(const std::string& in, KeyEvent& out) {
  size_t i = 2;
  int modifier = 1;
  while (i < in.size() && in[i] >= '0' && in[i] <= '9') modifier = in[i++] - '0';
  if (i >= in.size()) return 0;
  const char c = in[i];
  // The numeric keypad in application mode: ESC O j .. y for * + , - . / 0..9.
  static constexpr char kKeypad[] = "*+,-./0123456789";
  if (c >= 'j' && c <= 'y') {
    out = key_event_for_code(key_code_for_char(static_cast<uint8_t>(kKeypad[c - 'j'])));
  } else if (c >= 'a' && c <= 'd') {
    out =
        event(with_modifiers(letter_key(static_cast<char>(c - 'a' + 'A')), 5));  // rxvt Ctrl+arrow
  } else {
    out = event(with_modifiers(letter_key(c), modifier));
  }
  return i + 1;
}

size_t decode_utf8(const std::string& in, bool complete, KeyEvent& out) {
  const uint8_t c = static_cast<uint8_t>(in[0]);
  size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  out = KeyEvent();
  size_t have = 1;
  while (have < len && have < in.size() && (static_cast<uint8_t>(in[have]) & 0xC0) == 0x80) ++have;
  if (have < len) {
    if (have == in.size() && !complete) return 0;
    out.unmappable = true;  // broken UTF-8
    return have;
  }
  if (len == 1) {
    out.unmappable = true;
    return 1;
  }
  char code[2];
  const int size = utf8_char_to_sjis(in.data(), len, code);
  if (size == 0) {
    out.unmappable = true;
    return len;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(code);
  if (size == 2 && is_sjis_lead_byte(b[0])) {
    out.sjis[0] = b[0];
    out.sjis[1] = b[1];
    out.sjis_len = 2;
  } else if (size == 1 && b[0] >= 0xA1 && b[0] <= 0xDF) {
    out.sjis[0] = b[0];
    out.sjis_len = 1;
    out.code = b[0];  // half-width katakana
  } else if (size == 1 && b[0] >= 0x20 && b[0] < 0x7F) {
    // Fullwidth forms CP932 folds onto ASCII do not come here; keep it simple.
    out = key_event_for_code(key_code_for_char(b[0]));
  } else {
    out.unmappable = true;
  }
  return len;
}

}  // namespace

const KeyCapability kKeyCapabilities[] = {
    {"kcuu1", kKeyUp},         {"kcud1", kKeyDown},         {"kcub1", kKeyLeft},
    {"kcuf1", kKeyRight},      {"kri", kKeyShiftUp},        {"kind", kKeyShiftDown},
    {"kUP", kKeyShiftUp},      {"kDN", kKeyShiftDown},      {"kLFT", kKeyShiftLeft},
    {"kRIT", kKeyShiftRight},  {"knp", kKeyRollUp},         {"kpp", kKeyRollDown},
    {"kNXT5", kKeyCtrlRollUp}, {"kPRV5", kKeyCtrlRollDown}, {"khome", kKeyHome},
    {"kend", kKeyEnd},         {"kf1", kKeyHelp},           {"khlp", kKeyHelp},
    {"kdch1", kKeyDelete},     {"kich1", kKeyInsert},       {"kent", kKeyRet},
};
const size_t kKeyCapabilityCount = sizeof kKeyCapabilities / sizeof kKeyCapabilities[0];

size_t decode_key(const std::vector<KeySequence>& table, const std::string& input, bool complete,
                  KeyEvent& out) {
  if (input.empty()) return 0;
  // The terminal's own strings: the longest that matches.
  size_t best = 0;
  bool longer_possible = false;
  for (const KeySequence& k : table) {
    if (k.bytes.empty() || k.bytes.size() == 1) continue;
    if (input.compare(0, k.bytes.size(), k.bytes) == 0) {
      if (k.bytes.size() > best) {
        best = k.bytes.size();
        out = event(k.code);
      }
    } else if (k.bytes.size() > input.size() && k.bytes.compare(0, input.size(), input) == 0) {
      longer_possible = true;
    }
  }
  if (longer_possible && !complete) return 0;
  if (best) return best;

  const uint8_t c = static_cast<uint8_t>(input[0]);
  if (c == kEsc) {
    if (input.size() == 1) {
      if (!complete) return 0;
      out = event(kKeyEsc);
      return 1;
    }
    if (input[1] == '[') {
      size_t n = decode_csi(input, out);
      if (n || !complete) return n;
    } else if (input[1] == 'O') {
      size_t n = decode_ss3(input, out);
      if (n || !complete) return n;
    } else if (input[1] == kEsc) {
      out = event(kKeyEsc);
      return 1;
    } else {
      // Alt+key: GRPH with a key the program has no use for.
      KeyEvent inner;
      size_t n = decode_key(table, input.substr(1), complete, inner);
      if (n == 0) return 0;
      out = event(kKeyNone);
      out.shift_state = kGrphBit;
      return n + 1;
    }
    // The start of a sequence that never finished.
    out = event(kKeyNone);
    return input.size();
  }
  if (c >= 0x80) return decode_utf8(input, complete, out);
  out = key_event_for_code(key_code_for_char(c));
  return 1;
}

std::vector<KeyEvent> decode_input(const std::vector<KeySequence>& table,
                                   const std::vector<InputChunk>& chunks, int escape_timeout_ms) {
  std::vector<KeyEvent> keys;
  std::string pending;
  auto drain = [&](bool complete) {
    for (;;) {
      KeyEvent ev;
      size_t n = decode_key(table, pending, complete, ev);
      if (n == 0) return;
      pending.erase(0, n);
      keys.push_back(ev);
    }
  };
  for (const InputChunk& chunk : chunks) {
    // Bytes still waiting when the timeout passes before this chunk are
    // decoded as they stand.
    if (!pending.empty() && chunk.delay_ms >= escape_timeout_ms) drain(true);
    pending += chunk.bytes;
    drain(false);
  }
  drain(true);
  return keys;
}

}  // namespace rikkan
