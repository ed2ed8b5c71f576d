// The POSIX services the program uses, in the shape its callers expect.
//
// Files are DOS text files: reading drops every CR and ends at a 0x1A byte;
// writing turns every LF into CR LF. Offsets (tell, seek) are raw 64-bit byte
// positions in the file, while piece lengths count the bytes after CRs were
// dropped. Files that the program replaces are written beside the old one and
// renamed into place; files it appends to are cut back to their old length
// when an append fails part way. Nothing here draws on the screen.
//
// Uses: text.
#ifndef RIKKAN_OS_OS_H
#define RIKKAN_OS_OS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rikkan::os {

constexpr uint8_t kDosEof = 0x1A;

// Buffered reader of a DOS text file with one byte of push-back.
class TextReader {
 public:
  TextReader() = default;
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  TextReader(TextReader&& other) noexcept;
  TextReader& operator=(TextReader&& other) noexcept;

  // Opens for reading; false with errno set on failure.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  void close();
  int fd() const { return fd_; }

  // Reads at most max bytes (CRs dropped, not counted) into buf, stopping after
  // a line feed, and terminates them: buf needs max + 1 bytes. Returns the
  // number of bytes stored; 0 at the end of the file (0x1A or the real end).
  // A NUL byte in the file is stored like any other byte.
  size_t read_piece(char* buf, size_t max);
  // Reads the rest of the current line whole, however long (pieces joined,
  // its line feed kept), into line; false when nothing was left.
  bool read_line(std::string& line);
  // Next byte, or -1 at the end of the file.
  int get_byte();
  // Pushes back the last byte delivered by get_byte or read_piece, so that the
  // next read starts at it (before any CRs that were dropped after it). Does
  // nothing after a read that met the end of the file, as ungetc(EOF).
  void unget_byte();
  // Skips the rest of the current line, its line feed included; false when
  // the end of the file (0x1A or the real end) came first.
  bool skip_line();
  // Copies up to n raw bytes from the next one on (CRs and 0x1A included)
  // into out without moving the position; returns how many the file had.
  size_t peek(char* out, size_t n);
  // Raw position of the next byte to read.
  int64_t tell() const;
  bool seek(int64_t raw_offset);
  // True once a read failed with an I/O error (as opposed to the end of file).
  bool error() const { return error_; }

 private:
  bool fill();
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t buf_start_ = 0;  // raw offset of buf_[0]
  size_t pos_ = 0;         // next byte in buf_
  size_t len_ = 0;         // valid bytes in buf_
  int64_t last_byte_at_ = -1;
  bool at_eof_ = false;  // a 0x1A was met, or the real end
  bool error_ = false;
};

// Where written bytes go: a file descriptor that the writer owns.
class TextWriter {
 public:
  TextWriter() = default;
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Takes ownership of fd. text_mode turns LF into CR LF.
  void attach(int fd, bool text_mode = true);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void write(const char* data, size_t n);
  void write(const std::string& s) { write(s.data(), s.size()); }
  void puts(const char* s);
  void putc(char c) { write(&c, 1); }
  // Sends buffered bytes to the file; false (errno kept) when a write failed.
  bool flush();
  // flush + fsync; false when any write since attach failed.
  bool sync();
  // Hands over the bytes not yet sent to the file, for a writer of their own.
  std::string take_held();
  // Closes; false when any write failed. Safe to call twice.
  bool close();
  // Forgets the bytes not yet sent to the file (before a roll-back).
  void discard() { pending_.clear(); }
  bool failed() const { return failed_; }
  int error_number() const { return errno_; }
  // Keeps every byte in memory until flush, which then hands them to the file
  // in one write: an append that is killed half way leaves as little as the
  // system allows.
  void hold_until_flush(bool on) { hold_ = on; }
  // Bytes handed to the file so far (after LF -> CR LF), buffered ones included.
  int64_t bytes_written() const { return written_; }

 private:
  int fd_ = -1;
  bool text_ = true;
  bool hold_ = false;
  bool failed_ = false;
  int errno_ = 0;
  int64_t written_ = 0;
  std::string pending_;
};

