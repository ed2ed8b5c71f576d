// R and SHIFT+R, the address and template choices, and the save dialog, on the
// headless console with real shell scripts as the editor.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "compose_helpers.h"
#include "screen/screen.h"

namespace rikkan {
namespace {

using test::crlf;
using test::key;
using test::read_file;
using test::row_has;
using test::runs_out_of_keys;
using test::write_file;

// Holds LF text, which open() turns into CRLF. With a From and no Reply-To, the reply opens no
// address box, so its first key goes to the save dialog. The Message-Id is what the expected
// In-Reply-To line comes from.
const std::string kArticle =
    "From: Taro <taro@example.com>\n"
    "Subject: Hello\n"
    "Message-Id: <1@example.com>\n"
    "\n"
    "Body\n";

// With both Reply-To and From there are two addresses to choose from, so a reply to this article
// stops in the address box before it writes the temporary file.
const std::string kArticleWithReplyTo =
    "From: Taro <taro@example.com>\n"
    "Reply-To: list@example.com (List)\n"
    "Subject: Hello\n"
    "\n"
    "Body\n";

// The reply to kArticle as the appending editor leaves it, on disk.
const std::string kSavedReply = crlf(
    "To: taro@example.com\n"
    "In-Reply-To: <1@example.com>\n"
    "Subject: Re:Hello\n"
    "\n\n\n\n"
    ">From: Taro <taro@example.com>\n"
    ">Subject: Hello\n"
    ">Message-Id: <1@example.com>\n"
    ">\n"
    ">Body\n"
    "Added\n");

// Each test gets a fresh session, with an editor that adds a line and a send file that does not
// exist yet. Keys must be queued before reply(), since the command reads them as it runs. When it
// wants a key and none is left it is broken off, and runs_out_of_keys() uses this to look at a
// screen still waiting for input.
struct ReplyTest : ::testing::Test {
  ReplyTest() {
    test::use_appending_editor(s);
    s.settings.upfile = send_file();
  }
  void open(const std::string& article) { ASSERT_TRUE(s.open_mailbox(crlf(article))); }
  void reply(int in_reply_to = 1) { reply_command(s.ctx, s.mailbox, s.index[0], in_reply_to); }
  std::string send_file() const { return s.dir.file("SEND.TXT"); }
  std::string temp() const { return read_file(s.paths.temp_path); }
  test::Session s;
};

// The first save creates the send file and writes no delimiter. The second finds the file there
// and puts the byte 0x18 on a line of its own before the new mail. Both runs take two keys, the
// answer and the any-key prompt, so no key may be left at the end.
TEST_F(ReplyTest, SavedReplyIsAppendedWithDelimiterLinesBetweenMails) {
  open(kArticle);
  s.keys.type({key('y'), kKeySpace});
  reply();
  EXPECT_EQ(read_file(send_file()), kSavedReply);
  EXPECT_TRUE(row_has(s.con, 23, 10, u8"送信メールを保存しました"));
  EXPECT_TRUE(row_has(s.con, 24, 10, "Hit Any Key!"));

  s.keys.type({kKeyRet, kKeySpace});  // RET means yes
  reply();
  EXPECT_EQ(read_file(send_file()), kSavedReply + "\x18\r\n" + kSavedReply);
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST_F(ReplyTest, SaveDialogShowsPreviewNameAndQuestion) {
  open(kArticle);
  s.keys.type(key('y'));
  // Leaving out the second key stops the command while the dialog is still on the screen. The
  // preview starts at row 1: three header lines, four blank rows 4 to 7, five quoted lines on rows
  // 8 to 12, then "Added" on row 13.
  ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));  // at the any-key prompt
  EXPECT_EQ(s.con.row_text(1), "To: taro@example.com");
  EXPECT_EQ(s.con.row_text(3), "Subject: Re:Hello");
  EXPECT_EQ(s.con.row_text(13), "Added");
  EXPECT_EQ(s.con.row_text(14), "");
  EXPECT_EQ(s.con.attr_at(1, 20), kDialogColor);
  EXPECT_NE(s.con.screen().at(40, 20).lines, 0);
  EXPECT_TRUE(row_has(s.con, 21, 10, u8"保存先送信ファイル名: " + send_file()));
  EXPECT_TRUE(row_has(s.con, 22, 10, u8"保存しますか？ [Y/N] ([RET]=[Y])"));
}

TEST_F(ReplyTest, PreviewShowsTheFirst18RowsWithLongLinesOnTwo) {
  std::string mail = std::string(100, 'x') + "\n";
  for (int i = 1; i <= 30; ++i) mail += "line " + std::to_string(i) + "\n";
  write_file(s.dir.file("edited"), mail);
  // The script overwrites the mail with the prepared file, so the preview shows known lines and
  // not the composed reply.
  s.settings.editor =
      test::make_script(s, "replace.sh", "cat '" + s.dir.file("edited") + "' >\"$1\"");
  open(kArticle);
  s.keys.type(key('n'));
  ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));
  EXPECT_EQ(s.con.row_text(1), std::string(79, 'x'));
  EXPECT_EQ(s.con.row_text(2), std::string(21, 'x'));
  EXPECT_EQ(s.con.row_text(3), "line 1");
  EXPECT_EQ(s.con.row_text(18), "line 16");
  EXPECT_EQ(s.con.row_text(19), "");
}

