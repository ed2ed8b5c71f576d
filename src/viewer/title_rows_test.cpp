/*
 * Checks that the title rows made while a mailbox file is index-scanned equal the rows built one
 * by one from each article's offset. one_pass_titles runs a TitleRows through scan_article_index
 * and splits the joined output into rows; expect_titles_as_read_back writes the bytes to a
 * temporary file and compares rows, index and scan result over many worker, part and block sizes.
 * Fixed cases, seeded random mixtures and a long mailbox go through that helper. The last test
 * compares an index that keeps only its latest entries with a whole one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "viewer/viewer.h"

namespace rikkan {
namespace {

using test::TempDir;
using test::write_file;

// The titles the one pass gives, in order, at a given block size, made by
// that many workers from parts of about part_bytes.
std::vector<std::string> one_pass_titles(const std::string& path, const DelimiterLine& dlmt,
                                         bool mime_headers, size_t block, int workers,
                                         int64_t part_bytes, ArticleIndex& index, IndexScan* scan) {
  std::vector<std::string> titles;
  // Needs no lock: the sink runs on the calling thread, one batch after another.
  std::string rows;
  TitleRows maker(
      mime_headers,
      [](std::string& out, char* title, size_t n) {
        // Runs on several workers at once, so it touches nothing but its arguments. The NUL ends
        // the row, which lets the joined batches be split again.
        out.append(title, n);
        out += '\0';
      },
      [](std::string& out, int64_t number) { out += std::to_string(number) + ":"; },
      [&rows](const std::string& batch) { rows += batch; }, workers, part_bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  *scan = scan_article_index(fd, static_cast<uint8_t>(dlmt.text[0]), index, block, &maker);
  close(fd);
  // Rows look like "1:abc" and a NUL: end is 5, the row is bytes 0 to 4 and the next starts at 6.
  // The last byte of rows is a NUL too, so find succeeds for each row.
  for (size_t i = 0; i < rows.size();) {
    const size_t end = rows.find('\0', i);
    titles.push_back(rows.substr(i, end - i));
    i = end + 1;
  }
  return titles;
}

// Every article's title from the one pass equals the one read back from its
// offset, whatever the block size, made on the scanning thread or on workers
// from parts of any size (their guessed starts right or wrong).
void expect_titles_as_read_back(const std::string& bytes, uint8_t dlmt_byte,
                                const std::string& what, bool small_parts = true) {
  TempDir dir;
  const std::string path = dir.file("MAIL.TXT");
  write_file(path, bytes);
  const DelimiterLine dlmt = make_delimiter_line(dlmt_byte);
  os::TextReader mailbox;
  // A failed ASSERT returns from this helper only; the calling test goes on with its next mailbox.
  ASSERT_TRUE(mailbox.open(path));
  for (bool mime : {false, true}) {
    // With 0 workers parts() gives no readers, so the part size has no effect. 1 and 13 bytes are
    // shorter than an article's header, while 1 << 20 is more than any mailbox given to this
    // helper.
    for (const auto& [workers, part] : {std::pair{0, 1}, {2, 1}, {2, 13}, {3, 200}, {2, 1 << 20}}) {
      for (size_t block : {size_t{1}, size_t{7}, size_t{256}, kIndexBlockSize}) {
        // Every block size in one piece; the parts at two.
        if (workers > 0 && (block == 1 || block == 256)) continue;
        // Leaves out the parts of 1 and 13 bytes for a long mailbox, which they would cut into a
        // huge number of pieces.
        if (part < 200 && workers > 0 && !small_parts) continue;
        const std::string where = what + ", block " + std::to_string(block) + ", " +
                                  std::to_string(workers) + " workers, parts of " +
                                  std::to_string(part) + ", MIME_HEADERS " + std::to_string(mime);
        ArticleIndex index;
        IndexScan scan;
        const std::vector<std::string> titles =
            one_pass_titles(path, dlmt, mime, block, workers, part, index, &scan);
        // The reference is a scan without a title maker and with the default arguments, so a maker
        // that disturbed the index or the counts would show as a difference.
        ArticleIndex whole;
        const int fd = open(path.c_str(), O_RDONLY);
        const IndexScan whole_scan =
            scan_article_index(fd, static_cast<uint8_t>(dlmt.text[0]), whole);
        close(fd);
        ASSERT_EQ(scan.last_index, whole_scan.last_index) << where;
        ASSERT_EQ(scan.subjects, whole_scan.subjects) << where;
        ASSERT_EQ(scan.resume.entry, whole_scan.resume.entry) << where;
        ASSERT_EQ(scan.resume.offset, whole_scan.resume.offset) << where;
        ASSERT_EQ(scan.resume.subjects, whole_scan.resume.subjects) << where;
        // The sizes must agree before the loop below reads the same k from both indexes.
        ASSERT_EQ(index.size(), whole.size()) << where;
        ASSERT_EQ(index.text_end(), whole.text_end()) << where;
        for (int64_t k = 0; k < index.size(); ++k) ASSERT_EQ(index[k], whole[k]) << where;
        // Stops here when a row is missing or extra, since titles[k] below would otherwise read
        // past the end of the vector.
        ASSERT_EQ(static_cast<int64_t>(titles.size()), index.size()) << where;
        for (int64_t k = 0; k < index.size(); ++k) {
          // Index entries count from 0 and row numbers from 1: entry 0 is expected as "1:" and its
          // title.
          ASSERT_EQ(titles[k],
                    std::to_string(k + 1) + ":" + make_title_row(mailbox, index[k], dlmt, mime))
              << where << ", article " << k;
        }
      }
    }
  }
}

TEST(TitleRows, TrickyArticlesAsReadBack) {
  const std::string long_line(300, 'x');
  // "X-Long: " is 8 bytes and with 247 of 'y' makes 255, so "Subject: cut" stands at offset 255 of
  // one line. Taken for the start of a line, it would wrongly become the article's subject.
  const std::string at_255 = "X-Long: " + std::string(247, 'y') + "Subject: cut\n";
  // Two spellings in the table matter. The bytes with NULs are given their length, 38, because a
  // string made from a bare literal stops at the first NUL. "\x1A" is closed before "From" because
  // a hex escape takes in every hex digit after it, and F is one.
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"plain, with CR LF",
       "From: a@b (Taro)\r\nSubject: one\r\nDate: 5 May 1999\r\n\r\nbody\r\n\x18\r\n"
       "Subject: two\r\n\r\n\x18\r\n"},
      {"later articles beginning with an empty line",
       "Subject: a\n\n\x18\n\nSubject: b\nFrom: late\n\nbody\n\x18\n\nSubject: c\n"},
      {"header lines longer than a piece, a Subject at byte 255",
       "Subject: " + long_line + "\n" + at_255 + "From: " + long_line + "\n\n\x18\n" + at_255 +
           "\n"},
      {"a line of exactly 255 bytes, its line feed a piece of its own",
       "Subject: s\nX: " + std::string(252, 'z') + "\n\nFrom: not the header\n\x18\nSubject: t\n"},
      {"a delimiter line inside a header ends the title", "Subject: a\n\x18\nFrom: b\n\n\x18\n"},
      {"CRs inside lines and doubled", "Sub\rject: a\r\r\nFrom: x\ry@z\r\n\r\r\n\x18\r\r\n"},
      {"NUL bytes in header lines",
       std::string("Subject: a\0b\nFrom: c\0@d\n\n\x18\nSubject: e\n", 38)},
      {"0x1A ends the file inside a header",
       "Subject: a\n\n\x18\nSubject: b\nFrom: cut\x1A"
       "From: x\n"},
      {"a delimiter line and an empty line at the end", "Subject: a\n\nb\n\x18\n\n"},
      {"repeated headers: the last wins",
       "Subject: first\nSubject: second\nDate: Tue, 1 May\nDate: none\nFrom: a\nFrom: b@c\n\n"},
      {"double-byte characters cut by the fields and with 0x40 trails",
       "From: \x83\x40\x83\x40\x83\x40\x83\x40\x83\x40\x83\x40\x83\x40\x83\x40\x83\x40\x83\x40"
       "\nSubject: " +
           std::string(39, 'a') + "\x82\xA0" + "\tz\n\n\x18\n"},
      {"no article ends: the last line without a line feed", "Subject: only"},
      {"encoded words, decoded only with MIME_HEADERS",
       "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <t@x.jp>\n"
       "Subject: =?UTF-8?B?44OG44K544OI?= =?UTF-8?Q?_mail?=\n\nb\n\x18\n"
       "Subject: =?Shift_JIS?B?g2WDWINn?=\n\n"},
      {"folded fields, joined only with MIME_HEADERS",
       " leading\nSubject: =?UTF-8?B?44OG44K544OI44Gu?=\n =?UTF-8?B?5Lu25ZCN?=\n\tmore\n"
       "From: Dev\n\t<d@x.org>\nX-Other: a\n b\n\nSubject: body\n\x18\n"},
  };
  for (const Case& c : cases) expect_titles_as_read_back(c.bytes, kDefaultDelimiter, c.label);
}

// Random mixtures of the lines and bytes that matter to the header scan.
TEST(TitleRows, RandomMailboxesAsReadBack) {
  // "\r" and "x" have no line feed, so they run into whatever is drawn next: "x" before "Subject:
  // s" makes a line that names no field. The line of 260 'L' is longer than the 255 bytes the
  // fixed cases turn on.
  const std::string kLines[] = {"Subject: s\n",
                                "subject:x\r\n",
                                "From: a@b (c)\n",
                                "From: <x@y>\r\n",
                                "Date: Tue, 5 May 1999 12:34:56\n",
                                "Date: 15\n",
                                "\n",
                                "\r\n",
                                "\x18\n",
                                "\x18\r\n",
                                "\x80\n",
                                "body\n",
                                std::string(260, 'L') + "\n",
                                "\t\n",
                                "\r",
                                "x",
                                "Subject: =?UTF-8?B?44OG44K544OI?= x\n",
                                "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <t@x.jp>\n",
                                " =?UTF-8?B?5Lu25ZCN?=\n",
                                "\tcontinued (x)\n"};
  // A fixed seed gives the same mailboxes on every run, so the round named in a failure can be
  // made again.
  std::mt19937 rng(16);
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    // Rounds 4, 9, 14 and so on up to 39 use 0x80 as the delimiter byte, eight of the 40.
    const uint8_t dlmt = round % 5 == 4 ? 0x80 : kDefaultDelimiter;
    // n is drawn once, before the first line, and lies between 20 and 219.
    for (int i = 0, n = 20 + static_cast<int>(rng() % 200); i < n; ++i) {
      std::string line = kLines[rng() % std::size(kLines)];
      // Without this a round with 0x80 would have few delimiter lines, only those drawn as
      // "\x80\n". The copy is changed, not the table.
      if (dlmt == 0x80 && line[0] == '\x18') line[0] = '\x80';
      bytes += line;
    }
    expect_titles_as_read_back(bytes, dlmt, "round " + std::to_string(round));
  }
}

// Many batches, their encoded words decoded by several workers at once.
TEST(TitleRows, ManyBatchesComeOutInOrder) {
  std::string bytes;
  for (int k = 1; k <= 5000; ++k) {
    // The sender differs in each article. Numbers are added only when a part is handed out, so
    // parts in the wrong order would still be numbered 1, 2, 3; the sender is what gives them
    // away. The 60 's' overfill the 40 bytes of the subject field, so the encoded word behind them
    // is decoded without being shown.
    bytes += "From: x" + std::to_string(k) + "@y\nSubject: " + std::string(60, 's') +
             " =?UTF-8?B?44OG44K544OI?=\n\nb\n\x18\n";
  }
  expect_titles_as_read_back(bytes, kDefaultDelimiter, "5000 articles", false);
}

// The list keeps only the latest entries of its index: its scans, made on
// the scanning thread or on workers, count the same and give the same rows
// as with the whole index, and the entries it keeps are the whole index's.
TEST(TitleRows, ALatestOnlyIndexCountsAsTheWholeOne) {
  std::string bytes;
  // More than three times what a latest-only index keeps, and 7 over, so that old entries have to
  // go several times and the end is not on a multiple.
  for (int k = 1; k <= 3 * static_cast<int>(ArticleIndex::kLatestKept) + 7; ++k) {
    bytes += "From: x" + std::to_string(k) + "@y\r\nSubject: s\r\n\r\nb\r\n\x18\r\n";
  }
  TempDir dir;
  const std::string path = dir.file("MAIL.TXT");
  write_file(path, bytes);
  const DelimiterLine dlmt = make_delimiter_line(kDefaultDelimiter);
  for (const auto& [workers, part] : {std::pair{0, 1}, {2, 4096}, {3, 100000}}) {
    const std::string where =
        std::to_string(workers) + " workers, parts of " + std::to_string(part);
    ArticleIndex whole;
    ArticleIndex latest{ArticleIndex::LatestOnly{}};
    IndexScan whole_scan, latest_scan;
    const std::vector<std::string> whole_titles =
        one_pass_titles(path, dlmt, true, kIndexBlockSize, workers, part, whole, &whole_scan);
    const std::vector<std::string> latest_titles =
        one_pass_titles(path, dlmt, true, kIndexBlockSize, workers, part, latest, &latest_scan);
    EXPECT_EQ(latest_titles, whole_titles) << where;
    ASSERT_EQ(latest.size(), whole.size()) << where;
    // Makes sure that entries were really dropped; with a short mailbox both indexes would hold
    // the same and the test would prove nothing.
    ASSERT_GT(whole.size(), 3 * ArticleIndex::kLatestKept) << where;
    EXPECT_EQ(latest_scan.last_index, whole_scan.last_index) << where;
    EXPECT_EQ(latest_scan.subjects, whole_scan.subjects) << where;
    EXPECT_EQ(latest_scan.resume.entry, whole_scan.resume.entry) << where;
    EXPECT_EQ(latest_scan.resume.offset, whole_scan.resume.offset) << where;
    EXPECT_EQ(latest.text_end(), whole.text_end()) << where;
    // Only the last kLatestKept entries are compared, as the older ones are not kept. The check of
    // the size above keeps the first k positive.
    for (int64_t k = whole.size() - ArticleIndex::kLatestKept; k < whole.size(); ++k) {
      ASSERT_EQ(latest[k], whole[k]) << where << ", entry " << k;
    }
  }
}

}  // namespace
}  // namespace rikkan
