// db verify's checks: sound databases pass, and each kind of damage is
// reported with its count and where it lies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ipdb/inspect.h"
#include "ipdb/verify.h"
#include "tests/support/fixture_databases.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand {
namespace {

using testing::Ip;
using testing::QqwryWriter;

// The names of the damage kinds that were found are joined with ", " in enum order, so an empty
// string means no damage, and a list can be compared as one string.
std::string Kinds(const VerifyReport& report) {
  std::string kinds;
  for (std::size_t k = 0; k < kDamageKinds; ++k) {
    if (report.damages[k].count > 0)
      kinds += std::string(kinds.empty() ? "" : ", ") + DamageText(static_cast<Damage>(k));
  }
  return kinds;
}

TEST(VerifyTest, SoundDatabasesPass) {
  EXPECT_EQ(Kinds(VerifyDatabase(testing::SampleDatabase())), "");
  EXPECT_EQ(Kinds(VerifyDatabase(testing::CountDatabase(40).bytes)), "");
  LocationTable table;
  table.texts = {"", "\xD6\xD0\xB9\xFA", "AREA"};
  // The ranges leave gaps (0, 6 to 8), the last one reaches 0xFFFFFFFF, and the two texts are
  // swapped between country and area roles.
  table.ranges = {{1, 5, 1, 2}, {9, 9, 2, 1}, {10, 0xFFFFFFFFu, 1, 2}};
  const BuildResult built = BuildDatabase(table);
  ASSERT_TRUE(built.ok);
  const VerifyReport report = VerifyDatabase(built.bytes);
  EXPECT_TRUE(report.Sound()) << Kinds(report);
  EXPECT_EQ(report.header.count, 3);
}

// A database of three ranges whose every field position is known.
struct Three {
  std::string bytes;
  std::int32_t text;  // "SHARED", which the second record points at
  std::int32_t records[3];
  std::int32_t redirect;  // the second record's mode-1 redirect
  std::int32_t index;     // the first index record
  // The second record is only its end address followed by a mode-1 redirect to SHARED, so the
  // redirect and its target sit at known offsets.
  Three() {
    QqwryWriter w;
    text = w.Text("SHARED");
    w.Text("AREA");
    records[0] = w.DirectRecord(Ip(1, 0, 0, 255), "ONE", "A");
    records[1] = w.RecordStart(Ip(2, 0, 0, 255));
    redirect = w.Redirect(0x01, text);
    records[2] = w.DirectRecord(Ip(3, 0, 0, 255), "THREE", "\xB1\xB1");
    w.Range(Ip(1, 0, 0, 0), records[0]);
    w.Range(Ip(2, 0, 0, 0), records[1]);
    w.Range(Ip(3, 0, 0, 0), records[2]);
    bytes = w.Finish();
    // The three index records, seven bytes each, are the last 21 bytes, so the first of them
    // starts at size - 21.
    index = static_cast<std::int32_t>(bytes.size()) - 21;
  }
  // The replacement overwrites replacement.size() bytes starting at at, on a copy, leaving the
  // length and every other byte as they were.
  std::string With(std::int64_t at, const std::string& replacement) const {
    std::string b = bytes;
    b.replace(static_cast<std::size_t>(at), replacement.size(), replacement);
    return b;
  }
};

TEST(VerifyTest, EachKindOfDamageIsFoundWhereItLies) {
  const Three t;
  ASSERT_TRUE(VerifyDatabase(t.bytes).Sound()) << Kinds(VerifyDatabase(t.bytes));
  const auto size = static_cast<std::uint32_t>(t.bytes.size());
  const struct {
    const char* what;
    std::string bytes;
    Damage damage;
    std::int64_t position;
  } cases[] = {
      {"first after last", t.With(4, Le32(t.index - 7)), Damage::kHeader, 0},
      {"no multiple of 7", t.With(4, Le32(t.index + 13)), Damage::kHeader, 0},
      {"index past the end", t.With(4, Le32(t.index + 21)), Damage::kHeader, 0},
      {"shorter than a header", t.bytes.substr(0, 5), Damage::kHeader, 0},
      {"index out of order", t.With(t.index + 7, Le32(Ip(0, 0, 0, 1))), Damage::kIndexOrder,
       t.index + 7},
      {"record past the end", t.With(t.index + 11, Le24(size - 2)), Damage::kRecordOffset,
       t.index + 11},
      {"end before start", t.With(t.records[0], Le32(Ip(0, 0, 0, 1))), Damage::kEndBeforeStart,
       t.index},
      {"end reaches the next start", t.With(t.records[0], Le32(Ip(2, 0, 0, 0))), Damage::kOverlap,
       t.index},
      {"redirect past the end", t.With(t.redirect + 1, Le24(size)), Damage::kRedirectOffset,
       t.redirect},
      {"redirect cut short by the end",
       Le32(8) + Le32(8) + Le32(Ip(1, 0, 0, 0)) + Le24(15) + Le32(Ip(1, 0, 0, 9)) + "\x01\x02",
       Damage::kRedirectOffset, 19},
      {"points on after two hops",
       t.With(t.text, std::string("\x02") + Le24(static_cast<std::uint32_t>(t.redirect))),
       Damage::kPointsOn, t.text},
      {"country of a mode-1 target begins with 0x01", t.With(t.text, "\x01"), Damage::kPointsOn,
       t.text},
      {"not GBK", t.With(t.records[0] + 4, "\x80"), Damage::kNotGbk, t.records[0] + 4},
      {"character cut by the terminator", t.With(t.records[2] + 11, std::string(1, '\0')),
       Damage::kNotGbk, t.records[2] + 10},
  };
  for (const auto& c : cases) {
    const VerifyReport report = VerifyDatabase(c.bytes);
    const DamageFound& found = report.damages[static_cast<std::size_t>(c.damage)];
    EXPECT_FALSE(report.Sound()) << c.what;
    EXPECT_GE(found.count, 1u) << c.what << ": " << Kinds(report);
    // Header damage is checked only by count, since no position is compared for it.
    if (c.damage != Damage::kHeader) {
      ASSERT_FALSE(found.positions.empty()) << c.what;
      EXPECT_EQ(found.positions.front(), c.position) << c.what;
    }
  }
}

// The index record at 8 points at 15; the end address takes 15 to 18, "C" and its zero take 19 and
// 20, and "AREA" runs from 21 to the end with no zero.
TEST(VerifyTest, UnterminatedTextAtTheEndOfTheFile) {
  // The index first, then a record whose area runs to the end of the file.
  std::string db = Le32(8) + Le32(8) + Le32(Ip(1, 0, 0, 0)) + Le24(15) + Le32(Ip(1, 0, 0, 9)) +
                   std::string("C\0AREA", 6);
  const VerifyReport report = VerifyDatabase(db);
  const DamageFound& found = report.damages[static_cast<std::size_t>(Damage::kUnterminated)];
  EXPECT_EQ(found.count, 1u) << Kinds(report);
  EXPECT_EQ(found.positions, std::vector<std::int64_t>{21});
}

TEST(VerifyTest, TextsThatRunPastTheOffsetLimitAreCheckedAsBelowIt) {
  // Verify keeps its per-byte tables for what offsets reach; a text that
  // runs on past that is walked instead, with the same findings. The country
  // text holds a cut GBK pair past the limit, the area runs to the end.
  const std::string country = std::string("ABCDEFGHIJ\x80") + "0K";
  // One record sits well below kOffsetLimit and one three bytes below it, so in the second run
  // both texts start past the limit; the zero bytes added by resize fill the file up to the
  // record.
  for (const std::int64_t record : {std::int64_t{100}, std::int64_t{kOffsetLimit} - 3}) {
    std::string db =
        Le32(8) + Le32(8) + Le32(Ip(1, 0, 0, 0)) + Le24(static_cast<std::uint32_t>(record));
    db.resize(static_cast<std::size_t>(record), '\0');
    db += Le32(Ip(1, 0, 0, 9)) + country + std::string(1, '\0') + "AREA";
    const VerifyReport report = VerifyDatabase(db);
    // Both kinds are found with the same positions in both runs: the cut pair is reported where
    // the country text starts, and the open area where "AREA" starts.
    EXPECT_EQ(Kinds(report), "text not terminated inside the file, text that is not valid GBK")
        << record;
    const auto& notGbk = report.damages[static_cast<std::size_t>(Damage::kNotGbk)];
    EXPECT_EQ(notGbk.positions, std::vector<std::int64_t>{record + 4}) << record;
    const auto& open = report.damages[static_cast<std::size_t>(Damage::kUnterminated)];
    EXPECT_EQ(open.positions,
              std::vector<std::int64_t>{record + 4 + static_cast<std::int64_t>(country.size()) + 1})
        << record;
  }
}

TEST(VerifyTest, DamageSharedByManyRecordsCountsOnce) {
  // Forty records redirect to one text that is not GBK: one damage, one
  // position, however many ranges meet it.
  QqwryWriter w;
  // The bad text is written once, and all forty records redirect to that single position.
  const std::int32_t bad = w.Text("\xFF\xFF");
  w.Text("");
  for (int k = 0; k < 40; ++k) {
    const std::int32_t r = w.RecordStart(Ip(10 + k, 0, 0, 255));
    w.Redirect(0x01, bad);
    w.Range(Ip(10 + k, 0, 0, 0), r);
  }
  const VerifyReport report = VerifyDatabase(w.Finish());
  const DamageFound& found = report.damages[static_cast<std::size_t>(Damage::kNotGbk)];
  EXPECT_EQ(found.count, 1u);
  EXPECT_EQ(found.positions, std::vector<std::int64_t>{bad});
  EXPECT_EQ(Kinds(report), "text that is not valid GBK");
}

TEST(VerifyTest, RealDatabaseIsSound) {
  std::string content;
  const std::string path = OSTRAND_TEST_DATA_DIR "/pinned/lib-qqwry-1.3.4.dat";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    GTEST_SKIP() << "no database at " << path << " (scripts/get-database --pinned fetches it)";
  // The file is read in 64 KiB chunks until fread returns 0.
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    content.append(buffer, got);
  std::fclose(f);
  const VerifyReport report = VerifyDatabase(content);
  EXPECT_TRUE(report.Sound()) << Kinds(report);
  // The count must match the index count checked by the lookup tests on the same file.
  EXPECT_EQ(report.header.count, 547698);
  const DatabaseInfo info = ReadDatabaseInfo(content);
  EXPECT_EQ(info.date, "2024-01-17");
}

// A four-digit year and a month of 1 to 12 give a date, with a one-digit month or day padded to
// two digits; month 13, a two-digit year, a missing day or an empty text give "".
TEST(EditionDateTest, DayNamedInTheEditionText) {
  // 纯真网络 2024年01月17日IP数据, and variations.
  const std::string year = "\xC4\xEA", month = "\xD4\xC2", day = "\xC8\xD5";
  const struct {
    std::string text;
    const char* date;
  } cases[] = {
      {"\xB4\xBF\xD5\xE6 2024" + year + "01" + month + "17" + day + "IP", "2024-01-17"},
      {"2026" + year + "9" + month + "6" + day, "2026-09-06"},
      {"2026" + year + "13" + month + "6" + day, ""},
      {"26" + year + "1" + month + "6" + day, ""},
      {"2026" + year + "1" + month, ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EditionDate(c.text), c.date) << c.text;
}

}  // namespace
}  // namespace ostrand
