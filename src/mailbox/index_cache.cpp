// The kept index: a mailbox's index saved in the cache directory, used again
// at the next start when the mailbox is proved to be the one it was made of,
// grown at most by mail appended since.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "mailbox/mailbox.h"

namespace rikkan {

struct KeptHeader {
  char magic[8];
  uint32_t version;
  uint8_t format;
  uint8_t delimiter;
  uint16_t reserved;
  uint32_t path_length;
  uint32_t sample_count;
  uint64_t device;
  uint64_t inode;
  int64_t size;  // the mailbox's when it was scanned
  int64_t mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
  int64_t text_end;
  int64_t last_index;
  int64_t subjects;
  int64_t resume_entry, resume_offset, resume_subjects;
  int64_t articles;
  uint64_t before_resume_hash;  // bytes before the resume point
  uint64_t at_end_hash;         // the last bytes of the mailbox as scanned
};
static_assert(sizeof(KeptHeader) % 8 == 0, "the path that follows stays aligned");

struct KeptSample {
  int64_t entry;
  uint64_t hash;
};

struct MailboxState {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
};

// A kept index as read from its file; its offsets are read straight into
// the index.
struct KeptFile {
  KeptHeader header{};
  std::string path;
  std::vector<KeptSample> samples;
};

namespace {

constexpr char kMagic[8] = {'R', 'I', 'K', 'K', 'A', 'N', 'I', 'X'};
// Made anew whenever the scan's rules or this layout change.
constexpr uint32_t kKeptVersion = 1;
constexpr size_t kEndWindow = 4096;   // bytes before the resume point and the old end
constexpr size_t kSampleBefore = 64;  // bytes before a sampled article start (its delimiter line)
constexpr size_t kSampleAfter = 64;   // and after it
constexpr uint32_t kMaxSamples = 64;
constexpr size_t kMaxPath = PATH_MAX;

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 31);
}

uint64_t hash_bytes(const uint8_t* p, size_t n, uint64_t h = 0x243F6A8885A308D3ULL) {
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    memcpy(&v, p, 8);
    h = mix(h, v);
  }
  uint64_t tail = 0;
  memcpy(&tail, p, n);
  return mix(mix(h, tail), n);
}

// All n bytes at offset off of fd; false when they cannot be had.
bool read_fully(int fd, void* to, size_t n, int64_t off) {
  return os::read_at(fd, to, n, off) == static_cast<ssize_t>(n);
}

// The hash of the mailbox's bytes [from, to); false when they cannot be read.
bool hash_range(int fd, int64_t from, int64_t to, uint64_t* hash) {
  uint8_t buf[kEndWindow];
  const size_t n = static_cast<size_t>(to - from);
  if (from < 0 || to < from || n > sizeof buf) return false;
  if (!read_fully(fd, buf, n, from)) return false;
  *hash = hash_bytes(buf, n);
  return true;
}

// A sum over 8-byte words, fed in pieces of whole words.
class Checksum {
 public:
  void add(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v;
      memcpy(&v, b + i, 8);
      h_ = mix(h_, v);
    }
    words_ += n / 8;
  }
  uint64_t value() const { return mix(h_, words_); }

 private:
  uint64_t h_ = 0x13198A2E03707344ULL;
  uint64_t words_ = 0;
};

size_t padded(size_t n) {
  return (n + 7) & ~size_t{7};
}

// The index entries whose article starts are checked: spread evenly.
std::vector<int64_t> sample_entries(int64_t articles) {
  std::vector<int64_t> entries;
  const int64_t count = std::min<int64_t>(articles, kMaxSamples);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t e = count == 1 ? 0 : k * (articles - 1) / (count - 1);
    if (entries.empty() || e > entries.back()) entries.push_back(e);
  }
  return entries;
}

bool hash_sample(int fd, int64_t offset, int64_t size, uint64_t* hash) {
  const int64_t from = std::max<int64_t>(0, offset - static_cast<int64_t>(kSampleBefore));
  const int64_t to = std::min<int64_t>(size, offset + static_cast<int64_t>(kSampleAfter));
  return hash_range(fd, from, std::max(from, to), hash);
}

bool hash_before(int fd, int64_t end, uint64_t* hash) {
  return hash_range(fd, std::max<int64_t>(0, end - static_cast<int64_t>(kEndWindow)), end, hash);
}

