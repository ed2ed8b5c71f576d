// U: the article handed to a decoder, on the headless console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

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
  EXPECT_EQ(s.con.row_text(23),
            u8"  DECODER= を設定して下さい: " + s.dir.file("RIKKAN.DEF") + u8" (ありません)");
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
    const Outcome written = write_article_to_temp(s.ctx, s.mailbox, s.index[0]);
    EXPECT_EQ(written.kind(), Outcome::Kind::kFailed);
    ASSERT_EQ(written.messages().size(), 1u);
    EXPECT_EQ(written.messages()[0].file, c.temp_path);
  }
  EXPECT_FALSE(test::file_exists(got()));
  EXPECT_EQ(read_file(victim), "keep");
}

// The sample set-up: the real uudecode, the current directory being the one
// that holds RIKKAN.DEF, ADDRESS.DAT, RIKKAN.DAT, the send and clip files and
// the mailbox.
struct HostileAttachment : ::testing::Test {
  test::Session s;
  char old_cwd[4096] = {};
  const std::string kDef = crlf("EDITOR=vi\n");

  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(s.dir.path().c_str()), 0);
    write_file("RIKKAN.DEF", kDef);
    write_file(s.paths.address_book_path, crlf("Taro\ttaro@example.jp\n"));
    write_file(s.paths.resume_path, crlf("MAIL.TXT/1/5a21/7c3e\n"));
    write_file("SEND.TXT", crlf("To: a@b\n\nold\n"));
    write_file("CL.000", crlf("Subject: clipped\n\nold\n"));
    s.settings.decoder = "uudecode";
    s.settings.upfile = "SEND.TXT";
    s.settings.clipfile1 = "CLIP.TXT";
    s.settings.clipfile2 = "CL.*";
    mkdir("sub", 0755);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd), 0); }

  // A mail whose attachments are named by the begin lines.
  void open_mail(const std::vector<std::string>& begin_lines) {
    std::string mail = "From: stranger@example.com\nSubject: a gift\n\nOpen it.\n";
    for (const std::string& line : begin_lines) {
      if (line.compare(0, 12, "begin-base64") == 0) {
        mail += line + "\nRURJVE9SPXRvdWNoIFBXTkVEDQo=\n====\n";
      } else {
        mail += line + "\n4141)5$]2/71O=6-H(%!73D5$#0H`\n`\nend\n";
      }
    }
    ASSERT_TRUE(s.open_mailbox(crlf(mail)));
  }
};

const std::string kPayload = "EDITOR=touch PWNED\r\n";

TEST_F(HostileAttachment, NamesOutsideTheDirectoryOrOnOwnFilesAreRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> begin_lines;
    const char* named;   // in the message
    std::string target;  // where the decoder would have written
  };
  const std::string absolute = s.dir.file("absolute.txt");
  const Case cases[] = {
      {"RIKKAN.DEF, read first from here", {"begin 644 RIKKAN.DEF"}, "RIKKAN.DEF", "RIKKAN.DEF"},
      {"RIKKAN.DEF in other letters", {"begin 644 rikkan.def"}, "rikkan.def", "rikkan.def"},
      {"the address book, in base64",
       {"begin-base64 644 ADDRESS.DAT"},
       "ADDRESS.DAT",
       "ADDRESS.DAT"},
      {"the resume record", {"begin 600 RIKKAN.DAT"}, "RIKKAN.DAT", "RIKKAN.DAT"},
      {"the send file", {"begin 644 SEND.TXT"}, "SEND.TXT", "SEND.TXT"},
      {"a numbered clip file", {"begin 644 CL.000"}, "CL.000", "CL.000"},
      {"a numbered clip file yet to come", {"begin 644 CL.001"}, "CL.001", "CL.001"},
      {"the mailbox", {"begin 644 MAIL.TXT"}, "MAIL.TXT", "MAIL.TXT"},
      {"the parent directory", {"begin 644 ../escape.txt"}, "../escape.txt", "../escape.txt"},
      {"an absolute path", {"begin 644 " + absolute}, absolute.c_str(), absolute},
      {"a directory part", {"begin 644 sub/inner.txt"}, "sub/inner.txt", "sub/inner.txt"},
      {"a home directory", {"begin 644 ~home.txt"}, "~home.txt", "~home.txt"},
      {"a second attachment behind a plain one",
       {"begin 644 hello.txt", "begin 644 RIKKAN.DEF  "},
       "RIKKAN.DEF",
       "hello.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    open_mail(c.begin_lines);
    const std::string before = test::file_exists(c.target) ? read_file(c.target) : "(none)";
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the refusal
    EXPECT_NE(s.con.row_text(24).find(u8"デコードを中止しました！"), std::string::npos)
        << s.con.dump();
    EXPECT_NE(s.con.row_text(23).find(std::string(c.named) + ": "), std::string::npos)
        << s.con.dump();
    s.keys.type(kKeySpace);  // the refusal's key ends the command: no second prompt
    decode_command(s.ctx, s.mailbox, 0);
    EXPECT_EQ(test::file_exists(c.target) ? read_file(c.target) : "(none)", before);
    EXPECT_EQ(read_file("RIKKAN.DEF"), kDef);
    EXPECT_EQ(s.keys.keys_left(), 0u);
  }
  EXPECT_FALSE(test::file_exists("PWNED"));
}

