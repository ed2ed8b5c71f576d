// HTML as the plain text of a mail body: one pass over the bytes, no tree.
// Markup is ASCII and Shift-JIS trail bytes are never '<', '>', '&' or a
// quote, so the Shift-JIS text is read byte by byte.
#include <cstring>
#include <string>

#include "text/mime_body.h"
#include "text/text.h"

namespace rikkan {

namespace {

// Reads HTML once from front to back and writes its visible text as lines of Shift-JIS.
// html_to_text limits the input and hands it to an HtmlText, whose run() looks at the byte at i_
// and passes it to tag(), entity() or text(), which move i_ on or append to out_. White space is
// not written when read but noted in space_, and text() turns it into one space if more text
// follows on the line. Block tags go through break_line, and a link's address is held from its
// opening tag until end_link writes it after the link's text.
constexpr size_t kMaxTagName = 16;
// Longest name looked for between '&' and ';'. It also bounds the digits of a numeric reference,
// on which the arithmetic in entity() relies.
constexpr size_t kMaxEntity = 10;
constexpr const char* kListMark = "・";

struct Entity {
  const char* name;
  // 0 marks a character that shows nothing; code_point drops it.
  uint32_t cp;
};

const Entity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},     {"apos", '\''},
    {"nbsp", ' '},     {"ensp", ' '},     {"emsp", ' '},      {"thinsp", ' '},   {"copy", 0xA9},
    {"reg", 0xAE},     {"trade", 0x2122}, {"yen", 0xA5},      {"euro", 0x20AC},  {"pound", 0xA3},
    {"cent", 0xA2},    {"sect", 0xA7},    {"para", 0xB6},     {"deg", 0xB0},     {"plusmn", 0xB1},
    {"times", 0xD7},   {"divide", 0xF7},  {"middot", 0xB7},   {"bull", 0x2022},  {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0xAB},   {"raquo", 0xBB},    {"larr", 0x2190},  {"rarr", 0x2192},
    {"uarr", 0x2191},  {"darr", 0x2193},  {"hearts", 0x2665}, {"zwnj", 0},       {"zwj", 0},
    {"shy", 0},
};

// Elements whose end starts a new line; those marked paragraph leave an
// empty line too.
struct Block {
  const char* name;
  bool paragraph;
};

const Block kBlocks[] = {
    {"br", false},        {"div", false},     {"li", false},      {"tr", false},
    {"dt", false},        {"dd", false},      {"ul", false},      {"ol", false},
    {"hr", false},        {"section", false}, {"article", false}, {"header", false},
    {"footer", false},    {"center", false},  {"form", false},    {"address", false},
    {"p", true},          {"h1", true},       {"h2", true},       {"h3", true},
    {"h4", true},         {"h5", true},       {"h6", true},       {"table", true},
    {"blockquote", true}, {"pre", true},
};

// Elements whose content is not text.
const char* const kSkipped[] = {"style", "script", "title", "template", "noscript"};

// These bytes lie below 0x40 and so are no Shift-JIS trail bytes; values and text can be tested
// byte by byte.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Serves for one run: i_ only moves forward, and run() gives away out_. The input is a view, so
// its bytes must outlive the object.
class HtmlText {
 public:
  explicit HtmlText(std::string_view html) : in_(html) {}

  std::string run() {
    while (i_ < in_.size()) {
      const char c = in_[i_];
      if (c == '<') {
        tag();
      } else if (c == '&') {
        entity();
      } else if (is_space(c)) {
        // Inside pre, spaces, tabs and newlines are kept as they are, while a carriage return or
        // form feed is dropped, so CR LF gives one newline.
        if (pre_ > 0) {
          if (c == '\n' || c == '\t') {
            if (c == '\n') trim_line();
            out_ += c;
          } else if (c == ' ') {
            out_ += ' ';
          }
        } else {
          // However long the white space, it leaves one flag: "a", newline, two spaces, "b" comes
          // out as "a b".
          space_ = true;
        }
        ++i_;
      } else {
        const auto b = static_cast<uint8_t>(c);
        // A two-byte character goes to text() whole. A lead byte that ends the input goes alone,
        // so that nothing past the end is read.
        const size_t n = is_sjis_lead_byte(b) && i_ + 1 < in_.size() ? 2 : 1;
        text(in_.substr(i_, n));
        i_ += n;
      }
    }
    trim_line();
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    // Text that is not empty ends with exactly one newline; input that shows nothing gives an
    // empty string.
    if (!out_.empty()) out_ += '\n';
    return std::move(out_);
  }

