// ipdb files of any content: the input is the file.
//
// Reading must end with a table or a reason on every input, never a hang
// (the tree may lead anywhere). A table read is built; what is built must
// pass db verify. The same bytes read as the IPv6 table in memory give
// ranges that rise from :: and texts for every number, or a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "ipdb/in_memory.h"
#include "ipdb/ipdb_reader.h"
#include "ipdb/qqwry_writer.h"
#include "ipdb/verify.h"

namespace {

void CheckIpv6Table(std::string_view file) {
  using namespace ostrand;
  IpdbInMemory table;
  std::string error;
  if (!LoadIpdb(file, table, error, true)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(table.high.empty() && table.below.empty());
    return;
  }
  FUZZ_CHECK(!table.high.empty() && table.high[0] == 0 && table.low[0] == 0);
  FUZZ_CHECK(table.low.size() == table.high.size() && table.textOf.size() == table.high.size());
  for (std::size_t i = 0; i < table.high.size(); ++i) {
    FUZZ_CHECK(table.textOf[i] == kNoLocation || table.textOf[i] < table.texts.size());
    if (i > 0)
      FUZZ_CHECK(table.high[i - 1] < table.high[i] ||
                 (table.high[i - 1] == table.high[i] && table.low[i - 1] < table.low[i]));
  }
  Ipv6Bytes address{};
  for (std::size_t i = 0; i < 64 && i < file.size(); ++i) {
    address[i % 16] = static_cast<unsigned char>(file[i]);
    const std::uint32_t number = LocateIpv6(table, address);
    FUZZ_CHECK(number == kNoLocation || number < table.texts.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrand;
  CheckIpv6Table(std::string_view(reinterpret_cast<const char*>(data), size));
  const IpdbTable read = ReadIpdb(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.ok) {
    FUZZ_CHECK(!read.error.empty());
    FUZZ_CHECK(read.table.ranges.empty());
    return 0;
  }
  for (const LocationRange& r : read.table.ranges) {
    FUZZ_CHECK(r.start <= r.end);
    FUZZ_CHECK(r.country < read.table.texts.size() && r.area < read.table.texts.size());
  }
  const BuildResult built = BuildDatabase(read.table);
  if (!built.ok)
    return 0;  // more than fits below the offset limit
  FUZZ_CHECK(VerifyDatabase(built.bytes).Sound());
  return 0;
}
