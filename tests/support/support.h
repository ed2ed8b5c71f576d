// Helpers shared by every test program: a scratch directory that is removed
// afterwards, whole-file reads and writes, and the paths of the build.
#ifndef RIKKAN_TESTS_SUPPORT_SUPPORT_H
#define RIKKAN_TESTS_SUPPORT_SUPPORT_H

#include <random>
#include <string>
#include <vector>

namespace rikkan::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Makes dir the current directory while it lives, then the one before again.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string before_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Every name in a directory but "." and "..", hidden ones included, sorted.
std::vector<std::string> dir_entries(const std::string& dir);
// The private directories ("rikkan-XXXXXX") that runs made in a temporary
// directory, as full paths.
std::vector<std::string> private_temp_dirs(const std::string& temp_dir);

// Unix text to DOS text: every LF becomes CR LF.
std::string crlf(const std::string& text);

// Bytes as base64 in lines of 76 characters, each ending LF.
std::string base64_lines(const std::string& bytes);
// A file of tests/fixtures/, read whole (empty when missing).
std::string fixture_file(const std::string& relative);
// Fewer than parts_below atoms picked at random and joined; a "\x1A" atom
// only one time in four (atoms[0] instead), so that most texts run to their
// end.
std::string random_atoms(std::mt19937& rng, const std::vector<std::string>& atoms,
                         unsigned parts_below);

// The source tree and the built program.
std::string source_dir();
std::string rikkan_binary();

}  // namespace rikkan::test

#endif
