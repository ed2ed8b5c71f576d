// The key loop: list movements and their arithmetic, the header band moves,
// bells, help, the mail command keys and leaving.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace rikkan::test {
namespace {

std::vector<uint16_t> times(uint16_t k, int n) {
  return std::vector<uint16_t>(static_cast<size_t>(n), k);
}

// Joins the groups in the order given, so {{kKeyCtrlB}, times(U, 9), {R}} becomes eleven keys.
std::vector<uint16_t> keys_of(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The keys just queue up here and nothing acts until run() is called. Keys handed to run() come
// after these, which is how tests below put a last key behind a shared beginning.
void type_all(ViewerRun& v, const std::vector<uint16_t>& keys) {
  for (uint16_t k : keys) v.session.keys.type(k);
}

// One mailbox, the keys typed into it and the list position they must leave. The numbers hang
// together: current is first + row - 1, so 14 with row 2 means article 15.
struct ListCase {
  const char* label;
  int articles;
  std::vector<uint16_t> keys;
  int first;    // number on list row 1
  int row;      // highlighted row
  int current;  // number on the status line
};

// list_rows is the height the list has after the keys, not the one it starts with. RET and
// SHIFT+DOWN change it, and the place of the header band is counted from it.
void check_list(const ListCase& c, int list_rows = kDefaultTitleLines) {
  ViewerRun v(numbered_mailbox(c.articles));
  ASSERT_TRUE(v.ok) << c.label;
  type_all(v, c.keys);
  // With no further keys, the viewer works through the queued ones and the run ends when it asks
  // for another, leaving the screen as the last key drew it.
  v.run({});
  EXPECT_EQ(v.number_at(1), c.first) << c.label << "\n" << v.dump();
  EXPECT_EQ(v.highlighted_row(list_rows), c.row) << c.label << "\n" << v.dump();
  EXPECT_EQ(v.current_number(), c.current) << c.label;
  EXPECT_EQ(v.number_at(c.row), c.current)
      << c.label << ": the highlight is on the current article";
  // A rule takes the row under the list, so the Subject stands two rows below the last list row:
  // row 9 for seven rows.
  EXPECT_EQ(v.row(list_rows + 2), "Subject: Article " + std::to_string(c.current)) << c.label;
  // Every row below the first shows the next article, or is blank past the last.
  for (int y = 2; y <= list_rows; ++y) {
    // number_at() gives 0 for a blank row. With 5 articles from number 1, row 5 expects 5, while
    // row 6 would be article 6 and so expects 0.
    const int expected = c.first + y - 1 <= c.articles ? c.first + y - 1 : 0;
    EXPECT_EQ(v.number_at(y), expected) << c.label << ", row " << y;
  }
}

TEST(ViewerKeys, TitlePages) {
  const uint16_t D = kKeyDown, U = kKeyUp, R = kKeyRight, L = kKeyLeft;
  // The list has seven rows, so with 20 articles the last full page starts at 20 - 7 + 1 = 14.
  // RIGHT from 8 would give 15 and is held at 14; one more RIGHT moves just the highlight, to row
  // 7. For LEFT, count tops from zero: 13 - 7 = 6 is below 7 and gives the first page, while with
  // 21 articles 14 - 7 = 7 stands and the list starts at article 8. Back from RET, index 5 takes
  // row 2 under article 5; index 18 would leave blank rows that way, so the top stays at 14.
  const ListCase cases[] = {
      {"RIGHT: a whole next page", 20, {D, D, R}, 8, 1, 8},
      {"RIGHT: the last page ends at the last article", 20, {D, D, R, R}, 14, 1, 14},
      {"RIGHT: the last article is listed already", 20, {D, D, R, R, R}, 14, 7, 20},
      {"RIGHT: fewer articles than rows", 5, {R}, 1, 5, 5},
      {"RIGHT: the highlight stays on its article", 20,
       keys_of({{kKeyCtrlB}, times(U, 9), times(D, 4), {R}}), 14, 2, 15},
      {"LEFT: a new top below N starts the list at the first article", 20, {R, R, L}, 1, 7, 7},
      {"LEFT: twenty-one articles", 21, {R, R, L}, 8, 7, 14},
      {"LEFT: the current article is on the first page", 20,
       keys_of({times(D, 8), times(U, 4), {L}}), 1, 5, 5},
      {"LEFT: the list starts at the first article", 20, {D, D, D, L}, 1, 1, 1},
      {"LEFT: the page above the list", 30, {kKeyCtrlB, L}, 17, 7, 23},
      {"RET and back on the first article", 20, {kKeyRet, kKeyRet}, 1, 1, 1},
      {"RET and back on index 5", 20, keys_of({times(D, 5), {kKeyRet, kKeyRet}}), 5, 2, 6},
      {"RET and back on index 18", 20, {kKeyCtrlB, U, kKeyRet, kKeyRet}, 14, 6, 19},
      {"CTRL+B", 20, {kKeyCtrlB}, 14, 7, 20},
      {"CTRL+ROLLUP (End)", 20, {kKeyCtrlRollUp}, 14, 7, 20},
      {"CTRL+B with fewer articles than rows", 5, {kKeyCtrlB}, 1, 5, 5},
      {"CTRL+T", 20, {kKeyCtrlB, kKeyCtrlT}, 1, 1, 1},
      {"CTRL+ROLLDOWN (Home)", 20, {kKeyCtrlB, kKeyCtrlRollDown}, 1, 1, 1},
      {"ROLLUP alone does nothing", 20, {D, kKeyRollUp, kKeyRollDown}, 1, 2, 2},
      {"DOWN scrolls the list at its bottom", 20, times(D, 7), 2, 7, 8},
      {"UP scrolls the list at its top", 20, keys_of({{kKeyCtrlB}, times(U, 7)}), 13, 1, 13},
      {"N and B", 20, {key('n'), key('N'), key('b')}, 1, 2, 2},
      {"SHIFT+LEFT goes to the previous article", 20, {D, D, kKeyShiftLeft}, 1, 2, 2},
      {"SHIFT+RIGHT does nothing", 20, {D, kKeyShiftRight}, 1, 2, 2},
      {"SPACE at the end of a body", 20, {kKeySpace}, 1, 2, 2},
  };
  for (const ListCase& c : cases) check_list(c);
}

TEST(ViewerKeys, WideDisplay) {
  check_list(
      {"RET on index 5", 20, {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyRet}, 6, 1, 6},
      1);
  check_list({"DOWN in the wide display", 20, {kKeyRet, kKeyDown, kKeyDown}, 3, 1, 3}, 1);
  // SHIFT+DOWN in the wide display: RET then remembers two rows.
  check_list({"RET after SHIFT+DOWN", 20, {kKeyRet, kKeyShiftDown, kKeyRet, kKeyRet}, 1, 1, 1}, 2);
}

TEST(ViewerKeys, OneRowListToReturnTo) {
  // With TLINES=1 there is no wide display to leave: RET keeps the list on
  // the current article.
  ViewerRun v(numbered_mailbox(5), 1);
  type_all(v, {kKeyDown, kKeyDown, kKeyRet});
  v.run({});
  EXPECT_EQ(v.number_at(1), 3);
  EXPECT_EQ(v.row(3), "Subject: Article 3");
}

// Screens of runs that differ by one key that cannot act must be identical,
// with one bell more.
TEST(ViewerKeys, KeysThatCannotActRingAndChangeNothing) {
  // The keys in `before` are typed in both runs, `key` in the second alone. The limits are the
  // ends of the mailbox and a list height of one to sixteen rows: TLINES 15 and one SHIFT+DOWN
  // make sixteen, so a second SHIFT+DOWN cannot act.
  struct Case {
    const char* label;
    int articles;
    int tlines;
    std::vector<uint16_t> before;
    uint16_t key;
  } cases[] = {
      {"DOWN at the last article", 20, 7, {kKeyCtrlB}, kKeyDown},
      {"DOWN at the last article, not on the last row", 5, 7, {kKeyCtrlB}, kKeyDown},
      {"UP at the first article", 20, 7, {}, kKeyUp},
      {"RIGHT at the last article", 20, 7, {kKeyCtrlB}, kKeyRight},
      {"LEFT at the first article", 20, 7, {}, kKeyLeft},
      {"SHIFT+DOWN at sixteen rows", 20, 15, {kKeyShiftDown}, kKeyShiftDown},
      {"SHIFT+UP at one row", 20, 1, {}, kKeyShiftUp},
      {"one article: DOWN", 1, 7, {}, kKeyDown},
      {"one article: UP", 1, 7, {}, kKeyUp},
      {"one article: RIGHT", 1, 7, {}, kKeyRight},
      {"one article: LEFT", 1, 7, {}, kKeyLeft},
  };
  for (const Case& c : cases) {
    ViewerRun a(numbered_mailbox(c.articles), c.tlines);
    type_all(a, c.before);
    a.run({});
    ViewerRun b(numbered_mailbox(c.articles), c.tlines);
    type_all(b, c.before);
    b.run({c.key});
    // Counted against the first run, so a bell rung by the keys in `before` cannot pass for the
    // one expected here.
    EXPECT_EQ(b.session.keys.bells(), a.session.keys.bells() + 1) << c.label;
    EXPECT_EQ(screen_image(b.con()), screen_image(a.con())) << c.label << "\n"
                                                            << a.dump() << b.dump();
  }
}

// The one-row moves redraw only what moved: the screen must be what a full
// redraw of the same state gives. A command key (here U, with a command that
// does nothing) redraws everything after taking a snapshot.
TEST(ViewerKeys, ScrollingDrawsWhatAFullRedrawDraws) {
  struct Case {
    const char* label;
    int articles;
    int tlines;
    std::vector<uint16_t> keys;
    // Number on row 1 and highlighted row after the keys. If a row is added and no article is left
    // below, the list takes one from above: top 14 with seven rows becomes 13 with eight, and the
    // highlight goes from row 7 to row 8. If the row that goes holds the highlight, the top moves
    // from 14 to 15 and row 6 is highlighted.
    int first;
    int row;
    int list_rows;
  } cases[] = {
      {"DOWN past the bottom row", 20, 7, times(kKeyDown, 8), 3, 7, 7},
      {"UP past the top row", 20, 7, keys_of({{kKeyCtrlB}, times(kKeyUp, 8)}), 12, 1, 7},
      {"SHIFT+DOWN adds the next article", 20, 7, {kKeyShiftDown}, 1, 1, 8},
      {"SHIFT+DOWN with all articles listed", 3, 7, {kKeyShiftDown}, 1, 1, 8},
      {"SHIFT+DOWN with the list at the last article", 20, 7, {kKeyCtrlB, kKeyShiftDown}, 13, 8, 8},
      {"SHIFT+DOWN to sixteen rows", 20, 14, {kKeyShiftDown, kKeyShiftDown}, 1, 1, 16},
      {"SHIFT+UP, highlight on the last row", 20, 7, {kKeyCtrlB, kKeyShiftUp}, 15, 6, 6},
      {"SHIFT+UP, highlight above it", 20, 7, {kKeyDown, kKeyShiftUp}, 1, 2, 6},
      {"SHIFT+UP to one row", 20, 2, {kKeyDown, kKeyShiftUp}, 2, 1, 1},
      {"wide display, DOWN", 20, 7, {kKeyRet, kKeyDown}, 2, 1, 1},
      {"wide display, UP", 20, 7, {kKeyCtrlB, kKeyRet, kKeyUp}, 19, 1, 1},
  };
  for (const Case& c : cases) {
    ViewerRun v(numbered_mailbox(c.articles), c.tlines);
    std::string before;
    // The hook runs while the screen still shows what the movement keys left. It draws nothing, so
    // a difference afterwards comes from the redraw. If it did not run, `before` would stay empty
    // and the last comparison would fail.
    v.commands.decode = [&](os::TextReader&, int64_t) { before = screen_image(v.con()); };
    type_all(v, c.keys);
    v.run({key('u')});
    EXPECT_EQ(v.number_at(1), c.first) << c.label << "\n" << v.dump();
    EXPECT_EQ(v.highlighted_row(c.list_rows), c.row) << c.label;
    // Both rules are placed from the list height: with eight rows they stand on rows 9 and 13,
    // around the three rows of the header band. A list that changed its height must have moved
    // them along.
    EXPECT_NE(v.con().screen().at(1, c.list_rows + 1).lines, 0) << c.label << ": upper rule";
    EXPECT_NE(v.con().screen().at(1, c.list_rows + 5).lines, 0) << c.label << ": lower rule";
    EXPECT_EQ(before, screen_image(v.con())) << c.label << "\n" << v.dump();
  }
}

TEST(ViewerKeys, HelpBox) {
  ViewerRun v(numbered_mailbox(3));
  v.run({kKeyDown, key('?')});  // stops inside the help box
  EXPECT_NE(v.con().screen().at(8, 2).lines, 0);
  EXPECT_NE(v.con().screen().at(72, 24).lines, 0);
  EXPECT_EQ(v.con().attr_at(8, 2), kColorCyan);
  EXPECT_EQ(v.con().attr_at(40, 24), kColorCyan);
  EXPECT_EQ(v.row(kStatusRow), u8"RIKKAN v1.07b(98)   DataNo:002/003   HELP: [?], [HELP]")
      << "the box ends above the status line";
  EXPECT_EQ(cells_text(v.con(), 3, 10, 71),
            u8"[DOWN],[N] :次のメールへ         [UP],[B] :前のメールへ");
  EXPECT_EQ(cells_text(v.con(), 4, 10, 71),
            u8"[RIGHT]    :次のタイトル画面へ   [LEFT]   :前のタイトル画面へ");
  EXPECT_EQ(cells_text(v.con(), 18, 10, 71), u8"[ESC],[Q]  :RIKKAN 終了");
  EXPECT_EQ(cells_text(v.con(), 19, 10, 71),
            u8"[/]        :文字列を検索して次のメールへ(空の[RET]で再検索)");
  EXPECT_EQ(cells_text(v.con(), 20, 10, 71), u8"[G]        :記事番号を指定してメールへ");
  // The keys added since, in the same style: the colons of the two columns
  // stand where those of the first lines do.
  EXPECT_EQ(cells_text(v.con(), 21, 10, 71),
            u8"[HOME]     :先頭のメールへ       [END]    :最後のメールへ");
  EXPECT_EQ(cells_text(v.con(), 22, 10, 71),
            u8"[BS],[-]   :前の本文画面へ       [H]      :全ヘッダ表示／解除");
  EXPECT_EQ(cells_text(v.con(), 23, 10, 71),
            u8"[CTRL]+[L] :画面の再表示         [CTRL]+[Z]:一時停止");
  for (int y : {3, 4, 21, 22, 23}) {
    EXPECT_EQ(v.con().screen().at(21, y).byte, ':') << y;
  }
  // Row 23 is left out: "[CTRL]+[Z]" has ten characters where the other key names are padded to
  // nine, so its colon stands in column 53.
  for (int y : {3, 4, 21, 22}) EXPECT_EQ(v.con().screen().at(52, y).byte, ':') << y;
  EXPECT_EQ(v.con().attr_at(10, 3), kColorWhite);
  EXPECT_EQ(v.con().screen().at(9, 3).byte, ' ');
  EXPECT_EQ(v.con().screen().at(71, 18).byte, ' ');
}

TEST(ViewerKeys, HelpRestoresTheScreenCellForCell) {
  struct Case {
    const char* label;
    std::vector<uint16_t> before;
    uint16_t help_key;
    uint16_t close_key;
  } cases[] = {
      {"? closed with ESC", {kKeyDown, kKeyDown}, key('?'), kKeyEsc},
      {"HELP closed with Q, a body with the more-mark", {kKeyCtrlB}, kKeyHelp, key('q')},
      {"in the wide display", {kKeyRet}, key('?'), kKeySpace},
      {"on a paged body", {kKeyCtrlB, kKeySpace}, kKeyHelp, kKeyDown},
  };
  for (const Case& c : cases) {
    // The fifth article has 22 body lines, more than a screen of ten, so CTRL+B brings up a body
    // with the more-mark and SPACE then has a page to turn to.
    const std::string box =
        numbered_mailbox(4) +
        article("Subject: Long\n", std::string(40, 'z') + "\n" + std::string(20, '\n') + "more\n");
    ViewerRun a(box);
    type_all(a, c.before);
    a.run({});
    ViewerRun b(box);
    type_all(b, c.before);
    // run() returns true when a key has left the viewer. ESC, Q, SPACE and DOWN would act if they
    // got past the box; here they close it and are used up.
    EXPECT_FALSE(b.run({c.help_key, c.close_key}))
        << c.label << ": the closing key is not a command";
    EXPECT_EQ(screen_image(b.con()), screen_image(a.con())) << c.label << "\n"
                                                            << a.dump() << b.dump();
  }
}

TEST(ViewerKeys, LeavingRestoresTheConsoleAndCountsEveryArticleRead) {
  for (uint16_t k : {kKeyEsc, key('q'), key('Q')}) {
    ViewerRun v(numbered_mailbox(12));
    // This starts below the article count, and DOWN gets no further than article 2, so the 12
    // expected afterwards can come from neither: leaving counts the whole mailbox as read.
    v.last_read = 3;
    EXPECT_TRUE(v.run({kKeyDown, k}));
    EXPECT_EQ(v.last_read, 12);
    for (int y = 1; y <= kScreenRows; ++y) EXPECT_EQ(v.row(y), "") << y;
    EXPECT_TRUE(v.con().cursor_visible());
    EXPECT_FALSE(v.con().full_screen());
  }
}

TEST(ViewerKeys, MailCommandsGetTheCurrentArticle) {
  ViewerRun v(numbered_mailbox(4));
  v.session.settings.clipfile1 = "CLIP1.TXT";
  v.session.settings.clipfile2 = "CLIP2.TXT";
  std::vector<std::string> calls;
  v.commands.reply = [&](os::TextReader&, int64_t offset, int flag) {
    calls.push_back("reply " + std::to_string(offset) + " " + std::to_string(flag));
  };
  v.commands.decode = [&](os::TextReader&, int64_t offset) {
    calls.push_back("decode " + std::to_string(offset));
  };
  v.commands.register_address = [&](os::TextReader&, int64_t offset) {
    calls.push_back("register " + std::to_string(offset));
  };
  v.commands.clip = [&](os::TextReader&, int64_t offset, const std::string& file) {
    calls.push_back("clip " + std::to_string(offset) + " " + file);
  };
  // This hook receives no mailbox and no offset, since new mail does not concern an article. It
  // looks at the screen at the moment of the call: 25 line ends and nothing else are 25 empty
  // rows, so the viewer must clear the screen first.
  v.commands.new_mail = [&] {
    calls.push_back(std::string("new mail, screen ") +
                    (v.dump() == std::string(25, '\n') ? "clear" : "kept"));
  };
  type_all(v, {kKeyDown, kKeyDown, key('r'), key('R'), key('u'), key('U'), key('a'), key('p'),
               key('P'), key('e'), key('E')});
  v.run({});
  // Two DOWNs from the first article give index 2, counted from zero. The hooks receive the offset
  // kept in the index, not an article number.
  const std::string off = std::to_string(v.session.index[2]);
  const std::vector<std::string> expected = {"reply " + off + " 1",
                                             "reply " + off + " 0",
                                             "decode " + off,
                                             "decode " + off,
                                             "register " + off,
                                             "clip " + off + " CLIP1.TXT",
                                             "clip " + off + " CLIP2.TXT",
                                             "new mail, screen clear",
                                             "new mail, screen clear"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(v.highlighted_row(7), 3) << "the list stays where it was";
}

TEST(ViewerKeys, CommandScreenIsRedrawnAfterwards) {
  ViewerRun v(numbered_mailbox(10));
  std::string before;
  // The hook acts as a command that uses the whole screen and also moves the reading position. The
  // redraw must therefore draw anew and seek for itself instead of going on from where the reader
  // was.
  v.commands.register_address = [&](os::TextReader& mailbox, int64_t) {
    before = screen_image(v.con());
    v.con().scr_clear();
    v.con().scr_printf("a dialog");
    mailbox.seek(0);
  };
  v.run({kKeyDown, kKeyDown, kKeyDown, key('a')});
  EXPECT_EQ(screen_image(v.con()), before) << v.dump();
}

TEST(ViewerKeys, KeysWithoutACommandDoNothing) {
  ViewerRun a(numbered_mailbox(4));
  a.run({kKeyDown});
  ViewerRun b(numbered_mailbox(4));
  b.run({kKeyDown, key('r'), key('u'), key('a'), key('p'), key('e'), key('x'), kKeyNone,
         kKeyShiftRight});
  EXPECT_EQ(screen_image(b.con()), screen_image(a.con()));
  EXPECT_EQ(b.session.keys.bells(), 0);
}

TEST(ViewerKeys, NumbersWiderThanThreeDigits) {
  std::string box;
  const std::string from = "From: " + std::string(18, 'f') + "\n";
  const std::string date = "Date: 15 May 1999 12:34:56\n";
  for (int k = 1; k <= 1001; ++k)
    box += article(date + from + "Subject: " + std::string(40, 's') + "\n");
  ViewerRun v(box);
  ASSERT_TRUE(v.ok);
  v.run({kKeyCtrlB});
  EXPECT_EQ(v.row(25), u8"RIKKAN v1.07b(98)   DataNo:1001/1001   HELP: [?], [HELP]");
  // The fields come to 18 + 18 + 40 = 76 columns. After a three-digit number and a space they fill
  // the 80 columns exactly; a fourth digit leaves 75, so the last character of the subject is cut.
  const std::string title = "15 May 1999 12:34 " + std::string(18, 'f') + std::string(40, 's');
  EXPECT_EQ(v.row(7), "1001 " + title.substr(0, 75));
  EXPECT_EQ(v.row(6), "1000 " + title.substr(0, 75));
  EXPECT_EQ(v.row(1), "995 " + title);
  EXPECT_EQ(v.row(8).find("1001"), std::string::npos) << "nothing ran into the rule";
  ViewerRun w(box);
  w.run({kKeyCtrlB, kKeyCtrlT});
  EXPECT_EQ(w.row(25), u8"RIKKAN v1.07b(98)   DataNo:001/1001   HELP: [?], [HELP]");
}

TEST(ViewerKeys, KeysTypedDuringACommandAreDiscarded) {
  ViewerRun v(numbered_mailbox(10));
  v.commands.decode = [](os::TextReader&, int64_t) {};
  v.session.keys.type({kKeyDown, key('u')});
  // DOWN goes to row 2 and U runs its command. These three keys are already waiting when the
  // command returns and are dropped, while the DOWN typed after them leads to row 3. Had they been
  // kept, the highlight would end on row 6.
  v.session.keys.type_ahead({kKeyDown, kKeyDown, kKeyDown});
  v.session.keys.type(kKeyDown);
  v.run({});
  EXPECT_EQ(v.highlighted_row(7), 3);
  EXPECT_EQ(v.session.keys.keys_left(), 0u);
}

}  // namespace
}  // namespace rikkan::test
