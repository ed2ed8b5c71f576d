// The charsets of mail bodies into Shift-JIS: the Japanese ones by their own
// arithmetic, every other one through iconv into UTF-8 and then the code page
// 932 table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text/mime_body.h"
#include "text/text.h"

namespace rikkan {

namespace {

// Turns the bytes of a mail body in a named charset into Shift-JIS, or reports that it cannot.
// charset_to_sjis looks the name up in kCharsets, and the family found there picks the converter:
// JIS and EUC pairs are recomputed arithmetically, Shift-JIS is checked and copied, and the iconv
// charsets go to UTF-8 first and then share the UTF-8 path. The converters return false at
// malformed input, and some have by then appended part of the text, so charset_to_sjis hands them
// a string of its own. The one state kept between calls is the list of open iconv converters of
// the thread.
enum class Family { kIso2022Jp, kEucJp, kShiftJis, kUtf8, kAscii, kIconv };

struct CharsetName {
  const char* name;  // small letters
  Family family;
  // Null for the other families, so it may be read only after family is found to be kIconv.
  const char* iconv_name;  // for kIconv
};

// ISO-8859-1 is read as windows-1252, as mail clients do: its 0x80-0x9F
// bytes are the quotes and dashes that mailers label Latin-1.
const CharsetName kCharsets[] = {
    {"iso-2022-jp", Family::kIso2022Jp, nullptr},
    {"iso-2022-jp-1", Family::kIso2022Jp, nullptr},
    {"iso-2022-jp-2", Family::kIso2022Jp, nullptr},
    {"iso-2022-jp-3", Family::kIso2022Jp, nullptr},
    {"iso-2022-jp-ms", Family::kIso2022Jp, nullptr},
    {"csiso2022jp", Family::kIso2022Jp, nullptr},
    {"euc-jp", Family::kEucJp, nullptr},
    {"eucjp", Family::kEucJp, nullptr},
    {"x-euc-jp", Family::kEucJp, nullptr},
    {"cseucpkdfmtjapanese", Family::kEucJp, nullptr},
    {"shift_jis", Family::kShiftJis, nullptr},
    {"shift-jis", Family::kShiftJis, nullptr},
    {"sjis", Family::kShiftJis, nullptr},
    {"x-sjis", Family::kShiftJis, nullptr},
    {"cp932", Family::kShiftJis, nullptr},
    {"ms932", Family::kShiftJis, nullptr},
    {"windows-31j", Family::kShiftJis, nullptr},
    {"ms_kanji", Family::kShiftJis, nullptr},
    {"csshiftjis", Family::kShiftJis, nullptr},
    {"csWindows31J", Family::kShiftJis, nullptr},
    {"utf-8", Family::kUtf8, nullptr},
    {"utf8", Family::kUtf8, nullptr},
    {"us-ascii", Family::kAscii, nullptr},
    {"ascii", Family::kAscii, nullptr},
    {"ansi_x3.4-1968", Family::kAscii, nullptr},
    {"iso-8859-1", Family::kIconv, "CP1252"},
    {"iso8859-1", Family::kIconv, "CP1252"},
    {"latin1", Family::kIconv, "CP1252"},
    {"iso-8859-2", Family::kIconv, "ISO-8859-2"},
    {"iso-8859-3", Family::kIconv, "ISO-8859-3"},
    {"iso-8859-4", Family::kIconv, "ISO-8859-4"},
    {"iso-8859-5", Family::kIconv, "ISO-8859-5"},
    {"iso-8859-6", Family::kIconv, "ISO-8859-6"},
    {"iso-8859-7", Family::kIconv, "ISO-8859-7"},
    {"iso-8859-8", Family::kIconv, "ISO-8859-8"},
    {"iso-8859-9", Family::kIconv, "ISO-8859-9"},
    {"iso-8859-10", Family::kIconv, "ISO-8859-10"},
    {"iso-8859-11", Family::kIconv, "ISO-8859-11"},
    {"iso-8859-13", Family::kIconv, "ISO-8859-13"},
    {"iso-8859-14", Family::kIconv, "ISO-8859-14"},
    {"iso-8859-15", Family::kIconv, "ISO-8859-15"},
    {"koi8-r", Family::kIconv, "KOI8-R"},
    {"koi8-u", Family::kIconv, "KOI8-U"},
    {"big5", Family::kIconv, "BIG5"},
    {"big5-hkscs", Family::kIconv, "BIG5-HKSCS"},
    {"x-big5", Family::kIconv, "BIG5"},
    // GBK is a superset of GB2312 that mailers send under the older name.
    {"gb2312", Family::kIconv, "GBK"},
    {"euc-cn", Family::kIconv, "GBK"},
    {"x-gbk", Family::kIconv, "GBK"},
    {"gbk", Family::kIconv, "GBK"},
    {"cp936", Family::kIconv, "GBK"},
    {"gb18030", Family::kIconv, "GB18030"},
    // Likewise the Unified Hangul Code for EUC-KR.
    {"euc-kr", Family::kIconv, "CP949"},
    {"ks_c_5601-1987", Family::kIconv, "CP949"},
    {"cp949", Family::kIconv, "CP949"},
    {"windows-1250", Family::kIconv, "CP1250"},
    {"windows-1251", Family::kIconv, "CP1251"},
    {"windows-1252", Family::kIconv, "CP1252"},
    {"windows-1253", Family::kIconv, "CP1253"},
    {"windows-1254", Family::kIconv, "CP1254"},
    {"windows-1255", Family::kIconv, "CP1255"},
    {"windows-1256", Family::kIconv, "CP1256"},
    {"windows-1257", Family::kIconv, "CP1257"},
    {"windows-1258", Family::kIconv, "CP1258"},
    {"cp1250", Family::kIconv, "CP1250"},
    {"cp1251", Family::kIconv, "CP1251"},
    {"cp1252", Family::kIconv, "CP1252"},
};

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kShiftOut = 0x0E;  // ISO-2022-JP: half-width katakana follow
constexpr uint8_t kShiftIn = 0x0F;
constexpr uint8_t kEucKana = 0x8E;
constexpr uint8_t kEucJisX0212 = 0x8F;

// Returns an entry of the static table, so the pointer stays valid for the whole run; null means
// the charset is unknown.
const CharsetName* find_charset(std::string_view name) {
  // Quotes and an RFC 2231 language ("utf-8*ja") do not change the charset.
  while (!name.empty() && (name.front() == '"' || is_white(name.front()))) name.remove_prefix(1);
  // Cuts at a closing quote, a language mark or white space: "utf-8*ja" becomes utf-8. With none
  // of them present, find_first_of gives npos and the whole name stays.
  name = name.substr(0, name.find_first_of("*\" \t"));
  const std::string bare(name);
  for (const CharsetName& c : kCharsets) {
    if (equals_nocase(bare.c_str(), c.name)) return &c;
  }
  return nullptr;
}

// The 94 values that either byte of a 7-bit JIS pair may take; space and DEL lie just outside.
bool is_jis_byte(uint8_t b) {
  return b >= 0x21 && b <= 0x7E;
}
// The same 94 values with the high bit set, so masking with 0x7F gives a JIS byte.
bool is_euc_byte(uint8_t b) {
  return b >= 0xA1 && b <= 0xFE;
}

// Two JIS rows share one Shift-JIS lead byte: the odd row takes the lower trail bytes, the even
// row those from 0x9F up. For 0x24 0x22, the lead is (3 >> 1) + 0x81 = 0x82 and the trail, the row
// being even, 0x22 + 0x7E = 0xA0. Both arguments must have passed is_jis_byte or come from masked
// EUC bytes; nothing is checked here.
void append_jis_as_sjis(uint8_t j1, uint8_t j2, std::string& out) {
  uint8_t s1 = static_cast<uint8_t>(((j1 - 0x21) >> 1) + 0x81);
  // Leads jump from 0x9F to 0xE0, because the bytes between hold the half-width katakana: row 0x5F
  // gives 0xA0 and so 0xE0.
  if (s1 > 0x9F) s1 = static_cast<uint8_t>(s1 + 0x40);
  // The extra 1 in an odd row steps over 0x7F, which is no trail byte: 0x5F gives 0x7E, and 0x60
  // gives 0x80.
  const uint8_t s2 = static_cast<uint8_t>((j1 & 1) ? j2 + 0x1F + (j2 >= 0x60 ? 1 : 0) : j2 + 0x7E);
  out += static_cast<char>(s1);
  out += static_cast<char>(s2);
}

}  // namespace

// In either reading the JIS X 0208 rows beyond the standard's (NEC row 13,
// the IBM rows) are read as code page 932 has them.
bool iso2022jp_to_sjis(std::string_view in, Iso2022JpReading reading, std::string& out) {
  // Encoded words of headers are read strictly, bodies loosely. Strict takes the escapes for
  // ASCII, JIS Roman, the two JIS X 0208 editions and katakana; the further escapes, SO and SI,
  // the reset at a line end and raw katakana bytes below belong to the loose reading.
  const bool strict = reading == Iso2022JpReading::kStrict;
  // Text starts in ASCII without an escape. kNoForm is a two-byte set whose characters have no
  // Shift-JIS form; its pairs must still be read as pairs to stay in step.
  enum class Set { kAscii, kKanji, kKana, kNoForm } set = Set::kAscii;
  bool shifted = false;
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (b == kEscape) {
      // substr shortens at the end of the input, so an escape cut off there matches none of the
      // sequences and the conversion fails.
      const std::string_view seq = in.substr(i + 1, 3);
      const std::string_view two = seq.substr(0, 2);
      size_t len = 3;
      if (two == "(B" || two == "(J") {
        set = Set::kAscii;
      } else if (two == "$B" || two == "$@") {
        set = Set::kKanji;
      } else if (two == "(I") {
        set = Set::kKana;
      } else if (strict) {
        return false;
      } else if (two == "(H") {
        set = Set::kAscii;
      } else if (seq == "$(B" || seq == "$(Q" || seq == "$(O") {
        set = Set::kKanji;
        len = 4;
      } else if (seq == "$(D" || seq == "$(P" || two == "$A" || seq == "$(C") {
        // JIS X 0212, JIS X 0213 plane 2 and the other sets of ISO-2022-JP-2:
        // no Shift-JIS form.
        set = Set::kNoForm;
        // Of this group "$A" alone lacks the parenthesis, so it takes 3 bytes with the escape and
        // the others 4.
        len = seq[1] == '(' ? 4 : 3;
      } else if (two == ")I") {
        // G1 is katakana: what SO selects, the only set it may select here.
      } else if (two == ".A" || two == ".F") {
        // ISO-2022-JP-2 designates a G2 set for single shifts it rarely uses.
      } else {
        return false;
      }
      // A matched sequence lies wholly in the input, so i cannot pass its end.
      i += len;
      continue;
    }
    // The shift is kept apart from set, so that SI brings back whatever set the last escape chose.
    if (!strict && (b == kShiftOut || b == kShiftIn)) {
      shifted = b == kShiftOut;
      ++i;
      continue;
    }
    // A mailer may end a line without returning to ASCII; the reset keeps the next line from being
    // read as kanji pairs. It must come before the pair test, which refuses line ends.
    if (!strict && (b == '\n' || b == '\r')) {
      set = Set::kAscii;
      shifted = false;
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Raw half-width katakana has the same byte in Shift-JIS and is copied. This has to precede
    // the refusal of 8-bit bytes just below.
    if (!strict && b >= 0xA1 && b <= 0xDF) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b >= 0x80) return false;
    // SO outranks the designated set, even kanji. The 7-bit katakana 0x21-0x5F move up by 0x80 to
    // 0xA1-0xDF, as 0x31 to 0xB1.
    if (shifted || set == Set::kKana) {
      if (b < 0x21 || b > 0x5F) return false;
      out += static_cast<char>(b + 0x80);
      ++i;
    } else if (set == Set::kKanji || set == Set::kNoForm) {
      // A pair broken by the end of the input, a space or a control fails the whole conversion,
      // since the bytes after it could no longer be paired with certainty.
      if (i + 1 >= in.size() || !is_jis_byte(b) || !is_jis_byte(static_cast<uint8_t>(in[i + 1]))) {
        return false;
      }
      if (set == Set::kKanji) {
        append_jis_as_sjis(b, static_cast<uint8_t>(in[i + 1]), out);
      } else {
        out += kNoSjisForm;
      }
      i += 2;
    } else {
      out += static_cast<char>(b);
      ++i;
    }
  }
  return true;
}

