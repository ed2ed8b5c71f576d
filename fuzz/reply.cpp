// The reply values and the quotation of each article. Values are single
// lines taken from the article's text (addresses from its unfolded text).
// Quoted lines are '>' and at most 75 bytes that never end in half a
// character, and together they are exactly the article's text (line feeds
// aside) up to where the quotation stopped: the delimiter line or the end of
// the file.
#include <fcntl.h>

#include <algorithm>
#include <optional>

#include "compose/compose.h"
#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;

namespace {

// v without the bytes of drop.
std::string without(std::string v, const std::string& drop) {
  v.erase(
      std::remove_if(v.begin(), v.end(), [&](char c) { return drop.find(c) != std::string::npos; }),
      v.end());
  return v;
}

// Every part of the value between the joints is text of the article once the
// bytes of drop are taken out of both: an address list is joined with ", ",
// and a quoted name loses its quotes and escapes.
void check_value(const std::optional<std::string>& v, const std::string& article, const char* what,
                 const std::string& joint = "", const std::string& drop = "") {
  if (!v) return;
  FUZZ_CHECK(v->find('\n') == std::string::npos, std::string(what) + " holds a line feed");
  const std::string text = without(article, drop);
  for (size_t from = 0;;) {
    const size_t to = joint.empty() ? std::string::npos : v->find(joint, from);
    const std::string part =
        without(v->substr(from, to == std::string::npos ? to : to - from), drop);
    FUZZ_CHECK(text.find(part) != std::string::npos,
               std::string(what) + " \"" + fuzz::escaped(*v) + "\" is not in the article");
    if (to == std::string::npos) break;
    from = to + joint.size();
  }
}

// The text with each header field's folds undone: a line feed before a
// space or a tab removed. Addresses come from the whole field.
std::string unfolded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const DelimiterLine dlmt = make_delimiter_line(kDefaultDelimiter);
  // One index for the process: a scan truncates it and keeps its blocks, so
  // no run pays for allocating them.
  static ArticleIndex index;
  os::TextReader& mailbox = fuzz::open_scratch_mailbox(bytes, index);
  const std::string quote_path = fuzz::scratch_file("QUOTE.TXT");
  const std::string delimiter(dlmt.text, 2);

  const int64_t count = std::min<int64_t>(index.size(), 8);
  for (int64_t k = 0; k < count; ++k) {
    const std::string what = "article " + std::to_string(k);
    const std::string article = fuzz::dos_text(bytes, static_cast<size_t>(index[k]));

    ReplyAddresses addresses;
    ReplyInfo info;
    read_reply_headers(mailbox, index[k], dlmt, false, addresses, info);
    check_value(addresses.slot[1], unfolded(article), "Reply-To address", ", ");
    check_value(addresses.slot[2], unfolded(article), "From address", ", ");
    check_value(info.subject, article, "subject");
    check_value(info.date, article, "date");
    check_value(info.message_id, article, "message id");
    check_value(info.name, article, "name", "", "\"\\");

    os::TextWriter out;
    const int fd = open(quote_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "create quote file");
    out.attach(fd, false);
    append_quote(mailbox, index[k], dlmt, out);
    const int64_t stop = mailbox.tell();
    FUZZ_CHECK(out.close(), "write quote");
    const std::string quote = fuzz::get_file(quote_path);

    // Each quoted line is the next stretch of the article's text, a line feed
    // after it dropped; a line may end in a lead byte only when no trail byte
    // follows it in the article (a character is never cut in two).
    const std::string read =
        fuzz::dos_text(bytes.substr(0, static_cast<size_t>(stop)), static_cast<size_t>(index[k]));
    size_t pos = 0;
    for (size_t at = 0; at < quote.size();) {
      const size_t lf = quote.find('\n', at);
      FUZZ_CHECK(lf != std::string::npos, what + ": quote line without its line feed");
      const std::string line = quote.substr(at, lf - at);
      FUZZ_CHECK(!line.empty() && line[0] == '>', what + ": quote line without '>'");
      const std::string text = line.substr(1);
      FUZZ_CHECK(text.size() <= kQuotePieceMax,
                 what + ": quote line of " + std::to_string(text.size()) + " bytes");
      FUZZ_CHECK(read.compare(pos, text.size(), text) == 0,
                 what + ": quote line \"" + fuzz::escaped(text) + "\" is not the article's text");
      pos += text.size();
      if (sjis_char_kind(text.c_str(), static_cast<long>(text.size()) - 1) == kSjisLead &&
          pos < read.size()) {
        FUZZ_CHECK(!is_sjis_trail_byte(static_cast<uint8_t>(read[pos])),
                   what + ": quote line cuts a character: " + fuzz::escaped(text));
      }
      if (pos < read.size() && read[pos] == '\n') ++pos;
      at = lf + 1;
    }
    const bool at_delimiter = read.size() >= 2 && read.compare(read.size() - 2, 2, delimiter) == 0;
    FUZZ_CHECK(pos == read.size() || (at_delimiter && pos == read.size() - 2),
               what + ": quotation stops at " + std::to_string(pos) + " of " +
                   std::to_string(read.size()) + " bytes");
  }
  return 0;
}
