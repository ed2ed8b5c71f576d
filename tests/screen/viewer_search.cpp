// Searching forward with "/" and going to an article by its number with "G":
// the fields on the message line, where the search starts and wraps, repeats,
// letter case, second bytes, misses, ESC during a long search, and numbers in
// and out of range.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace rikkan::test {
namespace {

// Twenty articles; the bodies of 3, 7 and 12 hold "needle".
std::string needle_mailbox() {
  std::string box;
  for (int k = 1; k <= 20; ++k) {
    const bool holds = k == 3 || k == 7 || k == 12;
    box += article("Subject: Article " + std::to_string(k) + "\n",
                   std::string(holds ? "A needle in a haystack.\n" : "Only hay.\n"));
  }
  return box;
}

// Types "/" and the text, ended with RET.
void search_for(ViewerRun& v, const char* utf8) {
  v.session.keys.type(key('/'));
  v.session.keys.type_text(utf8);
  v.session.keys.type(kKeyRet);
}

void go_to(ViewerRun& v, const char* digits) {
  v.session.keys.type(key('G'));
  v.session.keys.type_text(digits);
  v.session.keys.type(kKeyRet);
}

// Every U key of the script takes a picture of the screen as that key
// arrives (the decode command only watches).
struct Pictures {
  explicit Pictures(ViewerRun& v) {
    v.commands.decode = [this, &v](os::TextReader&, int64_t) {
      taken.push_back(screen_image(v.con()));
    };
  }
  Pictures(const Pictures&) = delete;
  size_t size() const { return taken.size(); }
  const std::string& operator[](size_t i) const { return taken[i]; }
  std::vector<std::string> taken;
};

TEST(ViewerSearch, TheFieldSitsOnTheMessageLineBesideTheMoreMark) {
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "line\n";
  ViewerRun v(needle_mailbox() + article("Subject: Long\n", lines));
  v.session.keys.type(kKeyCtrlB);
  v.session.keys.type(key('/'));
  v.session.keys.type_text("nee");
  v.run({});  // stops inside the field
  EXPECT_EQ(v.row(kMessageRow), u8"▼検索:nee");
  EXPECT_TRUE(v.con().cursor_visible());
  EXPECT_EQ(v.con().cursor_x(), 11);
}

TEST(ViewerSearch, FindsForwardWrapsAndRepeats) {
  struct Case {
    const char* label;
    std::vector<const char*> searches;  // each typed after "/", then RET
    int current;
    bool wrapped_note;
  };
  const Case cases[] = {
      {"the next article that holds the text", {"needle"}, 3, false},
      {"an empty field repeats the last search", {"needle", ""}, 7, false},
      {"repeated to the last one that holds it", {"needle", "", ""}, 12, false},
      {"past the last article to the first", {"needle", "", "", ""}, 3, true},
      {"ASCII letters in either case", {"NEEDLE IN A"}, 3, false},
      {"header lines are searched", {"subject: article 15"}, 15, false},
  };
  for (const Case& c : cases) {
    ViewerRun v(needle_mailbox());
    for (const char* text : c.searches) search_for(v, text);
    v.run({});
    EXPECT_EQ(v.current_number(), c.current) << c.label << "\n" << v.dump();
    EXPECT_EQ(v.number_at(v.highlighted_row(kDefaultTitleLines)), c.current) << c.label;
    EXPECT_EQ(v.row(kDefaultTitleLines + 2), "Subject: Article " + std::to_string(c.current))
        << c.label;
    EXPECT_EQ(v.row(kMessageRow), c.wrapped_note ? u8"  先頭から検索しました" : "") << c.label;
    EXPECT_EQ(v.session.keys.bells(), 0) << c.label;
  }
}

TEST(ViewerSearch, AWrapIsNotedUntilTheNextKey) {
  ViewerRun v(needle_mailbox());
  const Pictures shots(v);
  go_to(v, "15");
  search_for(v, "needle");
  v.run({key('u')});
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(v.current_number(), 3);
  EXPECT_EQ(v.row(kMessageRow), "") << "gone when the next key came";

  ViewerRun at_note(needle_mailbox());
  go_to(at_note, "15");
  search_for(at_note, "needle");
  at_note.run({});
  EXPECT_EQ(at_note.row(kMessageRow), u8"  先頭から検索しました");
  EXPECT_EQ(at_note.con().attr_at(kMessageColumn, kMessageRow), kConfirmColor);

  // From the last article that holds it, past the last article, to the first.
  ViewerRun self(needle_mailbox());
  go_to(self, "12");
  search_for(self, "needle");
  search_for(self, "");
  self.run({});
  EXPECT_EQ(self.current_number(), 7);
  EXPECT_EQ(self.row(kMessageRow), "");
}

TEST(ViewerSearch, FoundAndGoneToArticlesLookTheSame) {
  struct Case {
    const char* label;
    const char* from;
    const char* number;  // "Subject: Article <number>" is in no other article
  } cases[] = {
      {"on the list", "3", "5"},
      {"before the list, after a wrap", "10", "4"},
      {"after the list", "3", "12"},
      {"on the last page", "3", "19"},
  };
  for (const Case& c : cases) {
    ViewerRun searched(needle_mailbox()), gone(needle_mailbox());
    const Pictures a(searched);
    const Pictures b(gone);
    go_to(searched, c.from);
    go_to(gone, c.from);
    search_for(searched, (std::string("Subject: Article ") + c.number).c_str());
    go_to(gone, c.number);
    searched.run({key('u')});
    gone.run({key('u')});
    EXPECT_EQ(searched.current_number(), std::stoi(c.number)) << c.label;
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(a[0] == b[0]) << c.label << "\n" << searched.dump() << gone.dump();
  }
}

// The attributes of columns x1..x2 of row y, one character each.
std::string attrs(const Console& con, int y, int x1, int x2) {
  std::string out;
  for (int x = x1; x <= x2; ++x)
    out += con.attr_at(x, y) == kRestingColor + kAttrReverse ? 'M' : '.';
  return out;
}

std::string body_lines(int from, int to, int with_needle) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += "Line " + std::to_string(i) + (i == with_needle ? " has the Needle here" : "") + "\n";
  }
  return out;
}

