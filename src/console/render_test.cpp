#include "console/render.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/glyphs.h"
#include "support/ansi_caps.h"

namespace rikkan {
namespace {

// A terminal of the test's own: draws East Asian ambiguous characters one or
// two columns wide, wide characters two, and notes any write past column 80.
class TerminalModel {
 public:
  explicit TerminalModel(int ambiguous) : ambiguous_(ambiguous) { clear(); }

  void feed(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      if (s[i] == '\x1b') {
        i = escape(s, i);
        continue;
      }
      const uint8_t c = static_cast<uint8_t>(s[i]);
      size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      std::string ch = s.substr(i, len);
      i += len;
      if (c < 0x20) {
        errors.push_back("control byte");
        continue;
      }
      const uint32_t cp = utf8_first(ch);
      const bool wide = cp >= 0x3000 && !(cp >= 0xFF61 && cp <= 0xFF9F);
      int width = wide ? 2 : is_ambiguous_width(cp) ? ambiguous_ : 1;
      if (acs_) {
        ch = "acs:" + ch;
        width = 1;
      }
      put(ch, width);
    }
  }
  // What starts at column x of row y ("" for the right half of a wide one).
  const std::string& at(int x, int y) const { return cells_[y - 1][x - 1]; }

  std::vector<std::string> errors;

 private:
  void clear() {
    for (auto& row : cells_) row.assign(kScreenCols, " ");
  }
  size_t escape(const std::string& s, size_t i) {
    if (s.compare(i, 3, "\x1b(0") == 0) {
      acs_ = true;
      return i + 3;
    }
    if (s.compare(i, 3, "\x1b(B") == 0) {
      acs_ = false;
      return i + 3;
    }
    size_t end = i + 2;
    while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7E)) ++end;
    const std::string params = s.substr(i + 2, end - i - 2);
    const char final = s[end];
    if (final == 'H') {
      int r = 1, c = 1;
      std::sscanf(params.c_str(), "%d;%d", &r, &c);
      row_ = r;
      col_ = c;
    } else if (final == 'J') {
      clear();
    } else if (final == 'm') {
      acs_ = false;  // as sgr0 does on many terminals
    }
    return end + 1;
  }
  void put(const std::string& ch, int width) {
    if (col_ > kScreenCols || col_ + width - 1 > kScreenCols) {
      errors.push_back("row " + std::to_string(row_) + " runs past column 80");
      return;
    }
    auto& row = cells_[row_ - 1];
    // Writing over half of a wide character blanks its other half.
    for (int x = col_; x < col_ + width; ++x) {
      if (row[x - 1].empty() && x > 1) row[x - 2] = " ";
      if (x < kScreenCols && row[x].empty()) row[x] = " ";
    }
    row[col_ - 1] = ch;
    if (width == 2) row[col_] = "";
    col_ += width;
  }

  int ambiguous_;
  bool acs_ = false;
  int row_ = 1, col_ = 1;
  std::vector<std::string> cells_[kScreenRows];
};

// A frame full of ambiguous characters and rules.
void draw_test_frame(Console& con) {
  con.scr_locate(1, 1);
  for (int i = 0; i < 40; ++i) con.scr_printf("%s", i % 2 ? "①" : "α");
  con.scr_box(1, 2, 80, 2, kColorYellow, kBoxHeavy);
  con.scr_box(2, 3, 40, 8, kColorCyan, kBoxRounded);
  con.scr_box(3, 5, 39, 5, kColorCyan, kBoxThin);
  con.scr_locate(3, 4);
  con.scr_puts("▼ΩЖ§×÷ 漢字ｱ┌─┐ ok", kColorCyan + kAttrReverse);
  con.scr_locate(1, 10);
  for (int i = 0; i < 26; ++i) con.scr_printf("─│x");
  con.scr_locate(1, 12);
  con.scr_printf("\x87\x40\x85\x40\x1b[2J\x07 end");
}

// Every cell the virtual screen starts a character in holds that character
// at the same column on the terminal.
void expect_rows_keep_their_columns(const Console& con, const TerminalModel& term, int ambiguous) {
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenCols;) {
      CellGlyph g = cell_glyph(con.screen(), x, y);
      std::string want = g.utf8;
      if (g.rule && ambiguous == 2)
        want = std::string("acs:") + box_acs_char(con.screen().at(x, y).lines);
      ASSERT_EQ(term.at(x, y), want)
          << "column " << x << " row " << y << " ambiguous " << ambiguous;
      if (g.cells == 2) {
        const bool drawn_wide = !g.ambiguous || ambiguous == 2;
        EXPECT_EQ(term.at(x + 1, y), drawn_wide ? "" : " ") << "column " << x + 1 << " row " << y;
      }
      x += g.cells;
    }
  }
}

