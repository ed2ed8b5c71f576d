/*
 * Writes small RIKKAN.DEF texts into a scratch directory, runs load_config on them and checks the
 * Settings, the outcome and the messages that come back. The fixture holds a working and a program
 * directory under one temporary root; load_text puts the file into the first and hands both to
 * load. All loads of one test fill the same settings_, so a test assigns a fresh Settings()
 * wherever values of an earlier load would blur the check. The table tests run one load per row
 * and name the row in a trace. The last test calls the delimiter parser and the separator skipper
 * directly, without a file.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::TempDir;
using test::write_file;

// Runs load_config on a scratch working directory, with a scratch program
// directory beside it; the process's own directory is never looked at.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    // The closing slash is part of both strings because the tests append the file name directly,
    // as in work_dir_ + "RIKKAN.DEF". Both directories have to exist before write_file can put
    // anything in them.
    work_dir_ = root_.file("cwd") + "/";
    program_dir_ = root_.file("bin") + "/";
    mkdir(work_dir_.c_str(), 0700);
    mkdir(program_dir_.c_str(), 0700);
  }
  // This helper does not reset settings_; what an earlier load in the same test stored is still
  // there when load_config starts.
  Outcome load(const std::string& program_dir) {
    return load_config(settings_, work_dir_, program_dir);
  }
  // The text goes to disk as given, so the caller supplies the CR LF line ends, mostly through
  // crlf. The file stays in the working directory for later loads of the same test.
  Outcome load_text(const std::string& dos_text) {
    write_file(work_dir_ + "RIKKAN.DEF", dos_text);
    return load(program_dir_);
  }

  TempDir root_;
  std::string work_dir_, program_dir_;
  Settings settings_;
};

// The text is a std::string because one row contains a NUL byte, at which a C string would end.
// The check is a std::function because some rows capture long_value or the fixture, which a plain
// function pointer cannot hold.
struct ConfigCase {
  const char* label;
  std::string text;  // as it stands in RIKKAN.DEF
  std::function<void(const Settings&)> check;
};

TEST_F(ConfigTest, KeyLinesSetTheirValues) {
  const std::string long_value(200, 'v');
  const ConfigCase cases[] = {
      {"defaults", "",
       [&](const Settings& s) {
         EXPECT_EQ(s.tlines, 7);
         EXPECT_EQ(s.mime_headers, 0);
         EXPECT_EQ(s.index_cache, 1);
         EXPECT_EQ(s.mime_body, 0);
         EXPECT_EQ(s.s_dlmt, 0x18);
         EXPECT_EQ(s.r_dlmt, 0x18);
         EXPECT_EQ(s.editor, "");
         EXPECT_TRUE(s.clip_headers.empty());
         EXPECT_EQ(s.new_template_count, 0);
         // The path is recorded even when the file that was found is empty.
         EXPECT_EQ(s.config_path, work_dir_ + "RIKKAN.DEF");
       }},
      {"TLINES above 15", crlf("TLINES=20\n"), [](const Settings& s) { EXPECT_EQ(s.tlines, 15); }},
      {"TLINES 0", crlf("TLINES=0\n"), [](const Settings& s) { EXPECT_EQ(s.tlines, 1); }},
      {"TLINES not a number", crlf("TLINES abc\n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 1); }},
      {"TLINES empty keeps 7", crlf("TLINES = \n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 7); }},
      {"TLINES any case", crlf("tLiNeS 9\n"), [](const Settings& s) { EXPECT_EQ(s.tlines, 9); }},
      {"TLINES then letters", crlf("TLINESX=5\n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 1); }},
      {"TLINES sign and tail", crlf("TLINES=+12lines\n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 12); }},
      {"TLINES low 16 bits", crlf("TLINES=65539\n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 3); }},
      {"TLINES negative", crlf("TLINES=-4\n"), [](const Settings& s) { EXPECT_EQ(s.tlines, 1); }},
      {"MIME_HEADERS 1", crlf("MIME_HEADERS 1\n"),
       [](const Settings& s) { EXPECT_EQ(s.mime_headers, 1); }},
      {"MIME_HEADERS above 1", crlf("mime_headers=7\n"),
       [](const Settings& s) { EXPECT_EQ(s.mime_headers, 1); }},
      {"MIME_HEADERS 0 after 1", crlf("MIME_HEADERS=1\nMIME_HEADERS=0\n"),
       [](const Settings& s) { EXPECT_EQ(s.mime_headers, 0); }},
      {"MIME_HEADERS negative", crlf("MIME_HEADERS=-1\n"),
       [](const Settings& s) { EXPECT_EQ(s.mime_headers, 0); }},
      {"MIME_HEADERS empty keeps 0", crlf("MIME_HEADERS\n"),
       [](const Settings& s) { EXPECT_EQ(s.mime_headers, 0); }},
      {"INDEX_CACHE 0", crlf("INDEX_CACHE 0\n"),
       [](const Settings& s) { EXPECT_EQ(s.index_cache, 0); }},
      {"INDEX_CACHE above 1", crlf("index_cache=5\n"),
       [](const Settings& s) { EXPECT_EQ(s.index_cache, 1); }},
      {"MAILBOX_FORMAT by default auto", crlf("TLINES=3\n"),
       [](const Settings& s) { EXPECT_EQ(s.mailbox_format, 0); }},
      {"MAILBOX_FORMAT mbox, any case, spaces after", crlf("mailbox_format = MBox  \n"),
       [](const Settings& s) { EXPECT_EQ(s.mailbox_format, 2); }},
      {"MAILBOX_FORMAT delimiter after auto",
       crlf("MAILBOX_FORMAT=auto\nMAILBOX_FORMAT=delimiter\n"),
       [](const Settings& s) { EXPECT_EQ(s.mailbox_format, 1); }},
      {"MIME_BODY 1 beside MIME_HEADERS 0", crlf("MIME_BODY=1\nMIME_HEADERS=0\n"),
       [](const Settings& s) {
         // The two MIME keys are independent: setting MIME_HEADERS to 0 afterwards leaves
         // mime_body at 1.
         EXPECT_EQ(s.mime_body, 1);
         EXPECT_EQ(s.mime_headers, 0);
       }},
      {"MIME_BODY above 1", crlf("mime_body 3\n"),
       [](const Settings& s) { EXPECT_EQ(s.mime_body, 1); }},
      {"text keys",
       crlf("EDITOR = vi -c 'set ff=dos'  \nDAT_UPDATE_FILE=*.TXT\nDECODER\t=\tuudec\n"
            "UPFILE==C:/mail/out=1\nclipfile1 a.clp\nCLIPFILE2=b.clp\n"),
       [](const Settings& s) {
         EXPECT_EQ(s.editor, "vi -c 'set ff=dos'  ");  // trailing spaces kept
         EXPECT_EQ(s.dat_update_file, "*.TXT");
         EXPECT_EQ(s.decoder, "uudec");
         // The whole run of separators after the key is skipped, here "==", but an equals sign
         // inside the value belongs to it.
         EXPECT_EQ(s.upfile, "C:/mail/out=1");
         EXPECT_EQ(s.clipfile1, "a.clp");
         EXPECT_EQ(s.clipfile2, "b.clp");
       }},
      {"later value wins, empty one ignored", crlf("EDITOR=vi\nEDITOR=emacs\nEDITOR=\nEDITOR\n"),
       [](const Settings& s) { EXPECT_EQ(s.editor, "emacs"); }},
      {"a key line's value is read whole", "EDITOR=" + long_value + "\r\nTLINES=3\r\n",
       [&](const Settings& s) {
         // The line is 207 bytes long, 7 for "EDITOR=" and 200 for the value. The TLINES check
         // shows that reading goes on at the next real line and not in the middle of this one.
         EXPECT_EQ(s.editor, long_value);
         EXPECT_EQ(s.tlines, 3);
       }},
      {"a 154-byte CLIPFILE1 path", crlf("CLIPFILE1=" + std::string(144, 'p') + ".clp\nTLINES=4\n"),
       [](const Settings& s) {
         EXPECT_EQ(s.clipfile1, std::string(144, 'p') + ".clp");
         EXPECT_EQ(s.tlines, 4);
       }},
      {"the rest of a long line that is no key line is a line of its own",
       crlf("; " + std::string(125, 'c') + "TLINES=5\n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 5); }},
      {"dollar with hex", crlf("S_DLMT=$1a\nR_DLMT $1F\n"),
       [](const Settings& s) {
         // The hex digits may be of either case, and a space separates key and value as well as an
         // equals sign does.
         EXPECT_EQ(s.s_dlmt, 0x1A);
         EXPECT_EQ(s.r_dlmt, 0x1F);
       }},
      {"one character", crlf("S_DLMT = |\n"), [](const Settings& s) { EXPECT_EQ(s.s_dlmt, '|'); }},
      {"two hex digits only", crlf("S_DLMT=$123\n"),
       [](const Settings& s) { EXPECT_EQ(s.s_dlmt, 0x12); }},
      {"no value ignored", crlf("S_DLMT\nR_DLMT = \n"),
       [](const Settings& s) {
         // A delimiter key without a value leaves the default and lets the load succeed, unlike a
         // "$" without digits, which is an error in the failure table below.
         EXPECT_EQ(s.s_dlmt, 0x18);
         EXPECT_EQ(s.r_dlmt, 0x18);
       }},
      {"dollar, one digit, line feed", crlf("R_DLMT$1\n"),
       [](const Settings& s) { EXPECT_EQ(s.r_dlmt, 1); }},
      {"dollar after other text", crlf("R_DLMT is $7f\n"),
       [](const Settings& s) { EXPECT_EQ(s.r_dlmt, 0x7F); }},
      {"half-width katakana", crlf("R_DLMT=\xB1\n"),
       [](const Settings& s) { EXPECT_EQ(s.r_dlmt, 0xB1); }},
      {"clip headers in order",
       crlf("CLIPHEADER From:\nCLIPHEADER=Subject:\nCLIPHEADER !Received:\n"
            "CLIPHEADER\nCLIPHEADER !X-\n"),
       [](const Settings& s) {
         // Five lines give four entries, since the bare CLIPHEADER adds none. The "!" stays in the
         // stored text, and one exclusion may follow another.
         EXPECT_EQ(s.clip_headers,
                   (std::vector<std::string>{"From:", "Subject:", "!Received:", "!X-"}));
       }},
      {"comments, empty lines, 0x1A",
       crlf(";TLINES=2\n#EDITOR=no\n\n\nTLINES=3\n") + "\x1A" + crlf("TLINES=4\n"),
       [](const Settings& s) {
         // The 0x1A byte stands directly before TLINES=4, and that second value is not taken.
         EXPECT_EQ(s.tlines, 3);
         EXPECT_EQ(s.editor, "");
       }},
      {"//END ends the file", crlf("TLINES=3\n//end of settings\nTLINES=4\n<Late\n"),
       [](const Settings& s) {
         // The end mark is recognised in lower case and with more text behind it. After it neither
         // the key line nor the "<Late" template has an effect.
         EXPECT_EQ(s.tlines, 3);
         EXPECT_EQ(s.new_template_count, 0);
       }},
      {"no final line feed", "TLINES=3\r\nEDITOR=vi",
       [](const Settings& s) {
         EXPECT_EQ(s.tlines, 3);
         EXPECT_EQ(s.editor, "vi");
       }},
      {"NUL byte ends the value", std::string("EDITOR=vi\0rm\r\nTLINES=2\r\n", 23),
       [](const Settings& s) {
         // The "rm" behind the NUL is dropped with the rest of its line, and the next line is
         // still read as a key.
         EXPECT_EQ(s.editor, "vi");
         EXPECT_EQ(s.tlines, 2);
       }},
      {"other lines ignored", crlf("Hello\n]\n>\n  TLINES=3\n"),
       [](const Settings& s) { EXPECT_EQ(s.tlines, 7); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts from the defaults; otherwise a row that expects an untouched value would see
    // what the row before it stored.
    settings_ = Settings();
    // The assertion ends the test on a failed load, because the row's check would then look at
    // settings that were filled only in part.
    ASSERT_TRUE(load_text(c.text).ok());
    c.check(settings_);
  }
}

// The order of the last two lines is what makes this test sharp. An output header after an
// exclusion normally fails the load, yet here "From:" comes as the 31st entry and the load
// succeeds, so the limit takes effect before that rule.
TEST_F(ConfigTest, ClipHeaderEntriesStopAtThirty) {
  std::string text;
  for (int i = 0; i < 29; ++i) text += "CLIPHEADER H" + std::to_string(i) + ":\n";
  text += "CLIPHEADER !Received:\nCLIPHEADER From:\n";  // the 31st is ignored, whatever it holds
  ASSERT_TRUE(load_text(crlf(text)).ok());
  ASSERT_EQ(settings_.clip_headers.size(), 30u);
  EXPECT_EQ(settings_.clip_headers.back(), "!Received:");
}

TEST_F(ConfigTest, SectionsStoreLinesAsRead) {
  // Seven header lines: five are stored, the rest and the "]" are ordinary lines.
  ASSERT_TRUE(
      load_text(crlf("[ extra headers\nH1: a\nH2: b\nH3: c\nH4: d\nH5: e\nTLINES=3\nH7: g\n]\n"
                     "{\n-- \n\n  Taro\n}\nTLINES=4x\n"))
          .ok());
  // Stored lines keep their line feed but lose the carriage return that the file has before it.
  EXPECT_EQ(settings_.extra_headers[0], "H1: a\n");
  EXPECT_EQ(settings_.extra_headers[4], "H5: e\n");
  // TLINES=3 is the sixth line after "[" and so no longer belongs to the section. The later
  // TLINES=4x then replaces it, and the letter after the number is ignored.
  EXPECT_EQ(settings_.tlines, 4);
  EXPECT_EQ(settings_.signature_lines[0], "-- \n");
  EXPECT_EQ(settings_.signature_lines[1], "\n");  // stored, not skipped
  EXPECT_EQ(settings_.signature_lines[2], "  Taro\n");
  // A slot beyond the last line of the section stays an empty string, which differs from a stored
  // empty line, "\n".
  EXPECT_EQ(settings_.signature_lines[3], "");

  // A second section refills from the first slot; the rest keep the first one's lines.
  settings_ = Settings();
  ASSERT_TRUE(load_text(crlf("[\nA: 1\nB: 2\n]\n[\nC: 3\n]\n")).ok());
  EXPECT_EQ(settings_.extra_headers[0], "C: 3\n");
  EXPECT_EQ(settings_.extra_headers[1], "B: 2\n");
  EXPECT_EQ(settings_.extra_headers[2], "");

  // Inside a section nothing is a comment or a key; the end of the file closes it.
  settings_ = Settings();
  ASSERT_TRUE(load_text(crlf("{\n;sig\n//END\nTLINES=3\n")).ok());
  EXPECT_EQ(settings_.signature_lines[0], ";sig\n");
  EXPECT_EQ(settings_.signature_lines[1], "//END\n");
  EXPECT_EQ(settings_.signature_lines[2], "TLINES=3\n");
  EXPECT_EQ(settings_.tlines, 7);

  // Ten signature lines fill every slot; the eleventh line is an ordinary one.
  settings_ = Settings();
  // The section is full before its "}" comes, so EDITOR=vi directly after the tenth line already
  // counts as a key, and the "}" that follows is ignored.
  std::string sig = "{\n";
  for (int i = 0; i < 10; ++i) sig += "s" + std::to_string(i) + "\n";
  ASSERT_TRUE(load_text(crlf(sig + "EDITOR=vi\n}\n")).ok());
  EXPECT_EQ(settings_.signature_lines[9], "s9\n");
  EXPECT_EQ(settings_.editor, "vi");
}

// A line "<R" opens a reply template and any other "<" line here a new-mail one, with the rest of
// the line as its name. Three of each kind are kept: "<R4" and "<Fourth" find no slot and are
// dropped without an error.
TEST_F(ConfigTest, TemplateNamesAndBodyOffsets) {
  const std::string text = crlf(
      "<R Re: thanks\n"  // offset 0, 15 bytes with CR LF
      "Thank you.\n"     // the body is read as ordinary lines
      "Editor=jed\n"
      ">\n"
      "<rnew one\n"
      "<" +
      std::string(50, 'n') +
      "\n"
      "<Third\n<Fourth\n"
      "<R2\n<R3\n<R4\n"
      "<\n");
  ASSERT_TRUE(load_text(text).ok());
  EXPECT_EQ(settings_.reply_template_count, 3);
  EXPECT_EQ(settings_.reply_templates[0].name, " Re: thanks");
  EXPECT_EQ(settings_.reply_templates[0].body_offset, 15);
  // Ties the number to the text: the first line is 13 characters plus CR LF, so byte 15 is where
  // the body begins.
  EXPECT_EQ(text.substr(15, 12), "Thank you.\r\n");
  EXPECT_EQ(settings_.reply_templates[1].name, "2");
  EXPECT_EQ(settings_.reply_templates[2].name, "3");
  EXPECT_EQ(settings_.editor, "jed");
  EXPECT_EQ(settings_.new_template_count, 3);
  // Only a capital R marks a reply template; with a small one the letter becomes part of the name.
  EXPECT_EQ(settings_.new_templates[0].name, "rnew one");
  // A name of 50 characters is cut to 40.
  EXPECT_EQ(settings_.new_templates[1].name, std::string(40, 'n'));
  EXPECT_EQ(settings_.new_templates[2].name, "Third");
  // "<Third" with CR LF is 8 bytes, so the body starts 8 bytes after the "<". The offset counts
  // the full length of the lines before it, including the one whose name was cut.
  const int64_t third = static_cast<int64_t>(text.find("<Third\r\n")) + 8;
  EXPECT_EQ(settings_.new_templates[2].body_offset, third);
}

TEST_F(ConfigTest, WhereTheFileIsFound) {
  // Neither place: defaults.
  EXPECT_TRUE(load(program_dir_).ok());
  EXPECT_EQ(settings_.tlines, 7);

  // The program directory.
  write_file(program_dir_ + "RIKKAN.DEF", crlf("TLINES=2\n"));
  EXPECT_TRUE(load(program_dir_).ok());
  EXPECT_EQ(settings_.tlines, 2);
  EXPECT_EQ(settings_.config_path, program_dir_ + "RIKKAN.DEF");

  // The current directory comes first.
  settings_ = Settings();
  // Both directories now hold a file, and the different TLINES values show which one was read.
  write_file(work_dir_ + "RIKKAN.DEF", crlf("TLINES=3\n"));
  EXPECT_TRUE(load(program_dir_).ok());
  EXPECT_EQ(settings_.tlines, 3);
  EXPECT_EQ(settings_.config_path, work_dir_ + "RIKKAN.DEF");
}

// A failing load yields one message and stops at the bad line. Settings from lines before it stay
// in place, and lines after it are not applied.
TEST_F(ConfigTest, FailuresAreLinesToShowInOrder) {
  const struct {
    const char* label;
    const char* text;  // nullptr: no RIKKAN.DEF, and a program without a directory
    MessageForm form;  // kLine: the plain console; kStream: the standard error stream
    const char* line;
    // Shows where reading stopped: in the S_DLMT row the 3 set before the bad line remains and the
    // 4 after it is not reached. A 7 is the untouched default.
    int tlines_after;
  } cases[] = {
      {"no file, no program directory", nullptr, MessageForm::kLine,
       "設定ファイル読み込みエラー！ :RIKKAN.DEF", 7},
      {"S_DLMT $00", "TLINES=3\nS_DLMT=$00\nTLINES=4\n", MessageForm::kLine,
       "'S_DLMT' の設定が無効！", 3},
      {"R_DLMT without hex digit", "R_DLMT=$zz\n", MessageForm::kLine, "'R_DLMT' の設定が無効！",
       7},
      {"R_DLMT dollar at the line end", "R_DLMT=$\n", MessageForm::kLine, "'R_DLMT' の設定が無効！",
       7},
      {"MAILBOX_FORMAT not a format", "MAILBOX_FORMAT=mboxes\nTLINES=2\n", MessageForm::kLine,
       "'MAILBOX_FORMAT' の設定が無効！", 7},
      {"output header after exclusion", "CLIPHEADER !Received:\nCLIPHEADER From:\nTLINES=2\n",
       MessageForm::kStream, "除外ヘッダの後に出力ヘッダは指定できません: From:", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings;
    // Removes the file of the row before, so that a row without text finds none wherever it stands
    // in the table. The result is ignored because on the first row there is nothing to remove.
    unlink((work_dir_ + "RIKKAN.DEF").c_str());
    // Left empty for the row without text. A file missing from two named directories is no error,
    // as the test above shows; without a program directory it is.
    std::string program_dir;
    if (c.text) {
      write_file(work_dir_ + "RIKKAN.DEF", crlf(c.text));
      program_dir = program_dir_;
    }
    const Outcome outcome = load_config(settings, work_dir_, program_dir);
    EXPECT_EQ(outcome.kind(), Outcome::Kind::kFailed);
    // Must stop the test when it fails, since the first message is indexed on the next line.
    ASSERT_EQ(outcome.messages().size(), 1u);
    const Message& m = outcome.messages()[0];
    EXPECT_EQ(m.form, c.form);
    if (m.form == MessageForm::kStream) {
      EXPECT_EQ(m.fd, 2);
    }
    EXPECT_FALSE(m.bell);
    EXPECT_EQ(m.line(), c.line);
    EXPECT_EQ(settings.tlines, c.tlines_after);
  }
}

// A result of 0 means a value was stored, -1 that there was none. Zero counts as stored here, as
// for "$0" and for "$" before a line feed; load_config is what turns a zero delimiter into an
// error.
TEST(ParseDelimiterValue, StoresOrLeavesTheField) {
  const struct {
    const char* text;
    int result;
    int field;
  } cases[] = {
      {"=$1a\n", 0, 0x1A},    {" $FF\n", 0, 0xFF},    {"$0\n", 0, 0},    {"$\n", 0, 0},
      {"$", -1, 99},          {" = |\n", 0, '|'},     {"\n", -1, 99},    {"", -1, 99},
      {"==\t x y\n", 0, 'x'}, {"\x95\x5C$2\n", 0, 2}, {"\xFE", 0, 0xFE},
  };
  for (const auto& c : cases) {
    // No row expects 99 as a parsed value, so finding it afterwards proves the field was not
    // written.
    int field = 99;
    EXPECT_EQ(parse_delimiter_value(c.text, &field), c.result) << c.text;
    EXPECT_EQ(field, c.field) << c.text;
  }
  // The 6 is the index just behind "EDITOR". Spaces, tabs and equals signs are skipped in any
  // mixture, and a line with nothing else before its line feed gives an empty string.
  EXPECT_STREQ(skip_separators("EDITOR = \t=vi", 6), "vi");
  EXPECT_STREQ(skip_separators("EDITOR = \n", 6), "");
}

}  // namespace
}  // namespace rikkan