// The search shows the screen of the body that holds the match and marks the
// matched text there until the next key.
TEST(ViewerSearch, LandsOnTheScreenOfTheMatchAndMarksIt) {
  // Ten body rows a screen: line 27 is on the third screen, its seventh row.
  const std::string box = numbered_mailbox(2) + article("Subject: Long\n", body_lines(1, 35, 27));
  ViewerRun v(box);
  search_for(v, "needle");
  v.run({});
  EXPECT_EQ(v.current_number(), 3);
  EXPECT_EQ(v.row(13), "Line 21");
  EXPECT_EQ(v.row(19), "Line 27 has the Needle here");
  EXPECT_EQ(attrs(v.con(), 19, 1, 27), "................MMMMMM.....");
  EXPECT_EQ(v.row(kMessageRow), u8"▼");
  for (int y : {13, 18, 20, 22}) EXPECT_EQ(attrs(v.con(), y, 1, 30), std::string(30, '.')) << y;

  // The next key takes the mark away: the screen is the one Space shows.
  ViewerRun marked(box), paged(box);
  search_for(marked, "needle");
  marked.session.keys.type(key('x'));  // a key that does nothing
  paged.session.keys.type({kKeyCtrlB, kKeySpace, kKeySpace});
  marked.run({});
  paged.run({});
  EXPECT_TRUE(screen_image(marked.con()) == screen_image(paged.con())) << marked.dump();
}

// Cells of the screen in the colour of a match.
int marked_cells(const Console& con) {
  int n = 0;
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenCols; ++x) n += con.attr_at(x, y) == kRestingColor + kAttrReverse;
  }
  return n;
}

