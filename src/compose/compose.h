// Composition: replies and new mails.
//
// An outgoing mail is written into the program's one temporary file
// (temp_path): To, extra headers, In-Reply-To, Subject, an optional template,
// three empty lines, the signature, an empty line, and for a reply the quoted
// article. The user's editor runs on it; a changed file is offered for saving
// and appended to the send file (UPFILE: one file with delimiter lines, or
// numbered files). ReplyInfo carries the values taken from the replied
// article; ReplyAddresses its Reply-To (slot 1) and From (slot 2) addresses.
//
// Files: reply.cpp (reply values, quotation), template.cpp (template choice
// and macros), outgoing.cpp (outgoing mail, editor run, save dialog, numbered
// names), reply_command.cpp (R, SHIFT+R, the address choice), new_mail.cpp (E,
// "-n", "-mailto:" and the address book selection screen).
//
// Uses: everything below screen; never the viewer or the tools.
#ifndef RIKKAN_COMPOSE_COMPOSE_H
#define RIKKAN_COMPOSE_COMPOSE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "mailbox/mailbox.h"
#include "screen/screen.h"

namespace rikkan {

// The five values taken from a replied article; absent fields are nullopt.
// The record owns its fields: they go with it.
struct ReplyInfo {
  std::optional<std::string> message_id;
  std::optional<std::string> subject;
  std::optional<std::string> date;
  std::optional<std::string> name;
  std::optional<std::string> address;
};
// Every field absent, before each use.
void reply_info_clear(ReplyInfo& info);

// R and SHIFT+R (in_reply_to 0), E, "-n" and "-mailto:" (address may be null).
void reply_command(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to);
void new_mail_command(Context& ctx, const char* address);

// ---- The pieces of the commands above.

constexpr size_t kQuotePieceMax = 75;    // bytes of text a quoted line takes from the article
constexpr size_t kPreviewPieceMax = 79;  // bytes of the outgoing mail a preview row shows
constexpr int kSavePreviewLastRow = 18;
constexpr int kNoTemplate = -1;          // body offset meaning "no template"
constexpr int kMaxAddressEntries = 256;  // entries the selection offers
constexpr int kAddressPageRows = 20;
constexpr size_t kAddressColumn = 40;  // bytes of the name and of the address column
constexpr int kAddressCursorColor = kRestingColor + kAttrUnderline;

// Fills the slots and the record from the article's header (both must start
// empty). With mime_headers every value is taken from its whole field
// (continuation lines joined), the subject and the name decoded; the
// addresses always come from the whole field, as written. Moves the mailbox
// position.
void read_reply_headers(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                        bool mime_headers, ReplyAddresses& addresses, ReplyInfo& info);
// Writes the whole article as '>' lines of at most 75 bytes of text to out.
void append_quote(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                  os::TextWriter& out);
// The same for an article shown decoded: its header lines through the empty
// line that ends them, then text (Shift-JIS, lines ending LF) for its body.
void append_quote_text(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                       std::string_view text, os::TextWriter& out);
// The chosen text of the article's MIME body, decoded, without attachment
// lines: what a reply quotes for its body (MIME_BODY). *decoded is false,
// and the article is quoted as it stands, when its text is its own bytes or
// it is too large to hold.
std::string reply_quote_text(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                             bool* decoded);

// Body offset of the template a mail uses, asking when there is a choice;
// kNoTemplate when none applies or the user declines.
int64_t template_offset(Console& con, const Settings& settings, bool reply);
// count is 2 or 3.
int64_t choose_template(Console& con, const std::array<TemplateEntry, kMaxTemplates>& table,
                        int count);
// Copies the template body at offset in config_path to out, macros expanded.
void write_template(os::TextWriter& out, const std::string& config_path, int64_t offset,
                    const ReplyInfo& info);
// Replaces $N $I $M $D $S in the terminated line held in size bytes; a macro
// whose expansion would not fit stays as typed.
void expand_macros(char* line, size_t size, const ReplyInfo& info);

// Creates the temporary file (owner-only) and writes the outgoing mail from
// "To: " to the empty line after the signature, leaving out open for the
// quotation. Failed when the file cannot be created.
Outcome write_outgoing(Context& ctx, os::TextWriter& out, int in_reply_to,
                       const std::string& address, const ReplyInfo& info, bool reply);
// Closes the outgoing mail; failed when a write failed.
Outcome close_outgoing(const Paths& paths, os::TextWriter& out);
// Runs the editor on the temporary file; a changed file goes to save_outgoing.
void edit_outgoing(Context& ctx);
// The save dialog: preview, question, append to the send file, outcome.
void save_outgoing(Context& ctx);
void preview_outgoing(Context& ctx, int first_row, int last_row);
// The first free name of a numbered send-file pattern ("dir/SEND*.TXT");
// failed with messages for the console's streams.
Outcome make_numbered_name(const std::string& pattern, std::string* name);

// Failed when EDITOR or UPFILE is not set.
Outcome mail_settings_ready(const Settings& settings, const Paths& paths);
// Everything of a reply before the editor run: done when the outgoing mail
// and its quotation are in the temporary file, nothing when the user
// cancelled, failed when the file could not be written.
Outcome prepare_reply(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to);

// Offsets of the address book's entries in file order (at most 256).
struct AddressIndex {
  std::vector<int64_t> offsets;
  int count() const { return static_cast<int>(offsets.size()); }
};
// The display texts of the rows on screen, [1] to [20].
using PageLines = std::array<std::string, kAddressPageRows + 1>;

// 0 with the chosen address in *address (untouched after ESC), -1 when the
// command is to end (Q, no entries, a failure already reported).
int select_address(Context& ctx, std::string* address);
// -1 when the book has no entry.
int index_address_book(os::TextReader& book, AddressIndex& index);
int draw_address_page(Console& con, os::TextReader& book, const AddressIndex& index, int first,
                      int cursor_row, PageLines& page_lines);
// The 80-byte display text of the entry at offset; failed when the entry is
// not "name<TAB>address".
Outcome format_address_entry(os::TextReader& book, int64_t offset, std::string* text);
// The whole rest of the entry's line after the TAB; failed, with *address
// untouched, when the entry has no name and TAB.
Outcome read_entry_address(os::TextReader& book, int64_t offset, std::string* address);

}  // namespace rikkan

#endif
