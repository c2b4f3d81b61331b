/*
 * Tests RefreshConnections against a fake host that holds a sample location database, two named
 * processes and a seven-row TCP table. After each refresh, ListedRows reads the fake list control
 * back, and the result is compared with kExpected. The tests cover which rows are listed and in
 * what order, the cost of each refresh in process lookups and database opens, and that a later
 * refresh replaces every row and undoes a sort. They also check that sort globals are left alone,
 * what a missing database or a failed snapshot leaves in the list, and that the command line's row
 * builder gives the same cells.
 */
#include "connections/refresh.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cli/rows.h"
#include "interaction/context_menu.h"
#include "interaction/sorting.h"
#include "ipdb/lookup.h"
#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_host.h"
#include "platform/text.h"
#include "tests/support/qqwry_writer.h"

namespace ostrand {
namespace {

using Cells = std::array<std::string, ui::kColumnCount>;  // UTF-8, for readable expectations

// A reference to the fake's row builder, so the tables below can call it by a short name.
constexpr auto& Row = fake::Connection;

// Returns the control's rows in their current order, with each cell converted by GbkToUtf8 so that
// expectations can be written as UTF-8 literals.
std::vector<Cells> ListedRows() {
  std::vector<Cells> rows;
  for (const fake::ListRow& row : fake::Controls().rows) {
    Cells cells;
    for (int c = 0; c < ui::kColumnCount; ++c)
      cells[c] = GbkToUtf8(row.cells[c]);
    rows.push_back(cells);
  }
  return rows;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::ResetControls();
    fake::SetFile(DefaultDatabasePath(), testing::SampleDatabase());
    // Pid 200 has no entry here, so its row's process cell comes out empty, as the second row of
    // kExpected shows.
    fake::SetProcesses({{100, "chrome.exe"}, {300, "\xCE\xA2\xD0\xC5.exe"}});  // 微信.exe
    fake::SetTcpTable(0, fake::MakeTcpTable({
                             Row(5, {192, 168, 1, 2}, 50000, {1, 0, 0, 7}, 443, 100),
                             Row(2, {0, 0, 0, 0}, 80, {0, 0, 0, 0}, 0, 4),  // listening
                             Row(5, {127, 0, 0, 1}, 5000, {127, 0, 0, 1}, 6000, 100),
                             Row(8, {10, 0, 0, 5}, 51000, {8, 8, 8, 8}, 53, 200),  // no process
                             Row(2, {10, 0, 0, 5}, 52000, {0, 0, 0, 0}, 0, 100),   // no remote
                             Row(99, {10, 0, 0, 5}, 51001, {9, 1, 2, 3}, 80, 100),
                             Row(5, {10, 0, 0, 5}, 51002, {1, 0, 2, 9}, 8080, 300),
                         }));
  }
};

const std::vector<Cells> kExpected = {
    {"chrome.exe", "192.168.1.2:50000", "1.0.0.7:443", "中国北京 电信", "已建立", "100"},
    {"", "10.0.0.5:51000", "8.8.8.8:53", "美国", "关闭等待", "200"},
    {"chrome.exe", "10.0.0.5:51001", "9.1.2.3:80", "", "未知", "100"},
    {"微信.exe", "10.0.0.5:51002", "1.0.2.9:8080", "美国 谷歌", "已建立", "300"},
};

// Besides the cells, a refresh must leave every item value at 0 and must not sort the list.
TEST_F(RefreshTest, FillsOneRowPerListedConnectionInSnapshotOrder) {
  RefreshConnections();
  EXPECT_EQ(ListedRows(), kExpected);
  for (const fake::ListRow& row : fake::Controls().rows)
    EXPECT_EQ(row.itemValue, 0);
  EXPECT_EQ(fake::Controls().sorts, 0);
}

// Each listed row costs one process-name answer (a fresh list where the host
// has no per-process answer) and one database open; an unlisted row costs
// neither.
TEST_F(RefreshTest, CostsOneNameAndOneDatabaseOpenPerListedRowOnly) {
  for (const bool perProcess : {false, true}) {
    SCOPED_TRACE(perProcess ? "per-process answers" : "process lists");
    fake::SetProcesses({{100, "chrome.exe"}, {300, "\xCE\xA2\xD0\xC5.exe"}}, perProcess);
    fake::ResetControls();
    // The fake's counters keep running across both passes, so costs are measured as differences
    // from these readings.
    const int opens = fake::OpenCalls();
    const int lists = fake::ListProcessesCalls();
    const int names = fake::ProcessNameCalls();
    RefreshConnections();
    const int listed = static_cast<int>(kExpected.size());  // 4 of the 7 rows
    ASSERT_EQ(ListedRows(), kExpected);
    EXPECT_EQ(fake::OpenCalls() - opens, listed);
    if (perProcess) {
      EXPECT_EQ(fake::ProcessNameCalls() - names, listed);
      EXPECT_EQ(fake::ListProcessesCalls() - lists, 0);
    } else {
      EXPECT_EQ(fake::ListProcessesCalls() - lists, listed);
      // With process lists, one list is fetched per listed row, and per-process name calls are
      // held to at most one per row.
      EXPECT_LE(fake::ProcessNameCalls() - names, listed);
    }
  }
}

TEST_F(RefreshTest, SecondRefreshReplacesEveryRowAndRestoresSnapshotOrder) {
  RefreshConnections();
  // Sorting by the process column reorders the rows, so the next refresh has to put back snapshot
  // order rather than keep the sorted one.
  SortByColumn(0);
  fake::Controls().rows.push_back({});  // a row that no refresh made
  RefreshConnections();
  EXPECT_EQ(ListedRows(), kExpected);

  // A one-row table: the refresh must drop all four earlier rows, not append to them.
  fake::SetTcpTable(0, fake::MakeTcpTable({Row(11, {10, 0, 0, 9}, 1, {1, 0, 0, 1}, 2, 100)}));
  RefreshConnections();
  EXPECT_EQ(ListedRows(), (std::vector<Cells>{{"chrome.exe", "10.0.0.9:1", "1.0.0.1:2",
                                               "中国北京 电信", "延时等待", "100"}}));
}

TEST_F(RefreshTest, LeavesSortDirectionAndRememberedNameAlone) {
  sortAscending = true;
  selectedProcessName = "old.exe";
  RefreshConnections();
  EXPECT_TRUE(sortAscending);
  EXPECT_EQ(selectedProcessName, "old.exe");
  // These are globals shared with other tests, so they go back to false and empty; EXPECT failures
  // do not stop the test, so this reset still runs.
  sortAscending = false;
  selectedProcessName.clear();
}

TEST_F(RefreshTest, MissingDatabaseLeavesOnlyTheLocationEmpty) {
  fake::RemoveFile(DefaultDatabasePath());
  RefreshConnections();
  std::vector<Cells> expected = kExpected;
  // Index 3 is the location column, the only one that needs the database.
  for (Cells& row : expected)
    row[3].clear();
  EXPECT_EQ(ListedRows(), expected);
}

TEST_F(RefreshTest, FailedOrUnlistedSnapshotLeavesTheListEmpty) {
  RefreshConnections();
  // A failing host code with an empty block: the four rows from the first refresh must be removed,
  // not kept.
  fake::SetTcpTable(87, {});
  RefreshConnections();
  EXPECT_TRUE(fake::Controls().rows.empty());

  // Two blank rows put in by hand, so the next refresh has something to clear.
  fake::Controls().rows.resize(2);
  // Both rows are unlisted (a listening row and a loopback row), so a successful snapshot that
  // lists nothing must also empty the control.
  fake::SetTcpTable(0, fake::MakeTcpTable({Row(2, {0, 0, 0, 0}, 80, {0, 0, 0, 0}, 0, 4),
                                           Row(5, {127, 0, 0, 1}, 1, {127, 0, 0, 1}, 2, 4)}));
  RefreshConnections();
  EXPECT_TRUE(fake::Controls().rows.empty());
}

// The command line's rows come from the same row function as a refresh:
// the same cells for the same snapshot, with its pids beside them.
TEST_F(RefreshTest, ListRowsAreTheRowsOfARefresh) {
  RefreshConnections();
  // The same default database the refresh used, lent to the cache by raw pointer; it must stay
  // open until CollectRows returns.
  DbFile db = OpenFileForReading(DefaultDatabasePath());
  ASSERT_TRUE(db.IsOpen());
  cli::LocationCache locations;
  locations.db = &db;
  const std::vector<cli::ListRow> listed =
      cli::CollectRows(TakeConnectionSnapshot(), cli::ListFilter{}, false, locations);
  CloseFile(db);
  ASSERT_EQ(listed.size(), fake::Controls().rows.size());
  for (std::size_t r = 0; r < listed.size(); ++r) {
    EXPECT_EQ(listed[r].cells, fake::Controls().rows[r].cells) << "row " << r;
    // The pid column holds the pid printed in decimal.
    EXPECT_EQ(std::to_string(listed[r].pid), listed[r].cells[ui::kColumnPid]);
  }
}

}  // namespace
}  // namespace ostrand