TEST(ViewerSearch, TheMarkFollowsTheMatchWhereverItIsShown) {
  const struct {
    const char* label;
    std::string article;
    const char* text;
    int y;
    std::string marked;  // attributes of columns 1..30 of row y
    int cells;           // marked cells on the whole screen
  } cases[] = {
      {"in the header band", article("Subject: about the Needle\n", "Only hay.\n"), "needle", 9,
       "...................MMMMMM.....", 6},
      {"the first screen, first row", article("Subject: s\n", "needle first\n"), "needle", 13,
       "MMMMMM........................", 6},
      {"a match split by the end of a row: its first half",
       article("Subject: s\n", std::string(76, 'h') + "needle\n"), "needle", 13,
       std::string(30, '.'), 6},
      {"a match split by the end of a row: its second half",
       article("Subject: s\n", std::string(76, 'h') + "needle\n"), "needle", 14,
       "MMM...........................", 6},
      {"a double-byte text", article("Subject: s\n", "明日の会議の資料です。\n"), u8"会議", 13,
       "......MMMM....................", 4},
      {"a carriage return inside the line", article("Subject: s\n", "ab\rcd needle\n"), "needle",
       13, ".....MMMMMM...................", 6},
      {"a header line the band does not show",
       article("Subject: s\nX-Note: needle\n", "Only hay.\n"), "needle", 13, std::string(30, '.'),
       0},
      {"past the 80 columns of a header line",
       article("Subject: " + std::string(80, 'x') + " needle\n", "Only hay.\n"), "needle", 9,
       std::string(30, '.'), 0},
  };
  for (const auto& c : cases) {
    ViewerRun v(numbered_mailbox(2) + c.article);
    search_for(v, c.text);
    v.run({});
    EXPECT_EQ(v.current_number(), 3) << c.label;
    EXPECT_EQ(attrs(v.con(), c.y, 1, 30), c.marked) << c.label << "\n" << v.dump();
    EXPECT_EQ(marked_cells(v.con()), c.cells) << c.label;
  }
  // The end of a row: columns 77..79 of the first row hold "nee".
  ViewerRun split(numbered_mailbox(2) + article("Subject: s\n", std::string(76, 'h') + "needle\n"));
  search_for(split, "needle");
  split.run({});
  EXPECT_EQ(attrs(split.con(), 13, 75, 80), "..MMM.");
}

TEST(ViewerSearch, NeverFromTheSecondByteOfADoubleByteCharacter) {
  // The second byte of ソ is a backslash.
  const std::string box = article("Subject: One\n", "ソフトの表示\n") +
                          article("Subject: Two\n", "ソ\n") +
                          article("Subject: Three\n", "C:\\DOS\n");
  ViewerRun v(box);
  search_for(v, "\\");
  v.run({});
  EXPECT_EQ(v.current_number(), 3) << v.dump();
  EXPECT_EQ(v.session.keys.bells(), 0);

  ViewerRun kana(box);
  search_for(kana, u8"ソ");
  kana.run({});
  EXPECT_EQ(kana.current_number(), 2);
}

TEST(ViewerSearch, NotFoundRingsAndKeepsTheArticle) {
  ViewerRun v(needle_mailbox());
  const Pictures shots(v);
  v.session.keys.type({kKeyDown, key('u')});
  search_for(v, "pin");
  v.session.keys.type(key('u'));
  search_for(v, "pin");
  v.run({});
  EXPECT_EQ(v.session.keys.bells(), 2);
  EXPECT_EQ(v.row(kMessageRow), u8"  見つかりません");
  EXPECT_EQ(v.con().attr_at(kMessageColumn, kMessageRow), kErrorColor);
  EXPECT_EQ(v.current_number(), 2);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[1] == shots[0]) << "nothing else changed";
}

TEST(ViewerSearch, EscCancelsTheFieldAndAnEmptyFirstSearchRings) {
  ViewerRun v(needle_mailbox());
  const Pictures shots(v);
  v.session.keys.type({kKeyDown, key('u'), key('/')});
  v.session.keys.type_text("needle");
  v.session.keys.type({kKeyEsc, key('u')});
  search_for(v, "");
  v.session.keys.type(key('u'));
  v.run({});
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(shots[1] == shots[0]) << "ESC: nothing moved";
  EXPECT_TRUE(shots[2] == shots[0]);
  EXPECT_EQ(v.session.keys.bells(), 1) << "ESC kept no text to search for again";
}

// Many articles, the text only in the last: the search reads many blocks.
std::string long_mailbox() {
  std::string box;
  const std::string body(2000, 'h');
  for (int k = 1; k <= 600; ++k) {
    box += article("Subject: Article " + std::to_string(k) + "\n",
                   (k == 600 ? "needle " : "") + body + "\n");
  }
  return box;
}

TEST(ViewerSearch, EscDuringALongSearchStopsIt) {
  const std::string box = long_mailbox();
  ASSERT_GT(box.size(), 4 * kSearchBlockSize);
  ViewerRun v(box);
  const Pictures shots(v);
  v.session.keys.type({kKeyDown, key('u')});
  search_for(v, "needle");
  v.session.keys.type_ahead({kKeyEsc});  // typed while the search runs
  v.session.keys.type(key('u'));
  v.run({});
  EXPECT_EQ(v.current_number(), 2);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[1] == shots[0]);
  EXPECT_EQ(v.session.keys.bells(), 0);

  // Other keys typed meanwhile do not stop it.
  ViewerRun other(box);
  search_for(other, "needle");
  other.session.keys.type_ahead({key('x'), kKeyDown});
  other.run({});
  EXPECT_EQ(other.current_number(), 600);
}

