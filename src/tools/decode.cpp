// U: the article handed to the external decoder through the temporary file,
// or, with MIME_BODY 1, a mail's MIME attachments saved by the program itself.
//
// The decoder runs in an empty directory of its own inside the run's private
// directory, its output into a file there: whatever names a mail gives its
// attachments, the decoder writes only into that box. Afterwards the regular
// files it made are moved into the current directory, where RIKKAN.DEF is
// read first: each name checked (no directory part, no leading '.' or '~',
// none of the program's own files), never over an existing file (a free
// name "name (1).ext" instead), never through a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "screen/screen.h"
#include "text/mime_body.h"
#include "text/text.h"
#include "tools/tools.h"

namespace rikkan {

namespace {

constexpr int kPromptColumn = 10;
constexpr const char* kDecodeRefused = "デコードを中止しました！";
constexpr const char* kOwnFileChanged = "デコーダがファイルを書き換えました！";
constexpr const char* kNotSaved = "保存しなかったファイルがあります！";
constexpr const char* kFilesWritten = "書き出されたファイル: ";
constexpr const char* kNoFileWritten = "カレントディレクトリに書き出されたファイルはありません";
constexpr const char* kDecoderOutput = "デコーダの出力: ";
constexpr const char* kAllParts = "すべて";

// The decoder's box in the run's private directory: the decoder works in
// its "files" directory and prints into "output".
constexpr const char* kBoxPrefix = "decode-";
constexpr const char* kBoxFiles = "files";
constexpr const char* kBoxOutput = "output";
// The decoder's output read for row 23: its end, where the reason stands.
constexpr size_t kOutputTail = 4096;
// "name (1).ext" up to this number before a name counts as taken.
constexpr int kMaxFreeNumber = 9999;

// The lines that name an encoded file, as uudecode reads them.
constexpr const char* kBeginPrefixes[] = {"begin-base64 ", "begin "};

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
    if (!clip->empty()) files.push_back({*clip, is_numbered_name(*clip)});
  }
  return files;
}

std::string directory_part(const std::string& path) {
  const char* slash = sjis_strrchr(path.c_str(), '/');
  return slash ? path.substr(0, slash - path.c_str() + 1) : std::string();
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the file name (no directory part) of the current directory is
// one of the program's files (the mailbox too) by name (letter case ignored)
// or by what stands under it, or file (when given) is one of them itself.
bool is_own_file(const std::vector<OwnFile>& own, const std::string& name, const struct stat* file,
                 int mailbox_fd) {
  const std::string full = os::absolute_path(name);
  struct stat st, mailbox, here;
  // What stands under the name here (the mailbox, a link to an own file).
  const bool named = stat(name.c_str(), &here) == 0;
  if (fstat(mailbox_fd, &mailbox) == 0 &&
      ((file && same_inode(*file, mailbox)) || (named && same_inode(here, mailbox)))) {
    return true;
  }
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
               ((file || named) && stat(f.path.c_str(), &st) == 0 &&
                ((file && same_inode(*file, st)) || (named && same_inode(here, st))))) {
      return true;
    }
  }
  return false;
}

// Why a file must not be saved under name in the current directory, or
// nullptr when it may.
const char* refusal(const std::vector<OwnFile>& own, const std::string& name,
                    const struct stat* file, int mailbox_fd) {
  if (name.empty()) return "名前がありません";
  if (name[0] == '/') return "絶対パスの名前です";
  // uudecode takes a leading '~' for a home directory.
  if (name.find('/') != std::string::npos || name[0] == '~') return "ディレクトリを含む名前です";
  if (name[0] == '.') return "ピリオドで始まる名前です";
  if (is_own_file(own, name, file, mailbox_fd)) return "このプログラムのファイルです";
  return nullptr;
}

