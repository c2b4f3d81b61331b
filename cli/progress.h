// Progress of long work on standard error, when that is a terminal and the
// work has taken longer than a second.
#pragma once

#include <chrono>
#include <string>

#include "ipdb/progress.h"

namespace ostrand::cli {

class Progress {
 public:
  explicit Progress(std::string command);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A callback for one stage of the work, shown as "command: stage NN%".
  ProgressFn Stage(std::string stage);
  // Clears the progress line, if one was shown.
  void Done();

 private:
  void Show(const std::string& stage, std::uint64_t done, std::uint64_t total);

  std::string command_;
  bool terminal_ = false;
  bool shown_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace ostrand::cli
