/*
 * Checks the mailbox search against hand-written cases and, on pseudo-random mailboxes, against a
 * slow reference. Each test builds a mailbox as bytes, writes it to a temporary file, indexes it,
 * and only then searches it through the descriptor and index. Articles are counted from 0, and a
 * search starts after the current one, wraps past the last and tries the current one last. Plain
 * string literals hold Shift-JIS and u8 literals UTF-8, which goes into base64 bodies. Most
 * searches are repeated with tiny blocks, so that a read ends inside a character or a match.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/search_reference.h"
#include "support/support.h"
#include "text/mime_body.h"

namespace rikkan {
namespace {

using test::crlf;
using test::TempDir;
using test::write_file;

// The body has to end in "\n": only then does the delimiter byte, added after the conversion to CR
// LF, stand at the start of a line of its own.
std::string article(const std::string& body, int k = 1, char dlmt = '\x18') {
  return crlf("Subject: Article " + std::to_string(k) + "\n\n" + body) + dlmt + "\r\n";
}

// A mailbox file written, opened and indexed.
struct Box {
  // The same byte builds the delimiter line and drives the scan, so the index and the later
  // searches agree on where articles end. The file must be written before it is opened and
  // scanned.
  explicit Box(const std::string& bytes, uint8_t dlmt_byte = 0x18)
      : dlmt(make_delimiter_line(dlmt_byte)) {
    write_file(dir.file("MAIL.TXT"), bytes);
    fd = open(dir.file("MAIL.TXT").c_str(), O_RDONLY);
    scan_article_index(fd, dlmt_byte, index);
  }
  // The box owns the descriptor. It is closed here, in the destructor body, so before the members,
  // the temporary directory among them, are destroyed.
  ~Box() { close(fd); }
  // Passes no SearchScope, so tests that want decoded texts searched call search_articles
  // themselves. The block size comes before the progress callback here, the other way round from
  // search_articles.
  SearchResult find(int64_t current, const std::string& text, size_t block = kSearchBlockSize,
                    const SearchProgress& progress = nullptr) const {
    return search_articles(fd, index, dlmt, current, text, progress, block);
  }
  TempDir dir;
  DelimiterLine dlmt;
  ArticleIndex index;
  int fd = -1;
};

// The number in the subject is one above the index: "Article 4" is found as article 3.
std::string mailbox_of(const std::vector<std::string>& bodies) {
  std::string box;
  for (size_t k = 0; k < bodies.size(); ++k) box += article(bodies[k], static_cast<int>(k + 1));
  return box;
}

TEST(Search, FindsTheFirstArticleAfterTheCurrentOneWrappingToTheFirst) {
  const Box box(mailbox_of({"apple\n", "banana\n", "apple pie\n", "cherry\n"}));
  struct Case {
    const char* label;
    int64_t current;
    const char* text;
    SearchOutcome outcome;
    int64_t article;
    bool wrapped;
  };
  // wrapped is true when the search has passed the last article. From article 1 the order is 2, 3,
  // 0, 1, so "banana", which only article 1 holds, is found there with wrapped set. A miss gives
  // article -1 and wrapped false.
  const Case cases[] = {
      {"the next article that holds it", 0, "apple", SearchOutcome::kFound, 2, false},
      {"past the last article to the first", 2, "apple", SearchOutcome::kFound, 0, true},
      {"the current article itself comes last", 1, "banana", SearchOutcome::kFound, 1, true},
      {"from the last article", 3, "cherry", SearchOutcome::kFound, 3, true},
      {"header lines are searched", 0, "Subject: Article 4", SearchOutcome::kFound, 3, false},
      {"ASCII letters in either case", 0, "APPLE PIE", SearchOutcome::kFound, 2, false},
      {"a text in no article", 0, "durian", SearchOutcome::kNotFound, -1, false},
      {"a line of the body", 3, "apple\r\n", SearchOutcome::kFound, 0, true},
      {"never into the delimiter line", 3, "apple\r\n\x18", SearchOutcome::kNotFound, -1, false},
      {"never across two articles", 0, "banana\r\n\x18\r\nSubject", SearchOutcome::kNotFound, -1,
       false},
      {"an empty text is never found", 0, "", SearchOutcome::kNotFound, -1, false},
  };
  for (const Case& c : cases) {
    const SearchResult r = box.find(c.current, c.text);
    EXPECT_EQ(r.outcome, c.outcome) << c.label;
    EXPECT_EQ(r.article, c.article) << c.label;
    EXPECT_EQ(r.wrapped, c.wrapped) << c.label;
  }
}

TEST(Search, DoubleByteCharactersAreMatchedWholeAndExactly) {
  struct Case {
    const char* label;
    const char* body;
    const char* text;
    bool found;
  };
  // The traps are second bytes that look like ASCII. ソ is 0x83 0x5C and ends in a backslash's
  // value; ア is 0x83 0x41 and ヂ 0x83 0x61, so folding letter case in second bytes would make the
  // two equal.
  const Case cases[] = {
      {"a backslash is not the second byte of ソ", "ソフト\n", "\\", false},
      {"a backslash after ソ", "ソ\\DOS\n", "\\", true},
      {"an at sign is not the second byte of the wide space", "\x81\x40\n", "@", false},
      {"no letter case in a second byte: ア is not ヂ", "ヂ\n", "ア", false},
      {"a letter is not the second byte of ア", "ア\n", "A", false},
      {"a double-byte character", "表示する\n", "示す", true},
      {"a match may start on a first byte", "表\n", "表", true},
      {"a line feed resets the classes", "\x83\n\\\n", "\\", true},
      {"half-width katakana are single bytes", "ｱ\\\n", "\\", true},
      {"a second byte after a run of kanji", "漢字漢字ソ\n", "\\", false},
  };
  for (const Case& c : cases) {
    // The body is added outside crlf, so its bytes reach the file as the table has them. The
    // headers say only "Subject: 1" and "Subject: 2", because the "Article" that article() writes
    // would itself match the search for "A".
    const Box box(crlf("Subject: 1\n\nx\n\x18\nSubject: 2\n\n") + c.body + "\x18\r\n");
    // Blocks of 1 to 3 bytes split double-byte characters between reads, so whether a byte is a
    // first or a second one has to be carried from one block to the next.
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, kSearchBlockSize}) {
      const SearchResult r = box.find(0, c.text, block);
      EXPECT_EQ(r.outcome == SearchOutcome::kFound, c.found) << c.label << ", block " << block;
    }
  }
}

TEST(Search, TheDelimiterLineBelongsToNoArticle) {
  // A delimiter byte that can be typed (half-width katakana ｱ).
  const std::string box_bytes =
      article("one\n", 1, '\xB1') + article("two\n", 2, '\xB1') + article("three ｱ\n", 3, '\xB1');
  // The delimiter has to be given here too; with the default 0x18 the scan would not split these
  // articles at 0xB1.
  const Box box(box_bytes, 0xB1);
  ASSERT_EQ(box.index.size(), 3);
  // The needle is the delimiter byte itself. If the search reached into delimiter lines, it would
  // stop at article 1, whose body is only "two".
  SearchResult r = box.find(0, "ｱ");
  EXPECT_EQ(r.outcome, SearchOutcome::kFound);
  EXPECT_EQ(r.article, 2);
  r = box.find(2, "ｱ");
  EXPECT_EQ(r.article, 2) << "only the body of article 3 holds it";
  EXPECT_TRUE(r.wrapped);

  // Carriage returns between the delimiter byte and its line feed are the line's too.
  const Box crs(crlf("Subject: 1\n\nx\n") + "\x18\r\r\r\nSubject: 2\n\ny\r\r\n\x18\r\n");
  // Article 0 ends at a delimiter line of 0x18 and three carriage returns before the line feed;
  // article 1 holds "y" with two.
  ASSERT_EQ(crs.index.size(), 2);
  for (const size_t block : {size_t{3}, kSearchBlockSize}) {
    // Three carriage returns in a row stand only in the delimiter line, so finding them would mean
    // it was searched. The two in article 1's body must still be found, which shows that carriage
    // returns are not skipped altogether.
    EXPECT_EQ(crs.find(1, "\r\r\r", block).outcome, SearchOutcome::kNotFound) << block;
    EXPECT_EQ(crs.find(1, "\r\r", block).outcome, SearchOutcome::kFound) << block;
  }
}

TEST(Search, TheTextEndsAtTheFirstEndOfFileByte) {
  const Box box(article("one\n", 1) + crlf("Subject: Article 2\n\ntwo\n") + "\x1A" + "hidden\n");
  // The second article has no delimiter line and ends at the 0x1A, yet it counts as an article.
  ASSERT_EQ(box.index.size(), 2);
  EXPECT_EQ(box.find(0, "two").outcome, SearchOutcome::kFound);
  EXPECT_EQ(box.find(0, "hidden").outcome, SearchOutcome::kNotFound);
  // With one-byte blocks the 0x1A and the text after it come in different reads, so the end has to
  // hold beyond the block it was seen in.
  EXPECT_EQ(box.find(1, "hidden", 1).outcome, SearchOutcome::kNotFound);
}

TEST(Search, MailAppendedAfterTheScanBelongsToNoArticle) {
  Box box(article("one\n", 1) + article("two\n", 2));
  ASSERT_EQ(box.index.size(), 2);
  std::string box_bytes = test::read_file(box.dir.file("MAIL.TXT"));
  // The index is not rebuilt, so it still describes two articles. The last one has to end where
  // the scan ended, not where the file ends now.
  write_file(box.dir.file("MAIL.TXT"), box_bytes + article("arrived later\n", 3));
  EXPECT_EQ(box.find(0, "arrived").outcome, SearchOutcome::kNotFound);
  // Shows that the miss above comes from the bound and not from a search that no longer works once
  // the file has been rewritten.
  EXPECT_EQ(box.find(0, "two").outcome, SearchOutcome::kFound);
}

TEST(Search, AgreesWithTheByteByByteDefinitionForEveryBlockSize) {
  // z and Z end the letters; @ [ ` { stand just outside them, a case bit away.
  const char* const pieces[] = {"ソ", "\\",   "a",    "A",   "ア", "ヂ", "表", " ", "\n", "ｱ",
                                "b",  "漢字", "\x83", "x\\", "z",  "Z",  "@",  "[", "`",  "{"};
  const char* const texts[] = {"\\",   "a",        "A\\", "ア", "ソ\\", "ｱa", "表 ", "ab", "字ソ",
                               "a\\a", "\x5C\x83", "z",   "Z",  "@",    "[",  "`",   "{",  "az"};
  // A fixed seed, with plain remainders in place of the library's distributions, gives the same
  // mailboxes on every platform, so a failing round can be repeated by its number.
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    // At least one article, since the current one is later drawn as a remainder by this count.
    const int articles = 1 + static_cast<int>(rng() % 5);
    for (int k = 1; k <= articles; ++k) {
      std::string body;
      const int n = static_cast<int>(rng() % 30);
      // The lone 0x83 among the pieces is a first byte that takes the start of the next piece as
      // its second, so characters also form across the joins.
      for (int i = 0; i < n; ++i) body += pieces[rng() % std::size(pieces)];
      // The added line feed ends whatever character a trailing 0x83 began and puts the delimiter
      // at the start of a line. No piece holds 0x18, so the index must count exactly the articles
      // made here.
      bytes += article(body + "\n", k);
    }
    const Box box(bytes);
    ASSERT_EQ(box.index.size(), articles) << "round " << round;
    for (const char* text : texts) {
      const int64_t current = static_cast<int64_t>(rng() % static_cast<unsigned>(articles));
      // Worked out once for each text, because the block size must not change the answer: the five
      // sizes below are held to the same article and the same wrapped flag.
      const test::ReferenceFind expected =
          test::reference_search(bytes, box.index, 0x18, current, text);
      for (size_t block : {size_t{1}, size_t{2}, size_t{5}, size_t{64}, kSearchBlockSize}) {
        const SearchResult r = box.find(current, text, block);
        EXPECT_EQ(r.article, expected.article)
            << "round " << round << ", text " << text << ", block " << block;
        EXPECT_EQ(r.wrapped, expected.wrapped) << "round " << round << ", text " << text;
      }
    }
  }
}

TEST(Search, ReportsProgressAndStopsWhenAsked) {
  // Fifty articles of 127 or 128 bytes make 6391 bytes, which blocks of 1000 cannot cover in two
  // steps, so several progress calls are certain.
  std::vector<std::string> bodies(50, std::string(100, 'x') + "\n");
  const Box box(mailbox_of(bodies));
  std::vector<int64_t> seen;
  int64_t total = 0;
  const SearchResult r = box.find(0, "missing", 1000, [&](int64_t searched, int64_t all) {
    seen.push_back(searched);
    total = all;
    return true;
  });
  EXPECT_EQ(r.outcome, SearchOutcome::kNotFound);
  ASSERT_GT(seen.size(), 2u);
  // The count must not fall back when the search wraps from the last article to the first; it goes
  // on counting the bytes searched so far.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), total) << "the whole text was searched";

  int calls = 0;
  // The callback returns true on its first call and false on its second. The count of exactly 2
  // below shows that it is not called again after asking to stop.
  const SearchResult stopped =
      box.find(0, "missing", 1000, [&](int64_t, int64_t) { return ++calls < 2; });
  EXPECT_EQ(stopped.outcome, SearchOutcome::kCancelled);
  EXPECT_EQ(calls, 2);
}

TEST(Search, AReadErrorIsNoMiss) {
  const Box box(mailbox_of({"apple\n", "banana\n"}));
  // Reading from a write-only descriptor fails whatever the user's rights, root's included. The
  // index and the delimiter come from the box's good scan, so only the search itself meets the
  // error.
  const int unreadable = open(box.dir.file("MAIL.TXT").c_str(), O_WRONLY);
  ASSERT_GE(unreadable, 0);
  const SearchResult r =
      search_articles(unreadable, box.index, box.dlmt, 0, "banana", nullptr, kSearchBlockSize);
  // A failed read has to differ from kNotFound, or a caller would report a text as absent that was
  // never looked for.
  EXPECT_EQ(r.outcome, SearchOutcome::kReadError);
  close(unreadable);
}

// In an mbox the From lines and the empty lines before them are no
// message's text: a match there is not one.
TEST(Search, AnMboxMessageIsItsTextWithoutTheFromLine) {
  TempDir dir;
  write_file(dir.file("mbox"),
             crlf("From alice@x Mon Jan  1 00:00:00 2024\nSubject: one\n\nplain\n\n"
                  "From bob@x Tue Jan  2 00:00:00 2024\nSubject: two\n\nbob wrote\n"));
  const int fd = open(dir.file("mbox").c_str(), O_RDONLY);
  ArticleIndex index;
  scan_mbox_index(fd, index);
  ASSERT_EQ(index.size(), 2);
  // The layout tells the search where a message's text begins and ends. An mbox has no delimiter
  // byte, so an empty DelimiterLine is passed.
  const MailboxLayout mbox(MailboxFormat::kMbox, DelimiterLine{});
  // From message 1 the search wraps through message 0 and comes back to 1, so a miss covers both.
  // "alice" stands only in a From line.
  EXPECT_EQ(search_articles(fd, index, mbox, 1, "alice", nullptr).outcome,
            SearchOutcome::kNotFound);
  EXPECT_EQ(search_articles(fd, index, mbox, 1, "\r\n\r\nFrom", nullptr).outcome,
            SearchOutcome::kNotFound);
  const SearchResult bob = search_articles(fd, index, mbox, 0, "bob", nullptr);
  EXPECT_EQ(bob.outcome, SearchOutcome::kFound);
  EXPECT_EQ(bob.article, 1);
  // Counted from the start of the From line, its "bob" is at byte 5 and the one in the body at
  // byte 53, so the bound of 30 tells them apart.
  EXPECT_GT(bob.offset, index[1] + 30);
  close(fd);
}

// Article k whose body is the UTF-8 text in base64, without its delimiter
// line.
std::string base64_mail(int k, const std::string& utf8) {
  // The text is encoded before crlf runs, so its own line feeds stay single in the decoded text
  // while the mail's lines end in CR LF. The caller adds the delimiter line or another end.
  return crlf("Subject: Article " + std::to_string(k) +
              "\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n" +
              test::base64_lines(utf8));
}

// Such an article of "今日の見積書" and a line "Total ok" (as the decoder
// gives it in Shift-JIS).
std::string base64_article(int k) {
  // In Shift-JIS the first three characters take 6 bytes, so "見積書" starts at 6; it ends at 12, and
  // after the line feed "Total ok" starts at 13. The tables below count on these offsets.
  return base64_mail(k, u8"今日の見積書\nTotal ok\n") + "\x18\r\n";
}

TEST(Search, DecodedTextsAreSearchedInArticleOrderAfterTheRawBytes) {
  // Articles 0 and 2 are plain; 1 and 3 hold the text only in base64.
  const std::string plain_mail = article("見積書 as it stands\n", 2);
  // The articles are numbered from 0 here, so the number in each subject equals its index.
  const Box box(article("apple\n", 0) + base64_article(1) + plain_mail + base64_article(3));
  struct Case {
    const char* label;
    int64_t current;
    const char* text;
    SearchScope scope;
    int64_t article;
    int64_t text_offset;  // -1: a raw match
    bool wrapped;
  };
  // An article's place decides before the way it matches: from 0, decoded article 1 beats the raw
  // match in 2. Within one article the raw match wins, as "Article 1" shows with its text_offset
  // of -1.
  const Case cases[] = {
      {"raw only: the plain article", 0, "見積書", SearchScope::kRaw, 2, -1, false},
      {"a decoded text before the raw match wins", 0, "見積書", SearchScope::kRawAndDecoded, 1, 6,
       false},
      {"the raw match before the next decoded one", 1, "見積書", SearchScope::kRawAndDecoded, 2, -1,
       false},
      {"a decoded text after the last raw match", 2, "見積書", SearchScope::kRawAndDecoded, 3, 6,
       false},
      {"wrapping to the first decoded text", 3, "見積書", SearchScope::kRawAndDecoded, 1, 6, true},
      {"ASCII letters in either case in decoded text", 0, "TOTAL OK", SearchScope::kRawAndDecoded,
       1, 13, false},
      {"the raw header of a decoded article", 0, "Article 1", SearchScope::kRawAndDecoded, 1, -1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SearchResult r = search_articles(box.fd, box.index, box.dlmt, c.current, c.text, nullptr,
                                           kSearchBlockSize, c.scope);
    ASSERT_EQ(r.outcome, SearchOutcome::kFound);
    EXPECT_EQ(r.article, c.article);
    EXPECT_EQ(r.text_offset, c.text_offset);
    EXPECT_EQ(r.wrapped, c.wrapped);
    if (c.text_offset >= 0) {
      // A place in decoded text has no byte of its own in the file, so offset gives the article's
      // start and text_offset the place in the decoded text.
      EXPECT_EQ(r.offset, box.index[c.article]);
    }
  }
  // Neither form holds it.
  EXPECT_EQ(box.find(0, "melon").outcome, SearchOutcome::kNotFound);
  EXPECT_EQ(search_articles(box.fd, box.index, box.dlmt, 0, "melon", nullptr, kSearchBlockSize,
                            SearchScope::kRawAndDecoded)
                .outcome,
            SearchOutcome::kNotFound);
}

TEST(Search, AUtf8TextIsFoundExactlyWhenItsDecodedTextHoldsTheNeedle) {
  // The search may rule an article out by its UTF-8 bytes; whatever the
  // bytes hold, it finds what the decoded text holds, where it holds it.
  struct Case {
    const char* label;
    std::string body;  // the part's bytes before base64
    const char* needle;
  };
  // The cases are texts whose UTF-8 bytes differ from the needle's although the decoded text may
  // still hold it, so comparing bytes alone would miss them. The last three put such bytes behind
  // 70 plain ones, where a look at the beginning only would not see them.
  const Case cases[] = {
      {"the text as it is", u8"今日の見積書です\n", "見積書"},
      {"a zero-width space the conversion drops", u8"見\u200B積書\n", "見積書"},
      {"a byte order mark within the text", u8"見\uFEFF積書\n", "見積書"},
      {"a byte order mark at the start", u8"\uFEFF見積書\n", "見積書"},
      {"Shift-JIS though UTF-8 is named", "今日の見積書\n", "見積書"},
      {"ISO-2022-JP though UTF-8 is named", "\x1B$B8+@Q=q\x1B(B\n", "見積書"},
      {"ASCII letters in the other case", u8"Total OK\n", "tOTAL ok"},
      {"half-width kana", u8"ｱｲｳ\n", "ｱｲｳ"},
      {"a full-width tilde", u8"a\uFF5Eb\n", "a〜b"},
      {"a wave dash", u8"a\u301Cb\n", "a〜b"},
      {"a yen sign", u8"C:\u00A5dir\n", "C:\\dir"},
      {"a control byte between the characters", u8"見\x01積書\n", "見積書"},
      {"a carriage return in the text", u8"見積\r\n書\n", "見積"},
      {"not there", u8"今日の見積もり\n", "見積書"},
      {"the geta mark of a character with no form", u8"a\U0001F600b\n", "a〓b"},
      {"a zero-width space after a long text", std::string(70, 'x') + u8"見\u200B積書\n", "見積書"},
      {"a byte order mark after a long text", std::string(70, 'x') + u8"見\uFEFF積書\n", "見積書"},
      {"ISO-2022-JP after a long text", std::string(70, 'x') + "\x1B$B8+@Q=q\x1B(B\n", "見積書"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string mail =
        "Subject: Article 1\nContent-Type: text/plain; charset=UTF-8\n"
        "Content-Transfer-Encoding: base64\n\n" +
        test::base64_lines(c.body);
    const Box box(crlf(mail) + "\x18\r\n");
    // The expected place comes from decoding the whole mail and searching the result, not from the
    // table, so the test holds the search to the decoder's own behaviour.
    const size_t want = find_in_text(decode_mime_body(mail).text, c.needle);
    const SearchResult r = search_articles(box.fd, box.index, box.dlmt, 0, c.needle, nullptr,
                                           kSearchBlockSize, SearchScope::kRawAndDecoded);
    if (want == std::string::npos) {
      EXPECT_EQ(r.outcome, SearchOutcome::kNotFound);
      continue;
    }
    ASSERT_EQ(r.outcome, SearchOutcome::kFound);
    // The box has one article, so the search wraps back to it. A raw match would give -1 here, so
    // this also proves that the decoded text was what matched.
    EXPECT_EQ(r.text_offset, static_cast<int64_t>(want));
  }
}

// The decoded pass reads many articles at once: an article that crosses
// the end of such a read, one larger than a read, one in a later batch and
// the last, which has no delimiter line and ends at a 0x1A, are each found.
TEST(Search, DecodedTextsAreFoundWhereverTheReadsOfManyArticlesEnd) {
  // Each line takes 22 bytes, so the filler stops at 60016 bytes, about 80 KB once in base64. The
  // sizes noted below follow from that.
  std::string filler;
  while (filler.size() < 60000) filler += u8"ふつうの行です\n";
  std::string box;
  std::vector<int64_t> starts;
  for (int k = 0; k < 150; ++k) {
    // Noted before the article is added, which gives the expected offsets without relying on the
    // scan.
    starts.push_back(static_cast<int64_t>(box.size()));
    auto times = [&filler](int n) {
      std::string t;
      for (int i = 0; i < n; ++i) t += filler;
      return t;
    };
    if (k == 30) {
      // Holds no needle; its size is there to push article 40 up to the 2 MiB mark.
      box += base64_mail(k, times(15));  // 1.2 MB
    } else if (k == 40) {
      box += base64_mail(k, times(12) + u8"見積書\n");  // 1 MB across the end of the first read
    } else if (k == 60) {
      box += base64_mail(k, times(60) + u8"見積書\n");  // 5 MB, larger than a read
    } else if (k == 120) {
      box += base64_mail(k, u8"見積書\n");  // a later batch
    } else if (k == 149) {
      // The break leaves out the delimiter line, so this article ends at the 0x1A. The mail after
      // it must be neither counted nor searched.
      box += base64_mail(k, u8"見積書\n") + "\x1A" + base64_mail(k, u8"not text\n");
      break;
    } else {
      // The + binds tighter than the ?:, so only the base64 mail gets a delimiter line here;
      // article() has already added its own. The continue then skips the one added below.
      box += k % 2 ? article("plain text\n", k) : base64_mail(k, u8"よろしく\n") + "\x18\r\n";
      continue;
    }
    box += "\x18\r\n";
  }
  const Box b(box);
  ASSERT_EQ(b.index.size(), 150);
  // These two checks pin article 40 across the 2 MiB mark. If the filler or the counts change,
  // they fail, where otherwise the test would go on passing without covering that case.
  ASSERT_LT(starts[40], int64_t{2} << 20);
  ASSERT_GT(starts[41], int64_t{2} << 20);
  // Each search starts where the one before ended, as a user repeating it would: 40, 60, 120, 149,
  // then wrapping to 40.
  const struct {
    int64_t current, article;
    bool wrapped;
  } cases[] = {
      {0, 40, false}, {40, 60, false}, {60, 120, false}, {120, 149, false}, {149, 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    const SearchResult r = search_articles(b.fd, b.index, b.dlmt, c.current, "見積書", nullptr,
                                           kSearchBlockSize, SearchScope::kRawAndDecoded);
    ASSERT_EQ(r.outcome, SearchOutcome::kFound);
    EXPECT_EQ(r.article, c.article);
    EXPECT_EQ(r.wrapped, c.wrapped);
    EXPECT_EQ(r.offset, starts[static_cast<size_t>(c.article)]);
  }
  EXPECT_EQ(search_articles(b.fd, b.index, b.dlmt, 0, "not text", nullptr, kSearchBlockSize,
                            SearchScope::kRawAndDecoded)
                .outcome,
            SearchOutcome::kNotFound);
}

// Over many articles the threads search the raw bytes and the decoded texts
// together: the first article after the current one that holds the text
// either way, wrapping, a raw match first within an article.
TEST(Search, BothWaysInManyArticlesAgreeWithTheDefinition) {
  // The two arrays run in parallel: one index names the same text in Shift-JIS and in UTF-8, so a
  // change to one needs the same change in the other.
  const char* const raw_pieces[] = {"ソ", "表", "a", "A", "漢字", "z", " ", "\n", "x", "y"};
  const char* const utf8_pieces[] = {u8"ソ", u8"表", "a", "A", u8"漢字", "z", " ", "\n", "x", "y"};
  // "a\nz" can match only in decoded text: in the raw articles crlf has put a carriage return
  // before each line feed.
  const char* const texts[] = {"漢字ソ", "az", "表 a", "a\nz", "Zz", "ソソ表"};
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    std::string bytes;
    const int articles = 150 + static_cast<int>(rng() % 150);
    for (int k = 0; k < articles; ++k) {
      const bool mime = rng() % 3 == 0;
      std::string body;
      const int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        const size_t piece = rng() % std::size(raw_pieces);
        body += mime ? utf8_pieces[piece] : raw_pieces[piece];
      }
      body += "\n";
      bytes += mime ? base64_mail(k, body) + "\x18\r\n" : article(body, k);
    }
    const Box box(bytes);
    ASSERT_EQ(box.index.size(), articles);
    for (const char* text : texts) {
      // Which articles hold the text, as the one rule of each way has it.
      std::vector<bool> raw_hit(static_cast<size_t>(articles)), decoded_hit(raw_hit);
      for (int64_t a = 0; a < articles; ++a) {
        // Starting from the article before makes a the first one the reference looks at, so it
        // returns a exactly when a itself holds the text. For article 0 that is the last one.
        const int64_t before = a == 0 ? articles - 1 : a - 1;
        raw_hit[static_cast<size_t>(a)] =
            test::reference_search(bytes, box.index, 0x18, before, text).article == a;
        std::string mail;
        ASSERT_TRUE(
            read_article_bytes(box.fd, box.index[a], INT64_MAX, box.dlmt, kArticleBytesMax, mail));
        // mime_body_differs comes first, so that a plain article counts as a raw match only and
        // not as a decoded one too.
        decoded_hit[static_cast<size_t>(a)] =
            mime_body_differs(mail) &&
            find_in_text(decode_mime_body(mail).text, text) != std::string::npos;
      }
      for (int64_t current : {int64_t{0}, int64_t{articles / 2}, int64_t{articles - 1}}) {
        SCOPED_TRACE(std::string(text) + " from " + std::to_string(current));
        int64_t want = -1;
        // Goes from current + 1 round to current itself. With 150 articles and current 149, k = 1
        // gives article 0 and k = 150 gives 149.
        for (int64_t k = 1; k <= articles && want < 0; ++k) {
          const int64_t a = (current + k) % articles;
          if (raw_hit[static_cast<size_t>(a)] || decoded_hit[static_cast<size_t>(a)]) want = a;
        }
        const SearchResult r = search_articles(box.fd, box.index, box.dlmt, current, text, nullptr,
                                               kSearchBlockSize, SearchScope::kRawAndDecoded);
        if (want < 0) {
          EXPECT_EQ(r.outcome, SearchOutcome::kNotFound);
          continue;
        }
        ASSERT_EQ(r.outcome, SearchOutcome::kFound);
        EXPECT_EQ(r.article, want);
        // An article at or before the current one can be reached only by wrapping, the current one
        // included.
        EXPECT_EQ(r.wrapped, want <= current);
        // An article that matches both ways must be reported as the raw match, so text_offset is
        // negative exactly when the raw bytes hold the text.
        EXPECT_EQ(r.text_offset < 0, static_cast<bool>(raw_hit[static_cast<size_t>(want)]));
      }
    }
  }
}

TEST(Search, TextMatchesFollowTheSameRules) {
  // "ア" is 0x83 0x41: its second byte is an 'A' that no search for "A" finds.
  const std::string text = "x\x83\x41 A a";
  // The bytes are x at 0, the double-byte character at 1 and 2, A at 4 and a at 6. Position 2 also
  // holds 0x41 but is a second byte, so the first match is at 4; starting from 5 gives 6.
  EXPECT_EQ(find_in_text(text, "A"), 4u);
  EXPECT_EQ(find_in_text(text, "a", 5), 6u);
  EXPECT_EQ(find_in_text(text, "\x83\x41"), 1u);
  EXPECT_EQ(find_in_text(text, "b"), std::string::npos);
  // Unlike std::string::find, which finds an empty text at once, this returns npos, in line with
  // the mailbox search.
  EXPECT_EQ(find_in_text(text, ""), std::string::npos);
  EXPECT_EQ(find_in_text("", "a"), std::string::npos);
}

}  // namespace
}  // namespace rikkan
