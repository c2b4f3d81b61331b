#include <iostream>

#include "cli/record.h"

namespace ostrand::cli {

// SQLite is not among the libraries that this system's build may use yet
// (docs/architecture.md, "The connection history").
int RunRecord(const RecordOptions& options) {
  RecordPlan plan;
  if (!ReadRecordOptions(options, plan))
    return kUsage;
  std::cerr << "ostrand-cli: record is not available on Windows yet\n";
  return kFailure;
}

}  // namespace ostrand::cli
