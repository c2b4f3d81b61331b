// Address to location text: header, binary search over the index, range
// check, then the record reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipdb/db_file.h"
#include "ipdb/record_reader.h"

namespace ostrand {

// The most search levels that read: a header describes fewer than 2^30
// records, and every level that reads halves the records left.
inline constexpr std::uint64_t kMaxSearchLevels = 30;

// The most file operations one LookupLocationIn makes on any bytes, a seek
// and a read each time: the header, the upper bound and the midpoint at every
// level of the search, the index record, its end address, and the record.
inline constexpr std::uint64_t kMaxLookupOperations =
    2 + 4 * kMaxSearchLevels + 2 + 2 + kMaxLocationRecordOperations;

// The number (1..count) of the index record whose range may hold ip, searched
// between the records lo and hi: what halving the index (reading the upper
// bound and the midpoint at each level) finds, also on a damaged header
// (kept on purpose: docs/compatibility.md, "The search's literal steps on a
// damaged header"), except with two records (mended: "The search on one and
// on two records").
std::int32_t FindIndexRecord(DbFile& file, std::int64_t firstIndexOffset, std::int64_t lo,
                             std::int64_t hi, std::int64_t ip);

// The location text of address ("a.b.c.d", optionally ":port"), or the empty
// text. A port is cut off in the caller's variable. Opens the database (the
// default one when fileName is null) for this one call. Kept on purpose:
// docs/compatibility.md, "LookupLocation shortening its caller's text" and
// "One database open per looked-up row".
std::string LookupLocation(std::string& address, const std::string* fileName = nullptr);

// The same over a file that the caller has opened and keeps open; reads the
// address before its port and leaves the caller's text as it is.
std::string LookupLocationIn(DbFile& file, std::string_view address);

// Why a lookup gave the text it gave. The window only shows the text; the
// command line can say what went wrong.
enum class LookupStatus {
  kFound,            // a range holds the address: its location (maybe empty)
  kNoRange,          // the address lies outside every range
  kNoFile,           // the database is not open
  kDamagedHeader,    // the header is short or describes no index record
  kNameNotResolved,  // no dotted address and no name that resolved: looked up as 0.0.0.0
};

// A short English text for each status, as for a message.
const char* LookupStatusText(LookupStatus status);

struct LocationAnswer {
  LookupStatus status = LookupStatus::kNoFile;
  std::string location;  // exactly what LookupLocationIn gives
};

// LookupLocationIn with the reason beside its text. When several reasons
// hold, the first one that the lookup meets is given.
LocationAnswer LookupLocationWithStatus(DbFile& file, std::string_view address);

// The lookup without its last step: the status, and the position of the
// location data that it hands to ReadLocationRecord (nullopt where it gives
// the empty text without reading any). A caller that meets the same position
// again can keep the text it read the first time.
struct LocationData {
  LookupStatus status = LookupStatus::kNoFile;
  std::optional<std::int32_t> position;
};
LocationData FindLocationData(DbFile& file, std::string_view address);

// The index of a database held in memory, read once into sorted arrays so
// that a long run of lookups skips the header and most of the search's reads.
// Made only where it provably gives FindLocationData's answer: the header
// is whole, every index record the search can read lies wholly inside the
// file at a position a seek reaches, and the start addresses rise strictly
// (then every path through the search ends at the last record whose start
// is at or below the address, or at the first record).
struct SortedIndex {
  struct Entry {
    std::uint32_t start = 0;
    std::uint32_t offset = 0;  // of the record's end address and location data
  };
  const unsigned char* bytes = nullptr;  // the file's, kept alive by its owner
  std::uint64_t size = 0;
  std::vector<Entry> entries;
  // For each value of an address's upper 16 bits, the number of entries
  // whose start lies below the first address with those bits (65537 values):
  // the search then only halves the few entries of one such block.
  std::vector<std::uint32_t> below;
};

// The sorted index of a file in memory, or nullopt where the file is not in
// memory or the index is not one that SortedIndex can stand for.
std::optional<SortedIndex> MakeSortedIndex(const DbFile& file);

// FindLocationData's status and position for the file the index was made of.
LocationData FindLocationData(const SortedIndex& index, std::string_view address);

// The same for an address already converted (the first number most
// significant), for callers that have read the text themselves.
LocationData FindLocationData(const SortedIndex& index, std::uint32_t address);

// The number of the entry whose range holds the address, or nullopt where
// FindLocationData finds no range: the location data lie 4 bytes past the
// entry's offset.
std::optional<std::size_t> FindIndexEntry(const SortedIndex& index, std::uint32_t address);

}  // namespace ostrand
