// The base of one run: its paths and command line, the mailbox file's
// article index, the header addresses of an article, and the resume record.
//
// The mailbox is Shift-JIS DOS text in which articles follow one another, each
// ended by a delimiter line (the r_dlmt byte and a line feed); the last one may
// end at the end of the file. The ArticleIndex holds the raw byte offset at
// which each article begins (entry 0 is 0). RIKKAN.DAT holds one line,
// "name/last_read/date/time", that tells which articles are new next time.
//
// A Unix mbox is read too (MailboxFormat). Every reader of an article's text
// goes through ArticleReader, which ends the article where the index scan
// does.
//
// Files: paths.cpp (paths, command line), index.cpp (delimiter line, index,
// the scan in parts), index_cache.cpp (the index kept between runs), mbox.cpp
// (the index of an mbox), block_scan.h (the block reading and the scan in two
// halves that both index scans share), article.cpp (the article reader, the format, a
// mailbox that changed), article_bytes.cpp (an article whole, for the MIME
// decoder), header.cpp (the end of a header, whole fields, addresses and
// names of From and Reply-To lines), resume.cpp (RIKKAN.DAT), search.cpp
// (the forward search through the articles, their decoded texts too).
//
// Uses: text, os, config. Nothing here draws: what went wrong comes back as
// an Outcome (os/outcome.h) that the commands above show.
#ifndef RIKKAN_MAILBOX_MAILBOX_H
#define RIKKAN_MAILBOX_MAILBOX_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "os/os.h"
#include "os/outcome.h"