 private:
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }

  // Writes the pending space first, except at the start of a line, where white space from the
  // source's indentation would show.
  void text(std::string_view t) {
    if (space_ && !at_line_start()) out_ += ' ';
    space_ = false;
    out_ += t;
  }

  void trim_line() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
  }

  // Ends the line; a paragraph also leaves one empty line, never more.
  void break_line(bool paragraph) {
    // White space around a line break shows nothing, so the pending space is dropped and spaces
    // already written are trimmed.
    space_ = false;
    trim_line();
    // Breaks before the first text are ignored, so the result does not open with empty lines.
    if (out_.empty()) return;
    if (out_.back() != '\n') out_ += '\n';
    // Looks at the last two bytes to add only what is missing: "a\n" gets a second newline, while
    // "a\n\n" stays as it is.
    if (paragraph && (out_.size() < 2 || out_[out_.size() - 2] != '\n')) out_ += '\n';
  }

  void entity() {
    // The extra 1 leaves room for the ';' after a name of the full length. The bound also keeps a
    // lone '&' from searching the whole rest of the input.
    const size_t found = in_.substr(i_ + 1, kMaxEntity + 1).find(';');
    const size_t semi = found == std::string_view::npos ? found : i_ + 1 + found;
    // With no ';' near, or nothing before it, the '&' is plain text. Only that one byte is
    // consumed, so what follows is still read for tags and white space.
    if (semi == std::string_view::npos || semi == i_ + 1) {
      text("&");
      ++i_;
      return;
    }
    const std::string_view name = in_.substr(i_ + 1, semi - i_ - 1);
    uint32_t cp = 0;
    bool known = false;
    if (name[0] == '#') {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      size_t k = hex ? 2 : 1;
      // "&#;" and "&#x;" have no digits and so stay text.
      known = k < name.size();
      for (; k < name.size() && known; ++k) {
        const int d =
            hex ? hex_digit(name[k]) : (name[k] >= '0' && name[k] <= '9' ? name[k] - '0' : -1);
        if (d < 0) known = false;
        // Cannot overflow: the bound on the name leaves at most 9 decimal or 8 hex digits. After a
        // bad digit cp is meaningless, but known is false and ends the loop.
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
    } else {
      // Letter case counts here, so "&AMP;" is not found and stays text.
      for (const Entity& e : kEntities) {
        if (name == e.name) {
          cp = e.cp;
          known = true;
          break;
        }
      }
    }
    if (!known) {
      text("&");
      ++i_;
      return;
    }
    i_ = semi + 1;
    code_point(cp);
  }

  void code_point(uint32_t cp) {
    // A tab or newline written as a reference collapses like white space typed in the source.
    if (cp == '\t' || cp == '\n') {
      space_ = true;
      return;
    }
    // Controls, joiners and the byte order mark show nothing.
    if (cp == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD ||
        (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF || cp > 0x10FFFF) {
      return;
    }
    // A no-break space is written as text, so several in a row stay several, unlike ordinary white
    // space. At the end of a line trim_line still removes them.
    if (cp == 0xA0) {
      text(" ");
      return;
    }
    const std::string utf8 = utf8_encode(cp);
    char sjis[2];
    const int n = utf8_char_to_sjis(utf8.data(), utf8.size(), sjis);
    text(n > 0 ? std::string_view(sjis, static_cast<size_t>(n)) : std::string_view(kNoSjisForm));
  }

  // The value of an attribute of the tag between from and to, or nothing.
  std::string attribute(size_t from, size_t to, const char* want) const {
    // want must be in small letters, since the names read from the tag are lowered before they are
    // compared. The first match wins, and an empty result means a missing attribute as well as an
    // empty one.
    const size_t want_len = strlen(want);
    size_t k = from;
    while (k < to) {
      while (k < to && (is_space(in_[k]) || in_[k] == '/')) ++k;
      const size_t name_start = k;
      while (k < to && !is_space(in_[k]) && in_[k] != '=' && in_[k] != '/') ++k;
      std::string name;
      for (size_t j = name_start; j < k; ++j) name += to_lower(in_[j]);
      while (k < to && is_space(in_[k])) ++k;
      std::string value;
      if (k < to && in_[k] == '=') {
        ++k;
        while (k < to && is_space(in_[k])) ++k;
        // A quoted value runs to the same kind of quote and may hold spaces; an unquoted one ends
        // at white space and may hold slashes, as addresses do.
        if (k < to && (in_[k] == '"' || in_[k] == '\'')) {
          const char q = in_[k++];
          while (k < to && in_[k] != q) value += in_[k++];
          if (k < to) ++k;
        } else {
          while (k < to && !is_space(in_[k])) value += in_[k++];
        }
      }
      if (name.size() == want_len && name == want) return value;
      if (k == name_start) ++k;
    }
    return {};
  }

  // End of the tag that starts at i_ ('>' outside quotes), or the input's end.
  size_t tag_end(size_t from) const {
    // The quote now open, or 0. While one is open a '>' belongs to the value, as in alt="a > b".
    char quote = 0;
    for (size_t k = from; k < in_.size(); ++k) {
      const char c = in_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        // A quote starts a value only after '='.
        if (k > from && in_[k - 1] == '=') quote = c;
      } else if (c == '>') {
        return k;
      }
    }
    return in_.size();
  }

  void skip_to(std::string_view end) {
    const size_t at = in_.find(end, i_);
    // Without the end mark the rest of the input is skipped.
    i_ = at == std::string_view::npos ? in_.size() : at + end.size();
  }

  // Skips to after the end tag of name, letter case ignored.
  void skip_element(const std::string& name) {
    for (size_t k = in_.find("</", i_); k != std::string_view::npos; k = in_.find("</", k + 2)) {
      size_t j = 0;
      while (j < name.size() && k + 2 + j < in_.size() && to_lower(in_[k + 2 + j]) == name[j]) ++j;
      if (j == name.size()) {
        // If the end tag has no '>', tag_end gives the input's size and i_ lands one past it. The
        // i_ < size test in run() takes that as the end, so in_ must not be read at i_ before it.
        i_ = tag_end(k) + 1;
        return;
      }
    }
    i_ = in_.size();
  }

  void tag() {
    if (in_.compare(i_, 4, "<!--") == 0) {
      i_ += 4;
      skip_to("-->");
      return;
    }
    size_t k = i_ + 1;
    const bool closing = k < in_.size() && in_[k] == '/';
    if (closing) ++k;
    // Declarations such as a doctype, and processing instructions, show nothing.
    if (k < in_.size() && (in_[k] == '!' || in_[k] == '?')) {
      i_ = tag_end(k) + 1;
      return;
    }
    // A '<' with no letter after it is text, as in "a < b".
    if (k >= in_.size() || !is_alpha(in_[k])) {
      text("<");
      ++i_;
      return;
    }
    std::string name;
    while (k < in_.size() && (is_alpha(in_[k]) || (in_[k] >= '0' && in_[k] <= '9'))) {
      // Letters beyond the limit are read but not stored; the names in the tables are shorter, so
      // a shortened name matches none of them.
      if (name.size() < kMaxTagName) name += to_lower(in_[k]);
      ++k;
    }
    const size_t end = tag_end(k);
    const size_t attrs = k;
    // Moves past the tag before it is acted on, because skip_element searches from i_.
    i_ = end < in_.size() ? end + 1 : end;
    if (!closing) {
      for (const char* skipped : kSkipped) {
        if (name == skipped) {
          skip_element(name);
          return;
        }
      }
    }
    // Counts nested pre elements; a stray end tag must not take the count below 0, or the next pre
    // would not be seen as open.
    if (name == "pre") pre_ += closing ? (pre_ > 0 ? -1 : 0) : 1;
    for (const Block& b : kBlocks) {
      if (name == b.name) {
        // Opening and closing tags both come here. As break_line adds only missing newlines,
        // "</div><div>" ends the line once.
        break_line(b.paragraph);
        if (name == "li" && !closing) out_ += kListMark;
        return;
      }
    }
    // Cells of a row stay on one line, parted by a space; the row's own tag ends the line.
    if (name == "td" || name == "th") {
      if (closing) space_ = true;
    } else if (name == "a") {
      if (!closing) {
        href_ = attribute(attrs, end, "href");
        // The output's length at this point, from which end_link takes the link's text. Trimming
        // may shorten out_ later, hence the bounds test there.
        link_text_start_ = out_.size();
      } else {
        end_link();
      }
    } else if (name == "img" && !closing) {
      const std::string alt = attribute(attrs, end, "alt");
      if (!alt.empty()) text(alt);
    }
  }

  void end_link() {
    std::string href;
    // Empties href_, so a second end tag without a new link writes nothing.
    href.swap(href_);
    // Places within the page and scripts are of no use in plain text.
    if (href.empty() || href[0] == '#' || href.compare(0, 11, "javascript:") == 0) return;
    // The address is shown once: not again after a text that is the address.
    const std::string shown =
        link_text_start_ <= out_.size() ? out_.substr(link_text_start_) : std::string();
    std::string address;
    for (size_t k = 0; k < href.size(); ++k) {
      if (is_space(href[k])) continue;
      // For "&amp;" the '&' is copied here and the four characters after it are then stepped over:
      // "b=1&amp;c=2" gives "b=1&c=2".
      address += href[k];
      // The one entity that addresses hold as a rule.
      if (href.compare(k, 5, "&amp;") == 0) k += 4;
    }
    if (address.compare(0, 7, "mailto:") == 0 && shown == address.substr(7)) return;
    if (shown == address || address.empty()) return;
    text(" <" + address + ">");
  }

  std::string_view in_;
  size_t i_ = 0;
  std::string out_;
  bool space_ = false;
  int pre_ = 0;
  std::string href_;
  size_t link_text_start_ = 0;
};

}  // namespace

// Reads at most max_in bytes and sets *cut when there were more; cut must not be null.
std::string html_to_text(std::string_view html, size_t max_in, bool* cut) {
  *cut = html.size() > max_in;
  if (*cut) {
    // Cut at a tag's start, so that half a tag is not shown as text.
    const size_t lt = html.rfind('<', max_in);
    // With a limit of 10, "<p>hello</p>" is cut at the '<' at 8, giving "<p>hello". A '<' at 0 is
    // not used, as nothing would be left; then the cut is at max_in itself.
    html = html.substr(0, lt != std::string_view::npos && lt > 0 ? lt : max_in);
  }
  return HtmlText(html).run();
}

}  // namespace rikkan
