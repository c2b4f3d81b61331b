// The questions of `ostrand-cli history` over a history file of a million
// connection records that history_size wrote through the recorder's own
// write path: one address, a prefix, one process, and the sums per process
// over the last week of the file. history_speed.sh makes the file and runs
// this.
//
//   history_bench FILE [--benchmark_... options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cli/history_query.h"

namespace {

using namespace ostrand::cli;

std::string gPath;

HistoryFile& File() {
  static HistoryFile file;
  static bool opened = [] {
    std::string error;
    if (!OpenHistory(gPath, file, error))
      std::fprintf(stderr, "history_bench: %s\n", error.c_str());
    return file.db.IsOpen();
  }();
  (void)opened;
  return file;
}

// The file's last sighting, and the remote address of its middle row.
std::int64_t LastSeen() {
  return File().db.QueryNumber("SELECT max(last_seen) FROM connections").value_or(0);
}

std::string MiddleRemote() {
  SqliteStatement s = File().db.Prepare(
      "SELECT remote_address FROM connections WHERE family = 4 AND id >= "
      "(SELECT max(id) / 2 FROM connections) LIMIT 1");
  return s.Step() ? AddressText(s.Blob(0)) : std::string();
}

void Rows(benchmark::State& state, const FilterArguments& given) {
  HistoryFilter filter;
  std::string error;
  if (!ParseListFilter(given, filter.list, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    if (!ForEachHistoryRow(
            File(), filter, [&rows](const HistoryRow&) { ++rows; }, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void RemoteAddress(benchmark::State& state) {
  Rows(state, {.remotes = {MiddleRemote()}});
}
BENCHMARK(RemoteAddress)->Unit(benchmark::kMillisecond);

void RemotePrefix16(benchmark::State& state) {
  const std::string address = MiddleRemote();
  const std::size_t second = address.find('.', address.find('.') + 1);
  Rows(state, {.remotes = {address.substr(0, second) + ".0.0/16"}});
}
BENCHMARK(RemotePrefix16)->Unit(benchmark::kMillisecond);

void Process(benchmark::State& state) {
  Rows(state, {.processes = {"program-7"}});
}
BENCHMARK(Process)->Unit(benchmark::kMillisecond);

void GroupByProcessWeek(benchmark::State& state) {
  HistoryFilter filter;
  filter.since = LastSeen() - 7 * 86400;
  std::vector<HistoryGroup> groups;
  std::string error;
  for (auto _ : state) {
    if (!GroupHistory(File(), filter, GroupKey::kProcess, groups, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  std::int64_t rows = 0;
  for (const HistoryGroup& g : groups)
    rows += g.connections;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["groups"] = static_cast<double>(groups.size());
}
BENCHMARK(GroupByProcessWeek)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: history_bench FILE [--benchmark_... options]\n");
    return 2;
  }
  gPath = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
