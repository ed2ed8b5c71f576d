/*
 * Checks address book lookup and header field copying against small files written into a temporary
 * directory. The lookup test goes through a whole book, while the entry test feeds single lines
 * straight to the matcher that the lookup relies on. For header fields, run_field does the reading
 * and writing and hands back three strings, so the table of cases only compares text.
 */
#include "tools/tools.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::write_file;

TEST(FindRegisteredName, FirstEntryOfTheAddressWithItsNameCut) {
  test::TempDir dir;
  const std::string path = dir.file("ADDRESS.DAT");
  EXPECT_EQ(find_registered_name(path, "a@example.jp"), "");  // no book
  const std::string long_name(59, 'n');
  // The ';' line carries the address after a TAB, so only its first character rules it out. First
  // and Second both match, and the earlier one must win.
  write_file(path, crlf(";Comment\ta@example.jp\n"
                        "First\t a@example.jp\n"
                        "Second\ta@example.jp\n") +
                       long_name + "山\tb@example.jp\r\n");
  EXPECT_EQ(find_registered_name(path, "a@example.jp"), "First");
  // 61 bytes with a character across byte 60: that character goes.
  EXPECT_EQ(find_registered_name(path, "b@example.jp"), long_name);
  // An address missing from a readable book gives the same empty result as a missing book.
  EXPECT_EQ(find_registered_name(path, "c@example.jp"), "");
}

TEST(IsEntryOfAddress, ReadsTheAddressFieldAfterTheTab) {
  struct Case {
    const char* label;
    const char* line;
    bool entry;
    const char* name;
  };
  const Case cases[] = {
      {"plain entry", "Taro\ttaro@example.jp\n", true, "Taro"},
      {"last line without line feed", "Taro\ttaro@example.jp", true, "Taro"},
      {"white space after the TAB", "Taro\t \t taro@example.jp\n", true, "Taro"},
      {"Shift-JIS name", "山田\ttaro@example.jp\n", true, "山田"},
      {"comment", ";Taro\ttaro@example.jp\n", false, ""},
      {"address as part of another", "Taro\txtaro@example.jp\n", false, ""},
      {"longer address", "Taro\ttaro@example.jp.x\n", false, ""},
      {"text after the address", "Taro\ttaro@example.jp (work)\n", false, ""},
      {"no TAB", "taro@example.jp\n", false, ""},
      {"empty line", "\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh for each case, so the empty name expected of a rejected line shows that it was left
    // unwritten.
    std::string name;
    EXPECT_EQ(is_entry_of_address(c.line, "taro@example.jp", &name), c.entry);
    EXPECT_EQ(name, c.name);
  }
}

// Reads the first piece of the file, hands it to copy_header_field and
// returns what was written, the last piece and the piece read next.
struct FieldRun {
  std::string written, last, next;
};
FieldRun run_field(const std::string& file_bytes, FieldMode mode) {
  test::TempDir dir;
  write_file(dir.file("in"), file_bytes);
  os::TextReader in;
  // EXPECT, because gtest's ASSERT macros do not compile in a function that returns a value.
  EXPECT_TRUE(in.open(dir.file("in")));
  os::TextWriter out;
  EXPECT_TRUE(os::create_text_file(out, dir.file("out")));
  ArticleReader article(in, DelimiterLine{}, 0);
  char line[kLineBufferSize];
  size_t n = article.read_piece(line, kPieceMax);
  n = copy_header_field(article, out, mode, line, n);
  // Closed before the file is read back, so that buffered bytes are in it.
  EXPECT_TRUE(out.close());
  FieldRun r;
  r.written = read_file(dir.file("out"));
  r.last.assign(line, n);
  char next[kLineBufferSize];
  r.next.assign(next, article.read_piece(next, kPieceMax));
  return r;
}

TEST(CopyHeaderField, TakesTheContinuationLinesAndStopsAtTheNextField) {
  const std::string long_line = "Received: " + std::string(290, 'r') + "\n";
  struct Case {
    const char* label;
    std::string file;
    std::string field;  // the field as it stands in the file
    // Pieces in memory end in a bare line feed, hence no crlf() around last and next, unlike
    // field.
    std::string last;
    std::string next;
  };
  const Case cases[] = {
      {"continuation lines with space and TAB", crlf("Received: a\n b\n\tc\nSubject: s\n"),
       crlf("Received: a\n b\n\tc\n"), "\tc\n", "Subject: s\n"},
      {"one line", crlf("Received: a\nSubject: s\n"), crlf("Received: a\n"), "Received: a\n",
       "Subject: s\n"},
      {"a line longer than a piece", crlf(long_line + " more\nSubject: s\n"),
       crlf(long_line + " more\n"), " more\n", "Subject: s\n"},
      {"the empty line after it", crlf("Received: a\n\nbody\n"), crlf("Received: a\n"),
       "Received: a\n", "\n"},
      {"field at the end of the file", crlf("Received: a\n b\n"), crlf("Received: a\n b\n"), " b\n",
       ""},
      {"file ending inside the field", "Received: a", "Received: a", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FieldRun copied = run_field(c.file, FieldMode::kCopy);
    EXPECT_EQ(copied.written, c.field);
    EXPECT_EQ(copied.last, c.last);
    EXPECT_EQ(copied.next, c.next);
    // Skipping must leave the reader at the same place as copying, with nothing written.
    FieldRun skipped = run_field(c.file, FieldMode::kSkip);
    EXPECT_EQ(skipped.written, "");
    EXPECT_EQ(skipped.next, c.next);
  }
}

}  // namespace
}  // namespace rikkan