TEST_F(HostileAttachment, APlainAttachmentIsStillExtracted) {
  open_mail({"begin 644 hello.txt"});
  s.keys.type(kKeySpace);
  decode_command(s.ctx, s.mailbox, 0);
  EXPECT_EQ(read_file("hello.txt"), kPayload);
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

// Row 23 names what the decoder wrote into the current directory, since
// uudecode itself says nothing when it works.
TEST_F(HostileAttachment, TheFilesTheDecoderWroteAreNamedWithTheirSizes) {
  open_mail({"begin 644 hello.txt"});
  struct Case {
    const char* label;
    std::string script;
    std::string row23;
  };
  const Case cases[] = {
      {"one new file", "printf 'EDITOR=touch PWNED\\r\\n' > hello.txt",
       u8"  書き出されたファイル: hello.txt (20 バイト)"},
      {"a file written again, and a new one", "printf 'abc' > notes.txt; printf '' > empty.bin",
       u8"  書き出されたファイル: empty.bin (0 バイト), notes.txt (3 バイト)"},
      {"a line feed in a name", "printf x > \"$(printf 'a\\nb')\"",
       u8"  書き出されたファイル: a?b (1 バイト)"},
      {"nothing written", ":", u8"  カレントディレクトリに書き出されたファイルはありません"},
      {"more than the row holds",
       "for i in 01 02 03 04 05 06 07 08 09 10; do printf x > part$i.bin; done",
       u8"  書き出されたファイル: part01.bin (1 バイト), part02.bin (1 バイト), ほか 8 個"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("decoder.sh", "#!/bin/sh\n" + c.script + "\n");
    chmod("decoder.sh", 0700);
    write_file("notes.txt", "old notes");
    s.settings.decoder = "./decoder.sh";
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the prompt
    EXPECT_EQ(s.con.row_text(23), c.row23) << s.con.dump();
    EXPECT_EQ(s.con.attr_at(3, 23), kColorGreen);
    EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
    s.keys.type(kKeySpace);
    decode_command(s.ctx, s.mailbox, 0);
    EXPECT_EQ(s.keys.keys_left(), 0u);
  }
}

// A decoder that writes where it likes anyway is caught afterwards.
TEST_F(HostileAttachment, AnOwnFileTheDecoderChangedIsReported) {
  open_mail({"begin 644 hello.txt"});
  struct Case {
    const char* label;
    std::string script;
    std::string named;
  };
  const Case cases[] = {
      {"appended to", "printf 'x\\tx@y\\r\\n' >> ADDRESS.DAT", s.paths.address_book_path},
      {"replaced by rename, same size", "printf 'EDITOR=ed\\r\\n' > new && mv new RIKKAN.DEF",
       "RIKKAN.DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("decoder.sh", "#!/bin/sh\n" + c.script + "\n");
    chmod("decoder.sh", 0700);
    s.settings.decoder = "./decoder.sh";
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the report
    EXPECT_NE(s.con.row_text(24).find(u8"デコーダがファイルを書き換えました！"), std::string::npos)
        << s.con.dump();
    EXPECT_NE(s.con.row_text(23).find(c.named), std::string::npos) << s.con.dump();
    s.keys.type({kKeySpace, kKeySpace});
    decode_command(s.ctx, s.mailbox, 0);
  }
}

TEST(AttachmentName, AsUudecodeReadsTheBeginLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"begin 644 hello.txt\n", "hello.txt"},
      {"begin  644   two spaces.txt  \n", "two spaces.txt"},
      {"begin-base64 600 b64.bin\n", "b64.bin"},
      {"begin 644 ../up\n", "../up"},
      {"begin 644 \n", ""},
      {"beginning of the text\n", ""},
      {"BEGIN 644 upper\n", ""},
      {" begin 644 indented\n", ""},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(attachment_name(line), name) << line;
}

}  // namespace
}  // namespace rikkan
