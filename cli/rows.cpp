#include "cli/rows.h"

#include "ipdb/lookup.h"
#include "platform/text.h"

namespace ostrand::cli {

const LocationCache::Entry& LocationCache::Find(const std::string& remoteEndpoint) {
  // The lookup reads only the address before the colon.
  const std::string key = remoteEndpoint.substr(0, remoteEndpoint.find(':'));
  auto found = byAddress.find(key);
  if (found == byAddress.end()) {
    Entry entry;
    if (db != nullptr && db->IsOpen()) {
      entry.gbk = LookupLocationIn(*db, key);
      entry.utf8 = GbkToUtf8(entry.gbk);
    }
    found = byAddress.emplace(key, std::move(entry)).first;
  }
  return found->second;
}

std::vector<ListRow> CollectRows(const ConnectionSnapshot& snapshot, const ListFilter& filter,
                                 bool all, LocationCache& locations) {
  struct Name {
    std::string gbk;
    bool matches = true;
  };
  std::unordered_map<std::int32_t, Name> names;
  std::vector<ListRow> rows;
  rows.reserve(snapshot.records.size());
  for (const ConnectionRecord& record : snapshot.records) {
    if ((!all && !IsListedConnection(record)) || !MatchesRecord(filter, record))
      continue;
    auto name = names.find(record.pid);
    if (name == names.end()) {
      Name entry{ProcessNameOf(record.pid)};
      entry.matches = MatchesProcessName(filter, GbkToUtf8(entry.gbk));
      name = names.emplace(record.pid, std::move(entry)).first;
    }
    if (!name->second.matches)
      continue;
    const LocationCache::Entry& location = locations.Find(record.remoteEndpoint);
    if (!MatchesLocation(filter, location.utf8))
      continue;
    rows.push_back({MakeConnectionRow(record, name->second.gbk, location.gbk), record.pid});
  }
  return rows;
}

}  // namespace ostrand::cli
