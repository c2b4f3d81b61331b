// ipdb files written by the tests read into the ranges and texts a QQWry.dat
// is built from; damaged ones are refused with a reason, never a hang.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ipdb/ipdb_reader.h"
#include "ipdb/lookup.h"
#include "ipdb/qqwry_writer.h"
#include "platform/text.h"
#include "tests/support/ipdb_writer.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand {
namespace {

using testing::Ip;
using testing::IpdbWriter;

// These are the six field names every writer here is given. A language's offset counts in fields,
// so CN at 6 begins right after EN's six.
const std::vector<std::string> kFields = {"country_name",  "region_name",  "city_name",
                                          "district_name", "owner_domain", "isp_domain"};

std::string Dotted(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// "first-last country|area" per range, in UTF-8.
std::vector<std::string> Lines(const LocationTable& table) {
  std::vector<std::string> lines;
  // Each range stores indexes into table.texts, not the texts themselves. Both texts are turned
  // from GBK to UTF-8 so they can be compared with the literals below.
  for (const LocationRange& r : table.ranges)
    lines.push_back(Dotted(r.start) + "-" + Dotted(r.end) + " " +
                    GbkToUtf8(table.texts[r.country]) + "|" + GbkToUtf8(table.texts[r.area]));
  return lines;
}

// Two languages, CN's fields second; leaves at depths 1, 8, 16 and 32; a
// record shared by ranges that are not adjacent; two records with the same
// joined texts side by side; a record whose CN fields are all empty.
struct Sample {
  // Each record holds twelve fields: EN's six at offset 0, then CN's six at offset 6.
  IpdbWriter writer{kFields, {{"EN", 0}, {"CN", 6}}};
  std::string file;
  Sample() {
    // Joins the EN and CN lists into one twelve-field record and returns the index the writer
    // gives it, which Leaf then takes.
    auto record = [&](std::vector<std::string> en, std::vector<std::string> cn) {
      en.insert(en.end(), cn.begin(), cn.end());
      return writer.Record(en);
    };
    const int beijing = record({"China", "Beijing", "Beijing", "", "IDC", "Telecom"},
                               {"中国", "北京", "北京", "", "IDC机房", "电信"});
    const int google =
        record({"USA", "California", "", "", "", "Google"},
               {"美国", "加利福尼亚州", "圣克拉拉", "山景城", "", "谷歌公司DNS服务器"});
    const int sameAsGoogle =
        record({"US", "CA", "", "", "", "G"},
               {"美国", "加利福尼亚州", "圣克拉拉", "山景城", "", "谷歌公司DNS服务器"});
    const int empty = record({"Reserved", "", "", "", "", ""}, {"", "", "", "", "", ""});
    // Country, city and district are all "A", and owner equals ISP. The expected line is "A|X", so
    // repeated values appear only once.
    const int repeated = record({"a", "", "", "", "", ""}, {"A", "", "A", "A", "X", "X"});
    const int lacking = record({"e", "", "", "", "", ""}, {"😀?", "", "", "", "", ""});
    writer.Leaf(Ip(0, 0, 0, 0), 8, empty);
    writer.Leaf(Ip(1, 0, 0, 0), 8, beijing);
    writer.Leaf(Ip(2, 0, 0, 0), 16, google);
    writer.Leaf(Ip(2, 1, 0, 0), 16, sameAsGoogle);
    writer.Leaf(Ip(3, 0, 0, 0), 32, beijing);
    writer.Leaf(Ip(3, 0, 0, 1), 32, repeated);
    writer.Leaf(Ip(128, 0, 0, 0), 1, lacking);
    file = writer.Finish();
  }
};

TEST(IpdbReaderTest, JoinsTheChineseFieldsIntoRanges) {
  const Sample sample;
  const IpdbTable read = ReadIpdb(sample.file);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.language, "CN");
  // There are seven Leaf calls. Merging ranges and dropping empty ones does not lower this count.
  EXPECT_EQ(read.leaves, 7u);
  EXPECT_EQ(read.replaced, 1u);  // the emoji; the question mark was there already
  const std::vector<std::string> expected = {
      "1.0.0.0-1.255.255.255 中国北京|电信/IDC机房",
      "2.0.0.0-2.1.255.255 美国加利福尼亚州圣克拉拉山景城|谷歌公司DNS服务器",
      "3.0.0.0-3.0.0.0 中国北京|电信/IDC机房",
      "3.0.0.1-3.0.0.1 A|X",
      "128.0.0.0-255.255.255.255 ??|",
  };
  EXPECT_EQ(Lines(read.table), expected);
}

// BuildDatabase turns the table into file bytes that are looked up in memory. Each answer is the
// country and area joined by a space. Gaps, and the range whose CN fields are all empty, answer
// with the empty text.
TEST(IpdbReaderTest, BuiltDatabaseAnswersAsTheIpdb) {
  const IpdbTable read = ReadIpdb(Sample().file);
  ASSERT_TRUE(read.ok) << read.error;
  const BuildResult built = BuildDatabase(read.table);
  ASSERT_TRUE(built.ok) << built.error;
  DbFile db = OpenMemoryFile(reinterpret_cast<const unsigned char*>(built.bytes.data()),
                             built.bytes.size());
  const struct {
    const char* address;
    const char* utf8;
  } cases[] = {
      {"0.1.2.3", ""},  // all fields empty: a gap
      {"1.2.3.4", "中国北京 电信/IDC机房"},
      {"2.1.255.255", "美国加利福尼亚州圣克拉拉山景城 谷歌公司DNS服务器"},
      {"2.2.0.0", ""},
      {"3.0.0.0", "中国北京 电信/IDC机房"},
      {"3.0.0.1", "A X"},
      {"3.0.0.2", ""},
      {"127.255.255.255", ""},
      {"255.255.255.255", "??"},
  };
  for (const auto& c : cases) {
    std::string address = c.address;
    EXPECT_EQ(GbkToUtf8(LookupLocationIn(db, address)), c.utf8) << c.address;
  }
}

// The area text as the classic file writes it: ISP "/" owner when both are
// there and differ, one of them otherwise; the country text is untouched.
TEST(IpdbReaderTest, AreaTextSeparatesTheIspFromTheOwner) {
  const struct {
    const char* isp;
    const char* owner;
    const char* area;
  } cases[] = {
      {"电信", "DNS服务器", "电信/DNS服务器"},
      {"APNIC", "CloudFlare公共DNS服务器", "APNIC/CloudFlare公共DNS服务器"},
      {"联通", "联通", "联通"},
      {"电信", "", "电信"},
      {"", "腾讯云", "腾讯云"},
      {"", "", ""},
  };
  IpdbWriter writer(kFields, {{"CN", 0}});
  std::uint32_t network = 10;
  for (const auto& c : cases)
    writer.Leaf(Ip(network++, 0, 0, 0), 8,
                writer.Record({"中国", "广东", "深圳", "", c.owner, c.isp}));
  const IpdbTable read = ReadIpdb(writer.Finish());
  ASSERT_TRUE(read.ok) << read.error;
  // Every record has the same non-empty country text, so no case is dropped and the counts must
  // match.
  ASSERT_EQ(read.table.ranges.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const LocationRange& range = read.table.ranges[i];
    EXPECT_EQ(GbkToUtf8(read.table.texts[range.area]), cases[i].area) << cases[i].isp;
    EXPECT_EQ(GbkToUtf8(read.table.texts[range.country]), "中国广东深圳") << cases[i].isp;
  }
}

// A single language is used even when it is not CN. With no CN and nothing at offset 0 (EN at 6,
// JP at 12, eighteen fields), the file is refused with an error that mentions the language.
TEST(IpdbReaderTest, LanguageAtOffsetZeroWithoutChinese) {
  IpdbWriter only(kFields, {{"EN", 0}});
  only.Leaf(Ip(9, 0, 0, 0), 8, only.Record({"USA", "", "", "", "", "Google"}));
  const IpdbTable read = ReadIpdb(only.Finish());
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.language, "EN");
  EXPECT_EQ(Lines(read.table), std::vector<std::string>{"9.0.0.0-9.255.255.255 USA|Google"});

