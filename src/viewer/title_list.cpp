#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "text/text.h"
#include "viewer/viewer.h"

namespace rikkan {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The fields are set in place: a list of a whole mailbox makes them for
// every article, and their strings keep their room from one to the next.
void assign_field(std::string& field, const char* s, size_t len, size_t max) {
  field.assign(s, std::min(len, max));
  // Only a byte of the lead range can be a lead byte: the others need no walk.
  if (!field.empty() && is_sjis_lead_byte(static_cast<uint8_t>(field.back())) &&
      sjis_char_kind(field.c_str(), static_cast<long>(field.size() - 1)) == kSjisLead) {
    field.back() = ' ';
  }
}

void set_subject_field(const char* value, std::string& subject) {
  value = skip_white(value);
  assign_field(subject, value, strnlen(value, kSubjectFieldMax), kSubjectFieldMax);
}

// The sender field: the comment in parentheses when there is one without an
// at sign in it, else the address (or name) up to its at sign or bracket.
void set_sender_field(const char* line, const char* value, std::string& field) {
  // '(' is never the second byte of a character: the last one is the byte.
  const char* open = strrchr(line, '(');
  if (open != nullptr && open[1] != '\0' && sjis_strchr(open + 1, '@') == nullptr) {
    const char* start = open + 1;
    const char* close = strchr(start, ')');
    assign_field(field, start, close ? static_cast<size_t>(close - start) : strlen(start),
                 kSenderFieldBytes);
  } else {
    while (is_white(static_cast<uint8_t>(*value)) || *value == '<') ++value;
    // The class of each byte decides whether an at sign is one, or the second
    // byte of a double-byte character.
    int kind = kSjisSingle;
    size_t n = 0;
    for (; value[n] != '\0' && n < kSenderFieldBytes; ++n) {
      const uint8_t b = static_cast<uint8_t>(value[n]);
      if (kind == kSjisLead) {
        kind = is_sjis_trail_byte(b) ? kSjisTrail : kSjisSingle;
      } else {
        kind = is_sjis_lead_byte(b) ? kSjisLead : kSjisSingle;
      }
      if (kind == kSjisSingle && (b == '<' || b == '>' || b == '@')) break;
    }
    assign_field(field, value, n, kSenderFieldBytes);
  }
  field.resize(kSenderFieldBytes, ' ');
}

// Sets the date field from the first digit of the value on; a one-digit day
// after white space gets a leading zero. No digit leaves the field as it was.
void set_date_field(const char* value, std::string& date) {
  const char* digit = value;
  while (*digit != '\0' && !is_digit(*digit)) ++digit;
  if (*digit == '\0') return;
  // digit - 1 is at least the colon of the header name.
  if (is_digit(digit[1]) || !is_white(static_cast<uint8_t>(digit[-1]))) {
    assign_field(date, digit, strnlen(digit, kDateFieldMax), kDateFieldMax);
  } else {
    assign_field(date, digit, strnlen(digit, kDateFieldMax), kDateFieldMax - 1);
    date.insert(date.begin(), '0');
  }
}

int number_width(int64_t number) {
  int width = 1;
  for (int64_t n = number; n >= 10 || n <= -10; n /= 10) ++width;
  return std::max(width, 3) + (number < 0 ? 1 : 0);
}

}  // namespace

std::string cut_field(const char* s, size_t len, size_t max) {
  std::string field;
  assign_field(field, s, len, max);
  return field;
}

TitlePiece TitleBuilder::classify(const char* piece, size_t n) {
  switch (scan_.take(piece, n)) {
    case HeaderScan::Piece::kHeaderEnd:
      return TitlePiece::kEnd;
    case HeaderScan::Piece::kLineStart:
      return TitlePiece::kLine;
    case HeaderScan::Piece::kLineRest:
      break;
  }
  return TitlePiece::kRest;
}

void TitleBuilder::take_line(char* line) {
  take_line(line, strlen(line));
}

namespace {

// Subject, From or Date, told by the first letter and one comparison; any
// other field is kOther.
HeaderName title_name(const char* line) {
  switch (line[0] | 0x20) {
    case 's':
      return starts_with_nocase(line, "Subject:") ? HeaderName::kSubject : HeaderName::kOther;
    case 'f':
      return starts_with_nocase(line, "From:") ? HeaderName::kFrom : HeaderName::kOther;
    case 'd':
      return starts_with_nocase(line, "Date:") ? HeaderName::kDate : HeaderName::kOther;
    default:
      return HeaderName::kOther;
  }
}

}  // namespace

