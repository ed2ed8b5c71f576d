/*
 * Gives the fuzz targets their input parts, their scratch files and simple reference versions of
 * the text reading and replacing they test. A target usually cuts its input into parts, puts a
 * part into the scratch directory, lets the program work on it and compares what comes out with a
 * result computed in memory. The scratch directory and the mailbox reader live for the whole
 * process and are shared by its runs, so each run overwrites the files of the one before. DosModel
 * carries the read position through the article helpers, which take raw offsets, with CRs counted.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace rikkan::fuzz {

namespace {

// Called by nftw for each entry; remove() takes files and empty directories alike, and a result
// other than 0 stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rikkan-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    path = buf.data();
  }
  // FTW_DEPTH gives a directory after its contents, since remove() fails on one that is not empty.
  // FTW_PHYS keeps the walk from following symbolic links out of the directory.
  ~ScratchDir() { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
};

}  // namespace

void fail(const char* file, int line, const std::string& what) {
  fprintf(stderr, "\n*** property failed at %s:%d: %s\n", file, line, what.c_str());
  // abort() runs no destructors of static objects, so the scratch directory stays behind after a
  // failure.
  abort();
}

const std::string& scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}

std::string scratch_file(const std::string& name) {
  return scratch_dir() + "/" + name;
}

// Each call opens the same reader anew, so a reference kept from an earlier call then reads the
// new mailbox.
os::TextReader& open_scratch_mailbox(const std::string& bytes, ArticleIndex& index) {
  static os::TextReader mailbox;
  const std::string path = scratch_file("MAIL.TXT");
  put_file(path, bytes);
  FUZZ_CHECK(mailbox.open(path), "open");
  scan_article_index(mailbox.fd(), kDefaultDelimiter, index, 4096);
  return mailbox;
}

// A CR already there is not noticed: CR LF becomes CR CR LF.
std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void put_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0, "cannot create " + path);
  size_t done = 0;
  // write() may take fewer bytes than asked, so the rest is offered again until all are written.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0, "cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// A file that cannot be opened gives the same empty string as an empty file, and a read error ends
// the text early without a sign.
std::string get_file(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

// max counts bytes of the input, not characters of the result. The backslash is escaped too, so
// that a shown escape cannot be mistaken for text.
std::string escaped(const std::string& bytes, size_t max) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  if (bytes.size() > max) out += "...";
  return out;
}

// Each group of three bytes fills 24 bits, cut into four 6-bit digits; missing bytes count as zero
// and show as '='. Ma gives 0x4D6100, the digits 19, 22 and 4, and so TWE=.
std::string encode_base64(const std::string& bytes, size_t line_bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    // With line_bytes 57 the group at 54 ends a line of 76 characters. A short last group counts
    // as a full three here.
    if (line_bytes > 0 && (i + 3) % line_bytes == 0) out += '\n';
  }
  return out;
}

std::string clean_sjis(const std::string& s, bool (*keep_single)(uint8_t)) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    // A lead byte without a valid trail goes to keep_single like a single byte, and the byte after
    // it is then judged on its own.
    if (is_sjis_lead_byte(b) && i + 1 < s.size() &&
        is_sjis_trail_byte(static_cast<uint8_t>(s[i + 1]))) {
      out.append(s, i, 2);
      ++i;
    } else if (keep_single(b)) {
      out += s[i];
    }
  }
  return out;
}

int64_t article_end(const std::string& bytes, int64_t offset, uint8_t dlmt) {
  DosModel in(bytes);
  in.seek(offset);
  // After offset 0 the article follows a complete delimiter line, so an empty line may end its
  // header at once; at offset 0 it may not.
  bool header = true, complete = offset != 0;
  for (;;) {
    const int64_t at = in.tell();
    const std::string piece = in.read_piece(kPieceMax);
    if (piece.empty()) return INT64_MAX;
    if (header) {
      // A line feed alone can also be the rest of a header line of exactly kPieceMax bytes;
      // complete tells that from an empty line.
      if (piece == "\n" && complete) header = false;
    } else if (piece.size() == 2 && static_cast<uint8_t>(piece[0]) == dlmt && piece[1] == '\n') {
      return at;
    }
    complete = piece.back() == '\n';
  }
}

std::string read_article_piece(DosModel& in, const std::string& bytes, size_t max, int64_t end) {
  const int64_t start = in.tell();
  if (start >= end) {
    // Takes the delimiter line, so that the model then stands at the next article.
    in.read_piece(kPieceMax);
    return "";
  }
  std::string piece = in.read_piece(max);
  if (in.tell() > end) {
    size_t text = 0;
    // The piece is read again with the number of bytes before end that are not CRs as its limit:
    // for a, b, CR, c up to end that is 3, giving abc. The seek also clears an end of file met by
    // the first read.
    for (int64_t p = start; p < end; ++p) text += bytes[static_cast<size_t>(p)] != '\r';
    in.seek(start);
    piece = in.read_piece(text);
  }
  return piece;
}

// With max 2, ab CR LF gives ab and leaves the CR for the next call, which skips it and gives the
// line feed. The end-of-file byte is not passed, and the end holds until a seek.
std::string DosModel::read_piece(size_t max) {
  std::string piece;
  while (piece.size() < max && !eof_) {
    if (pos_ >= static_cast<int64_t>(bytes_.size())) {
      eof_ = true;
      break;
    }
    const char b = bytes_[pos_];
    if (b == os::kDosEof) {
      eof_ = true;
      break;
    }
    if (b == '\r') {
      ++pos_;
      continue;
    }
    piece += b;
    last_ = pos_++;
    if (b == '\n') break;
  }
  if (piece.empty()) last_ = -1;
  return piece;
}

int DosModel::get_byte() {
  while (!eof_ && pos_ < static_cast<int64_t>(bytes_.size())) {
    const uint8_t b = static_cast<uint8_t>(bytes_[pos_]);
    if (b == '\r') {
      ++pos_;
      continue;
    }
    if (b == os::kDosEof) break;
    // The position of the byte itself, behind any CRs skipped, is what unget_byte goes back to.
    last_ = pos_++;
    return b;
  }
  eof_ = true;
  last_ = -1;
  return -1;
}

// Only one step back is possible, as seek clears last_. After the end there is nothing to put back
// and the end stays.
void DosModel::unget_byte() {
  if (last_ >= 0) seek(last_);
}

std::string dos_text(const std::string& raw, size_t from) {
  std::string text;
  for (size_t i = from; i < raw.size() && raw[i] != os::kDosEof; ++i) {
    if (raw[i] != '\r') text += raw[i];
  }
  return text;
}

int reference_replace(std::string& b, size_t cap, const std::string& pat, const std::string& rep) {
  int64_t length = static_cast<int64_t>(b.size());
  const int64_t d = static_cast<int64_t>(rep.size()) - static_cast<int64_t>(pat.size());
  // cap includes the terminating NUL. This check comes before the search, so a text without pat is
  // refused too when one replacement would not fit.
  if (length + d + 1 > static_cast<int64_t>(cap)) return -1;
  std::string work = b;
  int count = 0;
  size_t pos = 0;
  while (pos < work.size()) {
    const size_t at = work.find(pat, pos);
    if (at == std::string::npos) break;
    const std::string tail = work.substr(at + pat.size());
    length += d;
    // With cap 10, replacing $N by abcde in $N$N passes the first time (7 + 1) and fails the
    // second (10 + 1): the result is -1 and b keeps its old text.
    if (length + 1 > static_cast<int64_t>(cap)) {
      count = -1;
      break;
    }
    work = work.substr(0, at) + rep;
    ++count;
    if (tail.empty()) break;
    work += tail;
    // The search goes on behind the inserted text, so a pat inside rep is not replaced again.
    pos = at + rep.size();
  }
  if (count > 0) b = work;
  return count;
}

void check_screen_pairs(const Console& con, int first_row, int last_row) {
  const Screen& s = con.screen();
  for (int y = first_row; y <= last_row; ++y) {
    for (int x = 1; x <= kScreenCols; ++x) {
      const Cell& c = s.at(x, y);
      if (c.kind == CellKind::kLead) {
        // The column is tested first, so a lead cell in the last column fails without a look past
        // the row.
        FUZZ_CHECK(x < kScreenCols && s.at(x + 1, y).kind == CellKind::kTrail,
                   "lead cell without its trail at row " + std::to_string(y) + " column " +
                       std::to_string(x));
      } else if (c.kind == CellKind::kTrail) {
        FUZZ_CHECK(x > 1 && s.at(x - 1, y).kind == CellKind::kLead,
                   "trail cell without its lead at row " + std::to_string(y) + " column " +
                       std::to_string(x));
      }
    }
  }
}

std::string row_bytes(const Console& con, int y) {
  std::string row;
  for (int x = 1; x <= kScreenCols; ++x) row += static_cast<char>(con.screen().at(x, y).byte);
  return row;
}

// ctx is declared last in Run because it is built from the settings, paths and console before it.
Run::Run()
    : paths(make_paths(scratch_dir() + "/")),
      ctx{settings, paths, con, make_delimiter_line(settings.r_dlmt)} {
  paths.temp_path = scratch_file(kTempFileName);
}

std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t max_parts) {
  std::vector<std::string> parts;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string sep = kPartSeparator;
  size_t start = 0;
  // One place is kept for the rest: with max_parts 3, four separated pieces give the first, the
  // second, and the last two with their separator.
  while (parts.size() + 1 < max_parts) {
    size_t at = in.find(sep, start);
    if (at == std::string::npos) break;
    parts.push_back(in.substr(start, at - start));
    start = at + sep.size();
  }
  parts.push_back(in.substr(start));
  // Callers may use every index below max_parts without asking for the size.
  parts.resize(max_parts);
  return parts;
}

}  // namespace rikkan::fuzz
