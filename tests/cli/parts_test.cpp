// The parts of `ostrand-cli` one by one: filters, the CSV writer, the watch's
// comparison and view, and the address finder of --annotate.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "cli/annotate.h"
#include "cli/filters.h"
#include "cli/formats.h"
#include "cli/rows.h"
#include "cli/watch.h"
#include "ipdb/db_file.h"
#include "ipdb/numbers.h"
#include "platform/fake/fake_host.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand::cli {
namespace {

ConnectionRecord Record(std::int32_t state, std::string local, std::string remote,
                        std::int32_t pid) {
  return {state, StateTextOf(state), std::move(local), std::move(remote), pid};
}

TEST(FilterTest, BadValuesNameTheValidForms) {
  const struct {
    FilterArguments given;
    std::string inMessage;
  } cases[] = {
      {{.pids = {"12x"}}, "--pid \"12x\": a process identifier is a whole number"},
      {{.pids = {"-1"}}, "whole number"},
      {{.pids = {"2147483648"}}, "whole number"},
      {{.pids = {""}}, "whole number"},
      {{.ports = {"65536"}}, "--port \"65536\": a port is a whole number from 0 to 65535"},
      {{.ports = {"http"}}, "0 to 65535"},
      {{.states = {"open"}}, "--state \"open\": a state is one of closed, listen, syn-sent"},
      {{.states = {"established", "estab"}}, "已建立"},
      {{.remotes = {"1.2.3"}}, "--remote \"1.2.3\": an address is a.b.c.d"},
      {{.remotes = {"1.2.3.256"}}, "a.b.c.d"},
      {{.remotes = {"1.2.3.4/33"}}, "/PREFIX"},
      {{.remotes = {"1.2.3.4/"}}, "/PREFIX"},
      {{.remotes = {"1.2.3.4/x"}}, "/PREFIX"},
      {{.remotes = {"1.2.3.0004"}}, "a.b.c.d"},
      {{.remotes = {"example.com"}}, "a.b.c.d"},
  };
  for (const auto& c : cases) {
    ListFilter filter;
    std::string error;
    EXPECT_FALSE(ParseListFilter(c.given, filter, error)) << c.inMessage;
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
  }
}

TEST(FilterTest, RecordsMatchEveryKindAsAnOrOfItsValues) {
  const ConnectionRecord established = Record(5, "10.0.0.2:50000", "192.168.7.9:443", 42);
  const ConnectionRecord timeWait = Record(11, "10.0.0.2:8080", "8.8.8.8:53", 7);
  const ConnectionRecord unknown = Record(99, "10.0.0.2:1", "8.8.4.4:2", 7);
  const struct {
    FilterArguments given;
    bool established, timeWait, unknown;
  } cases[] = {
      {{}, true, true, true},
      {{.pids = {"42"}}, true, false, false},
      {{.pids = {"42", "7"}}, true, true, true},
      {{.states = {"established"}}, true, false, false},
      {{.states = {"ESTABLISHED"}}, true, false, false},
      {{.states = {"已建立"}}, true, false, false},
      {{.states = {"time-wait", "FIN_WAIT1"}}, false, true, false},
      {{.states = {"延时等待"}}, false, true, false},
      {{.states = {"未知"}}, false, false, true},
      {{.ports = {"443"}}, true, false, false},   // remote port
      {{.ports = {"8080"}}, false, true, false},  // local port
      {{.ports = {"053"}}, false, true, false},
      {{.ports = {"50"}}, false, false, false},  // a port, not a prefix of one
      {{.remotes = {"192.168.0.0/16"}}, true, false, false},
      {{.remotes = {"8.8.8.8"}}, false, true, false},
      {{.remotes = {"8.8.0.0/16", "192.168.7.9/32"}}, true, true, true},
      {{.remotes = {"0.0.0.0/0"}}, true, true, true},
      {{.remotes = {"10.0.0.2"}}, false, false, false},  // a local address is no remote one
      {{.pids = {"7"}, .states = {"time-wait"}}, false, true, false},
      {{.pids = {"7"}, .ports = {"443"}}, false, false, false},
  };
  for (const auto& c : cases) {
    ListFilter filter;
    std::string error;
    ASSERT_TRUE(ParseListFilter(c.given, filter, error)) << error;
    EXPECT_EQ(MatchesRecord(filter, established), c.established)
        << ::testing::PrintToString(c.given.states);
    EXPECT_EQ(MatchesRecord(filter, timeWait), c.timeWait);
    EXPECT_EQ(MatchesRecord(filter, unknown), c.unknown);
  }
}

TEST(FilterTest, ProcessPatternsAndLocationTexts) {
  const struct {
    std::string pattern, name;
    bool matches;
  } names[] = {
      {"firefox", "firefox", true},
      {"FireFox", "firefox", true},
      {"fire*", "firefox", true},
      {"*fox", "firefox", true},
      {"f?r*x", "firefox", true},
      {"fire", "firefox", false},
      {"*", "", true},
      {"?", "", false},
      {"微信*", "微信.exe", true},
      {"??.exe", "微信.exe", true},
      {"?.exe", "微信.exe", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.EXE", "chrome.exe", true},
      {"Ä*", "ä", false},  // only ASCII letters in either case
  };
  for (const auto& c : names)
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;

  ListFilter filter;
  std::string error;
  ASSERT_TRUE(ParseListFilter({.processes = {"sshd", "nginx*"}, .locations = {"北京", "Google"}},
                              filter, error));
  EXPECT_TRUE(MatchesProcessName(filter, "nginx: worker"));
  EXPECT_FALSE(MatchesProcessName(filter, "ssh"));
  EXPECT_TRUE(MatchesLocation(filter, "中国北京 电信"));
  EXPECT_FALSE(MatchesLocation(filter, "google"));  // a substring as typed
}

TEST(FilterTest, DottedQuads) {
  const std::map<std::string, std::optional<std::uint32_t>> cases = {
      {"1.2.3.4", 0x01020304u}, {"255.255.255.255", 0xFFFFFFFFu}, {"010.0.0.001", 0x0A000001u},
      {"1.2.3", std::nullopt},  {"1.2.3.4.5", std::nullopt},      {"1.2.3.4:80", std::nullopt},
      {"1..3.4", std::nullopt}, {" 1.2.3.4", std::nullopt},       {"-1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(ParseDottedQuad(text), value) << text;
}

// Rows from a fake host: the filters that need no lookup run before it, and
// each PID is named once per collection.
TEST(CollectRowsTest, NarrowFiltersSpareLookupsAndNames) {
  fake::Reset();
  fake::SetProcesses({{42, "web"}, {7, "dns"}});
  testing::QqwryWriter w;
  w.Range(testing::Ip(0, 0, 0, 0), w.DirectRecord(testing::Ip(255, 255, 255, 255), "where", ""));
  const std::string database = w.Finish();
  DbFile db =
      OpenMemoryFile(reinterpret_cast<const unsigned char*>(database.data()), database.size());
  ConnectionSnapshot snapshot{
      true,
      {Record(5, "10.0.0.2:1000", "1.1.1.1:443", 42), Record(5, "10.0.0.2:1001", "1.1.1.2:443", 42),
       Record(5, "10.0.0.2:1002", "2.2.2.2:53", 7), Record(2, "0.0.0.0:80", "0.0.0.0:0", 42)}};

  LocationCache locations;
  locations.db = &db;
  ListFilter filter;
  std::string error;
  ASSERT_TRUE(ParseListFilter({.remotes = {"2.2.2.0/24"}}, filter, error));
  std::vector<ListRow> rows = CollectRows(snapshot, filter, false, locations);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells,
            (Cells{"dns", "10.0.0.2:1002", "2.2.2.2:53", "where", StateTextOf(5), "7"}));
  EXPECT_EQ(locations.byAddress.size(), 1u);
  EXPECT_EQ(fake::ListProcessesCalls(), 1);

  ASSERT_TRUE(ParseListFilter({.processes = {"WEB"}}, filter, error));
  rows = CollectRows(snapshot, filter, false, locations);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(fake::ListProcessesCalls(), 3);  // both PIDs named, each once
  rows = CollectRows(snapshot, filter, true, locations);
  EXPECT_EQ(rows.size(), 3u);  // --all: the listening socket too
  EXPECT_EQ(locations.byAddress.size(), 4u);
}

TEST(CsvTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::map<std::string, std::string> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"中国 北京", "中国 北京"},
      {"back\\slash", "back\\slash"},
      {"a;b", "\"a;b\""},
      {"=1+2", "'=1+2"},
      {"-", "'-"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"@x,y", "\"'@x,y\""},
  };
  for (const auto& [field, written] : cases) {
    std::string out;
    AppendCsvField(out, field);
    EXPECT_EQ(out, written) << field;
  }
  ListRow row{{"a,b", "1.2.3.4:5", "6.7.8.9:10", "\"q\"", StateTextOf(5), "3"}, 3};
  std::string csv;
  AppendCsv(csv, {row});
  EXPECT_EQ(csv,
            "进程,本地IP_端口,远程IP_端口,远程服务器,状态,PID\r\n"
            "\"a,b\",1.2.3.4:5,6.7.8.9:10,\"\"\"q\"\"\",已建立,3\r\n");
}

// A process name or location that a spreadsheet would take for a formula is
// text in CSV only; TSV and JSON carry it as it is. Each row's process name
// and location are the case's text (GBK).
TEST(CsvTest, CellsThatSpreadsheetsEvaluateBecomeText) {
  const struct {
    std::string gbk;
    std::string shown;  // as TSV writes it
    std::string csv;
  } cases[] = {
      {"=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+2", "+1+2", "'+1+2"},
      {"-2+3", "-2+3", "'-2+3"},
      {"@SUM(1,2)", "@SUM(1,2)", "\"'@SUM(1,2)\""},
      {"=\"q\"", "=\"q\"", "\"'=\"\"q\"\"\""},
      {"=\xD6\xD0\xB9\xFA", "=中国", "'=中国"},
      {"\t=1", "\\t=1", "\\t=1"},  // escaped: no TAB leads the cell
      {"\r=1", "\\r=1", "\\r=1"},
      {"a;=1", "a;=1", "\"a;=1\""},
      {"\xD6\xD0\xB9\xFA \xB1\xB1\xBE\xA9", "中国 北京", "中国 北京"},
      {"a-b=c+d@e", "a-b=c+d@e", "a-b=c+d@e"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const ListRow row{{c.gbk, "1.2.3.4:5", "6.7.8.9:10", c.gbk, StateTextOf(5), "3"}, 3};
    std::string csv;
    AppendCsv(csv, {row});
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
              c.csv + ",1.2.3.4:5,6.7.8.9:10," + c.csv + ",已建立,3\r\n")
        << c.shown;
    std::string tsv;
    AppendTsv(tsv, {row}, false);
    EXPECT_EQ(tsv.substr(tsv.find('\n') + 1),
              c.shown + "\t1.2.3.4:5\t6.7.8.9:10\t" + c.shown + "\t已建立\t3\n")
        << c.shown;
    const auto json = nlohmann::ordered_json::parse(JsonText(RowJson(row)));
    EXPECT_EQ(json["process"], c.shown.starts_with("\\") ? c.gbk : c.shown) << c.shown;
    EXPECT_EQ(json["location"], json["process"]) << c.shown;
  }
}

ListRow Row(std::string local, std::string remote, std::int32_t pid, std::int32_t state = 5) {
  return {{"p", std::move(local), std::move(remote), "", StateTextOf(state), std::to_string(pid)},
          pid};
}

TEST(WatchTest, DiffKeysOnEndpointsAndPid) {
  const std::vector<ListRow> before = {Row("a:1", "b:2", 1), Row("a:3", "b:4", 1),
                                       Row("a:5", "b:6", 1)};
  const std::vector<ListRow> after = {Row("a:7", "b:8", 1), Row("a:1", "b:2", 1, 11),
                                      Row("a:3", "b:4", 2), Row("a:5", "b:6", 1)};
  const auto changes = DiffRows(before, after);
  std::vector<std::pair<Change, std::string>> seen;
  for (const auto& change : changes)
    seen.emplace_back(change.kind, change.row.cells[1] + "/" + change.row.cells[5]);
  const std::vector<std::pair<Change, std::string>> expected = {
      {Change::kAdded, "a:7/1"},
      {Change::kChanged, "a:1/1"},
      {Change::kAdded, "a:3/2"},  // another PID: another connection
      {Change::kRemoved, "a:3/1"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(changes[1].row.cells[4], StateTextOf(11));  // the new state
  EXPECT_EQ(DiffRows({}, before).size(), 3u);           // the first snapshot: all added
}

TEST(WatchTest, EventsAreJsonLinesWithTheRowKeys) {
  using namespace std::chrono;
  const auto when = sys_days{2026y / 12 / 12} + 16h + 34min + 27s + 123ms;
  EXPECT_EQ(EventTime(when), "2026-12-12T16:34:27.123Z");
  EXPECT_EQ(EventTime(sys_days{1999y / 1 / 2}), "1999-01-02T00:00:00.000Z");
  ListRow row = Row("1.2.3.4:5", "6.7.8.9:10", 3);
  row.cells[0] = "e\x1b[31mvil";
  row.cells[3] = "\xD6\xD0\xB9\xFA";
  std::string out;
  AppendEvents(out, {{Change::kRemoved, row}}, "T");
  EXPECT_EQ(out,
            "{\"time\":\"T\",\"event\":\"removed\",\"process\":\"e\\u001b[31mvil\","
            "\"local\":\"1.2.3.4:5\",\"remote\":\"6.7.8.9:10\",\"location\":\"中国\","
            "\"state\":\"已建立\",\"pid\":3}\n");
}

// The view as a sequence of snapshots: what each frame marks.
TEST(WatchTest, ViewMarksArrivalsAndKeepsDeparturesForThreeSnapshots) {
  const ListRow a = Row("1.1.1.1:1", "2.2.2.2:2", 1), b = Row("1.1.1.1:3", "2.2.2.2:4", 1),
                c = Row("1.1.1.1:5", "2.2.2.2:6", 1);
  const std::vector<std::vector<ListRow>> snapshots = {{a, b}, {a, b, c}, {a, c},
                                                       {a, c}, {a, c},    {a, c}};
  // Per snapshot: the rows marked "+", the rows shown with "-", appeared, went.
  const struct {
    std::string added, gone;
    std::size_t appeared, went;
  } frames[] = {
      {"", "", 0, 0},   {"5", "", 1, 0}, {"5", "3", 0, 1},
      {"5", "3", 0, 0}, {"", "3", 0, 0}, {"", "", 0, 0},
  };
  WatchView view;
  std::vector<ListRow> previous;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    AdvanceView(view, snapshots[i], DiffRows(previous, snapshots[i]));
    previous = snapshots[i];
    std::string added, gone;
    for (const ViewRow& row : view.rows) {
      if (row.age < kMarkedSnapshots)
        added += row.row.cells[1].back();
    }
    for (const ViewRow& row : view.gone)
      gone += row.row.cells[1].back();
    EXPECT_EQ(added, frames[i].added) << "snapshot " << i;
    EXPECT_EQ(gone, frames[i].gone) << "snapshot " << i;
    EXPECT_EQ(view.appeared, frames[i].appeared) << "snapshot " << i;
    EXPECT_EQ(view.went, frames[i].went) << "snapshot " << i;
  }
}

TEST(WatchTest, FramesFitTheTerminal) {
  WatchView view;
  std::vector<ListRow> rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back(Row("10.0.0.1:" + std::to_string(1000 + i), "10.0.0.2:80", i));
  rows[0].cells[0] = "\xC3\xFB\xD7\xD6\xBA\xDC\xB3\xA4\xB5\xC4\xBD\xF8\xB3\xCC";  // a long GBK name
  AdvanceView(view, rows, DiffRows({}, rows));
  const std::string frame = RenderView(view, "12:00:00", {40, 10}, false);
  // Home, then lines that each clear their rest, then the rest of the screen.
  ASSERT_EQ(frame.rfind("\x1b[H", 0), 0u);
  ASSERT_EQ(frame.substr(frame.size() - 3), "\x1b[J");
  std::vector<std::string> lines;
  for (std::size_t at = 3, end; (end = frame.find("\x1b[K\n", at)) != std::string::npos;
       at = end + 4)
    lines.push_back(frame.substr(at, end - at));
  ASSERT_EQ(lines.size(), 9u);  // the last line of the screen stays free
  EXPECT_EQ(lines[0], "12:00:00  30 rows  +0 appeared  -0 went ");
  EXPECT_EQ(lines[1].rfind("  进程", 0), 0u) << lines[1];
  EXPECT_EQ(lines[8], "... 24 more rows");
  for (const std::string& line : lines)
    EXPECT_LE(DisplayWidth(line, false), 40u) << line;
}

TEST(AnnotateTest, AddressesInText) {
  // Every address has a location but 9.9.9.9.
  auto locate = [](std::string_view address) -> std::string {
    return address == "9.9.9.9" ? "" : "L" + std::string(address);
  };
  const std::map<std::string, std::string> cases = {
      {"1.2.3.4", "1.2.3.4 [L1.2.3.4]"},
      {"from 1.2.3.4 to 5.6.7.8", "from 1.2.3.4 [L1.2.3.4] to 5.6.7.8 [L5.6.7.8]"},
      {"to 1.2.3.4.", "to 1.2.3.4 [L1.2.3.4]."},
      {"1.2.3.4:8080 up", "1.2.3.4:8080 [L1.2.3.4] up"},
      {"1.2.3.4:65535", "1.2.3.4:65535 [L1.2.3.4]"},
      {"1.2.3.4:123456", "1.2.3.4 [L1.2.3.4]:123456"},  // no port of six digits
      {"1.2.3.4:", "1.2.3.4 [L1.2.3.4]:"},
      {"1.2.3.4:x", "1.2.3.4 [L1.2.3.4]:x"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"1.2.3.4000", "1.2.3.4000"},
      {"0.1.2.3.4", "0.1.2.3.4"},
      {"11.2.3.4", "11.2.3.4 [L11.2.3.4]"},
      {"v1.2.3.4", "v1.2.3.4 [L1.2.3.4]"},  // letters are no digits
      {"1.2.3.4x", "1.2.3.4 [L1.2.3.4]x"},
      {"a.1.2.3.4", "a.1.2.3.4 [L1.2.3.4]"},
      {"1.2.3.256", "1.2.3.256"},
      {"256.1.2.3", "256.1.2.3"},
      {"1.2.3", "1.2.3"},
      {"1..2.3.4", "1..2.3.4"},
      {"001.002.003.004", "001.002.003.004 [L001.002.003.004]"},
      {"0001.2.3.4", "0001.2.3.4"},
      {"9.9.9.9 and 8.8.8.8", "9.9.9.9 and 8.8.8.8 [L8.8.8.8]"},
      {"[10.0.0.1]:22", "[10.0.0.1 [L10.0.0.1]]:22"},
      {"(1.2.3.4,5.6.7.8)", "(1.2.3.4 [L1.2.3.4],5.6.7.8 [L5.6.7.8])"},
      {"中1.2.3.4文", "中1.2.3.4 [L1.2.3.4]文"},
      {"line 1.2.3.4\n2.3.4.5 next\n", "line 1.2.3.4 [L1.2.3.4]\n2.3.4.5 [L2.3.4.5] next\n"},
      {"1.2.3.4\r\n", "1.2.3.4 [L1.2.3.4]\r\n"},
      {"", ""},
      {"no address here", "no address here"},
  };
  for (const auto& [text, annotated] : cases) {
    std::string out;
    AppendAnnotated(out, text, locate);
    EXPECT_EQ(out, annotated) << text;
  }
}

}  // namespace
}  // namespace ostrand::cli
