// Existence tests, stamps, directory search, paths, programs, the environment
// and the usable cores.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/os.h"
#include "text/text.h"

namespace rikkan::os {

namespace {

// Bytes outside A to Z come back as they are, so the bytes of multi-byte characters are never
// folded.
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A command name without a slash is looked up in PATH before the fork, so that
// the child only calls what is safe between fork and exec.
std::string find_program(const std::string& name) {
  // execv takes a path with a slash as it stands, so such a name needs no search.
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    // An empty entry means the current directory: "/usr/bin::/bin" yields "/usr/bin", "." and
    // "/bin" in turn.
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // After the last entry the bare name goes back, and the failure is left for the exec to
    // report.
    if (colon == std::string::npos) return name;
    start = colon + 1;
  }
}

}  // namespace

// stat() follows symbolic links, so a link to nothing counts as missing. err may be null and is
// written only for kError.
Existence file_exists(const std::string& path, int* err) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return Existence::kExists;
  // ENOTDIR means that a component before the last is no directory, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR) return Existence::kMissing;
  if (err) *err = errno;
  return Existence::kError;
}

std::string error_report(const std::string& name, int err) {
  // This code is the program's own and no errno value, so it is tested before strerror() is asked.
  if (err == kNotRegularFile) return name + ": not a regular file";
  return name + ": " + std::strerror(err);
}

// On failure the stamp keeps what it held before.
bool file_stamp(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  stamp->size = st.st_size;
  // The cast comes before the product, so the arithmetic is 64 bits wide: 1700000000 s and
  // 123456789 ns give 1700000000123456789.
  stamp->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  return true;
}

DosStamp dos_stamp_from_time(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  DosStamp stamp;
  if (localtime_r(&t, &tm) == nullptr) return stamp;
  int year = tm.tm_year + 1900;
  // The packed form holds 1980 to 2107; times outside are held at its ends.
  if (year < 1980) return DosStamp{(0 << 9) | (1 << 5) | 1, 0};
  // The upper end is 31 December 2107, 23:59:58: 127 years after 1980, and 29 units of two
  // seconds.
  if (year > 2107) return DosStamp{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  // Year from bit 9, month from bit 5, day from bit 0. 2023-11-15 gives 43 * 512 + 11 * 32 + 15 =
  // 22383.
  stamp.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds are stored halved to fit five bits, so an odd second is rounded down. 07:13:20 gives 7
  // * 2048 + 13 * 32 + 10 = 14762.
  stamp.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return stamp;
}

// Works on the open descriptor, so the stamp belongs to the opened file even if its name has since
// been given to another.
bool dos_stamp_of_fd(int fd, DosStamp* stamp) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *stamp = dos_stamp_from_time(st.st_mtime);
  return true;
}

bool wildcard_match_nocase(const char* pattern, const char* name) {
  // Greedy matching with one back-track point: the last '*' seen.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      // The star first stands for nothing; the two saved positions allow it to take more later.
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && ascii_lower(*pattern) == ascii_lower(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      // Lets the last star swallow one more byte and tries the rest of the pattern again. For
      // "*.txt" and "a.b.txt", resume goes to 1, where "." fits but "b" does not, then to 2 and 3,
      // where ".txt" fits. Earlier stars need no retry, because their earliest match leaves the
      // most name for what follows.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up here, so what is left of the pattern must have been stars alone.
  return *pattern == '\0';
}

// Wildcards work in the last component only; the directory part is taken literally. The names come
// back without that directory, and the list is empty both when nothing matches and when the
// directory cannot be opened.
std::vector<std::string> find_files(const std::string& pattern) {
  std::vector<std::string> names;
  const char* slash = sjis_strrchr(pattern.c_str(), '/');
  std::string dir = ".";
  std::string mask = pattern;
  if (slash) {
    size_t at = slash - pattern.c_str();
    // With the slash at index 0, as in "/x*", cutting before it would leave an empty name instead
    // of the root.
    dir = at == 0 ? "/" : pattern.substr(0, at);
    mask = pattern.substr(at + 1);
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !wildcard_match_nocase(mask.c_str(), e->d_name)) continue;
    struct stat st;
    // stat() rather than lstat(), so a link to a regular file is listed, and a link to a directory
    // is not.
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.emplace_back(e->d_name);
    }
  }
  closedir(d);
  // readdir() promises no order. This one goes by bytes, so "IN.TXT" comes before "link.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// Works on the text alone: the path need not exist and links are not resolved. An empty path gives
