// The decoder of encoded words: no control byte that the line did not hold
// already, never longer than 3/2 of the line, a line without "=?" unchanged,
// and well-formed Shift-JIS put into a B or a Q word coming back byte for
// byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>

#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;

namespace {

bool is_control(uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

std::array<size_t, 0x80> control_counts(const std::string& s) {
  std::array<size_t, 0x80> n{};
  for (char c : s) {
    if (is_control(static_cast<uint8_t>(c))) ++n[static_cast<uint8_t>(c)];
  }
  return n;
}

std::string encode_q(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b == ' ') {
      out += '_';
    } else if (b > 0x20 && b < 0x7F && b != '=' && b != '?' && b != '_') {
      out += c;
    } else {
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Printable ASCII and kana: with whole double-byte characters, what a
// Shift_JIS word may hold.
bool is_word_single(uint8_t b) {
  return (b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b <= 0xDF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::split_parts(data, size, 2);
  const std::string& line = parts[0];

  const std::string out = decode_encoded_words(line);
  const std::string what = "\"" + fuzz::escaped(line) + "\" gave \"" + fuzz::escaped(out) + "\"";
  FUZZ_CHECK(out.size() * 2 <= line.size() * 3, what + ": longer than 3/2 of the line");
  const auto in_controls = control_counts(line), out_controls = control_counts(out);
  for (size_t c = 0; c < in_controls.size(); ++c) {
    FUZZ_CHECK(out_controls[c] <= in_controls[c],
               what + ": control byte " + std::to_string(c) + " decoded");
  }
  if (line.find("=?") == std::string::npos) FUZZ_CHECK(out == line, what + ": changed");

  const std::string c_line = line.substr(0, strnlen(line.c_str(), line.size()));
  std::string storage;
  FUZZ_CHECK(header_text(c_line.c_str(), false, storage) == c_line.c_str(),
             "decoded with MIME_HEADERS 0");
  FUZZ_CHECK(header_text(c_line.c_str(), true, storage) == decode_encoded_words(c_line),
             what + ": header_text differs");

  // Shift-JIS in either encoding comes back as it was, the text around too.
  const std::string sjis = fuzz::clean_sjis(parts[1], is_word_single);
  for (const std::string& word : {"=?Shift_JIS?B?" + fuzz::encode_base64(sjis) + "?=",
                                  "=?cp932?q?" + encode_q(sjis) + "?="}) {
    FUZZ_CHECK(decode_encoded_words("a " + word + " b") == "a " + sjis + " b",
               "\"" + fuzz::escaped(word) + "\" did not give back \"" + fuzz::escaped(sjis) + "\"");
  }
  return 0;
}