namespace rikkan {

constexpr const char* kTempFileName = "_RIKKAN_.$$$";
constexpr const char* kAddressBookName = "ADDRESS.DAT";
constexpr const char* kResumeFileName = "RIKKAN.DAT";
constexpr size_t kPieceMax = 255;        // bytes of a mailbox / address book line piece
constexpr size_t kLineBufferSize = 256;  // kPieceMax and a terminator
constexpr int kNoResumeCount = 999;      // last_read when nothing is known: no new marks

// Paths of one run. program_dir ends in '/' (see find_program_dir).
struct Paths {
  std::string program_dir;
  std::string temp_dir;  // the temporary directory, ending in '/' (or empty)
  std::string temp_path;
  std::string address_book_path;
  std::string resume_path;
  // "path: reason" when the run's private directory could not be made.
  std::string temp_failure;
};

constexpr const char* kPrivateDirPrefix = "rikkan-";

// Builds the paths: temp_dir from TEMP, TMP or TMPDIR (first set and not
// empty), else program_dir; temp_path is "_RIKKAN_.$$$" in it.
Paths make_paths(const std::string& program_dir);
// Makes the run's private directory in temp_dir and moves temp_path into it;
// when it cannot be made, temp_failure says why.
void make_private_temp(Paths& paths, os::PrivateDirectory& dir);
// The error of every command whose temporary file could not be made.
constexpr const char* kTempCreateFailed = "テンポラリファイル作成に失敗しました！";
// Creates the temporary file empty (owner-only); failed with
// kTempCreateFailed and "path: reason" when it cannot be made.
Outcome create_temp_file(const Paths& paths, os::TextWriter& out);
// Appends '/' unless the path already ends in one.
void add_backslash(std::string& dir);
// Where the program directory was found, in the order they are tried.
enum class ProgramDirSource {
  kRikkanHome,     // RIKKAN_HOME, set and not empty
  kExecutable,     // the executable's directory, which holds RIKKAN.DEF
  kXdgConfigHome,  // $XDG_CONFIG_HOME/rikkan/
  kHomeConfig,     // ~/.config/rikkan/ (XDG_CONFIG_HOME unset or empty)
  kUnknown,        // no home directory: the current directory
};
struct ProgramDir {
  std::string path;  // with its final '/'; empty for kUnknown
  ProgramDirSource source = ProgramDirSource::kUnknown;
};
ProgramDir find_program_dir();
// Why the program directory is where it is, for --help.
const char* program_dir_reason(ProgramDirSource source);
// Makes the program directory (mode 0700, and the ones above it) when
// file_path lies in it and it does not exist yet: it is made the first time
// a file must be written there. A failure shows when the file is opened.
void prepare_program_dir(const Paths& paths, const std::string& file_path);
// The last element of argv[0] as typed, for the banner.
std::string program_name_of(const char* argv0);

// What the command line asks for. Only the first argument is an option.
enum class RunMode {
  kBannerOnly,  // no argument
  kNewMail,     // "-n", "-mailto:"
  kView,        // a mailbox, or "-x" and a mailbox
  kNoMailbox,   // "-x" alone: nothing to do
  kHelp,        // "--help"
  kVersion,     // "--version"
  kList,        // "--list MAILBOX"
  kUsageError,  // "--list" without a mailbox
};
struct CommandLine {
  RunMode mode = RunMode::kBannerOnly;
  std::string mailbox;       // as typed
  bool has_address = false;  // "-mailto:" given (the address may be empty)
  std::string address;
  bool resume_enabled = true;
};
CommandLine parse_command_line(int argc, const char* const* argv);

// The delimiter line: the r_dlmt byte, a line feed, a terminator.
struct DelimiterLine {
  char text[3] = {0x18, '\n', 0};
};
DelimiterLine make_delimiter_line(int r_dlmt);

// The two kinds of mailbox. A delimiter mailbox is the format described at
// the top; an mbox is a Unix mailbox, whose messages each begin with a line
// "From " at the start of the file or after an empty line (that line and the
// empty line before the next one belong to no message), with body lines
// ">From " (">>From ", ...) standing for lines with one '>' less.
enum class MailboxFormat { kDelimiter, kMbox };
// Only a regular file can be a mailbox: a device or a FIFO has no end that
// an index could keep, or no end at all (/dev/zero).
bool is_regular_file(int fd);
constexpr const char* kNotRegularMailbox = "Not A Regular File!: ";
// MAILBOX_FORMAT: "auto" (0) picks mbox when the file begins with "From ".
MailboxFormat choose_mailbox_format(int fd, int setting);

// What every reader of an article needs to know of the mailbox: its format
// and, for a delimiter mailbox, its delimiter line.
struct MailboxLayout {
  MailboxLayout() = default;
  // A delimiter mailbox.
  MailboxLayout(const DelimiterLine& d) : dlmt(d) {}  // NOLINT: a delimiter line is a layout
  MailboxLayout(MailboxFormat f, const DelimiterLine& d) : format(f), dlmt(d) {}
  MailboxFormat format = MailboxFormat::kDelimiter;
  DelimiterLine dlmt;
};

// The one reader of an article's text, shared by every command: it yields
// the article's pieces as os::TextReader::read_piece does and ends where the
// index scan ends the article. In a delimiter mailbox that is the first
// delimiter line of the body, judged on the pieces of kPieceMax bytes from
// each line's start whatever the caller's piece size (a delimiter line in a
// header is text, as the index reads it). In an mbox it is the empty line
// before the next "From " line; the From line that begins the message is
// skipped and ">From " lines lose one '>'.
class ArticleReader {
 public:
  // Where reading begins: at the article's offset (as the index holds it),
  // or at a position inside its header or body read earlier.
  enum class Start { kArticle, kHeader, kBody };
  ArticleReader(os::TextReader& mailbox, const MailboxLayout& layout, int64_t pos,
                Start start = Start::kArticle);
  // At most max (1..kPieceMax) bytes, stopping after a line feed, as
  // read_piece; 0 at the article's end.
  size_t read_piece(char* buf, size_t max);
  // The next byte without taking it; -1 at the article's end.
  int peek_byte();
  // Skips the rest of a header line (never a body's: only a header line
  // cannot end the article), in one pass however long it is.
  void skip_header_line();
  // The last byte of the last piece is read again by the next read_piece.
  void unget_byte();
  // Raw position of the next byte in the file.
  int64_t tell() const { return mailbox_.tell(); }
  bool error() const { return mailbox_.error(); }