  IpdbWriter none(kFields, {{"EN", 6}, {"JP", 12}});
  none.Leaf(Ip(9, 0, 0, 0), 8, none.Record(std::vector<std::string>(18, "x")));
  const IpdbTable refused = ReadIpdb(none.Finish());
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("language"), std::string::npos) << refused.error;
}

// The file is taken by value, so the caller's bytes stay as they were. The value is written
// big-endian: 0x01020304 at position p puts 0x01 at p.
std::string SetBe32(std::string file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    file[at + i] = static_cast<char>(value >> (24 - 8 * i));
  return file;
}

// Each case damages the sample or builds a fresh bad file. ReadIpdb must fail, give an error
// containing the listed phrase, and return no ranges.
TEST(IpdbReaderTest, DamagedFilesAreRefusedWithTheReason) {
  const Sample sample;
  const IpdbWriter& w = sample.writer;
  const std::string& good = sample.file;
  // The IPv4 root node. ChildPosition gives the byte position of a node's child pointer, so a
  // single pointer can be rewritten.
  const int root = w.Ipv4Root();
  const struct {
    const char* what;
    std::function<std::string()> make;
    const char* error;
  } cases[] = {
      {"empty file", [] { return std::string(); }, "shorter than"},
      {"metadata past the end", [&] { return SetBe32(good, 0, 0xFFFFFFF0u); }, "past the end"},
      {"metadata not JSON",
       [&] {
         std::string f = good;
         // Byte 4 starts the metadata, so overwriting it leaves text that does not parse as a JSON
         // object.
         f[4] = 'x';
         return f;
       },
       "not a JSON object"},
      {"no node count", [&] { return w.Finish(R"({"node_count":null})"); }, "node_count"},
      {"more nodes than data", [&] { return w.Finish(R"({"node_count":100000000})"); },
       "tree nodes need"},
      {"IPv6 only", [&] { return w.Finish(R"({"ip_version":2})"); }, "no IPv4"},
      {"cut short", [&] { return good.substr(0, good.size() - 3); }, "cut short"},
      {"record cut short",
       [&] {
         // With total_size set to null, the shortened file is caught as a record running past the
         // end, not by the plain "cut short" check above.
         const std::string f = w.Finish(R"({"total_size":null})");
         return f.substr(0, f.size() - 3);
       },
       "runs past the end"},
      {"leaf past the data",
       [&] { return SetBe32(good, w.ChildPosition(good, root, 0), 0xFFFFFFF0u); },
       "points past the end"},
      {"node below 32 bits",
       [&] {
         // 3.0.0.0/31 is a node at depth 31; its child 3.0.0.0/32 turned
         // into a node.
         IpdbWriter deep = w;
         std::string f = deep.Finish();
         // Walks from the last node back toward the root. The first node whose left child holds a
         // value above the node count has that child pointed back at the root, so a walk keeps
         // going past depth 32.
         for (int node = deep.NodeCount() - 1; node > root; --node) {
           const std::size_t at = deep.ChildPosition(f, node, 0);
           std::uint32_t value = 0;
           for (int i = 0; i < 4; ++i)
             value = (value << 8) | static_cast<unsigned char>(f[at + i]);
           if (value > static_cast<std::uint32_t>(deep.NodeCount()))
             return SetBe32(f, at, static_cast<std::uint32_t>(root));
         }
         return f;
       },
       "below 32 bits"},
      {"nodes that lead back",
       [&] {
         // The IPv4 root as its own children: a walk down them would take
         // 2^32 steps.
         std::string f = SetBe32(good, w.ChildPosition(good, root, 0), root);
         // With both children set to the root, every step leads back to where it started.
         return SetBe32(f, w.ChildPosition(f, root, 1), root);
       },
       "lead back"},
      {"too few fields",
       [&] {
         // A copy of the sample's writer, so the sample file stays unchanged. It adds one record
         // of only three fields.
         IpdbWriter few = w;
         few.Leaf(Ip(4, 0, 0, 0), 8, few.Record({"a", "b", "c"}));
         return few.Finish();
       },
       "holds 3 fields"},
      {"no known field",
       [&] {
         // Neither field name is one the reader knows, so it has nothing to take texts from.
         IpdbWriter unknown({"x", "y"}, {{"CN", 0}});
         unknown.Leaf(Ip(4, 0, 0, 0), 8, unknown.Record({"a", "b"}));
         return unknown.Finish();
       },
       "none of"},
      {"nothing but empty ranges",
       [&] {
         // The only record is all empty, so no range would be left.
         IpdbWriter empty(kFields, {{"CN", 0}});
         empty.Leaf(Ip(4, 0, 0, 0), 8, empty.Record({"", "", "", "", "", ""}));
         return empty.Finish();
       },
       "no range"},
  };
  for (const auto& c : cases) {
    const IpdbTable read = ReadIpdb(c.make());
    EXPECT_FALSE(read.ok) << c.what;
    EXPECT_NE(read.error.find(c.error), std::string::npos) << c.what << ": " << read.error;
    EXPECT_TRUE(read.table.ranges.empty()) << c.what;
  }
}

}  // namespace
}  // namespace ostrand
