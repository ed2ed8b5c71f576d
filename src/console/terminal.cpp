#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "console/console.h"

namespace rikkan {

namespace {

// Interim back end: the plain streams only, keys from standard input.
class StreamBackend : public Backend {
 public:
  void set_full_screen(bool) override {}
  void set_cursor_visible(bool) override {}
  void present(const Screen&, int, int) override {}
  void plain_clear() override {}
  void plain_locate(int, int) override {}
  void plain_text(const char* sjis, size_t n) override {
    std::string s = sjis_to_utf8(sjis, n);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  }
  void stream_text(int fd, const char* sjis) override {
    std::string s = sjis_to_utf8(sjis);
    std::fwrite(s.data(), 1, s.size(), fd == 2 ? stderr : stdout);
    std::fflush(fd == 2 ? stderr : stdout);
  }
  void discard_typeahead() override {}
  KeyEvent read_key() override {
    char c;
    if (::read(0, &c, 1) != 1) throw std::runtime_error("end of input");
    return key_event_for_code(key_code_for_char(static_cast<uint8_t>(c)));
  }
  void bell() override {}
};

}  // namespace

std::unique_ptr<Backend> make_terminal_backend() {
  return std::make_unique<StreamBackend>();
}

}  // namespace rikkan