 private:
  bool at_end_of_message();
  void unescape_from();
  os::TextReader& mailbox_;
  const MailboxLayout layout_;
  bool ended_ = false;
  bool in_header_ = true;
  int64_t column_ = 0;  // bytes of the line before the next piece, CRs not counted
};
// The text of the article at offset as the viewer reads it: mbox messages
// without their From line and with ">From " unescaped. Read errors end it.
std::string read_article(os::TextReader& mailbox, const MailboxLayout& layout, int64_t offset);

// Offsets at which the articles begin, 8 bytes an article, grown in blocks so
// that a large mailbox never needs one huge allocation.
class ArticleIndex {
 public:
  ArticleIndex() = default;
  // An index that keeps only its latest kLatestKept entries (after as many
  // more were taken back too), its size exact: for a reader that needs to
  // know how many articles there are and not where they begin (the list),
  // whose memory then never grows with them.
  struct LatestOnly {};
  explicit ArticleIndex(LatestOnly) : latest_only_(true) {}
  int64_t operator[](int64_t i) const { return blocks_[i >> kShift][i & kMask]; }
  int64_t size() const { return size_; }
  void push_back(int64_t offset);
  void pop_back() { --size_; }
  // Room for up to n (> 0) more entries in one piece, counted at once: the
  // caller writes all *got of them (1 at least).
  int64_t* extend(int64_t n, int64_t* got);
  void truncate(int64_t n) { size_ = std::min(size_, n); }
  void clear();
  // Copies other's entries (all of them kept) to the end.
  void append(const ArticleIndex& other);
  // Moves other's entries (all of them kept) to the end, in other's own
  // blocks: two large indexes are never held twice. other is left empty.
  void append_consuming(ArticleIndex& other);
  // Where the text ended when the mailbox was scanned: mail appended since
  // belongs to no article of this index. Unbounded until a scan sets it.
  int64_t text_end() const { return text_end_; }
  void set_text_end(int64_t end) { text_end_ = end; }

 private:
  // Blocks of 64 KiB: the index of a small mailbox, or of each part a scan
  // in parts keeps, takes one small block.
  static constexpr int kShift = 13;
  static constexpr int64_t kMask = (int64_t{1} << kShift) - 1;

 public:
  static constexpr int64_t kLatestKept = int64_t{1} << kShift;

