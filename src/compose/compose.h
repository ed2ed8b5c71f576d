// Composition: replies and new mails.
//
// An outgoing mail is written into the program's one temporary file
// (temp_path): To, extra headers, In-Reply-To, Subject, an optional template,
// three empty lines, the signature, an empty line, and for a reply the quoted
// article. The user's editor runs on it; a changed file is offered for saving
// and appended to the send file (UPFILE: one file with delimiter lines, or
// numbered files). ReplyInfo carries the values taken from the replied
// article; ReplyAddresses its Reply-To (slot 1) and From (slot 2) addresses.
#ifndef RIKKAN_COMPOSE_COMPOSE_H
#define RIKKAN_COMPOSE_COMPOSE_H

#include <cstdint>
#include <optional>
#include <string>

#include "startup/startup.h"

namespace rikkan {

// The five values taken from a replied article; absent fields are nullopt.
struct ReplyInfo {
  std::optional<std::string> message_id;
  std::optional<std::string> subject;
  std::optional<std::string> date;
  std::optional<std::string> name;
  std::optional<std::string> address;
};
void reply_info_clear(ReplyInfo& info);
void reply_info_free(ReplyInfo& info);

struct ReplyAddresses {
  std::string slot[3];  // [1] Reply-To, [2] From; [0] unused
};

// The bare address of a From or Reply-To header line (which may still end in
// its line feed); name_len is the length of the header name with its colon.
std::string extract_address(const char* line, size_t name_len);

// Shows the two addresses with the prompt; returns 1, 2 or 9 (cancel).
int choose_address(Console& con, const ReplyAddresses& addresses, const char* prompt);

// Runs "<program> <argument>" through the command interpreter, the argument
// quoted for the shell. The result is not used by the callers.
int run_command(const std::string& program, const std::string& argument);

// R and SHIFT+R (in_reply_to 0), E, "-n" and "-mailto:" (address may be null).
void reply_command(Context& ctx, os::TextReader& mailbox, int64_t offset, int in_reply_to);
void new_mail_command(Context& ctx, const char* address);

}  // namespace rikkan

#endif
