// U with MIME_BODY 1: a mail's MIME attachments offered in the numbered
// choice and saved by the program into the current directory.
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
using test::key;
using test::read_file;
using test::write_file;

// A multipart mail: a text part, then one attachment a disposition line.
struct Part {
  std::string disposition;
  std::string base64;
};
std::string mime_mail(const std::vector<Part>& parts) {
  std::string mail =
      "From: a@example.jp\nSubject: files\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
      "Content-Type: text/plain\n\nThe files.\n";
  for (const Part& p : parts) {
    mail += "--XX\nContent-Type: application/octet-stream\nContent-Disposition: attachment; " +
            p.disposition + "\nContent-Transfer-Encoding: base64\n\n" + p.base64 + "\n";
  }
  return crlf(mail + "--XX--\n");
}

struct SaveAttachments : ::testing::Test {
  test::Session s;
  test::InDirectory here{s.dir.path()};
  const std::string kDef = crlf("EDITOR=vi\n");

  void SetUp() override {
    write_file("RIKKAN.DEF", kDef);
    s.settings.mime_body = 1;
    // A decoder that tells it ran.
    write_file("decoder.sh", "#!/bin/sh\necho ran >> '" + s.dir.file("decoder-ran") + "'\n");
    chmod("decoder.sh", 0700);
    s.settings.decoder = s.dir.file("decoder.sh");
  }
  // U with the keys typed, up to the wait that has no key left.
  void decode(std::initializer_list<uint16_t> keys) {
    s.keys.type(keys);
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);
  }
};

TEST_F(SaveAttachments, TheOnePartIsOfferedAndSavedUnderItsJapaneseName) {
  ASSERT_TRUE(s.open_mailbox(crlf(test::fixture_file("mime/desktop_jis.eml"))));
  const std::string pdf = test::fixture_file("mime/desktop_jis.pdf");
  decode({});  // at the choice
  EXPECT_NE(s.con.row_text(8).find(u8"1:見積書.pdf (application/pdf, 11 KB)"), std::string::npos)
      << s.con.dump();
  EXPECT_EQ(s.con.row_text(9).find(u8"すべて"), std::string::npos);
  EXPECT_NE(s.con.row_text(10).find(u8"保存する添付ファイルを番号で選択して下さい"),
            std::string::npos)
      << s.con.dump();
  for (const char* saved : {u8"見積書.pdf", u8"見積書 (1).pdf"}) {
    SCOPED_TRACE(saved);
    decode({key('1'), kKeyRet});  // at the prompt
    EXPECT_EQ(s.con.row_text(23), std::string(u8"  書き出されたファイル: ") + saved + " (" +
                                      std::to_string(pdf.size()) + u8" バイト)");
    EXPECT_EQ(s.con.attr_at(3, 23), kColorGreen);
    EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
    EXPECT_EQ(read_file(saved), pdf);
  }
  EXPECT_FALSE(test::file_exists(s.dir.file("decoder-ran")));
  // Nothing of the box stays beside the temporary file.
  for (const std::string& name : test::dir_entries(s.dir.path())) {
    EXPECT_EQ(name.find("decode-"), std::string::npos) << name;
  }
}

