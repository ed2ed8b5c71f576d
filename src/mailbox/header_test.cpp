/*
 * Checks the header functions against tables of sample lines, in three steps of growing reach.
 * Single lines are first classified by name, then taken apart into addresses and a sender's name,
 * and last whole articles are written to a file and read back through a callback. The loops mark
 * the current row with SCOPED_TRACE, and the EXPECT checks let the remaining rows run after a
 * mismatch. A new rule for header lines is best covered by a new row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "support/support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::TempDir;
using test::write_file;

// A name counts only from the first byte and with its colon: "Subjects: x" fails at its eighth
// byte, an 's' where the colon should be.
TEST(HeaderName, NamesWithTheirColonInAnyCaseAndTheirLengths) {
  const struct {
    const char* line;
    HeaderName name;
    // The colon is counted, so this is also the offset where the value begins; kOther has no entry
    // in the name table and gives 0.
    size_t length;
  } cases[] = {
      {"Subject: hi", HeaderName::kSubject, 8},
      {"SUBJECT:", HeaderName::kSubject, 8},
      {"from: a@b", HeaderName::kFrom, 5},
      {"Date: 1 Jan", HeaderName::kDate, 5},
      {"reply-to: a@b", HeaderName::kReplyTo, 9},
      {"Message-ID: <m@b>", HeaderName::kMessageId, 11},
      {"From a@b", HeaderName::kOther, 0},
      {"Subjects: x", HeaderName::kOther, 0},
      {"X-From: a@b", HeaderName::kOther, 0},
      {" Date: 1 Jan", HeaderName::kOther, 0},
      {"Dat", HeaderName::kOther, 0},
      {"", HeaderName::kOther, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_header(c.line), c.name);
    EXPECT_EQ(header_name_length(classify_header(c.line)), c.length);
  }
}

// "ァ" is 0x83 0x40: its trail byte is the at sign.
TEST(HeaderAddress, AddressAndNameRules) {
  struct Case {
    const char* label;
    const char* line;
    // Given by hand, 5 for "From:" and 9 for "Reply-To:", so these rows do not depend on
    // classify_header.
    size_t name_len;
    // The joined list. An element with an empty address is dropped, which is why a trailing comma
    // leaves no separator behind.
    const char* address;
    const char* name;  // nullptr: no name for this header
  };
  const Case cases[] = {
      {"angle brackets", "From: Display Name <a@example.com>", 5, "a@example.com", "Display Name "},
      {"parenthesised name", "From: a@example.com (Display Name)", 5, "a@example.com",
       "Display Name"},
      {"bare address", "From: a@example.com", 5, "a@example.com", "a"},
      {"address in brackets only", "From: <a@example.com>", 5, "a@example.com", "a"},
      {"at sign after the last paren", "From: Name (Sales) <a@example.com>", 5, "a@example.com",
       "Name (Sales) "},
      {"empty parens", "From: a@example.com ()", 5, "a@example.com", ""},
      {"name only", "From: (Name)", 5, "(Name)", "Name"},
      {"paren not closed", "From: a@example.com (Name", 5, "a@example.com", "Name"},
      {"paren is the last byte", "From: a@example.com (", 5, "a@example.com", "a"},
      {"nothing after the name", "From:", 5, "", ""},
      {"only spaces", "From:   ", 5, "", ""},
      {"quoted name: its text alone", "From: \"Name\" <a@example.com>", 5, "a@example.com", "Name"},
      {"'<' and '>' inside quotes are text", "From: \"Yamada <Sales>\" <taro@example.jp>", 5,
       "taro@example.jp", "Yamada <Sales>"},
      {"'(' inside quotes is text", "From: \"Yamada (Sales)\" <taro@example.jp>", 5,
       "taro@example.jp", "Yamada (Sales)"},
      {"backslash escapes in quotes", "From: \"Taro \\\"T\\\" \\\\ <x>\" <t@example.jp>", 5,
       "t@example.jp", "Taro \"T\" \\ <x>"},
      {"at sign inside quotes", "From: \"a@b.jp\" <c@example.jp>", 5, "c@example.jp", "a@b.jp"},
      {"trail byte 0x5C is no escape", "From: \"ソ\" <s@example.jp>", 5, "s@example.jp", "ソ"},
      {"unclosed quote is plain text", "From: \"Taro <a@example.jp>", 5, "a@example.jp", "\"Taro "},
      {"quotes in a comment are plain text", "From: Taro <a@example.jp> (\"x@y\")", 5,
       "a@example.jp", "Taro "},
      {"address list", "Reply-To: one@x.jp, two@y.jp", 9, "one@x.jp, two@y.jp", nullptr},
      {"list in brackets", "Reply-To: <one@x.jp>,<two@y.jp>", 9, "one@x.jp, two@y.jp", nullptr},
      {"list with names, a comma in quotes", "From: Taro <one@x.jp>, \"Hanako, H\" <two@y.jp>", 5,
       "one@x.jp, two@y.jp", "Taro "},
      {"list named after its first sender", "From: one@x.jp (One), two@y.jp (Two)", 5,
       "one@x.jp, two@y.jp", "One"},
      {"trailing comma", "Reply-To: one@x.jp,", 9, "one@x.jp", nullptr},
      {"comma in a comment", "Reply-To: list@x.jp (Sales, East)", 9, "list@x.jp", nullptr},
      {"comma in an unquoted name", "From: Yamada, Taro <t@x.jp>", 5, "t@x.jp", "Yamada, Taro "},
      {"last '>' of the line", "From: <a@example.com> <b@example.com>", 5,
       "a@example.com> <b@example.com", "a@example.com> "},
      {"'<' without '>'", "From: Name <a@example.com", 5, "a@example.com", "Name "},
      {"tab before the address", "From:\ta@example.com\tx", 5, "a@example.com", "a"},
      {"trail byte is no at sign", "From: a@example.com (ァ)", 5, "a@example.com", "ァ"},
      {"double-byte name in brackets form", "From: 山田 <yamada@example.jp>", 5,
       "yamada@example.jp", "山田 "},
      {"reply-to with a comment", "Reply-To: list@example.com (Mailing list)", 9,
       "list@example.com", nullptr},
      {"line still ending in its newline", "Reply-To: list@example.com\n", 9, "list@example.com",
       nullptr},
      {"newline after brackets", "From: <a@example.com>\n", 5, "a@example.com", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(extract_address(c.line, c.name_len), c.address);
    // Registration offers the first address of a list.
    const std::vector<std::string> all = extract_addresses(c.line, c.name_len);
    // Cuts the expected list at its first comma, so an expected first address must not hold one
    // itself.
    const std::string first(c.address, strcspn(c.address, ","));
    // Calling front() on an empty vector is undefined, so the rows without an address compare two
    // empty strings instead.
    EXPECT_EQ(all.empty() ? std::string() : all.front(), first);
    // A std::string must not be compared with a null pointer.
    if (c.name) {
      EXPECT_EQ(from_name(c.line), c.name);
    }
  }
}

// The pieces read_header_lines hands on: those that begin a line, up to the
// end of the header.
TEST(HeaderLines, AnEmptyLineEndsTheHeaderOnlyAfterACompleteLine) {
  // The count leaves out the line feed: line(254) is 255 bytes in all. It must be at least 8, the
  // length of the prefix, or the subtraction wraps.
  auto line = [](size_t bytes) { return "X-Long: " + std::string(bytes - 8, 'x') + "\n"; };
  struct Case {
    const char* label;
    std::string article;
    std::vector<std::string> lines;
  };
  // The lengths lie around the 255-byte piece. line(254) fits with its line feed, while line(255)
  // fills the piece and leaves the line feed over, which must not pass for the empty line that
  // ends the header.
  const Case cases[] = {
      {"254-byte line", line(254) + "From: a\n\nFrom: body\n", {line(254), "From: a\n"}},
      {"255-byte line: its line feed alone is no empty line",
       line(255) + "From: a\n\nbody\n",
       {line(255).substr(0, 255), "From: a\n"}},
      {"256-byte line", line(256) + "From: a\n\nbody\n", {line(256).substr(0, 255), "From: a\n"}},
      {"510-byte line", line(510) + "From: a\n\nbody\n", {line(510).substr(0, 255), "From: a\n"}},
      {"the rest of a long line holds no header name",
       "X: " + std::string(252, 'x') + "From: b\n\n",
       {"X: " + std::string(252, 'x')}},
      {"an empty first line", "\nFrom: a\n\nbody\n", {"\n", "From: a\n"}},
      {"a delimiter line is text in a header",
       "From: a\n\x18\nFrom: b\n\n",
       {"From: a\n", "\x18\n", "From: b\n"}},
      {"the end of the file", "From: a\nSubject: s", {"From: a\n", "Subject: s"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir.file("MAIL"), crlf(c.article));
    // A new reader for each row, as the rows reuse one file name.
    os::TextReader mailbox;
    ASSERT_TRUE(mailbox.open(dir.file("MAIL")));
    std::vector<std::string> seen;
    // The pointer leads into a buffer that the next piece overwrites, so each line is copied into
    // a string at once.
    read_header_lines(mailbox, 0, DelimiterLine{}, [&](char* l) { seen.emplace_back(l); });
    // Comparing whole vectors also catches a body line handed on after the header's end.
    EXPECT_EQ(seen, c.lines);
  }
}

}  // namespace
}  // namespace rikkan
