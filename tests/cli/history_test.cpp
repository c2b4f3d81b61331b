// `ostrand-cli history`: the Community ID against the published vectors, the
// times of --since and --until, the filters and groups over a small history,
// the formats of one row, and files that are no readable history.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/community_id.h"
#include "cli/history_formats.h"
#include "cli/history_query.h"
#include "cli/history_schema.h"
#include "cli/history_time.h"
#include "tests/support/history_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand::cli {
namespace {

using testing::HistoryFixtureRow;

// Turns an address written as text into its raw network-order bytes, 4 for IPv4 and 16 for IPv6,
// the form CommunityId takes. The IPv4 parse comes first because inet_pton for AF_INET refuses
// IPv6 text, so each text matches at most one family.
std::string AddressBytes(const std::string& text) {
  // Sized for the larger family; an IPv4 parse fills only the first 4 bytes, and only those are
  // copied out.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
    return std::string(reinterpret_cast<const char*>(bytes), 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
    return std::string(reinterpret_cast<const char*>(bytes), 16);
  // ADD_FAILURE is non-fatal, because a gtest fatal assertion cannot be used in a function that
  // returns a value; the empty result then gives CommunityId unequal lengths, so the calling case
  // fails as well.
  ADD_FAILURE() << "no address: " << text;
  return {};
}

// The published baseline of the Community ID (version 1), each flow in both
// directions.
TEST(CommunityIdTest, PublishedVectors) {
  // One flow: the IP protocol number, both endpoints as text with their ports, the seed, and the
  // id that both directions must give.
  struct Case {
    int protocol;
    const char* source;
    std::uint16_t sourcePort;
    const char* destination;
    std::uint16_t destinationPort;
    std::uint16_t seed;
    const char* id;
  };
  const Case cases[] = {
      {6, "1.2.3.4", 1122, "5.6.7.8", 3344, 0, "1:wCb3OG7yAFWelaUydu0D+125CLM="},
      {17, "1.2.3.4", 1122, "5.6.7.8", 3344, 0, "1:0Mu9InQx6z4ZiCZM/7HXi2WMhOg="},
      {132, "1.2.3.4", 1122, "5.6.7.8", 3344, 0, "1:EKt4MsxuyaE6mL+hmrEkQ9csDD8="},
      {6, "1.2.3.4", 1122, "5.6.7.8", 3344, 1, "1:HhA1B+6CoLbiKPEs5nhNYN4XWfk="},
      {17, "1.2.3.4", 1122, "5.6.7.8", 3344, 1, "1:OShq+iKDAMVouh/4bMxB9Sz4amw="},
      {6, "128.232.110.120", 34855, "66.35.250.204", 80, 0, "1:LQU9qZlK+B5F3KDmev6m5PMibrg="},
      {17, "192.168.1.52", 54585, "8.8.8.8", 53, 0, "1:d/FP5EW3wiY1vCndhwleRRKHowQ="},
      // Equal ports: the addresses alone order the endpoints.
      {132, "192.168.170.8", 7, "192.168.170.56", 7, 0, "1:MP2EtRCAUIZvTw6MxJHLV7N7JDs="},
      {6, "2001:470:e5bf:dead:4957:2174:e82c:4887", 63943, "2607:f8b0:400c:c03::1a", 25, 0,
       "1:/qFaeAR+gFe1KYjMzVDsMv+wgU4="},
  };
  // Each case is checked twice, once as written and once with the endpoints swapped, so the id
  // must not depend on which side is called the source.
  for (const Case& c : cases) {
    // Several cases share the same addresses, so the trace names the endpoints and the seed to
    // tell a failure apart.
    SCOPED_TRACE(std::string(c.source) + " " + c.destination + " seed " + std::to_string(c.seed));
    const std::string source = AddressBytes(c.source), destination = AddressBytes(c.destination);
    EXPECT_EQ(CommunityId(source, c.sourcePort, destination, c.destinationPort, c.protocol, c.seed),
              c.id);
    // Same flow from the other end: CommunityId must put the two endpoints in one fixed order
    // before hashing.
    EXPECT_EQ(CommunityId(destination, c.destinationPort, source, c.sourcePort, c.protocol, c.seed),
              c.id);
  }
}

// A 4-byte and a 16-byte address cannot form one flow, and 5 bytes is no family at all; both give
// the empty id. The seed argument is left out here, so its default is used.
TEST(CommunityIdTest, AddressesOfUnequalOrOddLengthsHaveNone) {
  EXPECT_EQ(CommunityId(std::string(4, '\1'), 1, std::string(16, '\1'), 2, 6), "");
  EXPECT_EQ(CommunityId(std::string(5, '\1'), 1, std::string(5, '\1'), 2, 6), "");
}

// --since and --until, with the zone set here: China Standard Time, and a
// zone with summer time for the hour that the clocks skip.
TEST(HistoryTimeTest, Texts) {
  // getenv's pointer may become invalid after the setenv calls below, so its text is copied into
  // saved first.
  const char* const savedZone = std::getenv("TZ");
  const std::string saved = savedZone != nullptr ? savedZone : "";
  // A fixed now keeps every duration case exact: "90s" must give now - 90, whatever the clock
  // reads.
  const std::int64_t now = 1797148800;  // 2026-12-13T08:00:00Z
  struct Case {
    const char* zone;
    const char* text;
    std::optional<std::int64_t> expected;
    // A substring that the error must contain; it is checked only when expected is empty.
    const char* message;  // part of the message when refused
  };
  // Local times are read in the case's zone; an explicit Z or offset overrides that zone. For
  // example, CST-8 is 8 hours ahead of UTC, so local 08:00:00 there is now - 28800 = 1797120000. A
  // date alone means local midnight, 8 hours earlier again. With -05:30, UTC is 5 h 30 m later, so
  // the result is now + 19800.
  const Case cases[] = {
      {"CST-8", "90s", now - 90, ""},
      {"CST-8", "15m", now - 900, ""},
      {"CST-8", "2h", now - 7200, ""},
      {"CST-8", "7d", now - 7 * 86400, ""},
      {"CST-8", "0s", std::nullopt, "is not a time: give a duration back from now (a whole"},
      {"CST-8", "2w", std::nullopt, "is not a time"},
      {"CST-8", "2026-12-13T08:00:00", 1797120000, ""},  // 08:00 in Beijing is 00:00Z
      {"UTC0", "2026-12-13T08:00:00", 1797148800, ""},
      {"CST-8", "2026-12-13 08:00", 1797120000, ""},
      {"CST-8", "2026-12-13T08:00:00Z", 1797148800, ""},
      {"CST-8", "2026-12-13T08:00:00+08:00", 1797120000, ""},
      {"UTC0", "2026-12-13T08:00:00-05:30", 1797148800 + 19800, ""},
      {"CST-8", "2026-12-13", 1797120000 - 8 * 3600, ""},
      {"CST-8", "2024-02-29T00:00:00Z", 1709164800, ""},
      {"CST-8", "", std::nullopt, "is not a time: give a duration"},
      {"CST-8", "2 h", std::nullopt, "is not a time"},
      {"CST-8", "-2h", std::nullopt, "is not a time"},
      {"CST-8", "2x", std::nullopt, "is not a time"},
      {"CST-8", "99999999999999d", std::nullopt, "is not a time"},
      {"CST-8", "yesterday", std::nullopt, "is not a time"},
      {"CST-8", "2026-13-01", std::nullopt, "the month 1 to 12"},
      {"CST-8", "2026-02-29", std::nullopt, "the day one of that month"},
      {"CST-8", "2026-12-13T24:00", std::nullopt, "hours 0 to 23"},
      {"CST-8", "2026-12-13T08", std::nullopt, "HH:MM or HH:MM:SS"},
      {"CST-8", "2026-12-13T08:00:0", std::nullopt, "the seconds are two digits"},
      {"CST-8", "2026-12-13T08:00:00+8", std::nullopt, "+HH:MM or -HH:MM"},
      {"CST-8", "2026-12-13T08:00:00 UTC", std::nullopt, "is not a time"},
      {"CST-8", "1969-12-31", std::nullopt, "the year from 1970"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-03-08T02:30:00", std::nullopt, "does not exist in local"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01T12:00:00", 1782921600, ""},
  };
  // The zone changes from case to case, so it is set again for each case before parsing.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " \"" + c.text + "\"");
    setenv("TZ", c.zone, 1);
    // tzset makes the C library reread TZ; without it the local-time conversions could still use
    // the previous zone.
    tzset();
    std::string error;
    // ParseHistoryTime returns no value on refusal and writes its reason into error. Durations are
    // counted back from the now it is given.
    const auto got = ParseHistoryTime(c.text, now, error);
    EXPECT_EQ(got, c.expected);
    // Accepted texts have an empty message, so the error text is compared only for refusals.
    if (!c.expected) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
  // The earlier expectations are all non-fatal, so this restore always runs. It puts back the
  // caller's TZ, or removes TZ if there was none, so later tests in the same process see the zone
  // they started with.
  if (savedZone != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(HistoryTimeTest, Rfc3339) {
  // The output is always UTC with a Z suffix, whatever TZ is set to; 0 is the start of the epoch.
  EXPECT_EQ(Rfc3339Utc(1797148800), "2026-12-13T08:00:00Z");
  EXPECT_EQ(Rfc3339Utc(0), "1970-01-01T00:00:00Z");
}

// kT is the same instant as now in the time test; the fixture's times are whole-second offsets
// from it.
constexpr std::int64_t kT = 1797148800;

// Five connections: both families, TCP and UDP, closed and open, one without
// a process, a v6 remote whose first bytes fall inside 10.0.0.0/8, and equal
// sums for the groups' ties.
std::vector<HistoryFixtureRow> FixtureRows() {
  // Each row gives first seen, last seen, local and remote endpoints, protocol number, pid,
  // process, location, state, bytes sent, bytes received and closed, in that order. Rows with
  // state 5 pass --state established and print as 已建立, while the UDP rows have no state. Row 3 is
  // first and last seen at the same instant, and row 5 leaves pid, process and both byte counts
  // empty.
  std::vector<HistoryFixtureRow> rows(5);
  rows[0] = {kT,
             kT + 600,
             "192.168.1.10:50000",
             "93.184.216.34:443",
             6,
             100,
             "firefox",
             "德国",
             5,
             1000,
             50000,
             true};
  rows[1] = {kT + 300,
             kT + 3600,
             "[2001:db8::10]:50001",
             "[2606:4700::1111]:443",
             6,
             100,
             "firefox",
             "美国",
             5,
             300,
             7000,
             false};
  rows[2] = {
      kT + 1000, kT + 1000, "10.0.0.5:40000", "10.1.2.3:10000", 6, 200, "curl", "局域网", 11, 500,
      500,       true};
  rows[3] = {kT + 2000,          kT + 2100, "192.168.1.10:5353", "8.8.8.8:53", 17,  300,
             "systemd-resolved", "美国",    std::nullopt,        600,          400, true};
  rows[4] = {kT + 5000, kT + 7200, "[2001:db8::10]:5000", "[a01::1]:53", 17,           std::nullopt,
             "",        "美国",    std::nullopt,          std::nullopt,  std::nullopt, false};
  return rows;
}

// SetUp writes the five fixture rows into a fresh temporary file and opens it, and every test
// reads it through file_. The ASSERTs end the test at once if either step fails, so no case runs
// against a missing file.
class HistoryFileTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = Path("history.sqlite");
    ASSERT_TRUE(testing::WriteHistoryFixture(path_, FixtureRows()));
    std::string error;
    ASSERT_TRUE(OpenHistory(path_, file_, error)) << error;
  }

  // The rows' places in FixtureRows (1-based), in the order given.
  std::vector<int> Rows(const HistoryFilter& filter) {
    // Each row that is read is mapped back to its fixture index by its first-seen and last-seen
    // pair. The five pairs are all different, so each row matches exactly one index. The result
    // keeps the reading order, so the expected lists check that order too.
    std::vector<int> found;
    const auto all = FixtureRows();
    std::string error;
    // EXPECT rather than ASSERT because this helper returns a value; on a read failure the test
    // still fails, and the rows found so far are compared.
    EXPECT_TRUE(ForEachHistoryRow(
        file_, filter,
        [&](const HistoryRow& row) {
          for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].firstSeen == row.firstSeen && all[i].lastSeen == row.lastSeen)
              found.push_back(static_cast<int>(i + 1));
          }
        },
        error))
        << error;
    return found;
  }

  // Path of the fixture file inside the test's temporary folder.
  std::string path_;
  // The open history that every test of this fixture reads from.
  HistoryFile file_;
};

