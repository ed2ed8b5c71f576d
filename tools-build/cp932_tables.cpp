// Build-time host program: writes the CP932 tables of the program as C++
// source, made from the system's iconv, so that the running program never
// needs iconv (or a free file descriptor) to show Japanese text.
//
// The output, included inside a namespace that declares
// struct SjisOf { uint16_t code_point; uint16_t code; }, defines:
//   kSingle[256]         the UTF-8 form of each single byte,
//   kPairs[60][189]      the UTF-8 form of each lead (0x81-0x9F, 0xE0-0xFC)
//                        and trail (0x40-0xFC) byte pair,
//   kToSjis[]            {code point, CP932 code} for every code point of the
//                        Basic Multilingual Plane that iconv converts.
// A UTF-8 form is packed as length << 24 | its bytes; 0 when the code has no
// character that may be shown (a control byte, the private use area).
//
// Usage: cp932_tables OUTPUT
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "text/text.h"

namespace {

using rikkan::utf8_encode;
using rikkan::utf8_first;

bool convert(iconv_t cd, const std::string& in, std::string* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buffer[16];
  char* dst = buffer;
  size_t room = sizeof buffer;
  if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
  out->assign(buffer, dst);
  return true;
}

// The packed UTF-8 form of code, or 0 when it may not be shown.
uint32_t packed_form(iconv_t to_utf8, const std::string& code) {
  std::string utf8;
  if (!convert(to_utf8, code, &utf8) || utf8.empty() || utf8.size() > 3) return 0;
  const uint8_t first = static_cast<uint8_t>(code[0]);
  if (code.size() == 1 && (first < 0x20 || first == 0x7F)) return 0;
  const uint32_t cp = utf8_first(utf8);
  if (cp >= 0xE000 && cp <= 0xF8FF) return 0;
  uint32_t packed = static_cast<uint32_t>(utf8.size()) << 24;
  for (size_t i = 0; i < utf8.size(); ++i) {
    packed |= static_cast<uint32_t>(static_cast<uint8_t>(utf8[i])) << (16 - 8 * i);
  }
  return packed;
}

bool is_lead(int b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: cp932_tables OUTPUT\n";
    return 2;
  }
  iconv_t to_utf8 = iconv_open("UTF-8", "CP932");
  iconv_t to_sjis = iconv_open("CP932", "UTF-8");
  if (to_utf8 == reinterpret_cast<iconv_t>(-1) || to_sjis == reinterpret_cast<iconv_t>(-1)) {
    std::cerr << "cp932_tables: iconv has no CP932\n";
    return 1;
  }
  const std::string path = argv[1];
  const std::string temp = path + ".new";
  std::ofstream out(temp, std::ios::binary);
  char hex[32];
  out << "// Made by cp932_tables from iconv at build time.\n"
         "const uint32_t kSingle[256] = {\n";
  for (int b = 0; b < 256; ++b) {
    std::snprintf(hex, sizeof hex, "0x%x,",
                  packed_form(to_utf8, std::string(1, static_cast<char>(b))));
    out << hex << (b % 8 == 7 ? "\n" : " ");
  }
  out << "};\n\nconst uint32_t kPairs[60][189] = {\n";
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!is_lead(lead)) continue;
    out << "{";
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      std::snprintf(hex, sizeof hex, "0x%x,", packed_form(to_utf8, pair));
      out << hex << ((trail - 0x40) % 8 == 7 ? "\n" : " ");
    }
    out << "},\n";
  }
  out << "};\n\nconst SjisOf kToSjis[] = {\n";
  int count = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string code;
    if (!convert(to_sjis, utf8_encode(cp), &code) || code.empty() || code.size() > 2) continue;
    const unsigned value =
        code.size() == 1 ? static_cast<uint8_t>(code[0])
                         : (static_cast<uint8_t>(code[0]) << 8 | static_cast<uint8_t>(code[1]));
    std::snprintf(hex, sizeof hex, "{0x%x,0x%x},", static_cast<unsigned>(cp), value);
    out << hex << (++count % 6 == 0 ? "\n" : " ");
  }
  out << "\n};\n";
  out.close();
  iconv_close(to_utf8);
  iconv_close(to_sjis);
  if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::cerr << "cp932_tables: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
