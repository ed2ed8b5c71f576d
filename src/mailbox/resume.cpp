// RIKKAN.DAT: "name/last_read/date/time", the mailbox's count of articles
// and its time stamp when the viewer was last left.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mailbox/mailbox.h"
#include "text/text.h"

namespace rikkan {

namespace {

// The mailbox argument after its last '/', or all of it.
const char* mailbox_file_name(const std::string& mailbox_arg) {
  const char* slash = sjis_strrchr(mailbox_arg.c_str(), '/');
  return slash ? slash + 1 : mailbox_arg.c_str();
}

// Reads a number the way scanf's %d (hex false) or %x (hex true) does:
// white space, a sign, for %x an optional 0x, then digits. False, with *p
// unchanged, when no digit follows. Out-of-range values saturate (%d) or
// keep their low bits (%x), where scanf itself gives no defined result.
bool scan_number(const char*& p, bool hex, long long* value) {
  const char* s = p;
  while (is_white(static_cast<uint8_t>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  auto digit = [hex](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit(s[2]) >= 0) s += 2;
  if (digit(*s) < 0) return false;
  unsigned long long v = 0;
  const unsigned long long cap = 1ULL << 40;
  for (int d; (d = digit(*s)) >= 0; ++s) {
    if (hex) {
      v = (v << 4 | static_cast<unsigned>(d)) & 0xFFFFFFFFULL;
    } else if (v < cap) {
      v = v * 10 + static_cast<unsigned>(d);
    }
  }
  long long r = static_cast<long long>(v);
  *value = negative ? -r : r;
  p = s;
  return true;
}

int clamp_int(long long v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF) return -0x7FFFFFFF;
  return static_cast<int>(v);
}

}  // namespace

void read_resume_state(const std::string& resume_path, const std::string& mailbox_arg,
                       int* last_read, os::DosStamp* remembered) {
  // The record is read whole: a long mailbox name must not cut it.
  std::string record;
  {
    os::TextReader in;
    if (!in.open(resume_path) || !in.read_line(record)) {
      *last_read = -1;
      return;
    }
  }
  if (record.back() == '\n') record.pop_back();
  const char* line = record.c_str();
  const char* slash = sjis_strchr(line, '/');
  if (!slash || slash[1] == '\0') {
    *last_read = -1;
    return;
  }
  // "%d/%x/%x": reading stops at the first mismatch; later fields keep their values.
  const char* p = slash + 1;
  long long v;
  if (scan_number(p, false, &v)) {
    *last_read = clamp_int(v);
    if (*p == '/' && (++p, scan_number(p, true, &v))) {
      remembered->date = static_cast<uint16_t>(v);
      if (*p == '/' && (++p, scan_number(p, true, &v))) remembered->time = static_cast<uint16_t>(v);
    }
  }
  if (!starts_with_nocase(line, mailbox_file_name(mailbox_arg))) *last_read = -1;
}

Outcome write_resume_state(const std::string& resume_path, const std::string& mailbox_arg,
                           int last_read, os::DosStamp stamp) {
  os::FileReplacement file;
  // Said on standard error after the terminal is restored (see main).
  const auto failed = [&] { return Outcome::failed(stream_message(2, "", resume_path, errno)); };
  if (!file.begin(resume_path)) return failed();
  char numbers[64];
  snprintf(numbers, sizeof numbers, "/%d/%x/%x\n", last_read, static_cast<unsigned>(stamp.date),
           static_cast<unsigned>(stamp.time));
  file.out().puts(mailbox_file_name(mailbox_arg));
  file.out().puts(numbers);
  return file.commit() ? Outcome() : failed();
}

bool is_tracked_mailbox(const std::string& mailbox_arg, const std::string& dat_update_file) {
  const char* dat = dat_update_file.c_str();
  if (dat_update_file.empty()) return true;
  const bool dat_has_dir = sjis_strchr(dat, '/') != nullptr;
  if (!dat_has_dir && !sjis_strchr(dat, '*') && !sjis_strchr(dat, '?') &&
      !sjis_strchr(mailbox_arg.c_str(), '/') && equals_nocase(dat_update_file, mailbox_arg)) {
    return true;
  }
  const std::string abs = os::absolute_path(mailbox_arg);
  if (abs.empty()) return false;
  const char* abs_slash = sjis_strrchr(abs.c_str(), '/');
  const std::string abs_dir =
      abs_slash ? abs.substr(0, abs_slash - abs.c_str() + 1) : std::string();
  const std::string abs_name = abs_slash ? abs_slash + 1 : abs;
  std::string pattern;
  if (dat_has_dir) {
    if (equals_nocase(abs, dat_update_file)) return true;
    const std::string dat_dir(dat, sjis_strrchr(dat, '/') - dat);
    if (!starts_with_nocase(abs.c_str(), dat_dir.c_str())) return false;
    pattern = dat_update_file;
  } else {
    pattern = abs_dir + dat_update_file;
  }
  for (const std::string& name : os::find_files(pattern)) {
    if (equals_nocase(name, abs_name)) return true;
  }
  return false;
}

bool dos_stamp_later(os::DosStamp a, os::DosStamp b) {
  if (a.date != b.date) return a.date > b.date;
  return a.time > b.time;
}

}  // namespace rikkan
