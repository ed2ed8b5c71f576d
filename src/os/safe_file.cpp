// Files written with care: the private scratch file and its directory,
// whole-file replacement by rename, and appends that are undone when they
// fail part way.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "os/os.h"
#include "text/text.h"

namespace rikkan::os {

namespace {

// Keeps the lock of a scratch file's open file past the writer's close: a
// duplicate of the descriptor shares it.
class ScratchHold {
 public:
  explicit ScratchHold(int fd) : fd_(fd >= 0 ? dup(fd) : -1) {}
  ~ScratchHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScratchHold(const ScratchHold&) = delete;
  ScratchHold& operator=(const ScratchHold&) = delete;

 private:
  int fd_;
};

// Keeps errno across clean-up calls that may change it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string directory_of(const std::string& path) {
  const char* slash = sjis_strrchr(path.c_str(), '/');
  if (slash == nullptr) return ".";
  if (slash == path.c_str()) return "/";
  return path.substr(0, slash - path.c_str());
}

// A rename reaches the disk with its directory.
void sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

void lock_exclusive(int fd) {
  // A file system without locks still gets the write.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// The program writes only to regular files: a FIFO or a device under the
// name is refused before it is opened (an open could hang or act) and again
// on what was opened.
bool refuse_unless_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return false;
  errno = kNotRegularFile;
  return true;
}

// Opens a file that must be regular without hanging on a FIFO; -1 with errno
// (kNotRegularFile for any other kind of file).
int open_regular(const char* path, int flags) {
  struct stat st;
  if (stat(path, &st) == 0 && refuse_unless_regular(st)) return -1;
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int fl = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || refuse_unless_regular(st) || fl < 0 ||
      fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when fd is still the file under path (not renamed away or removed).
bool still_at(int fd, const char* path, bool follow_links = true) {
  struct stat open_st, name_st;
  const int r = follow_links ? stat(path, &name_st) : lstat(path, &name_st);
  return fstat(fd, &open_st) == 0 && r == 0 && open_st.st_dev == name_st.st_dev &&
         open_st.st_ino == name_st.st_ino;
}

constexpr const char* kScratchMark = ".rikkan-";
constexpr size_t kScratchRandom = 6;  // the XXXXXX of mkstemp

// ".NAME.rikkan-" for path ".../NAME", with the directory part in front.
std::string scratch_prefix(const std::string& path, std::string* dir_part) {
  const char* slash = sjis_strrchr(path.c_str(), '/');
  const size_t base = slash ? static_cast<size_t>(slash - path.c_str()) + 1 : 0;
  *dir_part = path.substr(0, base);
  return "." + path.substr(base) + kScratchMark;
}

// Removes the scratch files of path that no live run holds: their lock is
// free. A run locks its scratch file the moment it makes it and checks it
// still stands under its name afterwards, so a live one is never taken.
void remove_stale_scratch(const std::string& path) {
  std::string dir_part;
  const std::string prefix = scratch_prefix(path, &dir_part);
  DIR* d = opendir(dir_part.empty() ? "." : dir_part.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    const size_t len = std::strlen(e->d_name);
    if (len != prefix.size() + kScratchRandom ||
        prefix.compare(0, prefix.size(), e->d_name, prefix.size()) != 0) {
      continue;
    }
    const std::string name = dir_part + e->d_name;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid() && still_at(fd, name.c_str(), false)) {
      unlink(name.c_str());
    }
    ::close(fd);
  }
  closedir(d);
}

// Makes the locked scratch file beside path; its name goes into *name.
int make_scratch(const std::string& path, std::string* name) {
  remove_stale_scratch(path);
  std::string dir_part;
  const std::string prefix = scratch_prefix(path, &dir_part);
  for (;;) {
    std::string candidate = dir_part + prefix + std::string(kScratchRandom, 'X');
    const int fd = mkostemp(candidate.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    lock_exclusive(fd);
    // Another run's clean-up took it between mkostemp and the lock: anew.
    if (still_at(fd, candidate.c_str(), false)) {
      *name = candidate;
      return fd;
    }
    ::close(fd);
  }
}

// The private directories of this run, for the exit and signal clean-up:
// plain buffers that a signal handler can read.
struct PrivateSlot {
  volatile sig_atomic_t used = 0;
  char dir[PATH_MAX] = {};
};
constexpr int kPrivateSlots = 4;
PrivateSlot g_private_slots[kPrivateSlots];  // read by signal handlers

void remove_private_directories_at_exit() {
  remove_private_directories();
}

constexpr int kTreeDepthMax = 8;

// Empties the directory open as dir_fd (what an editor or a decoder left in
// it, subdirectories too) without following a link; with nothing but system
// calls, so a signal handler may call it.
void empty_directory_at(int dir_fd, int depth) {
  char buf[4096] __attribute__((aligned(8)));
  for (;;) {
    const long n = syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buf + at);
      at += e->reclen;
      const char* name = e->name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (unlinkat(dir_fd, name, 0) == 0 || depth >= kTreeDepthMax) continue;
      const int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      empty_directory_at(sub, depth + 1);
      ::close(sub);
      unlinkat(dir_fd, name, AT_REMOVEDIR);
    }
  }
}

