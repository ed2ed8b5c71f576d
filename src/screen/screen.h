// The screen map and the small drawing operations every command shares: the
// status line (row 25), the header band's frame, the message line (row 24)
// with its any-key prompt, and the numbered choices of the dialog boxes.
//
// Rows: 1..N title list, N+1 rule, N+2..N+4 Subject/From/Date, N+5 rule,
// N+6..22 body, 23 blank, 24 message line, 25 status line.
//
// Every command reports what went wrong through show_outcome.
//
// Uses: text, os, console, config, mailbox.
#ifndef RIKKAN_SCREEN_SCREEN_H
#define RIKKAN_SCREEN_SCREEN_H

#include <string>

#include "config/config.h"
#include "console/console.h"
#include "mailbox/mailbox.h"
#include "os/outcome.h"

namespace rikkan {

// The context every command runs in; built by main, read-only for the rest.
struct Context {
  const Settings& settings;
  const Paths& paths;
  Console& con;
  DelimiterLine delimiter;
  // The open mailbox's format, known once it is opened.
  MailboxFormat mailbox_format = MailboxFormat::kDelimiter;
  // How the commands read the current article.
  MailboxLayout layout() const { return {mailbox_format, delimiter}; }
};

constexpr const char* kVersionText = "1.07b(98)";

constexpr int kBodyLastRow = 22;
constexpr int kBlankRow = 23;
constexpr int kMessageRow = 24;
constexpr int kMessageColumn = 3;  // columns 1 and 2 keep the more-mark
constexpr int kStatusRow = 25;
constexpr int kMaxListRows = 16;

// Colours of the screen's elements.
constexpr int kStatusColor = kColorCyan;
constexpr int kRuleColor = kColorYellow;
constexpr int kMarkColor = kColorYellow;
constexpr int kErrorColor = kColorRed;
constexpr int kConfirmColor = kColorGreen;
constexpr int kDialogColor = kColorCyan;

// "RIKKAN v1.07b(98)   DataNo:%03d/%03d   HELP: [?], [HELP]" at row 25;
// indexes are 0-based. Whatever a shorter text no longer covers is cleared.
void draw_status_line(Console& con, int64_t last, int64_t current, int color);
// Clears rows N+1..N+5 and draws the two heavy yellow rules.
void draw_frame(Console& con, int list_rows);
// "Hit Any Key!" in green at (x, y), or at the cursor when either is 0; waits
// for a key and returns it.
uint16_t wait_any_key(Console& con, int x, int y);
// Shows the messages of an outcome in order, each in its form (see
// MessageForm): lines at the cursor, stream text, or the message row: bell,
// the text on row 24 from column 3, the prompt at column 42, a key, and row
// 24 cleared again; a detail (a path and the system's reason) stands in red
// on row 23 above it until the key. An outcome without messages shows
// nothing. The one way every command reports.
void show_outcome(Console& con, const Outcome& outcome);
// Row 23's hint under the error that a setting is empty: the key to set and
// the path of the RIKKAN.DEF in use (or of the one that is missing), cut at
// its start when the row is too short.
std::string missing_setting_hint(const char* key, const Settings& settings, const Paths& paths);
// The text on row 24 from column 3, cut at the row's end, with no bell and no
// wait: it stays until clear_note. The more-mark in column 1 stays too.
void show_note(Console& con, const char* text, int color);
void clear_note(Console& con);

constexpr int kChoiceCancel = 9;

// A number typed at the cursor: 1 to count, or 9; anything else is asked again.
// ESC with no digit typed is 9 too (after a digit it clears the digit).
int read_choice(Console& con, int count);
// The address box, shared by the address choice and the registration dialog.
constexpr int kAddressBoxLeft = 2;
constexpr int kAddressBoxTop = 7;
constexpr int kAddressBoxRight = 78;
constexpr int kAddressBoxBottom = 12;
constexpr int kAddressTextColumn = 4;
// Prints a row of the address box at its text column, cut at the right frame
// without splitting a double-byte character.
void put_box_row(Console& con, int y, const std::string& text);
// Shows the two addresses (Reply-To, From) with the prompt in a box, with
// mime_headers their encoded words decoded; returns 1, 2 or 9 (cancel).
int choose_address(Console& con, const ReplyAddresses& addresses, const char* prompt,
                   bool mime_headers);

}  // namespace rikkan

#endif
