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

// Hands articles to decode_command and checks what the decoder receives, where it runs, what comes
// out of its directory and what the console reports. DecodeTest uses a small shell script as
// decoder, while HostileAttachment uses uudecode or scripts written by a test, with the session
// directory as the current one. A command called without a queued key throws at its first wait,
// which lets a test read the screen; the same call is often repeated with keys to see it finish.
// The last test checks attachment_name by itself, on single begin lines.
const std::string kLongLine = std::string(600, 'M');
const std::string kFirst = crlf("Subject: one\n\nbody one\n");
const std::string kSecond = crlf("From: a@example.jp\nSubject: two\n\n" + kLongLine + "\nend\n");
const std::string kThird = crlf("Subject: three\n\nlast body\n");
const std::string kDelimiter = "\x18\r\n";

struct DecodeTest : ::testing::Test {
  test::Session s;
  std::string got() const { return s.dir.file("got"); }
  void SetUp() override {
    // Three articles give one that stands between two delimiter lines and one that ends with the
    // file, which are the two ways an article can end.
    ASSERT_TRUE(s.open_mailbox(kFirst + kDelimiter + kSecond + kDelimiter + kThird));
    // A decoder that keeps what it was given.
    const std::string script = s.dir.file("decoder.sh");
    // The script copies its first argument, the path of the temporary file. It writes to a full
    // path because it runs in a directory of its own, where a bare name would land instead.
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
    // The mask leaves only the permission bits. The file holds mail text, so its owner alone may
    // read or write it.
    struct stat st;
    ASSERT_EQ(stat(s.paths.temp_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The decoder prints nothing on the terminal: its prompt stands on the full
// screen, which a stop and fg repaint.
TEST_F(DecodeTest, DecoderRunsOnThePlainConsoleAndItsPromptOnTheFullScreen) {
  s.con.scr_fkey_line(0);
  s.con.scr_cursor(0);
  // Leaves text on row 1 so the test can tell that the prompt comes up on a cleared screen.
  s.con.scr_printf("viewer");
  const std::string script = s.dir.file("decoder.sh");
  // The first redirection starts the file afresh and pwd then appends to it. If standard output
  // were a terminal, the file would begin with the directory instead of "no terminal".
  write_file(script, "#!/bin/sh\n[ -t 1 ] || echo 'no terminal' > '" + s.dir.file("where") +
                         "'\npwd >> '" + s.dir.file("where") + "'\n");
  EXPECT_THROW(decode(0), std::runtime_error);  // waiting at the prompt
  EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
  // Nine blanks stand before the text, so column 10 holds its first letter.
  EXPECT_EQ(s.con.attr_at(10, 24), kColorGreen);
  EXPECT_TRUE(s.con.full_screen());
  EXPECT_FALSE(s.con.cursor_visible());
  EXPECT_EQ(s.con.row_text(1), "");
  // The decoder had a directory of its own beside the temporary file, and no
  // terminal to write to.
  const std::string where = read_file(s.dir.file("where"));
  // Cuts the temporary path at its last slash, which gives the directory in which the decoder's
  // own directory is made.
  const std::string private_dir = s.paths.temp_path.substr(0, s.paths.temp_path.rfind('/'));
  // "no terminal" and its line feed are 12 bytes, so the directory line starts at offset 12. The 8
  // added in the next check is the length of "/decode-"; what follows that in the name is left
  // open.
  EXPECT_EQ(where.compare(0, 12, "no terminal\n"), 0) << where;
  EXPECT_EQ(where.compare(12, private_dir.size() + 8, private_dir + "/decode-"), 0) << where;
  // Nothing of the box stays.
  for (const std::string& name : test::dir_entries(private_dir)) {
    EXPECT_EQ(name.find("decode-"), std::string::npos) << name;
  }

  s.keys.type(kKeySpace);
  decode(0);
  EXPECT_TRUE(s.con.full_screen());
  // After the key every row is blank, and the key count below shows that the command took exactly
  // one.
  EXPECT_EQ(s.con.dump(), std::string(kScreenRows, '\n'));
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST_F(DecodeTest, NoDecoderSetShowsOnlyTheError) {
  s.settings.decoder.clear();
  s.con.scr_fkey_line(0);
  EXPECT_THROW(decode(0), std::runtime_error);
  EXPECT_NE(s.con.row_text(24).find(u8"外部デコードツールが未指定です！"), std::string::npos);
  EXPECT_EQ(s.con.attr_at(3, 24), kColorRed);
  // The hint gives the full path of the settings file and adds that it does not exist, which holds
  // here because this fixture does not create it.
  EXPECT_EQ(s.con.row_text(23),
            u8"  DECODER= を設定して下さい: " + s.dir.file("RIKKAN.DEF") + u8" (ありません)");
  EXPECT_TRUE(s.con.full_screen());
  // A missing decoder has to be noticed before the article is written, so no temporary file is
  // left behind.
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
  // The link must exist before the loop. Its target is in another directory and holds known text,
  // so a write through the link would show.
  ASSERT_EQ(symlink(victim.c_str(), s.dir.file("link").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s.paths.temp_path = c.temp_path;
    // This one key answers the error message. The command then goes on to its usual prompt, and
    // the throw comes from there.
    s.keys.type(kKeySpace);  // the error message
    EXPECT_THROW(decode(0), std::runtime_error);
    EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
    // Calls the writing step directly, because the screen has moved on to the prompt; its result
    // must be a failure with one message that names the temporary path.
    const Outcome written = write_article_to_temp(s.ctx, s.mailbox, s.index[0]);
    EXPECT_EQ(written.kind(), Outcome::Kind::kFailed);
    ASSERT_EQ(written.messages().size(), 1u);
    EXPECT_EQ(written.messages()[0].file, c.temp_path);
  }
  // The script would have made this copy had it run, so its absence shows that a failed write
  // stops the command before the decoder.
  EXPECT_FALSE(test::file_exists(got()));
  EXPECT_EQ(read_file(victim), "keep");
}

// The sample set-up: the real uudecode, the current directory being the one
// that holds RIKKAN.DEF, ADDRESS.DAT, RIKKAN.DAT, the send and clip files and
// the mailbox.
struct HostileAttachment : ::testing::Test {
  test::Session s;
  // Declared after s because it needs the session's directory. Members are destroyed in reverse
  // order, so it also goes before that directory does.
  test::InDirectory here{s.dir.path()};
  const std::string kDef = crlf("EDITOR=vi\n");

  void SetUp() override {
    // The files a begin line may try to replace are made with known contents. The settings below
    // then tie the send and clip names to the session, with "CL.*" covering numbers already used
    // and those still free.
    write_file("RIKKAN.DEF", kDef);
    write_file(s.paths.address_book_path, crlf("Taro\ttaro@example.jp\n"));
    write_file(s.paths.resume_path, crlf("MAIL.TXT/1/5a21/7c3e\n"));
    write_file("SEND.TXT", crlf("To: a@b\n\nold\n"));
    write_file("CL.000", crlf("Subject: clipped\n\nold\n"));
    s.settings.decoder = "uudecode";
    s.settings.upfile = "SEND.TXT";
    s.settings.clipfile1 = "CLIP.TXT";
    s.settings.clipfile2 = "CL.*";
    // The directory must exist, or a write to sub/inner.txt would fail by itself and the refusal
    // would not be what is tested.
    mkdir("sub", 0755);
  }

  // A mail whose attachments are named by the begin lines.
  void open_mail(const std::vector<std::string>& begin_lines) {
    std::string mail = "From: stranger@example.com\nSubject: a gift\n\nOpen it.\n";
    for (const std::string& line : begin_lines) {
      // The first 12 characters, the length of "begin-base64", choose the encoding of the body.
      // The base64 form closes with "====", the other with a line holding a backquote and then
      // "end".
      if (line.compare(0, 12, "begin-base64") == 0) {
        mail += line + "\nRURJVE9SPXRvdWNoIFBXTkVEDQo=\n====\n";
      } else {
        mail += line + "\n4141)5$]2/71O=6-H(%!73D5$#0H`\n`\nend\n";
      }
    }
    ASSERT_TRUE(s.open_mailbox(crlf(mail)));
  }
};

// The 20 bytes the attachment of a plain begin line decodes to. They have the form of a line in
// RIKKAN.DEF but differ from kDef, so a replaced file would show.
const std::string kPayload = "EDITOR=touch PWNED\r\n";

// The names uudecode would write by outside its directory are refused
// before it runs; every other name it writes by lands in its box, and the
// program's own files are refused on the way out of it. Each line is a form
// by which uudecode wrote the attachment over one of them or outside.
TEST_F(HostileAttachment, NamesOutsideTheDirectoryOrOnOwnFilesAreRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> begin_lines;
    const char* named;   // in the message on row 23
    std::string target;  // where uudecode would have written
    bool before_run;     // refused before the decoder runs: one key, not two
  };
  // Must outlive the cases, since two of them keep a pointer to its characters.
  const std::string absolute = s.dir.file("absolute.txt");
  // The names vary in what separates them from the mode, in letter case, in trailing blanks and in
  // directory parts. The case with two attachments shows that one refused name stops the whole
  // decode, even behind a plain one.
  const Case cases[] = {
      {"RIKKAN.DEF, read first from here",
       {"begin 644 RIKKAN.DEF"},
       "RIKKAN.DEF",
       "RIKKAN.DEF",
       true},
      {"RIKKAN.DEF after a TAB", {"begin 644\tRIKKAN.DEF"}, "RIKKAN.DEF", "RIKKAN.DEF", true},
      {"RIKKAN.DEF after a VT and an FF",
       {"begin 644 \v\fRIKKAN.DEF"},
       "RIKKAN.DEF",
       "RIKKAN.DEF",
       true},
      {"RIKKAN.DEF in other letters", {"begin 644 rikkan.def"}, "rikkan.def", "rikkan.def", true},
      {"the address book, in base64",
       {"begin-base64 644 ADDRESS.DAT"},
       "ADDRESS.DAT",
       "ADDRESS.DAT",
       true},
      {"the resume record", {"begin 600 RIKKAN.DAT"}, "RIKKAN.DAT", "RIKKAN.DAT", true},
      {"the send file", {"begin 644 SEND.TXT"}, "SEND.TXT", "SEND.TXT", true},
      {"a numbered clip file", {"begin 644 CL.000"}, "CL.000", "CL.000", true},
      {"a numbered clip file yet to come", {"begin 644 CL.001"}, "CL.001", "CL.001", true},
      {"the mailbox", {"begin 644 MAIL.TXT"}, "MAIL.TXT", "MAIL.TXT", true},
      {"a hidden file", {"begin 644 .profile"}, ".profile", ".profile", true},
      {"RIKKAN.DEF with blanks after it",
       {"begin 644 RIKKAN.DEF \t "},
       "RIKKAN.DEF",
       "RIKKAN.DEF",
       true},
      {"a second attachment behind a plain one",
       {"begin 644 hello.txt", "begin 644 ../escape.txt  "},
       "../escape.txt",
       "../escape.txt",
       true},
      {"the parent directory", {"begin 644 ../escape.txt"}, "../escape.txt", "../escape.txt", true},
      {"an absolute path", {"begin 644 " + absolute}, absolute.c_str(), absolute, true},
      {"an absolute path right after the mode",
       {"begin 644" + absolute},
       absolute.c_str(),
       absolute,
       true},
      {"a directory part after a TAB",
       {"begin 644\tsub/inner.txt"},
       "sub/inner.txt",
       "sub/inner.txt",
       true},
      {"a home directory", {"begin 644 ~/home.txt"}, "~/home.txt", "~/home.txt", true},
      {"a name that begins with ~", {"begin 644 ~home.txt"}, "~home.txt", "~home.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    open_mail(c.begin_lines);
    // Taken after open_mail, because one target is the mailbox, which open_mail has just
    // rewritten. "(none)" stands for a missing file, so one comparison covers both a changed file
    // and a newly made one.
    const std::string before = test::file_exists(c.target) ? read_file(c.target) : "(none)";
    const char* message =
        c.before_run ? u8"デコードを中止しました！" : u8"保存しなかったファイルがあります！";
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the refusal
    EXPECT_NE(s.con.row_text(24).find(message), std::string::npos) << s.con.dump();
    EXPECT_NE(s.con.row_text(23).find(std::string(c.named) + ": "), std::string::npos)
        << s.con.dump();
    // Refused before the run, the refusal's key ends the command; after it,
    // the prompt under the list of what was saved follows.
    s.keys.type(kKeySpace);
    if (!c.before_run) s.keys.type(kKeySpace);
    decode_command(s.ctx, s.mailbox, 0);
    EXPECT_EQ(test::file_exists(c.target) ? read_file(c.target) : "(none)", before);
    EXPECT_EQ(read_file("RIKKAN.DEF"), kDef);
    EXPECT_EQ(s.keys.keys_left(), 0u);
    // Clears away anything the case with two attachments may have extracted; when there is no such
    // file the call simply fails.
    unlink("hello.txt");
  }
  // A file by this name would mean that the payload had been run as a command.
  EXPECT_FALSE(test::file_exists("PWNED"));
  EXPECT_FALSE(test::file_exists(s.dir.file("../escape.txt")));
  EXPECT_FALSE(test::file_exists("sub/inner.txt"));
}

TEST_F(HostileAttachment, APlainAttachmentIsStillExtracted) {
  open_mail({"begin 644 hello.txt"});
  s.keys.type(kKeySpace);
  decode_command(s.ctx, s.mailbox, 0);
  EXPECT_EQ(read_file("hello.txt"), kPayload);
  // One key is enough: no refusal was shown, only the closing prompt.
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

// A name taken in the current directory, by a file or by a link that uudecode
// followed, gets a free name instead.
TEST_F(HostileAttachment, ATakenNameGetsAFreeOneAndALinkThereIsNotFollowed) {
  test::TempDir outside;
  const std::string victim = outside.file("victim");
  write_file(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), "link.txt"), 0);
  // The target of this link does not exist. The name still counts as taken, and nothing may be
  // created at the far end.
  ASSERT_EQ(symlink(outside.file("dangling").c_str(), "dangling.txt"), 0);
  write_file("hello.txt", "mine");
  write_file("hello (1).txt", "mine too");
  write_file("README", "mine three");
  struct Case {
    const char* begin_line;
    const char* saved_as;
  };
  // The number goes before the extension, or at the end when there is none. hello.txt and hello
  // (1).txt are both taken, so the next attachment of that name becomes hello (2).txt.
  const Case cases[] = {
      {"begin 644 hello.txt", "hello (2).txt"},
      {"begin 644 link.txt", "link (1).txt"},
      {"begin 644 dangling.txt", "dangling (1).txt"},
      {"begin 644 README", "README (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin_line);
    open_mail({c.begin_line});
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the prompt
    // Read after the first run, since by the second run the name given here is taken as well and a
    // later number follows.
    EXPECT_EQ(s.con.row_text(23), std::string(u8"  書き出されたファイル: ") + c.saved_as + " (" +
                                      std::to_string(kPayload.size()) + u8" バイト)");
    s.keys.type(kKeySpace);
    decode_command(s.ctx, s.mailbox, 0);
    EXPECT_EQ(read_file(c.saved_as), kPayload);
  }
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(test::file_exists(outside.file("dangling")));
  EXPECT_EQ(read_file("hello.txt"), "mine");
  EXPECT_EQ(read_file("hello (1).txt"), "mine too");
  EXPECT_EQ(read_file("README"), "mine three");
}

// Row 23 names what was saved in the current directory, since uudecode
// itself says nothing when it works; a decoder that failed is heard there.
TEST_F(HostileAttachment, TheFilesSavedAreNamedWithTheirSizesAndAFailureInTheDecodersWords) {
  open_mail({"begin 644 hello.txt"});
  struct Case {
    const char* label;
    std::string script;
    std::string row22, row23;
    int color23;
  };
  // Files are listed by name, not in the order written: empty.bin comes before notes (1).txt.
  // Control bytes are shown as ?, and separate lines of decoder output are joined with " / ". When
  // files were saved too, the decoder's words move up to row 22 and row 23 stays green. Of ten
  // parts, two fit on the row and the other eight are counted.
  const Case cases[] = {
      {"one new file", "printf 'EDITOR=touch PWNED\\r\\n' > hello.txt", "",
       u8"  書き出されたファイル: hello.txt (20 バイト)", kColorGreen},
      {"a name taken, and a new one", "printf 'abc' > notes.txt; printf '' > empty.bin", "",
       u8"  書き出されたファイル: empty.bin (0 バイト), notes (1).txt (3 バイト)", kColorGreen},
      {"a line feed in a name", "printf x > \"$(printf 'a\\nb')\"", "",
       u8"  書き出されたファイル: a?b (1 バイト)", kColorGreen},
      {"nothing written, nothing said", ":", "",
       u8"  カレントディレクトリに書き出されたファイルはありません", kColorGreen},
      {"nothing written, the reason said with control bytes",
       "printf 'first line\\n\\033]2;title\\007 bad: x\\r\\n' >&2", "",
       u8"  デコーダの出力: first line / ?]2;title? bad: x", kColorRed},
      {"a file written, then a failure", "printf x > part.bin; echo 'disk full' >&2; exit 2",
       u8"  デコーダの出力: disk full", u8"  書き出されたファイル: part.bin (1 バイト)",
       kColorGreen},
      {"more than the row holds",
       "for i in 01 02 03 04 05 06 07 08 09 10; do printf x > part$i.bin; done", "",
       u8"  書き出されたファイル: part01.bin (1 バイト), part02.bin (1 バイト), ほか 8 個",
       kColorGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("decoder.sh", "#!/bin/sh\n" + c.script + "\n");
    chmod("decoder.sh", 0700);
    // Written again for each case, so the script that makes its own notes.txt finds the name taken
    // and the old text can be compared afterwards.
    write_file("notes.txt", "old notes");
    // A relative program path still names the program of the current directory.
    s.settings.decoder = "./decoder.sh";
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the prompt
    EXPECT_EQ(s.con.row_text(22), c.row22) << s.con.dump();
    EXPECT_EQ(s.con.row_text(23), c.row23) << s.con.dump();
    EXPECT_EQ(s.con.attr_at(3, 23), c.color23);
    EXPECT_EQ(s.con.row_text(24), "         Hit Any Key!");
    s.keys.type(kKeySpace);
    decode_command(s.ctx, s.mailbox, 0);
    EXPECT_EQ(s.keys.keys_left(), 0u);
    EXPECT_EQ(read_file("notes.txt"), "old notes");
  }
}

// What is not a regular file of the decoder's own is left in its box.
TEST_F(HostileAttachment, OnlyRegularFilesComeOutOfTheBox) {
  open_mail({"begin 644 hello.txt"});
  test::TempDir outside;
  write_file(outside.file("victim"), "precious");
  struct Case {
    const char* name;
    std::string made_by;
    const char* why;
  };
  // The first three are not regular files. The last is one, but as a hard link it is the mailbox
  // itself under another name, so looking at the name alone would not reveal it.
  const Case cases[] = {
      {"link.txt", "ln -s '" + outside.file("victim") + "' link.txt",
       u8"通常のファイルではありません"},
      {"fifo", "mkfifo fifo", u8"通常のファイルではありません"},
      {"dir", "mkdir dir && printf x > dir/inner.txt", u8"通常のファイルではありません"},
      {"copy.txt", "ln '" + s.mailbox_path + "' copy.txt", u8"このプログラムのファイルです"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // plain.txt is written after the odd entry, to show that one file left behind does not hold
    // back the others.
    write_file(s.dir.file("decoder.sh"), "#!/bin/sh\n" + c.made_by + "\nprintf x > plain.txt\n");
    chmod(s.dir.file("decoder.sh").c_str(), 0700);
    s.settings.decoder = s.dir.file("decoder.sh");
    EXPECT_THROW(decode_command(s.ctx, s.mailbox, 0), std::runtime_error);  // at the refusal
    EXPECT_NE(s.con.row_text(24).find(u8"保存しなかったファイルがあります！"), std::string::npos);
    EXPECT_EQ(s.con.row_text(23), std::string("  ") + c.name + ": " + c.why) << s.con.dump();
    // What was regular came out before the report.
    struct stat st;
    // lstat does not follow links, so a link brought into the current directory would be found
    // even if its target were missing.
    EXPECT_NE(lstat(c.name, &st), 0);
    EXPECT_EQ(read_file("plain.txt"), "x");
    // The next case needs the name free, or its file would be saved as plain (1).txt and the old
    // one read in its place.
    unlink("plain.txt");
  }
  EXPECT_EQ(read_file(outside.file("victim")), "precious");
}

// A decoder that writes where it likes anyway is caught afterwards.
TEST_F(HostileAttachment, AnOwnFileTheDecoderChangedIsReported) {
  open_mail({"begin 644 hello.txt"});
  struct Case {
    const char* label;
    std::string script;
    std::string named;
  };
  // The scripts need full paths, because a bare name would land in the decoder's own directory and
  // leave the program's files alone.
  const std::string here = s.dir.path() + "/";
  // Appending changes the size of the address book. The second script puts 11 bytes in place of
  // the 11 in kDef, so a comparison of sizes alone would miss it.
  const Case cases[] = {
      {"appended to", "printf 'x\\tx@y\\r\\n' >> '" + here + "ADDRESS.DAT'",
       s.paths.address_book_path},
      {"replaced by rename, same size",
       "printf 'EDITOR=ed\\r\\n' > '" + here + "new' && mv '" + here + "new' '" + here +
           "RIKKAN.DEF'",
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
    // Two keys let the second run pass both the report and the prompt after it.
    s.keys.type({kKeySpace, kKeySpace});
    decode_command(s.ctx, s.mailbox, 0);
  }
}

TEST(AttachmentName, AsUudecodeReadsTheBeginLine) {
  // The mode is at most three digits, so in "6448 digit" the 8 already belongs to the name, and a
  // sign before the mode is skipped. No blank is needed between mode and name. Blanks inside a
  // name stay, while those around it and the line end are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"begin 644 hello.txt\n", "hello.txt"},
      {"begin  644   two spaces.txt  \n", "two spaces.txt"},
      {"begin-base64 600 b64.bin\n", "b64.bin"},
      {"begin 644 ../up\n", "../up"},
      {"begin 644\tafter a tab\n", "after a tab"},
      {"begin 644\v\fafter vt ff \r\n", "after vt ff"},
      {"begin 644/right/after\n", "/right/after"},
      {"begin 6448 digit\n", "8 digit"},
      {"begin +644 signed\n", "signed"},
      {"begin 644 \n", ""},
      {"beginning of the text\n", ""},
      {"BEGIN 644 upper\n", ""},
      {" begin 644 indented\n", ""},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(attachment_name(line), name) << line;
}

}  // namespace
}  // namespace rikkan
