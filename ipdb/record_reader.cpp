/*
 * Reads a location's two texts the way the database's reader does. ReadLocationTexts looks at the
 * first byte of the location data: 0x01 sends both country and area data to its offset, 0x02 sends
 * only the country data there and leaves the area data right after the 4-byte redirect, and any
 * other byte means the country text is stored in place. ReadCountryText reports the bytes its data
 * occupy so that the area data can be found after them. At a redirect's target one more marker is
 * followed, and the text is then read wherever that second offset points.
 */
#include "ipdb/record_reader.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "ipdb/numbers.h"

namespace ostrand {

namespace {

bool IsMarker(int got, unsigned char byte) {
  return got == 1 && (byte == 0x01 || byte == 0x02);
}

// Cleared first so that a read that gets no byte leaves 0, which IsMarker rejects along with the
// count.
int ReadMarker(DbFile& file, unsigned char& byte) {
  byte = 0;
  return ReadFileBytes(file, &byte, 1);
}

// Only the bytes actually read are converted, so an offset cut short by the end of the file comes
// from fewer than three bytes.
std::int32_t ReadOffset(DbFile& file) {
  unsigned char bytes[3];
  const int got = ReadFileBytes(file, bytes, 3);
  return BytesToInteger(Bytes(bytes, static_cast<std::size_t>(got)));
}

// Undoes the one-byte marker read, so that the text starts at the byte that was just tested.
void StepBack(DbFile& file) {
  SeekFile(file, SeekOrigin::Current, -1);
}

// At X: either the text itself, or one more marker whose offset leads to it.
// A text reached through that second offset is read wherever it points.
std::string ReadTextAtTarget(DbFile& file, std::int32_t target) {
  SeekFile(file, SeekOrigin::Start, target);
  unsigned char m2;
  const int got = ReadMarker(file, m2);
  if (IsMarker(got, m2)) {
    SeekFile(file, SeekOrigin::Start, ReadOffset(file));
  } else {
    StepBack(file);
  }
  return ReadFileText(file);
}

// The area text with blanks (ASCII or the full-width GBK space) trimmed and
// ASCII letters upper-cased, compared with the placeholder.
bool IsPlaceholderArea(const std::string& area) {
  // One pass over the characters: where the first non-blank one starts and
  // where the last non-blank one ends.
  std::size_t first = area.size();
  std::size_t end = 0;
  // A byte of 0x80 or more takes the next byte with it as one double-byte character; such a byte
  // that is last in the text counts alone. Example: "  cz88.net" followed by 0xA1 0xA1 gives first
  // 2 and end 10, eight bytes, which matches after upper-casing.
  for (std::size_t i = 0; i < area.size();) {
    const bool pair = static_cast<unsigned char>(area[i]) >= 0x80 && i + 1 < area.size();
    const std::size_t length = pair ? 2 : 1;
    const bool blank = pair ? (static_cast<unsigned char>(area[i]) == 0xA1 &&
                               static_cast<unsigned char>(area[i + 1]) == 0xA1)
                            : area[i] == ' ';
    if (!blank) {
      if (first == area.size())
        first = i;
      end = i + length;
    }
    i += length;
  }
  const std::string_view placeholder = AreaPlaceholder;
  // An empty or all-blank text leaves first at size and end at 0, so it fails here.
  if (first >= end || end - first != placeholder.size())
    return false;
  for (std::size_t k = 0; k < placeholder.size(); ++k) {
    char b = area[first + k];
    // The placeholder is ASCII, so any byte of a double-byte character differs.
    if (b >= 'a' && b <= 'z')
      b = static_cast<char>(b - 'a' + 'A');
    if (b != placeholder[k])
      return false;
  }
  return true;
}

}  // namespace

std::string ReadCountryText(DbFile& file, std::int32_t position, std::int32_t& occupied) {
  SeekFile(file, SeekOrigin::Start, position);
  unsigned char m;
  const int got = ReadMarker(file, m);
  // Country data treat only 0x02 as a redirect; a 0x01 here is read as the text's first byte.
  if (got == 1 && m == 0x02) {
    const std::int32_t target = ReadOffset(file);
    occupied = 4;
    return ReadTextAtTarget(file, target);
  }
  StepBack(file);
  std::string text = ReadFileText(file);
  // The length plus the terminator: "abc" occupies 4, so area data stored after it begin 4 bytes
  // on.
  occupied = static_cast<std::int32_t>(text.size()) + 1;
  return text;
}

std::string ReadAreaText(DbFile& file, std::int32_t position) {
  SeekFile(file, SeekOrigin::Start, position);
  unsigned char m;
  const int got = ReadMarker(file, m);
  if (IsMarker(got, m))
    return ReadTextAtTarget(file, ReadOffset(file));
  StepBack(file);
  return ReadFileText(file);
}

LocationTexts ReadLocationTexts(DbFile& file, std::int32_t contentPosition) {
  SeekFile(file, SeekOrigin::Start, contentPosition);
  unsigned char m;
  const int got = ReadMarker(file, m);
  std::string country;
  std::string area;
  std::int32_t occupied = 0;
  if (got == 1 && m == 0x01) {
    const std::int32_t target = ReadOffset(file);
    country = ReadCountryText(file, target, occupied);
    // With 0x01 the area data follow the country data at the target: a country redirect there puts
    // the area at target + 4. The sum is taken in 64 bits before narrowing.
    area = ReadAreaText(file, static_cast<std::int32_t>(std::int64_t{target} + occupied));
  } else if (got == 1 && m == 0x02) {
    const std::int32_t target = ReadOffset(file);
    country = ReadCountryText(file, target, occupied);
    // With 0x02 the area data sit in the record itself, after the marker and its 3-byte offset.
    area = ReadAreaText(file, static_cast<std::int32_t>(std::int64_t{contentPosition} + 4));
  } else {
    country = ReadCountryText(file, contentPosition, occupied);
    area = ReadAreaText(file, static_cast<std::int32_t>(std::int64_t{contentPosition} + occupied));
  }
  if (IsPlaceholderArea(area))
    area.clear();
  return {std::move(country), std::move(area)};
}

std::string ReadLocationRecord(DbFile& file, std::int32_t contentPosition) {
  return JoinLocationTexts(ReadLocationTexts(file, contentPosition));
}

// The placeholder is cleared again here because the texts may come from elsewhere than
// ReadLocationTexts.
std::string JoinLocationTexts(LocationTexts texts) {
  auto& [country, area] = texts;
  if (IsPlaceholderArea(area))
    area.clear();
  if (area.empty() && !country.empty())
    return country;
  if (!area.empty() && country.empty())
    return area;
  // Two equal texts give one of them; two empty texts also end here and give the empty text.
  if (country == area)
    return country;
  return country + " " + area;
}

}  // namespace ostrand
