/*
 * Checks that the index scans and the article reader agree on where articles begin, where they end
 * and what they hold. For mbox files, each scan and read is compared with a plain reference
 * implementation, over many block sizes and split points, first on hand-written files and then on
 * random ones. For delimiter files, index_rule_text repeats the index's rule in a few lines and
 * the reader is held to it at several piece sizes. Other tests cover the choice of format, the
 * outcomes of indexing and very long header lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/mbox_reference.h"
#include "support/support.h"
#include "text/text.h"

namespace rikkan {
namespace {

using test::crlf;
using test::random_atoms;
using test::reference_mbox;
using test::reference_mbox_texts;
using test::TempDir;
using test::write_file;
using Mbox = test::MboxMessages;

// The scans and readers of mbox files below share this layout, whose delimiter line is left at its
// default.
const MailboxLayout kMbox(MailboxFormat::kMbox, DelimiterLine{});

// Every piece of the article at offset, read max bytes at a time.
std::string read_all(os::TextReader& in, const MailboxLayout& layout, int64_t offset, size_t max) {
  ArticleReader reader(in, layout, offset);
  std::string text;
  char piece[kLineBufferSize];
  while (size_t n = reader.read_piece(piece, max)) text.append(piece, n);
  return text;
}

// Gathers every piece of every message, as a reader of the scan's pieces.
struct AllPieces : ArticlePieces {
  // One string is open from the start, article_end opens the next and scan_end drops the last,
  // still empty one. Two messages go from {""} to {"m1", ""} to {"m1", "m2", ""} and end as {"m1",
  // "m2"}. This relies on article_end being called after the last message too.
  std::vector<std::string> texts{std::string()};
  bool piece(char* p, size_t n) override {
    texts.back().append(p, n);
    return true;
  }
  void article_end() override { texts.emplace_back(); }
  void scan_end() override { texts.pop_back(); }
};

Mbox block_mbox(const std::string& path, size_t block, int64_t split = -1,
                AllPieces* pieces = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  ArticleIndex index;
  // A negative split asks for one scan of the whole file. Pieces are passed on in that case only;
  // a split scan ignores them.
  const IndexScan r = split < 0 ? scan_mbox_index(fd, index, block, pieces)
                                : scan_mbox_index_split(fd, index, split, block);
  close(fd);
  EXPECT_EQ(r.format, MailboxFormat::kMbox);
  // For an index without messages this means -1.
  EXPECT_EQ(r.last_index, index.size() - 1);
  Mbox m;
  for (int64_t i = 0; i < index.size(); ++i) m.offsets.push_back(index[i]);
  m.text_end = index.text_end();
  return m;
}

// Scan, split scans, pieces and the reader all agree with the plain rule.
void expect_mbox_as_defined(const std::string& path, const std::string& bytes, bool every_split) {
  const Mbox want = reference_mbox(bytes);
  const std::vector<std::string> texts = reference_mbox_texts(bytes, want);
  // Blocks of 1 to 7 bytes make "From ", a CR LF pair or a run of '>' fall across block ends, so
  // the scan has to carry its state from one block to the next.
  for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, kIndexBlockSize}) {
    ASSERT_EQ(block_mbox(path, block), want) << "block " << block;
  }
  AllPieces pieces;
  ASSERT_EQ(block_mbox(path, 5, -1, &pieces), want);
  EXPECT_EQ(pieces.texts, texts);
  const int64_t size = static_cast<int64_t>(bytes.size());
  std::vector<int64_t> splits;
  if (every_split) {
    // Both ends count: 0 leaves the first half empty, and size leaves nothing for the second.
    for (int64_t s = 0; s <= size; ++s) splits.push_back(s);
  } else {
    // Four places are enough for the many random files, where trying each byte would take two
    // scans per byte and file.
    splits = {1, size / 3, size / 2, size - size / 3};
  }
  for (int64_t split : splits) {
    for (size_t block : {size_t{7}, kIndexBlockSize}) {
      ASSERT_EQ(block_mbox(path, block, split), want) << "split " << split << " block " << block;
    }
  }
  os::TextReader in;
  ASSERT_TRUE(in.open(path));
  for (size_t i = 0; i < want.offsets.size(); ++i) {
    EXPECT_EQ(read_article(in, kMbox, want.offsets[i]), texts[i]) << "message " << i;
    // Pieces of 79 bytes must add up to the same text as the article read at once.
    EXPECT_EQ(read_all(in, kMbox, want.offsets[i], 79), texts[i]) << "message " << i;
  }
}

TEST(Mbox, WhereMessagesBeginAndWhatTheyHold) {
  const std::string from1 = "From a@example.com Mon Jan  1 00:00:00 2024\n";
  const std::string from2 = "From b@example.com Tue Jan  2 00:00:00 2024\n";
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> texts;
  };
  // The texts are written by hand and leave out the From line that opens a message. The empty line
  // before the next From line, or at the end of the file, belongs to the separator and is left out
  // as well.
  const Case cases[] = {
      {"one message", from1 + "Subject: one\n\nbody\n", {"Subject: one\n\nbody\n"}},
      {"two messages, the empty line between them in neither",
       from1 + "Subject: one\n\nbody\n\n" + from2 + "Subject: two\n\nb2\n",
       {"Subject: one\n\nbody\n", "Subject: two\n\nb2\n"}},
      {"a From line after no empty line is body text",
       from1 + "Subject: one\n\nline\nFrom me to you\n",
       {"Subject: one\n\nline\nFrom me to you\n"}},
      {">From loses one '>', >>From too, > From not",
       from1 + "Subject: q\n\n>From here\n>>From there\n> From not\n>Fromage\n",
       {"Subject: q\n\nFrom here\n>From there\n> From not\n>Fromage\n"}},
      {"CR LF line ends",
       crlf(from1 + "Subject: one\n\nbody\n\n" + from2 + "Subject: two\n\nb\n"),
       {"Subject: one\n\nbody\n", "Subject: two\n\nb\n"}},
      {"the last message without a final newline",
       from1 + "Subject: one\n\nlast line",
       {"Subject: one\n\nlast line"}},
      {"the empty line that ends the file is the separator's",
       from1 + "Subject: one\n\nbody\n\n",
       {"Subject: one\n\nbody\n"}},
      {"From lines that stop being sound: read as far as they are",
       from1 + "Subject: one\n\nbody\n\n" + from2 + "not a header\n\n" + from1 + "Subject: 3\n",
       {"Subject: one\n\nbody\n"}},
      {"a From line at the very end begins nothing",
       from1 + "Subject: one\n\nbody\n\n" + from2,
       {"Subject: one\n\nbody\n"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.file("mbox");
    write_file(path, c.bytes);
    // Holds the reference itself to the hand-written texts first, since the random test below has
    // nothing else to go by.
    EXPECT_EQ(reference_mbox_texts(c.bytes, reference_mbox(c.bytes)), c.texts);
    // These files are short enough to try a split at each byte.
    expect_mbox_as_defined(path, c.bytes, true);
  }
}

TEST(Mbox, RandomFilesMatchTheRule) {
  std::mt19937 rng(20261221);
  // The lengths gather around the 255-byte piece: 254 letters and a "\n" fill it exactly, 600 need
  // three pieces. The NUL is built by count, because the literal "\0" would convert to an empty
  // string.
  const std::vector<std::string> atoms = {"\n",
                                          "\r\n",
                                          "\r",
                                          "\n\n",
                                          "From ",
                                          "From x@y Mon Jan  1 00:00:00 2024\n",
                                          "Subject: s\n",
                                          "X-A:",
                                          ">From ",
                                          ">>From ",
                                          std::string(64, '>') + "From ",
                                          "text",
                                          "\x1A",
                                          std::string(1, '\0'),
                                          std::string(130, 'N'),
                                          std::string(254, 'L'),
                                          std::string(600, 'P'),
                                          "\x82\xA0"};
  TempDir dir;
  const std::string path = dir.file("random.mbox");
  for (int round = 0; round < 400; ++round) {
    // The fixed start gives each file a From line and a header line, so whatever follows is
    // scanned as part of an mbox.
    const std::string bytes =
        "From first@x Mon Jan  1 00:00:00 2024\nSubject: 1\n" + random_atoms(rng, atoms, 50);
    write_file(path, bytes);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_mbox_as_defined(path, bytes, false);
    // A fatal assertion in the helper returns from the helper only. Without this check the
    // remaining rounds would run on and bury the first failure.
    if (HasFatalFailure()) return;
  }
}

TEST(Mbox, TheFormatIsChosenByTheFirstFiveBytesOrTheSetting) {
  TempDir dir;
  struct Case {
    std::string bytes;
    // In these rows 0 goes by the file's first bytes, while 1 gives the delimiter format and 2
    // mbox whatever the file holds. "From:" has the wrong fifth byte and "From" lacks one, so
    // neither counts as mbox.
    int setting;
    MailboxFormat want;
  } cases[] = {
      {"From a@b Mon\n", 0, MailboxFormat::kMbox},
      {"From:a@b\n", 0, MailboxFormat::kDelimiter},
      {"From", 0, MailboxFormat::kDelimiter},
      {"", 0, MailboxFormat::kDelimiter},
      {"From a@b Mon\n", 1, MailboxFormat::kDelimiter},
      {"Subject: x\n", 2, MailboxFormat::kMbox},
  };
  for (const Case& c : cases) {
    write_file(dir.file("m"), c.bytes);
    const int fd = open(dir.file("m").c_str(), O_RDONLY);
    EXPECT_EQ(choose_mailbox_format(fd, c.setting), c.want) << c.bytes << " " << c.setting;
    close(fd);
  }
}

TEST(Mbox, MessagesOutcomes) {
  TempDir dir;
  struct Row {
    const char* label;
    std::string bytes;
    Outcome::Kind kind;
    // Compared only when the outcome is ok; for the other rows it has no effect.
    int64_t messages;
  } rows[] = {
      {"two messages", "From a\nSubject: 1\n\nb\n\nFrom b\nX: 2\n\nc\n", Outcome::Kind::kDone, 2},
      {"a first message without a header", "From a\n\nbody\n", Outcome::Kind::kNothing, 0},
      {"an empty file as mbox", "", Outcome::Kind::kNothing, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    write_file(dir.file("M"), r.bytes);
    os::TextReader mailbox;
    ASSERT_TRUE(mailbox.open(dir.file("M")));
    ArticleIndex index;
    const Outcome outcome = build_article_index(mailbox, kMbox, index);
    EXPECT_EQ(outcome.kind(), r.kind);
    if (outcome.ok()) {
      EXPECT_EQ(index.size(), r.messages);
    }
    if (r.kind == Outcome::Kind::kNothing) {
      // Fatal, because calling front() on an empty list is undefined.
      ASSERT_FALSE(outcome.messages().empty());
      EXPECT_EQ(outcome.messages().front().line(), "Article Not Found!");
    }
  }
}

// The pieces of an article as the index scan reads them (255 bytes at most),
// from its offset to the delimiter line that ends its body.
std::string index_rule_text(const std::string& path, int64_t offset, uint8_t dlmt) {
  os::TextReader in;
  EXPECT_TRUE(in.open(path));
  in.seek(offset);
  // complete says that the piece before ended its line. A line of 255 bytes and its "\n" come as
  // two pieces, and the second must not pass for the empty line that ends the header. At offset 0
  // it starts false, so an empty first line there leaves the header open, while at a later offset
  // it closes it.
  bool header = true, complete = offset != 0;
  std::string text;
  char piece[kLineBufferSize];
  while (size_t n = in.read_piece(piece, kPieceMax)) {
    if (header) {
      if (piece[0] == '\n' && complete) header = false;
    } else if (n == 2 && static_cast<uint8_t>(piece[0]) == dlmt && piece[1] == '\n') {
      // This branch does not ask for complete: a body piece of just the delimiter byte and "\n"
      // ends the article even when it continues a long line, as after 255 or 510 other bytes.
      break;
    }
    text.append(piece, n);
    complete = piece[n - 1] == '\n';
  }
  return text;
}

// Every article read at any piece size ends where the index ends it: a
// delimiter line in a header is text, a body's delimiter line at a place a
// piece of 255 bytes begins ends the article even when the reader's pieces
// are shorter.
TEST(ArticleReader, EndsEveryArticleWhereTheIndexDoes) {
  const std::string a = "Subject: a\n\nbody a\n\x18\n";
  // 510 letters are two full pieces, so the 0x18 after them begins a piece and ends the article.
  // After 300 letters it closes a piece of 45 letters and is text, and the next line ends the
  // article. After the 255 letters it does begin a piece, but still inside the header, so it is
  // text too.
  const std::string cases[] = {
      // A body line of the delimiter byte alone, then text: the index takes
      // the text and the next mail's header as one article.
      "Subject: A\n\nbody\n\x18\nsome text\nmore text\n\x18\nSubject: B\n\nbody of B\n",
      a + std::string(255, 'x') + "\x18\nSubject: b\n\nb\n",
      a + "Subject: b\n\n" + std::string(300, 'y') + "\x18\n\x18\nSubject: c\n\nc\n",
      a + "Subject: b\n\n" + std::string(510, 'z') + "\x18\r\n" + "Subject: c\n\nc\n",
      crlf(a + "Subject: b\n\x18\n\nbody b\n\x18\nSubject: c\n\nc\n"),
      a + "\nSubject: b\n\nb\n\x18\n\n",
  };
  TempDir dir;
  const std::string path = dir.file("MAIL");
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 40));
    write_file(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY);
    ArticleIndex index;
    scan_article_index(fd, 0x18, index);
    close(fd);
    os::TextReader in;
    ASSERT_TRUE(in.open(path));
    for (int64_t i = 0; i < index.size(); ++i) {
      const std::string want = index_rule_text(path, index[i], 0x18);
      // Pieces of 79 bytes begin at columns 237 and 316 but not at 255, so a reader that looked
      // only at its own pieces would miss a delimiter there. 75 and 100 do not divide 255 either.
      for (size_t max : {size_t{79}, size_t{75}, size_t{100}, kPieceMax}) {
        EXPECT_EQ(read_all(in, DelimiterLine{}, index[i], max), want)
            << "article " << i << " pieces of " << max;
      }
    }
  }
}

TEST(ArticleReader, TheNextMailAfterALoneDelimiterLineIsSeen) {
  TempDir dir;
  const std::string path = dir.file("MAIL");
  write_file(path, crlf("Subject: A\n\nbody\n\x18\nsome text\n\x18\nSubject: B\nFrom: b@x\n\n"
                        "body of B\n"));
  const int fd = open(path.c_str(), O_RDONLY);
  ArticleIndex index;
  const IndexScan scan = scan_article_index(fd, 0x18, index);
  close(fd);
  ASSERT_TRUE(index_scan_outcome(scan).ok());
  // The first article takes 12 + 2 + 6 + 3 = 23 bytes with its delimiter line, and the second
  // begins with "some text". The next 0x18 line comes before any empty line, so it is header text
  // and does not start a third article.
  ASSERT_EQ(index.size(), 2);
  os::TextReader in;
  ASSERT_TRUE(in.open(path));
  std::vector<std::string> lines;
  read_header_lines(in, index[1], DelimiterLine{}, [&](char* l) { lines.emplace_back(l); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"some text\n", "\x18\n", "Subject: B\n", "From: b@x\n"}));
  EXPECT_NE(read_article(in, DelimiterLine{}, index[1]).find("body of B\n"), std::string::npos);
}

TEST(ArticleReader, ResumesInsideALongLineAsFromItsStart) {
  TempDir dir;
  const std::string path = dir.file("MAIL");
  const std::string body = std::string(255, 'x') + "\x18\nrest\n";
  write_file(path, "Subject: a\n\n" + body + "Subject: b\n\nb\n");
  os::TextReader in;
  ASSERT_TRUE(in.open(path));
  // From column 237 of the long line the article still ends at column 255.
  const int64_t at = 12 + 237;
  ArticleReader reader(in, DelimiterLine{}, at, ArticleReader::Start::kBody);
  std::string text;
  char piece[kLineBufferSize];
  while (size_t n = reader.read_piece(piece, 79)) text.append(piece, n);
  // 255 - 237 = 18 letters are left before the delimiter byte. Counting the 255 columns from the
  // starting place instead of from the line's start would miss it and run on into "rest".
  EXPECT_EQ(text, std::string(18, 'x'));
}

// A header line of several megabytes (NULs, or text without a CR) is one
// line of the header whatever blocks it spans: the Subject after it counts
// and the article reads whole.
TEST(ArticleReader, AHeaderLineOfMegabytesIsOneLine) {
  TempDir dir;
  const std::string path = dir.file("MAIL");
  for (const char fill : {'\0', 'x'}) {
    // Just over 3 MiB: 8 bytes of name, 3145728 of fill and the CR LF.
    const std::string huge = "X-Huge: " + std::string(size_t{3} << 20, fill) + "\r\n";
    const std::string bytes = huge + "Subject: after\r\n\r\nbody\r\n";
    write_file(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY);
    ArticleIndex index;
    const IndexScan scan = scan_article_index(fd, 0x18, index);
    close(fd);
    EXPECT_TRUE(index_scan_outcome(scan).ok());
    EXPECT_EQ(scan.subjects, 1);
    os::TextReader in;
    ASSERT_TRUE(in.open(path));
    std::vector<std::string> lines;
    // A string made from a char* stops at the first NUL, so with the NUL fill the huge line is
    // stored short. The checks below therefore use the number of lines and the second one, not the
    // first one's length.
    read_header_lines(in, 0, DelimiterLine{}, [&](char* l) { lines.emplace_back(l); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Subject: after\n");
    // The four CRs, one for each line end in the file, are the only bytes missing from the text.
    // NULs count like other bytes.
    EXPECT_EQ(read_article(in, DelimiterLine{}, 0).size(), bytes.size() - 4);
  }
}

}  // namespace
}  // namespace rikkan
