// Encoded words of header lines ("=?charset?B?...?=", "=?charset?Q?...?=")
// decoded into Shift-JIS.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/mime_body.h"
#include "text/text.h"

namespace rikkan {

namespace {

// kOther: a charset of the body decoder's (Big5, KOI8-R, windows-1252, ...), by name.
enum class Charset { kIso2022Jp, kUtf8, kShiftJis, kEucJp, kAscii, kLatin1, kOther };

struct CharsetName {
  const char* name;
  Charset charset;
};

const CharsetName kCharsets[] = {
    {"ISO-2022-JP", Charset::kIso2022Jp}, {"UTF-8", Charset::kUtf8},
    {"Shift_JIS", Charset::kShiftJis},    {"CP932", Charset::kShiftJis},
    {"Windows-31J", Charset::kShiftJis},  {"EUC-JP", Charset::kEucJp},
    {"US-ASCII", Charset::kAscii},        {"ISO-8859-1", Charset::kLatin1},
};

constexpr std::string_view kWordOpen = "=?";
constexpr char kEscape = 0x1B;
constexpr uint8_t kEucKana = 0x8E;      // EUC-JP: a half-width katakana follows
constexpr uint8_t kEucJisX0212 = 0x8F;  // EUC-JP: a JIS X 0212 character follows

enum class Outcome { kNotAWord, kRaw, kDecoded };

bool is_control(uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Missing padding is accepted (mailers drop it); a stray '=' or a character
// outside the alphabet is not.
bool decode_b(std::string_view text, std::string& out) {
  size_t n = text.size();
  size_t pad = 0;
  while (n > 0 && text[n - 1] == '=' && pad < 2) --n, ++pad;
  if (n % 4 == 1 || (pad > 0 && text.size() % 4 != 0)) return false;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return true;
}

bool decode_q(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      if (i + 2 >= text.size()) return false;
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

bool find_charset(std::string_view name, Charset* charset) {
  // An RFC 2231 language ("UTF-8*ja") does not change the charset.
  const std::string bare(name.substr(0, name.find('*')));
  for (const CharsetName& c : kCharsets) {
    if (equals_nocase(bare.c_str(), c.name)) {
      *charset = c.charset;
      return true;
    }
  }
  if (!is_known_charset(bare)) return false;
  *charset = Charset::kOther;
  return true;
}

void append_jis_as_sjis(uint8_t j1, uint8_t j2, std::string& out) {
  uint8_t s1 = static_cast<uint8_t>(((j1 - 0x21) >> 1) + 0x81);
  if (s1 > 0x9F) s1 = static_cast<uint8_t>(s1 + 0x40);
  const uint8_t s2 = static_cast<uint8_t>((j1 & 1) ? j2 + 0x1F + (j2 >= 0x60 ? 1 : 0) : j2 + 0x7E);
  out += static_cast<char>(s1);
  out += static_cast<char>(s2);
}

bool is_jis_byte(uint8_t b) {
  return b >= 0x21 && b <= 0x7E;
}
bool is_euc_byte(uint8_t b) {
  return b >= 0xA1 && b <= 0xFE;
}

bool iso2022jp_to_sjis(std::string_view in, std::string& out) {
  enum class Set { kAscii, kKanji, kKana } set = Set::kAscii;
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (b == kEscape) {
      const std::string_view seq = in.substr(i + 1, 2);
      if (seq == "(B" || seq == "(J") {
        set = Set::kAscii;
      } else if (seq == "$B" || seq == "$@") {
        set = Set::kKanji;
      } else if (seq == "(I") {
        set = Set::kKana;
      } else {
        return false;
      }
      i += 3;
    } else if (b >= 0x80) {
      return false;
    } else if (set == Set::kKanji) {
      if (i + 1 >= in.size() || !is_jis_byte(b) || !is_jis_byte(static_cast<uint8_t>(in[i + 1])))
        return false;
      append_jis_as_sjis(b, static_cast<uint8_t>(in[i + 1]), out);
      i += 2;
    } else if (set == Set::kKana) {
      if (b < 0x21 || b > 0x5F) return false;
      out += static_cast<char>(b + 0x80);
      ++i;
    } else {
      out += static_cast<char>(b);
      ++i;
    }
  }
  return true;
}

bool eucjp_to_sjis(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    const auto next = [&](size_t k) {
      return i + k < in.size() ? static_cast<uint8_t>(in[i + k]) : uint8_t{0};
    };
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (b == kEucKana) {
      if (next(1) < 0xA1 || next(1) > 0xDF) return false;
      out += static_cast<char>(next(1));
      i += 2;
    } else if (b == kEucJisX0212) {
      // JIS X 0212 has no Shift-JIS form.
      if (!is_euc_byte(next(1)) || !is_euc_byte(next(2))) return false;
      out += kNoSjisForm;
      i += 3;
    } else if (is_euc_byte(b) && is_euc_byte(next(1))) {
      append_jis_as_sjis(b & 0x7F, next(1) & 0x7F, out);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool check_sjis(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (is_sjis_lead_byte(b)) {
      if (i + 1 >= in.size() || !is_sjis_trail_byte(static_cast<uint8_t>(in[i + 1]))) return false;
      ++i;
    } else if (b >= 0x80 && !(b >= 0xA1 && b <= 0xDF)) {
      return false;
    }
  }
  out.append(in);
  return true;
}

// Well-formed UTF-8 without C0 or C1 controls or DEL: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_clean_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_length(static_cast<uint8_t>(s[i]));
    uint32_t cp;
    if (i + len > s.size() || !utf8_decode(s.data() + i, len, &cp)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    i += len;
  }
  return true;
}

bool latin1_to_sjis(std::string_view in, std::string& out) {
  std::string utf8;
  for (char c : in) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  if (!is_clean_utf8(utf8)) return false;
  append_utf8_as_sjis(utf8, kNoSjisForm, out);
  return true;
}

bool to_sjis(Charset charset, const std::string& name, std::string_view bytes, std::string& out) {
  switch (charset) {
    case Charset::kOther:
      return charset_to_sjis(name, bytes, out);
    case Charset::kIso2022Jp:
      return iso2022jp_to_sjis(bytes, out);
    case Charset::kEucJp:
      return eucjp_to_sjis(bytes, out);
    case Charset::kShiftJis:
      return check_sjis(bytes, out);
    case Charset::kAscii:
      for (char c : bytes) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
      }
      out.append(bytes);
      return true;
    case Charset::kUtf8:
      if (!is_clean_utf8(bytes)) return false;
      append_utf8_as_sjis(bytes, kNoSjisForm, out);
      return true;
    case Charset::kLatin1:
      return latin1_to_sjis(bytes, out);
  }
  return false;
}

// An encoded word as read: kNotAWord when the text at its start is none,
// kRaw when its charset is unknown or its text is neither good B nor good Q,
// else kDecoded with the bytes its text stands for, not yet converted.
struct Word {
  Outcome outcome = Outcome::kNotAWord;
  size_t start = 0;
  size_t end = 0;  // after its "?="
  Charset charset = Charset::kAscii;
  std::string charset_name;  // for kOther
  std::string bytes;
};

Word read_word(std::string_view s, size_t at) {
  Word w;
  w.start = at;
  const auto is_word_char = [](char c) { return c > ' ' && c < 0x7F && c != '?'; };
  size_t i = at + kWordOpen.size();
  const size_t charset_start = i;
  while (i < s.size() && is_word_char(s[i])) ++i;
  if (i == charset_start || i + 2 >= s.size() || s[i] != '?' || s[i + 2] != '?') return w;
  const std::string_view charset_name = s.substr(charset_start, i - charset_start);
  const char encoding = s[i + 1];
  i += 3;
  const size_t text_start = i;
  while (i < s.size() && is_word_char(s[i])) ++i;
  if (i + 1 >= s.size() || s[i] != '?' || s[i + 1] != '=') return w;
  const std::string_view text = s.substr(text_start, i - text_start);
  w.end = i + 2;
  w.outcome = Outcome::kRaw;
  bool decoded = false;
  if (encoding == 'B' || encoding == 'b') {
    decoded = decode_b(text, w.bytes);
  } else if (encoding == 'Q' || encoding == 'q') {
    decoded = decode_q(text, w.bytes);
  }
  if (decoded && find_charset(charset_name, &w.charset)) {
    w.outcome = Outcome::kDecoded;
    if (w.charset == Charset::kOther)
      w.charset_name = std::string(charset_name.substr(0, charset_name.find('*')));
  }
  return w;
}

// False when the bytes are malformed in the charset or would give a control
// character. Shift-JIS trail bytes are never below 0x40 nor 0x7F, so a byte
// test finds every control character.
bool convert(const Word& word, std::string_view bytes, std::string& sjis) {
  sjis.clear();
  if (!to_sjis(word.charset, word.charset_name, bytes, sjis)) return false;
  for (char c : sjis) {
    if (is_control(static_cast<uint8_t>(c))) return false;
  }
  return true;
}

// What a run of encoded words becomes: each piece is one word, or several
// words of one charset converted together.
struct Piece {
  size_t start, end;  // in the line
  bool decoded;
  std::string sjis;
};

// Every word converts on its own as a rule. Some mailers split a character
// across two words of one charset, so words that fail alone are tried
// joined with their neighbours of the same charset.
std::vector<Piece> convert_run(const std::vector<Word>& run) {
  std::vector<Piece> pieces;
  for (size_t g = 0; g < run.size();) {
    size_t h = g + 1;
    while (h < run.size() && run[h].charset == run[g].charset &&
           equals_nocase(run[h].charset_name, run[g].charset_name)) {
      ++h;
    }
    std::vector<Piece> alone;
    bool all_decoded = true;
    for (size_t k = g; k < h; ++k) {
      Piece p{run[k].start, run[k].end, false, {}};
      p.decoded = convert(run[k], run[k].bytes, p.sjis);
      all_decoded = all_decoded && p.decoded;
      alone.push_back(std::move(p));
    }
    Piece joined{run[g].start, run[h - 1].end, false, {}};
    if (!all_decoded && h - g > 1) {
      std::string bytes;
      for (size_t k = g; k < h; ++k) bytes += run[k].bytes;
      joined.decoded = convert(run[g], bytes, joined.sjis);
    }
    if (joined.decoded) {
      pieces.push_back(std::move(joined));
    } else {
      for (Piece& p : alone) pieces.push_back(std::move(p));
    }
    g = h;
  }
  return pieces;
}

}  // namespace

std::string decode_encoded_words(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    const size_t at = line.find(kWordOpen, i);
    if (at == std::string_view::npos) {
      out.append(line.substr(i));
      break;
    }
    Word first = read_word(line, at);
    if (first.outcome == Outcome::kNotAWord) {
      out.append(line, i, at + 1 - i);
      i = at + 1;
      continue;
    }
    if (first.outcome == Outcome::kRaw) {
      out.append(line, i, first.end - i);
      i = first.end;
      continue;
    }
    // The words that follow with only white space between them.
    std::vector<Word> run;
    run.push_back(std::move(first));
    for (;;) {
      size_t k = run.back().end;
      while (k < line.size() && is_white(static_cast<uint8_t>(line[k]))) ++k;
      if (line.substr(k, kWordOpen.size()) != kWordOpen) break;
      Word next = read_word(line, k);
      if (next.outcome != Outcome::kDecoded) break;
      run.push_back(std::move(next));
    }
    size_t from = i;  // the text before the next piece
    bool after_decoded = false;
    for (const Piece& p : convert_run(run)) {
      // White space between two decoded words belongs to neither.
      if (!(after_decoded && p.decoded)) out.append(line, from, p.start - from);
      if (p.decoded) {
        out += p.sjis;
      } else {
        out.append(line, p.start, p.end - p.start);
      }
      after_decoded = p.decoded;
      from = p.end;
    }
    i = from;
  }
  return out;
}

const char* header_text(const char* line, bool decode, std::string& storage) {
  if (!decode || std::strstr(line, "=?") == nullptr) return line;
  storage = decode_encoded_words(line);
  return storage.c_str();
}

}  // namespace rikkan
