// Cost of one location lookup on the real database: opened per call, as the
// window does, through the in-memory file, and through the sorted index that
// the command line makes of it.
// Database: $OSTRAND_DB, or data/QQWry.dat (scripts/get-database).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ipdb/db_file.h"
#include "ipdb/lookup.h"
#include "ipdb/record_reader.h"

namespace {

std::string DatabasePath() {
  const char* env = std::getenv("OSTRAND_DB");
  return env != nullptr ? env : OSTRAND_SOURCE_DIR "/data/QQWry.dat";
}

const std::vector<std::string>& Addresses() {
  static const std::vector<std::string> addresses = [] {
    std::mt19937 random(20240117);
    std::vector<std::string> list;
    for (int i = 0; i < 10000; ++i) {
      const std::uint32_t v = random();
      list.push_back(std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                     std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255));
    }
    return list;
  }();
  return addresses;
}

// The database read whole, and the reader over those bytes.
struct DatabaseInMemory {
  std::string content;
  ostrand::DbFile file;
};

// False, with the run marked skipped, when there is no database to read.
bool LoadDatabase(benchmark::State& state, DatabaseInMemory& db) {
  if (!ostrand::ReadWholeFile(DatabasePath(), db.content)) {
    state.SkipWithError("no database");
    return false;
  }
  db.file = ostrand::OpenMemoryFile(reinterpret_cast<const unsigned char*>(db.content.data()),
                                    db.content.size());
  return true;
}

// The file opened per call, as the window does. Argument 1: through the
// block cache; 0: each read one positional read of just the bytes asked
// for, which shows what the cache saves.
void BM_LookupOpenedPerCall(benchmark::State& state) {
  const std::string path = DatabasePath();
  if (!ostrand::OpenFileForReading(path).IsOpen()) {
    state.SkipWithError(("no database at " + path).c_str());
    return;
  }
  const auto cache = state.range(0) != 0 ? ostrand::BlockCache::kOn : ostrand::BlockCache::kOff;
  std::size_t i = 0;
  for (auto _ : state) {
    std::string address = Addresses()[i++ % Addresses().size()];
    ostrand::DbFile file = ostrand::OpenFileForReading(path, nullptr, cache);
    benchmark::DoNotOptimize(ostrand::LookupLocationIn(file, address));
    ostrand::CloseFile(file);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupOpenedPerCall)->ArgName("cached")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_LookupInMemory(benchmark::State& state) {
  DatabaseInMemory db;
  if (!LoadDatabase(state, db))
    return;
  ostrand::DbFile& file = db.file;
  std::size_t i = 0;
  for (auto _ : state) {
    std::string address = Addresses()[i++ % Addresses().size()];
    benchmark::DoNotOptimize(ostrand::LookupLocationIn(file, address));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupInMemory)->Unit(benchmark::kMicrosecond);

// The command line's long runs: the sorted index of the file in memory, then
// the record's text as LookupLocationIn reads it.
void BM_LookupSortedIndex(benchmark::State& state) {
  DatabaseInMemory db;
  if (!LoadDatabase(state, db))
    return;
  ostrand::DbFile& file = db.file;
  const std::optional<ostrand::SortedIndex> index = ostrand::MakeSortedIndex(file);
  if (!index) {
    state.SkipWithError("no sorted index for this database");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const ostrand::LocationData data =
        ostrand::FindLocationData(*index, Addresses()[i++ % Addresses().size()]);
    benchmark::DoNotOptimize(data.position ? ostrand::ReadLocationRecord(file, *data.position)
                                           : std::string());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupSortedIndex)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
