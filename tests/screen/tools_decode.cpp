// U: the article handed to a decoder, on the headless console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/session.h"
#include "tools/tools.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::write_file;

const std::string kLongLine = std::string(600, 'M');
const std::string kFirst = crlf("Subject: one\n\nbody one\n");
const std::string kSecond = crlf("From: a@example.jp\nSubject: two\n\n" + kLongLine + "\nend\n");
const std::string kThird = crlf("Subject: three\n\nlast body\n");
const std::string kDelimiter = "\x18\r\n";

struct DecodeTest : ::testing::Test {
  test::Session s;
  std::string got() const { return s.dir.file("got"); }
  void SetUp() override {
    ASSERT_TRUE(s.open_mailbox(kFirst + kDelimiter + kSecond + kDelimiter + kThird));
    // A decoder that keeps what it was given.
    const std::string script = s.dir.file("decoder.sh");
    write_file(script, "#!/bin/sh\ncp \"$1\" '" + got() + "'\n");
    chmod(script.c_str(), 0700);
    s.settings.decoder = script;
  }
  void decode(int64_t article) { decode_command(s.ctx, s.mailbox, s.index[article]); }
};

TEST_F(DecodeTest, DecoderGetsTheArticleWithoutItsDelimiterLine) {
  struct Case {
    const char* label;
    int64_t article;
    std::string expected;
  };
  const Case cases[] = {
      {"a 600-byte line arrives unbroken", 1, kSecond},
      {"the last article runs to the end of the file", 2, kThird},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s.keys.type(kKeySpace);
    decode(c.article);
    EXPECT_EQ(read_file(s.paths.temp_path), c.expected);
    EXPECT_EQ(read_file(got()), c.expected);
    struct stat st;
    ASSERT_EQ(stat(s.paths.temp_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(DecodeTest, PromptWaitsInThePlainConsoleAndTheViewerGetsItsScreenBack) {
  s.con.scr_fkey_line(0);
  s.con.scr_cursor(0);
  s.con.scr_printf("viewer");
  EXPECT_THROW(decode(0), std::runtime_error);  // waiting at the prompt
  EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
  EXPECT_EQ(s.con.attr_at(10, 24), kColorGreen);
  EXPECT_FALSE(s.con.full_screen());
  EXPECT_FALSE(s.con.cursor_visible());
  EXPECT_EQ(s.con.row_text(1), "");

  s.keys.type(kKeySpace);
  decode(0);
  EXPECT_TRUE(s.con.full_screen());
  EXPECT_EQ(s.con.dump(), std::string(kScreenRows, '\n'));
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST_F(DecodeTest, NoDecoderSetShowsOnlyTheError) {
  s.settings.decoder.clear();
  s.con.scr_fkey_line(0);
  EXPECT_THROW(decode(0), std::runtime_error);
  EXPECT_NE(s.con.row_text(24).find(u8"外部デコードツールが未指定です！"), std::string::npos);
  EXPECT_EQ(s.con.attr_at(3, 24), kColorRed);
  EXPECT_TRUE(s.con.full_screen());
  EXPECT_FALSE(test::file_exists(s.paths.temp_path));
}

TEST_F(DecodeTest, TemporaryFileThatCannotBeMadeRunsNoDecoder) {
  struct Case {
    const char* label;
    std::string temp_path;
  };
  test::TempDir other;
  const std::string victim = other.file("victim");
  write_file(victim, "keep");
  const Case cases[] = {
      {"no such directory", s.dir.file("none/_RIKKAN_.$$$")},
      {"a symbolic link at its name", s.dir.file("link")},
  };
  ASSERT_EQ(symlink(victim.c_str(), s.dir.file("link").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s.paths.temp_path = c.temp_path;
    s.keys.type(kKeySpace);  // the error message
    EXPECT_THROW(decode(0), std::runtime_error);
    EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
    s.keys.type(kKeySpace);
    EXPECT_EQ(write_article_to_temp(s.ctx, s.mailbox, s.index[0]), -1);
  }
  EXPECT_FALSE(test::file_exists(got()));
  EXPECT_EQ(read_file(victim), "keep");
}

}  // namespace
}  // namespace rikkan