// Opens path for writing, created or truncated; false with errno on failure.
bool create_text_file(TextWriter& out, const std::string& path);

// The program's scratch file: created owner-only (0600), truncated, and never
// opened through a symbolic link; an existing file that is not a regular file
// owned by this user, or that has a second link, is refused.
bool create_private_file(TextWriter& out, const std::string& path);

// A directory of this run's own (mkdtemp, 0700) under parent, for a scratch
// file named file_name: two runs at once, or another user's file in a shared
// directory, never meet. It is removed with what it holds when the object
// ends, at exit, and on a signal exit through remove_private_directories().
// It is locked (flock) while its run lives; create() removes the ones of the
// same prefix in parent whose run is gone (killed with SIGKILL, say).
class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  ~PrivateDirectory() { remove(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  // parent ends in '/' or is empty (the current directory); false with errno.
  bool create(const std::string& parent, const char* prefix, const char* file_name);
  const std::string& path() const { return path_; }
  void remove();

 private:
  std::string path_;
  int lock_fd_ = -1;
  int slot_ = -1;
};
// Removes the private directories still standing, with their scratch files.
// Only calls that are safe in a signal handler.
void remove_private_directories();

// A write past the file-size limit fails with EFBIG like any other failed
// write, instead of the signal ending the program.
void ignore_file_size_signal();

// Scratch files beside a file the program replaces or creates are named
// ".NAME.rikkan-XXXXXX" and locked while their run lives; one whose run is
// gone (a killed run) is removed the next time NAME is written so.
//
// Replaces a file whole: the new contents go into a file beside the old one
// that is renamed over it by commit(), after every write succeeded and the data
// reached the disk. Until then (and after abort or a crash) the old file
// stands unchanged. The new file keeps the old one's permission bits. From
// begin() to the end the old file is locked (flock, exclusive, as FileAppend
// locks), so a read-modify-write made between them is never mixed with an
// append or another replacement. A name that holds anything but a regular
// file is refused (errno kNotRegularFile).
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();  // aborts if not committed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool begin(const std::string& path, bool text_mode = true);
  TextWriter& out() { return out_; }
  // False (errno kept, old file untouched, new one removed) on any failure.
  bool commit();
  void abort();

 private:
  void release_lock();
  std::string path_;
  std::string temp_;
  TextWriter out_;
  int lock_fd_ = -1;
  bool active_ = false;
};

// An append that is all or nothing: the file is locked (flock, exclusive)
// while it is written, and a file that a replacement renamed away while the
// lock was awaited is let go for the one now under the name. Only a regular
// file is appended to (errno kNotRegularFile for any other). The appended
// bytes are held in memory and written by commit() from a child process that
// either finishes or, when the write fails or the program dies first, cuts
// the file back to its old length; abort() or a destroyed unfinished append
// leave the old file too. A file the append creates is written beside its
// name and appears under it, whole, at commit(), which fails when another
// file took the name meanwhile. A DOS end-of-file byte (0x1A) that ends the
// file is written over, as DOS text appends do, so that readers see the new
// text; until the append is done, and after it is undone, it stays.
class FileAppend {
 public:
  FileAppend() = default;
  ~FileAppend();
  FileAppend(const FileAppend&) = delete;
  FileAppend& operator=(const FileAppend&) = delete;

  // Opens path for appending, creating it when missing; false with errno.
  bool begin(const std::string& path, bool text_mode = true);
  // A new file of a numbered series: commit() makes it under the first of
  // name_of(0) ... name_of(count - 1) that no file has then (an exclusive
  // create), so runs saving at once each get a number of their own.
  bool begin_numbered(const std::function<std::string(int)>& name_of, int count,
                      bool text_mode = true);
  TextWriter& out() { return out_; }
  // The file's name: after a numbered commit(), the one it got.
  const std::string& path() const { return path_; }
  // True when the file existed before this append.
  bool existed() const { return existed_; }
  // Size of the file before this append.
  int64_t old_size() const { return old_size_; }
  // True when the file is not empty and its last byte is not a line feed.
  bool lacks_final_newline() const { return lacks_newline_; }
  bool commit();
  void abort();