// Removes the directory and what it holds; a few rounds, for a program that
// still writes into it (an editor killed with the run saving its work).
void remove_tree(const char* dir) {
  for (int round = 0; round < 3; ++round) {
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    empty_directory_at(fd, 0);
    ::close(fd);
    if (rmdir(dir) == 0 || errno == ENOENT) return;
  }
}

// Removes the private directories (prefix + 6 characters) in parent whose run
// is gone: no live run holds their lock. A run locks its directory the moment
// it makes it and checks it still stands afterwards, so a live one is never
// taken.
void remove_stale_private_dirs(const std::string& parent, const char* prefix) {
  DIR* d = opendir(parent.empty() ? "." : parent.c_str());
  if (d == nullptr) return;
  const size_t prefix_len = std::strlen(prefix);
  while (struct dirent* e = readdir(d)) {
    if (std::strlen(e->d_name) != prefix_len + kScratchRandom ||
        std::strncmp(e->d_name, prefix, prefix_len) != 0) {
      continue;
    }
    const std::string name = parent + e->d_name;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
        still_at(fd, name.c_str(), false)) {
      empty_directory_at(fd, 0);
      rmdir(name.c_str());
    }
    ::close(fd);
  }
  closedir(d);
}

}  // namespace

void ignore_file_size_signal() {
  signal(SIGXFSZ, SIG_IGN);
}

bool PrivateDirectory::create(const std::string& parent, const char* prefix,
                              const char* /*file_name*/) {
  remove();
  static const bool exit_hook = std::atexit(remove_private_directories_at_exit) == 0;
  (void)exit_hook;
  remove_stale_private_dirs(parent, prefix);
  std::string dir;
  for (;;) {
    dir = parent + prefix + "XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return false;
    lock_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_fd_ < 0 && errno == ENOENT) continue;  // another run's clean-up took it: anew
    // The lock must leave room for the mailbox and the scratch file: with
    // descriptors that short the run goes on without a directory.
    struct rlimit files;
    if (lock_fd_ >= 0 && getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(lock_fd_) + 2 >= files.rlim_cur) {
      ::close(lock_fd_);
      lock_fd_ = -1;
      errno = EMFILE;
    }
    if (lock_fd_ < 0) {
      ErrnoKeeper keep;
      rmdir(dir.c_str());
      return false;
    }
    lock_exclusive(lock_fd_);
    if (still_at(lock_fd_, dir.c_str(), false)) break;
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  path_ = dir;
  for (int i = 0; i < kPrivateSlots; ++i) {
    PrivateSlot& slot = g_private_slots[i];
    if (slot.used || dir.size() >= sizeof slot.dir) continue;
    std::memcpy(slot.dir, dir.c_str(), dir.size() + 1);
    slot.used = 1;
    slot_ = i;
    break;
  }
  return true;
}

void PrivateDirectory::remove() {
  if (path_.empty()) return;
  if (slot_ >= 0) g_private_slots[slot_].used = 0;
  slot_ = -1;
  // Whatever the editor left beside the scratch file (a backup) goes too.
  remove_tree(path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  path_.clear();
}

void remove_private_directories() {
  // A slot is let go only once its directory is gone: a second signal that
  // interrupts this one (the terminal's hang-up after a kill) does it all again.
  for (PrivateSlot& slot : g_private_slots) {
    if (!slot.used) continue;
    remove_tree(slot.dir);
    slot.used = 0;
  }
}

bool create_private_file(TextWriter& out, const std::string& path) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    return false;
  }
  // A hard link would make the program overwrite the file it leads to.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    ::close(fd);
    errno = EPERM;
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || fchmod(fd, 0600) != 0 ||
      ftruncate(fd, 0) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    return false;
  }
  out.attach(fd, true);
  return true;
}

FileReplacement::~FileReplacement() {
  abort();
}

void FileReplacement::release_lock() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

