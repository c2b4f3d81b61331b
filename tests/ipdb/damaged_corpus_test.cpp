// A corpus of damaged databases, made from well-formed ones field by field:
// cut short, offsets aimed past the end, at themselves and at the header,
// redirects in loops, headers with no records or absurdly many, texts that
// run to the end of the file. Every lookup in every one of them must give the
// text that following the lookup's steps literally gives, after a bounded
// number of file operations, and the window's path (a host file read in
// blocks) must agree with the in-memory one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ipdb/lookup.h"
#include "ipdb/numbers.h"
#include "ipdb/verify.h"
#include "ipdb/record_reader.h"
#include "platform/fake/fake_host.h"
#include "platform/text.h"
#include "tests/support/fixture_databases.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand {
namespace {

using testing::Le24;
using testing::Le32;
using testing::MappedDatabase;

// The lookup followed step by step over the bytes, as a reference: a file
// with one position, where a seek to a negative position is refused and
// leaves the next read where the last one ended, reads past the end give
// nothing, and missing bytes of a number count as zero. Every level of the
// search reads its upper bound and its midpoint, 7 bytes each; one record is
// found without reading; with two, the second is found for an address at or
// above its start. Only the record's texts come from the reader under test.
class StepByStepLookup {
 public:
  explicit StepByStepLookup(const std::string& bytes) : bytes_(bytes) {}

  std::string Lookup(std::string address) {
    position_ = 0;
    if (const std::size_t colon = address.find(':'); colon != std::string::npos)
      address.resize(colon);  // the corpus's addresses are ASCII
    if (address.empty())
      return {};
    const std::string header = Read(8);
    const std::int64_t first = Number(header, 0, 4, true);
    const std::int64_t last = Number(header, 4, 4, true);
    const std::int64_t count = (last - first) / 7 + 1;
    if (count < 1)
      return {};
    const std::int64_t ip = Ipv4TextToNumber(address);
    std::int64_t n = 1;
    if (count == 2)
      n = ip >= StartOf(first, 2) ? 2 : 1;
    else
      n = Find(first, 1, count, ip);
    Seek(first + (n - 1) * 7);
    const std::string record = Read(7);
    const std::int64_t start = Number(record, 0, 4, false);
    const std::int64_t recordOffset = Number(record, 4, 3, false);
    Seek(recordOffset);
    const std::int64_t end = Number(Read(4), 0, 4, false);
    if (start > ip || ip > end)
      return {};
    DbFile file =
        OpenMemoryFile(reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size());
    return ReadLocationRecord(file, static_cast<std::int32_t>(recordOffset + 4));
  }

 private:
  // Positions travel to the seek as signed 32-bit values.
  void Seek(std::int64_t position) {
    const auto as32 = static_cast<std::int32_t>(position);
    if (as32 >= 0)
      position_ = as32;
  }
  std::string Read(std::int64_t n) {
    if (position_ >= static_cast<std::int64_t>(bytes_.size()))
      return {};
    const std::string got =
        bytes_.substr(static_cast<std::size_t>(position_), static_cast<std::size_t>(n));
    position_ += static_cast<std::int64_t>(got.size());
    return got;
  }
  // Little-endian; a 4-byte number read as signed when asked.
  static std::int64_t Number(const std::string& bytes, std::size_t at, std::size_t width,
                             bool signed32) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (at + i < bytes.size())
        value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return signed32 ? std::int64_t{static_cast<std::int32_t>(value)} : std::int64_t{value};
  }
  std::int64_t StartOf(std::int64_t first, std::int64_t k) {
    Seek(first + (k - 1) * 7);
    return Number(Read(7), 0, 4, false);
  }
  std::int64_t Find(std::int64_t first, std::int64_t lo, std::int64_t hi, std::int64_t ip) {
    const std::int64_t mid = (lo + hi) / 2;
    if (mid == lo)
      return lo;
    if (ip >= StartOf(first, hi))
      return hi;
    const std::int64_t s = StartOf(first, mid);
    if (ip < s)
      return Find(first, lo, mid, ip);
    if (ip > s)
      return Find(first, mid, hi, ip);
    return mid;
  }

