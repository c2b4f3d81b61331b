/*
 * Tests the lookup of IPv4 locations in QQWry-format data, read from files set up on the fake host
 * or from bytes in memory. LookupLocation cuts any ":port" from the caller's string and returns
 * the location text in GBK. LookupLocationWithStatus also returns the reason for its answer.
 * FindIndexRecord, the binary search over the index, is checked against a recursive model. Damaged
 * data must give up within kMaxLookupOperations reads, counted in DbFile::operations. The fixture
 * resets the fake host before each test, so files and open counts never carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ipdb/lookup.h"
#include "platform/fake/fake_host.h"
#include "platform/text.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand {
namespace {

using testing::Ip;
using testing::Le32;
using testing::QqwryWriter;

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  // Stores db as the fake file "test.dat" and looks the address up through that path.
  std::string Where(std::string address, const std::string& db) {
    fake::SetFile("test.dat", db);
    const std::string path = "test.dat";
    return LookupLocation(address, &path);
  }
};

// The cases cover both ends of ranges, the gaps between them, the last address, an address with
// ":53", and input that is empty or holds only a port.
TEST_F(LookupTest, SampleDatabaseRangesAndGaps) {
  const std::string db = testing::SampleDatabase();
  const struct {
    std::string address;
    std::string utf8;
  } cases[] = {
      {"0.0.0.0", "IANA reserved"},
      {"0.255.255.255", "IANA reserved"},
      {"1.0.0.0", "中国北京 电信"},
      {"1.0.0.255", "中国北京 电信"},
      {"1.0.1.0", ""},  // gap between two ranges
      {"1.0.2.0", "美国 谷歌"},
      {"1.0.3.255", "美国 谷歌"},
      {"1.0.4.0", ""},
      {"8.8.8.8", "美国"},  // placeholder area dropped
      {"9.0.0.0", ""},
      {"199.255.255.255", ""},
      {"200.0.0.0", "last range"},
      {"255.255.255.255", "last range"},
      {"8.8.8.8:53", "美国"},
      {"", ""},
      {":80", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GbkToUtf8(Where(c.address, db)), c.utf8) << c.address;
}

// With no path given, the default database path is used. The port is removed from the caller's own
// string, and a second lookup on the cut string gives the same text.
TEST_F(LookupTest, PortIsCutInTheCallersVariable) {
  fake::SetFile(DefaultDatabasePath(), testing::SampleDatabase());
  std::string address = "8.8.8.8:443";
  const std::string withPort = LookupLocation(address);
  EXPECT_EQ(address, "8.8.8.8");
  EXPECT_EQ(withPort, LookupLocation(address));
  EXPECT_FALSE(withPort.empty());
}

// Each of these strings is empty once its port is cut. Nothing is looked up, and OpenCalls shows
// no file was ever opened.
TEST_F(LookupTest, EmptyAddressOpensNoFile) {
  fake::SetFile(DefaultDatabasePath(), testing::SampleDatabase());
  for (std::string address : {"", ":80", ":"}) {
    EXPECT_EQ(LookupLocation(address), "");
    EXPECT_EQ(address, "");
  }
  EXPECT_EQ(fake::OpenCalls(), 0);
}

// After Reset no file exists at the default path. An empty path also gives the empty text.
TEST_F(LookupTest, MissingDatabaseGivesTheEmptyText) {
  std::string address = "8.8.8.8";
  EXPECT_EQ(LookupLocation(address), "");
  const std::string empty;
  EXPECT_EQ(LookupLocation(address, &empty), "");
}

// The reason beside each answer; the text stays what the window shows.
TEST_F(LookupTest, StatusSaysWhyTheAnswerIsWhatItIs) {
  const std::string sample = testing::SampleDatabase();
  // The first index offset is 16 and the last is 0, so the header describes no record at all.
  std::string noRecord(8, '\0');  // first index offset above the last
  noRecord[0] = 16;
  const struct {
    const char* what;
    std::string db;  // empty: no open file
    std::string address;
    LookupStatus status;
    std::string utf8;
  } cases[] = {
      {"in a range", sample, "1.0.0.0:80", LookupStatus::kFound, "中国北京 电信"},
      {"in a gap", sample, "1.0.1.0", LookupStatus::kNoRange, ""},
      {"past the last range", sample, "9.0.0.0", LookupStatus::kNoRange, ""},
      // Looked up as 0.0.0.0, as the window always has.
      {"a name that does not resolve", sample, "no.such.name", LookupStatus::kNameNotResolved,
       "IANA reserved"},
      {"no address at all", sample, ":80", LookupStatus::kNameNotResolved, ""},
      {"no file", "", "1.0.0.0", LookupStatus::kNoFile, ""},
      {"a header of no record", noRecord, "1.0.0.0", LookupStatus::kDamagedHeader, ""},
      {"a short header", sample.substr(0, 5), "1.0.0.0", LookupStatus::kDamagedHeader, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty db stands for a default DbFile with no open file behind it.
    DbFile file = c.db.empty() ? DbFile{}
                               : OpenMemoryFile(reinterpret_cast<const unsigned char*>(c.db.data()),
                                                c.db.size());
    std::string withStatus = c.address;
    const LocationAnswer answer = LookupLocationWithStatus(file, withStatus);
    EXPECT_EQ(answer.status, c.status) << LookupStatusText(answer.status);
    EXPECT_EQ(GbkToUtf8(answer.location), c.utf8);
    std::string plain = c.address;
    // The plain lookup must return exactly the same bytes as the lookup with status.
    EXPECT_EQ(answer.location, LookupLocationIn(file, plain));
  }
}

TEST_F(LookupTest, EveryStatusHasItsOwnText) {
  const LookupStatus all[] = {LookupStatus::kFound, LookupStatus::kNoRange, LookupStatus::kNoFile,
                              LookupStatus::kDamagedHeader, LookupStatus::kNameNotResolved};
  std::vector<std::string> texts;
  for (const LookupStatus status : all) {
    const std::string text = LookupStatusText(status);
    EXPECT_FALSE(text.empty());
    // Each text is compared against the texts already seen, so any two statuses sharing a text
    // fail here.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
    texts.push_back(text);
  }
}

// The search as first designed, without the two-record mend, as a model: for
// every count but two, the record found must be the one it finds.
std::int64_t ModelFind(const std::vector<std::uint32_t>& starts, std::int64_t lo, std::int64_t hi,
                       std::int64_t ip) {
  // lo and hi are 1-based record numbers, and starts[k-1] is record k's first address.
  const std::int64_t mid = (lo + hi) / 2;
  // mid equals lo once hi - lo is at most 1. With count 2, lo=1 and hi=2 give mid=1, so the model
  // always answers 1. That is why count 2 is checked apart below.
  if (mid == lo)
    return lo;
  // Any ip at or above the last record's start goes straight to record hi.
  if (ip >= starts[hi - 1])
    return hi;
  const std::int64_t s = starts[mid - 1];
  if (ip < s)
    return ModelFind(starts, lo, mid, ip);
  if (ip > s)
    return ModelFind(starts, mid, hi, ip);
  return mid;
}

// Builds 40 databases holding 1 to 40 ranges. Range k starts at 1000k+100 and spans 500 addresses,
// leaving 500-address gaps. The probes are each start, its neighbours and the range's end, plus 0,
// 99 and 4294967295.
TEST_F(LookupTest, SearchFindsWhatTheModelFindsForEveryCountButTwo) {
  for (int count = 1; count <= 40; ++count) {
    QqwryWriter w;
    std::vector<std::uint32_t> starts;
    for (int k = 0; k < count; ++k) {
      const std::uint32_t start = 1000u * static_cast<std::uint32_t>(k) + 100u;
      starts.push_back(start);
      w.Range(start, w.DirectRecord(start + 499u, "R" + std::to_string(k + 1), ""));
    }
    const std::string db = w.Finish();
    DbFile file = OpenMemoryFile(reinterpret_cast<const unsigned char*>(db.data()), db.size());
    // The first index offset is the header's three low little-endian bytes.
    const std::int64_t first = static_cast<std::uint8_t>(db[0]) |
                               (static_cast<std::uint8_t>(db[1]) << 8) |
                               (static_cast<std::uint8_t>(db[2]) << 16);
    std::vector<std::int64_t> probes = {0, 99, 4294967295};
    for (const auto s : starts)
      probes.insert(probes.end(), {s - 1, s, s + 1, s + 499, s + 500});
    for (const auto ip : probes) {
      const std::uint64_t before = file.operations;
      // FindIndexRecord searches records 1 to count for ip and returns the record number it
      // settles on. Each read adds to file.operations.
      const std::int64_t found = FindIndexRecord(file, first, 1, count, ip);
      if (count == 1) {
        EXPECT_EQ(file.operations, before) << "one record needs no read";
      }
      if (count == 2) {
        // For two records the search picks record 2 whenever ip is at or above its start, which
        // the model could never return.
        EXPECT_EQ(found, ip >= starts[1] ? 2 : 1) << ip;
      } else {
        EXPECT_EQ(found, ModelFind(starts, 1, count, ip)) << "count " << count << " ip " << ip;
      }
    }
  }
}

TEST_F(LookupTest, HeaderCounts) {
  QqwryWriter one;
  one.Range(Ip(10, 0, 0, 0), one.DirectRecord(Ip(10, 0, 0, 255), "ONE", ""));
  const std::string oneDb = one.Finish();
  EXPECT_EQ(Where("10.0.0.7", oneDb), "ONE");
  EXPECT_EQ(Where("9.255.255.255", oneDb), "");
  EXPECT_EQ(Where("10.0.1.0", oneDb), "");

  QqwryWriter two;
  two.Range(Ip(10, 0, 0, 0), two.DirectRecord(Ip(10, 0, 0, 255), "FIRST", ""));
  two.Range(Ip(20, 0, 0, 0), two.DirectRecord(Ip(20, 0, 0, 255), "SECOND", ""));
  const std::string twoDb = two.Finish();
  EXPECT_EQ(Where("10.0.0.1", twoDb), "FIRST");
  EXPECT_EQ(Where("20.0.0.0", twoDb), "SECOND");  // at or above record 2's start
  EXPECT_EQ(Where("20.0.0.9", twoDb), "SECOND");
  EXPECT_EQ(Where("15.0.0.0", twoDb), "");
}

TEST_F(LookupTest, HeaderWithoutRecordsEndsWithTheEmptyText) {
  std::string db = testing::SampleDatabase();
  // The last index offset is set below the first by 7, 8, 100 or 2^30 bytes. Each of these must
  // end with the empty text.
  for (const std::int32_t below : {7, 8, 100, 1 << 30}) {
    const std::int32_t first = 1000;
    db.replace(0, 4, Le32(static_cast<std::uint32_t>(first)));
    db.replace(4, 4, Le32(static_cast<std::uint32_t>(first - below)));
    EXPECT_EQ(Where("1.0.0.1", db), "") << below;
  }
}

// Every call on a damaged file returns, with some text or none, after a
// bounded number of reads.
void ExpectBoundedLookups(const std::string& db, const std::string& what) {
  static const char* const kAddresses[] = {"0.0.0.0",   "1.0.0.1",         "1.0.2.5",  "8.8.8.8",
                                           "200.1.1.1", "255.255.255.255", "127.0.0.1"};
  // The counter is read before and after each lookup, so only that lookup's reads are counted
  // against the limit.
  DbFile file = OpenMemoryFile(reinterpret_cast<const unsigned char*>(db.data()), db.size());
  for (const char* address : kAddresses) {
    std::string a = address;
    const std::uint64_t before = file.operations;
    LookupLocationIn(file, a);
    EXPECT_LE(file.operations - before, kMaxLookupOperations) << what << " " << address;
  }
}

TEST_F(LookupTest, DamagedFilesNeverHangOrCrash) {
  const std::string good = testing::SampleDatabase();
  // Every prefix of the good file is tried, from zero bytes up to all of them.
  for (std::size_t length = 0; length <= good.size(); ++length) {
    ExpectBoundedLookups(good.substr(0, length), "truncated at " + std::to_string(length));
  }
  // Index offsets pointing past the end, to the record itself, to the header.
  const std::uint32_t first =
      static_cast<std::uint8_t>(good[0]) | (static_cast<std::uint8_t>(good[1]) << 8);
  for (const std::uint32_t target : {0xFFFFFFu, 0u, 4u, first, first + 4}) {
    std::string db = good;
    // Index entries are 7 bytes: a 4-byte start, then a 3-byte record offset. Starting at first +
    // 4 and stepping by 7 overwrites each entry's offset.
    for (std::uint32_t at = first + 4; at + 3 <= db.size(); at += 7) {
      db.replace(at, 3, testing::Le24(target));
    }
    ExpectBoundedLookups(db, "record offsets at " + std::to_string(target));
  }
  // Negative and huge header offsets.
  for (const auto& [f, l] : std::vector<std::pair<std::int32_t, std::int32_t>>{
           {-100, 100}, {-7, 0}, {0, 0x7FFFFFFF}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}}) {
    std::string db = good;
    db.replace(0, 4, Le32(static_cast<std::uint32_t>(f)));
    db.replace(4, 4, Le32(static_cast<std::uint32_t>(l)));
    ExpectBoundedLookups(db, "header " + std::to_string(f) + " " + std::to_string(l));
  }
  // Marker bytes as the very last bytes, where records point.
  for (const char marker : {'\x01', '\x02'}) {
    QqwryWriter w;
    // A single range starting at 0, whose record ends at 255.255.255.255. The marker byte added
    // after it is the file's last byte.
    const std::int32_t r = w.RecordStart(Ip(255, 255, 255, 255));
    w.Range(0, r);
    std::string db = w.Finish();
    db.push_back(marker);
    db.replace(8 + 4, 0, "");  // the record's data are the index itself
    ExpectBoundedLookups(db, "marker at the end");
  }
  // Redirects that point at themselves.
  {
    QqwryWriter w;
    const std::int32_t r = w.RecordStart(Ip(255, 255, 255, 255));
    // The record's redirect target is r + 4, the position just past its own four-byte end address.
    w.Redirect(0x01, r + 4);
    w.Range(0, r);
    ExpectBoundedLookups(w.Finish(), "self redirect");
  }
}

}  // namespace
}  // namespace ostrand