TEST_F(ReplyTest, NoAndEscDiscardTheMail) {
  // Both answers can share one session because neither creates the send file, so the second pass
  // starts from the same state as the first.
  for (uint16_t answer : {key('n'), kKeyEsc}) {
    open(kArticle);
    s.keys.type({answer, kKeySpace});
    reply();
    EXPECT_FALSE(test::file_exists(send_file()));
    EXPECT_TRUE(row_has(s.con, 23, 10, u8"編集結果を破棄しました"));
    EXPECT_EQ(temp(), kSavedReply);  // the mail stays in the temporary file
  }
}

TEST_F(ReplyTest, AnUnchangedMailEndsWithoutDialog) {
  const std::string ref = s.dir.file("ref");
  // The second script shows what counts as a change: size and time stamp, not content. "Body" and
  // "Bodx" are equally long, and touch copies the saved time back from the reference file, so the
  // edit goes unnoticed and no dialog opens.
  const std::string editors[] = {
      test::make_script(s, "idle.sh", ":"),
      // Changes a byte but keeps the size and puts the time stamp back.
      test::make_script(s, "sneaky.sh",
                        "cp -p \"$1\" '" + ref + "' && sed -i 's/Body/Bodx/' \"$1\" && touch -r '" +
                            ref + "' \"$1\""),
  };
  for (const std::string& editor : editors) {
    SCOPED_TRACE(editor);
    s.settings.editor = editor;
    open(kArticle);
    reply();  // no key is needed
    EXPECT_FALSE(test::file_exists(send_file()));
    EXPECT_EQ(s.con.dump(), std::string(25, '\n'));
    EXPECT_FALSE(s.con.cursor_visible());
    EXPECT_TRUE(s.con.full_screen());
  }
  // The temporary file is still the one from the last script. Finding the changed byte proves that
  // sed did run, so the missing dialog is not due to an editor that did nothing.
  EXPECT_NE(temp().find(">Bodx"), std::string::npos);
}

