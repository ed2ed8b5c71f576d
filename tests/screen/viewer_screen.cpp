// The screen map's shared pieces: status line, frame, message line, prompt.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace rikkan::test {
namespace {

TEST(ScreenMap, StatusLine) {
  struct Case {
    const char* label;
    // Both numbers count from zero: last 11 and current 4 show as 005/012, padded to at least
    // three digits.
    int64_t last;
    int64_t current;
    const char* expected;
  } cases[] = {
      {"the 5th of 12", 11, 4, u8"RIKKAN v1.07b(98)   DataNo:005/012   HELP: [?], [HELP]"},
      {"four digits", 1233, 999, u8"RIKKAN v1.07b(98)   DataNo:1000/1234   HELP: [?], [HELP]"},
      {"back to three digits: nothing stale", 1233, 0,
       u8"RIKKAN v1.07b(98)   DataNo:001/1234   HELP: [?], [HELP]"},
      {"numbers that do not fit are cut at column 80", 999999999999999998, 999999999999999998,
       u8"RIKKAN v1.07b(98)   DataNo:999999999999999999/999999999999999999   HELP: [?], [H"},
  };
  // Shared by all cases, whose order matters: 001/1234 is one character shorter than the 1000/1234
  // it replaces, so an uncleared tail would show.
  Session s;
  for (const Case& c : cases) {
    draw_status_line(s.con, c.last, c.current, kStatusColor);
    EXPECT_EQ(s.con.row_text(25), c.expected) << c.label;
    EXPECT_EQ(s.con.attr_at(1, 25), kStatusColor) << c.label;
    EXPECT_EQ(s.con.row_text(1), "") << c.label << ": the screen did not scroll";
    EXPECT_EQ(s.con.color(), kRestingColor) << c.label;
  }
}

TEST(ScreenMap, FrameRows) {
  for (int n : {1, 7, 16}) {
    Session s;
    // Row N + 3 is the middle of the three rows between the rules; the old text shows that
    // draw_frame clears them.
    s.con.scr_locate(1, n + 3);
    s.con.scr_printf("old text");
    draw_frame(s.con, n);
    for (int y = 1; y <= kScreenRows; ++y) {
      const bool rule = y == n + 1 || y == n + 5;
      // Compared on every row, so a stray rule fails as well as a missing one. Columns 1 and 80
      // are the two ends of the rule.
      EXPECT_EQ(s.con.screen().at(1, y).lines != 0, rule) << "N=" << n << " row " << y;
      EXPECT_EQ(s.con.screen().at(80, y).lines != 0, rule) << "N=" << n << " row " << y;
      if (rule) {
        EXPECT_EQ(s.con.attr_at(30, y), kRuleColor);
      }
    }
    EXPECT_EQ(s.con.row_text(n + 3), "") << "N=" << n;
  }
}

TEST(ScreenMap, MessageLine) {
  Session s;
  s.con.scr_locate(1, 25);
  s.con.scr_printf("status");
  // The prompt covers columns 42..53 of a long message; its end shows after it.
  const std::string message(60, 'm');
  // Answers the prompt, so that show_outcome returns and blanks the row.
  s.keys.type(kKeySpace);
  s.con.scr_locate(1, 24);
  s.con.scr_printf("left over");
  show_outcome(s.con, Outcome().add(confirm_message(message)));
  EXPECT_EQ(s.keys.bells(), 1);
  EXPECT_EQ(s.con.row_text(24), "") << "the message line is blank again";
  EXPECT_EQ(s.con.row_text(25), "status");

  Session t;
  // With no key to read, the wait ends in an exception while the prompt is still up, so the row
  // can be checked before it is blanked.
  t.keys.type({});
  try {
    show_outcome(t.con, Outcome::failed(error_message(message)));
  } catch (const std::runtime_error&) {
  }
  // The message starts at column 3: 39 letters reach column 41, the prompt hides 12, and the last
  // 9 fill columns 54..62.
  EXPECT_EQ(t.con.row_text(24), "  " + std::string(39, 'm') + "Hit Any Key!" + std::string(9, 'm'));
  EXPECT_EQ(t.con.attr_at(3, 24), kErrorColor);
  EXPECT_EQ(t.con.attr_at(42, 24), kConfirmColor);
  EXPECT_EQ(t.con.attr_at(54, 24), kErrorColor);
}

TEST(ScreenMap, MessageLongerThanTheRowIsCut) {
  Session s;
  s.con.scr_locate(1, 25);
  s.con.scr_printf("status");
  // The 77 letters end at column 79. The double-byte character needs columns 80 and 81, so column
  // 80 stays blank and no z is pulled in to fill it.
  const std::string message = std::string(77, 'm') + "\x88\x9F" + std::string(100, 'z');
  try {
    show_outcome(s.con, Outcome::failed(error_message(message)));
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(s.con.row_text(24),
            "  " + std::string(39, 'm') + "Hit Any Key!" + std::string(26, 'm'));
  EXPECT_EQ(s.con.screen().at(80, 24).byte, ' ') << "half a character is not shown";
  EXPECT_EQ(s.con.row_text(25), "status");
}

TEST(ScreenMap, PromptAtTheCursorWhenAPositionIsZero) {
  Session s;
  s.keys.type(kKeyEsc);
  s.con.scr_locate(5, 10);
  // A zero column makes the prompt use the cursor's place for both positions, so it lands on row
  // 10 and the 24 is ignored. The text is still there after the key.
  EXPECT_EQ(wait_any_key(s.con, 0, 24), kKeyEsc);
  EXPECT_EQ(s.con.row_text(10), u8"    Hit Any Key!");
  EXPECT_EQ(s.con.attr_at(5, 10), kConfirmColor);
  EXPECT_EQ(s.con.row_text(24), "");
  s.keys.type(kKeySpace);
  wait_any_key(s.con, 30, 3);
  EXPECT_EQ(s.con.row_text(3), std::string(29, ' ') + "Hit Any Key!");
}

}  // namespace
}  // namespace rikkan::test
