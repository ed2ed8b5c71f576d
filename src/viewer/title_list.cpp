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

// A lead byte that ends the terminated field of n bytes becomes a space.
void cut_at_character(char* field, size_t n) {
  // Only a byte of the lead range can be a lead byte: the others need no walk.
  if (n > 0 && is_sjis_lead_byte(static_cast<uint8_t>(field[n - 1])) &&
      sjis_char_kind(field, static_cast<long>(n - 1)) == kSjisLead) {
    field[n - 1] = ' ';
  }
}

void assign_field(std::string& field, const char* s, size_t len, size_t max) {
  field.assign(s, std::min(len, max));
  cut_at_character(field.data(), field.size());
}

}  // namespace

void TitleBuilder::Field::assign(const char* s, size_t len, size_t max) {
  size = std::min({len, max, sizeof text - 1});
  memcpy(text, s, size);
  text[size] = '\0';
  cut_at_character(text, size);
}

namespace {

// How a byte of an address ends the sender field.
enum class SenderByte : uint8_t { kPlain, kEnd, kLead };
struct SenderBytes {
  SenderByte of[256] = {};
  SenderBytes() {
    for (int b = 0; b < 256; ++b) {
      if (is_sjis_lead_byte(static_cast<uint8_t>(b))) of[b] = SenderByte::kLead;
    }
    for (const char c : {'\0', '<', '>', '@'}) of[static_cast<uint8_t>(c)] = SenderByte::kEnd;
  }
};
const SenderBytes kSenderBytes;

}  // namespace

// value: a string of len bytes.
void TitleBuilder::set_subject_field(const char* value, size_t len, Field& subject) {
  const char* text = skip_white(value);
  subject.assign(text, len - static_cast<size_t>(text - value), kSubjectFieldMax);
}

// The sender field: the comment in parentheses when there is one without an
// at sign in it, else the address (or name) up to its at sign or bracket.
// line: a string of len bytes.
void TitleBuilder::set_sender_field(const char* line, size_t len, const char* value, Field& field) {
  const char* const end = line + len;
  // '(' is never the second byte of a character: the last one is the byte.
  const auto* open = static_cast<const char*>(memrchr(line, '(', len));
  // Without an at sign's byte after it there is no at sign to look for.
  if (open != nullptr && open + 1 < end &&
      (memchr(open + 1, '@', static_cast<size_t>(end - open - 1)) == nullptr ||
       sjis_strchr(open + 1, '@') == nullptr)) {
    const char* start = open + 1;
    const auto* close = static_cast<const char*>(memchr(start, ')', end - start));
    field.assign(start, static_cast<size_t>((close ? close : end) - start), kSenderFieldBytes);
  } else {
    while (is_white(static_cast<uint8_t>(*value)) || *value == '<') ++value;
    // Up to an at sign or bracket that is a character of its own: a lead
    // byte takes the trail byte after it, which may be an at sign's value.
    size_t n = 0;
    for (; n < kSenderFieldBytes; ++n) {
      const SenderByte c = kSenderBytes.of[static_cast<uint8_t>(value[n])];
      if (c == SenderByte::kPlain) continue;
      if (c == SenderByte::kEnd) break;
      if (n + 1 < kSenderFieldBytes && value[n + 1] != '\0' &&
          is_sjis_trail_byte(static_cast<uint8_t>(value[n + 1]))) {
        ++n;
      }
    }
    field.assign(value, n, kSenderFieldBytes);
  }
  // Padded with spaces to its width.
  memset(field.text + field.size, ' ', kSenderFieldBytes - field.size);
  field.size = kSenderFieldBytes;
  field.text[field.size] = '\0';
}

// Sets the date field from the first digit of the value on; a one-digit day
// after white space gets a leading zero. No digit leaves the field as it was.
void TitleBuilder::set_date_field(const char* value, Field& date) {
  const char* digit = value;
  while (*digit != '\0' && !is_digit(*digit)) ++digit;
  if (*digit == '\0') return;
  // digit - 1 is at least the colon of the header name.
  if (is_digit(digit[1]) || !is_white(static_cast<uint8_t>(digit[-1]))) {
    date.assign(digit, strnlen(digit, kDateFieldMax), kDateFieldMax);
  } else {
    // The zero first, then the day and what follows cut as any field.
    const size_t n = strnlen(digit, kDateFieldMax - 1);
    date.text[0] = '0';
    memcpy(date.text + 1, digit, n);
    date.text[n + 1] = '\0';
    date.size = n + 1;
    cut_at_character(date.text + 1, n);
  }
}

