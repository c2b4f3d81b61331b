// How texts leave the program on the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrand::cli {

// A GBK text from outside (a process name, a location) for the terminal and
// for files: UTF-8 (bad bytes as U+FFFD), or the stored bytes when raw, with
// its control characters made visible either way, so one record stays one
// line and nothing reaches the terminal as a control code.
std::string ForTerminal(const std::string& gbk, bool raw);

// A UTF-8 text from outside (an address or a name the user gave, a path, a
// message of the system's), made visible alike.
std::string GivenText(std::string_view utf8);

// JSON text as serialised, with DEL, the C1 controls, the format characters
// and the line and paragraph separators escaped too (JSON escapes the C0
// controls itself).
std::string VisibleJson(std::string_view json);

// Sets the standard streams up for byte-exact output (no newline translation
// on Windows, UTF-8 on its console) and unsynchronised C++ streams.
void PrepareStandardStreams();

// Writes standard output in large pieces and remembers the first failure, so
// that a reader that goes away (`| head`) ends the run quietly.
class Output {
 public:
  ~Output() { Flush(); }
  std::string& buffer() { return buffer_; }
  void Put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kChunk)
      Flush();
  }
  // Writes out what is held once it is a chunk.
  void FlushWhenFull() {
    if (buffer_.size() >= kChunk)
      Flush();
  }
  bool Flush();
  // Writes what is held; false after saying why on standard error when the
  // output failed for another reason than a reader that went away.
  bool Finish();
  bool failed() const { return error_ != 0; }
  // A pipe whose reader has gone is no error of ours.
  bool ReaderWentAway() const;
  int error() const { return error_; }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  std::string buffer_;
  int error_ = 0;
};

}  // namespace ostrand::cli
