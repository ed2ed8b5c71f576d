// The MIME tree of one article walked into the text the viewer shows: header
// fields and their parameters, boundaries, transfer decodings, the choice of
// an alternative, and the attachment lines.
#include "text/mime_body.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "text/text.h"

namespace rikkan {

const char* const kMimeCutMark = "[以下省略: ";

namespace {

constexpr const char* kCutText = "本文が長すぎます]";
constexpr const char* kCutDepth = "入れ子が深すぎます]";
constexpr const char* kCutParts = "パートが多すぎます]";
constexpr const char* kCutHtml = "HTMLが長すぎます]";
constexpr const char* kAttachmentLabel = "[添付 ";
constexpr const char* kNestedMessageLabel = "[転送メッセージ]";
constexpr size_t kMaxParamSegments = 100;     // RFC 2231 continuations of one parameter
constexpr size_t kMaxNestedFieldBytes = 400;  // of a nested message's Subject, From, Date line
constexpr uint8_t kEscape = 0x1B;

bool is_wsp(char c) {
  return c == ' ' || c == '\t';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_white(static_cast<uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_white(static_cast<uint8_t>(s.back()))) s.remove_suffix(1);
  return s;
}

// ---- Header fields.

struct Field {
  std::string name;   // small letters
  std::string value;  // unfolded, leading white space dropped
};

// One line of s from pos: [pos, end of line), and where the next one starts.
std::string_view line_at(std::string_view s, size_t pos, size_t* next) {
  const void* nl = memchr(s.data() + pos, '\n', s.size() - pos);
  const size_t end = nl ? static_cast<const char*>(nl) - s.data() : s.size();
  *next = nl ? end + 1 : s.size();
  return s.substr(pos, end - pos);
}

// Length of the field name of a line ("Name:" form), 0 when it has none.
size_t field_name_length(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':' ? i : 0;
}

// Reads the header of s (a part or article) from its start. Only the first
// lines and bytes the limits allow are kept, but the header is read to its
// end either way. In a part (not top), a first line that is no field means
// the part has no header. Returns where the body starts. With content_only
// the fields whose names do not begin "Content-" are not kept (less to build
// for a caller that looks at no other).
size_t parse_header(std::string_view s, bool top, const MimeLimits& limits,
                    std::vector<Field>& fields, bool content_only = false) {
  size_t pos = 0, lines = 0, bytes = 0;
  bool keeping = true, in_field = false;
  while (pos < s.size()) {
    size_t next;
    const std::string_view line = line_at(s, pos, &next);
    if (line.empty()) return next;
    ++lines;
    bytes += line.size();
    if (lines > limits.max_header_lines || bytes > limits.max_header_bytes) keeping = false;
    if (is_wsp(line[0])) {
      if (in_field && keeping) fields.back().value += line;
    } else if (const size_t n = field_name_length(line)) {
      in_field = keeping && (!content_only || is_content_field(line.substr(0, n)));
      if (in_field) {
        std::string_view value = line.substr(n + 1);
        while (!value.empty() && is_wsp(value.front())) value.remove_prefix(1);
        fields.push_back({lower(line.substr(0, n)), std::string(value)});
      }
    } else if (!top && lines == 1) {
      return 0;
    } else {
      in_field = false;
    }
    pos = next;
  }
  return s.size();
}

const std::string* field_value(const std::vector<Field>& fields, const char* name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// ---- Parameters ("type/subtype; name=value; ...").

struct Param {
  std::string name;  // small letters, RFC 2231 section and '*' kept
  std::string value;
};

struct ContentValue {
  std::string value;  // small letters
  std::vector<Param> params;
};

// Skips white space and comments (nested, quoted pairs inside).
size_t skip_cfws(std::string_view s, size_t i) {
  for (;;) {
    while (i < s.size() && is_white(static_cast<uint8_t>(s[i]))) ++i;
    if (i >= s.size() || s[i] != '(') return i;
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '(') {
        ++depth;
      } else if (s[i] == ')' && --depth == 0) {
        ++i;
        break;
      }
    }
  }
}

ContentValue parse_content_value(std::string_view s) {
  ContentValue cv;
  size_t i = skip_cfws(s, 0);
  const size_t start = i;
  while (i < s.size() && s[i] != ';' && s[i] != '(') ++i;
  cv.value = lower(trim(s.substr(start, i - start)));
  while (i < s.size()) {
    while (i < s.size() && s[i] != ';') {
      if (s[i] == '(') {
        i = skip_cfws(s, i);
      } else {
        ++i;
      }
    }
    if (i >= s.size()) break;
    i = skip_cfws(s, i + 1);
    const size_t name_start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';' && !is_white(static_cast<uint8_t>(s[i]))) ++i;
    Param p;
    p.name = lower(s.substr(name_start, i - name_start));
    i = skip_cfws(s, i);
    if (i >= s.size() || s[i] != '=') continue;
    i = skip_cfws(s, i + 1);
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        p.value += s[i];
      }
      if (i < s.size()) ++i;
    } else {
      // Unquoted values with spaces in them are common; they run to the ';'.
      const size_t value_start = i;
      while (i < s.size() && s[i] != ';') ++i;
      p.value = std::string(trim(s.substr(value_start, i - value_start)));
    }
    if (!p.name.empty()) cv.params.push_back(std::move(p));
  }
  return cv;
}