  const std::string& bytes_;
  std::int64_t position_ = 0;
};

struct DamagedFile {
  std::string what;
  std::string bytes;
};

std::string Replaced(std::string bytes, std::int64_t at, const std::string& with) {
  if (at >= 0 && static_cast<std::size_t>(at) + with.size() <= bytes.size())
    bytes.replace(static_cast<std::size_t>(at), with.size(), with);
  return bytes;
}

std::string WithHeader(const std::string& bytes, std::int64_t first, std::int64_t last) {
  return Replaced(Replaced(bytes, 0, Le32(static_cast<std::uint32_t>(first))), 4,
                  Le32(static_cast<std::uint32_t>(last)));
}

std::int64_t FirstIndexOffset(const MappedDatabase& db) {
  return db.indexEntries.front();
}

// Positions of every 3-byte offset: after each marker, and in each index entry.
std::vector<std::int32_t> OffsetFields(const MappedDatabase& db) {
  std::vector<std::int32_t> fields;
  for (const std::int32_t r : db.redirects)
    fields.push_back(r + 1);
  for (const std::int32_t e : db.indexEntries)
    fields.push_back(e + 4);
  return fields;
}

std::vector<DamagedFile> Truncated(const MappedDatabase& db) {
  std::vector<DamagedFile> files;
  for (const std::int32_t b : db.Boundaries()) {
    for (const std::int32_t cut : {b - 1, b, b + 1}) {
      if (cut >= 0 && static_cast<std::size_t>(cut) < db.bytes.size())
        files.push_back({"cut at " + std::to_string(cut), db.bytes.substr(0, cut)});
    }
  }
  return files;
}

std::vector<DamagedFile> OffsetsPastTheEnd(const MappedDatabase& db) {
  std::vector<DamagedFile> files;
  const auto size = static_cast<std::uint32_t>(db.bytes.size());
  for (const std::int32_t field : OffsetFields(db)) {
    for (const std::uint32_t target : {size - 1, size, size + 1, 0xFFFFFFu}) {
      files.push_back({"offset at " + std::to_string(field) + " to " + std::to_string(target),
                       Replaced(db.bytes, field, Le24(target))});
    }
  }
  // Every record's end address and data past the end, together.
  std::string all = db.bytes;
  for (const std::int32_t e : db.indexEntries)
    all = Replaced(all, e + 4, Le24(size));
  files.push_back({"every record past the end", all});
  return files;
}

// Each offset aimed at its own marker, at its own bytes, at the index entry
// holding it, and at the header.
std::vector<DamagedFile> OffsetsToThemselvesAndTheHeader(const MappedDatabase& db) {
  std::vector<DamagedFile> files;
  for (const std::int32_t field : OffsetFields(db)) {
    for (const std::int32_t target : {field - 1, field, field - 4, 0, 4}) {
      if (target >= 0)
        files.push_back({"offset at " + std::to_string(field) + " to " + std::to_string(target),
                         Replaced(db.bytes, field, Le24(static_cast<std::uint32_t>(target)))});
    }
  }
  // A record whose location data redirect to themselves, in both modes.
  for (const std::int32_t r : db.records) {
    for (const char marker : {'\x01', '\x02'}) {
      files.push_back({"record " + std::to_string(r) + " redirects to itself",
                       Replaced(db.bytes, r + 4,
                                std::string(1, marker) + Le24(static_cast<std::uint32_t>(r + 4)))});
    }
  }
  return files;
}

