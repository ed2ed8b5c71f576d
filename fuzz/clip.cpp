// The clip command (key P) against a reference written from the filter's
// definition over the in-memory reader: without a list every "Received: "
// field goes with its continuation lines; with a list the first matching
// entry decides and the last entry decides for the rest; the empty line and
// the body are copied unchanged. The file afterwards is the old file, a line
// feed when its last line lacked one, the delimiter line and the clip, in DOS
// text; a numbered name gets a file of its own.
//
// Input: the mailbox, the CLIPHEADER entries one a line, the old clip file,
// and an options byte (bit 0: numbered name, bit 1: the clip file exists,
// bits 2..7: which article), after kPartSeparator.
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "fuzz_support.h"
#include "text/text.h"
#include "tools/tools.h"

using namespace rikkan;

namespace {

bool starts_nocase(const std::string& piece, const std::string& prefix) {
  return starts_with_nocase(piece.c_str(), prefix.c_str());
}

bool complete(const std::string& piece) {
  return !piece.empty() && piece.back() == '\n';
}

struct Filter {
  fuzz::DosModel& in;
  std::string& out;
  const std::string& bytes;
  int64_t end;  // where the article ends

  // A field from its first piece on; returns its last piece (empty at the end).
  std::string field(bool copy, std::string piece) {
    for (;;) {
      const int next = in.get_byte();
      if (next >= 0) in.unget_byte();
      const bool goes_on = next == ' ' || next == '\t' || !complete(piece);
      if (copy) out += piece;
      if (!goes_on) return piece;
      piece = fuzz::read_article_piece(in, bytes, kPieceMax, end);
      if (piece.empty()) return piece;
    }
  }
};

std::string reference_clip(const std::string& bytes, int64_t offset, uint8_t dlmt,
                           const std::vector<std::string>& list) {
  fuzz::DosModel in(bytes);
  std::string out;
  Filter f{in, out, bytes, fuzz::article_end(bytes, offset, dlmt)};
  in.seek(offset);
  // Only a piece that begins a line can begin a field.
  bool header = true, previous_complete = false, at_line_start = true;
  for (;;) {
    std::string piece = fuzz::read_article_piece(in, bytes, kPieceMax, f.end);
    if (piece.empty()) break;
    if (!header) {
      out += piece;
      continue;
    }
    const bool header_end = piece[0] == '\n' && previous_complete;
    if (list.empty()) {
      if (at_line_start && starts_nocase(piece, "Received: ")) {
        piece = f.field(false, piece);
      } else {
        out += piece;
        if (header_end) header = false;
      }
    } else if (header_end) {
      out += piece;
      header = false;
    } else {
      bool decided = false;
      for (const std::string& entry : list) {
        if (entry[0] == '!' ? starts_nocase(piece, entry.substr(1)) : starts_nocase(piece, entry)) {
          piece = f.field(entry[0] != '!', piece);
          decided = true;
          break;
        }
      }
      // No entry matched: the last one decides, for the whole field (its
      // continuation lines and the rest of a long line go with it).
      if (!decided) piece = f.field(list.back()[0] == '!', piece);
    }
    previous_complete = at_line_start = complete(piece);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::split_parts(data, size, 4);
  const std::string& bytes = parts[0];
  const uint8_t options = parts[3].empty() ? 0 : static_cast<uint8_t>(parts[3][0]);
  const bool numbered = options & 1;
  const bool exists = options & 2;

  fuzz::Run run;
  run.con.scr_fkey_line(0);
  // Entries as the configuration gives them: kept ones before excluded ones.
  std::vector<std::string> kept, excluded;
  for (size_t at = 0; at < parts[1].size() && kept.size() + excluded.size() < kMaxClipHeaders;) {
    size_t lf = parts[1].find('\n', at);
    if (lf == std::string::npos) lf = parts[1].size();
    std::string entry = parts[1].substr(at, lf - at);
    entry = entry.substr(0, strnlen(entry.c_str(), entry.size()));
    if (!entry.empty()) (entry[0] == '!' ? excluded : kept).push_back(entry);
    at = lf + 1;
  }
  run.settings.clip_headers = kept;
  run.settings.clip_headers.insert(run.settings.clip_headers.end(), excluded.begin(),
                                   excluded.end());

  // One index for the process: a scan truncates it and keeps its blocks, so
  // no run pays for allocating them.
  static ArticleIndex index;
  os::TextReader& mailbox = fuzz::open_scratch_mailbox(bytes, index);
  const int64_t article = (options >> 2) % index.size();

  const std::string plain = fuzz::scratch_file("CLIP.TXT");
  const std::string first_numbered = fuzz::scratch_file("CLIP.000");
  const std::string second_numbered = fuzz::scratch_file("CLIP.001");
  unlink(plain.c_str());
  unlink(first_numbered.c_str());
  unlink(second_numbered.c_str());
  const std::string& old_file = parts[2];
  if (exists) fuzz::put_file(numbered ? first_numbered : plain, old_file);

  run.keys.type(kKeySpace);
  int result = -1;
  try {
    result = clip_command(run.ctx, mailbox, index[article],
                          numbered ? fuzz::scratch_file("CLIP.*") : plain);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(false, "the clip asked for more than one key");
  }
  FUZZ_CHECK(result == 0, "clip failed");
  FUZZ_CHECK(run.keys.keys_left() == 0, "no confirmation");

  const std::string delimiter(run.ctx.delimiter.text, 2);
  const std::string clip = fuzz::crlf(reference_clip(
      bytes, index[article], static_cast<uint8_t>(delimiter[0]), run.settings.clip_headers));
  std::string want;
  std::string got;
  if (numbered) {
    got = fuzz::get_file(exists ? second_numbered : first_numbered);
    want = clip;
    if (exists) {
      FUZZ_CHECK(fuzz::get_file(first_numbered) == old_file, "numbered clip changed another file");
    }
  } else {
    got = fuzz::get_file(plain);
    if (exists) {
      // A final DOS end-of-file byte is taken off, so that readers see the clip.
      want = old_file;
      if (!want.empty() && want.back() == os::kDosEof) want.pop_back();
      if (!want.empty() && want.back() != '\n') want += "\r\n";
      want += fuzz::crlf(delimiter);
    }
    want += clip;
  }
  FUZZ_CHECK(got == want,
             "clip file \"" + fuzz::escaped(got) + "\", reference \"" + fuzz::escaped(want) + "\"");
  return 0;
}