TEST_F(HistoryFileTest, Filters) {
  struct Case {
    const char* name;
    FilterArguments given;
    std::string protocol;  // and family: as list words them; empty for all
    std::string family;
    std::optional<std::int64_t> since, until;
    std::vector<int> expected;
  };
  // Worked windows: since kT + 600 still keeps row 1, last seen at kT + 600, and kT + 601 drops
  // it. The window kT + 1001 to kT + 1999 keeps only row 2, which spans kT + 300 to kT + 3600,
  // because row 3 ends at kT + 1000 and row 4 starts at kT + 2000. In combined, row 1 ends before
  // kT + 700, so only row 2 is left. Process patterns ignore case and take * and ?. A port matches
  // either end.
  const Case cases[] = {
      {"everything", {}, "", "", {}, {}, {1, 2, 3, 4, 5}},
      {"one address", {.remotes = {"93.184.216.34"}}, "", "", {}, {}, {1}},
      // The v6 address a01::1 begins with the bytes 0a 01: no IPv4 prefix holds it.
      {"IPv4 prefix", {.remotes = {"10.0.0.0/8"}}, "", "", {}, {}, {3}},
      {"IPv6 prefix", {.remotes = {"2606:4700::/32"}}, "", "", {}, {}, {2}},
      {"a01::/16", {.remotes = {"a01::/16"}}, "", "", {}, {}, {5}},
      // An IPv4 block written as list also takes it, IPv4-mapped.
      {"mapped prefix", {.remotes = {"::ffff:10.0.0.0/104"}}, "", "", {}, {}, {3}},
      // ::/0 holds the IPv4-mapped block, so every IPv4 address as well.
      {"everything of both", {.remotes = {"::/0"}}, "", "", {}, {}, {1, 2, 3, 4, 5}},
      {"two prefixes", {.remotes = {"8.0.0.0/8", "93.184.0.0/16"}}, "", "", {}, {}, {1, 4}},
      {"process pattern", {.processes = {"fire*"}}, "", "", {}, {}, {1, 2}},
      {"process in capitals", {.processes = {"FIREFOX"}}, "", "", {}, {}, {1, 2}},
      {"two processes", {.processes = {"curl", "systemd-?esolved"}}, "", "", {}, {}, {3, 4}},
      {"no such process", {.processes = {"nosuch"}}, "", "", {}, {}, {}},
      {"pid", {.pids = {"200"}}, "", "", {}, {}, {3}},
      {"remote port", {.ports = {"53"}}, "", "", {}, {}, {4, 5}},
      {"local port", {.ports = {"50000"}}, "", "", {}, {}, {1}},
      {"location", {.locations = {"美国"}}, "", "", {}, {}, {2, 4, 5}},
      {"no such location", {.locations = {"火星"}}, "", "", {}, {}, {}},
      // UDP has no state: only `any` lets it through.
      {"state", {.states = {"established"}}, "", "", {}, {}, {1, 2}},
      {"state any", {.states = {"any"}}, "", "", {}, {}, {1, 2, 3, 4, 5}},
      {"udp", {}, "udp", "", {}, {}, {4, 5}},
      {"tcp", {}, "tcp", "", {}, {}, {1, 2, 3}},
      {"ipv6", {}, "", "ipv6", {}, {}, {2, 5}},
      {"ipv4 and udp", {}, "udp", "ipv4", {}, {}, {4}},
      {"all", {}, "all", "all", {}, {}, {1, 2, 3, 4, 5}},
      // Overlapping the window: a connection last seen at its start or first
      // seen at its end is in it.
      {"since a last sighting", {}, "", "", kT + 600, {}, {1, 2, 3, 4, 5}},
      {"since just after", {}, "", "", kT + 601, {}, {2, 3, 4, 5}},
      {"until just before", {}, "", "", {}, kT + 299, {1}},
      {"until a first sighting", {}, "", "", {}, kT + 300, {1, 2}},
      {"a window inside one", {}, "", "", kT + 1001, kT + 1999, {2}},
      {"an instant", {}, "", "", kT + 2100, kT + 2100, {2, 4}},
      {"after everything", {}, "", "", kT + 7201, {}, {}},
      {"combined", {.processes = {"firefox"}, .locations = {"美国"}}, "tcp", "", kT + 700, {}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFilter filter;
    std::string error;
    // ParseListFilter turns the textual arguments into filter.list. A parse failure stops the
    // case, since the expected rows would mean nothing without the filter.
    ASSERT_TRUE(ParseListFilter(c.given, filter.list, error)) << error;
    // An empty word and "all" both let every protocol and family through, as the everything and
    // all cases show.
    filter.protocols = ProtocolNumbers(c.protocol);
    filter.families = FamilyNumbers(c.family);
    filter.since = c.since;
    filter.until = c.until;
    EXPECT_EQ(Rows(filter), c.expected);
  }
}

TEST_F(HistoryFileTest, Groups) {
  struct Case {
    GroupKey key;
    std::optional<std::int64_t> since;
    // key, connections, bytes sent, bytes received
    std::vector<std::tuple<std::string, int, int, int>> expected;
  };
  // Groups are ordered by total bytes, largest first. Ties go by name, by address or by number,
  // depending on the key. Missing counts add nothing: row 5 makes a group of its own with zero
  // bytes under the empty process. For example, 美国 sums rows 2, 4 and 5 to 300 + 600 = 900 sent
  // and 7000 + 400 = 7400 received. With since kT + 2101, row 4, last seen at kT + 2100, falls
  // out, and only rows 2 and 5 are left.
  const Case cases[] = {
      // curl and systemd-resolved tie at 1000: in the order of their names.
      {GroupKey::kProcess,
       {},
       {{"firefox", 2, 1300, 57000},
        {"curl", 1, 500, 500},
        {"systemd-resolved", 1, 600, 400},
        {"", 1, 0, 0}}},
      // 8.8.8.8 and 10.1.2.3 tie: in address order, not in text order.
      {GroupKey::kRemote,
       {},
       {{"93.184.216.34", 1, 1000, 50000},
        {"2606:4700::1111", 1, 300, 7000},
        {"8.8.8.8", 1, 600, 400},
        {"10.1.2.3", 1, 500, 500},
        {"a01::1", 1, 0, 0}}},
      {GroupKey::kLocation,
       {},
       {{"德国", 1, 1000, 50000}, {"美国", 3, 900, 7400}, {"局域网", 1, 500, 500}}},
      // 53 and 10000 tie: by number, not by text.
      {GroupKey::kPort, {}, {{"443", 2, 1300, 57000}, {"53", 2, 600, 400}, {"10000", 1, 500, 500}}},
      {GroupKey::kProcess, kT + 2101, {{"firefox", 1, 300, 7000}, {"", 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    // GroupKeyName labels each case; the last case shares the process key with the first and
    // differs from it only in since.
    SCOPED_TRACE(GroupKeyName(c.key));
    HistoryFilter filter;
    filter.since = c.since;
    std::vector<HistoryGroup> groups;
    std::string error;
    ASSERT_TRUE(GroupHistory(file_, filter, c.key, groups, error)) << error;
    std::vector<std::tuple<std::string, int, int, int>> got;
    // The fixture's sums are small, so narrowing them to int loses nothing.
    for (const HistoryGroup& g : groups)
      got.emplace_back(g.key, static_cast<int>(g.connections), static_cast<int>(g.bytesSent),
                       static_cast<int>(g.bytesReceived));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(HistoryFileTest, GroupsOfAFilter) {
  HistoryFilter filter;
  std::string error;
  // The list filter applies before grouping: only row 3's remote lies in the prefix, so exactly
  // one location group remains.
  ASSERT_TRUE(ParseListFilter({.remotes = {"10.0.0.0/8"}}, filter.list, error));
  std::vector<HistoryGroup> groups;
  ASSERT_TRUE(GroupHistory(file_, filter, GroupKey::kLocation, groups, error)) << error;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "局域网");
}

// One row of each family through every format.
TEST_F(HistoryFileTest, Formats) {
  // All rows are read in storage order, the order the everything case of Filters expects, so
  // rows[0] and rows[4] are fixture rows 1 and 5.
  std::vector<HistoryRow> rows;
  std::string error;
  ASSERT_TRUE(ForEachHistoryRow(
      file_, HistoryFilter{}, [&](const HistoryRow& row) { rows.push_back(row); }, error));
  ASSERT_EQ(rows.size(), 5u);

  // ordered_json keeps the insertion order of the keys, so this dump checks the field order as
  // well as the values. The times are kT and kT + 600, formatted in UTC.
  const nlohmann::ordered_json first = HistoryRowJson(rows[0]);
  EXPECT_EQ(first.dump(),
            R"({"process":"firefox","local":"192.168.1.10:50000","remote":"93.184.216.34:443",)"
            R"("location":"德国","state":"已建立","pid":100,"family":"ipv4","protocol":"tcp",)"
            R"("bytes_sent":1000,"bytes_received":50000,"first_seen":"2026-12-13T08:00:00Z",)"
            R"("last_seen":"2026-12-13T08:10:00Z","closed":true})");
  // Fields that row 5 leaves empty appear as JSON null rather than being left out.
  const nlohmann::ordered_json last = HistoryRowJson(rows[4]);
  EXPECT_EQ(last["remote"], "[a01::1]:53");
  EXPECT_TRUE(last["state"].is_null());
  EXPECT_TRUE(last["pid"].is_null());
  EXPECT_TRUE(last["bytes_sent"].is_null());
  EXPECT_EQ(last["family"], "ipv6");
  EXPECT_EQ(last["protocol"], "udp");
  EXPECT_EQ(last["closed"], false);

  // The names listed by HistoryFieldNames must match the JSON object's keys, in the same order.
  std::vector<std::string> names;
  for (auto field = first.begin(); field != first.end(); ++field)
    names.push_back(field.key());
  EXPECT_EQ(HistoryFieldNames(), names);
  std::string csv;
  // Empty values become empty cells, and the record ends in CRLF. Row 5's times, kT + 5000 and kT
  // + 7200, are written in UTC.
  AppendCsvRecord(csv, HistoryRowCells(rows[4]));
  EXPECT_EQ(csv,
            ",[2001:db8::10]:5000,[a01::1]:53,美国,,,ipv6,udp,,,2026-12-13T09:23:20Z,"
            "2026-12-13T10:00:00Z,false\r\n");
  std::string table;
  // The first row is the title. Columns are padded to the widest cell plus two spaces, and widths
  // count display columns: 德国x takes 2 + 2 + 1 = 5 columns, so it gets 4 spaces to reach the 9
  // columns that "process" plus its gap takes. The empty last cell leaves no trailing spaces.
  AppendTextTable(table, {{"process", "pid"}, {"德国x", "1"}, {"a", ""}});
  EXPECT_EQ(table, "process  pid\n德国x    1\na\n");
}

TEST_F(HistoryFileTest, EcsFieldsByName) {
  std::vector<HistoryRow> rows;
  std::string error;
  ASSERT_TRUE(ForEachHistoryRow(
      file_, HistoryFilter{}, [&](const HistoryRow& row) { rows.push_back(row); }, error));
  ASSERT_EQ(rows.size(), 5u);
  // The dump is parsed back into an unordered json, so the lookups below go by name only, not by
  // key order.
  const nlohmann::json tcp = nlohmann::json::parse(HistoryEcsJson(rows[0]).dump());
  // value() with a JSON pointer returns null when the path is missing instead of throwing, so a
  // missing field fails the comparison rather than the test.
  auto at = [](const nlohmann::json& value, const char* pointer) {
    return value.value(nlohmann::json::json_pointer(pointer), nlohmann::json());
  };
  // @timestamp is the last sighting, while event.start and event.end span the whole connection.
  EXPECT_EQ(at(tcp, "/@timestamp"), "2026-12-13T08:10:00Z");
  EXPECT_EQ(at(tcp, "/event/start"), "2026-12-13T08:00:00Z");
  EXPECT_EQ(at(tcp, "/event/end"), "2026-12-13T08:10:00Z");
  EXPECT_EQ(at(tcp, "/event/category"), nlohmann::json::array({"network"}));
  // The local endpoint is the source and the remote endpoint is the destination.
  EXPECT_EQ(at(tcp, "/source/ip"), "192.168.1.10");
  EXPECT_EQ(at(tcp, "/source/port"), 50000);
  EXPECT_EQ(at(tcp, "/source/bytes"), 1000);
  EXPECT_EQ(at(tcp, "/destination/ip"), "93.184.216.34");
  EXPECT_EQ(at(tcp, "/destination/port"), 443);
  EXPECT_EQ(at(tcp, "/destination/bytes"), 50000);
  EXPECT_EQ(at(tcp, "/destination/geo/name"), "德国");
  EXPECT_EQ(at(tcp, "/network/transport"), "tcp");
  EXPECT_EQ(at(tcp, "/network/type"), "ipv4");
  // network.bytes is the sum of both directions: 1000 + 50000 = 51000.
  EXPECT_EQ(at(tcp, "/network/bytes"), 51000);
  // The id is computed with the local end as source, TCP's protocol number and the default seed,
  // so the two sides must agree on that argument order.
  EXPECT_EQ(at(tcp, "/network/community_id"), CommunityId(AddressBytes("192.168.1.10"), 50000,
                                                          AddressBytes("93.184.216.34"), 443, 6));
  EXPECT_EQ(at(tcp, "/process/pid"), 100);
  EXPECT_EQ(at(tcp, "/process/name"), "firefox");

  // Unknown counts, process and state stay out rather than appear as null.
  const nlohmann::json udp = nlohmann::json::parse(HistoryEcsJson(rows[4]).dump());
  EXPECT_EQ(at(udp, "/source/ip"), "2001:db8::10");
  EXPECT_EQ(at(udp, "/destination/ip"), "a01::1");
  EXPECT_EQ(at(udp, "/network/transport"), "udp");
  EXPECT_EQ(at(udp, "/network/type"), "ipv6");
  // contains tells a missing key from a null one, which the at helper cannot.
  EXPECT_FALSE(udp["source"].contains("bytes"));
  EXPECT_FALSE(udp["network"].contains("bytes"));
  EXPECT_FALSE(udp.contains("process"));
}

class HistoryOpenTest : public testing::TempDirTest {
 protected:
  // Expects OpenHistory to refuse the path and returns its message, so each case can compare the
  // text exactly.
  std::string OpenError(const std::string& path) {
    HistoryFile file;
    std::string error;
    EXPECT_FALSE(OpenHistory(path, file, error));
    return error;
  }
};

TEST_F(HistoryOpenTest, FilesThatAreNoReadableHistory) {
  // Path in the temporary folder where no file has been written.
  const std::string missing = Path("missing.sqlite");
  EXPECT_EQ(OpenError(missing), "no history at \"" + missing +
                                    "\": nothing has been recorded there yet (ostrand-cli "
                                    "record writes it)");
  // Reading only: the missing file is not made.
  EXPECT_FALSE(std::filesystem::exists(missing));

  // dir_ is the test's own temporary folder, so it is sure to exist as a folder.
  EXPECT_EQ(OpenError(dir_.string()), "\"" + dir_.string() + "\" is a folder, not a history file");

  const std::string text = Write("notes.txt", "connections, but not a database\n");
  // For a file that is not SQLite, the message ends with SQLite's own text.
  EXPECT_EQ(OpenError(text), "cannot read the history \"" + text + "\": file is not a database");

  // SQLite reads a zero-length file as an empty database whose user_version is 0, so it is refused
  // as having no history version.
  const std::string empty = Write("empty.sqlite", "");
  EXPECT_EQ(OpenError(empty), "\"" + empty +
                                  "\" is not a history of ostrand-cli record (an SQLite file "
                                  "without its version)");

  const std::string foreign = Path("foreign.sqlite");
  // A real SQLite database whose version is still 0 gets the same kind of refusal.
  ASSERT_TRUE(testing::RunSql(foreign, "CREATE TABLE photos(id INTEGER);"));
  EXPECT_NE(OpenError(foreign).find("is not a history of ostrand-cli record"), std::string::npos);

  const std::string newer = Path("newer.sqlite");
  // A valid history with no rows is written, and only its user_version is raised above what this
  // build reads. The message must name both versions.
  ASSERT_TRUE(testing::WriteHistoryFixture(newer, {}));
  ASSERT_TRUE(testing::RunSql(
      newer, "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion + 1) + ";"));
  EXPECT_EQ(OpenError(newer), "\"" + newer + "\" is a history of version " +
                                  std::to_string(kHistorySchemaVersion + 1) +
                                  ", written by a newer ostrand-cli; this one reads version " +
                                  std::to_string(kHistorySchemaVersion));

  const std::string negative = Path("negative.sqlite");
  // A negative user_version is refused as unknown, and the message shows its value.
  ASSERT_TRUE(testing::RunSql(negative, "PRAGMA user_version = -3;"));
  EXPECT_NE(OpenError(negative).find("history version unknown here (-3)"), std::string::npos);
}

TEST_F(HistoryOpenTest, UnreadableFile) {
  const std::string path = Path("locked.sqlite");
  ASSERT_TRUE(testing::WriteHistoryFixture(path, {}));
  // Mode 0 removes every permission, including the owner's.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string message = "cannot read the history \"" + path + "\": Permission denied";
  // access tells whether this process can still read the file; an ordinary user cannot, so the
  // refusal is checked in-process.
  if (access(path.c_str(), R_OK) != 0) {
    EXPECT_EQ(OpenError(path), message);
    return;
  }
  // The superuser reads every file: the command runs as nobody instead.
  if (access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "this user reads every file, and setpriv is missing";
  // The command runs under another uid and gid with the groups cleared, so the file's mode is
  // enforced on it. The message must reach stderr with the program-name prefix, and the exit
  // status must be 1.
  const auto result =
      testing::RunCommand({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           OSTRAND_CLI, "history", "--history", path});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "ostrand-cli: " + message + "\n");
}

// A history whose tables are not the schema's, though its version says so:
// a message, no crash.
TEST_F(HistoryOpenTest, VersionWithoutTables) {
  // Only user_version is set: the version matches, but the file has no tables.
  const std::string path = Path("hollow.sqlite");
  ASSERT_TRUE(testing::RunSql(
      path, "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion) + ";"));
  HistoryFile file;
  std::string error;
  // Opening checks the version alone and succeeds; the missing table shows only on the first read.
  ASSERT_TRUE(OpenHistory(path, file, error)) << error;
  EXPECT_FALSE(ForEachHistoryRow(
      file, HistoryFilter{}, [](const HistoryRow&) {}, error));
  // SQLite's error is passed on after a prefix of the command's own.
  EXPECT_EQ(error, "the history cannot be read: no such table: connections");
}

}  // namespace
}  // namespace ostrand::cli

namespace ostrand::cli {
namespace {

// Runs the built binary in a child process against a fresh fixture file, so the whole command is
// tested, from argument parsing to output.
class HistoryCommandTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = Path("history.sqlite");
    ASSERT_TRUE(testing::WriteHistoryFixture(path_, FixtureRows()));
  }
  testing::CommandResult Run(std::vector<std::string> arguments,
                             std::vector<std::string> environment = {}) {
    // Every call runs the history subcommand; the test names only the options.
    arguments.insert(arguments.begin(), {OSTRAND_CLI, "history"});
    testing::CommandOptions options;
    options.environment = std::move(environment);
    // The time limit ends a command that hangs instead of blocking the test run.
    options.timeoutSeconds = 60;
    return testing::RunCommand(arguments, options);
  }
  std::string path_;
};

TEST_F(HistoryCommandTest, FormatsWholeOutput) {
  const auto json = Run({"--history", path_, "--format", "json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // The json format writes the whole result as one array, so the output must parse as a single
  // document.
  const auto parsed = nlohmann::json::parse(json.out);
  ASSERT_TRUE(parsed.is_array());
  EXPECT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[1]["remote"], "[2606:4700::1111]:443");

  const auto none = Run({"--history", path_, "--format", "json", "--process", "nosuch"});
  // With no matching rows, the output is still a valid empty array, not empty output.
  EXPECT_EQ(none.out, "[]\n");

  const auto ecs = Run({"--history", path_, "--format", "ecs", "--protocol", "udp"});
  ASSERT_EQ(ecs.exitStatus, 0) << ecs.err;
  std::istringstream lines(ecs.out);
  std::string line;
  int count = 0;
  // The ecs format writes one JSON object per line; the protocol filter leaves the two UDP rows.
  while (std::getline(lines, line)) {
    EXPECT_EQ(nlohmann::json::parse(line)["network"]["transport"], "udp");
    ++count;
  }
  EXPECT_EQ(count, 2);

  // The table's widths come from a first pass: every line's remote column
  // starts where the title's does.
  const auto table = Run({"--history", path_});
  ASSERT_EQ(table.exitStatus, 0) << table.err;
  std::istringstream tableLines(table.out);
  std::string title;
  std::getline(tableLines, title);
  ASSERT_EQ(title.rfind("process  ", 0), 0u) << title;
  const std::size_t remoteColumn = title.find("remote");
  int tableRows = 0;
  for (std::string row; std::getline(tableLines, row); ++tableRows)
    EXPECT_EQ(row.find_first_not_of(' ', row.find("  ", row.find(':'))), remoteColumn) << row;
  EXPECT_EQ(tableRows, 5);

  const auto groups = Run({"--history", path_, "--group-by", "port", "--format", "csv"});
  // Grouped output has a title line naming the key, then one record per group in the grouping
  // order, each ending in CRLF.
  EXPECT_EQ(groups.out,
            "port,connections,bytes_sent,bytes_received\r\n443,2,1300,57000\r\n"
            "53,2,600,400\r\n10000,1,500,500\r\n");
}

TEST_F(HistoryCommandTest, TheUsersOwnFile) {
  // The state folder holds all five rows and the home folder only row 1, so the number of output
  // lines shows which file was read.
  const std::string state = Path("state"), home = Path("home");
  std::filesystem::create_directories(state + "/ostrand");
  std::filesystem::create_directories(home + "/.local/state/ostrand");
  std::filesystem::copy_file(path_, state + "/ostrand/history.sqlite");
  ASSERT_TRUE(testing::WriteHistoryFixture(home + "/.local/state/ostrand/history.sqlite",
                                           {FixtureRows()[0]}));
  // An absolute XDG_STATE_HOME is used in place of HOME, so its five-row copy is read.
  const auto fromState = Run({"--format", "jsonl"}, {"XDG_STATE_HOME=" + state, "HOME=" + home});
  EXPECT_EQ(std::count(fromState.out.begin(), fromState.out.end(), '\n'), 5) << fromState.err;
  // A relative XDG_STATE_HOME is ignored, as the XDG rules say.
  const auto fromHome = Run({"--format", "jsonl"}, {"XDG_STATE_HOME=state", "HOME=" + home});
  EXPECT_EQ(std::count(fromHome.out.begin(), fromHome.out.end(), '\n'), 1) << fromHome.err;
}

TEST_F(HistoryCommandTest, Refusals) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const std::string missing = Path("missing.sqlite");
  // Option errors exit with status 2 and a missing history with status 1, and no case writes
  // anything to standard output. The since-until case fails because 1h ago is later than 2h ago.
  const Case cases[] = {
      {{"--history", missing}, 1, "no history at"},
      {{"--history", path_, "--since", "soon"}, 2, "--since \"soon\" is not a time"},
      {{"--history", path_, "--until", "2026-02-30"}, 2, "--until \"2026-02-30\" is no date"},
      {{"--history", path_, "--since", "1h", "--until", "2h"}, 2, "is later than --until"},
      {{"--history", path_, "--group-by", "process", "--format", "ecs"},
       2,
       "--group-by cannot be used with --format ecs"},
      {{"--history", path_, "--group-by", "colour"}, 2, "--group-by"},
      {{"--history", path_, "--protocol", "sctp"}, 2, "--protocol"},
      {{"--history", path_, "--remote", "300.1.1.1"}, 2, "--remote \"300.1.1.1\""},
  };
  for (const Case& c : cases) {
    // The last argument is different in every case, so it names the failing one.
    SCOPED_TRACE(c.arguments.back());
    const auto result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // The command also leaves the missing history uncreated.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace ostrand::cli
