// The mbox rule said plainly, line by line, for checking the block scan and
// the article reader (unit tests and the fuzz target): a message begins at a
// "From " line at the start or after an empty line when the line after it is
// a header field; the first From line that is not so ends the text.
#ifndef RIKKAN_TESTS_SUPPORT_MBOX_REFERENCE_H
#define RIKKAN_TESTS_SUPPORT_MBOX_REFERENCE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace rikkan::test {

// Where the messages begin, and where the text ends.
struct MboxMessages {
  std::vector<int64_t> offsets;
  int64_t text_end = 0;
  bool operator==(const MboxMessages& o) const {
    return offsets == o.offsets && text_end == o.text_end;
  }
};

inline std::ostream& operator<<(std::ostream& os, const MboxMessages& m) {
  os << "text_end " << m.text_end << " offsets";
  for (int64_t o : m.offsets) os << ' ' << o;
  return os;
}

inline bool mbox_all_cr(const std::string& s) {
  return s.find_first_not_of('\r') == std::string::npos;
}

// A header field: a name of printable ASCII and a colon within 128 bytes.
inline bool mbox_field_line(const std::string& s) {
  size_t k = 0;
  while (k < s.size() && k < 127 && s[k] > ' ' && s[k] < 0x7F && s[k] != ':') ++k;
  return k > 0 && k < s.size() && s[k] == ':';
}

inline MboxMessages reference_mbox(const std::string& bytes) {
  const std::string text = bytes.substr(0, bytes.find('\x1A'));
  struct Line {
    int64_t at;
    std::string body;  // without its line feed
  };
  std::vector<Line> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    lines.push_back({static_cast<int64_t>(at), text.substr(at, end - at)});
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  MboxMessages m;
  m.text_end = static_cast<int64_t>(text.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].body.compare(0, 5, "From ") != 0 || (k > 0 && !mbox_all_cr(lines[k - 1].body))) {
      continue;
    }
    if (k + 1 == lines.size() || !mbox_field_line(lines[k + 1].body)) {
      m.text_end = lines[k].at;
      break;
    }
    m.offsets.push_back(lines[k].at);
  }
  return m;
}

// The text of each message as the rule says it: its lines after the From
// line, CRs dropped, ">From " lines with one '>' less, the empty line before
// the next From line (or the end) left out.
inline std::vector<std::string> reference_mbox_texts(const std::string& bytes,
                                                     const MboxMessages& m) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < m.offsets.size(); ++i) {
    const int64_t end = i + 1 < m.offsets.size() ? m.offsets[i + 1] : m.text_end;
    std::string raw = bytes.substr(m.offsets[i], end - m.offsets[i]);
    raw.erase(0, raw.find('\n') == std::string::npos ? raw.size() : raw.find('\n') + 1);
    std::vector<std::string> lines;
    for (size_t at = 0; at < raw.size();) {
      const size_t lf = raw.find('\n', at);
      lines.push_back(raw.substr(at, lf == std::string::npos ? std::string::npos : lf - at + 1));
      at = lf == std::string::npos ? raw.size() : lf + 1;
    }
    if (!lines.empty() && lines.back().back() == '\n' &&
        mbox_all_cr(lines.back().substr(0, lines.back().size() - 1))) {
      lines.pop_back();
    }
    std::string text;
    for (std::string line : lines) {
      const size_t quotes = line.find_first_not_of('>');
      if (quotes != std::string::npos && quotes > 0 && quotes <= 64 &&
          line.compare(quotes, 5, "From ") == 0) {
        line.erase(0, 1);
      }
      for (char c : line) {
        if (c != '\r') text += c;
      }
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace rikkan::test

#endif
