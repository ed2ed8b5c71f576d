// Code page 932 and UTF-8: the iconv descriptor, and the tables of every
// character, made from iconv at build time.
#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "text/text.h"

namespace rikkan {

Converter::Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

Converter::~Converter() {
  if (ok()) iconv_close(cd_);
}

bool Converter::convert(const char* in, size_t n, std::string& out) {
  out.clear();
  if (!ok()) return false;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t left = n;
  char buffer[256];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd_, &src, &left, &dst, &room);
    out.append(buffer, dst);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
  }
  char* dst = buffer;
  size_t room = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &dst, &room);
  out.append(buffer, dst);
  return true;
}

namespace {

// CP932 as iconv converts it: tables made from iconv when the program is
// built (cp932_tables), so that showing text never needs iconv at run time.
// Both directions agree with it code for code, one-way mappings included.
constexpr int kLeadCount = 60;    // 0x81-0x9F, 0xE0-0xFC
constexpr int kTrailCount = 189;  // 0x40-0xFC
constexpr uint16_t kNoSjis = 0xFFFF;

namespace cp932 {
struct SjisOf {
  uint16_t code_point;
  uint16_t code;
};
#include "cp932_tables.inc"
}  // namespace cp932

int lead_slot(uint8_t lead) {
  return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + (0x9F - 0x81 + 1);
}

class Cp932ToUtf8 {
 public:
  Cp932ToUtf8() {
    for (int b = 0; b < 256; ++b) {
      set(single_[b], cp932::kSingle[b]);
      slots_[b] =
          is_sjis_lead_byte(static_cast<uint8_t>(b)) ? static_cast<uint8_t>(lead_slot(b)) : kNoSlot;
    }
    for (int lead = 0; lead < kLeadCount; ++lead) {
      for (int trail = 0; trail < kTrailCount; ++trail) {
        set(pairs_[lead][trail], cp932::kPairs[lead][trail]);
      }
      // 0x7F is no trail byte: found_pair takes it as a pair without a character.
      pairs_[lead][0x7F - 0x40] = Entry();
    }
  }

  struct Entry {
    char utf8[3];
    uint8_t len = 0;
  };

  // Empty when the code has no character that may be shown.
  std::string_view single(uint8_t b) const { return view(single_[b]); }
  std::string_view pair(uint8_t lead, uint8_t trail) const {
    if (!is_sjis_lead_byte(lead) || trail < 0x40 || trail > 0xFC) return {};
    return view(pairs_[lead_slot(lead)][trail - 0x40]);
  }
  static_assert(sizeof(Entry) == 4, "an entry is copied as 4 bytes");
  // The same as the entries themselves, 4 bytes each (len 0: none), for a
  // lead and a trail byte that are ones.
  const Entry& single_entry(uint8_t b) const { return single_[b]; }
  const Entry& pair_entry(uint8_t lead, uint8_t trail) const {
    return pairs_[lead_slot(lead)][trail - 0x40];
  }
  // The entry of two bytes that may be a pair, in one lookup; null when the
  // first is no lead byte or the second is out of the trail bytes' range.
  const Entry* found_pair(uint8_t lead, uint8_t trail) const {
    const uint8_t slot = slots_[lead];
    const unsigned t = trail - 0x40u;
    return slot == kNoSlot || t >= kTrailCount ? nullptr : &pairs_[slot][t];
  }

 private:
  // packed: length << 24 | the UTF-8 bytes, first byte highest.
  static void set(Entry& e, uint32_t packed) {
    e.len = static_cast<uint8_t>(packed >> 24);
    for (int i = 0; i < e.len; ++i) e.utf8[i] = static_cast<char>(packed >> (16 - 8 * i));
  }
  static std::string_view view(const Entry& e) { return std::string_view(e.utf8, e.len); }

  static constexpr uint8_t kNoSlot = 0xFF;
  Entry single_[256];
  uint8_t slots_[256];  // a lead byte's row of pairs_, kNoSlot for the others
  Entry pairs_[kLeadCount][kTrailCount];
};

class Utf8ToCp932 {
 public:
  Utf8ToCp932() : sjis_(new uint16_t[0x10000]) {
    std::fill(sjis_.get(), sjis_.get() + 0x10000, kNoSjis);
    for (const cp932::SjisOf& m : cp932::kToSjis) sjis_[m.code_point] = m.code;
  }

  // The code (one byte, or lead << 8 | trail) or kNoSjis.
  uint16_t code(uint32_t cp) const { return cp < 0x10000 ? sjis_[cp] : kNoSjis; }

 private:
  std::unique_ptr<uint16_t[]> sjis_;
};

// Built on first use; read-only afterwards.
const Cp932ToUtf8& to_utf8_table() {
  static const Cp932ToUtf8 table;
  return table;
}
const Utf8ToCp932& to_sjis_table() {
  static const Utf8ToCp932 table;
  return table;
}

}  // namespace

std::string_view sjis_char_to_utf8(const uint8_t* bytes, int n) {
  return n == 2 ? to_utf8_table().pair(bytes[0], bytes[1]) : to_utf8_table().single(bytes[0]);
}

