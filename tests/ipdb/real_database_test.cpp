// Known answers of the published database (edition of 2024-01-17), when
// scripts/get-database --pinned has put it into data/pinned/.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "ipdb/db_file.h"
#include "ipdb/lookup.h"
#include "ipdb/numbers.h"
#include "platform/text.h"

namespace ostrand {
namespace {

const std::string kPath = OSTRAND_TEST_DATA_DIR "/pinned/lib-qqwry-1.3.4.dat";

// The test skips rather than fails when the file cannot be opened, so the suite still passes where
// the database has not been fetched.
TEST(RealDatabase, KnownAddresses) {
  if (!OpenFileForReading(kPath).IsOpen())
    GTEST_SKIP() << "no database at " << kPath;
  const struct {
    const char* address;
    const char* utf8;
  } cases[] = {
      {"8.8.8.8", "美国加利福尼亚州圣克拉拉县山景市 谷歌公司DNS服务器"},
      {"0.0.0.0", "IANA 保留地址"},
      {"1.2.3.4:80", "澳大利亚 APNIC Debogon-prefix网络"},
      {"114.114.114.114", "江苏省南京市 南京信风网络科技有限公司GreatbitDNS服务器"},
      {"255.255.255.255", "纯真网络 2024年01月17日IP数据"},
  };
  for (const auto& c : cases) {
    std::string address = c.address;
    // The address is copied into a mutable string before LookupLocation takes it, and the result
    // is GBK, so it is converted to UTF-8 before being compared with the expected texts; one case
    // keeps a ":80" port suffix and still expects a location.
    EXPECT_EQ(GbkToUtf8(LookupLocation(address, &kPath)), c.utf8) << c.address;
  }
}

TEST(RealDatabase, IndexHoldsTheEditionsRecordCount) {
  std::string content;
  if (!ReadWholeFile(kPath, content))
    GTEST_SKIP() << "no database at " << kPath;
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  // The header's first two four-byte numbers are the offsets of the first and last index records,
  // and each index record is seven bytes, so the count is (last - first) / 7 + 1; for example,
  // first 100 and last 114 give three records.
  const std::int64_t first = BytesToInteger(Bytes(bytes, 4));
  const std::int64_t last = BytesToInteger(Bytes(bytes + 4, 4));
  EXPECT_EQ((last - first) / 7 + 1, 547698);
}

// The command line's sorted index answers as the lookup's steps: at every
// record's start and just below it, and at many random addresses.
TEST(RealDatabase, TheSortedIndexAnswersAsTheLookup) {
  std::string content;
  if (!ReadWholeFile(kPath, content))
    GTEST_SKIP() << "no database at " << kPath;
  // A file opened for reading gives no sorted index, so the whole content is read into memory and
  // the index is built from that copy instead.
  EXPECT_FALSE(MakeSortedIndex(OpenFileForReading(kPath)));  // only in memory
  DbFile file =
      OpenMemoryFile(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  const std::optional<SortedIndex> index = MakeSortedIndex(file);
  ASSERT_TRUE(index);
  std::vector<std::uint32_t> numbers;
  // Each entry's start and start - 1 probe both sides of every boundary; for a start of 0, start -
  // 1 wraps to 0xFFFFFFFF in unsigned arithmetic, so the top address is probed too.
  for (const SortedIndex::Entry& entry : index->entries) {
    numbers.push_back(entry.start);
    numbers.push_back(entry.start - 1);
  }
  // A fixed seed makes the random addresses the same on every run, so a failure can be repeated.
  std::mt19937 random(20240117);
  for (int i = 0; i < 200000; ++i)
    numbers.push_back(random());
  for (const std::uint32_t n : numbers) {
    // Every third number gets a ":443" suffix, so addresses with and without a port are both
    // compared.
    const std::string address = std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) +
                                "." + std::to_string((n >> 8) & 255) + "." +
                                std::to_string(n & 255) + (n % 3 == 0 ? ":443" : "");
    // The file overload gets its own copy, so whatever it does to its argument cannot change the
    // address handed to the index overload.
    std::string stepped = address;
    const LocationData expected = FindLocationData(file, stepped);
    const LocationData got = FindLocationData(*index, address);
    // ASSERT stops at the first mismatch, so a wrong index cannot flood the output with hundreds
    // of thousands of failures.
    ASSERT_EQ(got.status, expected.status) << address;
    ASSERT_EQ(got.position, expected.position) << address;
  }
}

}  // namespace
}  // namespace ostrand
