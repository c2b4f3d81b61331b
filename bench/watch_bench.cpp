// One snapshot of `ostrand-cli list --watch` (the host's table, filtered rows
// with names and cached locations, the comparison with the previous snapshot
// and its output, as an event stream or as a terminal frame) against one
// `ss -tnp`, in the same run. The connections to list are held by another
// process (see watch_vs_ss.sh); QQWry.dat is read from the current folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "cli/rows.h"
#include "cli/watch.h"
#include "ipdb/db_file.h"
#include "ipdb/lookup.h"

namespace {

using namespace ostrand;
using namespace ostrand::cli;

struct Watch {
  DbFile db = OpenFileForReading(DefaultDatabasePath());
  LocationCache locations;
  ListFilter filter;
  std::vector<ListRow> previous;
  WatchView view;
  Watch() { locations.db = &db; }
};

void BM_WatchSnapshotEvents(benchmark::State& state) {
  Watch watch;
  std::string out;
  std::size_t rows = 0;
  for (auto _ : state) {
    std::vector<ListRow> now =
        CollectRows(TakeConnectionSnapshot(), watch.filter, false, watch.locations);
    out.clear();
    AppendEvents(out, DiffRows(watch.previous, now), "2026-12-12T16:34:27.123Z");
    benchmark::DoNotOptimize(out.data());
    rows = now.size();
    watch.previous = std::move(now);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WatchSnapshotEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatchSnapshotTerminal(benchmark::State& state) {
  Watch watch;
  std::size_t rows = 0;
  for (auto _ : state) {
    std::vector<ListRow> now =
        CollectRows(TakeConnectionSnapshot(), watch.filter, false, watch.locations);
    AdvanceView(watch.view, now, DiffRows(watch.previous, now));
    benchmark::DoNotOptimize(RenderView(watch.view, "16:34:27", {200, 60}, false));
    rows = now.size();
    watch.previous = std::move(now);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WatchSnapshotTerminal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
