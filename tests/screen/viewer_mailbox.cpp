// The viewer on an mbox, and on a mailbox that changes while it is open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "viewer_support.h"

namespace rikkan {
namespace {

using test::crlf;
using test::key;
using test::ViewerRun;
using test::write_file;

// The first message has a body line starting with From, quoted with '>', and ends at the empty
// line before the next From line. The second has no Date and no empty line behind it: it ends with
// the file.
const std::string kMbox =
    "From taro@example.jp Mon Jan  1 00:00:00 2024\n"
    "From: Taro <taro@example.jp>\n"
    "Subject: first mail\n"
    "Date: 1 Jan 2024 00:00\n"
    "\n"
    ">From the start\n"
    "line two\n"
    "\n"
    "From jiro@example.jp Tue Jan  2 00:00:00 2024\n"
    "From: Jiro <jiro@example.jp>\n"
    "Subject: second mail\n"
    "\n"
    "second body\n";

TEST(MboxView, ShowsEachMessageWithoutItsFromLine) {
  for (const std::string& bytes : {kMbox, crlf(kMbox)}) {
    ViewerRun v(bytes);
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.session.index.size(), 2);
    v.run({});
    const int n = kDefaultTitleLines;
    EXPECT_NE(v.row(1).find("first mail"), std::string::npos) << v.dump();
    EXPECT_NE(v.row(2).find("second mail"), std::string::npos);
    EXPECT_EQ(v.row(n + 2), "Subject: first mail");
    EXPECT_EQ(v.row(n + 3), "From: Taro <taro@example.jp>");
    // The '>' that mbox puts before a body line starting with From is taken off for display.
    EXPECT_EQ(v.row(n + 6), "From the start");
    EXPECT_EQ(v.row(n + 7), "line two");
    // The empty line before the next From line is no line of the message.
    EXPECT_EQ(v.row(n + 8), "[EOF]");
    EXPECT_NE(v.row(kStatusRow).find("DataNo:001/002"), std::string::npos);
  }
}

TEST(MboxView, TheWholeHeaderLeavesTheFromLineOut) {
  ViewerRun v(kMbox);
  ASSERT_TRUE(v.ok);
  v.run({key('h')});
  const int n = kDefaultTitleLines;
  // The whole header starts in the first body row and keeps the file's order. The 'From taro' line
  // would stand here if it counted as a field.
  EXPECT_EQ(v.row(n + 6), "From: Taro <taro@example.jp>") << v.dump();
  EXPECT_EQ(v.row(n + 7), "Subject: first mail");
  EXPECT_EQ(v.row(n + 8), "Date: 1 Jan 2024 00:00");
}

// The commands' hook as main wires it: the check, the message, the reading.
void wire_reread(ViewerRun& v, int* reread) {
  test::Session& s = v.session;
  v.commands.mailbox_changed = [&s, reread](int64_t* last) {
    // Nothing has changed: *last stays untouched and the command can go on with the index it has.
    if (!mailbox_changed(s.mailbox.fd(), s.mailbox_path, s.index)) return false;
    ++*reread;
    show_outcome(s.con, Outcome::failed(error_message(kMailboxChanged)));
    // The index is read anew, so positions from before no longer hold. *last gets the last article
    // counted from zero; a failed read and an empty mailbox both give -1.
    const Outcome r = reread_mailbox(s.mailbox, s.mailbox_path, s.settings.mailbox_format,
                                     s.ctx.delimiter, &s.ctx.mailbox_format, s.index);
    *last = r.ok() ? s.index.size() - 1 : -1;
    return true;
  };
}

TEST(ChangedMailbox, ACommandAfterTheMailboxWasCutOrReplacedReadsItAgainFirst) {
  struct Case {
    const char* label;
    bool replace;
  } cases[] = {{"cut down", false}, {"replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ViewerRun v(test::numbered_mailbox(3));
    ASSERT_TRUE(v.ok);
    int clips = 0, reread = 0;
    v.commands.clip = [&](os::TextReader&, int64_t, const std::string&) { ++clips; };
    wire_reread(v, &reread);
    const std::string one = test::numbered_mailbox(1);
    if (c.replace) {
      // The rename puts another file under the path while the open descriptor still reads the old
      // one, so looking at the descriptor alone would not show it. The new file again holds three
      // articles, so a count would not tell either.
      const std::string other = v.session.dir.file("OTHER.TXT");
      write_file(other, test::numbered_mailbox(2) + one);
      ASSERT_EQ(rename(other.c_str(), v.session.mailbox_path.c_str()), 0);
    } else {
      ASSERT_EQ(truncate(v.session.mailbox_path.c_str(), static_cast<off_t>(one.size())), 0);
    }
    // P: the message and a key, then the list of what the file now holds;
    // the second P clips.
    v.run({key('j'), key('j'), key('p'), kKeySpace, key('p')});
    // The first P finds the change and is given up for the new list, so it clips nothing. After
    // that the index fits the file, and the second P clips without another reading.
    EXPECT_EQ(reread, 1);
    EXPECT_EQ(clips, 1);
    const int64_t articles = c.replace ? 3 : 1;
    EXPECT_EQ(v.session.index.size(), articles);
    EXPECT_NE(v.row(kStatusRow).find("/00" + std::to_string(articles)), std::string::npos)
        << v.dump();
  }
}

TEST(ChangedMailbox, AppendedMailChangesNothing) {
  ViewerRun v(test::numbered_mailbox(2));
  ASSERT_TRUE(v.ok);
  FILE* f = fopen(v.session.mailbox_path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  const std::string more = test::numbered_mailbox(1);
  fwrite(more.data(), 1, more.size(), f);
  // Closing flushes the buffered bytes, which has to happen before the check looks at the file.
  fclose(f);
  EXPECT_FALSE(mailbox_changed(v.session.mailbox.fd(), v.session.mailbox_path, v.session.index));
}

}  // namespace
}  // namespace rikkan
