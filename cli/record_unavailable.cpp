#include <iostream>

#include "cli/record.h"

namespace ostrand::cli {

// SQLite is not among the libraries that this system's build may use yet
// (docs/architecture.md, "The connection history").
int RunRecord(const RecordOptions& options) {
  RecordPlan plan;
  std::string problem;
  if (!ReadRecordOptions(options, plan, problem)) {
    std::cerr << "ostrand-cli: " << problem << "\n";
    return kUsage;
  }
  std::cerr << "ostrand-cli: record is not available on Windows yet\n";
  return kFailure;
}

}  // namespace ostrand::cli