const std::string* param(const ContentValue& cv, const char* name) {
  for (const Param& p : cv.params) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

// The byte of two hexadecimal digits at s[i], or -1.
int hex_pair(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return -1;
  const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const int v = s[i] == '%' ? hex_pair(s, i + 1) : -1;
    if (v >= 0) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A parameter value in the form RFC 2231 gives it (name*=charset'lang'text,
// or sections name*0*=, name*1=, ...): the charset and the bytes. False when
// the parameter has no such form.
bool extended_param(const ContentValue& cv, const std::string& name, std::string* charset,
                    std::string* bytes) {
  std::vector<const Param*> sections(kMaxParamSegments, nullptr);
  const Param* single = nullptr;
  bool any = false;
  for (const Param& p : cv.params) {
    if (p.name.compare(0, name.size(), name) != 0 || p.name.size() <= name.size() ||
        p.name[name.size()] != '*') {
      continue;
    }
    const std::string_view rest = std::string_view(p.name).substr(name.size() + 1);
    if (rest.empty()) {
      single = &p;
      any = true;
      continue;
    }
    size_t k = 0, n = 0;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9' && n < kMaxParamSegments) {
      n = n * 10 + static_cast<size_t>(rest[k++] - '0');
    }
    if (k == 0 || n >= kMaxParamSegments || !(k == rest.size() || rest.substr(k) == "*")) continue;
    if (sections[n] == nullptr) sections[n] = &p;
    any = true;
  }
  if (!any) return false;
  charset->clear();
  bytes->clear();
  const auto take = [&](const Param& p, bool first) {
    const bool encoded = p.name.back() == '*';
    std::string_view v = p.value;
    if (encoded && first) {
      const size_t q1 = v.find('\'');
      const size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        *charset = std::string(v.substr(0, q1));
        v = v.substr(q2 + 1);
      }
    }
    *bytes += encoded ? percent_decode(v) : std::string(v);
  };
  if (single != nullptr) {
    take(*single, true);
    return true;
  }
  for (size_t n = 0; n < sections.size() && sections[n] != nullptr; ++n) take(*sections[n], n == 0);
  return true;
}

// ---- Text into Shift-JIS.

bool holds_jis_escape(std::string_view s) {
  for (size_t i = s.find(static_cast<char>(kEscape)); i != std::string_view::npos;
       i = s.find(static_cast<char>(kEscape), i + 1)) {
    if (i + 1 < s.size() && (s[i + 1] == '$' || s[i + 1] == '(')) return true;
  }
  return false;
}

bool is_utf8_with_non_ascii(std::string_view s) {
  bool non_ascii = false;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_length(b);
    uint32_t cp;
    if (i + len > s.size() || !utf8_decode(s.data() + i, len, &cp)) return false;
    non_ascii = true;
    i += len;
  }
  return non_ascii;
}

// What append_clean_sjis does with a byte.
struct CleanClasses {
  enum Class : uint8_t { kOther, kText, kLead, kCr };
  uint8_t of[256];
  CleanClasses() {
    for (int c = 0; c < 256; ++c) {
      const auto b = static_cast<uint8_t>(c);
      if (b == '\r') {
        of[c] = kCr;
      } else if (b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b <= 0xDF)) {
        of[c] = kText;
      } else {
        of[c] = is_sjis_lead_byte(b) ? kLead : kOther;
      }
    }
  }
};

// The text's bytes as Shift-JIS for the screen: CR LF and a lone CR become
// LF; every other control byte but TAB, and every byte that begins no
// Shift-JIS character, becomes the geta mark.
void append_clean_sjis(std::string_view s, std::string& out) {
  // A byte gives at most the two of the geta mark; the buffer is not
  // cleared first.
  const std::unique_ptr<char[]> buffer(new char[2 * s.size() + 1]);
  char* const start = buffer.get();
  char* w = start;
  static const CleanClasses table;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    switch (table.of[b]) {
      case CleanClasses::kText:
        *w++ = static_cast<char>(b);
        continue;
      case CleanClasses::kLead:
        if (i + 1 < s.size() && is_sjis_trail_byte(static_cast<uint8_t>(s[i + 1]))) {
          *w++ = s[i];
          *w++ = s[++i];
          continue;
        }
        break;
      case CleanClasses::kCr:
        if (i + 1 < s.size() && s[i + 1] == '\n') continue;
        *w++ = '\n';
        continue;
      default:
        break;
    }
    *w++ = kNoSjisForm[0];
    *w++ = kNoSjisForm[1];
  }
  out.append(start, static_cast<size_t>(w - start));
}

