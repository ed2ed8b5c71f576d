// RIKKAN.DEF with its template bodies and macros. An accepted file gives
// settings within their limits; a refused one says why. Each template body is
// written as the file holds it, up to its '>' line, with the macros of each
// line replaced in their fixed order, all or nothing, as the reference does.
//
// Input: the file, then up to five reply values (name, address, message id,
// date, subject) after kPartSeparator; a value whose part is empty is absent.
#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "compose/compose.h"
#include "fuzz_support.h"
#include "text/text.h"

using namespace rikkan;

namespace {

// The first byte of a part only marks the value as present and is dropped, so a one-byte part
// gives an empty value, which is not the same as an absent one. The value stops at the first NUL.
std::optional<std::string> value_of(const std::string& part) {
  if (part.empty()) return std::nullopt;
  return part.substr(1, strnlen(part.c_str() + 1, part.size() - 1));
}

// Each macro works on the line the one before it left, so the order shows: with the name $S and
// the subject Hi, the line $N becomes $S and then Hi, while a $N inside the subject stays. An
// absent value leaves its macro in the text.
std::string reference_line(std::string line, const ReplyInfo& info) {
  const std::pair<const char*, const std::optional<std::string>*> macros[] = {
      {"$N", &info.name},
      {"$I", &info.address},
      {"$M", &info.message_id},
      {"$D", &info.date},
      {"$S", &info.subject}};
  for (const auto& [text, value] : macros) {
    if (*value && line.find(text) != std::string::npos) {
      // The result is not looked at: when the new text would not fit the buffer, the line stays as
      // it was and the next macro is tried.
      fuzz::reference_replace(line, kLineBufferSize, text, **value);
    }
  }
  return line;
}

// What write_template puts out for the body at offset.
std::string reference_body(const std::string& bytes, int64_t offset, const ReplyInfo& info) {
  fuzz::DosModel in(bytes);
  in.seek(offset);
  std::string out;
  for (;;) {
    const std::string piece = in.read_piece(kPieceMax);
    // The test is made on pieces, not lines: a line longer than kPieceMax goes on in a further
    // piece, and a '>' at the start of that one ends the body too.
    if (piece.empty() || piece[0] == '>') break;
    const std::string text = piece.substr(0, strnlen(piece.c_str(), piece.size()));
    // A NUL matters only when a '$' stands before it: then the rest of the piece is lost, its line
    // feed included. Without such a '$' the piece is copied whole, NUL and all.
    out += text.find('$') != std::string::npos ? reference_line(text, info) : piece;
  }
  return out;
}

}  // namespace

// libFuzzer calls this once, before the first input, so the change of directory holds for every
// run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // RIKKAN.DEF is looked for in the current directory first.
  if (chdir(fuzz::scratch_dir().c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::split_parts(data, size, 6);
  const std::string& bytes = parts[0];
  fuzz::put_file(kConfigFileName, bytes);

  HeadlessBackend keys;
  Console con(keys);
  con.scr_fkey_line(0);
  Settings s;
  const Outcome result = load_config(s, fuzz::scratch_dir() + "/", fuzz::scratch_dir() + "/");
  if (!result.ok()) {
    FUZZ_CHECK(result.kind() == Outcome::Kind::kFailed, "refused as nothing to do");
    show_outcome(con, result);
    // Bytes on stream 2 or a cursor away from column 1 of row 1 count as a sign that a message was
    // shown.
    FUZZ_CHECK(!keys.stream_output(2).empty() || con.cursor_x() != 1 || con.cursor_y() != 1,
               "refused without a message");
    return 0;
  }
  FUZZ_CHECK(s.tlines >= kMinTitleLines && s.tlines <= kMaxTitleLines, "TLINES out of range");
  FUZZ_CHECK(s.s_dlmt >= 1 && s.s_dlmt <= 255, "S_DLMT out of range");
  FUZZ_CHECK(s.r_dlmt >= 1 && s.r_dlmt <= 255, "R_DLMT out of range");
  FUZZ_CHECK(s.clip_headers.size() <= kMaxClipHeaders, "too many CLIPHEADER entries");
  bool exclusion = false;
  for (const std::string& h : s.clip_headers) {
    FUZZ_CHECK(!h.empty() && h.find('\n') == std::string::npos, "CLIPHEADER entry");
    // Once an exclusion is seen, each later entry must be one as well: From:, !Path:, !Received:
    // passes, and !Path:, From: fails at its second entry.
    FUZZ_CHECK(!exclusion || h[0] == '!', "a kept header after an exclusion was accepted");
    exclusion = exclusion || h[0] == '!';
  }
  for (const std::string* t :
       {&s.editor, &s.decoder, &s.upfile, &s.clipfile1, &s.clipfile2, &s.dat_update_file}) {
    FUZZ_CHECK(t->find('\n') == std::string::npos, "setting holds a line feed");
  }
  for (const std::string& line : s.extra_headers) {
    FUZZ_CHECK(line.size() <= kConfigPieceMax, "extra header line too long");
  }
  for (const std::string& line : s.signature_lines) {
    FUZZ_CHECK(line.size() <= kConfigPieceMax, "signature line too long");
  }
  // The counts are checked before check_templates uses them as loop bounds into the tables.
  FUZZ_CHECK(s.new_template_count >= 0 && s.new_template_count <= 3, "new template count");
  FUZZ_CHECK(s.reply_template_count >= 0 && s.reply_template_count <= 3, "reply template count");

  ReplyInfo info;
  info.name = value_of(parts[1]);
  info.address = value_of(parts[2]);
  info.message_id = value_of(parts[3]);
  info.date = value_of(parts[4]);
  info.subject = value_of(parts[5]);
  const std::string out_path = fuzz::scratch_file("OUT.TXT");
  // Both sides start at the same raw offset, write_template in the file at s.config_path and
  // reference_body in bytes. An offset equal to the file's size is allowed and stands for an empty
  // body.
  auto check_templates = [&](const std::array<TemplateEntry, kMaxTemplates>& table, int count) {
    for (int i = 0; i < count; ++i) {
      const TemplateEntry& e = table[i];
      FUZZ_CHECK(e.name.size() <= kTemplateNameMax && e.name.find('\n') == std::string::npos,
                 "template name");
      FUZZ_CHECK(e.body_offset >= 0 && e.body_offset <= static_cast<int64_t>(bytes.size()),
                 "template body offset");
      os::TextWriter out;
      const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      FUZZ_CHECK(fd >= 0, "create output");
      out.attach(fd, false);
      write_template(out, s.config_path, e.body_offset, info);
      // The writer is closed before the file is read back, and a failed write is reported here,
      // not as a wrong body.
      FUZZ_CHECK(out.close(), "write output");
      const std::string got = fuzz::get_file(out_path);
      const std::string want = reference_body(bytes, e.body_offset, info);
      FUZZ_CHECK(got == want, "template " + std::to_string(i) + " body \"" + fuzz::escaped(got) +
                                  "\", reference \"" + fuzz::escaped(want) + "\"");
    }
  };
  check_templates(s.new_templates, s.new_template_count);
  check_templates(s.reply_templates, s.reply_template_count);
  return 0;
}