// Two redirects that lead to each other, in every pairing and both markers.
std::vector<DamagedFile> RedirectLoops(const MappedDatabase& db) {
  std::vector<DamagedFile> files;
  for (const std::int32_t a : db.redirects) {
    for (const std::int32_t b : db.redirects) {
      if (a == b)
        continue;
      std::string bytes = Replaced(db.bytes, a + 1, Le24(static_cast<std::uint32_t>(b)));
      bytes = Replaced(bytes, b + 1, Le24(static_cast<std::uint32_t>(a)));
      files.push_back({"loop " + std::to_string(a) + " <-> " + std::to_string(b), bytes});
      bytes[a] = bytes[a] == '\x01' ? '\x02' : '\x01';
      files.push_back(
          {"loop, other marker, " + std::to_string(a) + " <-> " + std::to_string(b), bytes});
    }
  }
  return files;
}

// Headers with fewer than one record, absurdly many, and negative positions.
std::vector<DamagedFile> BadHeaders(const MappedDatabase& db) {
  const std::int64_t first = FirstIndexOffset(db);
  const std::int64_t last = db.indexEntries.back();
  const std::int64_t size = static_cast<std::int64_t>(db.bytes.size());
  const std::pair<std::int64_t, std::int64_t> headers[] = {
      {first, first - 7},          // count 0
      {first, first - 8},          // count 0, fraction dropped
      {first, first - 15},         // count -1
      {first, INT32_MIN},          // count far below one
      {first, first - 6},          // still one record
      {first, last + 7 * 1000},    // more records than the file holds
      {first, INT32_MAX},          // absurdly many
      {INT32_MIN, INT32_MAX},      // the most a header can say
      {INT32_MAX, INT32_MAX},      // one record, far past the end
      {size, size},                // one record, just past the end
      {-7, last},                  // the index starts at a negative position
      {-1, -1},                    // one record just before the file
      {INT32_MIN, INT32_MIN},      // one record at the most negative position
      {INT32_MIN + 7, INT32_MIN},  // count 0 at the bottom
      {0, last},                   // the header read as an index
      {first + 3, last + 3},       // index entries read out of step
      {-14, last},                 // refused seeks, reads where the last ended
      {-3, last},                  // the same, out of step
      {-14, -14},                  // one record before the file: nothing read
      {-14, -7},                   // two records before the file
      {-21, 6},                    // three records, two before the file
      {-7 * 40, last},             // deep levels before the file
      {INT32_MIN, last},           // the index from the most negative position
  };
  std::vector<DamagedFile> files;
  for (const auto& [f, l] : headers)
    files.push_back(
        {"header " + std::to_string(f) + ", " + std::to_string(l), WithHeader(db.bytes, f, l)});
  return files;
}

// From each text on, no terminator up to the end of the file; once more with
// a lead byte as the file's last byte.
std::vector<DamagedFile> UnterminatedTexts(const MappedDatabase& db) {
  std::vector<DamagedFile> files;
  for (const std::int32_t t : db.texts) {
    std::string bytes = db.bytes;
    for (std::size_t i = static_cast<std::size_t>(t); i < bytes.size(); ++i) {
      if (bytes[i] == '\0' || bytes[i] == '\x1A')
        bytes[i] = 'X';
    }
    files.push_back({"no terminator from " + std::to_string(t), bytes});
    files.push_back(
        {"no terminator from " + std::to_string(t) + ", lead byte last", bytes + "\xB1"});
  }
  return files;
}

// Index entries whose starts no longer rise: each start set to the one
// before it, and each pair of neighbouring starts swapped.
std::vector<DamagedFile> StartsOutOfOrder(const MappedDatabase& db) {
  std::vector<DamagedFile> files;
  for (std::size_t k = 1; k < db.indexEntries.size(); ++k) {
    const std::string before = db.bytes.substr(db.indexEntries[k - 1], 4);
    const std::string here = db.bytes.substr(db.indexEntries[k], 4);
    files.push_back({"start " + std::to_string(k) + " repeated",
                     Replaced(db.bytes, db.indexEntries[k], before)});
    files.push_back(
        {"starts " + std::to_string(k - 1) + " and " + std::to_string(k) + " swapped",
         Replaced(Replaced(db.bytes, db.indexEntries[k], before), db.indexEntries[k - 1], here)});
  }
  return files;
}

