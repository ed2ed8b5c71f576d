/*
 * Gives the tests their surroundings and their input: scratch directories, whole-file access,
 * directory listings and generated text. The two directory classes act in their constructors and
 * undo it in their destructors, so a test's state lasts as long as its objects. Constructors and
 * file reads and writes report trouble by throwing std::runtime_error, whereas the destructors do
 * not throw.
 */
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "mailbox/mailbox.h"

namespace rikkan::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/rikkan-test-XXXXXX";
  // mkdtemp writes the name it chose over the six X's in place, so afterwards pattern is the real
  // path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error_code overload a failed removal is passed over instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

// The current directory belongs to the whole process, so nested objects must end in reverse order
// of their making.
InDirectory::InDirectory(const std::string& dir) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd failed");
  before_ = cwd;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

InDirectory::~InDirectory() {
  if (chdir(before_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << before_;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file makes this insertion set failbit on s, but str() still returns the empty string.
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list through ec, not an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> private_temp_dirs(const std::string& temp_dir) {
  std::vector<std::string> dirs;
  for (const std::string& name : dir_entries(temp_dir)) {
    // mkdtemp's six characters after the prefix.
    const std::string prefix = kPrivateDirPrefix;
    // The exact length keeps out longer names with the same start, such as TempDir's own
    // "rikkan-test-" directories.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      dirs.push_back(temp_dir + "/" + name);
    }
  }
  return dirs;
}

std::string base64_lines(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit digits. Missing bytes count as zero and their
    // digits become '=': "Ma" gives "TWE=".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    line += kDigits[v >> 18 & 63];
    line += kDigits[v >> 12 & 63];
    line += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    line += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    // Digits come in fours and 76 is a multiple of four, so a full line is met exactly, after 57
    // bytes.
    if (line.size() == 76) {
      out += line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

std::string fixture_file(const std::string& relative) {
  return file_exists(source_dir() + "/tests/fixtures/" + relative)
             ? read_file(source_dir() + "/tests/fixtures/" + relative)
             : std::string();
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // A CR already present is not looked at: CR LF becomes CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string random_atoms(std::mt19937& rng, const std::vector<std::string>& atoms,
                         unsigned parts_below) {
  std::string bytes;
  // Gives 0 to parts_below - 1 parts, so parts_below must not be 0, nor atoms empty.
  const int parts = static_cast<int>(rng() % parts_below);
  for (int i = 0; i < parts; ++i) {
    size_t a = rng() % atoms.size();
    if (atoms[a] == "\x1A" && rng() % 4 != 0) a = 0;
    bytes += atoms[a];
  }
  return bytes;
}

std::string source_dir() {
  return RIKKAN_SOURCE_DIR;
}
std::string rikkan_binary() {
  return RIKKAN_BINARY;
}

}  // namespace rikkan::test
