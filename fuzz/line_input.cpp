// The line editor that takes what the terminal types (names for the address
// book): any mix of typed characters (UTF-8, as the terminal sends them) and
// editing keys, from an empty field or from any bytes already in the buffer.
// The text stored never passes the field's length (nothing is written past
// the buffer), never ends in half a character that was typed, carries no
// trailing spaces after RET, and ESC leaves the buffer as it was; nothing is
// drawn outside the field's row.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <stdexcept>

#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int length = fdp.ConsumeIntegralInRange<int>(1, 80);
  const int x = fdp.ConsumeIntegralInRange<int>(1, kScreenCols);
  const int y = fdp.ConsumeIntegralInRange<int>(1, kScreenRows);
  const bool start_empty = fdp.ConsumeBool();
  const bool escape = fdp.ConsumeIntegral<uint8_t>() >= 0xF0;
  // What a caller may leave in the buffer: one line, any other bytes.
  std::string initial = fdp.ConsumeRandomLengthString(static_cast<size_t>(length));
  for (char& c : initial) {
    if (c == '\n' || c == '\r') c = 'x';
  }

  HeadlessBackend keys;
  Console con(keys);
  con.scr_fkey_line(0);
  static const uint16_t kEditing[] = {kKeyBackspace,    kKeyDelete,     kKeyLeft,  kKeyRight,
                                      kKeyCtrlRollDown, kKeyCtrlRollUp, kKeySpace, kKeyUp};
  bool typed_only_characters = true;
  while (fdp.remaining_bytes() > 0) {
    if (fdp.ConsumeIntegral<uint8_t>() < 0x40) {
      keys.type(fdp.PickValueInArray(kEditing));
    } else {
      // Typed text, without the two keys that end the input.
      std::string text = fdp.ConsumeRandomLengthString(12);
      for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\x1b') c = 'x';
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) typed_only_characters = false;
      }
      keys.type_text(text.c_str());
    }
  }
  keys.type(escape ? kKeyEsc : kKeyRet);

  // Exactly the field's bytes and a terminator: a write past them is caught.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  memcpy(buffer.data(), initial.data(), std::min(initial.size(), static_cast<size_t>(length)));
  const std::string before(buffer.data());
  const Screen screen_before = con.screen();
  uint16_t result = 0;
  try {
    result = con.key_input_line(start_empty ? kInputStartEmpty : 0, x, y, buffer.data(), length);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(false, "the editor read past the key that ends the input");
  }
  FUZZ_CHECK(result == (escape ? kKeyEsc : kKeyRet), "the input ended with another key");
  const std::string after(buffer.data(), strnlen(buffer.data(), buffer.size()));
  FUZZ_CHECK(
      after.size() <= static_cast<size_t>(length) && buffer[length] == '\0',
      "stored " + std::to_string(after.size()) + " bytes in a field of " + std::to_string(length));
  if (escape) {
    FUZZ_CHECK(after == before, "ESC changed the buffer");
  } else {
    FUZZ_CHECK(after.empty() || after.back() != ' ', "trailing space kept");
    if (start_empty && typed_only_characters) {
      FUZZ_CHECK(sjis_char_kind(after.c_str(), static_cast<long>(after.size()) - 1) != kSjisLead,
                 "stored half a character: " + fuzz::escaped(after));
    }
  }
  fuzz::check_screen_pairs(con);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; row != y && col <= kScreenCols; ++col) {
      FUZZ_CHECK(con.screen().at(col, row) == screen_before.at(col, row),
                 "the editor drew on row " + std::to_string(row));
    }
  }
  return 0;
}