// True when the directory is this user's and no one else may write in it.
bool is_private_dir(const std::string& dir) {
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

struct KeptIndex::State {
  std::string dir;
  std::string mailbox_path;  // real path
  std::string file_path;
  KeptIndexOptions options;
  KeptIndexUse use = KeptIndexUse::kNone;
  bool save_wanted = false;
  bool saved = false;
  uint8_t format = 0;   // of the file: kMailboxFormatDelimiterLines or kMailboxFormatMbox
  uint8_t dlmt = 0;     // the delimiter byte; 0 for an mbox
  MailboxState stat;    // before the scan
  KeptHeader header{};  // of the index to save
  std::vector<KeptSample> samples;

  bool load(int64_t max_articles, KeptFile& k, ArticleIndex& index) const;
  bool load_from(int fd, int64_t max_articles, KeptFile& k, ArticleIndex& index) const;
  KeptIndexUse fit(int fd, const KeptFile& k, const ArticleIndex& index) const;
  bool describe(int fd, const ArticleIndex& index, const IndexScan& scan);
  bool write(const ArticleIndex& index) const;
};

KeptIndex::KeptIndex(std::string dir, const std::string& mailbox, KeptIndexOptions options)
    : s_(std::make_unique<State>()) {
  s_->options = options;
  if (dir.empty()) return;
  add_backslash(dir);
  s_->dir = dir;
  char resolved[PATH_MAX];
  if (!realpath(mailbox.c_str(), resolved)) return;
  s_->mailbox_path = resolved;
  // One file a mailbox, named after its real path (which the file holds too).
  const uint64_t h = hash_bytes(reinterpret_cast<const uint8_t*>(s_->mailbox_path.data()),
                                s_->mailbox_path.size());
  static const char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 0; i < 16; ++i) name[i] = kHex[(h >> (60 - 4 * i)) & 0xF];
  s_->file_path = dir + name + ".idx";
}

const std::string& KeptIndex::file_path() const {
  return s_->file_path;
}

KeptIndexUse KeptIndex::use() const {
  return s_->use;
}

KeptIndex::~KeptIndex() {
  wait();
}

bool KeptIndex::State::load(int64_t max_articles, KeptFile& k, ArticleIndex& index) const {
  // Never through a symbolic link; only this user's own regular file.
  const int fd = open(file_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = load_from(fd, max_articles, k, index);
  close(fd);
  return ok;
}

bool KeptIndex::State::load_from(int fd, int64_t max_articles, KeptFile& k,
                                 ArticleIndex& index) const {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  KeptHeader& h = k.header;
  if (!read_fully(fd, &h, sizeof h, 0)) return false;
  if (memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kKeptVersion ||
      h.format != format || h.path_length > kMaxPath || h.sample_count > kMaxSamples ||
      h.articles < 1 || h.articles > max_articles) {
    return false;
  }
  const size_t path_at = sizeof(KeptHeader);
  const size_t samples_at = path_at + padded(h.path_length);
  const size_t offsets_at = samples_at + h.sample_count * sizeof(KeptSample);
  const size_t end = offsets_at + static_cast<size_t>(h.articles) * 8;
  if (static_cast<uint64_t>(st.st_size) != end + 8) return false;
  std::vector<uint8_t> prefix(offsets_at - path_at);
  if (!read_fully(fd, prefix.data(), prefix.size(), static_cast<int64_t>(path_at))) return false;
  Checksum sum;
  sum.add(&h, sizeof h);
  sum.add(prefix.data(), prefix.size());
  k.path.assign(reinterpret_cast<const char*>(prefix.data()), h.path_length);
  k.samples.resize(h.sample_count);
  if (h.sample_count) {
    memcpy(k.samples.data(), prefix.data() + (samples_at - path_at),
           h.sample_count * sizeof(KeptSample));
  }
  index.clear();
  int64_t off = static_cast<int64_t>(offsets_at);
  while (index.size() < h.articles) {
    int64_t got;
    int64_t* to = index.extend(h.articles - index.size(), &got);
    if (!read_fully(fd, to, static_cast<size_t>(got) * 8, off)) return false;
    sum.add(to, static_cast<size_t>(got) * 8);
    off += got * 8;
  }
  uint64_t stored;
  if (!read_fully(fd, &stored, 8, off) || stored != sum.value()) return false;

  // What any scan gives: offsets that increase up to the text's end within
  // the file, one entry a delimiter line counted (an mbox: a message), a
  // resume point at the last entry or just past it. A delimiter mailbox's
  // first article begins at 0; an mbox's first From line may come later.
  const int64_t n = h.articles;
  const bool mbox = format == kMailboxFormatMbox;
  if (h.size < 0 || h.text_end < 0 || h.text_end > h.size || h.last_index != n - 1 ||
      h.subjects < 0 || index[0] < 0 || (!mbox && index[0] != 0) || (mbox && h.subjects != n)) {
    return false;
  }
  for (int64_t i = 1; i < n; ++i) {
    if (index[i] <= index[i - 1]) return false;
  }
  if (index[n - 1] > h.text_end) return false;
  if (h.resume_subjects < 0 || h.resume_subjects > h.subjects || h.resume_offset > h.text_end) {
    return false;
  }
  if (mbox) {
    if (h.resume_entry != n - 1 || h.resume_offset != index[n - 1]) return false;
  } else if (h.resume_entry == 0) {
    if (n != 1 || h.resume_offset != 0 || h.resume_subjects != 0) return false;
  } else if (h.resume_entry == n - 1) {
    if (index[n - 1] != h.resume_offset) return false;
  } else if (h.resume_entry == n) {
    if (h.resume_offset <= index[n - 1]) return false;
  } else {
    return false;
  }
  for (uint32_t i = 0; i < h.sample_count; ++i) {
    if (k.samples[i].entry < 0 || k.samples[i].entry >= n ||
        (i > 0 && k.samples[i].entry <= k.samples[i - 1].entry)) {
      return false;
    }
  }
  return true;
}

namespace {

bool stat_mailbox(int fd, MailboxState* m) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  m->device = st.st_dev;
  m->inode = st.st_ino;
  m->size = st.st_size;
  m->mtime_sec = st.st_mtim.tv_sec;
  m->mtime_nsec = st.st_mtim.tv_nsec;
  m->ctime_sec = st.st_ctim.tv_sec;
  m->ctime_nsec = st.st_ctim.tv_nsec;
  return true;
}

bool same_state(const MailboxState& a, const MailboxState& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec &&
         a.ctime_nsec == b.ctime_nsec;
}

}  // namespace