TEST_F(ReplyTest, SendFileEndsWithoutNewlineOrIsEmpty) {
  struct Case {
    const char* label;
    std::string before;
    std::string after;
  };
  // The delimiter depends on the file being there, not on its having content: an empty file gets
  // one too, while a missing file gets none. A last line without a newline is ended first, so that
  // the delimiter starts a line of its own.
  const Case cases[] = {
      {"empty file", "", "\x18\r\n" + kSavedReply},
      {"last line without newline", "old mail", "old mail\r\n\x18\r\n" + kSavedReply},
      {"last line with newline", "old mail\r\n", "old mail\r\n\x18\r\n" + kSavedReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(send_file(), c.before);
    open(kArticle);
    s.keys.type({key('y'), kKeySpace});
    reply();
    EXPECT_EQ(read_file(send_file()), c.after);
  }
}

TEST_F(ReplyTest, DelimiterIsTheSDlmtByte) {
  s.settings.s_dlmt = '#';
  // The file must exist beforehand, because the first mail of a new file is written without a
  // delimiter and the setting would not show.
  write_file(send_file(), "old\r\n");
  open(kArticle);
  s.keys.type({key('y'), kKeySpace});
  reply();
  EXPECT_EQ(read_file(send_file()), "old\r\n#\r\n" + kSavedReply);
}

TEST_F(ReplyTest, NumberedModeTakesTheFirstFreeNameAndNoDelimiter) {
  s.settings.upfile = s.dir.file("SEND*.TXT");
  write_file(s.dir.file("SEND0002.TXT"), "x");
  // The order of the names matters. The first pass takes 0001; the second finds 0001 from that
  // pass and 0002 from the setup, and goes on to 0003. Each mail has its own file, so the content
  // is the bare reply with no delimiter.
  for (const char* name : {"SEND0001.TXT", "SEND0003.TXT"}) {
    open(kArticle);
    s.keys.type({key('y'), kKeySpace});
    reply();
    EXPECT_EQ(read_file(s.dir.file(name)), kSavedReply);
  }
  EXPECT_TRUE(row_has(s.con, 21, 10, u8"保存先送信ファイル名: " + s.dir.file("SEND0003.TXT")));
}

TEST_F(ReplyTest, NumberedNameFailureIsShownAndNothingSaved) {
  s.settings.upfile = s.dir.file("SENDMAIL*.TXT");
  open(kArticle);
  // One key is enough: the name is worked out before the save question, so a failure leads
  // straight to the any-key prompt. If the question were still asked, the single key would not do.
  s.keys.type(kKeySpace);
  reply();
  const std::string shown = s.keys.stream_output(1) + s.con.dump();
  EXPECT_NE(shown.find(u8"送信ファイル名のパスが無効です"), std::string::npos);
  EXPECT_TRUE(row_has(s.con, 24, 10, "Hit Any Key!"));
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST_F(ReplyTest, SendFileThatCannotBeCheckedOrOpened) {
  // A name too long for the system: the existence check itself fails.
  s.settings.upfile = s.dir.file(std::string(300, 'n'));
  open(kArticle);
  s.keys.type(kKeySpace);
  reply();
  // The message may have gone to the error stream or to the console, so both are searched
  // together. The expected text comes from strerror(), which keeps the check independent of the
  // system's wording.
  const std::string shown = s.keys.stream_output(2) + s.con.dump();
  EXPECT_NE(shown.find(std::strerror(ENAMETOOLONG)), std::string::npos) << shown;
  EXPECT_TRUE(row_has(s.con, 24, 10, "Hit Any Key!"));

  // A directory that does not exist: missing, so the dialog runs, but the
  // file cannot be opened.
  s.settings.upfile = s.dir.file("NODIR/SEND.TXT");
  open(kArticle);
  s.keys.type({key('y'), kKeySpace});
  reply();
  EXPECT_TRUE(
      row_has(s.con, 23, 1, u8"送信ファイル " + s.settings.upfile + u8" がオープンできません"));
  EXPECT_FALSE(test::file_exists(s.settings.upfile));
}

// A mail that has vanished is not taken for an unchanged one: the command does not end silently as
// with an idle editor, but reports that the temporary file cannot be opened.
TEST_F(ReplyTest, AnEditorThatRemovesTheMailLeavesNothingToSave) {
  s.settings.editor = test::make_script(s, "remove.sh", "rm -f \"$1\"");
  open(kArticle);
  s.keys.type({key('y'), kKeySpace});
  reply();
  EXPECT_TRUE(row_has(s.con, 23, 1, u8"テンポラリファイルがオープンできません"));
  EXPECT_EQ(s.con.row_text(1), "");  // no preview
  EXPECT_FALSE(test::file_exists(send_file()));
}

TEST_F(ReplyTest, MissingEditorOrSendFileIsReportedEditorFirst) {
  open(kArticle);
  struct Case {
    const char* label;
    bool editor;
    bool upfile;
    const char* message;
  };
  const Case cases[] = {
      {"both missing", false, false, u8"外部エディタが未指定です！"},
      {"no send file", true, false, u8"送信ファイル名が未指定です！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s.settings.editor = c.editor ? "true" : "";
    s.settings.upfile = c.upfile ? send_file() : "";
    // This first call is broken off at the prompt so that the message can be read from the screen.
    // The second call starts afresh and gets the one key it needs. The temporary file must not
    // exist after either, since the settings are checked before anything is composed.
    ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));  // at the message's any-key prompt
    EXPECT_TRUE(row_has(s.con, kMessageRow, 3, c.message));
    s.keys.type(kKeySpace);
    reply();  // one key: one message, and the command ends
    EXPECT_EQ(s.keys.keys_left(), 0u);
    EXPECT_FALSE(test::file_exists(s.paths.temp_path));
  }
}

// Row 23 says what to do: the key to set and the RIKKAN.DEF it goes in.
TEST_F(ReplyTest, MissingEditorNamesTheKeyAndTheConfigurationFile) {
  open(kArticle);
  s.settings.editor.clear();
  struct Case {
    const char* label;
    std::string config_path;
    std::string hint;
  };
  // The hint names the configuration file that was read, or the default place with a note that it
  // is not there. A path too long for the row loses its beginning, not its end, so the file name
  // can still be read.
  const Case cases[] = {
      {"the RIKKAN.DEF read", s.dir.file("d/RIKKAN.DEF"),
       u8"EDITOR= を設定して下さい: " + s.dir.file("d/RIKKAN.DEF")},
      {"none read: the one beside the program", "",
       u8"EDITOR= を設定して下さい: " + s.dir.file("RIKKAN.DEF") + u8" (ありません)"},
      {"a long path keeps its end", s.dir.file(std::string(90, 'd') + "/RIKKAN.DEF"),
       u8"EDITOR= を設定して下さい: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s.settings.config_path = c.config_path;
    ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));
    EXPECT_TRUE(row_has(s.con, kMessageRow, 3, u8"外部エディタが未指定です！"));
    EXPECT_TRUE(row_has(s.con, kBlankRow, 3, c.hint)) << s.con.row_text(kBlankRow);
    EXPECT_EQ(s.con.attr_at(3, kBlankRow), kErrorColor);
    const std::string row = s.con.row_text(kBlankRow);
    const std::string end = c.config_path.empty() ? u8"/RIKKAN.DEF (ありません)" : "d/RIKKAN.DEF";
    // The sizes are unsigned: with a row shorter than the expected end, the subtraction below
    // would wrap round and substr() would throw. The assertion stops the test first.
    ASSERT_GT(row.size(), end.size());
    EXPECT_EQ(row.substr(row.size() - end.size()), end) << row;
    s.keys.type(kKeySpace);
    reply();
    EXPECT_EQ(s.con.row_text(kBlankRow), "") << "gone with the message";
  }
}