TEST(Renderer, RowsKeepTheir80ColumnsWhetherAmbiguousIsNarrowOrWide) {
  for (int ambiguous : {1, 2}) {
    HeadlessBackend keys;
    Console con(keys);
    draw_test_frame(con);
    Renderer renderer(test::ansi_term_caps(), "UTF-8");
    renderer.set_ambiguous_width(ambiguous);
    TerminalModel term(ambiguous);
    term.feed(renderer.frame(con.screen(), 1, 1, false));
    EXPECT_EQ(term.errors, std::vector<std::string>()) << "ambiguous " << ambiguous;
    expect_rows_keep_their_columns(con, term, ambiguous);

    // Changes only: halves of wide characters replaced by narrow ones and back.
    con.scr_locate(2, 1);
    con.scr_printf("ab");
    con.scr_locate(5, 4);
    con.scr_printf("漢x");
    con.scr_clear_box(30, 10, 31, 10);
    const std::string diff = renderer.frame(con.screen(), 1, 1, false);
    term.feed(diff);
    EXPECT_EQ(term.errors, std::vector<std::string>()) << "ambiguous " << ambiguous;
    expect_rows_keep_their_columns(con, term, ambiguous);
    EXPECT_LT(diff.size(), 200u) << "only what changed is sent";
    EXPECT_EQ(renderer.frame(con.screen(), 1, 1, false), "") << "nothing changed";
  }
}

TEST(Renderer, DoubleByteCharactersLandRightEvenWhenTheWidthGuessIsWrong) {
  HeadlessBackend keys;
  Console con(keys);
  con.scr_locate(1, 1);
  for (int i = 0; i < 40; ++i) con.scr_printf("%s", i % 2 ? "①" : "α");
  con.scr_locate(1, 2);
  con.scr_printf("▼ΩЖ end");
  Renderer renderer(test::ansi_term_caps(), "UTF-8");
  renderer.set_ambiguous_width(1);
  TerminalModel term(2);  // draws them wide after all
  term.feed(renderer.frame(con.screen(), 1, 1, false));
  EXPECT_EQ(term.errors, std::vector<std::string>());
  for (int x = 1; x <= 79; x += 2) EXPECT_EQ(term.at(x, 1), x % 4 == 1 ? u8"α" : u8"①") << x;
  EXPECT_EQ(term.at(8, 2), "e");
}

TEST(Renderer, AWrongWidthGuessLeavesNoStaleOrErasedColumns) {
  for (int guess : {1, 2}) {
    HeadlessBackend keys;
    Console con(keys);
    con.scr_printf("abcdefgh");
    Renderer renderer(test::ansi_term_caps(), "UTF-8");
    renderer.set_ambiguous_width(guess);
    TerminalModel term(3 - guess);
    term.feed(renderer.frame(con.screen(), 1, 1, false));
    con.scr_locate(1, 1);
    con.scr_printf("αβ");
    term.feed(renderer.frame(con.screen(), 1, 1, false));
    EXPECT_EQ(term.errors, std::vector<std::string>()) << "guess " << guess;
    const bool narrow = guess == 2;
    const std::string second = narrow ? " " : "";
    const std::vector<std::string> want = {u8"α", second, u8"β", second, "e", "f", "g", "h"};
    for (int x = 1; x <= 8; ++x)
      EXPECT_EQ(term.at(x, 1), want[x - 1]) << "guess " << guess << " column " << x;
  }
}

TEST(Renderer, ColoursAndNoticeWhenTooSmall) {
  HeadlessBackend keys;
  Console con(keys);
  con.scr_puts("r", kColorRed);
  con.scr_puts("c", kColorCyan + kAttrReverse + kAttrUnderline);
  Renderer renderer(test::ansi_term_caps(), "UTF-8");
  const std::string out = renderer.frame(con.screen(), 1, 1, true);
  EXPECT_NE(out.find("\x1b[m\x1b[31mr"), std::string::npos);
  EXPECT_NE(out.find("\x1b[m\x1b[36m\x1b[7m\x1b[4mc"), std::string::npos);
  renderer.set_size(79, 25);
  EXPECT_NE(
      renderer.frame(con.screen(), 1, 1, true).find(u8"端末が小さすぎます: 80x25 必要、現在 79x25"),
      std::string::npos);
  // Each new size gets the notice again, with that size.
  renderer.set_size(50, 12);
  EXPECT_NE(renderer.frame(con.screen(), 1, 1, true).find(u8"現在 50x12"), std::string::npos);
  // In Japanese in a Japanese character set; in English where it has no form.
  Renderer euc(test::ansi_term_caps(), "EUC-JP");
  euc.set_size(70, 20);
  EXPECT_NE(euc.frame(con.screen(), 1, 1, true).find("\xC3\xBC\xCB\xF6"), std::string::npos);
  Renderer latin(test::ansi_term_caps(), "ISO-8859-1");
  latin.set_size(70, 20);
  EXPECT_NE(
      latin.frame(con.screen(), 1, 1, true).find("Terminal too small: 80x25 needed, now 70x20."),
      std::string::npos);
  EXPECT_TRUE(renderer.too_small());
  renderer.set_size(80, 25);
  EXPECT_FALSE(renderer.too_small());
  TerminalModel term(1);
  term.feed(renderer.frame(con.screen(), 1, 1, true));
  EXPECT_EQ(term.at(1, 1), "r");
  EXPECT_EQ(term.at(2, 1), "c");
}

