// The location databases held in memory: an ipdb's tree flattened into
// ranges answers as a walk of the tree, bit by bit; a damaged ipdb is refused
// with a reason, never a crash or a hang; QQWry.dat in memory answers as the
// lookup of the file in place.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ipdb/in_memory.h"
#include "ipdb/ip_text.h"
#include "ipdb/lookup.h"
#include "ipdb/numbers.h"
#include "platform/text.h"
#include "tests/support/fixture_databases.h"
#include "tests/support/ipdb_writer.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

using testing::IpdbWriter;

const std::vector<std::string> kFields = {"country_name",  "region_name",  "city_name",
                                          "district_name", "owner_domain", "isp_domain"};

Ipv6Bytes V6(const char* text) {
  const std::optional<Ipv6Bytes> bytes = ParseIpv6(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Ipv6Bytes{});
}

std::string TextOf(const IpdbInMemory& table, std::uint32_t number) {
  return number == kNoLocation ? std::string() : GbkToUtf8(table.texts[number]);
}

// A tree with leaves of both families at many depths, records that give an
// empty text, and children without data; `expected` is each record's text.
struct Sample {
  IpdbWriter writer{kFields, {{"CN", 0}}};
  std::vector<std::string> records;   // as written, for the walk's offsets
  std::vector<std::string> expected;  // UTF-8, as where shows it
  std::string file;

