// RefreshConnections into the real Qt list over the real host and the real
// database, against `ss -tnp` on the same machine in the same run. The
// connections to list come from hold_connections (see refresh_vs_ss.sh); run the measurement in the
// folder that holds QQWry.dat, as the window is run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/main_window.h"
#include "connections/refresh.h"
#include "connections/snapshot.h"
#include "ipdb/lookup.h"
#include "platform/controls.h"

namespace {

// The program's window, made in main() after the application and destroyed
// before it.
std::unique_ptr<QWidget> window;

void BM_RefreshIntoQtList(benchmark::State& state) {
  if (!window) {
    state.SkipWithError("MainWindow could not be built");
    return;
  }
  for (auto _ : state) {
    ostrand::RefreshConnections();
    QCoreApplication::processEvents();  // the list repaints its visible rows
  }
  state.counters["rows"] = ostrand::ui::RowCount();
}
BENCHMARK(BM_RefreshIntoQtList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pieces of one refresh, each over the same listed connections, to show
// where its time goes.
std::vector<ostrand::ConnectionRecord> ListedRecords() {
  std::vector<ostrand::ConnectionRecord> listed;
  for (ostrand::ConnectionRecord& record : ostrand::TakeConnectionSnapshot().records) {
    if (ostrand::IsListedConnection(record))
      listed.push_back(std::move(record));
  }
  return listed;
}

void BM_PieceSnapshot(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(ostrand::TakeConnectionSnapshot());
}
BENCHMARK(BM_PieceSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PieceProcessNames(benchmark::State& state) {
  const auto listed = ListedRecords();
  for (auto _ : state) {
    for (const auto& record : listed)
      benchmark::DoNotOptimize(ostrand::ProcessNameOf(record.pid));
  }
  state.counters["rows"] = static_cast<double>(listed.size());
}
BENCHMARK(BM_PieceProcessNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PieceLocations(benchmark::State& state) {
  const auto listed = ListedRecords();
  for (auto _ : state) {
    for (const auto& record : listed) {
      std::string address = record.remoteEndpoint;
      benchmark::DoNotOptimize(ostrand::LookupLocation(address));
    }
  }
  state.counters["rows"] = static_cast<double>(listed.size());
}
BENCHMARK(BM_PieceLocations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PieceQtList(benchmark::State& state) {
  struct Row {
    std::string cells[ostrand::ui::kColumnCount];
  };
  std::vector<Row> rows;
  for (const auto& record : ListedRecords()) {
    std::string address = record.remoteEndpoint;
    rows.push_back(
        {{ostrand::ProcessNameOf(record.pid), record.localEndpoint, record.remoteEndpoint,
          ostrand::LookupLocation(address), record.stateText, std::to_string(record.pid)}});
  }
  for (auto _ : state) {
    ostrand::ui::DeleteAllRows();
    for (const Row& row : rows) {
      const int at = ostrand::ui::InsertRowAtEnd(row.cells[0]);
      for (int column = 1; column < ostrand::ui::kColumnCount; ++column)
        ostrand::ui::SetCellText(at, column, row.cells[column]);
    }
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_PieceQtList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  window = ostrand::qt::BuildMainWindow();
  if (window) {
    window->show();
    QCoreApplication::processEvents();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window.reset();
  return 0;
}
