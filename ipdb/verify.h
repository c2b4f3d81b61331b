// Checks a whole QQWry.dat as the reader meets it, and says what is damaged
// where. Every check is bounded by the file's size, so no file makes it hang.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipdb/progress.h"

namespace ostrand {

// The header and the index it describes.
struct IndexHeader {
  std::int64_t first = 0;  // position of the first index record
  std::int64_t last = 0;   // position of the last index record
  std::int64_t count = 0;  // index records, as the reader counts them
  // Index records that lie wholly inside the file (at most count).
  std::int64_t countInFile = 0;
  // What is wrong with the header, in English; empty when it is sound.
  std::vector<std::string> problems;
  // Whether the index can be read at all (some records lie in the file).
  bool readable = false;
};
IndexHeader ReadIndexHeader(std::string_view file);
// The same over a copy of what the reader reaches of a file of fileSize
// bytes (CopyDatabase): the index is checked against the file, and read
// from the copy.
IndexHeader ReadIndexHeader(std::string_view file, std::uint64_t fileSize);

enum class Damage {
  kHeader,
  kIndexOrder,
  kRecordOffset,
  kEndBeforeStart,
  kOverlap,
  kRedirectOffset,
  kPointsOn,
  kUnterminated,
  kNotGbk,
};
inline constexpr std::size_t kDamageKinds = 9;

// A short English description of a kind of damage.
const char* DamageText(Damage damage);

struct DamageFound {
  std::uint64_t count = 0;
  std::vector<std::int64_t> positions;  // the first few file positions
};

struct VerifyReport {
  std::uint64_t fileSize = 0;
  IndexHeader header;
  std::array<DamageFound, kDamageKinds> damages;
  bool Sound() const;
};

// How many positions of each kind of damage a report keeps.
inline constexpr std::size_t kPositionsKept = 5;

// Damage found at each position is counted once, however many records lead
// to it.
VerifyReport VerifyDatabase(std::string_view file, const ProgressFn& progress = {});
// The same over a copy of what the reader reaches of a file of fileSize bytes.
VerifyReport VerifyDatabase(std::string_view file, std::uint64_t fileSize,
                            const ProgressFn& progress = {});

}  // namespace ostrand
