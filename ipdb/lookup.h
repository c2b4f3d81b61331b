// Address to location text: header, binary search over the index, range
// check, then the record reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipdb/db_file.h"

namespace ostrand {

// The most file operations (a seek or a read each) that one lookup may cost,
// whatever the file holds: the header (seek, read), the upper bound and one
// midpoint per level of the search (a header can describe fewer than 2^30
// records, so at most 30 levels), the index record and the end address, and
// the record reader: a marker and an offset, then country and area data with
// two levels of redirection each.
inline constexpr std::uint64_t kMaxLookupFileOperations = 2 + 2 + 2 * 30 + 2 + 2 + (3 + 8 + 8);

// The number (1..count) of the index record whose range may hold ip, searched
// between the records lo and hi.
std::int32_t FindIndexRecord(DbFile& file, std::int64_t firstIndexOffset, std::int64_t lo,
                             std::int64_t hi, std::int64_t ip);

// The location text of address ("a.b.c.d", optionally ":port"), or the empty
// text. A port is cut off in the caller's variable. Opens the database (the
// default one when fileName is null) for this one call.
std::string LookupLocation(std::string& address, const std::string* fileName = nullptr);

// The same over a file that the caller has opened and keeps open.
std::string LookupLocationIn(DbFile& file, std::string& address);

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
LocationAnswer LookupLocationWithStatus(DbFile& file, std::string& address);

// The lookup without its last step: the status, and the position of the
// location data that it hands to ReadLocationRecord (nullopt where it gives
// the empty text without reading any). A caller that meets the same position
// again can keep the text it read the first time.
struct LocationData {
  LookupStatus status = LookupStatus::kNoFile;
  std::optional<std::int32_t> position;
};
LocationData FindLocationData(DbFile& file, std::string& address);

}  // namespace ostrand
