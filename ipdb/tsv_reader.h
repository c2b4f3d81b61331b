// Reads ranges back from the text that `ostrand-cli db dump` writes: one
// range a line, start TAB end TAB country TAB area, in UTF-8 with control
// characters and backslashes escaped. Blank lines (spaces and TABs at most)
// and lines that begin with "#" are skipped but keep their numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ipdb/progress.h"
#include "ipdb/qqwry_writer.h"

namespace ostrand {

struct TsvTable {
  bool ok = false;
  // "line N: what is wrong", for the first few bad lines.
  std::vector<std::string> errors;
  std::size_t badLines = 0;
  LocationTable table;       // GBK texts
  std::size_t replaced = 0;  // characters that GBK lacks, written as "?"
};

// How many bad lines a TsvTable describes; the rest are only counted.
inline constexpr std::size_t kBadLinesDescribed = 20;

// Ranges must ascend without overlapping; a range whose texts are both empty
// is a gap. A bad address, an end before the start, an overlap, a wrong
// number of fields, invalid UTF-8, a bad escape, or a text that the reader
// could not give back (U+0000 or U+001A inside, U+0001 or U+0002 first) makes
// the line bad, and any bad line makes the whole table unusable.
TsvTable ReadRangesTsv(std::string_view text, const ProgressFn& progress = {});

// The same from a file, read a block at a time: reading stops at the first
// line that could be part of no database and as soon as the ranges read
// cannot fit in one, so a file of any size costs what its ranges need.
// False, with the reason in `error`, when the file cannot be read.
bool ReadRangesTsvFile(const std::string& path, TsvTable& out, std::string& error,
                       const ProgressFn& progress = {});

}  // namespace ostrand
