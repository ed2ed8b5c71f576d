/*
 * Compares outgoing mails with expected text byte for byte and tests how numbered send file names
 * are picked. OutgoingTest holds one Session, whose settings, mailbox and temporary file are
 * shared by the calls within a test: reply() opens an article, runs prepare_reply and reads the
 * temporary file back, so no editor is started. Expected mails are written with LF and go through
 * crlf() before the comparison. The MakeNumberedName tests call make_numbered_name on a scratch
 * directory without writing a mail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "compose/compose.h"
#include "screen/screen.h"
#include "support/session.h"

namespace rikkan {
namespace {

using test::crlf;
using test::read_file;
using test::Session;
using test::write_file;

constexpr const char* kArticle =
    "From: Taro <taro@example.com>\n"
    "Subject: Hello\n"
    "Message-Id: <1@example.com>\n"
    "\n"
    "Body\n";

class OutgoingTest : public ::testing::Test {
 protected:
  // Extra headers, a signature and one reply template.
  void configure_everything() {
    Settings& s = session.settings;
    s.extra_headers[0] = "X-Mailer: RIKKAN\n";
    s.extra_headers[1] = "Organization: Test\n";
    s.signature_lines[0] = "-- \n";
    s.signature_lines[1] = "Hanako\n";
    s.config_path = session.dir.file("RIKKAN.DEF");
    write_file(s.config_path, crlf("<RFirst\nDear $N,\n>\n"));
    // The offset points behind the heading line: "<RFirst" and CR LF are 9 bytes.
    s.reply_templates[0] = {static_cast<int64_t>(crlf("<RFirst\n").size()), "First"};
    s.reply_template_count = 1;
  }
  std::string reply(const std::string& article, int in_reply_to) {
    // EXPECT is used because ASSERT returns without a value, which a function returning a string
    // cannot do.
    EXPECT_TRUE(session.open_mailbox(crlf(article)));
    EXPECT_TRUE(prepare_reply(session.ctx, session.mailbox, 0, in_reply_to).ok());
    return read_file(session.paths.temp_path);
  }
  Session session;
};

TEST_F(OutgoingTest, ReplyWithEveryPartIsLaidOutByteForByte) {
  configure_everything();
  // The name is kept up to the '<' with its blank, so "Dear $N," becomes "Dear Taro ,". The empty
  // line before it is written only when a template is used.
  EXPECT_EQ(reply(kArticle, 1), crlf("To: taro@example.com\n"
                                     "X-Mailer: RIKKAN\n"
                                     "Organization: Test\n"
                                     "In-Reply-To: <1@example.com>\n"
                                     "Subject: Re:Hello\n"
                                     "\n"
                                     "Dear Taro ,\n"
                                     "\n\n\n"
                                     "-- \n"
                                     "Hanako\n"
                                     "\n"
                                     ">From: Taro <taro@example.com>\n"
                                     ">Subject: Hello\n"
                                     ">Message-Id: <1@example.com>\n"
                                     ">\n"
                                     ">Body\n"));
}

TEST_F(OutgoingTest, ReplyWithoutInReplyToOrExtras) {
  struct Case {
    const char* label;
    std::string article;
    int in_reply_to;
    std::string head;  // the lines before "\n\n\n\n" and the quotation
  };
  // An In-Reply-To line needs both the flag and a Message-Id, so the second case has none although
  // its flag is 1. "Re:" is added even to a subject that already has it. A blank follows it only
  // when the subject starts with "=?", not when an encoded word comes later.
  const Case cases[] = {
      {"SHIFT+R", kArticle, 0, "To: taro@example.com\nSubject: Re:Hello\n"},
      {"no Message-Id", "From: taro@example.com\nSubject: Re: Hello\n\nBody\n", 1,
       "To: taro@example.com\nSubject: Re:Re: Hello\n"},
      {"no From, empty Subject", "X-Other: 1\nSubject:\n\nBody\n", 1, "To: \nSubject: \n"},
      {"encoded subject: one space after Re:",
       "From: t@example.jp\nSubject: =?ISO-2022-JP?B?GyRCJEgbKEI=?=\n\nBody\n", 0,
       "To: t@example.jp\nSubject: Re: =?ISO-2022-JP?B?GyRCJEgbKEI=?=\n"},
      {"encoded word later in the subject", "From: t@example.jp\nSubject: a =?UTF-8?Q?b?=\n\nB\n",
       0, "To: t@example.jp\nSubject: Re:a =?UTF-8?Q?b?=\n"},
      {"address list in From is the To", "From: one@x.jp, two@y.jp\nSubject: s\n\nBody\n", 0,
       "To: one@x.jp, two@y.jp\nSubject: Re:s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string quoted;
    // Builds the expected quotation. An article must end in a newline here: otherwise find gives
    // npos, next + 1 wraps to 0 and the loop never ends. Its lines must also stay within
    // kQuotePieceMax bytes, or the real quotation would split them.
    for (size_t at = 0, next; at < c.article.size(); at = next + 1) {
      next = c.article.find('\n', at);
      quoted += ">" + c.article.substr(at, next - at) + "\n";
    }
    // With no template or signature set, three empty lines and the one after the signature remain.
    EXPECT_EQ(reply(c.article, c.in_reply_to), crlf(c.head + "\n\n\n\n" + quoted));
  }
}

TEST_F(OutgoingTest, NewMailHasToAndSubjectOnly) {
  for (const std::string to : {"", "someone@example.com"}) {
    SCOPED_TRACE(to);
    os::TextWriter out;
    // The flag is 1, but the empty ReplyInfo has no Message-Id, so no In-Reply-To line is
    // expected.
    ASSERT_TRUE(write_outgoing(session.ctx, out, 1, to, ReplyInfo{}, false).ok());
    ASSERT_TRUE(close_outgoing(session.paths, out).ok());
    EXPECT_EQ(read_file(session.paths.temp_path), crlf("To: " + to + "\nSubject: \n\n\n\n\n"));
  }
}

TEST_F(OutgoingTest, TemporaryFileIsOwnerOnlyAndNotFollowedThroughALink) {
  os::TextWriter out;
  ASSERT_TRUE(write_outgoing(session.ctx, out, 0, "", ReplyInfo{}, false).ok());
  ASSERT_TRUE(close_outgoing(session.paths, out).ok());
  struct stat st;
  ASSERT_EQ(stat(session.paths.temp_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string victim = session.dir.file("victim");
  write_file(victim, "keep");
  unlink(session.paths.temp_path.c_str());
  ASSERT_EQ(symlink(victim.c_str(), session.paths.temp_path.c_str()), 0);
  const Outcome refused = write_outgoing(session.ctx, out, 0, "", ReplyInfo{}, false);
  EXPECT_EQ(refused.kind(), Outcome::Kind::kFailed);
  ASSERT_EQ(refused.messages().size(), 1u);
  const Message& m = refused.messages()[0];
  EXPECT_EQ(m.form, MessageForm::kError);
  EXPECT_STREQ(m.text.c_str(), kTempCreateFailed);
  EXPECT_EQ(m.file, session.paths.temp_path);
  EXPECT_NE(m.reason, 0);
  // The link's target keeps its text, so the failed creation did not empty it through the link.
  EXPECT_EQ(read_file(victim), "keep");
  // Shown, it stops at the error message's any-key prompt.
  EXPECT_THROW(show_outcome(session.con, refused), std::runtime_error);
  EXPECT_EQ(session.con.row_text(kMessageRow).find(u8"テンポラリファイル作成に失敗しました！"), 2u);
}

TEST(MakeNumberedName, WidthRuleGapsAndExhaustion) {
  struct Case {
    const char* label;
    std::string pattern;                // relative to the scratch directory
    std::vector<std::string> existing;  // in OUT/
    std::string name;                   // empty: fails
    std::string message;                // on the standard output when it fails
  };
  // One digit gives the numbers 1 to 9, as counting starts at 1 and stops below 10.
  std::vector<std::string> all_nine;
  for (int i = 1; i <= 9; ++i) all_nine.push_back("SENDMAI" + std::to_string(i) + ".TXT");
  const Case cases[] = {
      {"width 4", "OUT/SEND*.TXT", {}, "OUT/SEND0001.TXT", ""},
      {"next free", "OUT/SEND*.TXT", {"SEND0001.TXT", "SEND0002.TXT"}, "OUT/SEND0003.TXT", ""},
      {"gap filled first", "OUT/SEND*.TXT", {"SEND0002.TXT"}, "OUT/SEND0001.TXT", ""},
      {"width 7 becomes 3", "OUT/MAIL.*", {"MAIL.001"}, "OUT/MAIL.002", ""},
      {"width 5 becomes 3", "OUT/OUT*.TXT", {}, "OUT/OUT001.TXT", ""},
      {"width 1", "OUT/SENDMAI*.TXT", {"SENDMAI1.TXT"}, "OUT/SENDMAI2.TXT", ""},
      {"all numbers used", "OUT/SENDMAI*.TXT", all_nine, "", u8"送信ファイル名が作成できません\n"},
      {"width 0", "OUT/SENDMAIL*.TXT", {}, "", u8"送信ファイル名のパスが無効です\n"},
      {"star in the directory", "OUT*/SEND.TXT", {}, "", u8"送信ファイル名のパスが無効です\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Session s;
    ASSERT_EQ(mkdir(s.dir.file("OUT").c_str(), 0700), 0);
    for (const std::string& f : c.existing) write_file(s.dir.file("OUT/" + f), "");
    std::string name;
    const Outcome result = make_numbered_name(s.dir.file(c.pattern), &name);
    if (c.name.empty()) {
      EXPECT_EQ(result.kind(), Outcome::Kind::kFailed);
      show_outcome(s.con, result);
      EXPECT_EQ(s.keys.stream_output(1), c.message);
    } else {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(name, s.dir.file(c.name));
    }
  }
}

TEST(MakeNumberedName, AFailedExistenceCheckIsReportedWithTheSystemsText) {
  Session s;
  const std::string dir = s.dir.file(std::string(300, 'd'));  // ENAMETOOLONG, not a missing file
  std::string name;
  const Outcome result = make_numbered_name(dir + "/SEND*.TXT", &name);
  EXPECT_EQ(result.kind(), Outcome::Kind::kFailed);
  ASSERT_EQ(result.messages().size(), 1u);
  // The search ends at number 1: an error counts neither as a free name nor as a used one.
  EXPECT_EQ(result.messages()[0].file, dir + "/SEND0001.TXT");
  EXPECT_EQ(result.messages()[0].reason, ENAMETOOLONG);
  show_outcome(s.con, result);
  // rfind at position 0 tests for a prefix, which leaves the wording of the system's text open.
  EXPECT_EQ(s.keys.stream_output(2).rfind(dir + "/SEND0001.TXT: ", 0), 0u);
}

}  // namespace
}  // namespace rikkan
