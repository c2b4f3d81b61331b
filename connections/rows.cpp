#include "connections/rows.h"

#include <unordered_map>
#include <utility>

#include "ipdb/lookup.h"
#include "platform/host.h"

namespace ostrand {

ConnectionRow MakeConnectionRow(const ConnectionRecord& record, std::string processName,
                                std::string location) {
  ConnectionRow row;
  row[ui::kColumnProcess] = std::move(processName);
  row[ui::kColumnLocal] = record.localEndpoint;
  row[ui::kColumnRemote] = record.remoteEndpoint;
  row[ui::kColumnLocation] = std::move(location);
  row[ui::kColumnState] = record.stateText;
  row[ui::kColumnPid] = std::to_string(record.pid);
  return row;
}

ConnectionRows CollectConnectionRows(const ConnectionSnapshot& snapshot, DbFile& db, bool all) {
  std::unordered_map<std::int32_t, std::string> names;
  bool namesTaken = false;
  std::unordered_map<std::string, std::string> locations;
  ConnectionRows result;
  result.rows.reserve(snapshot.records.size());
  for (const ConnectionRecord& record : snapshot.records) {
    if (!all && !IsListedConnection(record))
      continue;
    if (!namesTaken) {
      for (ProcessEntry& entry : ListProcesses())
        names.emplace(entry.pid, std::move(entry.name));
      namesTaken = true;
    }
    std::string name;
    if (const auto found = names.find(record.pid); found != names.end())
      name = found->second;
    std::string location;
    if (db.IsOpen()) {
      // The lookup reads only the address before the colon.
      std::string address = record.remoteEndpoint;
      const std::string key = address.substr(0, address.find(':'));
      auto cached = locations.find(key);
      if (cached == locations.end())
        cached = locations.emplace(key, LookupLocationIn(db, address)).first;
      location = cached->second;
    }
    result.rows.push_back(MakeConnectionRow(record, std::move(name), std::move(location)));
    result.pids.push_back(record.pid);
  }
  return result;
}

}  // namespace ostrand
