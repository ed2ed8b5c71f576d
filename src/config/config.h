// The Settings: every adjustable value of the program, read once from
// RIKKAN.DEF at start-up and read-only afterwards.
//
// RIKKAN.DEF is Shift-JIS DOS text read in pieces of at most 127 bytes. Key
// lines (TLINES, EDITOR, ...) set one value each; "[" ... "]" holds extra
// header lines, "{" ... "}" signature lines; "<name" and "<Rname" lines name
// new-mail and reply templates, whose bodies run from the next line to a line
// beginning with ">" and are read again from the file when a mail is written.
//
// Uses: text, os.
#ifndef RIKKAN_CONFIG_CONFIG_H
#define RIKKAN_CONFIG_CONFIG_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "os/outcome.h"

namespace rikkan {

constexpr size_t kConfigPieceMax = 127;  // bytes of a RIKKAN.DEF line piece
constexpr int kMinTitleLines = 1;
constexpr int kMaxTitleLines = 15;
constexpr int kDefaultTitleLines = 7;
constexpr int kDefaultDelimiter = 0x18;
constexpr size_t kMaxClipHeaders = 30;
constexpr size_t kMaxExtraHeaders = 5;
constexpr size_t kMaxSignatureLines = 10;
constexpr size_t kMaxTemplates = 3;
constexpr size_t kTemplateNameMax = 40;
constexpr const char* kConfigFileName = "RIKKAN.DEF";

struct TemplateEntry {
  int64_t body_offset = 0;  // raw offset in RIKKAN.DEF of the line after the name line
  std::string name;         // at most 40 bytes
};

struct Settings {
  int tlines = kDefaultTitleLines;
  std::string editor;
  std::string dat_update_file;
  std::string decoder;
  int s_dlmt = kDefaultDelimiter;
  int r_dlmt = kDefaultDelimiter;
  std::string upfile;
  std::string clipfile1;
  std::string clipfile2;
  // At most 30 entries in file order; "!" entries exclude.
  std::vector<std::string> clip_headers;
  // Lines as read, each with its line feed; users stop at the first empty one.
  std::array<std::string, kMaxExtraHeaders> extra_headers;
  std::array<std::string, kMaxSignatureLines> signature_lines;
  std::array<TemplateEntry, kMaxTemplates> new_templates;
  int new_template_count = 0;
  std::array<TemplateEntry, kMaxTemplates> reply_templates;
  int reply_template_count = 0;
  // 1: encoded words of Subject and From lines are shown decoded (and so
  // taken into replies); 0 shows them as they stand.
  int mime_headers = 0;
  // 1: MIME bodies (transfer encodings, charsets, parts) are shown, quoted
  // and searched as decoded Shift-JIS text; 0 takes every body as it stands.
  int mime_body = 0;
  // 1: the mailbox's index is kept in the cache directory between runs and
  // used again when it still fits; 0: every start scans the whole mailbox.
  int index_cache = 1;
  // MAILBOX_FORMAT: 0 "auto" (an mbox when the mailbox begins with "From "),
  // 1 "delimiter", 2 "mbox".
  int mailbox_format = 0;
  // Where RIKKAN.DEF was opened; template bodies are read from it again.
  std::string config_path;
};

// Fills settings from RIKKAN.DEF in work_dir, else in program_dir (each
// with its final '/', or empty: work_dir "" is the current directory,
// program_dir "" means the program has no directory). Done when the program
// may go on (also when there is no RIKKAN.DEF but a program directory);
// failed with the lines to show in the order they are shown: a file that
// cannot be read, an invalid delimiter, a CLIPHEADER out of order.
Outcome load_config(Settings& settings, const std::string& work_dir,
                    const std::string& program_dir);

// Position of the first byte after the key (key_len bytes) that is neither
// white space nor '='.
const char* skip_separators(const char* line, size_t key_len);

// Reads an S_DLMT / R_DLMT value ("$hh" or a single character) from the text
// after the key. 0 when a value was stored, -1 when the text holds none.
int parse_delimiter_value(const char* text, int* field);

}  // namespace rikkan

#endif
