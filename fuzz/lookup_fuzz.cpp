// LookupLocation over any database and any address: the input is the
// address, a line feed, then the database bytes.
//
// The same lookup runs over the bytes in memory and over a host file (read
// through the block cache, and without it): all must give the same text
// after the same number of file operations, and that number stays within
// what a search of the largest index the header can describe needs. Where
// the command line's sorted index can be made of the bytes, it gives the
// lookup's status and location data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "ipdb/lookup.h"
#include "platform/fake/fake_host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrand::fake::SetResolver(ostrand::fuzzing::ResolverAnswers());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrand;
  const void* newline = std::memchr(data, '\n', size);
  const std::size_t cut = newline != nullptr ? static_cast<const std::uint8_t*>(newline) - data : 0;
  const std::string address(reinterpret_cast<const char*>(data), cut);
  const std::size_t dbStart = newline != nullptr ? cut + 1 : 0;
  const std::uint8_t* db = data + dbStart;
  const std::size_t dbSize = size - dbStart;

  DbFile memory = OpenMemoryFile(db, dbSize);
  std::string inMemory = address;
  const std::string text = LookupLocationIn(memory, inMemory);
  FUZZ_CHECK(memory.operations <= kMaxLookupOperations);
  // Country, one space, area: each at most the whole file.
  FUZZ_CHECK(text.size() <= 2 * dbSize + 1);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(inMemory == address.substr(0, inMemory.size()));

  fake::SetFile("fuzz.dat", std::string(reinterpret_cast<const char*>(db), dbSize));
  for (const BlockCache cache : {BlockCache::kOn, BlockCache::kOff}) {
    DbFile host = OpenFileForReading("fuzz.dat", nullptr, cache);
    FUZZ_CHECK(host.IsOpen());
    std::string onHost = address;
    FUZZ_CHECK(LookupLocationIn(host, onHost) == text);
    FUZZ_CHECK(host.operations == memory.operations);
    FUZZ_CHECK(onHost == inMemory);
  }

  if (const std::optional<SortedIndex> index = MakeSortedIndex(memory)) {
    std::string stepped = address;
    const LocationData expected = FindLocationData(memory, stepped);
    const LocationData got = FindLocationData(*index, address);
    FUZZ_CHECK(got.status == expected.status);
    FUZZ_CHECK(got.position == expected.position);
  }
  return 0;
}
