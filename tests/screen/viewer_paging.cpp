// Paging back through a body with BackSpace and '-', and the whole header
// shown with h.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace rikkan::test {
namespace {

// The frame's rules are on rows N + 1 and N + 5. With seven list rows the second rule is on row
// 12, so the body starts on row 13.
constexpr int kBodyTop = 13;  // with the default seven list rows

// The screen where the keys leave the viewer on the mailbox, and its bells.
struct After {
  // Queues the script before the run and takes the picture after it, so image is the screen left
  // when the run ends. Each After holds its own viewer, so no paging position or bell count
  // carries over between cases.
  After(const std::string& box, const std::vector<uint16_t>& keys) : v(box) {
    for (uint16_t k : keys) v.session.keys.type(k);
    v.run({});
    image = screen_image(v.con());
  }
  ViewerRun v;
  std::string image;
};

TEST(BodyPaging, BackSpaceAndMinusShowThePreviousScreen) {
  // Screens of ten rows: lines 1-10, 11-20, 21-25 and the end mark.
  const std::string box = article("Subject: Long\n", lines(1, 25)) + numbered_mailbox(2);
  const After first(box, {}), second(box, {kKeySpace});
  const struct {
    const char* label;
    std::vector<uint16_t> keys;
    // Refers to first or second above, which must outlive the table. Both are reached by going
    // forward only.
    const After& same_as;
  } cases[] = {
      {"BackSpace from the third screen", {kKeySpace, kKeySpace, kKeyBackspace}, second},
      {"'-' from the third screen", {kKeySpace, kKeySpace, key('-')}, second},
      {"back twice", {kKeySpace, kKeySpace, kKeyBackspace, key('-')}, first},
      {"forward again after going back", {kKeySpace, kKeyBackspace, kKeySpace}, second},
  };
  for (const auto& c : cases) {
    const After a(box, c.keys);
    // EXPECT_TRUE on the comparison keeps two whole-screen strings out of a failure report; the
    // dump shows the screen instead.
    EXPECT_TRUE(a.image == c.same_as.image) << c.label << "\n" << a.v.dump();
    EXPECT_EQ(a.v.session.keys.bells(), 0) << c.label;
  }
  EXPECT_EQ(second.v.row(kBodyTop), "Line 11");
  EXPECT_EQ(second.v.row(kMessageRow), u8"▼");
}

// In the last case Space leaves the first screen, then Down and Up come back to the same article.
// A paging position kept from before would let the back key move without a bell.
TEST(BodyPaging, OnTheFirstScreenTheyRingTheBell) {
  const struct {
    const char* label;
    std::string body;
    std::vector<uint16_t> keys;  // before the back key
  } cases[] = {
      {"a short body", "Short.\n", {}},
      {"a long body on its first screen", lines(1, 25), {}},
      {"back to the first screen, then once more", lines(1, 25), {kKeySpace, kKeyBackspace}},
      {"a new article starts at its first screen", lines(1, 25), {kKeySpace, kKeyDown, kKeyUp}},
  };
  for (const auto& c : cases) {
    const std::string box = article("Subject: One\n", c.body) + numbered_mailbox(2);
    const After before(box, c.keys);
    for (uint16_t back : {kKeyBackspace, key('-')}) {
      // A fresh copy for each back key, so '-' starts from the same place as BackSpace and not
      // after it.
      std::vector<uint16_t> keys = c.keys;
      keys.push_back(back);
      const After a(box, keys);
      EXPECT_TRUE(a.image == before.image) << c.label;
      // Counted against the run without the back key, so only that key's own bell matters.
      EXPECT_EQ(a.v.session.keys.bells(), before.v.session.keys.bells() + 1) << c.label;
      EXPECT_EQ(a.v.row(kBodyTop), c.body.substr(0, c.body.find('\n'))) << c.label;
    }
  }
}

// Holds a folded line and one of 8 + 90 = 98 bytes, too long for a row. From comes before Subject
// here, the reverse of the header band, which tells the two apart on the screen.
const std::string kHeader =
    "Received: from mx.example.jp\n"
    "   by mail.example.jp; Sun, 20 Dec 2026\n"
    "From: Taro <taro@example.jp>\n"
    "Subject: hello\n"
    "X-Long: " +
    std::string(90, 'x') + "\n";

TEST(HeaderView, HShowsEveryHeaderLineAsItStands) {
  const std::string box = article(kHeader, "Body line.\n") + numbered_mailbox(2);
  const After h(box, {key('h')});
  const ViewerRun& v = h.v;
  EXPECT_EQ(v.row(kBodyTop), "Received: from mx.example.jp");
  EXPECT_EQ(v.row(kBodyTop + 1), "   by mail.example.jp; Sun, 20 Dec 2026") << "folded, as it is";
  EXPECT_EQ(v.row(kBodyTop + 2), "From: Taro <taro@example.jp>");
  EXPECT_EQ(v.row(kBodyTop + 3), "Subject: hello");
  // The name, colon and space take 8 bytes, so 71 of the 90 x's fill this row and 19 go on to the
  // next.
  EXPECT_EQ(v.row(kBodyTop + 4), "X-Long: " + std::string(71, 'x')) << "79 bytes a row";
  EXPECT_EQ(v.row(kBodyTop + 5), std::string(19, 'x'));
  EXPECT_EQ(v.row(kBodyTop + 6), "[EOF]");
  EXPECT_EQ(v.session.con.attr_at(1, kBodyTop + 6), kMarkColor);
  // Nothing follows the end mark: the body is not run on below the header.
  EXPECT_EQ(v.row(kBodyTop + 7), "");
  EXPECT_EQ(v.row(kDefaultTitleLines + 2), "Subject: hello") << "the header band stays";
  EXPECT_EQ(v.row(kDefaultTitleLines + 3), "From: Taro <taro@example.jp>");
  EXPECT_EQ(v.row(kMessageRow), "");

  // h again is the normal view, exactly as before.
  EXPECT_TRUE(After(box, {key('h'), key('h')}).image == After(box, {}).image);
}

TEST(HeaderView, ALongHeaderIsPagedLikeABody) {
  std::string header = "Subject: many\n";
  // With Subject this makes 15 lines: ten on the first screen, up to X-Hop-9, and five on the
  // second.
  for (int i = 1; i <= 14; ++i) header += "X-Hop-" + std::to_string(i) + ": relay\n";
  const std::string box = article(header, "Body line.\n") + numbered_mailbox(2);
  const After first(box, {key('h')});
  EXPECT_EQ(first.v.row(kBodyTop), "Subject: many");
  EXPECT_EQ(first.v.row(kBodyTop + 9), "X-Hop-9: relay");
  EXPECT_EQ(first.v.row(kMessageRow), u8"▼");

  const After second(box, {key('h'), kKeySpace});
  EXPECT_EQ(second.v.row(kBodyTop), "X-Hop-10: relay");
  EXPECT_EQ(second.v.row(kBodyTop + 4), "X-Hop-14: relay");
  EXPECT_EQ(second.v.row(kBodyTop + 5), "[EOF]") << "the header ends at its empty line";
  EXPECT_EQ(second.v.row(kMessageRow), "");

  const After back(box, {key('h'), kKeySpace, key('-')});
  EXPECT_TRUE(back.image == first.image);
  // '-' is already back on the first header screen, so BackSpace rings once and stays in the
  // header view.
  const After bell(box, {key('h'), kKeySpace, key('-'), kKeyBackspace});
  EXPECT_TRUE(bell.image == first.image);
  EXPECT_EQ(bell.v.session.keys.bells(), 1);
}

// kHeader takes seven rows with its end mark, so a single Space is already at the end and goes on
// to the next article as Down does.
TEST(HeaderView, AnyMovementReturnsToTheNormalView) {
  const std::string box = article(kHeader, "Body line.\n") + numbered_mailbox(2);
  const struct {
    const char* label;
    std::vector<uint16_t> normal, viewed;  // the same screen, the second after h
  } cases[] = {
      {"DOWN", {kKeyDown}, {key('h'), kKeyDown}},
      {"UP", {kKeyDown, kKeyUp}, {kKeyDown, key('h'), kKeyUp, kKeyDown, kKeyUp}},
      {"SPACE at the end of the header", {kKeyDown}, {key('h'), kKeySpace}},
      {"RET twice", {kKeyRet, kKeyRet}, {key('h'), kKeyRet, kKeyRet}},
      {"SHIFT+DOWN and SHIFT+UP",
       {kKeyShiftDown, kKeyShiftUp},
       {key('h'), kKeyShiftDown, kKeyShiftUp}},
  };
  for (const auto& c : cases) {
    const After a(box, c.normal), b(box, c.viewed);
    EXPECT_TRUE(a.image == b.image) << c.label << "\n" << b.v.dump();
  }
}

}  // namespace
}  // namespace rikkan::test
