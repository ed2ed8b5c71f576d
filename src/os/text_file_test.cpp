/*
 * Runs TextReader and TextWriter against real files and descriptors, comparing what they deliver
 * or store with literal bytes. For reading, the rules checked are that carriage returns vanish, a
 * piece ends at a line feed or at its size limit, and 0x1A ends the text, while tell and seek keep
 * counting raw bytes. Piece, line, skip and single-byte calls are mixed on one reader because they
 * share a single position. The writer tests cover the opposite translation, from LF to CR LF, and
 * how a failed write persists until close.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "os/os.h"
#include "support/support.h"

namespace rikkan::os {
namespace {

using test::TempDir;
using test::write_file;

// Collects pieces until read_piece returns 0, which marks the end or an error alike, so callers
// check error() separately.
std::vector<std::string> all_pieces(TextReader& in, size_t max) {
  std::vector<std::string> pieces;
  // One byte more than max, since read_piece puts a NUL after the max text bytes it may deliver.
  std::vector<char> buf(max + 1);
  for (;;) {
    size_t n = in.read_piece(buf.data(), max);
    if (n == 0) break;
    EXPECT_EQ(buf[n], '\0');
    // Built from the count, not from the terminator: a piece may hold NUL bytes of its own.
    pieces.emplace_back(buf.data(), n);
  }
  return pieces;
}

// The limit counts delivered bytes, not raw ones: with max 3, "a\r\rb\rc\r\n" gives "abc", and the
// line feed left over becomes a piece of its own.
TEST(TextReader, PiecesDropCarriageReturnsAndEndAtDosEof) {
  const struct {
    const char* label;
    std::string bytes;
    size_t max;
    std::vector<std::string> pieces;
  } cases[] = {
      {"empty file", "", 10, {}},
      {"lines", "ab\ncd\n", 10, {"ab\n", "cd\n"}},
      {"CR LF", "ab\r\ncd\r\n", 10, {"ab\n", "cd\n"}},
      {"no final line feed", "ab\ncd", 10, {"ab\n", "cd"}},
      {"long line in pieces", "abcdefg\n", 3, {"abc", "def", "g\n"}},
      {"line of exactly max bytes", "abc\n", 3, {"abc", "\n"}},
      {"CRs are not counted", "a\r\rb\rc\r\n", 3, {"abc", "\n"}},
      {"lone CRs vanish", "\r\r\r", 10, {}},
      {"only a line feed", "\n\n", 10, {"\n", "\n"}},
      {"0x1A ends the file",
       "ab\n\x1A"
       "cd\n",
       10,
       {"ab\n"}},
      {"0x1A mid-line", "ab\x1A\n", 10, {"ab"}},
      {"0x1A first",
       "\x1A"
       "ab",
       10,
       {}},
      {"NUL bytes kept",
       std::string("a\0b\n\0\n", 6),
       10,
       {std::string("a\0b\n", 4), std::string("\0\n", 2)}},
      {"Shift-JIS bytes", "\x95\x5C\x81\n", 2, {"\x95\x5C", "\x81\n"}},
      {"max of one", "ab\r\n", 1, {"a", "b", "\n"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir.file("f"), c.bytes);
    TextReader in;
    ASSERT_TRUE(in.open(dir.file("f")));
    EXPECT_EQ(all_pieces(in, c.max), c.pieces);
    EXPECT_FALSE(in.error());
    char buf[4];
    // Reading again after the end must not step over the 0x1A and deliver what follows it.
    EXPECT_EQ(in.read_piece(buf, 3), 0u) << "the end stays the end";
    EXPECT_EQ(in.get_byte(), -1);
  }
}

TEST(TextReader, ReadLineJoinsTheRestOfALineHoweverLong) {
  TempDir dir;
  const std::string path = dir.file("t");
  const std::string long_line(10000, 'l');
  // The literal is split after \x1A because a hex escape takes in as many hex digits as follow,
  // and the "af" of "after" would join it.
  write_file(path, "ab" + long_line + "\r\nnext\r\nlast\x1A" + "after");
  TextReader in;
  ASSERT_TRUE(in.open(path));
  char head[3];
  // Takes "ab" first, so that read_line has to start in the middle of a line.
  ASSERT_EQ(in.read_piece(head, 2), 2u);
  std::string line;
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, long_line + "\n");  // from where the last read stopped
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "next\n");
  ASSERT_TRUE(in.read_line(line));
  // A last line without a line feed still counts as a line; only the call after it returns false.
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(in.read_line(line));
  // At the end the string is emptied, so the previous line does not linger in it.
  EXPECT_EQ(line, "");
}

// Skipping a line reads what reading its pieces would: across the reader's
// blocks, CRs and all, and never past a 0x1A.
TEST(TextReader, SkipLineEndsWhereReadingTheLineWould) {
  TempDir dir;
  const std::string path = dir.file("t");
  const std::string long_line(300000, 'l');
  write_file(path, "ab" + long_line + "\r\nnext\r\nla\x1Ast\nafter\n");
  TextReader in;
  ASSERT_TRUE(in.open(path));
  char piece[256];
  ASSERT_EQ(in.read_piece(piece, 2), 2u);
  EXPECT_TRUE(in.skip_line());
  // Raw bytes: 2 for "ab", 300000 for the run and 2 for CR LF make 300004.
  EXPECT_EQ(in.tell(), static_cast<int64_t>(2 + long_line.size() + 2));
  ASSERT_EQ(in.read_piece(piece, 255), 5u);
  EXPECT_EQ(std::string(piece), "next\n");
  // The line "la" stops at 0x1A without a line feed, which skip_line reports as false even though
  // it had bytes to skip.
  EXPECT_FALSE(in.skip_line());
  EXPECT_EQ(in.read_piece(piece, 255), 0u);
}

TEST(TextReader, TellIsTheRawPositionAfterEachPiece) {
  TempDir dir;
  // Raw offsets: "ab" at 0, CR LF at 2 and 3, "cdef" from 4, CR LF at 8 and 9, 0x1A at 10, "xy" at
  // 11.
  write_file(dir.file("f"),
             "ab\r\ncdef\r\n\x1A"
             "xy");
  TextReader in;
  ASSERT_TRUE(in.open(dir.file("f")));
  char buf[8];
  EXPECT_EQ(in.tell(), 0);
  EXPECT_EQ(in.read_piece(buf, 7), 3u);
  EXPECT_EQ(in.tell(), 4);  // after the LF, its CR included
  EXPECT_EQ(in.read_piece(buf, 2), 2u);
  EXPECT_EQ(in.tell(), 6);
  EXPECT_EQ(in.read_piece(buf, 7), 3u);
  EXPECT_STREQ(buf, "ef\n");
  EXPECT_EQ(in.tell(), 10);
  EXPECT_EQ(in.read_piece(buf, 7), 0u);

  // Seeking anywhere, backwards or forwards, reads from that raw byte on.
  ASSERT_TRUE(in.seek(6));
  EXPECT_EQ(in.read_piece(buf, 7), 3u);
  EXPECT_STREQ(buf, "ef\n");
  // Offset 3 lies between the CR and its LF, so the line feed alone is left of that line.
  ASSERT_TRUE(in.seek(3));
  EXPECT_EQ(in.read_piece(buf, 7), 1u);
  EXPECT_STREQ(buf, "\n");
  ASSERT_TRUE(in.seek(11));  // past the 0x1A
  EXPECT_EQ(in.read_piece(buf, 7), 2u);
  EXPECT_STREQ(buf, "xy");
  EXPECT_FALSE(in.seek(-1));
}

TEST(TextReader, UngetLandsBeforeTheByteAcrossDroppedCarriageReturns) {
  TempDir dir;
  // Raw offsets: 'a' is at 2, 'b' at 6 and the line feed at 8; the rest are carriage returns.
  write_file(dir.file("f"), "\r\ra\r\r\rb\r\n");
  TextReader in;
  ASSERT_TRUE(in.open(dir.file("f")));
  EXPECT_EQ(in.get_byte(), 'a');
  EXPECT_EQ(in.tell(), 3);
  in.unget_byte();
  // Back to 2, where 'a' itself lies, and not to 0, where the search for it began.
  EXPECT_EQ(in.tell(), 2);
  EXPECT_EQ(in.get_byte(), 'a');
  EXPECT_EQ(in.get_byte(), 'b');
  in.unget_byte();
  EXPECT_EQ(in.tell(), 6);
  char buf[8];
  EXPECT_EQ(in.read_piece(buf, 7), 2u);
  EXPECT_STREQ(buf, "b\n");
  in.unget_byte();  // the last byte of a piece
  EXPECT_EQ(in.get_byte(), '\n');
  EXPECT_EQ(in.get_byte(), -1);
  in.unget_byte();  // nothing delivered: nothing to push back
  EXPECT_EQ(in.get_byte(), -1);

  // Across a block boundary: the byte lies before the bytes now buffered.
  std::string big(200000, 'x');
  big[150000] = 'y';
  write_file(dir.file("big"), big);
  TextReader b;
  ASSERT_TRUE(b.open(dir.file("big")));
  ASSERT_TRUE(b.seek(150000));
  EXPECT_EQ(b.get_byte(), 'y');
  std::vector<char> piece(60001);
  // After 'y' the position is 150001, so 49999 of the 200000 bytes remain, fewer than were asked
  // for.
  EXPECT_EQ(b.read_piece(piece.data(), 60000), 49999u);
  b.seek(150000);
  EXPECT_EQ(b.get_byte(), 'y');
  b.unget_byte();
  EXPECT_EQ(b.tell(), 150000);
  EXPECT_EQ(b.get_byte(), 'y');
}

// Pieces read through the block buffer equal the byte-by-byte definition,
// with tell after every piece, on a file several blocks long.
TEST(TextReader, PiecesMatchByteByByteReadingAcrossBlocks) {
  // A fixed seed gives the same file and the same piece sizes on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\x95', '\x5C'};
  std::string bytes;
  while (bytes.size() < 700000) {
    int run = rng() % 300;
    for (int i = 0; i < run; ++i) bytes += alphabet[rng() % 2];
    // Picks from index 2 on: CR, LF, NUL or one of the last two bytes. The alphabet has no 0x1A,
    // so the text ends only at the one appended below.
    bytes += alphabet[2 + rng() % 5];
  }
  bytes +=
      "tail\x1A"
      "after";
  TempDir dir;
  write_file(dir.file("f"), bytes);

  // The definition: raw bytes one at a time.
  struct Piece {
    std::string text;
    int64_t tell;
  };
  std::vector<Piece> want;
  std::vector<size_t> maxes;
  size_t at = 0;
  for (bool end = false; !end;) {
    size_t max = 1 + rng() % 400;
    // Stays in step with want: a piece can come out empty only in the last round, so maxes[i] is
    // the limit that produced want[i].
    maxes.push_back(max);
    std::string text;
    while (text.size() < max) {
      // Tested before at moves on, so the final position is that of the 0x1A itself, not the byte
      // after it.
      if (at == bytes.size() || bytes[at] == '\x1A') {
        end = true;
        break;
      }
      char c = bytes[at++];
      // Advances the raw position without using room. Once a piece is full the loop stops, so
      // carriage returns right after it belong to the next piece.
      if (c == '\r') continue;
      text += c;
      if (c == '\n') break;
    }
    if (!text.empty()) want.push_back({text, static_cast<int64_t>(at)});
  }

  TextReader in;
  ASSERT_TRUE(in.open(dir.file("f")));
  std::vector<char> buf(401);
  for (size_t i = 0; i < want.size(); ++i) {
    size_t n = in.read_piece(buf.data(), maxes[i]);
    ASSERT_EQ(std::string(buf.data(), n), want[i].text) << "piece " << i;
    ASSERT_EQ(in.tell(), want[i].tell) << "piece " << i;
  }
  EXPECT_EQ(in.read_piece(buf.data(), 400), 0u);
}

TEST(TextReader, OpenFailuresAndReadErrors) {
  TempDir dir;
  TextReader in;
  EXPECT_FALSE(in.open(dir.file("missing")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(in.open(dir.path()));
  EXPECT_EQ(errno, EISDIR);
  // A FIFO without a writer: an ordinary blocking open for reading would wait here for one to
  // appear.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(in.open(dir.file("fifo"))) << "and it did not hang";
  EXPECT_EQ(in.get_byte(), -1);

  // A descriptor that cannot be read: the reader reports an error, not an end.
  write_file(dir.file("f"), "abc");
  ASSERT_TRUE(in.open(dir.file("f")));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The reader's descriptor becomes a pipe's write end: reading it fails.
  ASSERT_EQ(dup2(fds[1], in.fd()), in.fd());
  char buf[8];
  // The count is 0 just as at the end of a file; error() alone tells the two apart.
  EXPECT_EQ(in.read_piece(buf, 7), 0u);
  EXPECT_TRUE(in.error());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TextWriter, TextModeWritesCrLfAndCountsBytes) {
  TempDir dir;
  TextWriter out;
  ASSERT_TRUE(create_text_file(out, dir.file("t")));
  out.puts("a\nb");
  out.putc('\n');
  // The length is given because a plain C string would stop at the leading NUL.
  out.write(std::string("\0\n", 2));
  // Added carriage returns count: 4 bytes for "a\r\nb", 2 for the single line feed and 3 for NUL,
  // CR, LF.
  EXPECT_EQ(out.bytes_written(), 9);
  EXPECT_TRUE(out.close());
  EXPECT_EQ(test::read_file(dir.file("t")), std::string("a\r\nb\r\n\0\r\n", 9));
  EXPECT_TRUE(out.close()) << "a second close is harmless";

  int fd = ::open(dir.file("b").c_str(), O_WRONLY | O_CREAT, 0600);
  // With false the line feeds pass through unchanged. The same writer is used again after its
  // close.
  out.attach(fd, false);
  out.puts("a\nb\n");
  std::string big(300000, 'z');
  out.write(big);
  EXPECT_TRUE(out.sync());
  EXPECT_TRUE(out.close());
  EXPECT_EQ(test::read_file(dir.file("b")), "a\nb\n" + big);
}

TEST(TextWriter, FailureIsStickyAndKeepsErrno) {
  TextWriter out;
  // Linux accepts the open of this device, but writes to it fail with ENOSPC, so the error arises
  // only once bytes reach the descriptor.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  out.attach(fd);
  out.puts("hello\n");
  // Flushing pushes the short text out of the writer, which brings the failure to light.
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error_number(), ENOSPC);
  out.puts("more\n");  // dropped
  EXPECT_FALSE(out.sync());
  EXPECT_FALSE(out.close());
  // close restores the reason of the first failure, so a caller that checks only close can still
  // report it.
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace rikkan::os