// A name of the locale's character set as the screen shows it: Shift-JIS,
// every control byte a '?'.
std::string shown_name(const std::string& name) {
  std::string shown;
  if (!charset_to_sjis(terminal_charset(), name, shown)) {
    shown.clear();
    for (char c : name) shown += static_cast<uint8_t>(c) < 0x80 ? c : '?';
  }
  for (char& c : shown) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

// "name" for k = 0, else "name (k)" before the extension.
std::string numbered_name(const std::string& name, int k) {
  if (k == 0) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
}

// A file saved in the current directory, for row 23.
struct SavedFile {
  std::string name;  // as on disk
  int64_t size = 0;
};

// What a save did: the files saved, and "name: why" for every one refused.
struct SaveReport {
  std::vector<SavedFile> saved;
  std::vector<std::string> refused;
};

// Moves the regular file at from into the current directory under name
// (already checked), or the first free "name (k)" that is none of the
// program's files.
void move_in(const std::vector<OwnFile>& own, const std::string& from, const std::string& name,
             int64_t size, int mailbox_fd, SaveReport& report) {
  for (int k = 0; k <= kMaxFreeNumber; ++k) {
    const std::string candidate = numbered_name(name, k);
    if (k > 0 && is_own_file(own, candidate, nullptr, mailbox_fd)) continue;
    const int err = os::move_to_new_name(from, candidate);
    if (err == 0) {
      report.saved.push_back({candidate, size});
      return;
    }
    if (err != EEXIST) {
      report.refused.push_back(os::error_report(shown_name(candidate), err));
      return;
    }
  }
  report.refused.push_back(os::error_report(shown_name(name), EEXIST));
}

// The box a decoder or a save works in; removed with what it holds.
class Box {
 public:
  Box() = default;
  ~Box() {
    if (!path_.empty()) os::remove_tree(path_);
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // In the directory of the temporary file (the run's private directory);
  // a failed outcome naming the path and the reason otherwise.
  Outcome create(const Paths& paths) {
    std::string dir = directory_part(paths.temp_path) + kBoxPrefix + "XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
      return Outcome::failed(error_message(kTempCreateFailed, dir, errno));
    }
    path_ = dir;
    if (mkdir(files().c_str(), 0700) != 0) {
      return Outcome::failed(error_message(kTempCreateFailed, files(), errno));
    }
    return Outcome();
  }
  std::string files() const { return path_ + "/" + kBoxFiles; }
  std::string output() const { return path_ + "/" + kBoxOutput; }

 private:
  std::string path_;
};

// Moves what the box's directory holds into the current directory: regular
// files under checked names; anything else is refused and left to go with
// the box. *anything tells whether the directory held an entry at all.
SaveReport move_out_of_box(const Context& ctx, const Box& box, int mailbox_fd, bool* anything) {
  SaveReport report;
  std::vector<std::string> names;
  if (DIR* d = opendir(box.files().c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  *anything = !names.empty();
  const std::vector<OwnFile> own = own_files(ctx);
  for (const std::string& name : names) {
    const std::string from = box.files() + "/" + name;
    struct stat st;
    const char* why = nullptr;
    if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      why = "通常のファイルではありません";
    } else {
      why = refusal(own, name, &st, mailbox_fd);
    }
    if (why) {
      report.refused.push_back(shown_name(name) + ": " + why);
      continue;
    }
    // No set-user-ID bit comes from a mail.
    chmod(from.c_str(), st.st_mode & 0777);
    move_in(own, from, name, st.st_size, mailbox_fd, report);
  }
  return report;
}

// Row 23: the files saved with their sizes, as many as the row holds, or
// that there is none.
std::string written_files_line(const std::vector<SavedFile>& saved) {
  if (saved.empty()) return kNoFileWritten;
  std::vector<std::string> items;
  for (const SavedFile& file : saved) {
    items.push_back(shown_name(file.name) + " (" + std::to_string(file.size) + " バイト)");
  }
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

// The end of the decoder's output as one printable Shift-JIS line: its lines
// joined by " / ", every control byte a '?'.
std::string decoder_output_line(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kOutputTail)) {
    lseek(fd, st.st_size - static_cast<off_t>(kOutputTail), SEEK_SET);
  }
  char buf[kOutputTail];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n > 0) bytes.assign(buf, static_cast<size_t>(n));
  std::string line;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    size_t last = end;
    while (last > start && is_white(static_cast<uint8_t>(bytes[last - 1]))) --last;
    const std::string part = shown_name(bytes.substr(start, last - start));
    if (!part.empty()) line += (line.empty() ? "" : " / ") + part;
    start = end + 1;
  }
  return line;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The path as the decoder, working in another directory, is to get it.