bool FileReplacement::begin(const std::string& path, bool text_mode) {
  abort();
  path_ = path;
  // Through a symbolic link the file it points to is replaced, not the link.
  struct stat st;
  bool exists = false;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved) != nullptr) path_ = resolved;
    }
    exists = stat(path_.c_str(), &st) == 0;
    if (exists && refuse_unless_regular(st)) return false;
    // A file its owner made read-only is not replaced behind their back.
    if (exists && access(path_.c_str(), W_OK) != 0) return false;
  }
  // The old file stays locked until it has been replaced; one that another
  // replacement renamed away while the lock was awaited is let go.
  while (exists) {
    lock_fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (lock_fd_ < 0) break;  // unreadable: replaced without the lock
    lock_exclusive(lock_fd_);
    if (still_at(lock_fd_, path_.c_str()) && fstat(lock_fd_, &st) == 0) break;
    release_lock();
    exists = stat(path_.c_str(), &st) == 0;
  }
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  std::string name;
  int fd = make_scratch(path_, &name);
  if (fd < 0) {
    ErrnoKeeper keep;
    release_lock();
    return false;
  }
  if (fchmod(fd, mode) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    unlink(name.c_str());
    release_lock();
    return false;
  }
  temp_ = name;
  out_.attach(fd, text_mode);
  active_ = true;
  return true;
}

bool FileReplacement::commit() {
  if (!active_) {
    errno = EINVAL;
    return false;
  }
  bool ok = out_.sync();
  // The scratch file's lock stays held until its name is gone, so that no
  // other run takes it for a killed run's leftover in between.
  const ScratchHold hold(out_.fd());
  ok = out_.close() && ok;
  if (ok && rename(temp_.c_str(), path_.c_str()) != 0) ok = false;
  if (!ok) {
    ErrnoKeeper keep;
    unlink(temp_.c_str());
    release_lock();
    active_ = false;
    return false;
  }
  active_ = false;
  sync_directory(directory_of(path_));
  release_lock();
  return true;
}

void FileReplacement::abort() {
  if (!active_) return;
  ErrnoKeeper keep;
  out_.discard();
  out_.close();
  unlink(temp_.c_str());
  release_lock();
  active_ = false;
}

FileAppend::~FileAppend() {
  abort();
}

namespace {

// Opens the file under path for the append and locks it; -1 with errno
// ENOENT when there is none. Bytes go in at explicit offsets, so that the
// DOS end-of-file byte can be written over and put back.
int open_locked_for_append(const std::string& path) {
  for (;;) {
    int fd = open_regular(path.c_str(), O_RDWR);
    if (fd < 0 && errno == EACCES) fd = open_regular(path.c_str(), O_WRONLY);
    if (fd < 0) return -1;
    lock_exclusive(fd);
    // A replacement renamed a new file over this one while we waited: bytes
    // written here would vanish with the old file.
    if (still_at(fd, path.c_str())) return fd;
    ::close(fd);
  }
}

// The file as it was: cut back to old_size, its end-of-file byte put back
// first, so that what stays between the two steps is the old file and more.
void restore_old_end(int fd, int64_t old_size, bool eof_at_end) {
  if (eof_at_end) {
    const char eof = static_cast<char>(kDosEof);
    while (pwrite(fd, &eof, 1, old_size - 1) < 0 && errno == EINTR) {
    }
  }
  while (ftruncate(fd, old_size) != 0 && errno == EINTR) {
  }
}

constexpr size_t kDetachedChunk = 64 * 1024;
constexpr size_t kWriterStack = 64 * 1024;

// What the writer child is given: it reads it in the program's memory.
struct DetachedWrite {
  int fd;
  const char* data;
  size_t size;
  int64_t at;
  int64_t old_size;
  bool eof_at_end;
  pid_t parent;
};

// The writer child's whole life: system calls only, so that it may run in
// the program's memory while the program waits.
int write_detached_child(void* arg) {
  const DetachedWrite& job = *static_cast<const DetachedWrite*>(arg);
  // Out of the terminal's session: a hang-up reaches it only as its
  // program's death.
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int result = 0;
  size_t done = 0;
  while (done < job.size) {
    sigset_t pending;
    if (getppid() != job.parent ||
        (sigpending(&pending) == 0 &&
         (sigismember(&pending, SIGTERM) || sigismember(&pending, SIGHUP) ||
          sigismember(&pending, SIGINT) || sigismember(&pending, SIGQUIT)))) {
      result = EINTR;
      break;
    }
    const size_t n = std::min(kDetachedChunk, job.size - done);
    const ssize_t w = pwrite(job.fd, job.data + done, n, job.at + static_cast<int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      result = w < 0 && errno > 0 && errno < 256 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (result == 0 && fsync(job.fd) != 0 && errno != EINVAL && errno != EROFS) {
    result = errno > 0 && errno < 256 ? errno : EIO;
  }
  if (result != 0) restore_old_end(job.fd, job.old_size, job.eof_at_end);
  _exit(result);
}

// Writes data at offset at of fd and syncs it, from a child process: a kill
// of the program (SIGKILL, a closed terminal) cannot stop it half way. The
// child ends with its program: it looks for the program's death (and for an
// end signal of its own, held blocked) between pieces, and then cuts the
// file back to its old end before it exits, as it does when a write fails.
// The child shares the program's memory, which waits meanwhile (as vfork):
// no copy of the program is made, however large it is.
bool write_detached(int fd, const std::string& data, int64_t at, int64_t old_size,
                    bool eof_at_end) {
  DetachedWrite job{fd, data.data(), data.size(), at, old_size, eof_at_end, getpid()};
  std::unique_ptr<char[]> stack(new (std::nothrow) char[kWriterStack]);
  sigset_t all, old_mask;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old_mask);
  pid_t pid = -1;
  if (stack) {
    pid = clone(write_detached_child, stack.get() + kWriterStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                &job);
  }
  if (pid < 0) {
    pid = fork();
    if (pid == 0) write_detached_child(&job);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) {
    ErrnoKeeper keep;
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  errno = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
  return false;
}

}  // namespace

bool FileAppend::begin(const std::string& path, bool text_mode) {
  abort();
  path_ = path;
  temp_.clear();
  name_of_ = nullptr;
  int fd = open_locked_for_append(path);
  existed_ = fd >= 0;
  if (fd < 0) {
    if (errno != ENOENT) return false;
    fd = make_new_scratch(path);
    if (fd < 0) return false;
  }
  return start(fd, text_mode);
}

bool FileAppend::begin_numbered(const std::function<std::string(int)>& name_of, int count,
                                bool text_mode) {
  abort();
  path_ = name_of(0);
  temp_.clear();
  name_of_ = name_of;
  name_count_ = count;
  existed_ = false;
  const int fd = make_new_scratch(path_);
  if (fd < 0) return false;
  return start(fd, text_mode);
}

// A new file is written beside its name and linked to it whole by commit():
// a crash never leaves it empty or half written under its name.
int FileAppend::make_new_scratch(const std::string& path) {
  std::string name;
  const int fd = make_scratch(path, &name);
  if (fd < 0) return -1;
  if (fchmod(fd, 0666 & ~current_umask()) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    unlink(name.c_str());
    return -1;
  }
  temp_ = name;
  return fd;
}

bool FileAppend::start(int fd, bool text_mode) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ErrnoKeeper keep;
    if (!existed_) unlink(temp_.c_str());
    ::close(fd);
    return false;
  }
  old_size_ = st.st_size;
  wrote_ = false;
  // The end-of-file byte is written over by the append, not taken off now:
  // until the append is done the file is the old one.
  char last = '\n';
  eof_at_end_ = old_size_ > 0 && pread(fd, &last, 1, old_size_ - 1) == 1 &&
                static_cast<uint8_t>(last) == kDosEof;
  const int64_t end = eof_at_end_ ? old_size_ - 1 : old_size_;
  last = '\n';
  if (end > 0 && pread(fd, &last, 1, end - 1) != 1) last = '\n';
  lacks_newline_ = end > 0 && last != '\n';
  out_.attach(fd, text_mode);
  out_.hold_until_flush(true);
  active_ = true;
  return true;
}

