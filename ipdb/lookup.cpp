#include "ipdb/lookup.h"

#include <climits>
#include <optional>

#include "ipdb/numbers.h"
#include "ipdb/record_reader.h"

namespace ostrand {

namespace {

// File positions travel as signed 32-bit values; a computed position that
// does not fit wraps, and a negative one is then refused by SeekFile.
std::int32_t AsFilePosition(std::int64_t position) {
  return static_cast<std::int32_t>(position);
}

// The start of index record k. A full record is read, as a refused seek
// leaves the next read where this one ended.
std::int64_t ReadRecordStart(DbFile& file, std::int64_t first, std::int64_t k) {
  SeekFile(file, SeekOrigin::Start, AsFilePosition(first + (k - 1) * kIndexRecordSize));
  unsigned char bytes[kIndexRecordSize];
  const int got = ReadFileBytes(file, bytes, kIndexRecordSize);
  return BytesToIpNumber(Bytes(bytes, static_cast<std::size_t>(got < 4 ? got : 4)));
}

// The address before its first ':' (never inside a double-byte character).
std::string_view WithoutPort(std::string_view address) {
  for (std::size_t i = 0; i < address.size(); ++i) {
    const auto b = static_cast<unsigned char>(address[i]);
    if (b >= 0x80) {
      ++i;
    } else if (b == ':') {
      return address.substr(0, i);
    }
  }
  return address;
}

// The search below an upper bound whose start is known to lie above ip: at
// every level only the midpoint needs reading. Only sound where every seek
// lands where it aims, so that reading a record again gives what it gave.
std::int32_t FindBelowUpperBound(DbFile& file, std::int64_t first, std::int64_t lo, std::int64_t hi,
                                 std::int64_t ip) {
  const std::int64_t mid = (lo + hi) / 2;
  if (mid == lo)
    return static_cast<std::int32_t>(lo);
  const std::int64_t s = ReadRecordStart(file, first, mid);
  if (ip < s)
    return FindBelowUpperBound(file, first, lo, mid, ip);
  if (ip > s)
    return FindBelowUpperBound(file, first, mid, hi, ip);
  return static_cast<std::int32_t>(mid);
}

// Every level reads its upper bound again and then its midpoint: where a seek
// may be refused, each read depends on where the one before it ended.
std::int32_t FindReadingEveryBound(DbFile& file, std::int64_t first, std::int64_t lo,
                                   std::int64_t hi, std::int64_t ip) {
  const std::int64_t mid = (lo + hi) / 2;
  if (mid == lo)
    return static_cast<std::int32_t>(lo);
  if (ip >= ReadRecordStart(file, first, hi))
    return static_cast<std::int32_t>(hi);
  const std::int64_t s = ReadRecordStart(file, first, mid);
  if (ip < s)
    return FindReadingEveryBound(file, first, lo, mid, ip);
  if (ip > s)
    return FindReadingEveryBound(file, first, mid, hi, ip);
  return static_cast<std::int32_t>(mid);
}

// Whether every record from lo to hi lies at a position that a seek reaches.
bool RecordsAreSeekable(std::int64_t first, std::int64_t lo, std::int64_t hi) {
  return lo >= 1 && first >= 0 && first + (hi - 1) * kIndexRecordSize <= INT32_MAX;
}

}  // namespace

std::int32_t FindIndexRecord(DbFile& file, std::int64_t firstIndexOffset, std::int64_t lo,
                             std::int64_t hi, std::int64_t ip) {
  // One record: nothing to choose, nothing to read.
  if (hi <= lo)
    return static_cast<std::int32_t>(lo);
  // Two records: the upper one is tested before the adjacent pair would give
  // its lower bound, so that an address inside the second range finds it.
  if (hi == lo + 1)
    return ip >= ReadRecordStart(file, firstIndexOffset, hi) ? static_cast<std::int32_t>(hi)
                                                             : static_cast<std::int32_t>(lo);
  if (!RecordsAreSeekable(firstIndexOffset, lo, hi))
    return FindReadingEveryBound(file, firstIndexOffset, lo, hi, ip);
  // Below the upper bound every deeper level knows ip lies under its own
  // upper bound (the midpoint just read, or the same bound), and a record
  // read again reads the same, so re-reading that bound never changes the
  // answer.
  if (ip >= ReadRecordStart(file, firstIndexOffset, hi))
    return static_cast<std::int32_t>(hi);
  return FindBelowUpperBound(file, firstIndexOffset, lo, hi, ip);
}

const char* LookupStatusText(LookupStatus status) {
  switch (status) {
    case LookupStatus::kFound:
      return "found";
    case LookupStatus::kNoRange:
      return "no range of the database holds the address";
    case LookupStatus::kNoFile:
      return "the database is not open";
    case LookupStatus::kDamagedHeader:
      return "the database header is damaged";
    case LookupStatus::kNameNotResolved:
      return "not an IPv4 address, nor a host name that resolves";
  }
  return "unknown status";
}

std::string LookupLocationIn(DbFile& file, std::string_view address) {
  return LookupLocationWithStatus(file, address).location;
}

LocationAnswer LookupLocationWithStatus(DbFile& file, std::string_view address) {
  const LocationData data = FindLocationData(file, address);
  if (!data.position)
    return {data.status, {}};
  return {data.status, ReadLocationRecord(file, *data.position)};
}

LocationData FindLocationData(DbFile& file, std::string_view address) {
  address = WithoutPort(address);
  if (address.empty())
    return {LookupStatus::kNameNotResolved, std::nullopt};
  if (!file.IsOpen())
    return {LookupStatus::kNoFile, std::nullopt};

  unsigned char header[8];
  SeekFile(file, SeekOrigin::Start, 0);
  const int headerGot = ReadFileBytes(file, header, 8);
  const std::int64_t first = BytesToInteger(Bytes(header, static_cast<std::size_t>(headerGot)));
  const std::int64_t last =
      headerGot > 4 ? BytesToInteger(Bytes(header + 4, static_cast<std::size_t>(headerGot - 4)))
                    : 0;
  const std::int64_t count = (last - first) / kIndexRecordSize + 1;
  // A header that gives no record has nothing to search; the search itself is
  // only defined from one record on.
  if (count < 1)
    return {LookupStatus::kDamagedHeader, std::nullopt};
  // A short header reads as zeros and is searched as they say.
  LookupStatus status = headerGot < 8 ? LookupStatus::kDamagedHeader : LookupStatus::kFound;

  const std::optional<std::int64_t> number = TryIpv4TextToNumber(address);
  if (!number && status == LookupStatus::kFound)
    status = LookupStatus::kNameNotResolved;
  const std::int64_t ip = number.value_or(0);
  const std::int64_t n = FindIndexRecord(file, first, 1, count, ip);

  unsigned char record[kIndexRecordSize];
  SeekFile(file, SeekOrigin::Start, AsFilePosition(first + (n - 1) * kIndexRecordSize));
  const int recordGot = ReadFileBytes(file, record, kIndexRecordSize);
  const std::int64_t start =
      BytesToIpNumber(Bytes(record, static_cast<std::size_t>(recordGot < 4 ? recordGot : 4)));
  const std::int32_t recordOffset =
      recordGot > 4 ? BytesToInteger(Bytes(record + 4, static_cast<std::size_t>(recordGot - 4)))
                    : 0;

  unsigned char endBytes[4];
  SeekFile(file, SeekOrigin::Start, recordOffset);
  const int endGot = ReadFileBytes(file, endBytes, 4);
  const std::int64_t end = BytesToIpNumber(Bytes(endBytes, static_cast<std::size_t>(endGot)));

  if (start <= ip && ip <= end)
    return {status, recordOffset + 4};
  return {status == LookupStatus::kFound ? LookupStatus::kNoRange : status, std::nullopt};
}

std::string LookupLocation(std::string& address, const std::string* fileName) {
  address.resize(WithoutPort(address).size());
  if (address.empty())
    return {};
  DbFile file = OpenFileForReading(fileName != nullptr ? *fileName : DefaultDatabasePath());
  if (!file.IsOpen())
    return {};
  std::string result = LookupLocationIn(file, address);
  CloseFile(file);
  return result;
}

std::optional<SortedIndex> MakeSortedIndex(const DbFile& file) {
  const unsigned char* bytes = file.source.bytes;
  const std::uint64_t size = file.source.size;
  if (bytes == nullptr || size < 8)
    return std::nullopt;
  const std::int64_t first = BytesToInteger(Bytes(bytes, 4));
  const std::int64_t last = BytesToInteger(Bytes(bytes + 4, 4));
  // The count as the lookup computes it, fraction dropped.
  const std::int64_t count = (last - first) / kIndexRecordSize + 1;
  if (count < 1 || first < 0 || first + (count - 1) * kIndexRecordSize > INT32_MAX ||
      static_cast<std::uint64_t>(first + count * kIndexRecordSize) > size)
    return std::nullopt;
  SortedIndex index;
  index.bytes = bytes;
  index.size = size;
  index.entries.resize(static_cast<std::size_t>(count));
  const unsigned char* record = bytes + first;
  for (auto& entry : index.entries) {
    entry.start = static_cast<std::uint32_t>(BytesToInteger(Bytes(record, 4)));
    entry.offset = static_cast<std::uint32_t>(BytesToInteger(Bytes(record + 4, 3)));
    if (&entry != index.entries.data() && entry.start <= (&entry - 1)->start)
      return std::nullopt;
    record += kIndexRecordSize;
  }
  index.below.resize(65537);
  std::size_t k = 0;
  for (std::size_t block = 0; block < index.below.size(); ++block) {
    while (k < index.entries.size() && (index.entries[k].start >> 16) < block)
      ++k;
    index.below[block] = static_cast<std::uint32_t>(k);
  }
  return index;
}

LocationData FindLocationData(const SortedIndex& index, std::string_view address) {
  address = WithoutPort(address);
  if (address.empty())
    return {LookupStatus::kNameNotResolved, std::nullopt};
  const std::optional<std::int64_t> number = TryIpv4TextToNumber(address);
  LocationData data = FindLocationData(index, static_cast<std::uint32_t>(number.value_or(0)));
  if (!number)
    data.status = LookupStatus::kNameNotResolved;
  return data;
}

std::optional<std::size_t> FindIndexEntry(const SortedIndex& index, std::uint32_t ip) {
  // The last entry whose start is at or below ip, or the first entry.
  const auto block = ip >> 16;
  const SortedIndex::Entry* begin = index.entries.data() + index.below[block];
  const SortedIndex::Entry* end = index.entries.data() + index.below[block + 1];
  while (begin < end) {
    const SortedIndex::Entry* mid = begin + (end - begin) / 2;
    if (mid->start <= ip)
      begin = mid + 1;
    else
      end = mid;
  }
  const SortedIndex::Entry& entry = begin == index.entries.data() ? *begin : *(begin - 1);
  // The record's end address; bytes past the end of the file count as zero.
  std::uint32_t last = 0;
  for (std::uint64_t i = 0; i < 4 && entry.offset + i < index.size; ++i)
    last |= std::uint32_t{index.bytes[entry.offset + i]} << (8 * i);
  if (entry.start <= ip && ip <= last)
    return static_cast<std::size_t>(&entry - index.entries.data());
  return std::nullopt;
}

LocationData FindLocationData(const SortedIndex& index, std::uint32_t ip) {
  if (const auto entry = FindIndexEntry(index, ip))
    return {LookupStatus::kFound, static_cast<std::int32_t>(index.entries[*entry].offset + 4)};
  return {LookupStatus::kNoRange, std::nullopt};
}

}  // namespace ostrand