namespace {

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

void TitleBuilder::take_line(char* line) {
  take_line(line, strlen(line));
}

namespace {

// True when the n bytes at s begin with the field name given in lower case
// and its colon, the letters in any case. A letter's case bit is its only
// difference from the other case, and no other byte has either value. The
// letters are compared at once, their case bits set.
template <size_t N>
bool has_name(const char* s, size_t n, const char (&lower)[N]) {
  constexpr size_t len = N - 1;  // the colon included
  static_assert(len == 5 || len == 8, "a name of four or seven letters");
  if (n < len) return false;
  if constexpr (len == 8) {
    static constexpr char kCaseBits[8] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0};
    uint64_t x, want, bits;
    memcpy(&x, s, 8);
    memcpy(&want, lower, 8);
    memcpy(&bits, kCaseBits, 8);
    return (x | bits) == want;
  } else {
    uint32_t x, want;
    memcpy(&x, s, 4);
    memcpy(&want, lower, 4);
    return (x | 0x20202020u) == want && s[4] == ':';
  }
}

// Subject, From or Date, told by the first letter and one comparison; any
// other field is kOther. line holds at least n bytes.
HeaderName title_name(const char* line, size_t n) {
  switch (line[0] | 0x20) {
    case 's':
      return has_name(line, n, "subject:") ? HeaderName::kSubject : HeaderName::kOther;
    case 'f':
      return has_name(line, n, "from:") ? HeaderName::kFrom : HeaderName::kOther;
    case 'd':
      return has_name(line, n, "date:") ? HeaderName::kDate : HeaderName::kOther;
    default:
      return HeaderName::kOther;
  }
}

}  // namespace

void TitleBuilder::take_title_line(char* line, size_t n) {
  // A line feed is only ever a piece's last byte, so the line's text ends
  // there or at a zero byte before it.
  const auto text_length = [line, n] {
    const size_t len = strnlen(line, n);
    return len == n && n > 0 && line[n - 1] == '\n' ? n - 1 : len;
  };
  if (!mime_headers_) {
    // Only Subject, From and Date lines count: the others are left at once.
    const HeaderName name = title_name(line, n);
    if (name == HeaderName::kOther) return;
    const size_t len = text_length();
    line[len] = '\0';
    return take_field(name, line, len);
  }
  // The line is copied whole before it is read: it is never cut here.
  if (!field_.empty()) {
    if (is_continuation_line(line)) {
      append_field_piece(line, text_length(), field_);
      return;
    }
    take_field(field_name_, field_.c_str(), field_.size());
    field_.clear();
  }
  // Only the fields of the title are kept open.
  field_name_ = title_name(line, n);
  if (field_name_ != HeaderName::kOther) append_field_piece(line, text_length(), field_);
}

void TitleBuilder::take_field(HeaderName name, const char* line, size_t len) {
  const size_t name_len = header_name_length(name);
  // Encoded words are looked for only in a field with an equals sign, and
  // never in the date.
  const bool decode =
      mime_headers_ && name != HeaderName::kDate && memchr(line, '=', len) != nullptr;
  switch (name) {
    case HeaderName::kSubject: {
      const char* subject = decode ? header_text(line, true, decoded_) : line;
      const size_t n = subject == line ? len : strlen(subject);
      set_subject_field(subject + name_len, n - name_len, subject_);
      break;
    }
    case HeaderName::kFrom: {
      const char* from = decode ? header_text(line, true, decoded_) : line;
      set_sender_field(from, from == line ? len : strlen(from), from + name_len, sender_);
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
  char text[kTextRoom];
  out.append(text, copy_text(text));
}

size_t TitleBuilder::copy_text(char* out) {
  if (!field_.empty()) take_field(field_name_, field_.c_str(), field_.size());
  field_.clear();
  // Each field's whole buffer is copied, of a known size: the next one
  // overwrites what lies past its text.
  memcpy(out, date_.text, kFieldRoom);
  size_t n = date_.size;
  out[n++] = ' ';
  memcpy(out + n, sender_.text, kFieldRoom);
  n += sender_.size;
  memcpy(out + n, subject_.text, kFieldRoom);
  return n + subject_.size;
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
