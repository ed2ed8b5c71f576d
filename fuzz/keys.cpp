// The key decoder: terminal input bytes to key codes. Decoding never loses or
// invents a byte (the lengths it takes add up to the input, each at least
// one), bytes arriving in pieces without a pause give the same keys as all at
// once, and a plain ASCII character outside a sequence is its own key.
#include "console/keys.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"

using namespace rikkan;

namespace {

// What a terminal's terminfo entry gives (tmux-256color and xterm-256color),
// so that the table's longest-match path is taken as well.
const std::vector<KeySequence>& terminal_table() {
  static const std::vector<KeySequence> table = {
      {"\x1bOA", kKeyUp},
      {"\x1bOB", kKeyDown},
      {"\x1bOD", kKeyLeft},
      {"\x1bOC", kKeyRight},
      {"\x1b[1;2A", kKeyShiftUp},
      {"\x1b[1;2B", kKeyShiftDown},
      {"\x1b[6~", kKeyRollUp},
      {"\x1b[5~", kKeyRollDown},
      {"\x1b[6;5~", kKeyCtrlRollUp},
      {"\x1b[5;5~", kKeyCtrlRollDown},
      {"\x1b[1~", kKeyCtrlRollDown},
      {"\x1b[4~", kKeyCtrlRollUp},
      {"\x1bOP", kKeyHelp},
      {"\x1b[3~", kKeyDelete},
      {"\x1bOM", kKeyRet},
      {"\x1b[2~", kKeyInsert},
      {"\x1b[1;2D", kKeyShiftLeft},
      {"\x1b[1;2C", kKeyShiftRight},
  };
  return table;
}

bool same(const KeyEvent& a, const KeyEvent& b) {
  return a.code == b.code && a.shift_state == b.shift_state && a.sjis_len == b.sjis_len &&
         a.sjis[0] == b.sjis[0] && a.sjis[1] == b.sjis[1] && a.unmappable == b.unmappable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  FuzzedDataProvider fdp(data, size);
  const bool with_table = fdp.ConsumeBool();
  const std::string cuts = fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<size_t>(0, 16));
  const std::string input = fdp.ConsumeRemainingBytesAsString();
  static const std::vector<KeySequence> none;
  const std::vector<KeySequence>& table = with_table ? terminal_table() : none;

  // All at once, as after a pause: every byte belongs to exactly one key.
  std::vector<KeyEvent> keys;
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t at = 0; at < input.size();) {
    KeyEvent ev;
    const size_t n = decode_key(table, input.substr(at), true, ev);
    FUZZ_CHECK(n >= 1 && n <= input.size() - at,
               "decode_key took " + std::to_string(n) + " bytes at " + std::to_string(at));
    keys.push_back(ev);
    spans.emplace_back(at, n);
    at += n;
  }

  // A printable ASCII character that is not part of a sequence is its key.
  for (size_t k = 0; k < spans.size(); ++k) {
    const auto [at, n] = spans[k];
    const uint8_t c = static_cast<uint8_t>(input[at]);
    if (n == 1 && c >= 0x20 && c < 0x7F) {
      FUZZ_CHECK(keys[k].code == key_code_for_char(c), "key of character " + std::to_string(c));
    }
  }

  // The same bytes cut into chunks that follow without a pause.
  std::vector<InputChunk> chunks;
  size_t from = 0;
  for (unsigned char c : cuts) {
    const size_t to = std::min(input.size(), from + c % 8);
    chunks.push_back({0, input.substr(from, to - from)});
    from = to;
  }
  chunks.push_back({0, input.substr(from)});
  const std::vector<KeyEvent> chunked = decode_input(table, chunks, kEscapeTimeoutMs);
  FUZZ_CHECK(chunked.size() == keys.size(), "chunked input gave " + std::to_string(chunked.size()) +
                                                " keys, all at once " +
                                                std::to_string(keys.size()));
  for (size_t k = 0; k < keys.size(); ++k) {
    FUZZ_CHECK(same(chunked[k], keys[k]), "chunked key " + std::to_string(k) + " differs");
  }

  // A pause after each chunk: still no byte lost or invented, only split keys.
  for (InputChunk& c : chunks) c.delay_ms = kEscapeTimeoutMs;
  size_t bytes = 0;
  for (const InputChunk& c : chunks) bytes += c.bytes.size();
  const std::vector<KeyEvent> paused = decode_input(table, chunks, kEscapeTimeoutMs);
  FUZZ_CHECK(paused.size() <= bytes, "more keys than bytes");
  FUZZ_CHECK(bytes == 0 || !paused.empty(), "bytes without a key");
  return 0;
}
