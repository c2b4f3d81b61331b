// `ostrand-cli record`: what its options mean, the same on every system.
#pragma once

#include <cstdint>
#include <string>

#include "cli/commands.h"

namespace ostrand::cli {

// The smallest --max-size: the tables and indexes of an empty file, with
// room for some rows.
inline constexpr std::uint64_t kSmallestHistoryBytes = std::uint64_t{64} * 1024;

struct RecordPlan {
  double intervalSeconds = 0;
  std::int64_t keepSeconds = 0;
  std::uint64_t maxBytes = 0;  // 0: no limit
};

// The options' values checked and read; false when one is refused, which
// standard error then says.
bool ReadRecordOptions(const RecordOptions& options, RecordPlan& plan);

// A whole number of bytes, or of KiB, MiB or GiB with K, M or G after it.
bool ParseByteSize(const std::string& text, std::uint64_t& bytes);

}  // namespace ostrand::cli