// Bytes in the declared charset (empty: none) as Shift-JIS. A charset that is
// unknown or does not fit the bytes is replaced by what the bytes show:
// ISO-2022-JP escapes, UTF-8, else Shift-JIS, the mail system's own.
std::string text_to_sjis(std::string_view bytes, std::string_view charset) {
  std::string converted;
  if (!charset.empty() && charset_to_sjis(charset, bytes, converted)) {
  } else if (holds_jis_escape(bytes) && charset_to_sjis("iso-2022-jp", bytes, converted)) {
  } else if (is_utf8_with_non_ascii(bytes) && charset_to_sjis("utf-8", bytes, converted)) {
  } else {
    converted.assign(bytes);
  }
  std::string out;
  out.reserve(converted.size());
  append_clean_sjis(converted, out);
  return out;
}

// A header value for the screen: encoded words decoded, the rest as text.
std::string header_value_sjis(std::string_view value) {
  return text_to_sjis(decode_encoded_words(value), "shift_jis");
}

// ---- Transfer decodings.

TransferEncoding encoding_of(const std::vector<Field>& fields) {
  const std::string* cte = field_value(fields, "content-transfer-encoding");
  if (cte == nullptr) return TransferEncoding::kIdentity;
  const std::string v = parse_content_value(*cte).value;
  if (v == "base64") return TransferEncoding::kBase64;
  if (v == "quoted-printable") return TransferEncoding::kQuotedPrintable;
  return TransferEncoding::kIdentity;
}

struct Base64Values {
  int8_t value[256];
  Base64Values() {
    for (int c = 0; c < 256; ++c)
      value[c] = static_cast<int8_t>(base64_value(static_cast<uint8_t>(c)));
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
// Runs of 32 digits, each as 24 bytes (but 32 written), while the bytes fit
// in room: whole groups of four digits up to the first byte that is none, and
// on after it when it is white space that ends them; the bytes taken, *made
// the bytes written. Each digit's value comes from a table of its low four
// bits, checked against one of its high four bits, and the values are then
// packed.
__attribute__((target("avx2"))) size_t decode_base64_runs(const uint8_t* in, size_t n, char* out,
                                                          size_t room, size_t* made) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_shuffle =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                       9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  size_t i = 0, o = 0;
  while (i + 32 <= n && o + 24 <= room) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(s, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    // The digits before the first other byte, in whole groups of four.
    size_t digits = 32;
    if (!_mm256_testz_si256(lo, hi)) {
      const auto bad = ~static_cast<uint32_t>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256())));
      digits = static_cast<size_t>(__builtin_ctz(bad)) / 4 * 4;
      if (digits == 0) break;
    }
    const __m256i eq_2f = _mm256_cmpeq_epi8(s, mask_2f);
    s = _mm256_add_epi8(s, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles)));
    // Four 6-bit values into 24 bits in each 32-bit lane, then the lanes' bytes in order.
    const __m256i pairs = _mm256_maddubs_epi16(s, _mm256_set1_epi32(0x01400140));
    __m256i bytes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    bytes = _mm256_shuffle_epi8(bytes, pack_shuffle);
    bytes = _mm256_permutevar8x32_epi32(bytes, pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
    i += digits;
    o += digits / 4 * 3;
    if (digits < 32) {
      // A line's end goes as the portable loop takes it; anything else is left to it.
      if (!is_white(in[i])) break;
      ++i;
    }
  }
  *made = o;
  return i;
}
#endif

// The output of decode_base64 is written 32 bytes at a time: so much room
// beyond its end.
constexpr size_t kBase64Slack = 8;

