// The terminal renderer with any text on the screen (mail text reaches the
// screen through scr_printf): what it sends the terminal is its own control
// sequences and nothing else, so no byte of a mail ever acts as a control.
// Outside the terminal's strings the output is well-formed UTF-8 without C0,
// DEL or C1 characters (for another character set: no C0 or DEL byte).
#include "console/render.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "fuzz_support.h"
#include "support/ansi_caps.h"

using namespace rikkan;

namespace {

// Length of the terminal string at out[i] (an ESC), 0 when it is none of ours.
size_t our_sequence(const std::string& out, size_t i) {
  for (const char* fixed : {"\x1b[H\x1b[2J", "\x1b[m", "\x1b[7m", "\x1b[5m", "\x1b[4m", "\x1b(0",
                            "\x1b(B", "\x1b[?25l", "\x1b[?25h"}) {
    if (out.compare(i, strlen(fixed), fixed) == 0) return strlen(fixed);
  }
  if (out.compare(i, 3, "\x1b[3") == 0 && i + 4 < out.size() && out[i + 3] >= '0' &&
      out[i + 3] <= '7' && out[i + 4] == 'm') {
    return 5;
  }
  // ESC [ row ; col H
  size_t j = i + 2;
  if (out.compare(i, 2, "\x1b[") != 0) return 0;
  auto digits = [&]() {
    size_t start = j;
    while (j < out.size() && out[j] >= '0' && out[j] <= '9') ++j;
    return j > start;
  };
  if (!digits() || j >= out.size() || out[j] != ';') return 0;
  ++j;
  if (!digits() || j >= out.size() || out[j] != 'H') return 0;
  return j + 1 - i;
}

void check_output(const std::string& out, bool utf8, const char* what) {
  for (size_t i = 0; i < out.size();) {
    const uint8_t c = static_cast<uint8_t>(out[i]);
    if (c == 0x1B) {
      const size_t n = our_sequence(out, i);
      FUZZ_CHECK(n > 0, std::string(what) + ": a control sequence that is not the renderer's: " +
                            fuzz::escaped(out.substr(i, 16)));
      i += n;
      continue;
    }
    FUZZ_CHECK(c >= 0x20 && c != 0x7F,
               std::string(what) + ": control byte " + std::to_string(c) + " sent");
    if (!utf8 || c < 0x80) {
      ++i;
      continue;
    }
    const int len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    FUZZ_CHECK(len > 0 && i + len <= out.size(), std::string(what) + ": malformed UTF-8");
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const uint8_t t = static_cast<uint8_t>(out[i + k]);
      FUZZ_CHECK((t & 0xC0) == 0x80, std::string(what) + ": malformed UTF-8");
      cp = cp << 6 | (t & 0x3F);
    }
    FUZZ_CHECK(!(cp >= 0x80 && cp < 0xA0), std::string(what) + ": C1 control sent");
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool utf8 = fdp.ConsumeIntegral<uint8_t>() < 0xE0;
  const int ambiguous = fdp.ConsumeBool() ? 2 : 1;
  const bool small = fdp.ConsumeIntegral<uint8_t>() >= 0xF0;
  // The second frame is drawn whole again (after invalidate) for some inputs,
  // changed cells only for the others.
  const bool invalidate = fdp.ConsumeBool();
  // The cursor shown, then hidden, or the other way round.
  const bool cursor_first = fdp.ConsumeBool();

  HeadlessBackend keys;
  Console con(keys);
  con.scr_fkey_line(0);
  Renderer renderer(test::ansi_term_caps(), utf8 ? "UTF-8" : "EUC-JP");
  renderer.set_ambiguous_width(ambiguous);
  renderer.set_size(small ? 60 : 100, small ? 20 : 30);

  for (int frame = 0; frame < 2 && fdp.remaining_bytes() > 0; ++frame) {
    for (int op = 0; op < 8 && fdp.remaining_bytes() > 0; ++op) {
      const int x = fdp.ConsumeIntegralInRange<int>(1, kScreenCols);
      const int y = fdp.ConsumeIntegralInRange<int>(1, kScreenRows);
      const int color = fdp.ConsumeIntegralInRange<int>(0, 63);
      switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1: {
          // Mail text: any bytes, printed as the viewer prints a piece.
          const std::string text = fdp.ConsumeRandomLengthString(120);
          con.scr_locate(x, y);
          con.scr_color(color);
          con.scr_printf("%s", text.c_str());
          con.scr_color(kRestingColor);
          break;
        }
        case 2:
          con.scr_box(x, y, std::min(kScreenCols, x + fdp.ConsumeIntegralInRange<int>(0, 79)),
                      std::min(kScreenRows, y + fdp.ConsumeIntegralInRange<int>(0, 24)), color,
                      fdp.PickValueInArray({kBoxThin, kBoxHeavy, kBoxRounded}));
          break;
        case 3:
          con.scr_clear_box(x, y, std::min(kScreenCols, x + 10), std::min(kScreenRows, y + 2));
          break;
      }
    }
    if (frame == 1 && invalidate) renderer.invalidate();
    const std::string out =
        renderer.frame(con.screen(), con.cursor_x(), con.cursor_y(), cursor_first == (frame == 0));
    check_output(out, utf8, ("frame " + std::to_string(frame)).c_str());
  }
  return 0;
}
