// Helpers of the viewer's screen tests: mailboxes built from header lines and
// bodies, a viewer run on scripted keys that stops where the script ends, and
// whole-screen images to compare cell for cell.
#ifndef RIKKAN_TESTS_SCREEN_VIEWER_SUPPORT_H
#define RIKKAN_TESTS_SCREEN_VIEWER_SUPPORT_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/session.h"
#include "viewer/viewer.h"

namespace rikkan::test {

// One article as DOS text: its header lines, an empty line, the body and the
// delimiter line. Lines are given with LF; the bytes stand as in narrow
// literals (Shift-JIS).
inline std::string article(const std::string& headers, const std::string& body = "Body.\n") {
  return crlf(headers + "\n" + body) + "\x18\r\n";
}

// Body lines "Line k" for k from from to to, each ending LF.
inline std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "Line " + std::to_string(i) + "\n";
  return out;
}

// n articles "Subject: Article k" (k from 1), each with a one-line body.
inline std::string numbered_mailbox(int n) {
  std::string box;
  for (int k = 1; k <= n; ++k) {
    box += article("Subject: Article " + std::to_string(k) + "\n",
                   "Body " + std::to_string(k) + ".\n");
  }
  return box;
}

// Every cell: its byte, attribute, kind and ruled lines.
inline std::string screen_image(const Console& con) {
  std::string image;
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenCols; ++x) {
      const Cell& c = con.screen().at(x, y);
      image += static_cast<char>(c.byte);
      image += static_cast<char>(c.attr);
      image += static_cast<char>(c.kind);
      image += static_cast<char>(c.lines);
    }
  }
  return image;
}

// Columns x1..x2 of row y as UTF-8, trailing spaces removed.
inline std::string cells_text(const Console& con, int y, int x1, int x2) {
  std::string sjis;
  for (int x = x1; x <= x2; ++x) sjis += static_cast<char>(con.screen().at(x, y).byte);
  std::string text = sjis_to_utf8(sjis);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A viewer on a mailbox, run until the scripted keys are used up.
struct ViewerRun {
  explicit ViewerRun(const std::string& mailbox, int tlines = kDefaultTitleLines) {
    session.settings.tlines = tlines;
    ok = session.open_mailbox(mailbox);
  }
  // Runs the key loop with the keys; returns true when the loop ended by
  // itself (ESC or Q) rather than by running out of keys.
  bool run(std::initializer_list<uint16_t> keys) {
    session.keys.type(keys);
    try {
      viewer_loop(session.ctx, session.mailbox, session.index, session.index.size() - 1, &last_read,
                  commands);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
  Console& con() { return session.con; }
  std::string row(int y) const { return session.con.row_text(y); }
  // 1-based number shown at the start of list row y, 0 when the row is blank.
  int number_at(int y) const {
    const std::string r = row(y);
    return r.empty() ? 0 : std::stoi(r.substr(0, r.find(' ')));
  }
  // The list row that is underlined, 0 when none.
  int highlighted_row(int list_rows) const {
    for (int y = 1; y <= list_rows; ++y) {
      if (session.con.attr_at(1, y) & kAttrUnderline) return y;
    }
    return 0;
  }
  std::string dump() const { return session.con.dump(); }
  // The article number on the status line.
  int current_number() const {
    const std::string status = row(kStatusRow);
    return std::stoi(status.substr(27, status.find('/') - 27));
  }

  Session session;
  bool ok = false;
  int last_read = kNoResumeCount;
  ViewerCommands commands;
};

}  // namespace rikkan::test

#endif