 private:
  // Adds the block for the entries from size_ on: a latest-only index has
  // two, which the later blocks are again by turns.
  void add_block();
  std::vector<int64_t*> blocks_;                   // entries k << kShift on are in blocks_[k]
  std::vector<std::unique_ptr<int64_t[]>> owned_;  // the blocks, each once, in that order
  bool latest_only_ = false;
  int64_t size_ = 0;
  int64_t text_end_ = INT64_MAX;
};

// Scans the mailbox file (open for reading, at its start) once and fills the
// index. Nothing when the file holds no article (a bell and the line "Article
// Not Found!"), failed when it is inconsistent (the lines "Article Read
// Error!" and "R_DLMT:n Subject:m"). Reads in large blocks; the result is
// exactly that of the piece-by-piece definition. The articles' pieces go to
// pieces when it is not null (see scan_article_index).
class ArticlePieces;
class KeptIndex;
Outcome build_article_index(os::TextReader& mailbox, const MailboxLayout& layout,
                            ArticleIndex& index, ArticlePieces* pieces = nullptr,
                            KeptIndex* kept = nullptr);

class PartReaders;

// Reads the first pieces of every article during the scan, as read_piece
// with kPieceMax gives them from the article's offset on, so that what is
// made from an article's header needs no second reading of the file.
class ArticlePieces {
 public:
  virtual ~ArticlePieces() = default;
  // The next piece of the current article: n bytes and a terminator, which
  // the reader may change. False: no more pieces of this article are wanted.
  virtual bool piece(char* piece, size_t n) = 0;
  // The current article has ended (at its delimiter line, or at the end of
  // the file); the pieces after it are the next article's. Not called for
  // what follows a delimiter line that begins no article.
  virtual void article_end() = 0;
  // The scan is over: the last call, before scan_article_index returns.
  virtual void scan_end() = 0;
  // Readers that take the mailbox in parts instead (see PartReaders), or
  // null: then scan_article_index gives its pieces to this reader.
  virtual PartReaders* parts() { return nullptr; }
};

// Readers of pieces for a scan in parts on several threads: the mailbox is
// cut at guessed article starts (the first delimiter line after every
// part_bytes), each part's pieces go to a reader of its own, and the readers
// come back in file order. A guess that proves wrong (the delimiter line
// stood in a header) costs a second scan of that part on the calling
// thread, its pieces going to the reader of the part before; the reader of
// the wrong part is dropped unseen. The index and the pieces handed out are
// exactly those of the scan in one piece.
class PartReaders {
 public:
  virtual ~PartReaders() = default;
  // The reader of a part's pieces; called on the threads, several at once.
  // Its article_end() ends an article of the part; scan_end() is not called.
  virtual std::unique_ptr<ArticlePieces> reader() = 0;
  // A reader done with, on the calling thread in file order; the first of
  // its articles has the number first_article (1 for the first article).
  virtual void hand_out(ArticlePieces& reader, int64_t first_article) = 0;
  virtual unsigned threads() const = 0;    // 0: the parts are scanned on the calling thread
  virtual int64_t part_bytes() const = 0;  // about, of a part
};

// The end of the last delimiter line that ended a body: a scan can go on
// from there without what came before.
struct ResumePoint {
  int64_t entry = 0;     // its index entry (one past the last when no article follows); 0: none
  int64_t offset = 0;    // the entry's offset
  int64_t subjects = 0;  // "Subject:" lines counted before it
};

// The scan itself, without messages: reads fd from offset 0 in blocks of
// block_size bytes (any size from 1 gives the same result), giving the
// articles' pieces to pieces when it is not null.
struct IndexScan {
  MailboxFormat format = MailboxFormat::kDelimiter;  // of the scan that made the index
  int64_t last_index = 0;  // delimiter lines counted, less one for a trailing one
  int64_t subjects = 0;    // "Subject:" lines in header parts (an mbox: its messages)
  bool read_error = false;
  ResumePoint resume;
};
// The open mailbox is no longer the text its index was made of: the file is
// shorter than the index's text end, or another file now has its name (a
// replacement). Mail appended since changes nothing.
bool mailbox_changed(int fd, const std::string& path, const ArticleIndex& index);
// Said before the mailbox is read again.
constexpr const char* kMailboxChanged = "メールボックスが変更されました！";
// Opens path anew into mailbox (a regular file only) and indexes it, the
// format chosen again by the setting; *format gets the one found.
Outcome reread_mailbox(os::TextReader& mailbox, const std::string& path, int format_setting,
                       const DelimiterLine& dlmt, MailboxFormat* format, ArticleIndex& index);

// What a finished scan means for the run, as build_article_index says it.
Outcome index_scan_outcome(const IndexScan& scan);
constexpr size_t kIndexBlockSize = size_t{1} << 19;
// With pieces each block is gone over more than once: it had better stay in
// the core's own cache.
constexpr size_t kPiecesBlockSize = size_t{1} << 17;
// The scan in parts (see PartReaders); scan_article_index does it for
// pieces that have parts.
IndexScan scan_article_index_in_parts(int fd, uint8_t dlmt, ArticleIndex& index,
                                      PartReaders& readers, size_t block_size = kPiecesBlockSize);
IndexScan scan_article_index(int fd, uint8_t dlmt, ArticleIndex& index,
                             size_t block_size = kIndexBlockSize, ArticlePieces* pieces = nullptr);
// The same scan in two halves at once, on two threads: the second from the
// first delimiter line at a line start after offset split (looked for within
// kSplitWindow bytes), taken as the end of a body, and kept only when the
// first half's scan agrees; otherwise the first scan goes on alone. The
// result is always that of scan_article_index. Used for files of at least
// kSplitMinBytes when the process may run on more than one core and no
// pieces are wanted.
constexpr size_t kSplitWindow = size_t{1} << 20;
constexpr int64_t kSplitMinBytes = int64_t{32} << 20;
IndexScan scan_article_index_split(int fd, uint8_t dlmt, ArticleIndex& index, int64_t split,
                                   size_t block_size = kIndexBlockSize);
// The scan gone on from a resume point of an earlier one, given that earlier
// scan's result up to it (index holds its entries 0 .. from.entry - 1, and
// the bytes before from.offset are those it read): the result is that of
// scan_article_index.
IndexScan scan_article_index_from(int fd, uint8_t dlmt, ArticleIndex& index,
                                  const ResumePoint& from, size_t block_size = kIndexBlockSize);

// The kept index: the index of a mailbox saved between runs, one file a
// mailbox in the cache directory, 8 bytes an article and a short header.
// Used again when it is proved to fit: the same file (device, inode), not
// shorter, and the bytes before the resume point, at the old end and at
// sampled article starts unchanged. The same size with other times is a
// file rewritten in place; a larger one has had mail appended, which is
// scanned from the resume point on. Anything else means a whole scan and a
// new file. A file that is not this user's regular file (a symbolic link,
// another owner) or a directory others may write in is neither read nor
// written. Nothing here reports: a kept index that cannot be had costs only
// time.
constexpr uint8_t kMailboxFormatDelimiterLines = 1;  // the format field of the file
constexpr uint8_t kMailboxFormatMbox = 2;
constexpr int64_t kKeptIndexMinBytes = int64_t{1} << 20;  // smaller mailboxes are just scanned
struct KeptIndexOptions {
  int64_t min_bytes = kKeptIndexMinBytes;
  // A mailbox whose change time is not before the clock's tick at the start
  // (plus margin) may change again within that tick, its times unchanged:
  // its index is not kept. false keeps it all the same.
  bool settle = true;
  int64_t settle_margin_ns = 0;
};
enum class KeptIndexUse {
  kNone,      // not tried: no cache directory, not a regular file, or a small one
  kWhole,     // the kept index was the whole index
  kAppended,  // it was, up to mail appended since
  kRebuilt,   // none fitted: scanned whole
};
class KeptIndex {
 public:
  // dir: the cache directory (see index_cache_dir), empty for none; mailbox:
  // its path as given.
  KeptIndex(std::string dir, const std::string& mailbox, KeptIndexOptions options = {});
  ~KeptIndex();  // waits for a save under way
  KeptIndex(const KeptIndex&) = delete;
  KeptIndex& operator=(const KeptIndex&) = delete;

