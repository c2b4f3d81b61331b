#include <iostream>

#include "cli/commands.h"

namespace ostrand::cli {

// The history file is SQLite, which this system's build does not link yet
// (as record_unavailable.cpp says of the recorder).
int RunHistory(const HistoryOptions&) {
  std::cerr << "ostrand-cli: history is not available on Windows yet\n";
  return kFailure;
}

}  // namespace ostrand::cli