std::string absolute(const std::string& path) {
  return path.empty() || path[0] == '/' ? path : os::absolute_path(path);
}

// The DECODER setting with a relative program path ("./dec") made absolute,
// since the decoder works in its box.
std::string decoder_command_line(const std::string& decoder) {
  const size_t end = decoder.find(' ');
  const std::string program = decoder.substr(0, end);
  if (program.find('/') == std::string::npos || program[0] == '/' || program[0] == '~') {
    return decoder;
  }
  return os::shell_quote(os::absolute_path(program)) +
         (end == std::string::npos ? "" : decoder.substr(end));
}

// "name: why" for the first attachment name the move out of the box would
// refuse, or "": such a mail never reaches the decoder, and the refusal
// takes one key. The box still keeps whatever a name the article does not
// show (a MIME decoder's) would reach.
std::string refused_before_run(const Context& ctx, const std::vector<std::string>& names,
                               int mailbox_fd) {
  const std::vector<OwnFile> own = own_files(ctx);
  for (const std::string& name : names) {
    if (const char* why = refusal(own, name, nullptr, mailbox_fd)) {
      return shown_name(name) + ": " + why;
    }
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

// Skips the blanks uudecode skips (isspace).
size_t skip_space(const std::string& line, size_t at) {
  while (at < line.size() && is_white(static_cast<uint8_t>(line[at]))) ++at;
  return at;
}

}  // namespace

std::string attachment_name(const std::string& line) {
  for (const char* prefix : kBeginPrefixes) {
    const size_t n = std::strlen(prefix);
    if (line.compare(0, n, prefix) != 0) continue;
    // The mode is read as an octal number: the name begins at the first
    // byte after it that is no blank, whatever that byte is.
    size_t at = skip_space(line, n);
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) ++at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '7') ++at;
    at = skip_space(line, at);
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
    auto take_name = [&] {
      std::string name = attachment_name(line);
      if (!name.empty()) attachment_names->push_back(name);
    };
    size_t n;
    while ((n = article.read_piece(piece, kPieceMax)) > 0) {
      temp.write(piece, n);
      if (line_start) {
        collecting = attachment_names && std::strncmp(piece, "begin", 5) == 0;
        line.clear();
      }
      if (collecting) line.append(piece, n);
      line_start = piece[n - 1] == '\n';
      if (collecting && line_start) take_name();
    }
    if (collecting && !line_start) take_name();
    // A decoder given half an article would extract half an attachment.
    if (article.error() || !temp.close()) {
      written = Outcome::failed(
          error_message(kTempCreateFailed, ctx.paths.temp_path, article.error() ? EIO : errno));
    }
  }
  return written;
}