TEST(ViewerSearch, GoesToAnArticleByItsNumber) {
  struct Case {
    const char* label;
    const char* typed;
    uint16_t end_key;
    int current;
    int bells;
  };
  const Case cases[] = {
      {"a number in range", "12", kKeyRet, 12, 0},
      {"the first", "1", kKeyRet, 1, 0},
      {"the last", "20", kKeyRet, 20, 0},
      {"leading zeros", "007", kKeyRet, 7, 0},
      {"zero", "0", kKeyRet, 2, 1},
      {"past the last", "21", kKeyRet, 2, 1},
      {"far past the last", "999999999", kKeyRet, 2, 1},
      {"not a number", "1a", kKeyRet, 2, 1},
      {"nothing typed", "", kKeyRet, 2, 1},
      {"ESC", "12", kKeyEsc, 2, 0},
  };
  for (const Case& c : cases) {
    ViewerRun v(needle_mailbox());
    const Pictures shots(v);
    v.session.keys.type({kKeyDown, key('u'), key('g')});
    v.session.keys.type_text(c.typed);
    v.session.keys.type({c.end_key, key('u')});
    v.run({});
    EXPECT_EQ(v.current_number(), c.current) << c.label;
    EXPECT_EQ(v.session.keys.bells(), c.bells) << c.label;
    ASSERT_EQ(shots.size(), 2u) << c.label;
    if (c.current == 2) {
      EXPECT_TRUE(shots[1] == shots[0]) << c.label << "\n" << v.dump();
    }
  }
}

// A paste arrives in one write: the command key is read, the rest is already
// there when the field opens, and more may come while it is open.
TEST(ViewerSearch, KeysTypedInOneBurstReachTheField) {
  struct Case {
    const char* label;
    char command;
    const char* ahead;  // typed with the command key, RET included
    const char* later;  // typed while the field is open
    int current;
  };
  const Case cases[] = {
      {"a search in one write", '/', "needle\r", "", 3},
      {"an article number in one write", 'G', "7\r", "", 7},
      {"half at once, half while the field is open", '/', "nee", "dle\r", 3},
      {"a two-digit number, its second digit later", 'g', "1", "5\r", 15},
  };
  for (const Case& c : cases) {
    ViewerRun v(needle_mailbox());
    v.session.keys.type(key(c.command));
    for (const char* p = c.ahead; *p; ++p) v.session.keys.type_ahead({key(*p)});
    for (const char* p = c.later; *p; ++p) v.session.keys.type(key(*p));
    v.run({});
    EXPECT_EQ(v.current_number(), c.current) << c.label << "\n" << v.dump();
    EXPECT_EQ(v.session.keys.keys_left(), 0u) << c.label;
    EXPECT_EQ(v.session.keys.bells(), 0) << c.label;
  }
  // Keys typed ahead of a command that is no field are still discarded.
  ViewerRun held(needle_mailbox());
  held.session.keys.type(kKeyDown);
  held.session.keys.type_ahead({kKeyDown, kKeyDown});
  held.run({});
  EXPECT_EQ(held.current_number(), 2);
}

TEST(ViewerSearch, ANumberOutOfRangeSaysTheRangeUntilTheNextKey) {
  for (const char* typed : {"21", "0", "", "1a"}) {
    ViewerRun v(needle_mailbox());
    go_to(v, typed);
    v.run({});
    EXPECT_EQ(v.session.keys.bells(), 1) << typed;
    EXPECT_EQ(v.row(kMessageRow), "  " + sjis_to_utf8(utf8_to_sjis(u8"記事番号は 1〜20 です")))
        << typed;
    EXPECT_EQ(v.con().attr_at(kMessageColumn, kMessageRow), kErrorColor) << typed;
  }
  ViewerRun next(needle_mailbox());
  go_to(next, "21");
  next.run({kKeyDown});
  EXPECT_EQ(next.row(kMessageRow), "");
  EXPECT_EQ(next.current_number(), 2);
}

TEST(ViewerSearch, TheNumberFieldSitsOnTheMessageLine) {
  ViewerRun v(needle_mailbox());
  v.session.keys.type(key('G'));
  v.session.keys.type_text("12");
  v.run({});
  EXPECT_EQ(v.row(kMessageRow), u8"  記事番号:12");
}

}  // namespace
}  // namespace rikkan::test