// The kept index's use for the mailbox fd, as k and the mailbox's state say.
KeptIndexUse KeptIndex::State::fit(int fd, const KeptFile& k, const ArticleIndex& index) const {
  const KeptHeader& h = k.header;
  MailboxState m;
  if (!stat_mailbox(fd, &m) || h.delimiter != dlmt || h.device != m.device || h.inode != m.inode ||
      k.path != mailbox_path || m.size < h.size) {
    return KeptIndexUse::kRebuilt;
  }
  const bool untouched = m.size == h.size && m.mtime_sec == h.mtime_sec &&
                         m.mtime_nsec == h.mtime_nsec && m.ctime_sec == h.ctime_sec &&
                         m.ctime_nsec == h.ctime_nsec;
  // The same size with other times: rewritten in place, perhaps the same
  // article starts; only a new scan can tell.
  if (!untouched && m.size == h.size) return KeptIndexUse::kRebuilt;
  uint64_t hash;
  if (!hash_before(fd, h.resume_offset, &hash) || hash != h.before_resume_hash) {
    return KeptIndexUse::kRebuilt;
  }
  if (!hash_before(fd, h.size, &hash) || hash != h.at_end_hash) return KeptIndexUse::kRebuilt;
  for (const KeptSample& s : k.samples) {
    if (!hash_sample(fd, index[s.entry], h.size, &hash) || hash != s.hash) {
      return KeptIndexUse::kRebuilt;
    }
  }
  if (untouched) return KeptIndexUse::kWhole;
  // Grown: only the bytes from the resume point on are read again. Without a
  // resume point the scan starts from the top anyway.
  const bool resumable = h.resume_entry > 0 || format == kMailboxFormatMbox;
  return resumable ? KeptIndexUse::kAppended : KeptIndexUse::kRebuilt;
}

IndexScan KeptIndex::scan(int fd, const MailboxLayout& layout, ArticleIndex& index) {
  wait();
  State& st = *s_;
  const bool mbox = layout.format == MailboxFormat::kMbox;
  const uint8_t dlmt = mbox ? 0 : static_cast<uint8_t>(layout.dlmt.text[0]);
  auto scan_whole = [&] { return scan_mailbox_index(fd, layout, index); };
  st.use = KeptIndexUse::kNone;
  st.save_wanted = false;
  // File times come from the clock's coarse ticks; taken before the state.
  struct timespec tick {};
  clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  MailboxState m;
  // A directory not made yet holds no kept index: it is made at the save.
  const bool usable =
      !st.file_path.empty() && stat_mailbox(fd, &m) && m.size >= st.options.min_bytes;
  if (!usable) return scan_whole();
  st.stat = m;
  st.format = mbox ? kMailboxFormatMbox : kMailboxFormatDelimiterLines;
  st.dlmt = dlmt;

  KeptFile k;
  // At most what a mailbox of this size can hold: an article takes 2 bytes.
  const int64_t max_articles = m.size / 2 + 1;
  st.use = KeptIndexUse::kRebuilt;
  if (is_private_dir(st.dir) && st.load(max_articles, k, index)) {
    st.use = st.fit(fd, k, index);
  }
  IndexScan r;
  const KeptHeader& h = k.header;
  switch (st.use) {
    case KeptIndexUse::kWhole:
      index.set_text_end(h.text_end);
      r.last_index = h.last_index;
      r.subjects = h.subjects;
      r.resume = {h.resume_entry, h.resume_offset, h.resume_subjects};
      return r;
    case KeptIndexUse::kAppended: {
      const ResumePoint from{h.resume_entry, h.resume_offset, h.resume_subjects};
      index.truncate(h.resume_entry);
      r = mbox ? scan_mbox_index_from(fd, index, from)
               : scan_article_index_from(fd, dlmt, index, from);
      break;
    }
    default:
      r = scan_whole();
      break;
  }
  // The bytes are hashed as they are now; a mailbox that changed since the
  // state taken before the scan gives no kept index.
  MailboxState after;
  const int64_t changed = m.ctime_sec * 1000000000 + m.ctime_nsec;
  const int64_t start = static_cast<int64_t>(tick.tv_sec) * 1000000000 + tick.tv_nsec;
  const bool settled = !st.options.settle || changed + st.options.settle_margin_ns < start;
  st.save_wanted = settled && !r.read_error && index.size() > 0 && index.text_end() <= m.size &&
                   st.describe(fd, index, r) && stat_mailbox(fd, &after) && same_state(m, after);
  return r;
}

