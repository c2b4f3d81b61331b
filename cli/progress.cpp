/*
 * Draws one rewritable progress line on standard error. Stage hands out callbacks only when
 * standard error is a terminal, so elsewhere the work's reports cost nothing. Show draws only
 * after the first second, and then at most every 100 ms. Done, which the destructor also runs,
 * blanks the line.
 */
#include "cli/progress.h"

#include <cstdio>

#include "platform/terminal.h"

namespace ostrand::cli {

Progress::Progress(std::string command)
    : command_(std::move(command)),
      terminal_(StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  Done();
}

ProgressFn Progress::Stage(std::string stage) {
  // The empty callback lets the work skip its reports entirely.
  if (!terminal_)
    return {};
  // The callback captures `this`, so it must not be called once the Progress is destroyed.
  return [this, stage = std::move(stage)](std::uint64_t done, std::uint64_t total) {
    Show(stage, done, total);
  };
}

void Progress::Show(const std::string& stage, std::uint64_t done, std::uint64_t total) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < 1s || (shown_ && now - lastShown_ < 100ms))
    return;
  // A total of zero shows 100%. Example: 30 done of 120 gives 25%.
  const auto percent = total > 0 ? done * 100 / total : 100;
  // Plain carriage returns and spaces: every terminal, the Windows console
  // included, understands them.
  const std::string line = "\r" + command_ + ": " + stage + " " + std::to_string(percent) + "%";
  // Spaces pad the new line to the previous line's width, so a shorter line (9% after 10%) leaves
  // no stale characters behind.
  std::fprintf(stderr, "%s%*s", line.c_str(),
               static_cast<int>(width_ > line.size() ? width_ - line.size() : 0), "");
  width_ = line.size();
  std::fflush(stderr);
  shown_ = true;
  lastShown_ = now;
}

void Progress::Done() {
  if (shown_) {
    // Overwrites the last line with spaces and returns the cursor to where the line began.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    shown_ = false;
  }
}

}  // namespace ostrand::cli
