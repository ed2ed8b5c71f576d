// Shift-JIS aware searches and plain byte-string routines.
//
// Every text the program handles is Shift-JIS (code page 932): a character is
// one byte, or a lead byte (0x81-0x9F, 0xE0-0xFC) followed by a trail byte
// (0x40-0x7E, 0x80-0xFC). Strings are NUL-terminated byte arrays; lengths and
// indexes count bytes. A byte's class depends on every byte before it, so it
// is always found by scanning from the start of the string.
//
// Files: text.cpp (searches and byte strings), mime.cpp (encoded words of
// header lines, decoded into Shift-JIS), charset.cpp (code page 932 and
// UTF-8), utf8.cpp (UTF-8 forms of code points, shared with the build-time
// tool that makes the code page's tables); mime_body.h declares the MIME body
// decoder of the same folder.
//
// Uses nothing of the program: the bottom layer.
#ifndef RIKKAN_TEXT_TEXT_H
#define RIKKAN_TEXT_TEXT_H

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rikkan {

// Classes returned by sjis_char_kind.
constexpr int kSjisOutOfRange = -1;
constexpr int kSjisSingle = 0;
constexpr int kSjisLead = 1;
constexpr int kSjisTrail = 2;

inline bool is_sjis_lead_byte(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool is_sjis_trail_byte(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Class of the byte at index i of s, or kSjisOutOfRange when i < 0 or i >= strlen(s).
int sjis_char_kind(const char* s, long i);

// First (last) byte equal to c whose class is single-byte; nullptr when none.
// c is a byte below 0x80; the terminator is never found.
const char* sjis_strchr(const char* s, int c);
const char* sjis_strrchr(const char* s, int c);
inline char* sjis_strchr(char* s, int c) {
  return const_cast<char*>(sjis_strchr(static_cast<const char*>(s), c));
}
inline char* sjis_strrchr(char* s, int c) {
  return const_cast<char*>(sjis_strrchr(static_cast<const char*>(s), c));
}

// Copies src with its terminator; the areas may overlap.
void str_copy(char* dst, const char* src);
// Copies exactly n bytes (the caller guarantees they can be read) and writes a
// terminator at dst[n]; the areas may overlap.
void str_copy_n(char* dst, const char* src, size_t n);
void str_append(char* dst, const char* src);
// Appends the first min(strlen(src), n) bytes of src and a terminator.
void str_append_n(char* dst, const char* src, size_t n);
// At most max bytes of s, without the lead byte of a character the cut
// would split.
std::string sjis_cut(const std::string& s, size_t max);
// At most max bytes of s (up to its terminator), the lead byte of a character
// the cut would split shown as a space: what a printf precision would keep,
// without half a character.
std::string sjis_cut_spaced(const char* s, size_t max);
// Removes one trailing line feed, if there is one.
void cut_newline(char* s);
// Replaces every occurrence of pattern in b (capacity cap bytes, terminator
// included) by replacement, all or nothing. Returns the number of
// replacements, 0 when the pattern does not occur, or -1 when b was left
// unchanged for lack of room. Text a replacement inserted is not searched
// again. An empty pattern replaces nothing.
int str_replace_all(char* b, size_t cap, const char* pattern, const char* replacement);

// ASCII letter case ignored, over the length of prefix (the program's way of
// matching header names, keys and options).
bool starts_with_nocase(const char* s, const char* prefix);
bool equals_nocase(const char* a, const char* b);
inline bool equals_nocase(const std::string& a, const std::string& b) {
  return equals_nocase(a.c_str(), b.c_str());
}

// Value of a hexadecimal digit in either letter case; -1 for any other byte.
int hex_digit(char c);
// Value of a base64 digit ('A'-'Z', 'a'-'z', '0'-'9', '+', '/'); -1 for any
// other byte, the padding '=' too.
int base64_value(char c);

// Space, TAB, LF, VT, FF and CR; NUL is not white space.
inline bool is_white(uint8_t b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}
// The first byte at or after p that is not white space.
inline const char* skip_white(const char* p) {
  while (is_white(static_cast<uint8_t>(*p))) ++p;
  return p;
}

// A decoded character that has no Shift-JIS form: the geta mark, as the
// screen shows a double-byte code it has no character for.
constexpr const char* kNoSjisForm = "\x81\xAC";

// The line with its encoded words ("=?charset?B?text?=", "=?charset?Q?text?=")
// decoded into Shift-JIS. Charsets: ISO-2022-JP, UTF-8, Shift_JIS, CP932,
// Windows-31J, EUC-JP, US-ASCII, ISO-8859-1 and the others of
// charset_to_sjis (mime_body.h), letter case ignored, a language after '*'
// allowed. White space between two decoded words is dropped; all
// other text stays. A word with an unknown charset, a malformed one and one
// that would give a control character stay as they are, so nothing decoded
// is a control byte; but neighbouring words of one charset that fail alone
// are decoded together when that works (a character split between them). A word gives at most two
// bytes for each byte it decodes to, so the result is never longer than 3/2 of the line.
std::string decode_encoded_words(std::string_view line);
// line itself when decode is false or it holds no encoded word; otherwise
// storage, set to the decoded line.
const char* header_text(const char* line, bool decode, std::string& storage);

// ---- The Japanese charsets of mail into Shift-JIS (charsets.cpp), for
// bodies and encoded words alike. Each appends to out; false on a malformed
// byte, out then holding part of the text or none of it.

enum class Iso2022JpReading {
  // What Japanese mailers send besides the standard: half-width katakana by
  // SO and SI or as bytes 0xA1-0xDF, the JIS X 0212, JIS X 0213 and
  // ISO-2022-JP-2 escapes (a set with no Shift-JIS form gives the geta
  // mark), a line break leaving kanji.
  kAsMailersSend,
  // ESC ( B, ESC ( J, ESC $ B, ESC $ @ and ESC ( I only, 7-bit bytes only:
  // what an encoded word may hold, one holding anything else staying raw.
  kStrict,
};
bool iso2022jp_to_sjis(std::string_view in, Iso2022JpReading reading, std::string& out);
// JIS X 0212 characters (no Shift-JIS form) give the geta mark.
bool eucjp_to_sjis(std::string_view in, std::string& out);
// in itself when it is well-formed Shift-JIS (control bytes allowed).
bool append_checked_sjis(std::string_view in, std::string& out);

// ---- Code page 932 and UTF-8 (charset.cpp).

// One iconv conversion, reset before each use.
class Converter {
 public:
  Converter(const char* to, const char* from);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts all of in; false (out unspecified) when some byte has no form.
  bool convert(const char* in, size_t n, std::string& out);
  // Appends UTF-8 text converted as a whole; each character with no form
  // (or every non-ASCII one, when the conversion could not be opened)
  // becomes no_form.
  void append_utf8(std::string_view utf8, const char* no_form, std::string& out);

 private:
  iconv_t cd_;
};

// The tables below are CP932 as iconv converts it, built once on first use
// (safe from several threads) and read-only afterwards.
// Shift-JIS character (one or two bytes) to UTF-8; empty when it has none or
// its character must not be shown as it is (control bytes, private use).
std::string_view sjis_char_to_utf8(const uint8_t* bytes, int n);
// Shift-JIS text to UTF-8 appended to out, as sjis_char_to_utf8 gives each
// character, in one call for the whole text: printable ASCII and a byte b
// with keep[b] stay as they are, a character without a form becomes narrow
// (one byte) or wide (a pair), each at most 3 bytes.
void append_sjis_text_as_utf8(std::string& out, const char* sjis, size_t n, const bool keep[256],
                              std::string_view narrow, std::string_view wide);
// One UTF-8 character of exactly n bytes to Shift-JIS: the bytes written to
// out (1 or 2), or 0 when it is malformed or has no Shift-JIS form.
int utf8_char_to_sjis(const char* utf8, size_t n, char out[2]);
// The same for a code point.
int code_point_to_sjis(uint32_t cp, char out[2]);
// The code point of exactly one well-formed UTF-8 character of n bytes.
bool utf8_decode(const char* s, size_t n, uint32_t* cp);
std::string utf8_encode(uint32_t cp);
// First code point of a UTF-8 string (0 when empty or malformed).
uint32_t utf8_first(const std::string& s);
// Bytes of the UTF-8 character whose first byte is first (1 for a byte that
// begins none).
size_t utf8_length(uint8_t first);
// Appends UTF-8 text as Shift-JIS; a character that is malformed or has no
// Shift-JIS form becomes no_form.
void append_utf8_as_sjis(std::string_view utf8, const char* no_form, std::string& out);

}  // namespace rikkan

#endif
