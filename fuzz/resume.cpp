// RIKKAN.DAT: the record read back against sscanf's "%d/%x/%x" (where the
// numbers are short enough for sscanf to be defined) and the name test; a
// record written for a mailbox reads back as written, whole, in DOS text.
// Also the wildcard match of DAT_UPDATE_FILE against fnmatch, and the
// absolute form of the mailbox argument.
//
// Input: the record, the mailbox argument, a wildcard pattern and a name,
// after kPartSeparator.
#include <fnmatch.h>

#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;

namespace {

std::string cstr(const std::string& s) {
  return s.substr(0, strnlen(s.c_str(), s.size()));
}

// sscanf is defined only for numbers that fit, and glibc takes a "0x" without
// a hex digit after it in a way of its own.
bool sscanf_defined(const std::string& s) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    run = isxdigit(static_cast<unsigned char>(s[i])) ? run + 1 : 0;
    if (run > 7) return false;
    if ((s[i] == 'x' || s[i] == 'X') && i > 0 && s[i - 1] == '0') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::split_parts(data, size, 4);
  const std::string& record = parts[0];
  const std::string arg = cstr(parts[1]);
  const std::string path = fuzz::scratch_file(kResumeFileName);
  fuzz::put_file(path, record);

  int last_read = 12345;
  os::DosStamp stamp{0x1111, 0x2222};
  read_resume_state(path, arg, &last_read, &stamp);

  // The reference: the whole first line, its line feed removed.
  fuzz::DosModel model(record);
  std::string line = cstr(model.read_piece(record.size() + 1));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const char* slash = sjis_strchr(line.c_str(), '/');
  const char* sep = sjis_strrchr(arg.c_str(), '/');
  const std::string name = sep ? sep + 1 : arg;
  if (line.empty() || slash == nullptr || slash[1] == '\0') {
    FUZZ_CHECK(last_read == -1, "no record, but last_read " + std::to_string(last_read));
    FUZZ_CHECK(stamp.date == 0x1111 && stamp.time == 0x2222, "stamp changed without a record");
  } else if (sscanf_defined(slash + 1)) {
    int want_last = 12345;
    unsigned want_date = 0x1111, want_time = 0x2222;
    sscanf(slash + 1, "%d/%x/%x", &want_last, &want_date, &want_time);
    if (!starts_with_nocase(line.c_str(), name.c_str())) want_last = -1;
    FUZZ_CHECK(last_read == want_last,
               "last_read " + std::to_string(last_read) + ", sscanf " + std::to_string(want_last));
    FUZZ_CHECK(stamp.date == static_cast<uint16_t>(want_date) &&
                   stamp.time == static_cast<uint16_t>(want_time),
               "stamp differs from sscanf");
  }

  // Written, then read back.
  bool plain_name = !name.empty();
  for (char c : name) plain_name = plain_name && c != '\n' && c != '\r' && c != os::kDosEof;
  if (plain_name) {
    const int written = static_cast<int>(size) - 500;
    const os::DosStamp now{static_cast<uint16_t>(size * 7), static_cast<uint16_t>(size * 13)};
    FUZZ_CHECK(write_resume_state(path, arg, written, now).ok(), "write failed");
    char want[200];
    snprintf(want, sizeof want, "/%d/%x/%x\r\n", written, now.date, now.time);
    FUZZ_CHECK(fuzz::get_file(path) == name + want,
               "record written \"" + fuzz::escaped(fuzz::get_file(path)) + "\"");
    int back = 0;
    os::DosStamp back_stamp;
    read_resume_state(path, arg, &back, &back_stamp);
    FUZZ_CHECK(back == written && back_stamp.date == now.date && back_stamp.time == now.time,
               "record does not read back");
  }

  // The absolute form of the mailbox argument: rooted, without empty, "." or
  // ".." elements, and its own absolute form.
  const std::string abs = os::absolute_path(arg);
  if (!abs.empty()) {
    const std::string what = "absolute path \"" + fuzz::escaped(abs) + "\"";
    FUZZ_CHECK(abs[0] == '/', what + " not rooted");
    FUZZ_CHECK(abs == "/" || abs.back() != '/', what + " ends in a slash");
    const std::string padded = abs == "/" ? abs : abs + "/";
    for (const char* bad : {"//", "/./", "/../"}) {
      FUZZ_CHECK(padded.find(bad) == std::string::npos, what + " holds " + bad);
    }
    FUZZ_CHECK(os::absolute_path(abs) == abs, what + " changes when made absolute again");
  }

  // Wildcards as the shell has them ('*' and '?'), ASCII letter case ignored.
  const std::string pattern = cstr(parts[2]);
  const std::string file = cstr(parts[3]);
  if (pattern.find_first_of("[]\\") == std::string::npos && file.find('/') == std::string::npos &&
      pattern.find('/') == std::string::npos) {
    const bool want = fnmatch(pattern.c_str(), file.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
    FUZZ_CHECK(os::wildcard_match_nocase(pattern.c_str(), file.c_str()) == want,
               "wildcard \"" + fuzz::escaped(pattern) + "\" on \"" + fuzz::escaped(file) +
                   "\": fnmatch says " + (want ? "match" : "no match"));
  }
  return 0;
}
