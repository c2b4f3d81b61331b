// ipdb files of any content: the input is the file.
//
// Reading must end with a table or a reason on every input, never a hang
// (the tree may lead anywhere). A table read is built; what is built must
// pass db verify.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "ipdb/ipdb_reader.h"
#include "ipdb/qqwry_writer.h"
#include "ipdb/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrand;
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