namespace {

// Copies the printable ASCII that s (n bytes) begins with to out, a block at
// a time, and returns how many bytes it took: *whole when it is a whole
// block (16 bytes, or 8 near the end), else the bytes before the first one
// that is not printable. Nothing when fewer than 8 bytes are left.
size_t copy_printable(const uint8_t* s, size_t n, char* out, bool* whole) {
#if defined(__SSE2__)
  // As signed bytes, the printable ones are above 0x1F and below 0x7F (the
  // high bytes are below zero).
  if (n >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    const unsigned odd = ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu;
    *whole = odd == 0;
    return odd == 0 ? 16 : static_cast<size_t>(__builtin_ctz(odd));
  }
#endif
  if (n < 8) return 0;
  // A byte is flagged when it has the high bit, is below 0x20 (adding 0x60
  // leaves it clear) or is 0x7F (adding 1 sets it). No carry reaches the
  // first flagged byte, so the bytes before it are copied as they are.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t x;
  memcpy(&x, s, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);  // the first byte the lowest, as carries need
#endif
  const uint64_t odd = (x | ~(x + 0x6060606060606060u) | (x + 0x0101010101010101u)) & kHigh;
  memcpy(out, s, 8);
  *whole = odd == 0;
  return odd == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(odd)) / 8;
}

}  // namespace

void append_sjis_text_as_utf8(std::string& out, const char* sjis, size_t n, const bool keep[256],
                              std::string_view narrow, std::string_view wide) {
  const Cp932ToUtf8& table = to_utf8_table();
  // Gathered on the stack and appended a chunk at a time.
  char buf[512];
  size_t len = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(sjis);
  for (size_t i = 0; i < n;) {
    // Room for sixteen plain bytes, or fifteen and a character of 4.
    if (len > sizeof buf - 20) {
      out.append(buf, len);
      len = 0;
    }
    bool whole = false;
    const size_t plain = copy_printable(b + i, n - i, buf + len, &whole);
    len += plain;
    i += plain;
    if (whole) continue;
    if (keep[b[i]] || (b[i] >= 0x20 && b[i] < 0x7F)) {
      buf[len++] = static_cast<char>(b[i++]);
      continue;
    }
    // A run of double-byte characters, an entry each, while there is room.
    const size_t run_from = i;
    while (i + 1 < n && len <= sizeof buf - 4) {
      const auto* e = table.found_pair(b[i], b[i + 1]);
      if (e == nullptr || e->len == 0 || keep[b[i]]) break;
      memcpy(buf + len, e, 4);
      len += e->len;
      i += 2;
    }
    if (i != run_from) continue;
    const bool is_pair = is_sjis_lead_byte(b[i]) && i + 1 < n && is_sjis_trail_byte(b[i + 1]);
    const auto& e = is_pair ? table.pair_entry(b[i], b[i + 1]) : table.single_entry(b[i]);
    i += is_pair ? 2 : 1;
    if (e.len > 0) {
      memcpy(buf + len, &e, 4);  // the bytes and what follows them, counted by len
      len += e.len;
      continue;
    }
    for (const char c : (is_pair ? wide : narrow).substr(0, 3)) buf[len++] = c;
  }
  out.append(buf, len);
}

int utf8_char_to_sjis(const char* utf8, size_t n, char out[2]) {
  uint32_t cp;
  if (!utf8_decode(utf8, n, &cp)) return 0;
  return code_point_to_sjis(cp, out);
}

int code_point_to_sjis(uint32_t cp, char out[2]) {
  const uint16_t code = to_sjis_table().code(cp);
  if (code == kNoSjis) return 0;
  if (code < 0x100) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  out[0] = static_cast<char>(code >> 8);
  out[1] = static_cast<char>(code & 0xFF);
  return 2;
}

void Converter::append_utf8(std::string_view utf8, const char* no_form, std::string& out) {
  if (ok()) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(utf8.data());
  size_t left = utf8.size();
  char chunk[256];
  while (left > 0) {
    char* dst = chunk;
    size_t room = sizeof chunk;
    const size_t r = ok() ? iconv(cd_, &in, &left, &dst, &room) : static_cast<size_t>(-1);
    out.append(chunk, dst);
    if (r == static_cast<size_t>(-1) && (!ok() || errno != E2BIG)) {
      // One character that has no form here: skipped whole.
      const size_t skip = std::min(utf8_length(static_cast<uint8_t>(*in)), left);
      if (!ok() && skip == 1 && static_cast<uint8_t>(*in) < 0x80) {
        out += *in;
      } else {
        out += no_form;
      }
      in += skip;
      left -= skip;
    }
  }
}

void append_utf8_as_sjis(std::string_view utf8, const char* no_form, std::string& out) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t len = std::min(utf8_length(static_cast<uint8_t>(utf8[i])), utf8.size() - i);
    char sjis[2];
    const int n = utf8_char_to_sjis(utf8.data() + i, len, sjis);
    if (n > 0) {
      out.append(sjis, static_cast<size_t>(n));
    } else {
      out += no_form;
    }
    i += len;
  }
}

}  // namespace rikkan
