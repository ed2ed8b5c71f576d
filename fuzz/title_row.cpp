// The title row of each article: at most 76 bytes (17 date, a space, 18
// sender, 40 subject), never ending in half a character, the same whatever
// the reader did before and the same as the one pass of the list mode makes
// during the index scan; drawn as a list row it stays on its row, within 80
// columns, whatever the number's width; with encoded words decoded or not.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/text.h"
#include "viewer/viewer.h"

using namespace rikkan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  static const int64_t kNumbers[] = {1, 42, 999, 1000, 65535, 1234567};
  const int64_t number = kNumbers[fdp.ConsumeIntegralInRange<size_t>(0, 5)];
  const bool highlighted = fdp.ConsumeBool();
  const bool mime_headers = fdp.ConsumeBool();
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  const DelimiterLine dlmt = make_delimiter_line(kDefaultDelimiter);
  // One index for the process: a scan truncates it and keeps its blocks, so
  // no run pays for allocating them.
  static ArticleIndex index;
  os::TextReader& mailbox = fuzz::open_scratch_mailbox(bytes, index);

  // The one pass, at a block size that cuts the input: on this thread, and
  // in small parts on two threads into an index that keeps only its latest
  // entries, as the list's does, which must give the same.
  std::vector<std::string> one_pass;
  for (const int workers : {0, 2}) {
    std::string rows;
    TitleRows maker(
        mime_headers,
        [](std::string& out, char* title, size_t n) {
          out.append(title, n);
          out += '\0';
        },
        [](std::string&, int64_t) {}, [&rows](const std::string& batch) { rows += batch; }, workers,
        37);
    static ArticleIndex whole;
    static ArticleIndex latest{ArticleIndex::LatestOnly{}};
    ArticleIndex& again = workers == 0 ? whole : latest;
    scan_article_index(mailbox.fd(), kDefaultDelimiter, again, 61, &maker);
    std::vector<std::string> titles;
    for (size_t i = 0; i < rows.size(); i = rows.find('\0', i) + 1) {
      titles.push_back(rows.substr(i, rows.find('\0', i) - i));
    }
    FUZZ_CHECK(again.size() == index.size(), "the one pass indexed differently");
    FUZZ_CHECK(again.text_end() == index.text_end(), "the one pass ended elsewhere");
    for (int64_t k = std::max<int64_t>(0, index.size() - ArticleIndex::kLatestKept);
         k < index.size(); ++k) {
      FUZZ_CHECK(again[k] == index[k], "the one pass has another offset");
    }
    if (workers == 0) {
      one_pass = titles;
    } else {
      FUZZ_CHECK(titles == one_pass, "the parts gave other titles");
    }
  }
  FUZZ_CHECK(static_cast<int64_t>(one_pass.size()) == index.size(),
             "one pass: " + std::to_string(one_pass.size()) + " titles for " +
                 std::to_string(index.size()) + " articles");

  // Row 5 is drawn on a screen full of marks: the others must keep them, and
  // each drawing is checked, so one console marked once serves every input.
  static HeadlessBackend keys;
  static Console& con = *[] {
    auto* marked = new Console(keys);
    marked->scr_fkey_line(0);  // the viewer's state: the program owns the screen
    marked->scr_clear();
    for (int y = 1; y <= kScreenRows; ++y) {
      marked->scr_locate(1, y);
      marked->scr_printf("%s", std::string(y == kScreenRows ? 79 : 80, '#').c_str());
    }
    return marked;
  }();
  static const Screen before = con.screen();
  const int64_t count = std::min<int64_t>(index.size(), 32);
  for (int64_t k = 0; k < count; ++k) {
    const std::string row = make_title_row(mailbox, index[k], dlmt, mime_headers);
    // Made only for a failure's message.
    const auto what = [&] {
      return "article " + std::to_string(k) + " row \"" + fuzz::escaped(row) + "\"";
    };
    FUZZ_CHECK(row.size() <= kDateFieldMax + 1 + kSenderFieldBytes + kSubjectFieldMax,
               what() + ": too long");
    FUZZ_CHECK(row.find('\n') == std::string::npos, what() + ": holds a line feed");
    FUZZ_CHECK(sjis_char_kind(row.c_str(), static_cast<long>(row.size()) - 1) != kSjisLead,
               what() + ": ends in half a character");
    // The reader's position before does not matter.
    mailbox.seek(static_cast<int64_t>(bytes.size() / 2));
    char scratch[8];
    mailbox.read_piece(scratch, 1);
    FUZZ_CHECK(make_title_row(mailbox, index[k], dlmt, mime_headers) == row,
               what() + ": differs when read again");
    FUZZ_CHECK(one_pass[k] == row,
               what() + ": the one pass gives \"" + fuzz::escaped(one_pass[k]) + "\"");

    // Drawn on row 5 of a screen full of marks: nothing else changes.
    con.scr_clear_box(1, 5, kScreenCols, 5);
    con.scr_locate(1, 5);
    draw_title_row(con, number + k, row, highlighted, k % 2 == 0);
    fuzz::check_screen_pairs(con, 5, 5);
    for (int y = 1; y <= kScreenRows; ++y) {
      FUZZ_CHECK(y == 5 || std::memcmp(con.screen().cells[y - 1], before.cells[y - 1],
                                       sizeof before.cells[0]) == 0,
                 what() + ": drawing it changed row " + std::to_string(y));
    }
    FUZZ_CHECK(con.color() == kRestingColor, what() + ": colour not restored");
  }
  return 0;
}