bool KeptIndex::State::describe(int fd, const ArticleIndex& index, const IndexScan& scan) {
  const MailboxState& m = stat;
  KeptHeader& h = header;
  h = KeptHeader{};
  memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kKeptVersion;
  h.format = format;
  h.delimiter = dlmt;
  h.path_length = static_cast<uint32_t>(mailbox_path.size());
  h.device = m.device;
  h.inode = m.inode;
  h.size = m.size;
  h.mtime_sec = m.mtime_sec;
  h.mtime_nsec = m.mtime_nsec;
  h.ctime_sec = m.ctime_sec;
  h.ctime_nsec = m.ctime_nsec;
  h.text_end = index.text_end();
  h.last_index = scan.last_index;
  h.subjects = scan.subjects;
  h.resume_entry = scan.resume.entry;
  h.resume_offset = scan.resume.offset;
  h.resume_subjects = scan.resume.subjects;
  h.articles = index.size();
  samples.clear();
  for (int64_t e : sample_entries(index.size())) {
    KeptSample s{e, 0};
    if (!hash_sample(fd, index[e], m.size, &s.hash)) return false;
    samples.push_back(s);
  }
  h.sample_count = static_cast<uint32_t>(samples.size());
  return hash_before(fd, h.resume_offset, &h.before_resume_hash) &&
         hash_before(fd, h.size, &h.at_end_hash);
}

bool KeptIndex::State::write(const ArticleIndex& index) const {
  if (!os::make_private_dirs(dir) || !is_private_dir(dir)) return false;
  // Never through a link or over what is not this user's own file.
  struct stat st;
  if (lstat(file_path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)) {
    return false;
  }
  os::FileReplacement file;
  if (!file.begin(file_path, false)) return false;
  os::TextWriter& out = file.out();
  Checksum sum;
  auto put = [&](const void* p, size_t n) {
    sum.add(p, n);
    out.write(static_cast<const char*>(p), n);
  };
  put(&header, sizeof(KeptHeader));
  std::string path = mailbox_path;
  path.resize(padded(path.size()), '\0');
  put(path.data(), path.size());
  put(samples.data(), samples.size() * sizeof(KeptSample));
  int64_t chunk[1024];
  for (int64_t i = 0; i < index.size();) {
    size_t n = 0;
    for (; n < std::size(chunk) && i < index.size(); ++n, ++i) chunk[n] = index[i];
    put(chunk, n * 8);
  }
  const uint64_t value = sum.value();
  out.write(reinterpret_cast<const char*>(&value), 8);
  return file.commit();
}

void KeptIndex::save(const ArticleIndex& index, bool in_background) {
  wait();
  State& st = *s_;
  if (!st.save_wanted || st.use == KeptIndexUse::kWhole) return;
  st.save_wanted = false;
  st.saved = false;
  if (in_background) {
    try {
      writer_ = std::thread([&st, &index] { st.saved = st.write(index); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: written here.
    }
  }
  st.saved = st.write(index);
}

bool KeptIndex::wait() {
  if (writer_.joinable()) writer_.join();
  return s_->saved;
}

uint64_t kept_index_checksum(const uint8_t* bytes, size_t n) {
  Checksum sum;
  sum.add(bytes, n);
  return sum.value();
}

std::string index_cache_dir() {
  const char* cache = os::get_env("XDG_CACHE_HOME");
  // Only an absolute path counts, as the base directory rules say.
  if (cache && cache[0] == '/') {
    std::string dir = cache;
    add_backslash(dir);
    return dir + "rikkan/";
  }
  std::string home = os::home_dir();
  if (home.empty()) return std::string();
  add_backslash(home);
  return home + ".cache/rikkan/";
}

}  // namespace rikkan
