// The MIME tree and body decoder: the text is screen text (TAB, LF,
// printable ASCII, half-width katakana, whole double-byte characters: no
// control byte, whatever the input held), bounded by the input (16 times
// its bytes and 1 KiB) and by the bound on text held; each attachment's range
// lies in the article and decodes to its listed size; and well-formed
// Shift-JIS put into a base64, a quoted-printable or a plain part comes back
// byte for byte beside whatever other parts the input makes.
#include "text/mime_body.h"

#include <string>

#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;

namespace {

constexpr size_t kGrowth = 16;
constexpr size_t kSlack = 1024;
constexpr const char* kBoundary = "=_fuzz_boundary_=";
constexpr size_t kBase64LineBytes = 57;  // 76 characters a line

bool is_screen_text(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b <= 0xDF)) continue;
    if (!is_sjis_lead_byte(b) || i + 1 >= s.size() ||
        !is_sjis_trail_byte(static_cast<uint8_t>(s[i + 1]))) {
      return false;
    }
    ++i;
  }
  return true;
}

// Printable ASCII but '=' (kept out of the way of encoded words), TAB, LF
// and kana: with whole double-byte characters, what a Shift_JIS part may hold.
bool is_part_single(uint8_t b) {
  return (b >= 0x20 && b < 0x7F && b != '=') || b == '\t' || b == '\n' || (b >= 0xA1 && b <= 0xDF);
}

std::string encode_qp(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out += c;
      ++column;
    } else {
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      column += 3;
    }
    if (column >= 72) {
      out += "=\n";
      column = 0;
    }
  }
  return out + "\n";
}

void check_result(const std::string& article, const MimeBody& body, const MimeOptions& options) {
  // Made only for a failure's message.
  const auto what = [&] {
    return "\"" + fuzz::escaped(article) + "\" gave \"" + fuzz::escaped(body.text) + "\"";
  };
  FUZZ_CHECK(is_screen_text(body.text), what() + ": not screen text");
  FUZZ_CHECK(body.text.size() <= kGrowth * article.size() + kSlack,
             what() + ": longer than bounded");
  FUZZ_CHECK(body.text.size() <= options.limits.max_text + kSlack,
             what() + ": over the text bound");
  int number = 0;
  for (const MimeAttachment& a : body.attachments) {
    FUZZ_CHECK(a.number == ++number, what() + ": attachments out of order");
    FUZZ_CHECK(a.body_begin <= a.body_end && a.body_end <= article.size(),
               what() + ": attachment outside the article");
    FUZZ_CHECK(is_screen_text(a.name_sjis) && a.name_sjis.find('\n') == std::string::npos,
               what() + ": attachment name not one line of text");
    if (a.body_end - a.body_begin < (1u << 16)) {
      FUZZ_CHECK(decode_attachment(article, a).size() == a.size,
                 what() + ": attachment " + std::to_string(a.number) + " not its listed size");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::split_parts(data, size, 2);
  MimeOptions options;
  // Small bounds, so that the fuzzer reaches them.
  options.limits.max_depth = 8;
  options.limits.max_parts = 64;
  options.limits.max_text = 8192;
  options.limits.max_html = 4096;
  options.limits.max_header_lines = 64;
  options.limits.max_header_bytes = 4096;
  options.limits.max_name = 80;

  const std::string& article = parts[0];
  check_result(article, decode_mime_body(article, options), options);
  MimeOptions reply = options;
  reply.attachment_lines = false;
  const MimeBody quoted = decode_mime_body(article, reply);
  check_result(article, quoted, reply);
  FUZZ_CHECK(quoted.text.find("[添付 ") == std::string::npos ||
                 article.find("[添付 ") != std::string::npos,
             "attachment line in a reply's text");
  (void)mime_body_differs(article);

  // Shift-JIS text comes back whole from each encoding, the first part of
  // a mixed multipart whose second part is the fuzzer's.
  std::string sjis = sjis_cut(fuzz::clean_sjis(parts[1], is_part_single), 2048);
  if (!sjis.empty() && sjis.back() != '\n') sjis += '\n';
  const std::string expected = sjis.find_first_not_of("\t\n ") == std::string::npos ? "" : sjis;
  const struct {
    const char* encoding;
    std::string body;
  } encoded[] = {{"base64", fuzz::encode_base64(sjis, kBase64LineBytes) + "\n"},
                 {"quoted-printable", encode_qp(sjis)},
                 {"8bit", sjis}};
  for (const auto& e : encoded) {
    const std::string mail = std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary +
                             "\"\n\n--" + kBoundary +
                             "\nContent-Type: text/plain; charset=Shift_JIS\n"
                             "Content-Transfer-Encoding: " +
                             e.encoding + "\n\n" + e.body + "\n--" + kBoundary + "\n" + article +
                             "\n--" + kBoundary + "--\n";
    const MimeBody body = decode_mime_body(mail, options);
    check_result(mail, body, options);
    {
      FUZZ_CHECK(body.text.compare(0, expected.size(), expected) == 0,
                 std::string(e.encoding) + ": \"" + fuzz::escaped(sjis) + "\" came back as \"" +
                     fuzz::escaped(body.text) + "\"");
    }
  }
  return 0;
}
