// The viewer: the title list, the article view, the help screen and the key
// loop that moves through the mailbox.
//
// The list is a window of N = list_rows consecutive articles; the highlighted
// row is the current article, whose header band and body are shown below it.
// title_texts keeps the title text of every row on screen, moved with the
// rows, so that moving the highlight reads nothing from the mailbox. Bodies
// are read again from the file a screen at a time, or with MIME_BODY taken
// from the current article's decoded text, made once when it is shown.
//
// Files: title_list.cpp (title texts and list rows), title_rows.cpp (the
// title texts of a whole mailbox, for the list mode), article_view.cpp (header
// band, body screens forward and back, the whole header, header band moves,
// next and previous article), help.cpp (the key summary), search.cpp
// (searching, with the match shown and marked, and going to an article by
// its number), viewer.cpp (the key loop).
//
// Uses: everything below screen. The mail commands reach it only through
// ViewerCommands, which main fills in.
#ifndef RIKKAN_VIEWER_VIEWER_H
#define RIKKAN_VIEWER_VIEWER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "screen/screen.h"

namespace rikkan {

// The mail commands the key loop calls with the current article's offset.
// main fills them in; a command left empty makes its key do nothing.
struct ViewerCommands {
  std::function<void(os::TextReader& mailbox, int64_t offset, int in_reply_to)> reply;
  std::function<void(os::TextReader& mailbox, int64_t offset)> decode;
  std::function<void(os::TextReader& mailbox, int64_t offset)> register_address;
  std::function<void(os::TextReader& mailbox, int64_t offset, const std::string& clip_file)> clip;
  std::function<void()> new_mail;
  // Asked before a command uses the current article: true when the mailbox
  // changed under the viewer and was read again (it said so), with *last the
  // new last index, or -1 when the mailbox can no longer be shown.
  std::function<bool(int64_t* last)> mailbox_changed;
};

constexpr size_t kDateFieldMax = 17;
constexpr size_t kSenderFieldBytes = 18;
constexpr size_t kSubjectFieldMax = 40;
constexpr size_t kBodyPieceMax = 79;  // bytes of a body row
constexpr size_t kHeaderRowMax = 80;  // bytes of a header line shown
constexpr int kTitleSlots = 20;       // slot r holds list row r (1..16)

// The first min(len, max) bytes of s; a last byte that would be the lone
// first byte of a double-byte character becomes a space, so the field keeps
// its columns and never shows half a character.
std::string cut_field(const char* s, size_t len, size_t max);

// Title text of an article: date field, one space, sender field (18 bytes
// when a From header was found), subject field (at most 40 bytes). A field
// cut between the two bytes of a character ends in a space. Built from the
// article's pieces (read_piece with kPieceMax) from its start on, wherever
// they come from (an ArticleReader or the index scan, which end the
// article): the header ends at the first empty line after a complete line,
// and the last of a header name wins. With
// mime_headers the fields are taken from the decoded Subject and From lines.
enum class TitlePiece {
  kEnd,   // the header has ended: this and later pieces change nothing
  kLine,  // the start of a header line
  kRest,  // the rest of a line longer than a piece
};
class TitleBuilder {
 public:
  explicit TitleBuilder(bool mime_headers) : mime_headers_(mime_headers) {}
  // Where the next piece (n bytes) of the article stands.
  TitlePiece classify(const char* piece, size_t n) {
    switch (scan_.take(piece, n)) {
      case HeaderScan::Piece::kHeaderEnd:
        return TitlePiece::kEnd;
      case HeaderScan::Piece::kLineStart:
        return TitlePiece::kLine;
      case HeaderScan::Piece::kLineRest:
        break;
    }
    return TitlePiece::kRest;
  }
  // The fields of a piece that starts a header line (given in order, without
  // the others; a terminated string, changed here), of n bytes where known.
  // With mime_headers a line that begins with white space continues the
  // field before it.
  void take_line(char* line);
  void take_line(char* line, size_t n) {
    // Most lines of a header are none of the title's fields: they are passed
    // over here, unless they may continue the field still open.
    if (field_.empty() && !may_name_title_field(line[0])) return;
    take_title_line(line, n);
  }
  // The title text; the open field, if any, is taken first.
  std::string text();
  void append_text(std::string& out);
  // The same written to out, which has room for kTextRoom bytes; returns its
  // length.
  static constexpr size_t kFieldRoom = 48;  // a field's buffer, copied whole
  static_assert(kFieldRoom > kSubjectFieldMax && kFieldRoom > kDateFieldMax &&
                    kFieldRoom > kSenderFieldBytes,
                "a field and its terminator fit in its buffer");
  static constexpr size_t kTextRoom = kDateFieldMax + 1 + kSenderFieldBytes + kFieldRoom;
  size_t copy_text(char* out);
  // Ready for the next article.
  void clear();

