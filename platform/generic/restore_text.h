// The text that puts the terminal back (SetTerminalRestoreText), kept where
// a crash handler may read it: a fixed buffer and its length, no allocation
// and no lock. Each system's terminal.cpp writes it out in its own way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace ostrand {

class RestoreText {
 public:
  static constexpr std::size_t kLongest = 64;

  // Keeps `text` in place of what was kept; keeps nothing when it is empty
  // or longer than kLongest (half a sequence could leave the terminal worse
  // than none). True when it kept it.
  bool Keep(std::string_view text) {
    length_ = 0;
    if (text.empty() || text.size() > kLongest)
      return false;
    std::memcpy(text_, text.data(), text.size());
    length_ = text.size();
    return true;
  }

  // What is kept, read once: safe in a signal handler, and while Keep runs
  // it is nothing rather than half of one text and half of another.
  std::string_view Kept() const { return {text_, length_.load()}; }

 private:
  char text_[kLongest] = {};
  std::atomic<std::size_t> length_{0};
};

}  // namespace ostrand