struct Damage {
  const char* name;
  std::function<std::vector<DamagedFile>(const MappedDatabase&)> make;
};

const Damage kDamages[] = {
    {"truncated", Truncated},
    {"offsets past the end", OffsetsPastTheEnd},
    {"offsets to themselves and the header", OffsetsToThemselvesAndTheHeader},
    {"redirect loops", RedirectLoops},
    {"bad headers", BadHeaders},
    {"unterminated texts", UnterminatedTexts},
    {"starts out of order", StartsOutOfOrder},
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class DamagedCorpusTest : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(DamagedCorpusTest, EveryLookupAnswersAsTheStepsInBoundedReads) {
  const std::vector<MappedDatabase> fixtures = {
      testing::EveryLayoutDatabase(), testing::CountDatabase(1), testing::CountDatabase(2),
      testing::CountDatabase(3), testing::CountDatabase(40)};
  const std::string path = "damaged.dat";
  std::size_t filesSeen = 0;
  for (const MappedDatabase& fixture : fixtures) {
    std::vector<std::string> addresses = fixture.addresses;
    addresses.insert(addresses.end(), {"0.0.0.0", "127.0.0.1", "255.255.255.255"});
    for (const DamagedFile& damaged : GetParam().make(fixture)) {
      ++filesSeen;
      fake::SetFile(path, damaged.bytes);
      DbFile file = OpenMemoryFile(reinterpret_cast<const unsigned char*>(damaged.bytes.data()),
                                   damaged.bytes.size());
      StepByStepLookup steps(damaged.bytes);
      std::uint64_t worst = 0;
      for (const std::string& address : addresses) {
        std::string inMemory = address;
        const std::uint64_t before = file.operations;
        const std::string text = LookupLocationIn(file, inMemory);
        worst = std::max(worst, file.operations - before);
        EXPECT_EQ(text, steps.Lookup(address)) << damaged.what << ", " << address;
        std::string onHost = address;
        EXPECT_EQ(LookupLocation(onHost, &path), text) << damaged.what << ", " << address;
        EXPECT_EQ(text.find('\0'), std::string::npos) << damaged.what << ", " << address;
      }
      EXPECT_LE(worst, kMaxLookupOperations) << damaged.what;
    }
  }
  EXPECT_GT(filesSeen, 0u);
}

// db verify meets every damaged file too: it ends, and calls each one
// damaged whose damage changes what the reader meets. (An offset aimed at
// another sound text, or a loop the reader leaves after two hops onto a
// text, can leave a file that reads soundly.)
TEST_P(DamagedCorpusTest, VerifyEndsAndFindsTheDamage) {
  const bool alwaysFound = std::string(GetParam().name) != "offsets to themselves and the header" &&
                           std::string(GetParam().name) != "redirect loops";
  for (const MappedDatabase& fixture :
       {testing::EveryLayoutDatabase(), testing::CountDatabase(1), testing::CountDatabase(3)}) {
    for (const DamagedFile& damaged : GetParam().make(fixture)) {
      const VerifyReport report = VerifyDatabase(damaged.bytes);
      if (alwaysFound && damaged.bytes != fixture.bytes && VerifyDatabase(fixture.bytes).Sound()) {
        EXPECT_FALSE(report.Sound()) << damaged.what;
      }
    }
  }
}

// The addresses of a fixture, each with its neighbours and others close by,
// the texts that are no address, and uniformly random ones.
std::vector<std::string> ManyAddresses(const MappedDatabase& fixture) {
  std::mt19937 random(20261212);
  const auto dotted = [](std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
  };
  std::vector<std::string> addresses = {"",         ":80",      "1.2.3.4:8080", "no such name",
                                        "0.0.0.0",  "1.2.3",    "1.2.3.4.5",    "255.255.255.255",
                                        "-1.0.0.1", "256.0.0.0"};
  for (const std::string& address : fixture.addresses) {
    const auto n = static_cast<std::uint32_t>(Ipv4TextToNumber(address));
    for (std::uint32_t delta = 0; delta < 3; ++delta)
      addresses.push_back(dotted(n + delta - 1));
    for (int i = 0; i < 8; ++i)
      addresses.push_back(dotted(n + random() % 2048 - 1024));
  }
  for (int i = 0; i < 64; ++i)
    addresses.push_back(dotted(random()));
  return addresses;
}

// Where the sorted index can be made, it answers every address as the
// lookup's steps do: the same status and the same location data. A file
// whose index it cannot stand for gets none.
TEST_P(DamagedCorpusTest, TheSortedIndexAnswersAsTheLookup) {
  const std::vector<MappedDatabase> fixtures = {
      testing::EveryLayoutDatabase(), testing::CountDatabase(1), testing::CountDatabase(2),
      testing::CountDatabase(3), testing::CountDatabase(40)};
  std::size_t indexed = 0;
  for (const MappedDatabase& fixture : fixtures) {
    const std::vector<std::string> addresses = ManyAddresses(fixture);
    std::vector<DamagedFile> files = GetParam().make(fixture);
    files.push_back({"undamaged", fixture.bytes});
    for (const DamagedFile& damaged : files) {
      DbFile file = OpenMemoryFile(reinterpret_cast<const unsigned char*>(damaged.bytes.data()),
                                   damaged.bytes.size());
      const std::optional<SortedIndex> index = MakeSortedIndex(file);
      if (!index)
        continue;
      ++indexed;
      for (const std::string& address : addresses) {
        std::string stepped = address;
        const LocationData expected = FindLocationData(file, stepped);
        const LocationData got = FindLocationData(*index, address);
        EXPECT_EQ(got.status, expected.status) << damaged.what << ", " << address;
        EXPECT_EQ(got.position, expected.position) << damaged.what << ", " << address;
      }
    }
  }
  // Every kind of damage leaves some files whose index is still sound
  // (the undamaged ones at least), so the comparison always runs.
  EXPECT_GT(indexed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedCorpusTest, ::testing::ValuesIn(kDamages),
                         [](const auto& test) {
                           std::string name;
                           for (const char c : std::string(test.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The corpus starts from databases that read right, or its damage would prove
// little.
TEST(FixtureDatabasesTest, ReadAsWritten) {
  fake::Reset();
  const MappedDatabase layouts = testing::EveryLayoutDatabase();
  const char* const expected[] = {
      "DIRECT TEXTS",
      "COUNTRY AREA",
      "中国 FAR",
      "FAR AFTER",
      "COUNTRY AREA2",
      "中国 FAR",
      "\x01STARTS WITH ONE FAR",
      "PLACEHOLDER",
      "AREA ONLY",
      "SAME",
      "SUB",
      "LAST 北京",
  };
  DbFile file = OpenMemoryFile(reinterpret_cast<const unsigned char*>(layouts.bytes.data()),
                               layouts.bytes.size());
  ASSERT_GE(layouts.addresses.size(), std::size(expected));
  for (std::size_t k = 0; k < layouts.addresses.size(); ++k) {
    std::string address = layouts.addresses[k];
    const std::string text = GbkToUtf8(LookupLocationIn(file, address));
    EXPECT_EQ(text, k < std::size(expected) ? expected[k] : "") << layouts.addresses[k];
  }
  for (int count : {1, 2, 3, 40}) {
    const MappedDatabase db = testing::CountDatabase(count);
    DbFile counted =
        OpenMemoryFile(reinterpret_cast<const unsigned char*>(db.bytes.data()), db.bytes.size());
    for (int k = 0; k < count; ++k) {
      std::string address = db.addresses[k];
      EXPECT_EQ(LookupLocationIn(counted, address), "R" + std::to_string(k + 1))
          << count << " " << db.addresses[k];
    }
  }
}

}  // namespace
}  // namespace ostrand
