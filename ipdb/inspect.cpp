/*
 * Reads a location database held in memory as bytes. It checks the index header, takes the edition
 * text and its date from the last index record, and walks every index record, handing each range
 * and its texts to a callback. UsableHeader gates both entry points. Index records are read
 * straight from the bytes, while texts go through a memory DbFile over the same bytes.
 */
#include "ipdb/inspect.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "ipdb/db_file.h"
#include "ipdb/numbers.h"
#include "ipdb/record_reader.h"
#include "ipdb/verify.h"

namespace ostrand {

namespace {

// The reasons the header gives no database, joined.
bool UsableHeader(std::string_view file, std::uint64_t fileSize, IndexHeader& header,
                  std::string& error) {
  header = ReadIndexHeader(file, fileSize);
  // A header counts as usable only when it is readable and the record count found in the file
  // equals the one it claims; otherwise each problem it lists is joined into `error` with "; ".
  if (header.readable && header.countInFile == header.count)
    return true;
  error = "not a location database: ";
  for (std::size_t i = 0; i < header.problems.size(); ++i)
    error += (i > 0 ? "; " : "") + header.problems[i];
  if (header.problems.empty())
    error += "its index cannot be read";
  return false;
}

DbFile MemoryFile(std::string_view file) {
  return OpenMemoryFile(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

// The index record at k: its start address and record offset.
void IndexRecord(std::string_view file, const IndexHeader& header, std::int64_t k,
                 std::uint32_t& start, std::int32_t& record) {
  const auto* at =
      reinterpret_cast<const unsigned char*>(file.data()) + header.first + k * kIndexRecordSize;
  // Each index record holds a 4-byte start address, then a 3-byte offset of its record; the record
  // begins with the 4-byte end address, so the location data lies at record + 4.
  start = static_cast<std::uint32_t>(BytesToIpNumber(Bytes(at, 4)));
  record = BytesToInteger(Bytes(at + 4, 3));
}

}  // namespace

std::string EditionDate(std::string_view gbk) {
  // 年 月 日 in GBK.
  const std::string_view units[] = {"\xC4\xEA", "\xD4\xC2", "\xC8\xD5"};
  // Every byte position is tried as a date's start: 4 digits and 年, then 1 to 2 digits and 月, then
  // 1 to 2 digits and 日, so "2024年3月5日" gives "2024-03-05". Month and day are only range-checked,
  // and no match gives the empty text.
  for (std::size_t from = 0; from < gbk.size(); ++from) {
    int parts[3] = {0, 0, 0};
    std::size_t at = from;
    bool matched = true;
    for (int p = 0; p < 3 && matched; ++p) {
      const std::size_t digitsFrom = at;
      // The run is capped at 4 digits, so for "12345年" the match fails at the first digit and
      // succeeds one byte later with 2345.
      while (at < gbk.size() && at - digitsFrom < 4 && gbk[at] >= '0' && gbk[at] <= '9')
        parts[p] = parts[p] * 10 + (gbk[at++] - '0');
      const std::size_t digits = at - digitsFrom;
      matched =
          (p == 0 ? digits == 4 : digits >= 1 && digits <= 2) && gbk.substr(at, 2) == units[p];
      at += 2;
    }
    if (matched && parts[1] >= 1 && parts[1] <= 12 && parts[2] >= 1 && parts[2] <= 31) {
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", parts[0], parts[1], parts[2]);
      return date;
    }
    // Step over whole characters, never into the middle of one.
    if (static_cast<unsigned char>(gbk[from]) >= 0x80)
      ++from;
  }
  return {};
}

DatabaseInfo ReadDatabaseInfo(std::string_view file) {
  return ReadDatabaseInfo(file, file.size());
}

DatabaseInfo ReadDatabaseInfo(std::string_view file, std::uint64_t fileSize) {
  DatabaseInfo info;
  info.size = fileSize;
  IndexHeader header;
  if (!UsableHeader(file, fileSize, header, info.error))
    return info;
  info.records = header.count;
  std::uint32_t start = 0;
  std::int32_t record = 0;
  // The edition text is the location of the last index record.
  IndexRecord(file, header, header.count - 1, start, record);
  DbFile db = MemoryFile(file);
  info.edition = ReadLocationRecord(db, record + 4);
  info.date = EditionDate(info.edition);
  info.ok = true;
  return info;
}

bool ForEachRange(std::string_view file, const std::function<bool(const StoredRange&)>& visit,
                  std::string& error, const ProgressFn& progress) {
  return ForEachRange(file, file.size(), visit, error, progress);
}

bool ForEachRange(std::string_view file, std::uint64_t fileSize,
                  const std::function<bool(const StoredRange&)>& visit, std::string& error,
                  const ProgressFn& progress) {
  IndexHeader header;
  if (!UsableHeader(file, fileSize, header, error))
    return false;
  DbFile db = MemoryFile(file);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  // Most records are one mode-1 redirect to texts that many share: those
  // are read once. The texts kept are bounded, as a file may hold millions
  // of pairs that all share one long text.
  std::unordered_map<std::int32_t, LocationTexts> shared;
  // The reserve is an eighth of the records, capped at 2^18 entries.
  shared.reserve(std::min<std::size_t>(static_cast<std::size_t>(header.count / 8), 1 << 18));
  constexpr std::size_t kSharedBytes = 64 << 20;
  std::size_t sharedBytes = 0;
  LocationTexts own;
  StoredRange range;
  constexpr std::int64_t kProgressStep = 1 << 16;
  for (std::int64_t k = 0; k < header.count; ++k) {
    // Progress is reported every 65536 records and once more with count of count when the walk
    // ends.
    if (progress && k % kProgressStep == 0)
      progress(static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(header.count));
    std::int32_t record = 0;
    IndexRecord(file, header, k, range.start, record);
    SeekFile(db, SeekOrigin::Start, record);
    unsigned char end[4];
    // Near the end of the file fewer than 4 bytes may come back; the end address is built from
    // those.
    const int got = ReadFileBytes(db, end, 4);
    range.end =
        static_cast<std::uint32_t>(BytesToIpNumber(Bytes(end, static_cast<std::size_t>(got))));
    const std::int64_t data = std::int64_t{record} + 4;
    // A mode-1 redirect is recognised only when its byte and 3-byte target lie inside the file;
    // records with the same target then share one read of the texts.
    if (data + 4 <= static_cast<std::int64_t>(file.size()) && bytes[data] == 0x01) {
      const std::int32_t target = BytesToInteger(Bytes(bytes + data + 1, 3));
      auto found = shared.find(target);
      if (found == shared.end()) {
        // The bound is checked before inserting, so the cache may pass 64 MiB by one entry before
        // it is emptied whole.
        if (sharedBytes > kSharedBytes) {
          shared.clear();
          sharedBytes = 0;
        }
        found = shared.emplace(target, ReadLocationTexts(db, record + 4)).first;
        sharedBytes += sizeof *found + found->second.country.size() + found->second.area.size();
      }
      // range.texts points into the cache or at `own`, which the next record may replace, so it
      // holds only for this visit call.
      range.texts = &found->second;
      range.sharedAt = target;
    } else {
      own = ReadLocationTexts(db, record + 4);
      range.texts = &own;
      range.sharedAt = -1;
    }
    // A visit returning false ends the walk early, yet the function still returns true.
    if (!visit(range))
      break;
  }
  if (progress)
    progress(static_cast<std::uint64_t>(header.count), static_cast<std::uint64_t>(header.count));
  return true;
}

}  // namespace ostrand
