// Files written with care: the private scratch file, whole-file replacement
// by rename, and appends that are undone when they fail part way.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "os/os.h"
#include "text/text.h"

namespace rikkan::os {

namespace {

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

}  // namespace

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
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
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
    // A file its owner made read-only is not replaced behind their back.
    if (exists && access(path_.c_str(), W_OK) != 0) return false;
  }
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  std::string name = path_ + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (fchmod(fd, mode) != 0) {
    ErrnoKeeper keep;
    ::close(fd);
    unlink(name.c_str());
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
  ok = out_.close() && ok;
  if (ok && rename(temp_.c_str(), path_.c_str()) != 0) ok = false;
  if (!ok) {
    ErrnoKeeper keep;
    unlink(temp_.c_str());
    active_ = false;
    return false;
  }
  active_ = false;
  sync_directory(directory_of(path_));
  return true;
}

void FileReplacement::abort() {
  if (!active_) return;
  ErrnoKeeper keep;
  out_.discard();
  out_.close();
  unlink(temp_.c_str());
  active_ = false;
}

FileAppend::~FileAppend() {
  abort();
}

bool FileAppend::begin(const std::string& path, bool text_mode) {
  abort();
  path_ = path;
  temp_.clear();
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  existed_ = fd >= 0;
  if (fd < 0) {
    if (errno != ENOENT) return false;
    // A new file is written beside its name and linked to it whole by commit():
    // a crash never leaves it empty or half written under its name.
    std::string name = path + ".XXXXXX";
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (fchmod(fd, 0666 & ~current_umask()) != 0) {
      ErrnoKeeper keep;
      ::close(fd);
      unlink(name.c_str());
      return false;
    }
    temp_ = name;
  }

  // A file system without locks still gets the append.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ErrnoKeeper keep;
    if (!existed_) unlink(temp_.c_str());
    ::close(fd);
    return false;
  }
  old_size_ = st.st_size;
  lacks_newline_ = false;
  dropped_eof_ = false;
  int64_t end = old_size_;
  char last = '\n';
  if (end > 0 && pread(fd, &last, 1, end - 1) == 1 && static_cast<uint8_t>(last) == kDosEof) {
    if (ftruncate(fd, end - 1) != 0) {
      ErrnoKeeper keep;
      ::close(fd);
      return false;
    }
    dropped_eof_ = true;
    --end;
    last = '\n';
    if (end > 0 && pread(fd, &last, 1, end - 1) != 1) last = '\n';
  }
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
    // link() never replaces a file that took the name meanwhile; where the
    // file system has no links, rename() does the same after a last check.
    bool ok = out_.close();
    if (ok && link(temp_.c_str(), path_.c_str()) != 0) {
      ok = (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) &&
           file_exists(path_) == Existence::kMissing && rename(temp_.c_str(), path_.c_str()) == 0;
    }
    ErrnoKeeper keep;
    unlink(temp_.c_str());
    active_ = false;
    if (ok) sync_directory(directory_of(path_));
    return ok;
  }
  // Written by a child that a kill of the program does not stop: the mail
  // system never finds half a mail in the file.
  if (!out_.sync_detached()) {
    abort();
    return false;
  }
  active_ = false;
  return out_.close();
}

// Cuts the file back while the lock is still held, so that a reader never
// sees the half-written mail.
void FileAppend::abort() {
  if (!active_) return;
  ErrnoKeeper keep;
  out_.discard();
  if (existed_) {
    int64_t kept = dropped_eof_ ? old_size_ - 1 : old_size_;
    while (ftruncate(out_.fd(), kept) != 0 && errno == EINTR) {
    }
    if (dropped_eof_) {
      const char eof = static_cast<char>(kDosEof);
      while (::write(out_.fd(), &eof, 1) < 0 && errno == EINTR) {
      }
    }
  } else {
    unlink(temp_.c_str());
  }
  out_.close();
  active_ = false;
}

}  // namespace rikkan::os