 private:
  // Subject, From and Date are the only fields a title shows.
  static bool may_name_title_field(char first) {
    const char c = static_cast<char>(first | 0x20);
    return c == 's' || c == 'f' || c == 'd';
  }
  void take_title_line(char* line, size_t n);
  // line: a string of len bytes, whose first bytes name the field.
  void take_field(HeaderName name, const char* line, size_t len);
  bool mime_headers_;
  HeaderScan scan_;
  // A field of the title, kept in place (a list makes one for every article).
  struct Field {
    char text[kFieldRoom] = {};  // terminated
    size_t size = 0;
    // s[0..len) cut at max bytes (never inside a character).
    void assign(const char* s, size_t len, size_t max);
    void clear() { text[size = 0] = '\0'; }
  };
  static void set_subject_field(const char* value, size_t len, Field& subject);
  static void set_sender_field(const char* line, size_t len, const char* value, Field& field);
  static void set_date_field(const char* value, Field& date);
  Field date_, sender_, subject_;
  std::string decoded_;
  std::string field_;  // with mime_headers: the field still open, unfolded
  HeaderName field_name_ = HeaderName::kOther;
};

// The title rows of a whole mailbox, made from the pieces of its index scan
// (hand it to scan_article_index). The mailbox is scanned in parts on
// worker threads, each part's rows made where it is scanned; the rows come
// out in article order, a part at a time, on the calling thread, the last
// ones before the scan returns.
class TitleRows : public ArticlePieces, public PartReaders {
 public:
  // Appends the row of an article without its number, made from its title
  // text of n bytes (which it may change), to out. Called on the workers,
  // several at once.
  using RowText = std::function<void(std::string& out, char* title, size_t n)>;
  // Appends the start of the row of the article numbered number (from 1);
  // called in order on the calling thread.
  using RowNumber = std::function<void(std::string& out, int64_t number)>;
  using RowSink = std::function<void(const std::string& rows)>;
  // workers: threads that scan the parts (0: the calling thread scans the
  // mailbox in one piece); by default one a usable core, at most
  // kMaxListWorkers. part_bytes: the size of a part, about.
  TitleRows(bool mime_headers, RowText text, RowNumber number, RowSink sink, int workers = -1,
            int64_t part_bytes = kListPartBytes);
  ~TitleRows() override;
  static constexpr unsigned kMaxListWorkers = 8;
  static constexpr int64_t kListPartBytes = int64_t{1} << 20;