// A legacy character set: its text converted; rules in the line-drawing set
// where ambiguous characters are wide, in the set's own box drawing where
// they were measured narrow (a converter such as luit may not pass the
// line-drawing set on), square corners for curved ones, and a narrow ▼
// followed by a blank that is written first.
TEST(Renderer, LegacyCharsetGetsConvertedTextAndItsOwnOrLineDrawingRules) {
  HeadlessBackend keys;
  Console con(keys);
  con.scr_printf("漢");
  con.scr_box(1, 2, 3, 2, kColorWhite, kBoxThin);
  con.scr_box(5, 3, 7, 5, kColorWhite, kBoxRounded);
  con.scr_locate(10, 1);
  con.scr_printf("▼");
  Renderer wide(test::ansi_term_caps(), "EUC-JP");
  wide.set_ambiguous_width(2);
  std::string out = wide.frame(con.screen(), 1, 1, false);
  EXPECT_NE(out.find("\xB4\xC1"), std::string::npos);  // 漢 in EUC-JP
  EXPECT_NE(out.find("\x1b(0qqq"), std::string::npos);
  EXPECT_NE(out.find("\x1b[1;10H\xA2\xA7"), std::string::npos);  // ▼

  Renderer narrow(test::ansi_term_caps(), "EUC-JP");
  narrow.set_ambiguous_width(1);
  out = narrow.frame(con.screen(), 1, 1, false);
  EXPECT_EQ(out.find("\x1b(0"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2;1H\xA8\xA1\xA8\xA1\xA8\xA1"), std::string::npos);  // ───
  EXPECT_NE(out.find("\xA8\xA3\xA8\xA1\xA8\xA4"), std::string::npos);           // ┌─┐
  const size_t blank = out.find("\x1b[1;11H ");
  const size_t glyph = out.find("\x1b[1;10H\xA2\xA7\x1b");
  EXPECT_NE(blank, std::string::npos);
  EXPECT_NE(glyph, std::string::npos);
  EXPECT_LT(blank, glyph);
}

// Where the line-drawing set is drawn wide as well, two cells of a
// horizontal line share one wide box glyph and the other rule cells are
// ASCII; a frame drawn over an earlier one ends as the same frame drawn anew.
TEST(Renderer, RulesWhereTheLineDrawingSetIsWide) {
  HeadlessBackend keys;
  Console con(keys);
  con.scr_box(1, 2, 80, 2, kColorYellow, kBoxHeavy);
  con.scr_box(1, 4, 4, 6, kColorWhite, kBoxThin);
  auto renderer = [] {
    auto r = std::make_unique<Renderer>(test::ansi_term_caps(), "UTF-8");
    r->set_ambiguous_width(2);
    r->set_line_drawing_width(2);
    return r;
  };
  auto incremental = renderer();
  const std::string out = incremental->frame(con.screen(), 1, 1, false);
  EXPECT_EQ(out.find("\x1b(0"), std::string::npos);
  TerminalModel term(2);
  term.feed(out);
  EXPECT_EQ(term.errors, std::vector<std::string>());
  for (int x = 1; x <= 80; x += 2) {
    ASSERT_EQ(term.at(x, 2), u8"━") << "column " << x;
    ASSERT_EQ(term.at(x + 1, 2), "") << "column " << x + 1;
  }
  const std::vector<std::string> top = {"+", u8"─", "", "+"};
  for (int x = 1; x <= 4; ++x) EXPECT_EQ(term.at(x, 4), top[x - 1]) << "column " << x;
  EXPECT_EQ(term.at(1, 5), "|");
  EXPECT_EQ(term.at(4, 5), "|");

  // A box across the rule shifts its pairs; text over it splits them.
  con.scr_box(10, 1, 21, 3, kColorCyan, kBoxThin);
  con.scr_locate(40, 2);
  con.scr_printf("x");
  term.feed(incremental->frame(con.screen(), 1, 1, false));
  TerminalModel fresh(2);
  fresh.feed(renderer()->frame(con.screen(), 1, 1, false));
  EXPECT_EQ(term.errors, std::vector<std::string>());
  for (int y = 1; y <= 6; ++y) {
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(term.at(x, y), fresh.at(x, y)) << x << "," << y;
  }
  EXPECT_EQ(fresh.at(40, 2), "x");
}

}  // namespace
}  // namespace rikkan
