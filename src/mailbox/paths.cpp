// The paths of one run and the command line.
#include <cerrno>
#include <cstring>

#include "mailbox/mailbox.h"
#include "text/text.h"

namespace rikkan {

void add_backslash(std::string& dir) {
  // Empty text becomes "/", the root and not the current directory, so the callers here test for
  // an empty value before they call.
  if (dir.empty() || dir.back() != '/') dir += '/';
}

// The first source that gives a directory wins, in the order of the code. A path that is not empty
// ends in '/', which make_paths needs because it appends file names directly. With no home
// directory the result is empty, and the file names are then relative to the current directory.
ProgramDir find_program_dir() {
  const char* home = os::get_env("RIKKAN_HOME");
  if (home && *home) {
    std::string dir = home;
    add_backslash(dir);
    return {dir, ProgramDirSource::kRikkanHome};
  }
  // A folder that holds the program and its settings keeps its files.
  const std::string exe = os::executable_path();
  const char* slash = sjis_strrchr(exe.c_str(), '/');
  if (slash) {
    // The + 1 keeps the slash: for "/opt/r/rikkan" the last slash is at index 6, so dir is the
    // first 7 characters, "/opt/r/".
    const std::string dir = exe.substr(0, slash - exe.c_str() + 1);
    if (os::file_exists(dir + kConfigFileName) == os::Existence::kExists) {
      return {dir, ProgramDirSource::kExecutable};
    }
  }
  const char* config = os::get_env("XDG_CONFIG_HOME");
  if (config && *config) {
    std::string dir = config;
    add_backslash(dir);
    return {dir + "rikkan/", ProgramDirSource::kXdgConfigHome};
  }
  std::string user_home = os::home_dir();
  if (user_home.empty()) return {};
  add_backslash(user_home);
  return {user_home + ".config/rikkan/", ProgramDirSource::kHomeConfig};
}

const char* program_dir_reason(ProgramDirSource source) {
  switch (source) {
    case ProgramDirSource::kRikkanHome:
      return "RIKKAN_HOME is set";
    case ProgramDirSource::kExecutable:
      return "RIKKAN.DEF is beside the executable";
    case ProgramDirSource::kXdgConfigHome:
      return "$XDG_CONFIG_HOME/rikkan/: no RIKKAN_HOME, no RIKKAN.DEF by the program";
    case ProgramDirSource::kHomeConfig:
      return "~/.config/rikkan/: neither RIKKAN_HOME nor XDG_CONFIG_HOME is set";
    case ProgramDirSource::kUnknown:
      break;
  }
  return "no home directory is known: the current directory";
}

void prepare_program_dir(const Paths& paths, const std::string& file_path) {
  const std::string& dir = paths.program_dir;
  // An empty dir is the current directory and needs no making. Otherwise the path must begin with
  // dir, byte for byte, or the file goes elsewhere.
  if (dir.empty() || file_path.compare(0, dir.size(), dir) != 0) return;
  if (os::file_exists(dir) != os::Existence::kMissing) return;
  os::make_private_dirs(dir);
}

std::string program_name_of(const char* argv0) {
  if (!argv0) return std::string();
  const char* slash = sjis_strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

// program_dir must be empty or end in '/'. temp_path is provisional here: make_private_temp moves
// it into a private directory.
Paths make_paths(const std::string& program_dir) {
  Paths p;
  p.program_dir = program_dir;
  std::string temp_dir = program_dir;
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = os::get_env(name);
    // An empty variable counts as unset: TEMP="" with TMP="/t2" gives "/t2/".
    if (v && *v) {
      temp_dir = v;
      add_backslash(temp_dir);
      break;
    }
  }
  p.temp_dir = temp_dir;
  p.temp_path = temp_dir + kTempFileName;
  p.address_book_path = program_dir + kAddressBookName;
  p.resume_path = program_dir + kResumeFileName;
  return p;
}

void make_private_temp(Paths& paths, os::PrivateDirectory& dir) {
  // Without TEMP, TMP or TMPDIR the private directory stands in the program
  // directory, which may not exist yet.
  prepare_program_dir(paths, paths.temp_dir);
  if (dir.create(paths.temp_dir, kPrivateDirPrefix, kTempFileName)) {
    paths.temp_path = dir.path() + "/" + kTempFileName;
    paths.temp_failure.clear();
  } else {
    // temp_path keeps its old value, but create_temp_file looks at temp_failure first, so no file
    // is made directly in the shared temporary directory.
    paths.temp_failure = os::error_report(paths.temp_dir.empty() ? "." : paths.temp_dir, errno);
  }
}

Outcome create_temp_file(const Paths& paths, os::TextWriter& out) {
  if (!paths.temp_failure.empty()) {
    return Outcome::failed(error_message(kTempCreateFailed, paths.temp_failure));
  }
  if (os::create_private_file(out, paths.temp_path)) return Outcome();
  return Outcome::failed(error_message(kTempCreateFailed, paths.temp_path, errno));
}

// Only argv[1] chooses the mode. argv[2] is its operand where the mode takes one, and later
// arguments are ignored.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine cl;
  if (argc < 2 || !argv[1]) return cl;
  const char* a = argv[1];
  const char* next = argc > 2 ? argv[2] : nullptr;
  // The long options are spelled exactly, as terminal programs spell them.
  if (std::strcmp(a, "--help") == 0) {
    cl.mode = RunMode::kHelp;
  } else if (std::strcmp(a, "--version") == 0) {
    cl.mode = RunMode::kVersion;
  } else if (std::strcmp(a, "--list") == 0) {
    cl.mode = next ? RunMode::kList : RunMode::kUsageError;
    if (next) cl.mailbox = next;
  } else if (equals_nocase(a, "-n") || equals_nocase(a, "/n")) {
    cl.mode = RunMode::kNewMail;
  } else if (starts_with_nocase(a, "-mailto:") || starts_with_nocase(a, "/mailto:")) {
    cl.mode = RunMode::kNewMail;
    cl.has_address = true;
    // A separate address wins over a joined one, and 8 is the length of "-mailto:". "/mailto:a@b
    // c@d" gives "c@d"; "-mailto:" alone gives an empty address with has_address still true.
    cl.address = next ? next : a + 8;
  } else if (equals_nocase(a, "-x") || equals_nocase(a, "/x")) {
    cl.resume_enabled = false;
    cl.mode = next ? RunMode::kView : RunMode::kNoMailbox;
    if (next) cl.mailbox = next;
  } else {
    // An unknown option lands here too, so "-nx" is opened as a mailbox name.
    cl.mode = RunMode::kView;
    cl.mailbox = a;
  }
  return cl;
}

}  // namespace rikkan
