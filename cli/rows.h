// The rows of `ostrand-cli list`: one snapshot's records, filtered, with
// process names and locations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/filters.h"
#include "connections/rows.h"
#include "connections/snapshot.h"
#include "ipdb/db_file.h"

namespace ostrand::cli {

constexpr int kColumns = ui::kColumnCount;

struct ListRow {
  ConnectionRow cells;  // GBK, as the window holds them
  std::int32_t pid = 0;
};

// Locations by address, kept for as long as the caller keeps this: a whole
// watch looks each address up once.
struct LocationCache {
  struct Entry {
    std::string gbk;
    std::string utf8;
  };
  DbFile* db = nullptr;  // none open: every location is empty
  std::unordered_map<std::string, Entry> byAddress;
  const Entry& Find(const std::string& remoteEndpoint);
};

// The listed records of the snapshot (every record when `all`) that pass the
// filter, in snapshot order. Each PID is named once per call; locations come
// from the cache, and only for records that the cheaper tests let through.
std::vector<ListRow> CollectRows(const ConnectionSnapshot& snapshot, const ListFilter& filter,
                                 bool all, LocationCache& locations);

}  // namespace ostrand::cli
