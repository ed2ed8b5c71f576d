// The DOS text reader every parser stands on: a random sequence of piece
// reads, byte reads, push-backs, tells and seeks against the in-memory model.
// Some runs put the bytes just behind a long prefix, so that pieces cross the
// reader's block boundary.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"

using namespace rikkan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const uint8_t prefix_pick = fdp.ConsumeIntegral<uint8_t>();
  const std::string ops = fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<size_t>(0, 64));
  std::string bytes = fdp.ConsumeRemainingBytesAsString();
  // The reader's block is 128 KiB: start the text up to 300 bytes before it.
  size_t prefix = 0;
  if (prefix_pick >= 0xC0) prefix = 128 * 1024 - (prefix_pick - 0xC0) * 5;
  bytes.insert(0, prefix, 'x');

  const std::string path = fuzz::scratch_file("TEXT.TXT");
  fuzz::put_file(path, bytes);
  // Kept from run to run: open() then reuses its buffer.
  static os::TextReader reader;
  FUZZ_CHECK(reader.open(path), "open");
  fuzz::DosModel model(bytes);
  if (prefix) {
    reader.seek(static_cast<int64_t>(prefix));
    model.seek(static_cast<int64_t>(prefix));
  }

  std::vector<int64_t> marks{0, static_cast<int64_t>(prefix)};
  char buf[512];
  for (size_t i = 0; i < ops.size(); ++i) {
    const uint8_t op = static_cast<uint8_t>(ops[i]);
    const std::string step = "step " + std::to_string(i) + " op " + std::to_string(op % 6);
    switch (op % 6) {
      case 0:
      case 1: {
        static const size_t kMaxes[] = {255, 79, 75, 127, 1, 2, 3};
        const size_t max = kMaxes[(op / 6) % 7];
        const size_t n = reader.read_piece(buf, max);
        const std::string want = model.read_piece(max);
        FUZZ_CHECK(n == want.size() && std::string(buf, n) == want && buf[n] == '\0',
                   step + ": piece \"" + fuzz::escaped(std::string(buf, n)) + "\", model \"" +
                       fuzz::escaped(want) + "\"");
        break;
      }
      case 2:
        FUZZ_CHECK(reader.get_byte() == model.get_byte(), step + ": get_byte");
        break;
      case 3:
        reader.unget_byte();
        model.unget_byte();
        break;
      case 4:
        marks.push_back(reader.tell());
        break;
      case 5: {
        const int64_t to = marks[op / 6 % marks.size()] + op / 128;
        FUZZ_CHECK(reader.seek(to), step + ": seek");
        model.seek(to);
        break;
      }
    }
    FUZZ_CHECK(reader.tell() == model.tell(), step + ": tell " + std::to_string(reader.tell()) +
                                                  ", model " + std::to_string(model.tell()));
  }
  // Whatever is left reads the same to the end.
  for (;;) {
    const size_t n = reader.read_piece(buf, 255);
    const std::string want = model.read_piece(255);
    FUZZ_CHECK(std::string(buf, n) == want, "rest: piece");
    if (n == 0) break;
  }
  FUZZ_CHECK(!reader.error(), "read error");
  return 0;
}