// On false, out may already hold the characters before the bad one.
bool eucjp_to_sjis(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    // Past the end this gives 0, which lies in none of the ranges tested below, so a character cut
    // off by the end fails like a malformed one.
    const auto next = [&](size_t k) {
      return i + k < in.size() ? static_cast<uint8_t>(in[i + k]) : uint8_t{0};
    };
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (b == kEucKana) {
      // After 0x8E the second byte is already the Shift-JIS code of the half-width katakana, so
      // the prefix is just dropped.
      if (next(1) < 0xA1 || next(1) > 0xDF) return false;
      out += static_cast<char>(next(1));
      i += 2;
    } else if (b == kEucJisX0212) {
      if (!is_euc_byte(next(1)) || !is_euc_byte(next(2))) return false;
      out += kNoSjisForm;
      i += 3;
    } else if (is_euc_byte(b) && is_euc_byte(next(1))) {
      // Without the high bits an EUC pair is a JIS pair: 0xA4 0xA2 becomes 0x24 0x22 and then 0x82
      // 0xA0.
      append_jis_as_sjis(b & 0x7F, next(1) & 0x7F, out);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Checks the whole text before copying it, so out is unchanged on false. Only the byte structure
// is tested, not whether a pair is assigned to a character.
bool append_checked_sjis(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (is_sjis_lead_byte(b)) {
      if (i + 1 >= in.size() || !is_sjis_trail_byte(static_cast<uint8_t>(in[i + 1]))) return false;
      // Steps over the trail byte, which must not be judged as a character of its own.
      ++i;
    } else if (b >= 0x80 && !(b >= 0xA1 && b <= 0xDF)) {
      return false;
    }
  }
  out.append(in);
  return true;
}

namespace {

// Writes to a buffer and appends it at the end, so out is unchanged on false. A character without
// a Shift-JIS form becomes the two bytes of kNoSjisForm, except the zero width space and a later
// byte order mark, which are dropped.
bool utf8_to_sjis(std::string_view in, std::string& out) {
  // No character takes more bytes in Shift-JIS than in UTF-8; the buffer is
  // not cleared first.
  const std::unique_ptr<char[]> buffer(new char[in.size() + 1]);
  char* const sjis = buffer.get();
  char* w = sjis;
  size_t i = 0;
  // A byte order mark says nothing here.
  if (in.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < in.size()) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (b < 0x80) {
      *w++ = static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t len = utf8_length(b);
    uint32_t cp = 0;
    bool decoded = false;
    // Three bytes, the form of Japanese text, decoded here; the rest by
    // utf8_decode, with the same result.
    if (len == 3 && i + 2 < in.size()) {
      const auto b1 = static_cast<uint8_t>(in[i + 1]), b2 = static_cast<uint8_t>(in[i + 2]);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
        // For 0xE3 0x81 0x82 this is 0x3000 | 0x40 | 0x02 = 0x3042.
        cp = (b & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
        // Below 0x800 the three-byte form is overlong, and 0xD800-0xDFFF are surrogates; both go
        // on to the test by utf8_decode.
        decoded = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
      }
    }
    // C1 controls are no text in any charset of mail.
    if (!decoded && (i + len > in.size() || !utf8_decode(in.data() + i, len, &cp) || cp < 0xA0)) {
      return false;
    }
    char two[2];
    const int n = code_point_to_sjis(cp, two);
    if (n > 0) {
      *w++ = two[0];
      if (n == 2) *w++ = two[1];
    } else if (cp != 0xFEFF && cp != 0x200B) {
      *w++ = kNoSjisForm[0];
      *w++ = kNoSjisForm[1];
    }
    i += len;
  }
  out.append(sjis, static_cast<size_t>(w - sjis));
  return true;
}

// One descriptor a charset and thread: iconv keeps state in it.
Converter* converter_for(const char* iconv_name) {
  thread_local std::vector<std::pair<const char*, std::unique_ptr<Converter>>> open;
  for (auto& c : open) {
    // Pointers are compared, not letters: the names come from kCharsets and last as long as the
    // program. A name passed in from a temporary buffer would break this.
    if (c.first == iconv_name) return c.second.get();
  }
  open.emplace_back(iconv_name, std::make_unique<Converter>("UTF-8", iconv_name));
  // The converter lives on the heap, so the pointer survives growth of the vector. It belongs to
  // this thread and must not be handed to another.
  return open.back().second.get();
}

}  // namespace

// Also tells the decoder of encoded words which names it may pass on to charset_to_sjis.
bool is_known_charset(std::string_view charset) {
  return find_charset(charset) != nullptr;
}

bool is_shift_jis_charset(std::string_view charset) {
  const CharsetName* c = find_charset(charset);
  return c != nullptr && c->family == Family::kShiftJis;
}

// Appends to out on success and leaves it as it was on false, whether the name is unknown or the
// bytes are malformed.
bool charset_to_sjis(std::string_view charset, std::string_view bytes, std::string& out) {
  const CharsetName* c = find_charset(charset);
  if (c == nullptr) return false;
  std::string sjis;
  bool ok = false;
  switch (c->family) {
    case Family::kIso2022Jp:
      ok = iso2022jp_to_sjis(bytes, Iso2022JpReading::kAsMailersSend, sjis);
      break;
    case Family::kEucJp:
      ok = eucjp_to_sjis(bytes, sjis);
      break;
    case Family::kShiftJis:
      ok = append_checked_sjis(bytes, sjis);
      break;
    case Family::kUtf8:
      ok = utf8_to_sjis(bytes, sjis);
      break;
    case Family::kAscii:
      ok = std::none_of(bytes.begin(), bytes.end(),
                        [](char ch) { return static_cast<uint8_t>(ch) >= 0x80; });
      if (ok) sjis.assign(bytes);
      break;
    case Family::kIconv: {
      Converter* conv = converter_for(c->iconv_name);
      std::string utf8;
      // The order counts: the converter must have opened before it is used, and utf8 is read only
      // after convert has succeeded.
      ok =
          conv->ok() && conv->convert(bytes.data(), bytes.size(), utf8) && utf8_to_sjis(utf8, sjis);
      break;
    }
  }
  if (!ok) return false;
  out += sjis;
  return true;
}

}  // namespace rikkan
