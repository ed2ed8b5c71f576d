/*
 * Plays keyboard and display in memory: typed keys queue in script_, and text output collects as
 * UTF-8 in strings. Each queued key carries an ahead flag. read_key takes the front key whatever
 * its flag, while poll_key and discard_typeahead take keys from the front only as long as they are
 * flagged ahead.
 */
#include <stdexcept>

#include "console/console.h"
#include "text/text.h"

namespace rikkan {

void HeadlessBackend::type(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) type(k);
}

void HeadlessBackend::type(uint16_t key) {
  script_.push_back({key_event_for_code(key), false});
}

void HeadlessBackend::type_text(const char* utf8) {
  const std::string text(utf8);
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // The first byte gives the length, so E3 81 82 is taken as three bytes; a stray continuation
    // byte counts as one, which keeps the loop moving.
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > text.size()) len = text.size() - i;
    KeyEvent ev;
    if (len == 1 && c < 0x80) {
      ev = key_event_for_code(key_code_for_char(c));
    } else {
      const std::string sjis = utf8_to_sjis(text.substr(i, len));
      const auto* b = reinterpret_cast<const uint8_t*>(sjis.data());
      const bool two = sjis.size() == 2 && is_sjis_lead_byte(b[0]);
      // Only non-ASCII input gets here, so "?" means the conversion failed. A single byte below
      // 0xA1 is a character folded onto ASCII, such as the yen sign onto the backslash, and counts
      // as unmappable too.
      if (sjis == "?" || sjis.empty() || (sjis.size() == 1 && b[0] < 0xA1) || sjis.size() > 2) {
        ev.unmappable = true;
      } else {
        ev.sjis[0] = b[0];
        ev.sjis[1] = two ? b[1] : 0;
        ev.sjis_len = two ? 2 : 1;
        // A half-width katakana is a key of its own; a double-byte character
        // is no key at all outside a text field.
        ev.code = two ? kKeyNone : b[0];
      }
    }
    script_.push_back({ev, false});
    i += len;
  }
}

void HeadlessBackend::type_ahead(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) script_.push_back({key_event_for_code(k), true});
}

void HeadlessBackend::plain_text(const char* sjis, size_t n) {
  plain_ += sjis_to_utf8(sjis, n);
}

void HeadlessBackend::stream_text(int fd, const char* sjis) {
  (fd == 2 ? err_ : out_) += sjis_to_utf8(sjis);
}

void HeadlessBackend::discard_typeahead() {
  while (!script_.empty() && script_.front().ahead) script_.pop_front();
}

KeyEvent HeadlessBackend::read_key() {
  if (script_.empty())
    throw std::runtime_error("the key script ran out while the program waits for a key");
  KeyEvent ev = script_.front().key;
  script_.pop_front();
  return ev;
}

bool HeadlessBackend::poll_key(KeyEvent& ev) {
  if (script_.empty() || !script_.front().ahead) return false;
  ev = script_.front().key;
  script_.pop_front();
  return true;
}

}  // namespace rikkan