std::string decode_base64_with(std::string_view s, size_t max, bool* broken, bool* cut,
                               bool vector) {
  static const Base64Values table;
  // Four digits give three bytes, so the output is never longer.
  const size_t room = std::min(max, s.size() / 4 * 3 + 3);
  std::string out(room + kBase64Slack, '\0');
  size_t o = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    // Whole groups of four digits, the usual run of a line, at once.
    if (count == 0) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (vector) {
        size_t made = 0;
        i += decode_base64_runs(p + i, n - i, &out[o], room - o, &made);
        o += made;
      }
#else
      (void)vector;
#endif
      // Through locals: a store of a char could change anything else.
      char* const w = &out[0];
      const int8_t* const value = table.value;
      size_t wi = o, ri = i;
      while (ri + 4 <= n && wi + 3 <= room) {
        const int a = value[p[ri]], b = value[p[ri + 1]], c = value[p[ri + 2]],
                  d = value[p[ri + 3]];
        if ((a | b | c | d) < 0) break;
        const uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                           static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
        w[wi] = static_cast<char>(v >> 16);
        w[wi + 1] = static_cast<char>(v >> 8 & 0xFF);
        w[wi + 2] = static_cast<char>(v & 0xFF);
        wi += 3;
        ri += 4;
      }
      o = wi;
      i = ri;
      if (i >= n) break;
    }
    const auto c = p[i];
    const int v = table.value[c];
    if (v < 0) {
      if (c == '=') break;
      if (!is_white(c)) *broken = true;
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (o >= max) {
        *cut = true;
        break;
      }
      out[o++] = static_cast<char>((bits >> count) & 0xFF);
    }
  }
  out.resize(o);
  return out;
}

struct Base64Digits {
  uint8_t is_digit[256] = {};
  Base64Digits() {
    for (int c = 0; c < 256; ++c) is_digit[c] = base64_value(static_cast<char>(c)) >= 0;
  }
};

// Counted, not decoded: an attachment's size costs one pass over its bytes,
// a table look-up a byte.
size_t base64_size(std::string_view s) {
  static const Base64Digits table;
  const void* pad = memchr(s.data(), '=', s.size());
  const size_t n = pad ? static_cast<const char*>(pad) - s.data() : s.size();
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  // Comparisons rather than a table, in blocks whose counts fit 16 bits, so
  // that the compiler can count many bytes at once.
  size_t digits = 0;
  constexpr size_t kBlock = 4096;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint16_t count = 0;
    for (size_t j = i; j < i + kBlock; ++j) {
      const uint8_t c = b[j];
      count +=
          static_cast<uint16_t>((static_cast<uint8_t>((c | 0x20) - 'a') < 26) |
                                (static_cast<uint8_t>(c - '0') < 10) | (c == '+') | (c == '/'));
    }
    digits += count;
  }
  for (; i < n; ++i) digits += table.is_digit[b[i]];
  return digits / 4 * 3 + (digits % 4 > 1 ? digits % 4 - 1 : 0);
}

// Soft line breaks ('=' at a line's end) join lines; white space at a line's
// end is the transport's, not the text's; an '=' without two hexadecimal
// digits stays as it is.
// Out is a std::string, or a ByteCount for a size without the bytes.
template <typename Out>
void decode_qp_into(std::string_view s, size_t max, bool* cut, Out& out) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next;
    std::string_view line = line_at(s, pos, &next);
    const bool had_newline = next > pos + line.size();
    while (!line.empty() && is_wsp(line.back())) line.remove_suffix(1);
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '=') {
        if (i + 1 == line.size()) {
          soft = true;
          break;
        }
        const int v = hex_pair(line, i + 1);
        if (v >= 0) {
          out += static_cast<char>(v);
          i += 2;
          continue;
        }
      }
      out += line[i];
    }
    if (had_newline && !soft) out += '\n';
    if (out.size() >= max) {
      *cut = next < s.size();
      out.resize(std::min(out.size(), max));
      break;
    }
    pos = next;
  }
}

struct ByteCount {
  size_t n = 0;
  void operator+=(char) { ++n; }
  size_t size() const { return n; }
  void resize(size_t k) { n = k; }
};

std::string decode_qp(std::string_view s, size_t max, bool* cut) {
  std::string out;
  out.reserve(std::min(max, s.size()));
  decode_qp_into(s, max, cut, out);
  return out;
}

// ---- Boundaries.

// Where the first line after pos (a line feed at or after pos ends the line
// before it) starts with dash, which starts with '-'; npos when none does.
// A '-' is rare in encoded text, so the search skips from one to the next.
size_t next_line_starting(std::string_view body, size_t pos, const std::string& dash) {
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  for (const char* p = begin + pos + 1; p < end;) {
    const void* hit = memchr(p, '-', static_cast<size_t>(end - p));
    if (hit == nullptr) return std::string_view::npos;
    const char* q = static_cast<const char*>(hit);
    if (q[-1] == '\n' && static_cast<size_t>(end - q) >= dash.size() &&
        memcmp(q, dash.data(), dash.size()) == 0) {
      return static_cast<size_t>(q - begin);
    }
    p = q + 1;
  }
  return std::string_view::npos;
}

