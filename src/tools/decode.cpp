// U: the article handed to the external decoder through the temporary file.
// The decoder writes what it extracts into the current directory, where
// RIKKAN.DEF is read first: an attachment named after one of the program's
// files, or outside that directory, is refused before the decoder runs.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "screen/screen.h"
#include "text/text.h"
#include "tools/tools.h"

namespace rikkan {

namespace {

constexpr int kPromptColumn = 10;
constexpr const char* kDecodeRefused = "デコードを中止しました！";
constexpr const char* kOwnFileChanged = "デコーダがファイルを書き換えました！";
constexpr const char* kFilesWritten = "書き出されたファイル: ";
constexpr const char* kNoFileWritten = "カレントディレクトリに書き出されたファイルはありません";

// The lines that name an encoded file, as uudecode reads them.
constexpr const char* kBeginPrefixes[] = {"begin-base64", "begin"};

// One of the program's files, or a pattern of its numbered files ('*').
struct OwnFile {
  std::string path;
  bool pattern = false;
};

// The files a decoded attachment must never replace.
std::vector<OwnFile> own_files(const Context& ctx) {
  const Settings& s = ctx.settings;
  std::vector<OwnFile> files = {{kConfigFileName},
                                {ctx.paths.program_dir + kConfigFileName},
                                {ctx.paths.resume_path},
                                {ctx.paths.address_book_path}};
  if (!s.upfile.empty()) {
    files.push_back({s.upfile, sjis_strchr(s.upfile.c_str(), '*') != nullptr});
  }
  for (const std::string* clip : {&s.clipfile1, &s.clipfile2}) {
    const bool numbered = clip->size() >= 2 && clip->compare(clip->size() - 2, 2, ".*") == 0;
    if (!clip->empty()) files.push_back({*clip, numbered});
  }
  return files;
}

std::string directory_part(const std::string& path) {
  const char* slash = sjis_strrchr(path.c_str(), '/');
  return slash ? path.substr(0, slash - path.c_str() + 1) : std::string();
}

bool same_inode(const std::string& a, const struct stat& b) {
  struct stat st;
  return stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

// True when the file name (no directory part) in the current directory is
// one of the program's files: by name (letter case ignored) or, through a
// link, by the file itself.
bool is_own_file(const std::vector<OwnFile>& own, const std::string& name, int mailbox_fd) {
  const std::string full = os::absolute_path(name);
  struct stat st;
  if (fstat(mailbox_fd, &st) == 0 && same_inode(name, st)) return true;
  for (const OwnFile& f : own) {
    const std::string path = os::absolute_path(f.path);
    if (f.pattern) {
      const std::string dir = directory_part(path);
      if (full.compare(0, dir.size(), dir) == 0 &&
          full.find('/', dir.size()) == std::string::npos &&
          os::wildcard_match_nocase(path.c_str() + dir.size(), full.c_str() + dir.size())) {
        return true;
      }
    } else if (equals_nocase(full.c_str(), path.c_str()) ||
               (stat(f.path.c_str(), &st) == 0 && same_inode(name, st))) {
      return true;
    }
  }
  return false;
}

// "name: why" for the first attachment name the decoder must not be given,
// or "" when every name is a plain file of the current directory.
std::string refused_name(const Context& ctx, const std::vector<std::string>& names,
                         int mailbox_fd) {
  const std::vector<OwnFile> own = own_files(ctx);
  for (const std::string& name : names) {
    const char* why = nullptr;
    if (name[0] == '/') {
      why = "絶対パスの名前です";
    } else if (name.find('/') != std::string::npos || name == "." || name == ".." ||
               name[0] == '~') {
      // uudecode takes a leading '~' for a home directory.
      why = "ディレクトリを含む名前です";
    } else if (is_own_file(own, name, mailbox_fd)) {
      why = "このプログラムのファイルです";
    }
    if (why) return name + ": " + why;
  }
  return "";
}

// The program's files as they stand, to tell afterwards whether the decoder
// changed any of them anyway.
struct Snapshot {
  std::vector<std::string> paths;
  std::vector<os::FileStamp> stamps;
  std::vector<bool> present;
};

Snapshot take_snapshot(const Context& ctx) {
  Snapshot snap;
  for (const OwnFile& f : own_files(ctx)) {
    if (!f.pattern) {
      snap.paths.push_back(f.path);
      continue;
    }
    const std::string dir = directory_part(f.path);
    for (const std::string& name : os::find_files(f.path)) snap.paths.push_back(dir + name);
  }
  for (const std::string& path : snap.paths) {
    os::FileStamp stamp;
    snap.present.push_back(os::file_stamp(path, &stamp));
    snap.stamps.push_back(stamp);
  }
  return snap;
}

// The files of the snapshot that differ now (size, time or the file itself),
// joined by ", ".
std::string changed_files(const Snapshot& before) {
  std::string changed;
  for (size_t i = 0; i < before.paths.size(); ++i) {
    os::FileStamp now;
    const bool present = os::file_stamp(before.paths[i], &now);
    if (present == before.present[i] && (!present || now.same_file(before.stamps[i]))) continue;
    if (!changed.empty()) changed += ", ";
    changed += before.paths[i];
  }
  return changed;
}

// The plain files of the current directory with their stamps, to tell
// afterwards which ones the decoder wrote.
using DirectoryStamps = std::vector<std::pair<std::string, os::FileStamp>>;

DirectoryStamps stamp_directory() {
  DirectoryStamps files;
  for (const std::string& name : os::find_files("*")) {
    os::FileStamp stamp;
    if (os::file_stamp(name, &stamp)) files.emplace_back(name, stamp);
  }
  return files;
}

// Row 23 after the decoder: the files it made or rewrote in the current
// directory with their sizes, as many as the row holds, or that there is none.
std::string written_files_line(const DirectoryStamps& before) {
  std::vector<std::string> items;
  for (const auto& file : stamp_directory()) {
    const os::FileStamp& stamp = file.second;
    const auto was = std::find_if(before.begin(), before.end(),
                                  [&](const auto& b) { return b.first == file.first; });
    if (was != before.end() && was->second.same_file(stamp)) continue;
    std::string shown = file.first;
    // A name may hold any byte: a line feed must not move the row.
    for (char& c : shown) {
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
    }
    items.push_back(shown + " (" + std::to_string(stamp.size) + " バイト)");
  }
  if (items.empty()) return kNoFileWritten;
  const size_t width = kScreenCols - kMessageColumn + 1;
  std::string line = kFilesWritten;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string sep = i == 0 ? "" : ", ";
    const std::string more = " ほか " + std::to_string(items.size() - i) + " 個";
    const bool last = i + 1 == items.size();
    if (i > 0 &&
        line.size() + sep.size() + items[i].size() + (last ? 0 : more.size() + 1) > width) {
      return sjis_cut(line + "," + more, width);
    }
    line += sep + items[i];
  }
  return sjis_cut(line, width);
}

}  // namespace

std::string attachment_name(const std::string& line) {
  for (const char* prefix : kBeginPrefixes) {
    const size_t n = std::strlen(prefix);
    if (line.compare(0, n, prefix) != 0 || line.size() <= n || line[n] != ' ') continue;
    size_t at = n;
    while (at < line.size() && line[at] == ' ') ++at;
    while (at < line.size() && !is_white(static_cast<uint8_t>(line[at]))) ++at;  // the mode
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = line.size();
    while (end > at && is_white(static_cast<uint8_t>(line[end - 1]))) --end;
    return line.substr(at, end - at);
  }
  return "";
}

Outcome write_article_to_temp(Context& ctx, os::TextReader& mailbox, int64_t offset,
                              std::vector<std::string>* attachment_names) {
  os::TextWriter temp;
  Outcome written = create_temp_file(ctx.paths, temp);
  if (written.ok()) {
    char piece[kLineBufferSize];
    ArticleReader article(mailbox, ctx.layout(), offset);
    // The whole of a line that may name an attachment, piece by piece.
    std::string line;
    bool line_start = true, collecting = false;
    size_t n;
    while ((n = article.read_piece(piece, kPieceMax)) > 0) {
      temp.write(piece, n);
      if (line_start) {
        collecting = attachment_names && std::strncmp(piece, "begin", 5) == 0;
        line.clear();
      }
      if (collecting) line.append(piece, n);
      line_start = piece[n - 1] == '\n';
      if (collecting && line_start) {
        std::string name = attachment_name(line);
        if (!name.empty()) attachment_names->push_back(name);
      }
    }
    if (collecting && !line_start) {
      std::string name = attachment_name(line);
      if (!name.empty()) attachment_names->push_back(name);
    }
    // A decoder given half an article would extract half an attachment.
    if (article.error() || !temp.close()) {
      written = Outcome::failed(
          error_message(kTempCreateFailed, ctx.paths.temp_path, article.error() ? EIO : errno));
    }
  }
  return written;
}

namespace {

// What the decoder's run shows: its outcome, whether an attachment's name
// was refused, and row 23's list of the files it wrote.
struct DecoderRun {
  Outcome outcome;
  bool refused = false;
  std::string written;
};

// The article handed to the decoder, unless an attachment it names is
// refused; afterwards, whether the decoder left the program's own files alone.
DecoderRun run_decoder(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  DecoderRun run;
  std::vector<std::string> names;
  run.outcome = write_article_to_temp(ctx, mailbox, offset, &names);
  if (!run.outcome.ok()) return run;
  const std::string refused = refused_name(ctx, names, mailbox.fd());
  if (!refused.empty()) {
    run.outcome = Outcome::failed(error_message(kDecodeRefused, refused));
    run.refused = true;
    return run;
  }
  const Snapshot before = take_snapshot(ctx);
  const DirectoryStamps directory = stamp_directory();
  os::run_command(ctx.settings.decoder, ctx.paths.temp_path);
  const std::string changed = changed_files(before);
  if (!changed.empty()) run.outcome = Outcome::failed(error_message(kOwnFileChanged, changed));
  run.written = written_files_line(directory);
  return run;
}

}  // namespace

void decode_command(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  Console& con = ctx.con;
  if (ctx.settings.decoder.empty()) {
    return show_outcome(con, Outcome::failed(error_message(
                                 "外部デコードツールが未指定です！",
                                 missing_setting_hint("DECODER", ctx.settings, ctx.paths))));
  }
  con.scr_clear();
  con.scr_cursor(1);
  con.scr_fkey_line(1);
  const DecoderRun run = run_decoder(ctx, mailbox, offset);
  show_outcome(con, run.outcome);
  if (!run.written.empty()) {
    con.scr_clear_box(1, kBlankRow, kScreenCols, kBlankRow);
    con.scr_locate(kMessageColumn, kBlankRow);
    con.scr_puts(run.written, kConfirmColor);
  }
  // A refused name has had its key: no second prompt after it.
  con.scr_cursor(0);
  if (!run.refused) {
    wait_any_key(con, kPromptColumn, kMessageRow);
    // The prompt must not stay in the terminal's history after the program.
    con.scr_clear_box(1, kMessageRow, kScreenCols, kMessageRow);
  }
  con.scr_clear();
  con.scr_fkey_line(0);
}

}  // namespace rikkan
