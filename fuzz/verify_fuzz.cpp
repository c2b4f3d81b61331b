// db verify and db dump over any file: the input is the database bytes.
//
// Verify must end, within time proportional to the file, on every input.
// When it calls a file sound, the file must read as it says: every range is
// listed by the dump, and a lookup of each range's start finds that range's
// texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "ipdb/inspect.h"
#include "ipdb/lookup.h"
#include "ipdb/verify.h"

namespace {

std::string Dotted(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// What the reader shows for two texts.
std::string Joined(const std::string& country, const std::string& area) {
  if (area.empty() || country == area)
    return country;
  if (country.empty())
    return area;
  return country + " " + area;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrand;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const VerifyReport report = VerifyDatabase(file);
  for (const DamageFound& found : report.damages) {
    FUZZ_CHECK(found.positions.size() <= kPositionsKept);
    FUZZ_CHECK(found.positions.size() <= found.count);
    for (const std::int64_t at : found.positions)
      FUZZ_CHECK(at >= 0 && static_cast<std::uint64_t>(at) <= size + 4);
  }
  const DatabaseInfo info = ReadDatabaseInfo(file);
  if (!report.Sound())
    return 0;

  FUZZ_CHECK(info.ok);
  DbFile db = OpenMemoryFile(data, size);
  std::int64_t listed = 0;
  std::int64_t previousEnd = -1;
  std::string error;
  const bool read = ForEachRange(
      file,
      [&](const StoredRange& range) {
        ++listed;
        FUZZ_CHECK(range.start <= range.end);
        FUZZ_CHECK(static_cast<std::int64_t>(range.start) > previousEnd);
        previousEnd = range.end;
        std::string address = Dotted(range.start);
        FUZZ_CHECK(LookupLocationIn(db, address) ==
                   Joined(range.texts->country, range.texts->area));
        return true;
      },
      error);
  FUZZ_CHECK(read);
  FUZZ_CHECK(listed == report.header.count && listed == info.records);
  return 0;
}