// The parts between the delimiter lines of boundary in body; empty when
// there is no delimiter line. A missing close delimiter ends the last part
// at the body's end.
std::vector<std::string_view> split_parts(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  const std::string dash = "--" + boundary;
  size_t part_start = std::string_view::npos;
  size_t pos = 0;
  while (pos < body.size()) {
    // The next line that starts with the delimiter.
    size_t at;
    if (pos == 0 && body.compare(0, dash.size(), dash) == 0) {
      at = 0;
    } else {
      at = next_line_starting(body, pos, dash);
      if (at == std::string_view::npos) break;
    }
    size_t next;
    const std::string_view line = line_at(body, at, &next);
    std::string_view rest = line.substr(dash.size());
    const bool close = rest.substr(0, 2) == "--";
    if (close) rest.remove_prefix(2);
    if (!trim(rest).empty()) {
      pos = at + 1;
      continue;
    }
    if (part_start != std::string_view::npos) {
      // The line break before a delimiter belongs to the delimiter.
      const size_t end = at > part_start ? at - 1 : at;
      parts.push_back(body.substr(part_start, end - part_start));
    }
    if (close) return parts;
    part_start = next;
    pos = next;
  }
  if (part_start != std::string_view::npos) parts.push_back(body.substr(part_start));
  return parts;
}

// ---- The walk.

struct PartInfo {
  std::vector<Field> fields;
  ContentValue type;
  ContentValue disposition;
  std::string_view body;
  size_t body_offset = 0;  // of body in the article
  TransferEncoding encoding = TransferEncoding::kIdentity;
};

PartInfo read_part(std::string_view article, std::string_view part, bool top,
                   const char* default_type, const MimeLimits& limits, bool content_only = false) {
  PartInfo p;
  const size_t body_start = parse_header(part, top, limits, p.fields, content_only);
  p.body = part.substr(body_start);
  p.body_offset = static_cast<size_t>(p.body.data() - article.data());
  const std::string* type = field_value(p.fields, "content-type");
  if (type != nullptr) p.type = parse_content_value(*type);
  // A type without its '/' is no type (RFC 2045 says: then text/plain).
  if (p.type.value.find('/') == std::string::npos) p.type.value = default_type;
  if (const std::string* d = field_value(p.fields, "content-disposition")) {
    p.disposition = parse_content_value(*d);
  }
  p.encoding = encoding_of(p.fields);
  return p;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

std::string sjis_to_utf8(std::string_view sjis) {
  std::string out;
  for (size_t i = 0; i < sjis.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(sjis.data() + i);
    const int n = is_sjis_lead_byte(b[0]) && i + 1 < sjis.size() ? 2 : 1;
    const std::string_view u = sjis_char_to_utf8(b, n);
    out += u.empty() ? std::string_view("_") : u;
    i += static_cast<size_t>(n);
  }
  return out;
}

void clean_utf8_name(std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<uint8_t>(name[i]);
    const size_t len = std::min(utf8_length(b), name.size() - i);
    uint32_t cp = 0;
    if (!utf8_decode(name.data() + i, len, &cp) || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      out += '_';
      i += len == 0 ? 1 : (utf8_decode(name.data() + i, len, &cp) ? len : 1);
      continue;
    }
    out.append(name, i, len);
    i += len;
  }
  name = std::move(out);
}

