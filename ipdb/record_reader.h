// Reads the location data of one record: a country text and an area text,
// each possibly redirected elsewhere in the file, joined into one text.
#pragma once

#include <cstdint>
#include <string>

#include "ipdb/db_file.h"

namespace ostrand {

// What the database stores as area text where no area is known.
inline constexpr const char* AreaPlaceholder = "CZ88.NET";

// The country text of the country data at position, and through occupied the
// bytes those data take there (4 for a redirect, else the text's length + 1).
std::string ReadCountryText(DbFile& file, std::int32_t position, std::int32_t& occupied);

// The area text of the area data at position.
std::string ReadAreaText(DbFile& file, std::int32_t position);

// The joined location text of the location data at contentPosition.
std::string ReadLocationRecord(DbFile& file, std::int32_t contentPosition);

// The two texts that ReadLocationRecord joins: the area already empty when
// it is the placeholder.
struct LocationTexts {
  std::string country;
  std::string area;
};
LocationTexts ReadLocationTexts(DbFile& file, std::int32_t contentPosition);

// The one text that ReadLocationRecord makes of the two (an area that is the
// placeholder dropped): each alone when the other is empty or equal, else
// "country area".
std::string JoinLocationTexts(LocationTexts texts);

// The most file operations ReadLocationRecord makes, whatever the bytes say:
// the seek, marker and offset of the record, then for the country and the
// area data a seek, a marker, an offset and the second level (seek, marker,
// offset, seek, text). A redirect is followed at most twice per text.
inline constexpr std::uint64_t kMaxLocationRecordOperations = 3 + 8 + 8;

}  // namespace ostrand
