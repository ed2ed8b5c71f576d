// What a parsing, scanning or writing function tells its caller: whether it
// did its work, and the messages the user is to see, in the order they are
// to be seen. The function that fails chooses the words, the file and the
// system's reason; screen/show_outcome shows them, where the command would
// have printed. Nothing here draws.
//
// Uses: os.
#ifndef RIKKAN_OS_OUTCOME_H
#define RIKKAN_OS_OUTCOME_H

#include <string>
#include <utility>
#include <vector>

namespace rikkan {

// How a message reaches the user.
enum class MessageForm {
  kLine,     // a line at the cursor: the plain console before the full screen
  kStream,   // the console's standard output (fd 1) or error (fd 2) stream
  kError,    // bell, the text in red on the message row, "Hit Any Key!";
             // the detail, when there is one, in red on the row above
  kConfirm,  // bell, the text in green on the message row, "Hit Any Key!"
};

struct Message {
  MessageForm form = MessageForm::kError;
  std::string text;   // the program's own words (Shift-JIS), no line feed
  std::string file;   // the file (or other name) the message is about, or ""
  int reason = 0;     // the system's reason (an errno value), 0 for none
  bool bell = false;  // kLine: the bell rings before the line
  int fd = 2;         // kStream: the stream

  // "file: reason", the file alone, or "" when there is neither.
  std::string detail() const;
  // A kLine or kStream message as one line: the text, then the detail.
  std::string line() const { return text + detail(); }
};

class [[nodiscard]] Outcome {
 public:
  enum class Kind {
    kDone,     // the work is done
    kNothing,  // nothing to do, or the user declined: not a failure
    kFailed,   // the work could not be done
  };

  Outcome() = default;
  static Outcome failed(Message m) { return Outcome(Kind::kFailed).add(std::move(m)); }
  static Outcome nothing(Message m) { return Outcome(Kind::kNothing).add(std::move(m)); }
  static Outcome failed() { return Outcome(Kind::kFailed); }
  static Outcome nothing() { return Outcome(Kind::kNothing); }

  Kind kind() const { return kind_; }
  bool ok() const { return kind_ == Kind::kDone; }
  const std::vector<Message>& messages() const { return messages_; }
  Outcome& add(Message m) {
    messages_.push_back(std::move(m));
    return *this;
  }

 private:
  explicit Outcome(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::kDone;
  std::vector<Message> messages_;
};

// The common shapes.
inline Message error_message(std::string text, std::string file = "", int reason = 0) {
  return Message{MessageForm::kError, std::move(text), std::move(file), reason};
}
inline Message confirm_message(std::string text) {
  return Message{MessageForm::kConfirm, std::move(text), "", 0};
}
inline Message line_message(std::string text, std::string file = "", bool bell = false) {
  Message m{MessageForm::kLine, std::move(text), std::move(file)};
  m.bell = bell;
  return m;
}
inline Message stream_message(int fd, std::string text, std::string file = "", int reason = 0) {
  Message m{MessageForm::kStream, std::move(text), std::move(file), reason};
  m.fd = fd;
  return m;
}

}  // namespace rikkan

#endif
