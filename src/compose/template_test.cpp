/*
 * Checks macro expansion in a line buffer and the copying of template bodies from a configuration
 * file to an output file. The first part goes through expanded, which uses a buffer of
 * kLineBufferSize, the same size write_template has, so the overflow cases meet the real limit.
 * The second part writes a small RIKKAN.DEF, computes the offsets of its bodies in DOS form and
 * compares the output once it is closed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "compose/compose.h"
#include "support/support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string expanded(const std::string& line, const ReplyInfo& info) {
  char buf[kLineBufferSize];
  // line has to fit the buffer with its terminator; the longest one here is 253 bytes.
  std::strcpy(buf, line.c_str());
  expand_macros(buf, sizeof buf, info);
  return buf;
}

TEST(ExpandMacros, ReplacesInFixedOrderAllOrNothing) {
  const ReplyInfo full{"<id@x>", "Hello", "Mon, 1 Jan", "Name ", "a@example.com"};
  // Present but empty, unlike a cleared field: this value replaces the macro with nothing, while
  // an absent one leaves it as typed.
  ReplyInfo with_empty_name = full;
  with_empty_name.name = "";
  // $N is replaced before $S, so a subject macro inside the name is still found, whereas a $N
  // brought in by the subject comes too late.
  ReplyInfo name_with_macro = full;
  name_with_macro.name = "[$S]";
  ReplyInfo subject_with_macro = full;
  subject_with_macro.subject = "[$N]";
  ReplyInfo long_subject = full;
  long_subject.subject = std::string(120, 's');
  const std::string near_full = std::string(240, '.') + "$S";  // 242 bytes

  struct Case {
    const char* label;
    std::string line;
    const ReplyInfo& info;
    std::string result;
  };
  const ReplyInfo cleared;
  // The limit counts the terminator: 250 dots and "Hello" make 255 bytes and fit, 251 dots make
  // 256 and do not. In the last overflow case $N is already replaced when the 120-byte subject
  // would bring the line to 325 bytes, so only $S stays.
  const Case cases[] = {
      {"every macro", "$N|$I|$M|$D|$S\n", full, "Name |a@example.com|<id@x>|Mon, 1 Jan|Hello\n"},
      {"twice", "$S and $S\n", full, "Hello and Hello\n"},
      {"cleared record leaves every macro", "Dear $N, $I $M $D $S\n", cleared,
       "Dear $N, $I $M $D $S\n"},
      {"empty field removes the macro", "Dear $N,\n", with_empty_name, "Dear ,\n"},
      {"later macros search earlier text", "$N\n", name_with_macro, "[Hello]\n"},
      {"earlier macros do not search later text", "$S\n", subject_with_macro, "[$N]\n"},
      {"just fits", std::string(250, '.') + "$S", full, std::string(250, '.') + "Hello"},
      {"no room for the terminator", std::string(251, '.') + "$S", full,
       std::string(251, '.') + "$S"},
      {"overflow keeps the macro", near_full, long_subject, near_full},
      {"overflow keeps only that macro", "$N" + std::string(200, '.') + "$S", long_subject,
       "Name " + std::string(200, '.') + "$S"},
      {"a lone dollar", "$ 100 $\n", full, "$ 100 $\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(expanded(c.line, c.info), c.result);
  }
}

TEST(WriteTemplate, CopiesTheBodyUpToTheNextNameLine) {
  TempDir dir;
  const std::string def =
      "<First\n"    // 0
      "Dear $N,\n"  // first body
      "  thanks.\n"
      ">\n"
      "<Empty\n"
      ">end\n"
      "<Last\n"
      "last line $X";  // no closing '>' and no newline
  write_file(dir.file("RIKKAN.DEF"), crlf(def));
  const int64_t first = static_cast<int64_t>(crlf("<First\n").size());
  // Byte 40 on disk (35 bytes plus 5 carriage returns), where ">end" stands, so the body ends at
  // once.
  const int64_t empty =
      static_cast<int64_t>(crlf("<First\nDear $N,\n  thanks.\n>\n<Empty\n").size());
  const int64_t last = static_cast<int64_t>(crlf(def.substr(0, def.find("last line"))).size());
  const ReplyInfo info{std::nullopt, std::nullopt, std::nullopt, "Name ", std::nullopt};
  struct Case {
    const char* label;
    int64_t offset;
    const ReplyInfo& info;
    std::string body;
  };
  const ReplyInfo cleared;
  const Case cases[] = {
      {"reply", first, info, "Dear Name ,\n  thanks.\n"},
      {"new mail", first, cleared, "Dear $N,\n  thanks.\n"},
      {"first line is a name line", empty, info, ""},
      {"runs to the end of the file", last, info, "last line $X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    os::TextWriter out;
    ASSERT_TRUE(os::create_text_file(out, dir.file("OUT")));
    write_template(out, dir.file("RIKKAN.DEF"), c.offset, c.info);
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("OUT")), crlf(c.body));
  }
}

// The open fails before any write, so the output file exists but is empty.
TEST(WriteTemplate, AMissingConfigurationFileWritesNothing) {
  TempDir dir;
  os::TextWriter out;
  ASSERT_TRUE(os::create_text_file(out, dir.file("OUT")));
  write_template(out, dir.file("GONE.DEF"), 0, ReplyInfo{});
  ASSERT_TRUE(out.close());
  EXPECT_EQ(read_file(dir.file("OUT")), "");
}

}  // namespace
}  // namespace rikkan
