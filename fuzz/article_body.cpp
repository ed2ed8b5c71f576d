// The article view: the header band and every body screen of each article.
// A body row holds at most 79 bytes and never half a character; each screen
// goes on from where the one before stopped (so paging ends); nothing outside
// the band, the body area and the message row changes; the last screen ends
// with the end mark, every other one with the more mark.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "text/text.h"
#include "viewer/viewer.h"

using namespace rikkan;

namespace {

bool owned_row(int y, int list_rows) {
  return (y >= list_rows + 2 && y <= list_rows + 4) || (y >= list_rows + 6 && y <= kMessageRow);
}

// Marks the rows the view does not own, which must keep them.
void fill_marks(Console& con, int list_rows) {
  con.scr_clear();
  for (int y = 1; y <= kScreenRows; ++y) {
    if (owned_row(y, list_rows)) continue;
    con.scr_locate(1, y);
    con.scr_printf("%s", std::string(y == kScreenRows ? 79 : 80, '#').c_str());
  }
}

// Marks again what each screen must draw over in the rows the view owns: the
// first and last column of every body row and the message row's first cell
// (the rest of a row shown is compared whole with the reference).
void mark_owned(Console& con, int first_body_row) {
  for (int y = first_body_row; y <= kMessageRow; ++y) {
    for (int x : {1, kScreenCols}) {
      con.scr_locate(x, y);
      con.scr_printf("#");
    }
  }
}

bool same_row(const Screen& a, const Screen& b, int y) {
  return std::memcmp(a.cells[y - 1], b.cells[y - 1], sizeof a.cells[0]) == 0;
}

// One body screen as the view's definition reads it, over the in-memory
// reader: the pieces shown (as the console gets them) and whether the area
// was filled. `in` is left where the view leaves the mailbox.
bool reference_screen(fuzz::DosModel& in, const std::string& bytes, int64_t end, int64_t offset,
                      bool resume, int64_t resume_pos, int rows, std::vector<std::string>& shown) {
  std::string piece;
  auto next = [&](size_t max) { return fuzz::read_article_piece(in, bytes, max, end); };
  if (!resume) {
    in.seek(offset);
    bool complete = false;
    for (;;) {
      piece = next(kPieceMax);
      if (piece.empty()) break;
      if (complete && piece == "\n") {
        do {
          piece = next(kBodyPieceMax);
        } while (piece == "\n");
        break;
      }
      complete = piece.back() == '\n';
    }
  } else {
    in.seek(resume_pos);
    piece = next(kBodyPieceMax);
  }
  while (!piece.empty()) {
    // The view sees a terminated string: a NUL ends what it looks at.
    std::string text = piece.substr(0, strnlen(piece.c_str(), piece.size()));
    if (text.size() == piece.size() &&
        sjis_char_kind(text.c_str(), static_cast<long>(text.size()) - 1) == kSjisLead) {
      if (text.size() > 1) {
        in.unget_byte();
        text.pop_back();
      } else {
        text = " ";
      }
    } else if (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    shown.push_back(text);
    if (static_cast<int>(shown.size()) == rows) return true;
    piece = next(kBodyPieceMax);
  }
  return false;
}

// The bytes the cells of a row get from text printed at its column 1. Mail
// text never selects a colour: 0xFF is a byte like any other.
std::string cell_bytes(const std::string& text) {
  std::string cells = text;
  cells.resize(kScreenCols, ' ');
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int list_rows = fdp.ConsumeIntegralInRange<int>(kMinTitleLines, kMaxTitleLines);
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  const DelimiterLine dlmt = make_delimiter_line(kDefaultDelimiter);
  // One index for the process: a scan truncates it and keeps its blocks, so
  // no run pays for allocating them.
  static ArticleIndex index;
  os::TextReader& mailbox = fuzz::open_scratch_mailbox(bytes, index);

  // Rows the view does not own keep their marks through every screen (each
  // is checked), so one console marked once for each number of list rows
  // serves every input.
  static HeadlessBackend keys;
  static std::unique_ptr<Console> consoles[kMaxTitleLines + 1];
  static Screen marked[kMaxTitleLines + 1];
  if (!consoles[list_rows]) {
    consoles[list_rows] = std::make_unique<Console>(keys);
    consoles[list_rows]->scr_fkey_line(0);
    fill_marks(*consoles[list_rows], list_rows);
    marked[list_rows] = consoles[list_rows]->screen();
  }
  Console& con = *consoles[list_rows];
  const Screen& before = marked[list_rows];
  Viewer v{con, mailbox, index, dlmt, index.size() - 1, 0, ViewerState{}};
  v.state.list_rows = list_rows;
  const int first_body_row = list_rows + 6;

  fuzz::DosModel model(bytes);
  const int body_rows = kBodyLastRow - first_body_row + 1;
  const int64_t count = std::min<int64_t>(index.size(), 16);
  for (int64_t k = 0; k < count; ++k) {
    int64_t last_pos = -1;
    bool resume = false;
    const int64_t end = fuzz::article_end(bytes, index[k], kDefaultDelimiter);
    for (int screen = 0;; ++screen) {
      const std::string what = "article " + std::to_string(k) + " screen " + std::to_string(screen);
      mark_owned(con, first_body_row);
      const int64_t resume_pos = v.state.body_resume_pos;
      show_article(v, index[k], resume);
      fuzz::check_screen_pairs(con, list_rows + 2, kMessageRow);
      // Row for row what the definition shows, and the same place to go on.
      std::vector<std::string> shown;
      const bool full =
          reference_screen(model, bytes, end, index[k], resume, resume_pos, body_rows, shown);
      FUZZ_CHECK(full == v.state.body_more, what + ": body_more differs from the reference");
      FUZZ_CHECK(model.tell() == v.state.body_resume_pos,
                 what + ": resume position " + std::to_string(v.state.body_resume_pos) +
                     ", reference " + std::to_string(model.tell()));
      for (size_t r = 0; r < shown.size(); ++r) {
        const int y = first_body_row + static_cast<int>(r);
        FUZZ_CHECK(shown[r].size() <= kBodyPieceMax, what + ": piece too long");
        FUZZ_CHECK(fuzz::row_bytes(con, y) == cell_bytes(shown[r]),
                   what + ": body row " + std::to_string(y) + " \"" +
                       fuzz::escaped(fuzz::row_bytes(con, y)) + "\", reference \"" +
                       fuzz::escaped(shown[r]) + "\"");
      }
      FUZZ_CHECK(con.color() == kRestingColor, what + ": colour not restored");
      // Rows the view does not own keep their marks.
      for (int y = 1; y <= kScreenRows; ++y) {
        FUZZ_CHECK(owned_row(y, list_rows) || same_row(con.screen(), before, y),
                   what + ": row " + std::to_string(y) + " changed");
      }
      // Body rows: at most 79 bytes, so column 80 stays blank.
      for (int y = first_body_row; y <= kBodyLastRow; ++y) {
        FUZZ_CHECK(con.screen().at(kScreenCols, y).byte == ' ',
                   what + ": body row " + std::to_string(y) + " reaches column 80");
      }
      const int64_t pos = v.state.body_resume_pos;
      // Only the screen after one that was filled exactly stays put: it shows
      // just the end mark.
      FUZZ_CHECK(pos > last_pos || (pos == last_pos && !v.state.body_more),
                 what + ": no progress (position " + std::to_string(pos) + ")");
      FUZZ_CHECK(pos <= static_cast<int64_t>(bytes.size()), what + ": position past the end");
      last_pos = pos;
      if (!v.state.body_more) {
        bool end_mark = false;
        for (int y = first_body_row; y <= kBodyLastRow; ++y) {
          end_mark = end_mark || fuzz::row_bytes(con, y).compare(0, 5, "[EOF]") == 0;
        }
        FUZZ_CHECK(end_mark, what + ": end mark missing");
        break;
      }
      FUZZ_CHECK(con.screen().at(1, kMessageRow).byte != ' ', what + ": more mark missing");
      FUZZ_CHECK(screen < static_cast<int>(bytes.size()) + 2, what + ": endless paging");
      resume = true;
    }
  }
  return 0;
}
