/*
 * Checks that an article's bytes come out the same by each route that yields them. A case's text
 * is written to a temporary mailbox or kept as a string, read with read_article_bytes or
 * article_bytes_in_block, and compared with hand-written bytes, with read_article or with the
 * other route. Offsets are either counted by hand or taken from an index built over the same file.
 * A further test holds surely_its_own_text against mime_body_differs on randomly edited articles,
 * and the last one looks at how read_header_fields joins continuation lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"
#include "text/mime_body.h"

namespace rikkan {
namespace {

using test::TempDir;
using test::write_file;

// The article's bytes from offset, as read_article_bytes gives them; "!"
// when it says they cannot be had.
std::string bytes_of(const std::string& file, int64_t offset, int64_t end = INT64_MAX,
                     size_t max = kArticleBytesMax) {
  TempDir dir;
  write_file(dir.file("MAIL.TXT"), file);
  const int fd = open(dir.file("MAIL.TXT").c_str(), O_RDONLY);
  std::string out;
  const bool ok = read_article_bytes(fd, offset, end, make_delimiter_line(0x18), max, out);
  close(fd);
  // No case expects "!" as an article's own text, so one string comparison tells a refusal from
  // bytes that were read.
  return ok ? out : "!";
}

// A mailbox file of its own, opened and indexed.
struct IndexedMailbox {
  IndexedMailbox(const std::string& file, const MailboxLayout& layout) {
    write_file(dir.file("MAIL.TXT"), file);
    // When the open fails, indexed keeps the failed outcome it was initialized with, so a test has
    // one value to ask about both steps.
    if (mailbox.open(dir.file("MAIL.TXT"))) indexed = build_article_index(mailbox, layout, index);
  }
  // Declared first so that it is destroyed last: the reader on the file goes before the directory
  // that holds the file.
  TempDir dir;
  os::TextReader mailbox;
  ArticleIndex index;
  Outcome indexed = Outcome::failed();
};

TEST(ArticleBytes, AsTheReaderGetsThemUpToTheDelimiterLine) {
  // The first article takes 6 + 2 + 6 + 3 = 17 bytes with its delimiter line, hence the offset 17
  // for the second. There the 0x18 follows an x on its line, so it is text and stays in the
  // result.
  const std::string two = "S: a\r\n\r\nbody\r\n\x18\r\nS: b\r\n\r\nx\x18\r\n";
  // The delimiter byte at 65536, just after the first read, with the CR LF
  // before it split between the reads.
  const std::string before = "S: c\r\n\r\n";
  // 8 bytes of header, 65526 of 'a' and 2 of CR LF put the delimiter byte at offset 65536.
  const std::string long_line = std::string(65536 - before.size() - 2, 'a');
  const std::string across = before + long_line + "\r\n\x18\r\nS: next\r\n";
  struct Case {
    const char* label;
    std::string file;
    // Both count raw bytes of the file, CRs included: with end 12, the header takes 8 and "all "
    // the other 4. INT64_MAX leaves the article's end to be found from the text.
    int64_t offset, end;
    // Counts the bytes given back, after the CRs are dropped: "S: a\n\nbody\n" is 5 + 1 + 5 = 11,
    // though it takes 14 in the file. An article over the limit is refused whole, not cut.
    size_t max;
    std::string bytes;
  } cases[] = {
      {"the first article, CRs dropped", two, 0, INT64_MAX, kArticleBytesMax, "S: a\n\nbody\n"},
      {"the second, whose delimiter byte ends no line", two, 17, INT64_MAX, kArticleBytesMax,
       "S: b\n\nx\x18\n"},
      {"a delimiter line right after the first read", across, 0, INT64_MAX, kArticleBytesMax,
       "S: c\n\n" + long_line + "\n"},
      {"the end given: no byte read past it", "S: d\r\n\r\nall of it\r\nS: e\r\n", 0, 12,
       kArticleBytesMax, "S: d\n\nall "},
      {"0x1A ends the text", "S: f\r\n\r\nend\x1A\r\nnot text\r\n", 0, INT64_MAX, kArticleBytesMax,
       "S: f\n\nend"},
      {"a delimiter line in the header is text, as the reader reads it", "\x18\r\nS: g\r\n", 0,
       INT64_MAX, kArticleBytesMax, "\x18\nS: g\n"},
      {"the body's delimiter line after an empty first line", "x\r\n\r\nS: h\r\n\x18\r\nrest\r\n",
       3, INT64_MAX, kArticleBytesMax, "\nS: h\n"},
      {"more than max bytes", two, 0, INT64_MAX, 5, "!"},
      {"exactly max bytes", two, 0, INT64_MAX, 11, "S: a\n\nbody\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(bytes_of(c.file, c.offset, c.end, c.max), c.bytes);
  }
}

// The whole article read at once is what the one article reader gives, in
// either format, for every article the index finds.
TEST(ArticleBytes, EqualTheArticleReadersText) {
  const MailboxLayout delimiter(make_delimiter_line(0x18));
  const MailboxLayout mbox(MailboxFormat::kMbox, make_delimiter_line(0x18));
  struct Case {
    const char* label;
    MailboxLayout layout;
    std::string file;
  } cases[] = {
      {"delimiter lines in a header and a body", delimiter,
       "Subject: a\r\n\x18\r\nT: b\r\n\r\nbody\r\n\x18\r\nSubject: c\r\n\r\n\x18\r\n"},
      {"mbox: From lines, >From, a last message without a final newline", mbox,
       "From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\nline\n>From here\n>>From there\n\n"
       "From b@x Tue Jan  2 00:00:00 2024\r\nSubject: two\r\n\r\nFrom not a start\r\nend"},
      {"mbox: an empty line at the end of the file", mbox,
       "From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\ntext\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IndexedMailbox m(c.file, c.layout);
    ASSERT_TRUE(m.indexed.ok());
    os::TextReader& mailbox = m.mailbox;
    const ArticleIndex& index = m.index;
    // An empty index would skip the loop below, and the test would pass with nothing compared.
    ASSERT_GE(index.size(), 1);
    for (int64_t a = 0; a < index.size(); ++a) {
      SCOPED_TRACE(a);
      const int64_t end = a + 1 < index.size() ? index[a + 1] : index.text_end();
      // Bounded by end, the range stops at the next article but still takes in the delimiter line,
      // which must not show up in the text. With INT64_MAX the read has to notice by itself where
      // the article is over.
      for (const int64_t until : {end, INT64_MAX}) {
        std::string bytes;
        ASSERT_TRUE(
            read_article_bytes(mailbox.fd(), index[a], until, c.layout, kArticleBytesMax, bytes));
        EXPECT_EQ(bytes, read_article(mailbox, c.layout, index[a]));
      }
    }
  }
}

// Taken from a block of the file already read, an article's bytes are those
// read from the file: wherever the block starts before the article, whether
// it ends with the article or with the file, for articles longer than one
// read, a last one without a delimiter line, a 0x1A inside, and mbox.
TEST(ArticleBytes, FromABlockOfTheFileAsFromTheFile) {
  const MailboxLayout delimiter(make_delimiter_line(0x18));
  const MailboxLayout mbox(MailboxFormat::kMbox, make_delimiter_line(0x18));
  // Each round adds 31 bytes, the second line of it with an extra CR, so the body comes to 6452
  // rounds or 200012 bytes, more than three times 65536.
  std::string long_body;
  while (long_body.size() < 200000) long_body += "a line of the long article\r\n\r\r\n";
  struct Case {
    const char* label;
    MailboxLayout layout;
    std::string file;
  } cases[] = {
      {"delimiter lines, a long article, a last one without its line", delimiter,
       "Subject: a\r\n\x18\r\nT: b\r\n\r\nbody\r\n\x18\r\nS: long\r\n\r\n" + long_body +
           "\x18\r\nS: c\r\n\r\nno delimiter line\r\n"},
      {"a 0x1A in the last article", delimiter,
       "S: a\r\n\r\none\r\n\x18\r\nS: b\r\n\r\nend\x1A\r\nafter\r\n\x18\r\n"},
      {"mbox", mbox,
       "From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\n>From here\n\n"
       "From b@x Tue Jan  2 00:00:00 2024\r\nSubject: two\r\n\r\n" +
           long_body + "\r\nFrom c@x Tue Jan  2 00:00:00 2024\r\n\r\nend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A file that does not end with a delimiter line is read all the same,
    // whatever the scan's outcome says of it.
    IndexedMailbox m(c.file, c.layout);
    const ArticleIndex& index = m.index;
    const int fd = m.mailbox.fd();
    ASSERT_GE(index.size(), 2);
    const auto file_size = static_cast<int64_t>(c.file.size());
    for (int64_t a = 0; a < index.size(); ++a) {
      SCOPED_TRACE(a);
      const int64_t next = a + 1 < index.size() ? index[a + 1] : index.text_end();
      for (const int64_t end : {next, INT64_MAX}) {
        std::string want;
        ASSERT_TRUE(read_article_bytes(fd, index[a], end, c.layout, kArticleBytesMax, want));
        // From 0 the article lies somewhere inside the block, from index[a] it opens the block.
        // This shows whether offsets in the file are turned rightly into places in the block.
        for (const int64_t from : {int64_t{0}, index[a]}) {
          // A block that ends before the file does holds the whole article.
          std::vector<int64_t> block_ends{file_size};
          // Left out when end is INT64_MAX, where no such bytes exist to view, or the file size,
          // which is in the list already.
          if (end < file_size) block_ends.push_back(end);
          for (const int64_t to : block_ends) {
            // The view copies nothing: it points into c.file, which outlives it.
            const std::string_view block(c.file.data() + from, static_cast<size_t>(to - from));
            std::string got;
            ASSERT_TRUE(article_bytes_in_block(block, from, index[a], end, c.layout,
                                               kArticleBytesMax, got));
            EXPECT_EQ(got, want) << "block " << from << ".." << to << ", end " << end;
          }
        }
      }
    }
  }
}

// The quick test on an article's bytes in the file says "its own text" only
// where the MIME decoder, given the article's bytes, says the same: on plain
// articles and on them with CRs, escapes, delimiter bytes, UTF-8, Content-
// fields and empty lines put anywhere.
TEST(ArticleBytes, SurelyItsOwnTextOnlyWhereItIs) {
  const MailboxLayout layout(make_delimiter_line(0x18));
  auto differs = [&layout](const std::string& raw) {
    std::string bytes;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a bool.
    EXPECT_TRUE(article_bytes_in_block(raw, 0, 0, static_cast<int64_t>(raw.size()), layout,
                                       kArticleBytesMax, bytes));
    return mime_body_differs(bytes);
  };
  struct Case {
    const char* label;
    std::string raw;
    // False is the cautious answer and does not say that the decoder would change the text. That
    // is why only the true cases are held against the decoder below.
    bool surely;
  } cases[] = {
      {"Shift-JIS", "From: a\r\nSubject: s\r\n\r\n\x93\x63\x92\x86\r\n\x18\r\n", true},
      {"ASCII", "Subject: s\n\nplain\n\x18\n", true},
      {"UTF-8", "Subject: s\r\n\r\n" + std::string(u8"田中") + "\r\n\x18\r\n", false},
      {"a Content- field in capitals", "CONTENT-TYPE: text/html\r\n\r\nx\r\n\x18\r\n", false},
      {"an escape", "Subject: s\r\n\r\n\x1b$BEDCf\x1b(B\r\n\x18\r\n", false},
      {"a CR inside a header line", "Subject: s\r\nConte\rnt-Type: text/html\r\n\r\nx\r\n", false},
      {"UTF-8 split by a CR", "Subject: s\r\n\r\n\xe7\x94\r\xb0\r\n", false},
      {"an empty first line", "\r\nS: s\r\n\r\n\x93\x63\r\n", false},
      {"no end of the header", "Subject: s\r\n", false},
      {"a delimiter line before the first Shift-JIS byte",
       "S: s\r\n\r\n\x18\r\n" + std::string(u8"田中") + "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The quick test gets the raw bytes, while the decoder gets them with the CRs dropped.
    // "Conte\rnt-Type" must therefore give false, since without its CR it is a Content-Type field.
    EXPECT_EQ(surely_its_own_text(c.raw), c.surely);
    if (c.surely) {
      EXPECT_FALSE(differs(c.raw));
    }
  }
  const std::string bases[] = {
      "From: a\r\nSubject: s\r\n\r\n\x93\x63\x92\x86\x82\xc5\x82\xb7\r\nline two\r\n\x18\r\n",
      "Subject: s\r\n\r\nascii only\r\n\x18\r\n",
      "Subject: s\r\n\r\nabc " + std::string(u8"田中です") + "\r\n\x18\r\n",
  };
  // Bytes such as \xe7 and \x94 stand here alone as well as in \xe7\x94\xb0, so an edit can break
  // a multibyte character, or complete one. The line ends among the pieces can move the end of the
  // header.
  const std::string pieces[] = {"\r",
                                "\x1b",
                                "\x1b$B",
                                "\x18",
                                "\n",
                                "\r\n",
                                "\x18\r\n",
                                "\x1a",
                                "\xe7\x94\xb0",
                                "\xe7",
                                "\x94",
                                "\x93\x63",
                                " ",
                                "\n\n",
                                "Content-Type: text/plain; charset=utf-8\r\n",
                                "Content-Transfer-Encoding: base64\r\n",
                                "content-x: y\n"};
  // A fixed seed, used with plain remainders instead of a library distribution, gives the same
  // articles on every platform, so a failure can be repeated.
  std::mt19937 random(7);
  int surely = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string raw = bases[random() % std::size(bases)];
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      // The size itself is a valid place, for adding at the end. The + 1 also keeps the divisor
      // above zero.
      const size_t at = random() % (raw.size() + 1);
      // About one change in four removes a byte. At the very end there is none to remove, so that
      // draw inserts instead.
      if (random() % 4 == 0 && at < raw.size()) {
        raw.erase(at, 1);
      } else {
        raw.insert(at, pieces[random() % std::size(pieces)]);
      }
    }
    if (!surely_its_own_text(raw)) continue;
    ++surely;
    ASSERT_FALSE(differs(raw)) << ::testing::PrintToString(raw);
  }
  // Rounds answered false are skipped above, so a function that said false to everything would
  // pass the loop. This demands that more than 1000 of the 20000 articles were really compared.
  EXPECT_GT(surely, 1000);
}

TEST(HeaderFields, EachFieldWholeWithItsFirstPieceAsBefore) {
  TempDir dir;
  const std::string long_value(300, 'v');
  write_file(dir.file("MAIL.TXT"),
             "Reply-To: Development discussions\r\n\t<devel@example.org>\r\n"
             "Subject: " +
                 long_value +
                 "\r\n more\r\n"
                 "From: a@example.org\r\n"
                 "\r\n"
                 " not a continuation: the body\r\n\x18\r\n");
  os::TextReader mailbox;
  ASSERT_TRUE(mailbox.open(dir.file("MAIL.TXT")));
  std::vector<std::string> firsts, wholes;
  read_header_fields(mailbox, 0, make_delimiter_line(0x18),
                     [&](char* first, const std::string& whole) {
                       // Copied into a string here, so the test does not depend on how long the
                       // pointer stays good.
                       firsts.push_back(first);
                       wholes.push_back(whole);
                     });
  // "Subject: " and 300 letters make 309 bytes, more than one piece holds, so the first piece is
  // cut at kPieceMax and has no line end. The shorter fields keep their "\n" in the first piece.
  const std::string subject_first = ("Subject: " + long_value).substr(0, kPieceMax);
  EXPECT_EQ(firsts, (std::vector<std::string>{"Reply-To: Development discussions\n", subject_first,
                                              "From: a@example.org\n"}));
  // Joining drops the line ends but keeps the tab or space that opens the continuation. The
  // indented line after the empty line is body text and must not be added to From.
  EXPECT_EQ(wholes,
            (std::vector<std::string>{"Reply-To: Development discussions\t<devel@example.org>",
                                      "Subject: " + long_value + " more", "From: a@example.org"}));
}

}  // namespace
}  // namespace rikkan