// The address box: 3, 0 and RET alone are refused, ESC clears the digit, 9 cancels.
TEST_F(ReplyTest, AddressChoiceAcceptsOnlyOneTwoAndNine) {
  open(kArticleWithReplyTo);
  // Three refused entries in a row, 3, 0 and nothing, leave the box waiting for a key, so its
  // contents can be checked.
  s.keys.type({key('3'), kKeyRet, key('0'), kKeyRet, kKeyRet});
  ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));
  EXPECT_TRUE(
      row_has(s.con, 8, 4, u8"宛先アドレスを番号で選んで下さい([RET]確定 [ESC]再入力 [9]中止): "));
  EXPECT_EQ(s.con.row_text(9).find_first_not_of(u8" │"), std::string::npos);
  EXPECT_TRUE(row_has(s.con, 10, 4, "1:[in 'Reply_To:'] list@example.com"));
  EXPECT_TRUE(row_has(s.con, 11, 4, "2:[in 'From:'    ] taro@example.com"));
  EXPECT_EQ(s.con.attr_at(2, 7), kDialogColor);

  // The marker text shows whether the reply was composed: a cancelled choice must leave the
  // temporary file alone. ESC first clears the 1, so that the 9 stands by itself as the entry.
  write_file(s.paths.temp_path, "untouched");
  s.keys.type({key('1'), kKeyEsc, key('9'), kKeyRet});
  reply();
  EXPECT_EQ(temp(), "untouched");
  EXPECT_EQ(s.keys.keys_left(), 0u);
  EXPECT_EQ(s.con.dump(), std::string(25, '\n'));

  // With an editor that changes nothing no save dialog follows, so the digit and RET are all the
  // keys a run takes. The text up to the first CR is the To line.
  test::use_idle_editor(s);
  for (char choice : {'1', '2'}) {
    s.keys.type({key(choice), kKeyRet});
    reply();
    EXPECT_EQ(temp().substr(0, temp().find('\r')),
              choice == '1' ? "To: list@example.com" : "To: taro@example.com");
  }
}

