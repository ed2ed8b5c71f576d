/*
 * Fills a Settings from the lines of RIKKAN.DEF in a single pass. load_config opens the file, then
 * tries a line against the key table first and, when no key fits, against the section and template
 * marks, whose readers pull further lines from the same Reader or note its position. Values absent
 * from the file keep what settings held on entry, apart from the clip headers, which are emptied
 * once the file is open. An invalid value ends the load at once, with the settings read so far
 * already stored.
 */
#include "config/config.h"

#include <algorithm>
#include <cstring>

#include "os/os.h"
#include "text/text.h"

namespace rikkan {

namespace {

enum class KeyKind { kNumber, kText, kDelimiter, kClipHeader };

// text and number point to members of Settings, and just the one that fits kind is set; CLIPHEADER
// has neither, as its values go into a list. min and max are not used for a kDelimiter key, whose
// range load_config checks itself.
struct KeyDef {
  const char* name;
  KeyKind kind;
  std::string Settings::*text;
  int Settings::*number;
  // A kNumber value is limited to min..max.
  int min = 0;
  int max = 0;
};

// Tested in this order; the first key that the line begins with decides.
const KeyDef kKeys[] = {
    {"TLINES", KeyKind::kNumber, nullptr, &Settings::tlines, kMinTitleLines, kMaxTitleLines},
    {"EDITOR", KeyKind::kText, &Settings::editor, nullptr},
    {"DAT_UPDATE_FILE", KeyKind::kText, &Settings::dat_update_file, nullptr},
    {"DECODER", KeyKind::kText, &Settings::decoder, nullptr},
    {"S_DLMT", KeyKind::kDelimiter, nullptr, &Settings::s_dlmt},
    {"R_DLMT", KeyKind::kDelimiter, nullptr, &Settings::r_dlmt},
    {"UPFILE", KeyKind::kText, &Settings::upfile, nullptr},
    {"CLIPFILE1", KeyKind::kText, &Settings::clipfile1, nullptr},
    {"CLIPFILE2", KeyKind::kText, &Settings::clipfile2, nullptr},
    {"CLIPHEADER", KeyKind::kClipHeader, nullptr, nullptr},
    {"MIME_HEADERS", KeyKind::kNumber, nullptr, &Settings::mime_headers, 0, 1},
    {"MIME_BODY", KeyKind::kNumber, nullptr, &Settings::mime_body, 0, 1},
};

constexpr const char* kEndLine = "//END";
constexpr const char* kReadErrorMessage = "設定ファイル読み込みエラー！ :";
constexpr const char* kClipOrderMessage = "除外ヘッダの後に出力ヘッダは指定できません: ";

// A decimal number with an optional sign, kept to its low 16 bits as a signed
// value; reading stops at the first byte that is not a digit.
int read_short_number(const char* p) {
  // The 16-bit wrap comes before the caller's limits: 40000 turns into -25536, so TLINES=40000
  // ends up as the minimum 1, while TLINES=20 becomes 15.
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint16_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
  if (negative) value = static_cast<uint16_t>(-value);
  return static_cast<int16_t>(value);
}

// next() overwrites line, so anything needed from it has to be copied before the next read.
struct Reader {
  os::TextReader in;
  char line[kConfigPieceMax + 1];
  size_t length = 0;
  // False at the end of the file.
  bool next() { return (length = in.read_piece(line, kConfigPieceMax)) > 0; }
};

// Lines after a "[" or "{" line up to the closing line, at most slots.size()
// of them; the closing line is consumed, a line beyond the last slot is not.
template <size_t N>
void read_section(Reader& r, char close, std::array<std::string, N>& slots) {
  // The slot count is tested before next(), so once the slots are full the following lines are
  // left to load_config's own loop. A second section of the same kind fills from slot 0 again.
  for (size_t stored = 0; stored < N && r.next();) {
    if (r.line[0] == close) return;
    slots[stored++] = r.line;
  }
}

void read_template_name(Reader& r, const char* name,
                        std::array<TemplateEntry, kMaxTemplates>& entries, int& count) {
  if (count >= static_cast<int>(kMaxTemplates)) return;
  TemplateEntry& e = entries[count++];
  e.body_offset = r.in.tell();
  e.name.assign(name, strnlen(name, kTemplateNameMax));
}

}  // namespace

const char* skip_separators(const char* line, size_t key_len) {
  const char* p = line + key_len;
  while (is_white(static_cast<uint8_t>(*p)) || *p == '=') ++p;
  return p;
}

// A '$' found in the text wins over a plain character. "$18" gives 1*16+8 = 24 and "$1" gives 1; a
// '$' followed by a character that is no hex digit stores 0 and still returns 0, which leaves the
// rejection to load_config.
int parse_delimiter_value(const char* text, int* field) {
  if (const char* dollar = sjis_strchr(text, '$')) {
    const char* p = dollar + 1;
    if (*p == '\0') return -1;
    int value = 0;
    for (int i = 0; i < 2; ++i) {
      int d = hex_digit(p[i]);
      if (d < 0) break;
      value = value * 16 + d;
    }
    *field = value;
    return 0;
  }
  const char* p = skip_separators(text, 0);
  if (*p == '\0') return -1;
  *field = static_cast<uint8_t>(*p);
  return 0;
}

Outcome load_config(Settings& settings, const std::string& work_dir,
                    const std::string& program_dir) {
  Reader r;
  if (r.in.open(work_dir + kConfigFileName)) {
    settings.config_path = work_dir + kConfigFileName;
  } else if (program_dir.empty()) {
    return Outcome::failed(line_message(kReadErrorMessage, kConfigFileName));
  } else {
    std::string path = program_dir + kConfigFileName;
    // Returns before config_path or clip_headers are touched, so the caller keeps its settings as
    // passed in.
    if (!r.in.open(path)) return Outcome();
    settings.config_path = path;
  }

  settings.clip_headers.clear();
  bool exclusion_seen = false;
  while (r.next()) {
    char* line = r.line;
    if (line[0] == ';' || line[0] == '#' || std::strcmp(line, "\n") == 0) continue;
    if (starts_with_nocase(line, kEndLine)) break;

    const KeyDef* key = nullptr;
    for (const KeyDef& k : kKeys) {
      if (starts_with_nocase(line, k.name)) {
        key = &k;
        break;
      }
    }
    if (key != nullptr) {
      // A key's value is read whole, however long its line: a path cut short
      // would name another file.
      std::string whole(r.line, r.length);
      if (whole.back() != '\n') {
        std::string rest;
        r.in.read_line(rest);
        whole += rest;
      }
      line = whole.data();
      const size_t key_len = std::strlen(key->name);
      switch (key->kind) {
        case KeyKind::kNumber: {
          const char* value = skip_separators(line, key_len);
          if (*value == '\0') break;
          int n = read_short_number(value);
          settings.*key->number = std::min(std::max(n, key->min), key->max);
          break;
        }
        case KeyKind::kText: {
          cut_newline(line);
          const char* value = skip_separators(line, key_len);
          // An empty value keeps the earlier one; a repeated key replaces it.
          if (*value != '\0') settings.*key->text = value;
          break;
        }
        case KeyKind::kDelimiter: {
          int* field = &(settings.*key->number);
          // The value is already stored when it is tested. Two hex digits cannot pass 255, so it
          // is 0 that fails, from "$00" for instance; a key with no value keeps its delimiter.
          if (parse_delimiter_value(line + key_len, field) == 0 && (*field < 1 || *field > 255)) {
            r.in.close();
            return Outcome::failed(line_message(std::string("'") + key->name + "' の設定が無効！"));
          }
          break;
        }
        case KeyKind::kClipHeader: {
          // Entries past the limit are dropped before the order test, so they cannot make the load
          // fail.
          if (settings.clip_headers.size() >= kMaxClipHeaders) break;
          cut_newline(line);
          const char* value = skip_separators(line, key_len);
          if (*value == '\0') break;
          if (*value == '!') {
            exclusion_seen = true;
          } else if (exclusion_seen) {
            r.in.close();
            return Outcome::failed(stream_message(2, kClipOrderMessage + std::string(value)));
          }
          settings.clip_headers.emplace_back(value);
          break;
        }
      }
      // line points into whole, which is gone after this block, so the tests below must not run on
      // it.
      continue;
    }

    if (line[0] == '[') {
      read_section(r, ']', settings.extra_headers);
    } else if (line[0] == '{') {
      read_section(r, '}', settings.signature_lines);
    } else if (line[0] == '<') {
      cut_newline(line);
      // "<RThanks" names the reply template "Thanks", "<Thanks" a new-mail one; a small r does not
      // count.
      if (line[1] == 'R') {
        read_template_name(r, line + 2, settings.reply_templates, settings.reply_template_count);
      } else {
        read_template_name(r, line + 1, settings.new_templates, settings.new_template_count);
      }
    }
  }

  // A file that cannot be read to its end would leave settings silently missing.
  if (r.in.error()) return Outcome::failed(line_message(kReadErrorMessage, settings.config_path));
  return Outcome();
}

}  // namespace rikkan