 private:
  int make_new_scratch(const std::string& path);
  bool start(int fd, bool text_mode);
  bool link_new_file();
  std::string path_;
  std::string temp_;  // the new file until commit() links it to path_
  std::function<std::string(int)> name_of_;
  int name_count_ = 0;
  TextWriter out_;
  int64_t old_size_ = 0;
  bool existed_ = false;
  bool lacks_newline_ = false;
  bool eof_at_end_ = false;
  bool wrote_ = false;
  bool active_ = false;
};

// errno of a write refused because the file is not a regular file (a FIFO, a
// device, a directory): outside the system's own numbers.
constexpr int kNotRegularFile = 0x10000;

// Existence test: a missing file is ENOENT or ENOTDIR; any other failure is an
// error, with errno in *err.
enum class Existence { kExists, kMissing, kError };
Existence file_exists(const std::string& path, int* err = nullptr);

// "name: system message" for errno err, as the program reports a failed check
// (kNotRegularFile included).
std::string error_report(const std::string& name, int err);

// Size and modification time (nanoseconds) of a file; false when unknown.
// The equality compares size and time only; same_file also the file itself.
struct FileStamp {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool same_file(const FileStamp& o) const {
    return *this == o && device == o.device && inode == o.inode;
  }
  bool operator==(const FileStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
bool file_stamp(const std::string& path, FileStamp* stamp);

// The DOS packed date and time of a file's modification time, in local time.
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};
bool dos_stamp_of_fd(int fd, DosStamp* stamp);
DosStamp dos_stamp_from_time(int64_t unix_seconds);

// Regular, non-hidden files of the pattern's directory whose names match its
// last element ('*' and '?' as in the shell, ASCII case ignored). Names only.
std::vector<std::string> find_files(const std::string& pattern);
bool wildcard_match_nocase(const char* pattern, const char* name);

// The current directory joined and "." and ".." resolved lexically; symbolic
// links are not followed. Empty when the current directory is unknown.
std::string absolute_path(const std::string& path);

// Full path of the running executable (from the system, not argv[0]).
std::string executable_path();

// Single-quotes s for the shell so that no byte of it is interpreted.
std::string shell_quote(const std::string& s);

// Runs "<interpreter> -c <command_line>", with COMSPEC as the interpreter when
// set, else /bin/sh, and waits for it. Returns its exit status, or -1 when it
// could not be started.
int run_shell(const std::string& command_line);
// Runs "<program> <argument>" through run_shell, the argument quoted so that
// no byte of it is interpreted; the program text is the user's own.
int run_command(const std::string& program, const std::string& argument);
// run_command working in dir, its input /dev/null and its output and errors
// into output_fd: nothing it prints reaches the terminal.
int run_command_in(const std::string& program, const std::string& argument, const std::string& dir,
                   int output_fd);

// Gives the regular file from the name to, which must be free: never over an
// existing file, never through a symbolic link standing at to (link and
// unlink; across file systems an exclusive create and a copy). 0, or the
// errno value: EEXIST when the name is taken.
int move_to_new_name(const std::string& from, const std::string& to);

// Removes a file, or a directory with everything below it; a symbolic link is
// removed, never followed.
void remove_tree(const std::string& path);

// Copies a file byte for byte, creating or truncating the destination (never
// through a symbolic link); 0 on success, non-zero on any failure.
int file_copy(const std::string& source, const std::string& destination);

// Value of an environment variable; nullptr when unset.
const char* get_env(const char* name);

// The user's home directory: HOME when set and not empty, else the password
// database's entry; empty when neither is known.
std::string home_dir();

// Makes the directory and any missing one above it, each with mode 0700 (the
// user's own files go there). True when the directory exists afterwards.
bool make_private_dirs(const std::string& path);

// The cores this process may run on (as taskset or a container limits them).
unsigned usable_cores();

// Reads up to n bytes of fd at offset off into to, going on after a short
// read or a signal: the bytes read (fewer only at the end of the file), or
// -1 after a read error (errno says which).
ssize_t read_at(int fd, void* to, size_t n, int64_t off);

}  // namespace rikkan::os

#endif
