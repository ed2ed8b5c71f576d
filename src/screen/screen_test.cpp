/*
 * Passes Outcome objects to show_outcome on a Console over a HeadlessBackend, then compares screen
 * rows, stream output and bell counts. The backend throws when a key is wanted and none is queued,
 * which lets a test stop at the any-key prompt and look at the screen before it is cleared. The
 * last test needs no console and checks only how messages build their text.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace rikkan {
namespace {

// Each form where the commands printed it: lines on the plain console, the
// streams, the message row with its bell and its wait for a key.
TEST(ShowOutcome, LinesAndStreamsInTheOrderGiven) {
  HeadlessBackend keys;
  Console con(keys);
  Outcome outcome = Outcome::failed(line_message("Article Read Error!"));
  outcome.add(line_message("R_DLMT:0 Subject:2"))
      .add(stream_message(2, "", "/no/such", ENOENT))
      .add(stream_message(1, "送信ファイル名が作成できません"));
  show_outcome(con, outcome);
  EXPECT_EQ(con.row_text(1), "Article Read Error!");
  EXPECT_EQ(con.row_text(2), "R_DLMT:0 Subject:2");
  // Stream text takes the next screen row as well as going to its stream.
  EXPECT_EQ(con.row_text(3), "/no/such: No such file or directory");
  EXPECT_EQ(keys.stream_output(2), "/no/such: No such file or directory\n");
  // Expected as a u8 literal because the backend's output is UTF-8, whatever encoding the ordinary
  // literals are compiled in.
  EXPECT_EQ(keys.stream_output(1), u8"送信ファイル名が作成できません\n");
  EXPECT_EQ(keys.bells(), 0);

  HeadlessBackend keys2;
  Console con2(keys2);
  show_outcome(con2, Outcome::nothing(line_message("Article Not Found!", "", true)));
  EXPECT_EQ(keys2.plain_output(), "Article Not Found!\n");
  // A line message rings only when its third argument asks for it; the lines above left it out and
  // gave 0.
  EXPECT_EQ(keys2.bells(), 1);
  // Without messages the loop has nothing to show, so the earlier output stays as it was.
  show_outcome(con2, Outcome());
  EXPECT_EQ(keys2.plain_output(), "Article Not Found!\n");
}

TEST(ShowOutcome, MessageRowWithDetailWaitsForAKey) {
  HeadlessBackend keys;
  Console con(keys);
  con.scr_fkey_line(0);
  const Outcome outcome =
      Outcome::failed(error_message(kTempCreateFailed, "/tmp/x/_RIKKAN_.$$$", EACCES));
  // No key: stopped at the prompt, with both rows on the screen.
  EXPECT_THROW(show_outcome(con, outcome), std::runtime_error);
  // Two blanks lead because the text starts at column 3; for the same reason find gives 2 below.
  EXPECT_EQ(con.row_text(kBlankRow), "  /tmp/x/_RIKKAN_.$$$: Permission denied");
  EXPECT_EQ(con.row_text(kMessageRow).find(u8"テンポラリファイル作成に失敗しました！"), 2u);
  EXPECT_NE(con.row_text(kMessageRow).find("Hit Any Key!"), std::string::npos);
  EXPECT_EQ(con.screen().at(kMessageColumn, kMessageRow).attr, kErrorColor);
  // The bell rings before the wait, so it counts although the call threw.
  EXPECT_EQ(keys.bells(), 1);

  // With the key, the rows it used are cleared again.
  keys.type(kKeySpace);
  show_outcome(con, outcome);
  EXPECT_EQ(con.row_text(kBlankRow), "");
  EXPECT_EQ(con.row_text(kMessageRow), "");
  // The one queued key was used up: the message waits once, even with a detail row.
  EXPECT_EQ(keys.keys_left(), 0u);
  EXPECT_EQ(keys.bells(), 2);
}

TEST(ShowOutcome, ConfirmationIsGreen) {
  HeadlessBackend keys;
  Console con(keys);
  con.scr_fkey_line(0);
  Outcome done;
  done.add(confirm_message("クリップしました！"));
  // Throwing at the prompt skips the clearing, so the green text can still be read from the row.
  EXPECT_THROW(show_outcome(con, done), std::runtime_error);
  EXPECT_EQ(con.row_text(kMessageRow).find(u8"クリップしました！"), 2u);
  EXPECT_EQ(con.screen().at(kMessageColumn, kMessageRow).attr, kConfirmColor);
  EXPECT_EQ(keys.bells(), 1);
}

TEST(MessageDetail, FileAndReason) {
  EXPECT_EQ(error_message("t").detail(), "");
  EXPECT_EQ(error_message("t", "a.txt").detail(), "a.txt");
  EXPECT_EQ(error_message("t", "a.txt", ENOSPC).detail(), "a.txt: No space left on device");
  // line() puts the text directly before the detail, so the separator "x: " has to be part of the
  // text.
  EXPECT_EQ(stream_message(2, "x: ", "a.txt").line(), "x: a.txt");
}

}  // namespace
}  // namespace rikkan
