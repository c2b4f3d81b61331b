// Databases built from tables of ranges read back, through the reader, as
// the table says; the layout shares every text; what cannot be written is
// refused with no bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ipdb/lookup.h"
#include "ipdb/qqwry_writer.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand {
namespace {

using testing::Ip;

std::string Dotted(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

std::string Lookup(const std::string& db, std::uint32_t ip) {
  DbFile file = OpenMemoryFile(reinterpret_cast<const unsigned char*>(db.data()), db.size());
  std::string address = Dotted(ip);
  return LookupLocationIn(file, address);
}

std::size_t Occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// Texts (GBK where not ASCII): 0 empty, 1 中国北京, 2 电信, 3 a long area
// text, 4 "X" (shorter than a redirect), 5 中国北京 again under another
// number, 6 the placeholder.
LocationTable SampleTable() {
  LocationTable t;
  t.texts = {"",
             "\xD6\xD0\xB9\xFA\xB1\xB1\xBE\xA9",
             "\xB5\xE7\xD0\xC5",
             "A LONG AREA TEXT SHARED BY MANY RANGES",
             "X",
             "\xD6\xD0\xB9\xFA\xB1\xB1\xBE\xA9",
             "CZ88.NET"};
  t.ranges = {
      {Ip(0, 0, 0, 0), Ip(0, 255, 255, 255), 0, 0},  // both empty: a gap
      {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), 1, 2},
      {Ip(1, 0, 1, 0), Ip(1, 0, 1, 255), 5, 2},  // same texts, adjacent: joined
      {Ip(1, 0, 3, 0), Ip(1, 0, 3, 255), 3, 1},  // a country text shared as area
      {Ip(2, 0, 0, 0), Ip(2, 0, 0, 0), 1, 2},    // the first pair again, not adjacent
      {Ip(2, 0, 0, 1), Ip(2, 0, 0, 1), 4, 3},
      {Ip(3, 0, 0, 0), Ip(3, 0, 0, 9), 0, 3},  // area only
      {Ip(3, 0, 0, 10), Ip(3, 0, 0, 10), 4, 0},
      {Ip(4, 0, 0, 0), Ip(4, 0, 0, 0), 4, 4},
      {Ip(5, 0, 0, 0), Ip(5, 0, 0, 0), 1, 6},  // placeholder area: the reader drops it
      {Ip(200, 0, 0, 0), 0xFFFFFFFFu, 4, 3},
  };
  return t;
}

TEST(BuildDatabaseTest, EveryAddressReadsAsTheTableSays) {
  const LocationTable table = SampleTable();
  const BuildResult built = BuildDatabase(table);
  ASSERT_TRUE(built.ok) << built.error;
  const std::string& db = built.bytes;
  const std::string chinaBeijing = table.texts[1];
  const std::string telecom = table.texts[2];
  const std::string longText = table.texts[3];
  const struct {
    std::uint32_t ip;
    std::string text;
  } cases[] = {
      {Ip(0, 0, 0, 0), ""},
      {Ip(0, 255, 255, 255), ""},
      {Ip(1, 0, 0, 0), chinaBeijing + " " + telecom},
      {Ip(1, 0, 1, 255), chinaBeijing + " " + telecom},
      {Ip(1, 0, 2, 0), ""},  // a gap between ranges
      {Ip(1, 0, 3, 7), longText + " " + chinaBeijing},
      {Ip(2, 0, 0, 0), chinaBeijing + " " + telecom},
      {Ip(2, 0, 0, 1), "X " + longText},
      {Ip(2, 0, 0, 2), ""},
      {Ip(3, 0, 0, 5), longText},
      {Ip(3, 0, 0, 10), "X"},
      {Ip(4, 0, 0, 0), "X"},
      {Ip(5, 0, 0, 0), chinaBeijing},
      {Ip(199, 255, 255, 255), ""},
      {Ip(200, 0, 0, 0), "X " + longText},
      {0xFFFFFFFFu, "X " + longText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Lookup(db, c.ip), c.text) << Dotted(c.ip);

  // The gap and the joined pair leave nine ranges of the eleven.
  EXPECT_EQ(built.ranges, 9u);
  std::int64_t first = 0;
  std::int64_t last = 0;
  for (int i = 3; i >= 0; --i) {
    first = first * 256 + static_cast<unsigned char>(db[i]);
    last = last * 256 + static_cast<unsigned char>(db[4 + i]);
  }
  EXPECT_EQ((last - first) / 7 + 1, 9);
  EXPECT_EQ(static_cast<std::uint64_t>(first), built.dataBytes);
  EXPECT_EQ(static_cast<std::size_t>(last + 7), db.size());

  // Each text is stored once, whatever number and role it had.
  EXPECT_EQ(Occurrences(db, longText), 1u);
  EXPECT_EQ(Occurrences(db, chinaBeijing), 1u);
  EXPECT_EQ(Occurrences(db, telecom), 1u);
}

TEST(BuildDatabaseTest, ManyRangesSharingFewTextsStayCompact) {
  LocationTable t;
  for (int k = 0; k < 50; ++k)
    t.texts.push_back("COUNTRY TEXT NUMBER " + std::to_string(k));
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const auto country = 1 + i % 50;
    const auto area = 1 + (i * 7) % 50;
    t.ranges.push_back({i * 16, i * 16 + 7, country, area});
  }
  const BuildResult built = BuildDatabase(t);
  ASSERT_TRUE(built.ok) << built.error;
  // Eight bytes per range (end address, one redirect) and each text once,
  // plus what the first record of each pair of texts holds.
  EXPECT_LE(built.dataBytes, 8 + 10000 * 8 + 50 * 24 + 2500 * 8);
  for (std::uint32_t i = 0; i < 10000; i += 97) {
    const std::string& country = t.texts[1 + i % 50];
    const std::string& area = t.texts[1 + (i * 7) % 50];
    EXPECT_EQ(Lookup(built.bytes, i * 16 + 3), country == area ? country : country + " " + area)
        << i;
    EXPECT_EQ(Lookup(built.bytes, i * 16 + 8), "") << i;
  }
}

TEST(BuildDatabaseTest, RefusesWhatCannotBeWritten) {
  const struct {
    const char* what;
    std::vector<LocationRange> ranges;
    std::vector<std::string> texts;
    const char* error;
  } cases[] = {
      {"ends before it starts", {{10, 9, 1, 0}}, {"", "A"}, "ends before it starts"},
      {"overlap", {{10, 20, 1, 0}, {20, 30, 1, 1}}, {"", "A"}, "does not start after"},
      {"descending", {{10, 20, 1, 0}, {0, 5, 1, 0}}, {"", "A"}, "does not start after"},
      {"text number out of the table", {{10, 20, 7, 0}}, {"", "A"}, "does not hold"},
      {"zero byte", {{10, 20, 1, 0}}, {"", std::string("A\0B", 3)}, "0x00 or 0x1A"},
      {"0x1A", {{10, 20, 0, 1}}, {"", "A\x1A"}, "0x00 or 0x1A"},
      {"begins with 0x01",
       {{10, 20, 1, 0}},
       {"",
        "\x01"
        "A"},
       "redirect"},
      {"area begins with 0x02", {{10, 20, 0, 1}}, {"", "\x02"}, "redirect"},
      {"nothing but gaps", {{10, 20, 0, 0}}, {""}, "no range"},
      {"nothing at all", {}, {""}, "no range"},
  };
  for (const auto& c : cases) {
    LocationTable t;
    t.texts = c.texts;
    t.ranges = c.ranges;
    const BuildResult built = BuildDatabase(t);
    EXPECT_FALSE(built.ok) << c.what;
    EXPECT_NE(built.error.find(c.error), std::string::npos) << c.what << ": " << built.error;
    EXPECT_TRUE(built.bytes.empty()) << c.what;
  }
}

TEST(BuildDatabaseTest, DataThatDoNotFitBelowTheLimitGiveNoFile) {
  const LocationTable table = SampleTable();
  const BuildResult fits = BuildDatabase(table);
  ASSERT_TRUE(fits.ok);
  // Exactly the size the records and texts need fits; a byte less does not.
  const auto need = static_cast<std::uint32_t>(fits.dataBytes);
  EXPECT_TRUE(BuildDatabase(table, need).ok);
  const BuildResult tight = BuildDatabase(table, need - 1);
  EXPECT_FALSE(tight.ok);
  EXPECT_TRUE(tight.bytes.empty());
  EXPECT_NE(tight.error.find("need " + std::to_string(need) + " bytes"), std::string::npos)
      << tight.error;
  const BuildResult tiny = BuildDatabase(table, 16);
  EXPECT_FALSE(tiny.ok);
  EXPECT_NE(tiny.error.find("need " + std::to_string(need) + " bytes"), std::string::npos)
      << tiny.error;
}

TEST(BuildDatabaseTest, ReportsProgressUpToTheWhole) {
  std::uint64_t lastDone = 0;
  std::uint64_t lastTotal = 0;
  int calls = 0;
  ASSERT_TRUE(
      BuildDatabase(SampleTable(), kOffsetLimit, [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
        ++calls;
      }).ok);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(lastDone, lastTotal);
}

}  // namespace
}  // namespace ostrand