TEST_F(SaveAttachments, AllSavesEveryPartAndRefusesTheNamesThatMustNotBeWritten) {
  ASSERT_TRUE(s.open_mailbox(mime_mail({
      {"filename=\"notes.txt\"", "bm90ZXM="},                       // "notes"
      {"filename=\"../../.bashrc\"", "ZWNobyBQV05FRA=="},           // "echo PWNED"
      {"filename*=UTF-8''rikkan.def", "RURJVE9SPXRvdWNoIFBXTkVE"},  // EDITOR=touch PWNED
      {"filename*=UTF-8''%E8%A6%8B%0D%0A%1B.txt", "Y29udHJvbA=="},  // "control"
      {"filename=\".profile\"", "ZWNobyBQV05FRA=="},                // "echo PWNED"
  })));
  decode({});  // at the choice
  EXPECT_NE(s.con.row_text(8).find(u8"1:notes.txt (application/octet-stream, 5 B)"),
            std::string::npos)
      << s.con.dump();
  EXPECT_NE(s.con.row_text(13).find(u8"6:すべて"), std::string::npos);
  decode({key('6'), kKeyRet});  // at the refusal
  EXPECT_NE(s.con.row_text(24).find(u8"保存しなかったファイルがあります！"), std::string::npos)
      << s.con.dump();
  // The list of refusals, cut at its start where the row ends.
  EXPECT_NE(s.con.row_text(23).find(u8".def: このプログラムのファイルです, .profile: "
                                    u8"ピリオドで始まる名前です"),
            std::string::npos)
      << s.con.dump();
  decode({key('6'), kKeyRet, kKeySpace});  // at the prompt
  EXPECT_EQ(s.con.row_text(23),
            u8"  書き出されたファイル: notes (1).txt (5 バイト), 見___ (1).txt (7 バイト)");
  EXPECT_EQ(read_file("notes.txt"), "notes");
  EXPECT_EQ(read_file(u8"見___.txt"), "control");
  EXPECT_EQ(read_file("RIKKAN.DEF"), kDef);
  EXPECT_FALSE(test::file_exists(".profile"));
  EXPECT_FALSE(test::file_exists(s.dir.file("../../.bashrc")));
}

// One digit chooses: seven parts are listed, and the last choice takes
// every part, the ones not listed too.
TEST_F(SaveAttachments, MoreThanSevenPartsAreAllSavedByTheLastChoice) {
  std::vector<Part> parts;
  for (int i = 1; i <= 9; ++i)
    parts.push_back({"filename=\"p" + std::to_string(i) + ".txt\"", "eA=="});
  ASSERT_TRUE(s.open_mailbox(mime_mail(parts)));
  decode({});  // at the choice
  EXPECT_NE(s.con.row_text(14).find(u8"7:p7.txt"), std::string::npos) << s.con.dump();
  EXPECT_NE(s.con.row_text(15).find(u8"8:すべて (ほか 2 個も)"), std::string::npos) << s.con.dump();
  decode({key('8'), kKeyRet});  // at the prompt
  EXPECT_EQ(s.con.row_text(23),
            u8"  書き出されたファイル: p1.txt (1 バイト), p2.txt (1 バイト), ほか 7 個");
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(read_file("p" + std::to_string(i) + ".txt"), "x") << i;
}

TEST_F(SaveAttachments, CancelledNothingIsSaved) {
  ASSERT_TRUE(
      s.open_mailbox(mime_mail({{"filename=\"a.txt\"", "YQ=="}, {"filename=\"b.txt\"", "Yg=="}})));
  s.keys.type({key('9'), kKeyRet});
  decode_command(s.ctx, s.mailbox, 0);
  EXPECT_EQ(s.keys.keys_left(), 0u);
  EXPECT_FALSE(test::file_exists("a.txt"));
  EXPECT_FALSE(test::file_exists("b.txt"));
  EXPECT_FALSE(test::file_exists(s.dir.file("decoder-ran")));
}

// MIME_BODY 0, or a mail with no MIME parts (a uuencoded article): the
// external decoder as before.
TEST_F(SaveAttachments, WithoutTheSettingOrWithoutPartsTheDecoderRuns) {
  struct Case {
    const char* label;
    int mime_body;
    std::string mail;
  };
  const Case cases[] = {
      {"MIME_BODY 0", 0, mime_mail({{"filename=\"a.txt\"", "YQ=="}})},
      {"a uuencoded article", 1, crlf("Subject: uu\n\nbegin 644 a.txt\n!80``\n`\nend\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(s.dir.file("decoder-ran").c_str());
    ASSERT_TRUE(s.open_mailbox(c.mail));
    s.settings.mime_body = c.mime_body;
    decode({});  // at the decoder's prompt
    EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
    EXPECT_EQ(read_file(s.dir.file("decoder-ran")), "ran\n");
  }
}

}  // namespace
}  // namespace rikkan