  // The index of the open mailbox fd, as scan_article_index (an mbox:
  // scan_mbox_index) gives it.
  IndexScan scan(int fd, const MailboxLayout& layout, ArticleIndex& index);
  KeptIndexUse use() const;
  // Writes the file anew when the last scan changed what it holds, on a
  // thread of its own unless told not to; index must stay as it is until
  // wait() or the end of this object.
  void save(const ArticleIndex& index, bool in_background = true);
  // Waits for the save; true when it wrote the file.
  bool wait();
  const std::string& file_path() const;  // empty when there is none

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::thread writer_;
};
// $XDG_CACHE_HOME/rikkan/ (an absolute one), else ~/.cache/rikkan/; empty
// when no home is known.
std::string index_cache_dir();
// The sum a kept index file ends with, over its n bytes before it.
uint64_t kept_index_checksum(const uint8_t* bytes, size_t n);

// The same two scans of an mbox (mbox.cpp): the index holds the offset of
// each message's From line. A message is sound when the line after its From
// line is a header field ("Name:"); the scan ends before the first one that
// is not (text_end is there), so a file is read as far as it is sound. The
// split scan's second half begins at a From line after an empty line.
IndexScan scan_mbox_index(int fd, ArticleIndex& index, size_t block_size = kIndexBlockSize,
                          ArticlePieces* pieces = nullptr);
IndexScan scan_mbox_index_split(int fd, ArticleIndex& index, int64_t split,
                                size_t block_size = kIndexBlockSize);
// The scan of either format, as the layout says: scan_mbox_index or
// scan_article_index.
IndexScan scan_mailbox_index(int fd, const MailboxLayout& layout, ArticleIndex& index,
                             size_t block_size = kIndexBlockSize, ArticlePieces* pieces = nullptr);
// An mbox's resume point is its last message's From line: mail appended
// after it is scanned from there, as the last message may have grown. This
// scan gives what scan_mbox_index gives when index holds from.entry entries
// of that scan (more are dropped) and the file's bytes before from.offset
// are those it scanned.
IndexScan scan_mbox_index_from(int fd, ArticleIndex& index, const ResumePoint& from,
                               size_t block_size = kIndexBlockSize);

// The forward search. Text matches byte for byte, ASCII letters of
// single-byte characters in either case, and never from the second byte of a
// double-byte character; a match lies inside one article (its delimiter line
// excluded; an mbox message's From line and the empty line after it too).
enum class SearchOutcome { kFound, kNotFound, kCancelled, kReadError };
struct SearchResult {
  SearchOutcome outcome = SearchOutcome::kNotFound;
  int64_t article = -1;  // index of the article found
  bool wrapped = false;  // found only after passing the last article
  int64_t offset = -1;   // where the match begins in the file
  // At or above 0: the match is only in the article's decoded text
  // (decode_mime_body with its default options), at this byte; offset is
  // then the article's start.
  int64_t text_offset = -1;
};
// What a search looks through: the file's bytes, or those and, for every
// article whose text differs from its bytes (mime_body_differs), its
// decoded text as the viewer shows it.
enum class SearchScope { kRaw, kRawAndDecoded };
// Called after each block with the bytes searched and the bytes of the whole
// text; false stops the search (kCancelled).
using SearchProgress = std::function<bool(int64_t searched, int64_t total)>;
constexpr size_t kSearchBlockSize = size_t{1} << 18;
// Searches the articles after current in order, then from the first article
// to the current one itself, reading fd with pread in blocks of block_size
// bytes (and the needle's length): memory stays bounded. An empty text is
// never found.
// With kRawAndDecoded the first article in that order that holds the text in
// either form is found, its raw bytes first.
SearchResult search_articles(int fd, const ArticleIndex& index, const MailboxLayout& layout,
                             int64_t current, const std::string& text,
                             const SearchProgress& progress, size_t block_size = kSearchBlockSize,
                             SearchScope scope = SearchScope::kRaw);
// The first match of the text in a Shift-JIS string by the same rules, at
// or after from; std::string::npos when there is none.
size_t find_in_text(std::string_view haystack, const std::string& text, size_t from = 0);

// The bytes of the article at offset as its reader gets them, for the MIME
// decoder, carriage returns dropped: up to the end of the text (0x1A), end
// (where the next article begins, when known), and in a delimiter mailbox the
// first delimiter line after the header; in an mbox without the From line,
// up to the empty line before the next "From " line, ">From " unescaped as
// ArticleReader does. False, out unspecified, when it holds more than max
// bytes or cannot be read. Reads in large blocks: it is the one place that
// reads an article whole.
constexpr size_t kArticleBytesMax = size_t{64} << 20;
bool read_article_bytes(int fd, int64_t offset, int64_t end, const MailboxLayout& layout,
                        size_t max, std::string& out);
// True only when an article of a delimiter mailbox, given as its bytes in the
// file up to where the next begins (CRs and all), is surely one whose text is
// its own bytes, as mime_body_differs would tell from read_article_bytes:
// told without taking its bytes out. False when unsure.
bool surely_its_own_text(std::string_view raw);
// The same from a block of the file already read: block holds the file's
// bytes from block_offset on, and the file ends where it ends unless
// [offset, end) lies inside it.
bool article_bytes_in_block(std::string_view block, int64_t block_offset, int64_t offset,
                            int64_t end, const MailboxLayout& layout, size_t max, std::string& out);

// Where the pieces of an article's header stand, fed each piece as it is
// read (kPieceMax bytes at most). The empty line that ends the header is a
// lone line feed after a complete line: neither an empty first line nor the
// line feed left over from a 255-byte piece ends it. Only a piece that begins
// a line can hold a header name.
class HeaderScan {
 public:
  enum class Piece { kLineStart, kLineRest, kHeaderEnd };
  // Classifies the next piece (n > 0 bytes). Inline: a list takes every
  // header line of a mailbox through it.
  Piece take(const char* piece, size_t n) {
    if (after_complete_line_ && n == 1 && piece[0] == '\n') return Piece::kHeaderEnd;
    const bool starts_line = at_line_start_;
    follow(piece, n);
    return starts_line ? Piece::kLineStart : Piece::kLineRest;
  }
  // Notes a piece read past take(), such as the rest of a field, that cannot
  // end the header.
  void follow(const char* piece, size_t n) {
    after_complete_line_ = at_line_start_ = n > 0 && piece[n - 1] == '\n';
  }