  int Record(const std::vector<std::string>& values, std::string text) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i)
      joined += (i > 0 ? "\t" : "") + values[i];
    records.push_back(joined);
    expected.push_back(std::move(text));
    return writer.Record(values);
  }

  Sample() {
    const int google = Record({"美国", "", "", "", "", "Google LLC"}, "美国 Google LLC");
    const int aliyun = Record({"中国", "浙江", "", "", "", "阿里云"}, "中国浙江 阿里云");
    const int unicom = Record({"中国", "北京", "北京", "", "", "中国联通"}, "中国北京 中国联通");
    const int edu = Record({"中国", "北京", "", "", "教育网", "教育网"}, "中国北京 教育网");
    const int link = Record({"保留地址", "", "", "", "", "主机之间的链路本地地址"},
                            "保留地址 主机之间的链路本地地址");
    const int empty = Record({"", "", "", "", "", ""}, "");
    const int owner = Record({"", "", "", "", "IDC机房", "电信"}, "电信/IDC机房");
    const int ipv4 = Record({"澳大利亚", "", "", "", "", "APNIC"}, "澳大利亚 APNIC");
    writer.Leaf6(V6("8000::"), 1, google);
    writer.Leaf6(V6("2400::"), 16, aliyun);
    writer.Leaf6(V6("2408:8000::"), 48, unicom);
    writer.Leaf6(V6("2001:da8::"), 32, edu);
    writer.Leaf6(V6("2001:db8::"), 127, owner);
    writer.Leaf6(V6("2001:db8::2"), 128, link);
    writer.Leaf6(V6("2001:db8::3"), 128, empty);
    writer.Leaf6(V6("2001:db8::5"), 128, aliyun);
    writer.Leaf6(V6("2c0f:f000::"), 20, link);
    writer.Leaf6(V6("64:ff9b::"), 96, edu);
    writer.Leaf6(V6("::1"), 128, empty);
    writer.Leaf6(V6("::2:0:0"), 96, unicom);    // beside the way to the IPv4 part
    writer.Leaf6(V6("::1:0:0:0"), 96, google);  // just past the IPv4 part
    writer.Leaf(0x01000000, 8, ipv4);
    writer.Leaf(0x80000000, 1, ipv4);
    file = writer.Finish();
  }

  // The text of an address, walking the file's tree one bit at a time; the
  // IPv4 part (the node reached by ::ffff:0:0/96) has none: IPv4 addresses
  // are the QQWry.dat's.
  std::string Walk(const Ipv6Bytes& address) const {
    const auto count = static_cast<std::uint32_t>(writer.NodeCount());
    auto child = [&](std::uint32_t node, int bit) {
      const std::size_t at = writer.ChildPosition(file, static_cast<int>(node), bit);
      return (std::uint32_t{static_cast<unsigned char>(file[at])} << 24) |
             (std::uint32_t{static_cast<unsigned char>(file[at + 1])} << 16) |
             (std::uint32_t{static_cast<unsigned char>(file[at + 2])} << 8) |
             std::uint32_t{static_cast<unsigned char>(file[at + 3])};
    };
    std::uint32_t node = 0;
    for (int bit = 0; bit < 128 && node < count; ++bit) {
      if (bit == 96 && node == static_cast<std::uint32_t>(writer.Ipv4Root()))
        return "";
      node = child(node, (address[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
    }
    if (node <= count)
      return "";
    // Records lie after two bytes of padding, each a 2-byte length then text.
    std::uint32_t offset = 2;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (node - count == offset)
        return expected[i];
      offset += 2 + static_cast<std::uint32_t>(records[i].size());
    }
    ADD_FAILURE() << "a leaf points at no record: " << node;
    return "";
  }
};

// Every address's first bit pattern, around each prefix: its first and last
// address, the ones just outside, and random ones inside.
std::vector<Ipv6Bytes> AddressesAround(const std::vector<std::pair<Ipv6Bytes, int>>& prefixes) {
  std::mt19937_64 random(20260916);
  std::vector<Ipv6Bytes> addresses;
  auto step = [](Ipv6Bytes a, int by) {
    for (int i = 15; i >= 0; --i) {
      auto& byte = a[static_cast<std::size_t>(i)];
      const int before = byte;
      byte = static_cast<unsigned char>(before + by);
      if ((by > 0 && before != 0xFF) || (by < 0 && before != 0))
        break;
    }
    return a;
  };
  for (const auto& [prefix, length] : prefixes) {
    Ipv6Bytes first = prefix;
    Ipv6Bytes last = prefix;
    for (int bit = length; bit < 128; ++bit)
      last[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    for (const Ipv6Bytes& a : {first, last, step(first, -1), step(last, 1)})
      addresses.push_back(a);
    for (int i = 0; i < 50; ++i) {
      Ipv6Bytes a = prefix;
      for (int bit = length; bit < 128; ++bit) {
        if (random() & 1)
          a[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
      }
      addresses.push_back(a);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    Ipv6Bytes a;
    for (auto& byte : a)
      byte = static_cast<unsigned char>(random());
    // Half of them near the tree's two busy places.
    if (i % 2 == 0)
      a[0] = static_cast<unsigned char>(i % 4 == 0 ? 0x20 : 0x24);
    addresses.push_back(a);
  }
  return addresses;
}

TEST(IpdbInMemory, AnswersAsAWalkOfTheTreeBitByBit) {
  const Sample sample;
  IpdbInMemory table;
  std::string error;
  ASSERT_TRUE(LoadIpdb(sample.file, table, error)) << error;
  const std::vector<std::pair<Ipv6Bytes, int>> prefixes = {
      {V6("8000::"), 1},        {V6("2400::"), 16},       {V6("2408:8000::"), 48},
      {V6("2001:da8::"), 32},   {V6("2001:db8::"), 127},  {V6("2001:db8::2"), 128},
      {V6("2001:db8::3"), 128}, {V6("2001:db8::5"), 128}, {V6("2c0f:f000::"), 20},
      {V6("64:ff9b::"), 96},    {V6("::1"), 128},         {V6("::2:0:0"), 96},
      {V6("::1:0:0:0"), 96},    {V6("::ffff:0:0"), 96},   {V6("::ffff:1.0.0.0"), 104},
      {V6("::"), 128},
  };
  for (const Ipv6Bytes& address : AddressesAround(prefixes))
    ASSERT_EQ(TextOf(table, LocateIpv6(table, address)), sample.Walk(address))
        << FormatIpv6(address);
  // Known answers, so that the walk itself is checked too.
  const struct {
    const char* address;
    const char* text;
  } known[] = {
      {"2001:4860:4860::8888", ""},
      {"8000::", "美国 Google LLC"},
      {"ffff::1", "美国 Google LLC"},
      {"2400:3200::1", "中国浙江 阿里云"},
      {"2408:8000::1", "中国北京 中国联通"},
      {"2408:8000:1::", ""},
      {"2001:db8::1", "电信/IDC机房"},
      {"2001:db8::2", "保留地址 主机之间的链路本地地址"},
      {"2001:db8::3", ""},
      {"2001:db8::4", ""},
      {"2001:db8::5", "中国浙江 阿里云"},
      {"64:ff9b::1.2.3.4", "中国北京 教育网"},
      {"::ffff:1.2.3.4", ""},
      {"::2:0:1", "中国北京 中国联通"},
      {"::1:0:0:0", "美国 Google LLC"},
      {"::ffff:ffff:ffff", ""},
  };
  for (const auto& k : known)
    EXPECT_EQ(TextOf(table, LocateIpv6(table, V6(k.address))), k.text) << k.address;
}

TEST(IpdbInMemory, CountsWhatEachFamilyLocatesAndGivesTheBuildTime) {
  const Sample sample;
  IpdbInMemory table;
  std::string error;
  ASSERT_TRUE(LoadIpdb(sample.file, table, error, true)) << error;
  EXPECT_EQ(table.build, 1789565555);
  // 1.0.0.0/8 and 128.0.0.0/1.
  EXPECT_EQ(table.coverage.ipv4Prefixes, 2u);
  EXPECT_EQ(table.coverage.ipv4Addresses, (1u << 24) + (1u << 31));
  // The IPv6 leaves with a text; 2001:db8::3 and ::1 have none.
  EXPECT_EQ(table.coverage.ipv6Prefixes, 11u);
}

// Damage done to the sample file, and what the reading says of it (empty:
// the file may be read, but must answer without a crash).
struct Damage {
  const char* what;
  std::string (*make)(const Sample& sample);
  const char* error;
};

std::string SetChild(const Sample& s, int node, int bit, std::uint32_t value) {
  std::string file = s.file;
  const std::size_t at = s.writer.ChildPosition(file, node, bit);
  for (int i = 0; i < 4; ++i)
    file[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return file;
}

// The node that a prefix's walk reaches at `depth` bits.
int NodeAt(const Sample& s, const Ipv6Bytes& address, int depth) {
  std::uint32_t node = 0;
  for (int bit = 0; bit < depth; ++bit) {
    const std::size_t at =
        s.writer.ChildPosition(s.file, static_cast<int>(node),
                               (address[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
    node = (std::uint32_t{static_cast<unsigned char>(s.file[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(s.file[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(s.file[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(s.file[at + 3])};
  }
  return static_cast<int>(node);
}

std::size_t DataStart(const Sample& s) {
  return s.writer.ChildPosition(s.file, 0, 0);
}

const Damage kDamages[] = {
    {"empty", [](const Sample&) { return std::string(); }, "shorter than the 4-byte length"},
    {"cut in the length", [](const Sample& s) { return s.file.substr(0, 3); },
     "shorter than the 4-byte length"},
    {"cut in the metadata", [](const Sample& s) { return s.file.substr(0, 20); },
     "run past the end of the file"},
    {"cut after the metadata", [](const Sample& s) { return s.file.substr(0, DataStart(s)); },
     "tree nodes need more"},
    {"cut in the nodes",
     [](const Sample& s) { return s.file.substr(0, DataStart(s) + 8 * 50 + 3); },
     "tree nodes need more"},
    {"cut in the records", [](const Sample& s) { return s.file.substr(0, s.file.size() - 5); },
     "cut short"},
    {"metadata not JSON",
     [](const Sample& s) {
       std::string file = s.file;
       file[4] = 'x';
       return file;
     },
     "not a JSON object"},
    {"no IPv6 part", [](const Sample& s) { return s.writer.Finish(R"({"ip_version": 1})"); },
     "no IPv6 part"},
    {"node count past the file",
     [](const Sample& s) { return s.writer.Finish(R"({"node_count": 4000000000})"); },
     "tree nodes need more"},
    {"a leaf past the end of the data",
     [](const Sample& s) { return SetChild(s, 0, 1, 0xFFFFFFF0u); }, "points past the end"},
    {"a record longer than the data",
     [](const Sample& s) {
       std::string file = s.file;
       const std::size_t firstRecord = DataStart(s) + 8 * std::size_t(s.writer.NodeCount()) + 2;
       file[firstRecord] = '\xFF';
       file[firstRecord + 1] = '\xFF';
       return file;
     },
     "runs past the end of the data"},
    {"a child that leads back to the root",
     [](const Sample& s) { return SetChild(s, NodeAt(s, V6("2001:db8::"), 100), 0, 0); },
     "reached twice"},
    {"a node that is its own child",
     [](const Sample& s) {
       const int node = NodeAt(s, V6("2400::"), 8);
       return SetChild(s, node, 1, static_cast<std::uint32_t>(node));
     },
     "reached twice"},
    {"a loop on the way to the IPv4 part",
     [](const Sample& s) { return SetChild(s, NodeAt(s, V6("::"), 50), 0, 3); }, "reached twice"},
    {"a tree deeper than 128 bits",
     [](const Sample& s) {
       return SetChild(s, NodeAt(s, V6("2001:db8::2"), 127), 0,
                       static_cast<std::uint32_t>(s.writer.Ipv4Root()));
     },
     "below 128 bits"},
};

class DamagedIpdb : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedIpdb, IsRefusedWithAReason) {
  const Sample sample;
  const std::string file = GetParam().make(sample);
  // In a buffer of its own size, so that a read past its end is seen by the
  // address sanitizer.
  std::vector<char> bytes(file.begin(), file.end());
  IpdbInMemory table;
  std::string error;
  for (const bool countIpv4 : {false, true}) {
    const bool ok = LoadIpdb(std::string_view(bytes.data(), bytes.size()), table, error, countIpv4);
    EXPECT_FALSE(ok) << GetParam().what;
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << GetParam().what << ": " << error;
    EXPECT_EQ(LocateIpv6(table, V6("2400::1")), kNoLocation);
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedIpdb, ::testing::ValuesIn(kDamages), [](const auto& test) {
  std::string name;
  for (const char c : std::string(test.param.what))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// QQWry.dat in memory answers every address as LookupLocationIn does on the
// file in place: before the copy is made and after, on the fixtures and on
// the pinned databases.
class QqwryInMemoryTest : public testing::TempDirTest {};

void ExpectSameAnswers(const std::string& path, const std::vector<std::uint32_t>& addresses) {
  QqwryInMemory db;
  ASSERT_TRUE(OpenQqwryInMemory(path, db)) << path;
  DbFile inPlace = OpenFileForReading(path);
  for (const bool copied : {false, true}) {
    if (copied) {
      ASSERT_TRUE(LoadQqwryCopy(db)) << path;
    }
    for (const std::uint32_t address : addresses) {
      const std::uint32_t number = LocateIpv4(db, address);
      const std::string got = number == kNoLocation ? std::string() : db.texts[number];
      ASSERT_EQ(got, LookupLocationIn(inPlace, DottedQuad(address)))
          << path << ", " << DottedQuad(address) << (copied ? ", copied" : ", in place");
    }
  }
}

TEST_F(QqwryInMemoryTest, AnswersAsTheLookupOnTheFixtures) {
  const std::vector<testing::MappedDatabase> fixtures = {
      testing::EveryLayoutDatabase(), testing::CountDatabase(1), testing::CountDatabase(2),
      testing::CountDatabase(40)};
  std::mt19937 random(7);
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    std::vector<std::uint32_t> addresses = {0, 0xFFFFFFFFu};
    for (const std::string& address : fixtures[i].addresses) {
      const auto n = static_cast<std::uint32_t>(Ipv4TextToNumber(address));
      for (std::uint32_t delta = 0; delta < 3; ++delta)
        addresses.push_back(n + delta - 1);
    }
    for (int k = 0; k < 1000; ++k)
      addresses.push_back(random());
    ExpectSameAnswers(Write("fixture" + std::to_string(i) + ".dat", fixtures[i].bytes), addresses);
  }
}

TEST_F(QqwryInMemoryTest, AnswersAsTheLookupOnThePinnedDatabases) {
  std::mt19937 random(20260916);
  std::vector<std::uint32_t> addresses;
  for (int k = 0; k < 60000; ++k)
    addresses.push_back(random());
  int read = 0;
  for (const char* name : {"/pinned/lib-qqwry-1.3.4.dat", "/pinned/QQWry.dat", "/QQWry.dat"}) {
    const std::string path = std::string(OSTRAND_TEST_DATA_DIR) + name;
    if (!OpenFileForReading(path).IsOpen())
      continue;
    ++read;
    ExpectSameAnswers(path, addresses);
  }
  if (read == 0)
    GTEST_SKIP() << "no pinned database in " << OSTRAND_TEST_DATA_DIR;
}

}  // namespace
}  // namespace ostrand
