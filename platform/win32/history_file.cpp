#include "platform/history_file.h"

namespace ostrand {

// No history is kept here yet: SQLite is no library of this system's.
std::string DefaultHistoryPath() {
  return {};
}

HistoryFileProblem HoldHistoryFile(const std::string&, HistoryFileHold&, std::int32_t& error) {
  error = 0;
  return HistoryFileProblem::kUnsupported;
}

void ReleaseHistoryFile(HistoryFileHold& hold) {
  hold.handle = -1;
}

}  // namespace ostrand