 private:
  bool after_complete_line_ = false;
  bool at_line_start_ = true;
};

// Reads the header of the article at offset up to its end (the empty line,
// or the article's end) and calls line() with every piece that begins a
// line, its line feed kept. Moves the mailbox position.
void read_header_lines(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                       const std::function<void(char* line)>& line);

// The same header read as whole fields: field() gets each field's first
// piece as read_header_lines gives it (line feed kept) and the whole field,
// the rest of its line and its continuation lines (those that begin with
// white space) joined with their line breaks removed, without the final line
// feed and cut at kHeaderFieldMax bytes.
constexpr size_t kHeaderFieldMax = size_t{16} << 10;
void read_header_fields(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                        const std::function<void(char* first, const std::string& whole)>& field);
// True when a line that begins here continues the header field before it.
inline bool is_continuation_line(const char* line) {
  return line[0] == ' ' || line[0] == '\t';
}
// Appends a piece of a field to whole (at most kHeaderFieldMax bytes), its
// line feed removed.
inline void append_field_piece(const char* piece, size_t n, std::string& whole) {
  if (n > 0 && piece[n - 1] == '\n') --n;
  if (whole.size() < kHeaderFieldMax)
    whole.append(piece, std::min(n, kHeaderFieldMax - whole.size()));
}

// The header lines the program reads, by the name that begins the line (its
// colon included, ASCII letter case ignored); kOther for any other line.
enum class HeaderName { kOther, kSubject, kFrom, kDate, kReplyTo, kMessageId };
HeaderName classify_header(const char* line);
// Bytes of the name with its colon ("From:" is 5); 0 for kOther.
size_t header_name_length(HeaderName name);

// The addresses of an article's Reply-To (slot 1) and From (slot 2) lines.
struct ReplyAddresses {
  std::string slot[3];  // [0] unused
};

constexpr const char* kAddressSeparator = ", ";

// The bare addresses of a From or Reply-To header line (which may still end
// in its line feed), in order; name_len is the length of the header name with
// its colon. A list is separated by commas outside quoted strings, brackets
// and comments; in a quoted string '<', '>' and '(' are text.
std::vector<std::string> extract_addresses(const char* line, size_t name_len);
// All of them joined by ", ": the reply's To.
std::string extract_address(const char* line, size_t name_len);
// The sender's name from a whole From line (newline removed): a comment
// without an at sign, else the text before the address; a quoted name is its
// text without quotes, escapes and the white space after it.
std::string from_name(const char* line);

// The resume record. read_resume_state sets *last_read to -1 when there is no
// usable record for this mailbox; date and time keep what was read.
void read_resume_state(const std::string& resume_path, const std::string& mailbox_arg,
                       int* last_read, os::DosStamp* remembered);
// Replaces RIKKAN.DAT safely; failed, with nothing to show, when it could
// not be written: the run is ending, and the old record stays.
Outcome write_resume_state(const std::string& resume_path, const std::string& mailbox_arg,
                           int last_read, os::DosStamp stamp);
bool is_tracked_mailbox(const std::string& mailbox_arg, const std::string& dat_update_file);
// True when a is later than b: dates first, then times, as unsigned 16 bits.
bool dos_stamp_later(os::DosStamp a, os::DosStamp b);

}  // namespace rikkan

#endif
