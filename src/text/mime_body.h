// MIME bodies decoded into the Shift-JIS text the viewer shows, without any
// I/O: the caller hands over one article's bytes as the text file reader
// gives them (from its first header line to before the delimiter line that
// ends it; lines end LF, CRs already dropped).
//
// Data model: an article is a tree of parts. A multipart part holds child
// parts between its boundary lines; a message/rfc822 part holds a whole
// article. The text of the chosen text parts is decoded (transfer encoding,
// then charset) into Shift-JIS; HTML becomes plain text; every other part is
// one attachment line and an entry of MimeBody::attachments, numbered from 1
// in the order the lines appear.
//
// Files: mime_body.cpp (header fields, parameters, the tree, transfer
// decodings), charsets.cpp (charsets into Shift-JIS), html_text.cpp (HTML as
// text).
#ifndef RIKKAN_TEXT_MIME_BODY_H
#define RIKKAN_TEXT_MIME_BODY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rikkan {

// Bounds that keep memory and time in proportion on hostile input. Where a
// bound cuts something, the text says so in a kMimeCutMark line.
struct MimeLimits {
  int max_depth = 16;                   // nested multipart and message parts
  size_t max_parts = 1000;              // parts looked at in one article
  size_t max_text = 4u << 20;           // bytes of decoded text held
  size_t max_html = 2u << 20;           // bytes of one HTML part converted
  size_t max_header_lines = 1000;       // lines of one part header read
  size_t max_header_bytes = 64u << 10;  // bytes of one part header read
  size_t max_name = 200;                // bytes of an attachment name shown
};

// Starts every line that says where the text was cut ("[以下省略: ...]").
extern const char* const kMimeCutMark;

enum class TransferEncoding { kIdentity, kBase64, kQuotedPrintable };

// One part that is not shown as text: what the save command offers.
struct MimeAttachment {
  int number = 0;         // as in its attachment line, from 1
  std::string name_sjis;  // decoded name for the screen: Shift-JIS, no control byte; may be empty
  std::string
      name_utf8;     // decoded name in UTF-8 as the mail gave it; may be empty or hold anything
  std::string type;  // "application/pdf", letters in small case
  size_t size = 0;   // decoded bytes
  // The part's body as it stands in the article (still encoded).
  size_t body_begin = 0, body_end = 0;
  TransferEncoding encoding = TransferEncoding::kIdentity;
};

struct MimeOptions {
  // The attachment lines and the lines of nested messages' headers; off for
  // a reply, which quotes the chosen text alone.
  bool attachment_lines = true;
  MimeLimits limits;
};

struct MimeBody {
  // Shift-JIS, lines ending LF; no control byte other than TAB and LF, and
  // every double-byte character whole.
  std::string text;
  std::vector<MimeAttachment> attachments;
  bool cut = false;  // a bound was reached (the text says where)
};

// The body of the article (header included in article) as text.
MimeBody decode_mime_body(std::string_view article, const MimeOptions& options = {});

// True when the article's text differs from its own bytes: a MIME structure,
// a transfer encoding, a charset other than Shift-JIS or ASCII, or (with no
// charset) ISO-2022-JP escapes or UTF-8 in the body. A caller may show the
// raw bytes of every other article.
bool mime_body_differs(std::string_view article);

// True when the article's whole text (as decode_mime_body gives it with the
// default options) is *utf8, the decoded bytes of its one text/plain part in
// UTF-8 and base64, each converted (text_to_sjis) and cleaned, and short
// enough that no bound cuts it: a search may look for its needle in those
// bytes before it pays for the conversion.
bool plain_utf8_base64_text(std::string_view article, std::string* utf8);

// The decoded bytes of one attachment of the same article.
std::string decode_attachment(std::string_view article, const MimeAttachment& part);

// ---- Transfer decodings.

// base64: white space skipped, decoding ended at the padding; *broken set on
// any other byte outside the alphabet, *cut when more than max bytes would
// come out (max are given). Vector instructions where the processor has
// them.
std::string decode_base64(std::string_view s, size_t max, bool* broken, bool* cut);
// The same bytes and flags without vector instructions.
std::string decode_base64_portable(std::string_view s, size_t max, bool* broken, bool* cut);

// ---- Header fields.

// True when a field name (or the line it begins) begins "Content-", in
// either letter case: the fields the MIME structure is read from.
bool is_content_field(std::string_view name);

// The value of a field given as its line and continuation lines (LF between
// them, a final LF allowed): the line breaks of its folds removed, leading
// white space of the value dropped.
std::string unfold_header_field(std::string_view field);
// The unfolded value of the first field of that name (letter case ignored) in
// a header block (the article's start; it ends at the first empty line), or
// nothing; found tells whether there was one.
std::string find_header_field(std::string_view header, std::string_view name,
                              bool* found = nullptr);

// ---- Charsets and HTML.

// Bytes in the named charset (letter case ignored; aliases such as "sjis",
// "x-sjis", "utf8" accepted) appended as Shift-JIS; a character with no
// Shift-JIS form becomes the geta mark. False, out unchanged, when the
// charset is unknown or the bytes are malformed in it or hold a C1 control.
// C0 controls are kept.
bool charset_to_sjis(std::string_view charset, std::string_view bytes, std::string& out);
// True when the charset is one charset_to_sjis converts.
bool is_known_charset(std::string_view charset);
// True for the names of Shift-JIS (code page 932), the mail system's own.
bool is_shift_jis_charset(std::string_view charset);

// HTML (already in Shift-JIS) as plain text: tags dropped, block ends as line
// breaks, style and script contents dropped, entities decoded, a link's
// address after its text. At most max_in bytes of html are read; *cut tells
// whether there were more.
std::string html_to_text(std::string_view html, size_t max_in, bool* cut);

}  // namespace rikkan

#endif