  bool piece(char* piece, size_t n) override;
  void article_end() override;
  void scan_end() override;
  PartReaders* parts() override;
  std::unique_ptr<ArticlePieces> reader() override;
  void hand_out(ArticlePieces& reader, int64_t first_article) override;
  unsigned threads() const override;
  int64_t part_bytes() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The title text of the article at offset, read from the mailbox.
std::string make_title_row(os::TextReader& mailbox, int64_t offset, const MailboxLayout& layout,
                           bool mime_headers);

// ESC, q and Q: the keys that leave. While the display is too small they are
// the only keys that act (main hands this test to the console).
bool is_quit_key(uint16_t code);

// Runs the viewer until ESC or Q. *last_read (articles numbered above it are
// new) becomes the number of articles on the way out.
int viewer_loop(Context& ctx, os::TextReader& mailbox, const ArticleIndex& index, int64_t last,
                int* last_read, const ViewerCommands& commands);

// A row of the header band or the body area as drawn: the raw position in
// the mailbox of its first byte, its row and its bytes; line_end when the
// line ended on it.
struct ShownRow {
  int64_t pos = 0;
  int y = 0;
  std::string text;
  bool line_end = true;
};
// Where a screen of the body area begins: a raw position, and for the header
// view whether the line before it was complete.
struct BodyScreen {
  int64_t pos = 0;
  bool after_line = false;
};
// Text a search marked on the screen, at column x of row y, until the next key.
struct ShownMark {
  int x = 0;
  int y = 0;
  std::string bytes;
};

// The current article's text decoded by the MIME body decoder, kept between
// keys so that paging never decodes again.
struct DecodedArticle {
  int64_t offset = -1;   // the article it was made for; -1 for none
  bool differs = false;  // it differs from the article's own bytes: the body shows it
  std::string text;      // Shift-JIS, lines ending LF, no control byte but TAB
};

// What the viewer keeps between keys. Between keys 0 <= current <= last,
// 1 <= row <= list_rows, and list row r shows article current - row + r.
struct ViewerState {
  int list_rows = kDefaultTitleLines;
  int saved_list_rows = kDefaultTitleLines;  // what RET returns to from the wide display
  int64_t current = 0;
  int64_t row = 1;
  bool body_more = false;       // the body area was filled: SPACE shows more
  int64_t body_resume_pos = 0;  // raw position after the last body piece shown
  bool note_shown = false;      // a note on the message line stays until the next key
  std::string last_search;      // what an empty search field searches for again
  std::array<std::string, kTitleSlots> title_texts;
  bool header_view = false;        // h: the body area shows the whole header
  bool resume_after_line = false;  // the line before body_resume_pos was complete
  // The screens of the body area shown since the first, the last on screen:
  // BackSpace and '-' go back through them.
  std::vector<BodyScreen> body_screens;
  std::vector<ShownRow> band_rows;  // Subject, From, Date rows as the file holds them
  std::vector<ShownRow> body_rows;  // the rows of the body area on screen
  std::vector<ShownMark> marks;     // a search's match, marked until the next key
  int64_t body_raw_pos = 0;         // where the current article's body begins in the file
  // The body area shows decoded.text: body positions are offsets in it.
  bool body_from_text = false;
  DecodedArticle decoded;
};

// The mailbox being viewed and the viewer's state: what every operation of
// the list and the article view works on.
struct Viewer {
  Console& con;
  os::TextReader& mailbox;
  const ArticleIndex& index;
  const DelimiterLine& dlmt;
  int64_t last;       // index of the last article
  int64_t last_read;  // articles numbered above it carry the new mark
  ViewerState state;
  bool mime_headers = false;  // Subject and From shown with encoded words decoded
  MailboxFormat format = MailboxFormat::kDelimiter;
  MailboxLayout layout() const { return {format, dlmt}; }
  bool mime_body = false;  // MIME bodies shown as their decoded text
};

// The decoded text of the current article read as the body area reads the
// mailbox file; positions are byte offsets in the text.
class BodyReader {
 public:
  explicit BodyReader(const std::string& text) : text_(text) {}
  // As os::TextReader's: at most max bytes, up to and with a line feed.
  size_t read_piece(char* buf, size_t max);
  void unget_byte();
  int get_byte();
  int64_t tell() const;
  bool seek(int64_t pos);

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// One list row at the cursor (column 1): the number (at least three digits)
// in cyan, reverse video when new, then a space and the text; underlined when
// highlighted. The text is cut so that the row ends at column 80.
void draw_title_row(Console& con, int64_t number, const std::string& text, bool highlighted,
                    bool is_new);
// List row y cleared and drawn from its slot; the row must hold article
// `article`.
void redraw_list_row(Viewer& v, int y, int64_t article, bool highlighted);
// Clamps the state, shows the current article and rebuilds every list row
// from the mailbox, the list starting at article top.
void draw_title_list(Viewer& v, int64_t top);
// Moves the highlight one row (delta +1 or -1) to a row that holds an article.
void move_highlight(Viewer& v, int delta);

// Header band and first body screen of the article at offset, or with
// resume the next body screen from body_resume_pos.
void show_article(Viewer& v, int64_t offset, bool resume);
// h: every line of the current article's header as it stands in the body
// area, a screen at a time like a body (show_article with resume continues
// it); any show_article from an article's start returns to the normal view.
void show_header_lines(Viewer& v);
// BackSpace, '-': the previous screen of the body area; the bell on its
// first screen.
void show_previous_screen(Viewer& v);
// One list row more (SHIFT+DOWN) or less (SHIFT+UP); bell at 16 or 1.
void move_header_down(Viewer& v);
void move_header_up(Viewer& v);
// The next or previous article, scrolling the list one row at its edge; bell
// at the last or first article.
void next_article(Viewer& v);
void prev_article(Viewer& v);

// Shows article target as the page moves do: the list stays when the article
// is on it, else a page starting at the article (the last page ends at the
// last article); the highlight on it, its header band and first body screen.
void show_article_at(Viewer& v, int64_t target);
// "/": a text asked for on the message line (empty: the last one again); the
// first article after the current one that holds it, wrapping to the first,
// becomes current, shown at the screen of its body that holds the match with
// the matched text marked (or its first screen, the text marked in the
// header band when it is there). ESC stops a long search; the bell when
// nothing holds it.
void search_forward(Viewer& v);
// "G": an article number asked for on the message line; the bell and the
// range of the numbers when it is not one of the articles.
void go_to_article_number(Viewer& v);
// The text a search marked goes back to its own colour.
void clear_marks(Viewer& v);

// The key summary in a box; waits for a key and clears the screen.
void show_help(Console& con);

}  // namespace rikkan

#endif
