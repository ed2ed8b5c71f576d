// Header lines of the mailbox's articles: the bare address of a From or
// Reply-To line.

#include <algorithm>
#include <cstring>

#include "mailbox/mailbox.h"
#include "text/text.h"

namespace rikkan {

namespace {

const char* skip_white(const char* p) {
  while (*p != '\0' && is_white(static_cast<uint8_t>(*p))) ++p;
  return p;
}

const char* skip_non_white(const char* p) {
  while (*p != '\0' && !is_white(static_cast<uint8_t>(*p))) ++p;
  return p;
}

}  // namespace

std::string extract_address(const char* line, size_t name_len) {
  if (const char* open = sjis_strchr(line, '<')) {
    const char* start = open + 1;
    const char* close = sjis_strrchr(line, '>');
    // Without a '>' behind it the address runs to the next white space.
    if (close == nullptr || close < start) close = skip_non_white(start);
    return std::string(start, close);
  }
  const char* start = line + std::min(name_len, std::strlen(line));
  start = skip_white(start);
  return std::string(start, skip_non_white(start));
}

}  // namespace rikkan
