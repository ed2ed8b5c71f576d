// Helpers shared by the fuzz targets: a scratch directory for targets that
// read files, a plain in-memory model of the DOS text reader to check the
// program's readers against, a whole run's state on the headless console, and
// checks that abort (so that libFuzzer keeps the input) when a property fails.
#ifndef RIKKAN_FUZZ_FUZZ_SUPPORT_H
#define RIKKAN_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "mailbox/mailbox.h"
#include "screen/screen.h"

namespace rikkan::fuzz {

// Prints what failed and aborts.
[[noreturn]] void fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                                   \
  do {                                                           \
    if (!(cond)) ::rikkan::fuzz::fail(__FILE__, __LINE__, what); \
  } while (0)

// One directory for this process, made on first use and reused by every run;
// removed when the process exits normally.
const std::string& scratch_dir();
// scratch_dir() + "/" + name
std::string scratch_file(const std::string& name);
void put_file(const std::string& path, const std::string& bytes);
std::string get_file(const std::string& path);
// Writes bytes as the scratch mailbox MAIL.TXT, opens it and indexes it with
// the default delimiter. The reader is one for the process, so that open()
// reuses its buffer from run to run.
os::TextReader& open_scratch_mailbox(const std::string& bytes, ArticleIndex& index);
// Unix text to DOS text: every LF becomes CR LF.
std::string crlf(const std::string& s);
// Bytes shown as C escapes, for failure messages.
std::string escaped(const std::string& bytes, size_t max = 200);

// The base64 of bytes, unbroken, or with a line feed after every line_bytes
// (a multiple of 3) of them.
std::string encode_base64(const std::string& bytes, size_t line_bytes = 0);
// The well-formed Shift-JIS of s: its whole double-byte characters and the
// single bytes keep_single takes; every other byte dropped.
std::string clean_sjis(const std::string& s, bool (*keep_single)(uint8_t));

// The DOS text reader as a few plain lines over bytes in memory: CRs dropped
// (only while the piece still has room), 0x1A or the end of the bytes ending
// the file, a piece stopping after a line feed or at max bytes.
class DosModel {
 public:
  explicit DosModel(const std::string& bytes) : bytes_(bytes) {}
  // The piece as read_piece gives it; empty at the end.
  std::string read_piece(size_t max);
  int get_byte();
  void unget_byte();
  void seek(int64_t raw) {
    pos_ = raw;
    last_ = -1;
    eof_ = false;
  }
  int64_t tell() const { return pos_; }

 private:
  const std::string& bytes_;
  int64_t pos_ = 0;
  int64_t last_ = -1;
  bool eof_ = false;
};

// Where the article at offset ends by the index's rule (pieces of kPieceMax
// bytes; a delimiter line ends only a body): the raw position at which that
// delimiter line begins, or INT64_MAX when the text ends first.
int64_t article_end(const std::string& bytes, int64_t offset, uint8_t dlmt);
// The next piece of in as the article reader gives it with the article's end
// at end: a piece that would run past it is cut there, and at end the
// delimiter line is taken and nothing is given.
std::string read_article_piece(DosModel& in, const std::string& bytes, size_t max, int64_t end);

// The text a DOS reader sees in raw bytes from offset on: CRs dropped, up to
// the first 0x1A.
std::string dos_text(const std::string& raw, size_t from = 0);

// str_replace_all as its definition walks it: a working copy, the tail saved
// and appended after each replacement, the length checked at every step.
int reference_replace(std::string& b, size_t cap, const std::string& pat, const std::string& rep);

// Every lead cell is followed on its row by a trail cell and
// every trail cell follows a lead cell: a character is never shown in half.
// Rows first_row to last_row only, when given.
void check_screen_pairs(const Console& con, int first_row = 1, int last_row = kScreenRows);
// Row y of the screen as the bytes of its cells (trailing spaces kept).
std::string row_bytes(const Console& con, int y);

// A whole run's state: default settings, the paths in the scratch directory,
// a headless console. Settings may be changed before use; call refresh()
// after changing r_dlmt.
struct Run {
  Run();
  void refresh() { ctx.delimiter = make_delimiter_line(settings.r_dlmt); }
  Settings settings;
  Paths paths;
  HeadlessBackend keys;
  Console con{keys};
  Context ctx;
};

// The input cut into at most max_parts parts at each kPartSeparator (three
// 0xFE bytes: no Shift-JIS text holds 0xFE); the last part keeps the rest.
// Missing parts are empty.
constexpr const char* kPartSeparator = "\xFE\xFE\xFE";
std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t max_parts);

}  // namespace rikkan::fuzz

#endif