// The name of a part in both forms: from filename or name, RFC 2231 first.
void part_name(const PartInfo& p, size_t max, MimeAttachment& a) {
  std::string charset, bytes;
  if (extended_param(p.disposition, "filename", &charset, &bytes) ||
      extended_param(p.type, "name", &charset, &bytes)) {
    a.name_sjis = text_to_sjis(bytes, charset);
    const bool ascii = std::none_of(bytes.begin(), bytes.end(),
                                    [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    const bool utf8 = ascii || ((charset.empty() || equals_nocase(lower(charset), "utf-8")) &&
                                is_utf8_with_non_ascii(bytes));
    if (utf8) {
      a.name_utf8 = bytes;
    } else {
      a.name_utf8 = sjis_to_utf8(a.name_sjis);
    }
  } else {
    const std::string* plain = param(p.disposition, "filename");
    if (plain == nullptr) plain = param(p.type, "name");
    if (plain == nullptr) return;
    if (plain->find("=?") != std::string::npos) {
      a.name_sjis = header_value_sjis(*plain);
      a.name_utf8 = sjis_to_utf8(a.name_sjis);
    } else {
      a.name_sjis = text_to_sjis(*plain, "");
      a.name_utf8 = is_utf8_with_non_ascii(*plain) ? *plain : sjis_to_utf8(a.name_sjis);
    }
  }
  // A name is one line of the attachment list.
  for (char& c : a.name_sjis) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  a.name_sjis = sjis_cut(a.name_sjis, max);
  clean_utf8_name(a.name_utf8);
}

size_t decoded_size(std::string_view body, TransferEncoding e) {
  bool cut = false;
  switch (e) {
    case TransferEncoding::kBase64:
      return base64_size(body);
    case TransferEncoding::kQuotedPrintable: {
      ByteCount count;
      decode_qp_into(body, static_cast<size_t>(-1), &cut, count);
      return count.size();
    }
    case TransferEncoding::kIdentity:
      break;
  }
  return body.size();
}

std::string size_text(size_t n) {
  char buf[32];
  if (n < 1024) {
    snprintf(buf, sizeof buf, "%zu B", n);
  } else if (n < 1024 * 1024) {
    snprintf(buf, sizeof buf, "%zu KB", (n + 1023) / 1024);
  } else {
    const size_t tenths = (n * 10 + (1u << 19)) >> 20;
    snprintf(buf, sizeof buf, "%zu.%zu MB", tenths / 10, tenths % 10);
  }
  return buf;
}

// How an alternative's part is liked: plain text best, then a structure
// (which may hold plain text), then HTML.
int alternative_rank(const PartInfo& p) {
  if (p.type.value == "text/plain") return 3;
  if (starts_with(p.type.value, "multipart/")) return 2;
  if (p.type.value == "text/html") return 1;
  return 0;
}

class Walker {
 public:
  Walker(std::string_view article, const MimeOptions& options, MimeBody& result)
      : article_(article), options_(options), limits_(options.limits), r_(result) {}

  void walk(std::string_view part, bool top, int depth, const char* default_type) {
    if (stopped_) return;
    if (++parts_ > limits_.max_parts) {
      stop(kCutParts);
      return;
    }
    const PartInfo p = read_part(article_, part, top, default_type, limits_);
    walk_info(p, depth);
  }

 private:
  void walk_info(const PartInfo& p, int depth) {
    const std::string& type = p.type.value;
    if (starts_with(type, "multipart/")) {
      walk_multipart(p, depth);
    } else if (type == "message/rfc822" || type == "message/global" || type == "message/news") {
      if (depth + 1 > limits_.max_depth) {
        mark(kCutDepth);
        return;
      }
      walk_message(p, depth);
    } else if (is_shown_text(p)) {
      show_text(p);
    } else {
      attachment(p);
    }
  }

  bool is_shown_text(const PartInfo& p) {
    const std::string& type = p.type.value;
    if (!starts_with(type, "text/")) return false;
    if (p.disposition.value == "attachment") return false;
    if (type == "text/plain" || type == "text/html" || type == "text/enriched") return true;
    MimeAttachment probe;
    part_name(p, limits_.max_name, probe);
    return probe.name_sjis.empty();
  }

  void walk_multipart(const PartInfo& p, int depth) {
    const std::string* boundary = param(p.type, "boundary");
    std::vector<std::string_view> parts;
    if (boundary != nullptr && !boundary->empty()) parts = split_parts(p.body, *boundary);
    if (parts.empty()) {
      // No delimiter line: the body as it stands is all there is to show.
      PartInfo plain = p;
      plain.type = ContentValue{"text/plain", {}};
      show_text(plain);
      return;
    }
    if (depth + 1 > limits_.max_depth) {
      mark(kCutDepth);
      return;
    }
    const std::string& type = p.type.value;
    const char* child_default = type == "multipart/digest" ? "message/rfc822" : "text/plain";
    if (type == "multipart/alternative") {
      const PartInfo* best = nullptr;
      std::vector<PartInfo> infos;
      for (std::string_view part : parts) {
        if (++parts_ > limits_.max_parts) {
          stop(kCutParts);
          return;
        }
        infos.push_back(read_part(article_, part, false, child_default, limits_));
      }
      for (const PartInfo& info : infos) {
        if (trim(info.body).empty() && info.fields.empty()) continue;
        if (best == nullptr || alternative_rank(info) > alternative_rank(*best)) best = &info;
      }
      if (best != nullptr) walk_info(*best, depth + 1);
      return;
    }
    for (std::string_view part : parts) {
      // Repeated delimiters give parts with nothing in them.
      if (trim(part).empty()) continue;
      walk(part, false, depth + 1, child_default);
      if (stopped_) return;
    }
  }

  void walk_message(const PartInfo& p, int depth) {
    if (++parts_ > limits_.max_parts) {
      stop(kCutParts);
      return;
    }
    const PartInfo inner = read_part(article_, p.body, true, "text/plain", limits_);
    if (options_.attachment_lines) {
      std::string lines;
      if (!r_.text.empty()) lines += '\n';
      lines += kNestedMessageLabel;
      lines += '\n';
      for (const char* name : {"subject", "from", "date"}) {
        const std::string* v = field_value(inner.fields, name);
        if (v == nullptr) continue;
        static const char* const kLabels[] = {"Subject: ", "From: ", "Date: "};
        const char* label = kLabels[name[0] == 's' ? 0 : name[0] == 'f' ? 1 : 2];
        std::string value = header_value_sjis(*v);
        for (char& c : value) {
          if (c == '\t' || c == '\n') c = ' ';
        }
        lines += label + sjis_cut(value, kMaxNestedFieldBytes) + "\n";
      }
      lines += '\n';
      append(lines);
    }
    walk_info(inner, depth + 1);
  }

  std::string_view charset_of(const PartInfo& p, std::string_view text) {
    const std::string* cs = param(p.type, "charset");
    if (cs != nullptr) return *cs;
    if (p.type.value != "text/html") return {};
    // An HTML part may name its charset in a meta element.
    const std::string_view head = text.substr(0, 2048);
    const std::string low = lower(head);
    const size_t at = low.find("charset=");
    if (at == std::string::npos) return {};
    size_t i = at + 8;
    while (i < low.size() && (low[i] == '"' || low[i] == '\'')) ++i;
    size_t j = i;
    while (j < low.size() && (isalnum(static_cast<unsigned char>(low[j])) || low[j] == '-' ||
                              low[j] == '_' || low[j] == '.' || low[j] == ':')) {
      ++j;
    }
    meta_charset_ = std::string(head.substr(i, j - i));
    return meta_charset_;
  }

  void show_text(const PartInfo& p) {
    if (stopped_) return;
    const size_t room = limits_.max_text > r_.text.size() ? limits_.max_text - r_.text.size() : 0;
    bool broken = false, cut = false;
    std::string decoded;
    std::string_view bytes = p.body;
    switch (p.encoding) {
      case TransferEncoding::kBase64:
        decoded = decode_base64(p.body, room, &broken, &cut);
        // A part that is not base64 after all is shown as it stands.
        if (broken) {
          cut = false;
          bytes = p.body.substr(0, room);
          cut = p.body.size() > room;
        } else {
          bytes = decoded;
        }
        break;
      case TransferEncoding::kQuotedPrintable:
        decoded = decode_qp(p.body, room, &cut);
        bytes = decoded;
        break;
      case TransferEncoding::kIdentity:
        if (bytes.size() > room) {
          bytes = bytes.substr(0, room);
          cut = true;
        }
        break;
    }
    if (cut) {
      // Cut at a line's end, so that no character of any charset is split.
      const size_t nl = bytes.rfind('\n');
      if (nl != std::string_view::npos) bytes = bytes.substr(0, nl + 1);
    }
    std::string text = text_to_sjis(bytes, charset_of(p, bytes));
    if (p.type.value == "text/html") {
      bool html_cut = false;
      text = html_to_text(text, limits_.max_html, &html_cut);
      std::string clean;
      append_clean_sjis(text, clean);
      text = std::move(clean);
      if (html_cut && !cut) {
        append_paragraph(text);
        mark(kCutHtml);
        return;
      }
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    append_paragraph(text);
    if (cut) stop(kCutText);
  }

  // A text part after text before it is set off by an empty line.
  void append_paragraph(const std::string& text) {
    if (!r_.text.empty() && !text.empty()) {
      if (r_.text.back() != '\n') r_.text += '\n';
      if (r_.text.size() < 2 || r_.text[r_.text.size() - 2] != '\n') r_.text += '\n';
    }
    append(text);
  }

  void attachment(const PartInfo& p) {
    MimeAttachment a;
    a.number = static_cast<int>(r_.attachments.size()) + 1;
    part_name(p, limits_.max_name, a);
    a.type = sjis_cut(text_to_sjis(p.type.value, ""), limits_.max_name);
    a.encoding = p.encoding;
    a.body_begin = p.body_offset;
    a.body_end = p.body_offset + p.body.size();
    a.size = decoded_size(p.body, p.encoding);
    if (options_.attachment_lines) {
      std::string line = kAttachmentLabel + std::to_string(a.number) + "] ";
      if (!a.name_sjis.empty()) line += a.name_sjis + " ";
      line += "(" + a.type + ", " + size_text(a.size) + ")\n";
      if (!r_.text.empty() && r_.text.back() != '\n') r_.text += '\n';
      append(line);
    }
    r_.attachments.push_back(std::move(a));
  }

  // Appends within the bound on decoded text.
  void append(std::string_view text) {
    if (stopped_) return;
    const size_t room = limits_.max_text > r_.text.size() ? limits_.max_text - r_.text.size() : 0;
    if (text.size() <= room) {
      r_.text += text;
      return;
    }
    std::string part = sjis_cut(std::string(text.substr(0, room + 1)), room);
    r_.text += part;
    stop(kCutText);
  }

  // The line that says where and why the text was cut.
  void mark(const char* why) {
    if (!r_.text.empty() && r_.text.back() != '\n') r_.text += '\n';
    r_.text += kMimeCutMark;
    r_.text += why;
    r_.text += '\n';
    r_.cut = true;
  }
  void stop(const char* why) {
    if (stopped_) return;
    mark(why);
    stopped_ = true;
  }

  std::string_view article_;
  const MimeOptions& options_;
  const MimeLimits& limits_;
  MimeBody& r_;
  size_t parts_ = 0;
  bool stopped_ = false;
  std::string meta_charset_;
};

}  // namespace

std::string decode_base64(std::string_view s, size_t max, bool* broken, bool* cut) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#else
  constexpr bool avx2 = false;
#endif
  return decode_base64_with(s, max, broken, cut, avx2);
}

std::string decode_base64_portable(std::string_view s, size_t max, bool* broken, bool* cut) {
  return decode_base64_with(s, max, broken, cut, false);
}

MimeBody decode_mime_body(std::string_view article, const MimeOptions& options) {
  MimeBody result;
  Walker(article, options, result).walk(article, true, 0, "text/plain");
  return result;
}

bool mime_body_differs(std::string_view article) {
  std::vector<Field> fields;
  MimeLimits limits;
  const size_t body_start = parse_header(article, true, limits, fields, true);
  const std::string_view body = article.substr(body_start);
  if (encoding_of(fields) != TransferEncoding::kIdentity) return true;
  const std::string* type = field_value(fields, "content-type");
  std::string charset;
  if (type != nullptr) {
    const ContentValue cv = parse_content_value(*type);
    if (!starts_with(cv.value, "text/") && cv.value.find('/') != std::string::npos) return true;
    if (cv.value == "text/html") return true;
    if (const std::string* cs = param(cv, "charset")) charset = *cs;
  }
  if (!charset.empty() && !is_shift_jis_charset(charset)) {
    // ASCII that holds only ASCII reads the same.
    const bool ascii = equals_nocase(std::string(trim(charset)), std::string("us-ascii"));
    if (!ascii) return true;
    if (std::any_of(body.begin(), body.end(),
                    [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
      return true;
    return holds_jis_escape(body);
  }
  return holds_jis_escape(body) || (charset.empty() && is_utf8_with_non_ascii(body));
}

bool plain_utf8_base64_text(std::string_view article, std::string* utf8) {
  const MimeLimits limits;
  const PartInfo p = read_part(article, article, true, "text/plain", limits, true);
  if (p.type.value != "text/plain" || p.disposition.value == "attachment" ||
      p.encoding != TransferEncoding::kBase64) {
    return false;
  }
  const std::string* cs = param(p.type, "charset");
  if (cs == nullptr || !equals_nocase(*cs, std::string("utf-8"))) return false;
  bool broken = false, cut = false;
  *utf8 = decode_base64(p.body, limits.max_text, &broken, &cut);
  // Cleaning may make one byte two, and a cut text ends in a mark line.
  return !broken && !cut && utf8->size() < limits.max_text / 2;
}

std::string decode_attachment(std::string_view article, const MimeAttachment& part) {
  if (part.body_begin > part.body_end || part.body_end > article.size()) return {};
  const std::string_view body = article.substr(part.body_begin, part.body_end - part.body_begin);
  bool broken = false, cut = false;
  switch (part.encoding) {
    case TransferEncoding::kBase64:
      return decode_base64(body, static_cast<size_t>(-1), &broken, &cut);
    case TransferEncoding::kQuotedPrintable:
      return decode_qp(body, static_cast<size_t>(-1), &cut);
    case TransferEncoding::kIdentity:
      break;
  }
  return std::string(body);
}

std::string unfold_header_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\n' && (i + 1 == field.size() || is_wsp(field[i + 1]))) continue;
    out += field[i];
  }
  return out;
}

bool is_content_field(std::string_view name) {
  static constexpr char kContent[] = "content-";
  if (name.size() < sizeof kContent - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kContent; ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kContent[i]) return false;
  }
  return true;
}

std::string find_header_field(std::string_view header, std::string_view name, bool* found) {
  std::vector<Field> fields;
  MimeLimits limits;
  parse_header(header, true, limits, fields);
  const std::string* value = field_value(fields, lower(name).c_str());
  if (found != nullptr) *found = value != nullptr;
  return value != nullptr ? *value : std::string();
}

}  // namespace rikkan
