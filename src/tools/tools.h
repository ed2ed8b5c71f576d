// Mail tools: commands on the current article. A registers the sender in the
// address book (ADDRESS.DAT: "name<TAB>address" lines, ';' comments), P and
// SHIFT+P copy the article with a filtered header into a clip file, U hands
// the article to the external decoder through the temporary file (the
// decoder works in a box of its own, and the regular files it makes are moved
// into the current directory under checked names that replace nothing), or
// with MIME_BODY 1 saves a mail's MIME attachments the same way.
//
// Files: register.cpp (A), clip.cpp (P), decode.cpp (U). Every file these
// commands write is written all or nothing: the address book is replaced
// whole or appended to with the append undone on failure, a clip is undone
// when any byte of it could not be written, and the decoder only runs on a
// temporary file that was written whole.
//
// Uses: everything below screen; never the viewer or composition.
#ifndef RIKKAN_TOOLS_TOOLS_H
#define RIKKAN_TOOLS_TOOLS_H

#include <cstdint>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "screen/screen.h"

namespace rikkan {

constexpr size_t kRegisteredNameMax = 60;  // bytes of a name in the address book

void register_address_command(Context& ctx, os::TextReader& mailbox, int64_t offset);
// 0 when the article was clipped, -1 otherwise (after a message).
int clip_command(Context& ctx, os::TextReader& mailbox, int64_t offset,
                 const std::string& clip_file);
// True when a clip file name ends in ".*": a numbered series of files.
bool is_numbered_name(const std::string& name);
void decode_command(Context& ctx, os::TextReader& mailbox, int64_t offset);

// The name of the first entry of address in the address book (at most 60
// bytes, a double-byte character never split), or "" when there is none or
// the book cannot be read.
std::string find_registered_name(const std::string& address_book_path, const std::string& address);

// True when line (as read, its line feed included or not) is an entry of
// address: no ';' in front, a TAB, and after the TAB and the white space
// following it exactly the address. *name gets the bytes before the TAB.
bool is_entry_of_address(const std::string& line, const std::string& address, std::string* name);

// Called with the first piece of a header field in line_buffer (length
// bytes, kLineBufferSize big). kCopy writes that piece and the rest of the
// field (its continuation lines) to clip; kSkip writes nothing. Returns the
// length of the field's last piece, which is left in line_buffer, with the
// mailbox at the first byte after the field (0 at the end of the file).
enum class FieldMode { kCopy, kSkip };
size_t copy_header_field(ArticleReader& mailbox, os::TextWriter& clip, FieldMode mode,
                         char* line_buffer, size_t length);

// Writes the article at offset, without its delimiter line, into the
// temporary file. Failed when the file could not be created or written whole
// (the message names the path and the reason). attachment_names, when given,
// gets the name of every "begin <mode> <name>" and "begin-base64 <mode>
// <name>" line.
Outcome write_article_to_temp(Context& ctx, os::TextReader& mailbox, int64_t offset,
                              std::vector<std::string>* attachment_names = nullptr);

// The file name of a "begin <mode> <name>" or "begin-base64 <mode> <name>"
// line as uudecode reads it (the mode an octal number, any blanks around the
// name dropped); "" for other lines.
std::string attachment_name(const std::string& line);

}  // namespace rikkan

#endif
