// Terminal input to key codes: a pure decoder, so that every sequence a
// terminal may send is tested as a table.
//
// A key is one byte (a character or a control key), a UTF-8 character, or an
// escape sequence: the terminal's own key strings (from terminfo) first, then
// the common xterm, rxvt and Linux console forms. A lone Esc is told from the
// start of a sequence by time: when nothing follows it within the escape
// timeout it is the Esc key.
#ifndef RIKKAN_CONSOLE_KEYS_H
#define RIKKAN_CONSOLE_KEYS_H

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace rikkan {

constexpr int kEscapeTimeoutMs = 25;
constexpr uint16_t kKeyInsert = 0x3800;
constexpr uint16_t kKeyTab = 0x0F09;

// A terminal's key string and the code it stands for.
struct KeySequence {
  std::string bytes;
  uint16_t code;
};

// The terminfo capabilities of the keys the program knows, with their codes.
struct KeyCapability {
  const char* name;
  uint16_t code;
};
extern const KeyCapability kKeyCapabilities[];
extern const size_t kKeyCapabilityCount;

// Decodes the key at the front of input into out and returns the number of
// bytes it took; 0 when input is empty, or when it is the start of a longer
// sequence and more may still come (complete = false). With complete = true
// whatever is there is decoded (a lone ESC is the Esc key).
size_t decode_key(const std::vector<KeySequence>& table, const std::string& input, bool complete,
                  KeyEvent& out);

// Input as it arrives: each chunk comes delay_ms after the one before.
struct InputChunk {
  int delay_ms;
  std::string bytes;
};
// The keys a reader with the given escape timeout gets from the chunks.
std::vector<KeyEvent> decode_input(const std::vector<KeySequence>& table,
                                   const std::vector<InputChunk>& chunks, int escape_timeout_ms);

}  // namespace rikkan

#endif