// the current directory, and an empty result means that directory could not be read.
std::string absolute_path(const std::string& path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    // With a null buffer getcwd() allocates the string itself, hence the free() below.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return "";
    full = cwd;
    free(cwd);
    full += "/";
  }
  full += path;

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    // Each ".." removes the part before it, and at the root it does nothing. In /w, "a/./b/../c"
    // collects w, a, b, drops b, and ends as /w/a/c.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink() cuts a long path without an error, so a completely filled buffer counts as a
  // failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return "";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

// Like system(): the parent ignores the terminal's interrupt and quit keys
// while it waits, and the child starts with default signal handling and the
// signal mask the program had. With dir, the child works there; with
// output_fd >= 0, its input is /dev/null and its output and errors go to
// output_fd.
int spawn_shell(const std::string& command_line, const char* dir, int output_fd) {
  // An empty COMSPEC counts as unset.
  const char* comspec = getenv("COMSPEC");
  std::string shell = find_program(comspec && *comspec ? comspec : "/bin/sh");
  // The child changes directory before the exec.
  if (dir && shell[0] != '/') shell = absolute_path(shell);
  const char* argv[] = {shell.c_str(), "-c", command_line.c_str(), nullptr};
  const int null_fd = output_fd >= 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  if (output_fd >= 0 && null_fd < 0) return -1;

  // The child reports a failed exec through this pipe; it closes on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;

  struct sigaction ignore, old_int, old_quit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored before the fork, so that no key press can end the parent once the child exists.
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigset_t block, old_mask;
  sigemptyset(&block);
  // With SIGCHLD held back, a handler of the program cannot collect the child before the waitpid()
  // below.
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old_mask);

  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // An ignored signal stays ignored across exec, so each is reset by hand. The calls for SIGKILL
    // and SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if ((dir && chdir(dir) != 0) ||
        (output_fd >= 0 &&
         (dup2(null_fd, 0) < 0 || dup2(output_fd, 1) < 0 || dup2(output_fd, 2) < 0))) {
      const int e = errno;
      ssize_t ignored = ::write(report[1], &e, sizeof e);
      (void)ignored;
      // _exit() skips the exit handlers and the stdio buffers copied from the parent, whose
      // contents would otherwise be written twice.
      _exit(127);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }

  int result = -1;
  int saved_errno = 0;
  ::close(report[1]);
  if (pid > 0) {
    int child_errno = 0;
    ssize_t n;
    // The parent has closed its own write end by now; otherwise this read would never meet the end
    // after a successful exec.
    while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    int status = 0;
    pid_t w;
    // Waits after a failed exec too, so that no zombie is left.
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A whole int means the command never started. The result stays -1, which tells this case from
    // a command that itself exits with 127.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      saved_errno = child_errno;
    } else if (w == pid && WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else if (w == pid && WIFSIGNALED(status)) {
      // The shells' own convention: a child ended by SIGTERM, 15, gives 143.
      result = 128 + WTERMSIG(status);
    } else {
      saved_errno = errno;
    }
  } else {
    saved_errno = errno;
  }
  ::close(report[0]);
  if (null_fd >= 0) ::close(null_fd);

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  // Set last, since the closing and restoring calls above may change errno.
  if (result < 0) errno = saved_errno;
  return result;
}

// Removes name in the directory parent_fd, and what it holds when it is a
// directory, without following a symbolic link.
void remove_tree_at(int parent_fd, const char* name) {
  // This removes files, FIFOs and links themselves. EISDIR or EPERM hints at a directory; any
  // other error ends the attempt.
  if (unlinkat(parent_fd, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // On success the stream owns fd and closedir() closes it, so only the other branch closes it
    // directly.
    if (DIR* d = fdopendir(fd)) {
      while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          remove_tree_at(dirfd(d), e->d_name);
        }
      }
      closedir(d);
    } else {
      ::close(fd);
    }
  }
  unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// Copies the regular file from to the name to, which the copy creates.