namespace {

// What a decoder's run or a save shows: its outcome, whether a refusal has
// had its key already, row 23's list of the files saved, and the decoder's
// output when it failed.
struct SaveRun {
  Outcome outcome;
  bool refused = false;
  std::string written;
  std::string output;  // empty when the decoder did not fail
};

// Adds the refused files to the outcome.
void add_refused(Outcome& outcome, const SaveReport& report) {
  if (report.refused.empty()) return;
  if (outcome.ok()) outcome = Outcome::failed();
  outcome.add(error_message(kNotSaved, joined(report.refused)));
}

// The article handed to the decoder in its box, unless an attachment it
// names is refused; afterwards what it made moved into the current
// directory, and whether it left the program's own files alone.
SaveRun run_decoder(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  SaveRun run;
  std::vector<std::string> names;
  run.outcome = write_article_to_temp(ctx, mailbox, offset, &names);
  if (!run.outcome.ok()) return run;
  const std::string refused = refused_before_run(ctx, names, mailbox.fd());
  if (!refused.empty()) {
    run.outcome = Outcome::failed(error_message(kDecodeRefused, refused));
    run.refused = true;
    return run;
  }
  Box box;
  run.outcome = box.create(ctx.paths);
  if (!run.outcome.ok()) return run;
  const int output_fd =
      ::open(box.output().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (output_fd < 0) {
    run.outcome = Outcome::failed(error_message(kTempCreateFailed, box.output(), errno));
    return run;
  }
  const Snapshot before = take_snapshot(ctx);
  const int status = os::run_command_in(decoder_command_line(ctx.settings.decoder),
                                        absolute(ctx.paths.temp_path), box.files(), output_fd);
  ::close(output_fd);
  const std::string changed = changed_files(before);
  if (!changed.empty()) run.outcome = Outcome::failed(error_message(kOwnFileChanged, changed));
  bool anything = false;
  const SaveReport report = move_out_of_box(ctx, box, mailbox.fd(), &anything);
  add_refused(run.outcome, report);
  run.written = written_files_line(report.saved);
  if (status != 0 || !anything) run.output = decoder_output_line(box.output());
  return run;
}

// The outcome, then on the full screen row 23 (and 22) with what was saved
// and the prompt: the decoder printed nothing on the terminal, and a stop
// and fg repaint the full screen.
void show_saved(Console& con, const SaveRun& run) {
  show_outcome(con, run.outcome);
  con.scr_cursor(0);
  con.scr_fkey_line(0);
  if (!run.written.empty()) {
    // A failed decoder's words stand where the list would say nothing.
    const bool nothing = run.written == kNoFileWritten;
    const std::string output = sjis_cut(kDecoderOutput + run.output,
                                        static_cast<size_t>(kScreenCols - kMessageColumn + 1));
    con.scr_clear_box(1, kBlankRow, kScreenCols, kBlankRow);
    if (!run.output.empty() && !nothing) {
      con.scr_clear_box(1, kBlankRow - 1, kScreenCols, kBlankRow - 1);
      con.scr_locate(kMessageColumn, kBlankRow - 1);
      con.scr_puts(output, kErrorColor);
    }
    con.scr_locate(kMessageColumn, kBlankRow);
    if (!run.output.empty() && nothing) {
      con.scr_puts(output, kErrorColor);
    } else {
      con.scr_puts(run.written, kConfirmColor);
    }
  }
  // A refused name has had its key: no second prompt after it.
  if (!run.refused) {
    wait_any_key(con, kPromptColumn, kMessageRow);
    // The prompt must not stay in the terminal's history after the program.
    con.scr_clear_box(1, kMessageRow, kScreenCols, kMessageRow);
  }
}

// ---- MIME attachments.

// "120 KB" and the like, as the attachment lines of the body say it.
std::string size_text(size_t size) {
  if (size < 1024) return std::to_string(size) + " B";
  if (size < 1024 * 1024) return std::to_string((size + 1023) / 1024) + " KB";
  const size_t tenths = (size * 10 + (1u << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The attachment's name in the locale's character set, as the file is to be
// named; a control byte becomes '_', and a part without a name is
// "attachment<N>".
std::string file_name_of(const MimeAttachment& part) {
  if (part.name_utf8.empty()) return "attachment" + std::to_string(part.number);
  std::string name;
  const std::string charset = terminal_charset();
  Converter to_locale(charset.c_str(), "UTF-8");
  to_locale.append_utf8(part.name_utf8, "_", name);
  for (char& c : name) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return name;
}

constexpr int kChoiceBoxTop = 7;
// The parts the box lists: the choices 1..8 are one digit, 9 cancels.
constexpr size_t kMaxListedParts = 7;

// The numbered choice of the parts; the chosen ones, or none (cancelled).
std::vector<const MimeAttachment*> choose_parts(Console& con,
                                                const std::vector<MimeAttachment>& parts) {
  const size_t listed = std::min(parts.size(), kMaxListedParts);
  const bool all = parts.size() > 1;
  const int n = static_cast<int>(listed) + (all ? 1 : 0);
  const int top = kChoiceBoxTop;
  con.scr_box(2, top, 78, n + 11, kDialogColor, kBoxRounded);
  con.scr_box(3, n + 8, 77, n + 8, kDialogColor, kBoxThin);
  for (size_t i = 0; i < listed; ++i) {
    const MimeAttachment& part = parts[i];
    const std::string name = part.name_sjis.empty() ? "(名前なし)" : part.name_sjis;
    put_box_row(
        con, top + 1 + static_cast<int>(i),
        std::to_string(i + 1) + ":" + name + " (" + part.type + ", " + size_text(part.size) + ")");
  }
  if (all) {
    std::string row = std::to_string(n) + ":" + kAllParts;
    if (parts.size() > listed) row += " (ほか " + std::to_string(parts.size() - listed) + " 個も)";
    put_box_row(con, top + n, row);
  }
  con.scr_locate(4, n + 9);
  con.scr_printf("保存する添付ファイルを番号で選択して下さい");
  con.scr_locate(4, n + 10);
  con.scr_printf("([RET]確定 [ESC]再入力 [9]中止): ");
  con.scr_cursor(1);
  const int k = read_choice(con, n);
  con.scr_cursor(0);
  con.scr_clear_box(2, top, 78, n + 11);
  std::vector<const MimeAttachment*> chosen;
  if (k == kChoiceCancel) return chosen;
  if (all && k == n) {
    for (const MimeAttachment& part : parts) chosen.push_back(&part);
  } else {
    chosen.push_back(&parts[static_cast<size_t>(k - 1)]);
  }
  return chosen;
}

// Writes each chosen attachment into the box, then moves it in as the
// decoder's files are moved.
SaveRun save_parts(Context& ctx, const std::string& article,
                   const std::vector<const MimeAttachment*>& chosen, int mailbox_fd) {
  SaveRun run;
  Box box;
  run.outcome = box.create(ctx.paths);
  if (!run.outcome.ok()) return run;
  const std::vector<OwnFile> own = own_files(ctx);
  SaveReport report;
  for (const MimeAttachment* part : chosen) {
    const std::string name = file_name_of(*part);
    if (const char* why = refusal(own, name, nullptr, mailbox_fd)) {
      report.refused.push_back(shown_name(name) + ": " + why);
      continue;
    }
    const std::string bytes = decode_attachment(article, *part);
    const std::string from = box.files() + "/" + std::to_string(part->number);
    os::TextWriter out;
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      report.refused.push_back(os::error_report(from, errno));
      continue;
    }
    out.attach(fd, false);
    out.write(bytes);
    if (!out.close()) {
      report.refused.push_back(os::error_report(from, out.error_number()));
      continue;
    }
    move_in(own, from, name, static_cast<int64_t>(bytes.size()), mailbox_fd, report);
  }
  add_refused(run.outcome, report);
  run.written = written_files_line(report.saved);
  return run;
}

// With MIME_BODY 1, a mail with MIME attachments has them offered and saved;
// false when the mail has none (the decoder's turn).
bool save_mime_attachments(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  const std::string article = read_article(mailbox, ctx.layout(), offset);
  if (mailbox.error()) return false;
  const MimeBody body = decode_mime_body(article);
  if (body.attachments.empty()) return false;
  Console& con = ctx.con;
  const std::vector<const MimeAttachment*> chosen = choose_parts(con, body.attachments);
  if (chosen.empty()) return true;
  show_saved(con, save_parts(ctx, article, chosen, mailbox.fd()));
  return true;
}

}  // namespace

void decode_command(Context& ctx, os::TextReader& mailbox, int64_t offset) {
  Console& con = ctx.con;
  if (ctx.settings.mime_body && save_mime_attachments(ctx, mailbox, offset)) return;
  if (ctx.settings.decoder.empty()) {
    return show_outcome(con, Outcome::failed(error_message(
                                 "外部デコードツールが未指定です！",
                                 missing_setting_hint("DECODER", ctx.settings, ctx.paths))));
  }
  con.scr_clear();
  con.scr_cursor(1);
  // The plain console of the decoder's run stays on the alternate screen: the
  // shell's screen is never written.
  con.scr_fkey_line(1, true);
  show_saved(con, run_decoder(ctx, mailbox, offset));
  con.scr_clear();
}

}  // namespace rikkan