bool FileAppend::commit() {
  if (!active_) {
    errno = EINVAL;
    return false;
  }
  if (!existed_) {
    if (!out_.sync()) {
      abort();
      return false;
    }
    const ScratchHold hold(out_.fd());
    bool ok = out_.close() && link_new_file();
    ErrnoKeeper keep;
    unlink(temp_.c_str());
    active_ = false;
    if (ok) sync_directory(directory_of(path_));
    return ok;
  }
  if (out_.failed()) {
    abort();
    return false;
  }
  // The mail system never finds half a mail in the file.
  const int64_t at = eof_at_end_ ? old_size_ - 1 : old_size_;
  wrote_ = true;
  if (!write_detached(out_.fd(), out_.take_held(), at, old_size_, eof_at_end_)) {
    abort();
    return false;
  }
  active_ = false;
  return out_.close();
}

// link() never replaces a file that took the name meanwhile, so a name of a
// numbered series taken by another run since begin() is passed for the next.
// Where the file system has no links, an exclusive create holds the name for
// the rename.
bool FileAppend::link_new_file() {
  const int count = name_of_ ? name_count_ : 1;
  for (int i = 0; i < count; ++i) {
    const std::string name = name_of_ ? name_of_(i) : path_;
    if (link(temp_.c_str(), name.c_str()) == 0) {
      path_ = name;
      return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        if (rename(temp_.c_str(), name.c_str()) != 0) {
          ErrnoKeeper keep;
          unlink(name.c_str());
          return false;
        }
        path_ = name;
        return true;
      }
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Cuts the file back while the lock is still held, so that a reader never
// sees the half-written mail.
void FileAppend::abort() {
  if (!active_) return;
  ErrnoKeeper keep;
  out_.discard();
  if (existed_ && wrote_) {
    restore_old_end(out_.fd(), old_size_, eof_at_end_);
  } else {
    unlink(temp_.c_str());
  }
  out_.close();
  active_ = false;
}

}  // namespace rikkan::os