void TitleBuilder::take_line(char* line, size_t n) {
  // A line feed is only ever a piece's last byte, so cutting it there is
  // the same even where a zero byte ends the string earlier.
  if (!mime_headers_) {
    // Only Subject, From and Date lines count: the others are left at once.
    const HeaderName name = title_name(line);
    if (name == HeaderName::kOther) return;
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    return take_field(name, line);
  }
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
  if (!field_.empty()) {
    if (is_continuation_line(line)) {
      append_field_piece(line, strlen(line), field_);
      return;
    }
    take_field(field_name_, field_.c_str());
    field_.clear();
  }
  // Only the fields of the title are kept open.
  field_name_ = title_name(line);
  if (field_name_ != HeaderName::kOther) append_field_piece(line, strlen(line), field_);
}

void TitleBuilder::take_field(HeaderName name, const char* line) {
  const size_t name_len = header_name_length(name);
  // Encoded words are looked for only in a field with an equals sign.
  const bool decode = mime_headers_ && strchr(line, '=') != nullptr;
  switch (name) {
    case HeaderName::kSubject:
      set_subject_field(header_text(line, decode, decoded_) + name_len, subject_);
      break;
    case HeaderName::kFrom: {
      const char* from = header_text(line, decode, decoded_);
      set_sender_field(from, from + name_len, sender_);
      break;
    }
    case HeaderName::kDate:
      set_date_field(line + name_len, date_);
      break;
    default:
      break;
  }
}

std::string TitleBuilder::text() {
  std::string out;
  append_text(out);
  return out;
}

void TitleBuilder::append_text(std::string& out) {
  if (!field_.empty()) take_field(field_name_, field_.c_str());
  field_.clear();
  out += date_;
  out += ' ';
  out += sender_;
  out += subject_;
}

void TitleBuilder::clear() {
  date_.clear();
  sender_.clear();
  subject_.clear();
  field_.clear();
  scan_ = HeaderScan();
}

std::string make_title_row(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                           bool mime_headers) {
  TitleBuilder title(mime_headers);
  read_header_lines(mailbox, offset, layout, [&](char* line) { title.take_line(line); });
  return title.text();
}

void draw_title_row(Console& con, int64_t number, const std::string& text, bool highlighted,
                    bool is_new) {
  const int before = con.color();
  const int underline = highlighted ? kAttrUnderline : 0;
  con.scr_color(kColorCyan + (is_new ? kAttrReverse : 0) + underline);
  con.scr_printf("%03" PRId64, number);
  con.scr_color(kColorWhite + underline);
  // A number wider than three digits takes its columns from the text.
  const size_t room = static_cast<size_t>(std::max(0, kScreenCols - number_width(number) - 1));
  con.scr_printf(" %s", cut_field(text.c_str(), text.size(), room).c_str());
  con.scr_color(before);
}

void redraw_list_row(Viewer& v, int y, int64_t article, bool highlighted) {
  v.con.scr_clear_box(1, y, kScreenCols, y);
  v.con.scr_locate(1, y);
  draw_title_row(v.con, article + 1, v.state.title_texts[y], highlighted,
                 article + 1 > v.last_read);
}

void draw_title_list(Viewer& v, int64_t top) {
  ViewerState& s = v.state;
  s.current = std::clamp<int64_t>(s.current, 0, v.last);
  top = std::clamp<int64_t>(top, 0, v.last);
  s.row = std::clamp<int64_t>(s.row, 1, s.list_rows);
  show_article(v, v.index[s.current], false);
  v.con.scr_clear_box(1, 1, kScreenCols, s.list_rows);
  for (int64_t r = 1; r <= s.list_rows && top + r - 1 <= v.last; ++r) {
    s.title_texts[r] = make_title_row(v.mailbox, v.index[top + r - 1], v.layout(), v.mime_headers);
    redraw_list_row(v, static_cast<int>(r), top + r - 1, r == s.row);
  }
}

void move_highlight(Viewer& v, int delta) {
  ViewerState& s = v.state;
  redraw_list_row(v, static_cast<int>(s.row), s.current, false);
  s.row += delta;
  s.current += delta;
  redraw_list_row(v, static_cast<int>(s.row), s.current, true);
}

}  // namespace rikkan
