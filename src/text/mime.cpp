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

enum class Outcome { kNotAWord, kRaw, kDecoded };

bool is_control(uint8_t b) {
  return b < 0x20 || b == 0x7F;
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
      return iso2022jp_to_sjis(bytes, Iso2022JpReading::kStrict, out);
    case Charset::kEucJp:
      return eucjp_to_sjis(bytes, out);
    case Charset::kShiftJis:
      return append_checked_sjis(bytes, out);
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