int copy_to_new_name(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  const bool stated = fstat(in, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // errno is saved before close() can overwrite it.
    const int e = stated ? EINVAL : errno;
    ::close(in);
    return e;
  }
  // O_EXCL makes the open fail with EEXIST for anything already at to, even a dangling link. The
  // mode is the source's permission bits, less the umask.
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int err = 0;
  std::vector<char> buf(64 * 1024);
  while (err == 0) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && err == 0;) {
      // write() may take fewer bytes than offered, so done moves on by what was really written.
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      if (w == 0) err = EIO;
      if (w > 0) done += w;
    }
  }
  ::close(in);
  // move_to_new_name deletes the source after a success, so the data must have reached the disk
  // first.
  if (err == 0 && fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  // Half a file never stays under the new name.
  if (err != 0) unlink(to.c_str());
  return err;
}

}  // namespace

int run_shell(const std::string& command_line) {
  return spawn_shell(command_line, nullptr, -1);
}

// program goes to the shell unquoted and may hold options or redirections; only argument is
// quoted.
int run_command(const std::string& program, const std::string& argument) {
  return run_shell(program + " " + shell_quote(argument));
}

// output_fd stays open and remains the caller's to close.
int run_command_in(const std::string& program, const std::string& argument, const std::string& dir,
                   int output_fd) {
  return spawn_shell(program + " " + shell_quote(argument), dir.c_str(), output_fd);
}

// Returns 0 or an errno value, and from is removed only once to is complete.
int move_to_new_name(const std::string& from, const std::string& to) {
  // link() never replaces what stands at to, nor follows a link there.
  if (link(from.c_str(), to.c_str()) == 0) {
    // Until this call the file has both names, so it is never without one.
    unlink(from.c_str());
    return 0;
  }
  // Other file systems, or one without hard links.
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) return errno;
  const int err = copy_to_new_name(from, to);
  if (err == 0) unlink(from.c_str());
  return err;
}

void remove_tree(const std::string& path) {
  remove_tree_at(AT_FDCWD, path.c_str());
}

// Unlike copy_to_new_name this overwrites an existing file, and it reports only 0 or 1.
int file_copy(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  // The destination is the program's scratch file: never written through a
  // symbolic link someone put in its place.
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return 1;
  }
  // Copying a file onto itself would truncate it to nothing.
  struct stat si, so;
  // The open above leaves out O_TRUNC, and ftruncate() runs only after the comparison has shown
  // two different files.
  bool ok = fstat(in, &si) == 0 && fstat(out, &so) == 0 &&
            !(si.st_dev == so.st_dev && si.st_ino == so.st_ino) && ftruncate(out, 0) == 0;
  std::vector<char> buf(64 * 1024);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else
        done += w;
    }
  }
  ::close(in);
  // Some file systems report a failed write only at close.
  if (::close(out) != 0) ok = false;
  return ok ? 0 : 1;
}

// The pointer leads into the environment itself, so a later setenv() or unsetenv() of the name can
// invalidate it.
const char* get_env(const char* name) {
  return getenv(name);
}

std::string home_dir() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Creates missing parents first, by recursion. A directory that already exists is accepted with
// the permissions it has.
bool make_private_dirs(const std::string& path) {
  struct stat st;
  if (path.empty()) return false;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  // For "/a/b//" the slashes at the end are dropped and "/a" is made first. Without a slash, or
  // with one only at index 0, the parent is the current directory or the root.
  if (slash != std::string::npos && slash > 0 && !make_private_dirs(parent.substr(0, slash))) {
    return false;
  }
  if (mkdir(path.c_str(), 0700) == 0) return true;
  // Made at the same moment by another run.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned usable_cores() {
  cpu_set_t set;
  // The affinity mask counts the cores this process may run on, which can be fewer than those
  // online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Leaves the descriptor's file position alone and repeats short reads. A count below n means the
// end of the file; an error gives -1 even after some bytes have arrived.
ssize_t read_at(int fd, void* to, size_t n, int64_t off) {
  auto* p = static_cast<char*>(to);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, p + got, n - got, off + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace rikkan::os
