/*
 * Checks the scan that finds where the articles of a delimiter mailbox begin, and the ArticleIndex
 * that holds their offsets. reference_scan() reads a file piece by piece and spells out the rules;
 * block_scan() runs the block-wise scans, whole or in two halves, and must give an equal Scan
 * whatever the block size or split. A table of small files first ties the reference to numbers
 * worked out by hand, then random files compare the two further. Other tests cover ArticleIndex
 * across its block borders and the messages a finished scan leads to.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"
#include "text/text.h"

namespace rikkan {
namespace {

using test::crlf;
using test::random_atoms;
using test::TempDir;
using test::write_file;

// Equality covers the counts and the list of offsets, so one comparison tells whether two scans
// agree.
struct Scan {
  int64_t last = 0;
  int64_t subjects = 0;
  std::vector<int64_t> offsets;
  bool operator==(const Scan& o) const {
    return last == o.last && subjects == o.subjects && offsets == o.offsets;
  }
};

std::ostream& operator<<(std::ostream& os, const Scan& s) {
  os << "last " << s.last << " subjects " << s.subjects << " offsets";
  for (int64_t o : s.offsets) os << ' ' << o;
  return os;
}

// The index as the piece-by-piece definition gives it, read through the text
// file reader.
Scan reference_scan(const std::string& path, uint8_t dlmt) {
  os::TextReader in;
  EXPECT_TRUE(in.open(path));
  Scan s;
  // The first article begins at 0 even in an empty file, so the list starts with one entry before
  // anything is read.
  s.offsets.push_back(0);
  // complete starts out false, so an empty line at the very start of the file does not end the
  // header.
  bool header = true, complete = false, after_delimiter = false;
  char piece[kLineBufferSize];
  size_t n;
  while ((n = in.read_piece(piece, kPieceMax)) > 0) {
    if (header) {
      // A line feed left over from a 255-byte piece also arrives alone, but complete is then false
      // and the header goes on.
      if (piece[0] == '\n' && complete) {
        header = false;
      } else if (starts_with_nocase(piece, "Subject:")) {
        ++s.subjects;
      }
    } else if (static_cast<uint8_t>(piece[0]) == dlmt && piece[1] == '\n') {
      ++s.last;
      s.offsets.push_back(in.tell());
      after_delimiter = true;
      // What follows is the next article's header, where another delimiter line is plain text. As
      // the delimiter piece ended in a line feed, an empty line right after it ends that header at
      // once.
      header = true;
    } else {
      // Reached by body pieces alone. After a delimiter line, one empty line just ends a header
      // and leaves the flag set, while a second one is body and makes an article.
      after_delimiter = false;
    }
    complete = piece[n - 1] == '\n';
  }
  // A last delimiter line with no body after it begins no article. Three ended articles of 29 + 2
  // bytes give the entries 0, 31, 62 and 93; 93 is taken back and last goes from 3 to 2.
  if (after_delimiter) {
    --s.last;
    s.offsets.pop_back();
  }
  return s;
}

// The block scan; with split not negative, in two halves, the second from
// the first delimiter line after split.
Scan block_scan(const std::string& path, uint8_t dlmt, size_t block_size, int64_t split = -1) {
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  ArticleIndex index;
  // 0 is a real split position, so a negative value stands for the scan in one piece.
  IndexScan r = split < 0 ? scan_article_index(fd, dlmt, index, block_size)
                          : scan_article_index_split(fd, dlmt, index, split, block_size);
  close(fd);
  EXPECT_FALSE(r.read_error);
  Scan s;
  s.last = r.last_index;
  s.subjects = r.subjects;
  for (int64_t i = 0; i < index.size(); ++i) s.offsets.push_back(index[i]);
  return s;
}

const std::string kArticle = "From: a@b\nSubject: one\n\nbody\n";

TEST(ArticleIndexTest, GrowsPastOneBlockAndClears) {
  ArticleIndex index;
  // 196613 entries fill 24 blocks of 8192 and put 5 in the next. Entries 65535 and 65536 lie on
  // either side of a block border.
  const int64_t n = 3 * 65536 + 5;
  for (int64_t i = 0; i < n; ++i) index.push_back(i * 7);
  ASSERT_EQ(index.size(), n);
  EXPECT_EQ(index[0], 0);
  EXPECT_EQ(index[65535], 65535 * 7);
  EXPECT_EQ(index[65536], 65536 * 7);
  EXPECT_EQ(index[n - 1], (n - 1) * 7);
  index.pop_back();
  EXPECT_EQ(index.size(), n - 1);
  index.clear();
  EXPECT_EQ(index.size(), 0);
  index.push_back(42);
  EXPECT_EQ(index[0], 42);
}

// A latest-only index counts every entry and keeps the latest ones, however
// they come: one at a time, in runs, taken back, or appended from another.
TEST(ArticleIndexTest, LatestOnlyKeepsTheCountAndTheLatestEntries) {
  // 8192, the number of entries in one block.
  const int64_t kept = ArticleIndex::kLatestKept;
  ArticleIndex index{ArticleIndex::LatestOnly{}};
  int64_t n = 0;
  for (; n < 2 * kept + 5; ++n) index.push_back(n * 3);
  // 16389 entries were pushed and 8197 stay. The two blocks are used by turns, so entries 16384 to
  // 16388 were written over entries 0 to 4; the oldest one still promised is entry 5, the first
  // that survived.
  for (int64_t k = 0; k < kept; ++k) index.pop_back();
  n -= kept;
  ASSERT_EQ(index.size(), n);
  for (int64_t k = n - kept; k < n; ++k) ASSERT_EQ(index[k], k * 3) << k;
  while (n < 4 * kept + 11) {
    int64_t got = 0;
    // Asks for the 24582 entries missing up to 32779. extend() may give fewer in one piece and has
    // already counted those it gives, so each must be written before the next call.
    int64_t* to = index.extend(4 * kept + 11 - n, &got);
    for (int64_t k = 0; k < got; ++k) to[k] = (n + k) * 3;
    n += got;
  }
  // An ordinary index, as append_consuming() needs a source that still holds all of its entries.
  // Its 8195 entries bring the count to 40974.
  ArticleIndex later;
  for (int64_t k = 0; k < kept + 3; ++k) later.push_back((n + k) * 3);
  index.append_consuming(later);
  n += kept + 3;
  EXPECT_EQ(later.size(), 0);
  ASSERT_EQ(index.size(), n);
  for (int64_t k = n - kept; k < n; ++k) ASSERT_EQ(index[k], k * 3) << k;
  index.clear();
  EXPECT_EQ(index.size(), 0);
  index.push_back(42);
  EXPECT_EQ(index[0], 42);
}

TEST(ArticleIndexTest, AppendConsumingKeepsOrderAcrossBlocks) {
  const int64_t kBlock = 8192;
  // The sums fall just before, on and after block borders: 8193 + 8191 and 8190 + 8194 both fill
  // two blocks exactly, and 3 + 24576 puts whole blocks after a start that is not on a border.
  const struct {
    int64_t first, second;
  } cases[] = {{0, 5},
               {5, 0},
               {kBlock - 1, 2},
               {kBlock, 2 * kBlock + 3},
               {3, 3 * kBlock},
               {kBlock + 1, kBlock - 1},
               {kBlock - 2, kBlock + 2}};
  for (const auto& c : cases) {
    ArticleIndex index, later;
    // Blocks kept from before, as a scan keeps them.
    for (int64_t i = 0; i < 3 * kBlock; ++i) index.push_back(-1);
    // Drops the entries but keeps their blocks, filled with -1, so a place that the append fails
    // to write shows up as -1 below.
    index.truncate(0);
    for (int64_t i = 0; i < c.first; ++i) index.push_back(i);
    for (int64_t i = 0; i < c.second; ++i) later.push_back(c.first + i);
    later.set_text_end(99);
    index.append_consuming(later);
    ASSERT_EQ(index.size(), c.first + c.second) << c.first << "+" << c.second;
    for (int64_t i = 0; i < index.size(); ++i) ASSERT_EQ(index[i], i) << c.first << "+" << c.second;
    EXPECT_EQ(later.size(), 0);
    later.push_back(7);  // still usable
    EXPECT_EQ(later[0], 7);
  }
}

TEST(DelimiterLineTest, IsTheDelimiterByteAndALineFeed) {
  EXPECT_STREQ(make_delimiter_line(0x18).text, "\x18\n");
  EXPECT_STREQ(make_delimiter_line(0x1B1).text, "\xB1\n");  // only the low byte counts
}

// last and subjects are the expected counts; offsets left empty are not compared with the table,
// though the scans must still agree on them.
struct IndexCase {
  const char* label;
  std::string bytes;
  int dlmt;
  int64_t last;
  int64_t subjects;
  std::vector<int64_t> offsets;  // checked when not empty
};

TEST(BuildArticleIndexTest, TableOfFiles) {
  const std::string d = "\x18\n";
  const std::string art = kArticle;  // 29 bytes
  // Fills one piece of kPieceMax bytes exactly, so the line feed after it comes as a piece of its
  // own.
  const std::string l255(255, 'h');
  // Offsets count raw bytes: 29 for the article and 2 for the delimiter line put the second
  // article at 31. With 255 body bytes before the delimiter byte on the same line, that byte
  // begins a new piece and still ends the article, so the next one starts at 29 + 257 = 286.
  const std::vector<IndexCase> cases = {
      {"three articles, each ended", art + d + art + d + art + d, 0x18, 2, 3, {0, 31, 62}},
      {"three articles, last not ended", art + d + art + d + art, 0x18, 2, 3, {0, 31, 62}},
      {"crlf file: raw offsets", crlf(art + d + art), 0x18, 1, 2, {0, 36}},
      {"two subjects in one header", "Subject: a\nSUBJECT: b\n\nx\n", 0x18, 0, 2, {}},
      {"lower-case subject counts", "subject: a\n\nx\n", 0x18, 0, 1, {0}},
      {"subject in a body does not count", art + "Subject: b\n", 0x18, 0, 1, {0}},
      {"no colon, no subject", "Subject a\n\nx\n", 0x18, 0, 0, {}},
      {"empty file", "", 0x18, 0, 0, {}},
      {"delimiter byte above 0x80", art + "\xB1\n" + art, 0xB1, 1, 2, {0, 31}},
      {"delimiter inside a header is not one", "Subject: a\n" + d + "\nx\n", 0x18, 0, 1, {0}},
      {"255-byte header line: its line feed does not end the header",
       "Subject: a\n" + l255 + "\nSubject: b\n\nx\n" + d + art,
       0x18,
       1,
       3,
       {}},
      {"255 body bytes then the delimiter on the same line",
       art + std::string(255, 'b') + d + art,
       0x18,
       1,
       2,
       {0, 29 + 257}},
      {"delimiter then one empty line", art + d + "\n", 0x18, 0, 1, {0}},
      {"delimiter then two empty lines", art + d + "\n\n", 0x18, 1, 1, {}},
      {"empty line at the very start does not end the header",
       "\nSubject: a\n\nx\n",
       0x18,
       0,
       1,
       {0}},
      {"0x1A ends the file", art + d + art + "\x1A" + d + art, 0x18, 1, 2, {0, 31}},
      {"CRs inside lines are dropped",
       "Sub\rject: a\r\n\r\r\nx\n\x18\r\r\n" + art,
       0x18,
       1,
       2,
       {0, 22}},
      {"lone CR line is an empty line", "Subject: a\n\r\n" + d + art, 0x18, 1, 2, {0, 15}},
      {"no final line feed", "Subject: a\n\nbody", 0x18, 0, 1, {0}},
      {"delimiter without line feed at the end", art + "\x18", 0x18, 0, 1, {0}},
      {"NUL bytes are ordinary",
       std::string("Subject: \0\n\n\0\n", 14) + d + art,
       0x18,
       1,
       2,
       {0, 16}},
      {"missing delimiter: the second header is body", art + art, 0x18, 0, 1, {0}},
      {"missing delimiter after a header-only article", "Subject: a\n" + art, 0x18, 0, 2, {}},
      // Short lines are searched sixteen bytes at a time: a CR or line feed
      // on either side of such a step, and lines around the piece length.
      {"CR last of the first sixteen bytes",
       "Subject: abcdef\r\n\r\n" + d + art,
       0x18,
       1,
       2,
       {0, 21}},
      {"line feed first of the second sixteen bytes",
       "Subject: abcdefg\n\n" + d + art,
       0x18,
       1,
       2,
       {0, 20}},
      {"CR after the first eight bytes of a header line",
       "Subject: a\rb\r\n\n" + d + art,
       0x18,
       1,
       2,
       {0, 17}},
      {"253 bytes and CR LF: one piece of 254",
       std::string(253, 'h') + "\r\nSubject: a\n\n" + d,
       0x18,
       0,
       1,
       {}},
      {"254 bytes and CR LF: one piece of 255",
       std::string(254, 'h') + "\r\nSubject: a\n\n" + d,
       0x18,
       0,
       1,
       {}},
      {"255 bytes and CR LF: the line feed is a piece of its own",
       std::string(255, 'h') + "\r\nSubject: a\n\n" + d,
       0x18,
       0,
       1,
       {}},
  };
  TempDir dir;
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.file("MAIL.TXT");
    write_file(path, c.bytes);
    // The reference is held against the table first; only then does it serve as the measure for
    // the block scans.
    Scan want = reference_scan(path, static_cast<uint8_t>(c.dlmt));
    EXPECT_EQ(want.last, c.last);
    EXPECT_EQ(want.subjects, c.subjects);
    if (!c.offsets.empty()) {
      EXPECT_EQ(want.offsets, c.offsets);
    }
    // Size 1 cuts between any two bytes, 16 and 17 lie around the sixteen-byte search step, and
    // 256 is one more than a piece.
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, size_t{17},
                         size_t{256}, kIndexBlockSize}) {
      SCOPED_TRACE(block);
      EXPECT_EQ(block_scan(path, static_cast<uint8_t>(c.dlmt), block), want);
    }
    // Split anywhere, the two halves give the same.
    for (int64_t split = 0; split <= static_cast<int64_t>(c.bytes.size()); ++split) {
      for (size_t block : {size_t{7}, kIndexBlockSize}) {
        ASSERT_EQ(block_scan(path, static_cast<uint8_t>(c.dlmt), block, split), want)
            << "split at " << split << ", block " << block;
      }
    }
  }
}

// Random mixtures of the bytes that matter, in every block size that can cut
// a line, a CR run or a piece.
TEST(BuildArticleIndexTest, RandomFilesMatchThePieceDefinition) {
  // The fixed seed makes the same files on every run, so the round number in a failure is enough
  // to find the case again.
  std::mt19937 rng(20261220);
  // Lengths of 253 to 255 end lines around the piece limit, and 600 bytes make two full pieces and
  // a rest of 90.
  const std::vector<std::string> atoms = {"\n",
                                          "\r",
                                          "\r\n",
                                          "\x18",
                                          "\x18\n",
                                          "\x18\r\n",
                                          "Subject:",
                                          "sUbJeCt: x",
                                          "\n\n",
                                          "a",
                                          "bcdefgh",
                                          "\x1A",
                                          std::string(1, '\0'),
                                          "\x82\xA0",
                                          std::string(200, 'L'),
                                          std::string(253, 'M'),
                                          std::string(254, 'N'),
                                          std::string(255, 'O'),
                                          std::string(600, 'P'),
                                          "From: x\n",
                                          "\r\r\r"};
  TempDir dir;
  const std::string path = dir.file("RANDOM.TXT");
  for (int round = 0; round < 600; ++round) {
    const std::string bytes = random_atoms(rng, atoms, 60);
    write_file(path, bytes);
    // Every fifth round takes the letter 'a' as the delimiter byte, which the atoms also hold as
    // ordinary text.
    const uint8_t dlmt = round % 5 == 4 ? 'a' : 0x18;
    const Scan want = reference_scan(path, dlmt);
    for (size_t block : {size_t{1}, size_t{5}, size_t{64}, size_t{257}, kIndexBlockSize}) {
      ASSERT_EQ(block_scan(path, dlmt, block), want) << "round " << round << " block " << block;
    }
    const int64_t size = static_cast<int64_t>(bytes.size());
    // A file may come out empty: the random split then falls back to 0, as a remainder by size 0
    // is undefined, and split 1 lies past the end.
    for (int64_t split : {int64_t{1}, size / 3, size / 2, size - size / 3,
                          size > 0 ? static_cast<int64_t>(rng() % size) : 0}) {
      for (size_t block : {size_t{7}, kIndexBlockSize}) {
        ASSERT_EQ(block_scan(path, dlmt, block, split), want)
            << "round " << round << " split " << split << " block " << block;
      }
    }
  }
}

TEST(BuildArticleIndexTest, MessagesAndResults) {
  TempDir dir;
  // One Subject line is expected for each article: with no delimiter line counted, one fits, none
  // means no article and two are an error that shows both counts.
  struct Row {
    const char* label;
    std::string bytes;
    Outcome::Kind kind;
    std::vector<std::string> lines;  // in the order they are shown
    bool bell;                       // before the first line
  } rows[] = {
      {"consistent", kArticle, Outcome::Kind::kDone, {}, false},
      {"no subject", "x\n", Outcome::Kind::kNothing, {"Article Not Found!"}, true},
      {"two subjects",
       "Subject: a\nSubject: b\n\nx\n",
       Outcome::Kind::kFailed,
       {"Article Read Error!", "R_DLMT:0 Subject:2"},
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    write_file(dir.file("M"), r.bytes);
    os::TextReader mailbox;
    ASSERT_TRUE(mailbox.open(dir.file("M")));
    ArticleIndex index;
    const Outcome outcome = build_article_index(mailbox, make_delimiter_line(0x18), index);
    EXPECT_EQ(outcome.kind(), r.kind);
    std::vector<std::string> lines;
    for (const Message& m : outcome.messages()) {
      EXPECT_EQ(m.form, MessageForm::kLine);
      // lines is still empty at the first message, so the bell is expected there and on no later
      // one.
      EXPECT_EQ(m.bell, r.bell && lines.empty());
      lines.push_back(m.line());
    }
    EXPECT_EQ(lines, r.lines);
    // The index can be relied on after success alone, and this row's single article must have left
    // one entry.
    if (outcome.ok()) {
      EXPECT_EQ(index.size(), 1);
    }
  }
  // A file that cannot be read to its end is inconsistent whatever it counted.
  IndexScan unreadable;
  // The counts stay 0, which by themselves would mean that no article was found, so the failure
  // expected here comes from the flag.
  unreadable.read_error = true;
  EXPECT_EQ(index_scan_outcome(unreadable).kind(), Outcome::Kind::kFailed);
}

}  // namespace
}  // namespace rikkan
