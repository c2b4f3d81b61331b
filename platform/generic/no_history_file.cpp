#include "platform/history_file.h"

namespace ostrand {

// For the systems that keep no history: Windows, where SQLite is no library
// of the system's yet, and the in-memory host, which has no files.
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
