// Templates: which one a mail opens with, and its body with the macros
// replaced by the replied article's values.

#include <cstring>

#include "compose/compose.h"
#include "console/console.h"
#include "screen/screen.h"
#include "text/text.h"

namespace rikkan {

namespace {

struct Macro {
  const char* text;
  const std::optional<std::string> ReplyInfo::*field;
};

// Expanded in this order: text an earlier macro brought in is searched by the
// later ones.
constexpr Macro kMacros[] = {
    {"$N", &ReplyInfo::name}, {"$I", &ReplyInfo::address}, {"$M", &ReplyInfo::message_id},
    {"$D", &ReplyInfo::date}, {"$S", &ReplyInfo::subject},
};

constexpr int kTemplateBoxTop = 7;

}  // namespace

int64_t template_offset(Console& con, const Settings& settings, bool reply) {
  const std::array<TemplateEntry, kMaxTemplates>* table = nullptr;
  int count = 0;
  if (reply && settings.reply_template_count > 0) {
    table = &settings.reply_templates;
    count = settings.reply_template_count;
  } else if (settings.new_template_count > 0) {
    table = &settings.new_templates;
    count = settings.new_template_count;
  }
  if (table == nullptr) return kNoTemplate;
  if (count == 1) return (*table)[0].body_offset;
  return choose_template(con, *table, count);
}

int64_t choose_template(Console& con, const std::array<TemplateEntry, kMaxTemplates>& table,
                        int count) {
  const int n = count;
  const int top = kTemplateBoxTop;
  con.scr_box(2, top, 78, n + 11, kDialogColor, kBoxRounded);
  con.scr_box(3, n + 8, 77, n + 8, kDialogColor, kBoxThin);
  for (int i = 0; i < n; ++i) {
    con.scr_locate(4, top + 1 + i);
    con.scr_printf("%d:%s\n", i + 1, table[i].name.c_str());
  }
  con.scr_locate(4, n + 9);
  con.scr_printf("使用する定型文を番号で選択して下さい");
  con.scr_locate(4, n + 10);
  con.scr_printf("([RET]確定 [ESC]再入力 [9]定型文を使わない): ");
  const int k = read_choice(con, n);
  con.scr_clear_box(2, top, 78, n + 11);
  con.scr_cursor(0);
  return k == kChoiceCancel ? kNoTemplate : table[k - 1].body_offset;
}

void expand_macros(char* line, size_t size, const ReplyInfo& info) {
  for (const Macro& m : kMacros) {
    const std::optional<std::string>& value = info.*m.field;
    if (!value || std::strstr(line, m.text) == nullptr) continue;
    // All or nothing: a line that would overflow keeps this macro as typed.
    str_replace_all(line, size, m.text, value->c_str());
  }
}

void write_template(os::TextWriter& out, const std::string& config_path, int64_t offset,
                    const ReplyInfo& info) {
  os::TextReader config;
  // A configuration file gone since start-up leaves the mail without the body.
  if (!config.open(config_path) || !config.seek(offset)) return;
  char line[kLineBufferSize];
  for (;;) {
    size_t n = config.read_piece(line, kPieceMax);
    if (n == 0 || line[0] == '>') break;
    if (sjis_strchr(line, '$') != nullptr) {
      expand_macros(line, sizeof line, info);
      n = std::strlen(line);
    }
    out.write(line, n);
  }
}

}  // namespace rikkan