// ESC with no digit typed leaves the address box as 9 does; after a digit it
// only clears the digit. A number typed before the box opened is kept.
TEST_F(ReplyTest, EscOnAnEmptyAddressEntryLeavesTheBox) {
  open(kArticleWithReplyTo);
  struct Case {
    const char* label;
    std::vector<uint16_t> keys;
  };
  const Case cases[] = {
      {"ESC at once", {kKeyEsc}},
      {"ESC after a digit, then ESC again", {key('1'), kKeyEsc, kKeyEsc}},
      {"a refused number, then ESC", {key('3'), kKeyRet, kKeyEsc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(s.paths.temp_path, "untouched");
    for (uint16_t k : c.keys) s.keys.type(k);
    reply();
    EXPECT_EQ(temp(), "untouched");
    EXPECT_EQ(s.keys.keys_left(), 0u);
    EXPECT_EQ(s.con.dump(), std::string(25, '\n'));
  }

  test::use_idle_editor(s);
  s.keys.type_ahead({key('2'), kKeyRet});  // typed in one burst with the R
  reply();
  EXPECT_EQ(temp().substr(0, temp().find('\r')), "To: taro@example.com");
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

// A long unfolded line may end exactly at a piece boundary: the line feed
// left over is no empty line.
TEST_F(ReplyTest, LongHeaderLinesDoNotEndTheHeader) {
  test::use_idle_editor(s);
  // "X-Long: " is 8 bytes, so the line is exactly this long without its line end. From, Subject
  // and Message-Id come after it; if the leftover line feed were taken for the blank line that
  // ends the header, all three would be missing from the reply.
  for (size_t bytes : {254, 255, 256, 510}) {
    SCOPED_TRACE(bytes);
    open("X-Long: " + std::string(bytes - 8, 'x') +
         "\nFrom: after@example.jp\nSubject: s1\nMessage-Id: <m1@example.jp>\n\nbody\n");
    reply();
    EXPECT_EQ(temp().substr(0, temp().find("\r\n\r\n")),
              crlf("To: after@example.jp\nIn-Reply-To: <m1@example.jp>\nSubject: Re:s1"));
  }
}

TEST_F(ReplyTest, QuotedNamesAndAddressListsGiveTheTo) {
  test::use_idle_editor(s);
  struct Case {
    const char* label;
    const char* header;
    char choice;  // 0: no address box
    const char* to;
  };
  // Brackets inside the quoted name must not be taken for the address. A Reply-To list goes into
  // To whole, with both addresses, although it is one choice in the box.
  const Case cases[] = {
      {"quoted name holding brackets", "From: \"Yamada <Sales>\" <taro@example.jp>\n", 0,
       "To: taro@example.jp"},
      {"Reply-To list", "From: f@example.jp\nReply-To: one@x.jp, two@y.jp\n", '1',
       "To: one@x.jp, two@y.jp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    open(std::string(c.header) + "Subject: s\n\nbody\n");
    // Without a Reply-To no key is queued, so a box that opened by mistake would run out of keys
    // and fail the test.
    if (c.choice) s.keys.type({key(c.choice), kKeyRet});
    reply();
    EXPECT_EQ(temp().substr(0, temp().find('\r')), c.to);
  }
}

// Each choice row stops inside the box, a double-byte character never split;
// the frame stays whole and the address goes whole into To.
TEST_F(ReplyTest, LongAddressesAreCutAtTheBoxFrame) {
  // A choice row has 74 columns, 4 to 77. The label takes 19, which leaves 55 for the address: 55
  // of the 100 r's and address bytes fit. After 54 k's one column is left, too narrow for a
  // double-byte character, so it stays blank.
  const std::string from_row = "2:[in 'From:'    ] f@example.jp";
  const std::string blank_to_frame = std::string(74 - from_row.size(), ' ');
  struct Case {
    const char* label;
    std::string address;
    std::string row10;  // columns 4 to 77
  };
  const std::string long_address = std::string(89, 'r') + "@example.jp";  // 100 bytes
  const std::string kanji_address = std::string(54, 'k') + u8"漢字@example.jp";
  const Case cases[] = {
      {"100 bytes", long_address, "1:[in 'Reply_To:'] " + long_address.substr(0, 55)},
      {"a double-byte character at the frame", kanji_address,
       "1:[in 'Reply_To:'] " + std::string(54, 'k') + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The article is in Shift_JIS, where each of the two kanji takes two bytes and two columns.
    // The To line is compared in the same encoding below.
    open(utf8_to_sjis("From: f@example.jp\nReply-To: " + c.address + "\nSubject: s\n\nbody\n"));
    ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));  // waiting in the box
    EXPECT_TRUE(row_has(s.con, 10, 4, c.row10));
    EXPECT_TRUE(row_has(s.con, 11, 4, from_row + blank_to_frame));
    // Column 78 must still hold the frame and column 79, outside the box, must be blank: an
    // address that ran on would overwrite one or the other.
    for (int y = 7; y <= 12; ++y) {
      EXPECT_NE(s.con.screen().at(78, y).lines, 0) << "row " << y;
      EXPECT_EQ(s.con.screen().at(79, y).byte, ' ') << "row " << y;
    }
    test::use_idle_editor(s);
    s.keys.type({key('1'), kKeyRet});
    reply();
    EXPECT_EQ(temp().substr(0, temp().find('\r')), "To: " + utf8_to_sjis(c.address));
  }
}

TEST_F(ReplyTest, TemplateChoiceBoxAndPrompts) {
  Settings& st = s.settings;
  st.config_path = s.dir.file("RIKKAN.DEF");
  const std::string def = "<First\none $S\n>\n<Second\ntwo $S\n>\n";
  write_file(st.config_path, crlf(def));
  // The number is the byte offset of the template's text in the file, just after its heading line.
  // It is measured on the CRLF form because that is what is on disk: 8 for the first and 28 for
  // the second, not 7 and 24.
  st.new_templates[0] = {static_cast<int64_t>(crlf("<First\n").size()), "First"};
  st.new_templates[1] = {static_cast<int64_t>(crlf("<First\none $S\n>\n<Second\n").size()),
                         "Second"};
  st.new_template_count = 2;  // no reply templates: the reply offers these
  test::use_idle_editor(s);
  open(kArticle);
  s.keys.type({key('3'), kKeyRet, key('0'), kKeyRet, kKeyRet, key('1'), kKeyEsc});
  ASSERT_TRUE(runs_out_of_keys([&] { reply(); }));
  EXPECT_TRUE(row_has(s.con, 8, 4, "1:First"));
  EXPECT_TRUE(row_has(s.con, 9, 4, "2:Second"));
  EXPECT_NE(s.con.screen().at(40, 10).lines, 0);  // the line inside the box
  EXPECT_TRUE(row_has(s.con, 11, 4, u8"使用する定型文を番号で選択して下さい"));
  EXPECT_TRUE(row_has(s.con, 12, 4, u8"([RET]確定 [ESC]再入力 [9]定型文を使わない): "));
  EXPECT_EQ(s.con.attr_at(78, 13), kDialogColor);

  struct Case {
    char choice;
    std::string body;
  };
  // $S becomes the article's subject, "Hello", without the "Re:". Four line ends in a row mark
  // where the part before the quotation stops. The single blank line between header and template
  // text is shorter than that, so it does not cut the text off.
  for (const Case& c : {Case{'2', "\n\ntwo Hello"}, Case{'9', ""}, Case{'\x1B', ""}}) {
    if (c.choice == '\x1B') {
      s.keys.type(kKeyEsc);  // ESC with no digit: no template, as 9
    } else {
      s.keys.type({key(c.choice), kKeyRet});
    }
    reply();
    EXPECT_EQ(
        temp().substr(0, temp().find("\r\n\r\n\r\n\r\n")),
        crlf("To: taro@example.com\nIn-Reply-To: <1@example.com>\nSubject: Re:Hello" + c.body));
  }
}

TEST_F(ReplyTest, OneReplyTemplateIsUsedWithoutAsking) {
  Settings& st = s.settings;
  st.config_path = s.dir.file("RIKKAN.DEF");
  write_file(st.config_path, crlf("<RFirst\nDear $N,\n>\n"));
  st.reply_templates[0] = {static_cast<int64_t>(crlf("<RFirst\n").size()), "First"};
  st.reply_template_count = 1;
  st.new_templates = st.reply_templates;
  // Two new-mail templates would open the choice box if the reply looked at them. No key is
  // queued, so the test passes only when the single reply template is preferred and used at once.
  st.new_template_count = 2;
  test::use_idle_editor(s);
  open(kArticle);
  reply();
  EXPECT_NE(temp().find("Subject: Re:Hello\r\n\r\nDear Taro ,\r\n\r\n\r\n\r\n"), std::string::npos);
}

// A full disk during the save: the send file keeps its old bytes and no
// success is shown. The child process gets a file-size limit.
TEST_F(ReplyTest, FailedWriteLeavesTheSendFileAsItWas) {
  const std::string old = crlf("To: first@example.com\nSubject: first\n\nbody\n");
  write_file(send_file(), old);
  open(kArticle);
  // The reply is composed without an editor and lengthened by hand. This has to happen before the
  // fork, because the limit in the child would also stop a temporary file of this size from being
  // written.
  ASSERT_TRUE(prepare_reply(s.ctx, s.mailbox, s.index[0], 1).ok());
  write_file(s.paths.temp_path, read_file(s.paths.temp_path) + std::string(4000, 'z') + "\r\n");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which ends a process by default. When it is ignored the
    // write fails with an error instead, as on a full disk, and the program can report it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // The old file is 47 bytes, so the limit is 147: there is room for the start of the new mail
    // but not for its more than 4000 bytes. The write thus fails partway, not at its first byte.
    limit.rlim_cur = limit.rlim_max = old.size() + 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    s.keys.type({key('y'), kKeySpace});
    save_outgoing(s.ctx);
    const bool failed =
        row_has(s.con, 23, 1, u8"送信ファイル " + send_file() + u8" への書き込みに失敗しました");
    const bool success = s.con.dump().find(u8"送信メールを保存しました") != std::string::npos;
    // The child's screen is a copy the parent cannot see, so the verdict travels in the exit
    // status. _exit() skips the exit handlers and does not flush output buffers inherited from the
    // parent, which would print their text twice.
    _exit(failed && !success ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(send_file()), old);
}

}  // namespace
}  // namespace rikkan
