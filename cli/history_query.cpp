#include "cli/history_query.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <variant>

#include "cli/history_schema.h"
#include "ipdb/ip_text.h"

namespace ostrand::cli {

namespace {

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement Prepare(sqlite3* db, const std::string& sql, std::string& error) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    error = std::string("the history cannot be read: ") + sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return nullptr;
  }
  return Statement(statement);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::string ColumnBlob(sqlite3_stmt* statement, int column) {
  const void* blob = sqlite3_column_blob(statement, column);
  return blob == nullptr
             ? std::string()
             : std::string(static_cast<const char*>(blob),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::optional<std::int64_t> ColumnNumber(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL)
    return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

// The ids and texts of a small table (processes, locations) whose text
// passes the test: the patterns are matched here, once per name, and the
// connections are then asked by id through their index.
bool MatchingIds(sqlite3* db, const char* sql, const std::function<bool(const std::string&)>& test,
                 std::vector<std::int64_t>& ids, std::string& error) {
  Statement statement = Prepare(db, sql, error);
  if (!statement)
    return false;
  int step = 0;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    if (test(ColumnText(statement.get(), 1)))
      ids.push_back(sqlite3_column_int64(statement.get(), 0));
  }
  if (step != SQLITE_DONE) {
    error = std::string("the history cannot be read: ") + sqlite3_errmsg(db);
    return false;
  }
  return true;
}

std::string NumberList(const std::vector<std::int64_t>& numbers) {
  std::string list;
  for (std::int64_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  return list;
}

// The first and last address of a --remote prefix, as the stored BLOBs
// compare: a prefix is one range of the remote address index.
struct AddressRange {
  std::string first;
  std::string last;
};

std::vector<AddressRange> RemoteRanges(const ListFilter& filter) {
  std::vector<AddressRange> ranges;
  auto bytes = [](std::uint32_t address) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i)
      text[i] = static_cast<char>((address >> (24 - 8 * i)) & 0xFF);
    return text;
  };
  for (const AddressPrefix& prefix : filter.remotes)
    ranges.push_back({bytes(prefix.address & prefix.mask), bytes(prefix.address | ~prefix.mask)});
  return ranges;
}

// The WHERE clause of the filter and the values it binds, in order.
struct Condition {
  std::string sql = " WHERE 1";
  std::vector<std::variant<std::int64_t, std::string>> values;  // a string binds as a BLOB
  bool none = false;  // no connection can pass: no process or location matched
};

bool MakeCondition(sqlite3* db, const HistoryFilter& filter, Condition& condition,
                   std::string& error) {
  const ListFilter& list = filter.list;
  if (filter.since) {
    condition.sql += " AND c.last_seen >= ?";
    condition.values.emplace_back(*filter.since);
  }
  if (filter.until) {
    condition.sql += " AND c.first_seen <= ?";
    condition.values.emplace_back(*filter.until);
  }
  if (list.NeedsName()) {
    std::vector<std::int64_t> ids;
    if (!MatchingIds(
            db, "SELECT id, name FROM processes",
            [&list](const std::string& name) { return MatchesProcessName(list, name); }, ids,
            error))
      return false;
    condition.none = condition.none || ids.empty();
    condition.sql += " AND c.process_id IN (" + NumberList(ids) + ")";
  }
  if (list.NeedsLocation()) {
    std::vector<std::int64_t> ids;
    if (!MatchingIds(
            db, "SELECT id, text FROM locations",
            [&list](const std::string& text) { return MatchesLocation(list, text); }, ids, error))
      return false;
    condition.none = condition.none || ids.empty();
    condition.sql += " AND c.location_id IN (" + NumberList(ids) + ")";
  }
  if (!list.pids.empty())
    condition.sql += " AND c.pid IN (" +
                     NumberList(std::vector<std::int64_t>(list.pids.begin(), list.pids.end())) +
                     ")";
  if (!filter.protocols.empty())
    condition.sql +=
        " AND c.protocol IN (" +
        NumberList(std::vector<std::int64_t>(filter.protocols.begin(), filter.protocols.end())) +
        ")";
  if (!list.states.empty()) {
    std::vector<std::int64_t> named;
    bool other = false;  // index 0: any state outside the twelve
    for (int state : list.states) {
      if (state == 0)
        other = true;
      else
        named.push_back(state);
    }
    condition.sql += " AND (c.state IN (" + NumberList(named) + ")";
    if (other)
      condition.sql += " OR c.state NOT BETWEEN 1 AND 12";
    condition.sql += ")";
  }
  if (!list.ports.empty()) {
    const std::string ports =
        NumberList(std::vector<std::int64_t>(list.ports.begin(), list.ports.end()));
    condition.sql += " AND (c.local_port IN (" + ports + ") OR c.remote_port IN (" + ports + "))";
  }
  const std::vector<AddressRange> ranges = RemoteRanges(list);
  if (!ranges.empty()) {
    condition.sql += " AND (";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The length as well: a longer address whose first bytes fall inside
      // the range is of the other family.
      condition.sql += std::string(i > 0 ? " OR " : "") +
                       "(c.remote_address BETWEEN ? AND ? AND length(c.remote_address) = " +
                       std::to_string(ranges[i].first.size()) + ")";
      condition.values.emplace_back(ranges[i].first);
      condition.values.emplace_back(ranges[i].last);
    }
    condition.sql += ")";
  }
  return true;
}

bool Bind(sqlite3_stmt* statement, const Condition& condition) {
  int index = 1;
  for (const auto& value : condition.values) {
    int result = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value))
      result = sqlite3_bind_int64(statement, index, *number);
    else {
      const std::string& blob = std::get<std::string>(value);
      result = sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.size()),
                                 SQLITE_TRANSIENT);
    }
    if (result != SQLITE_OK)
      return false;
    ++index;
  }
  return true;
}

bool StepFailed(sqlite3* db, int step, std::string& error) {
  if (step == SQLITE_DONE)
    return false;
  error = std::string("the history cannot be read: ") + sqlite3_errmsg(db);
  return true;
}

}  // namespace

bool OpenHistory(const std::string& path, HistoryFile& file, std::string& error) {
  const std::string named = "\"" + path + "\"";
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) {
    error = errno == ENOENT || path.empty()
                ? "no history at " + named + ": nothing has been recorded there yet " +
                      "(ostrand-cli record writes it)"
                : "cannot read the history " + named + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    error = named + " is a folder, not a history file";
    return false;
  }
  // SQLite would report a file it may not read only at the first question, and
  // vaguely; the system names the reason.
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) {
    error = "cannot read the history " + named + ": " + std::strerror(errno);
    return false;
  }
  ::close(probe);
  // A relative path that begins "file:" would be taken for a URI where
  // SQLite reads URIs by default.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  file.db.reset(db);
  if (opened != SQLITE_OK) {
    error = "cannot read the history " + named + ": " +
            (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return false;
  }
  // The recorder may be writing; wait for it rather than fail.
  sqlite3_busy_timeout(db, 5000);
  std::string problem;
  Statement version = Prepare(db, "PRAGMA user_version", problem);
  if (!version || sqlite3_step(version.get()) != SQLITE_ROW) {
    error = "cannot read the history " + named + ": " + sqlite3_errmsg(db);
    return false;
  }
  const std::int64_t found = sqlite3_column_int64(version.get(), 0);
  if (found == kHistorySchemaVersion)
    return true;
  if (found == 0)
    error = named + " is not a history of ostrand-cli record (an SQLite file without its version)";
  else if (found > kHistorySchemaVersion)
    error = named + " is a history of version " + std::to_string(found) +
            ", written by a newer ostrand-cli; this one reads version " +
            std::to_string(kHistorySchemaVersion);
  else
    error = named + " is of a history version unknown here (" + std::to_string(found) +
            "); this ostrand-cli reads version " + std::to_string(kHistorySchemaVersion);
  return false;
}

bool ParseProtocols(const std::vector<std::string>& given, std::vector<int>& protocols,
                    std::string& error) {
  protocols.clear();
  for (const std::string& text : given) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (lower == "tcp")
      protocols.push_back(6);
    else if (lower == "udp")
      protocols.push_back(17);
    else {
      error = "--protocol \"" + text + "\": a protocol is tcp or udp";
      return false;
    }
  }
  return true;
}

bool ForEachHistoryRow(HistoryFile& file, const HistoryFilter& filter,
                       const std::function<void(const HistoryRow&)>& each, std::string& error) {
  sqlite3* db = file.db.get();
  Condition condition;
  if (!MakeCondition(db, filter, condition, error))
    return false;
  if (condition.none)
    return true;
  // In the order recorded, which is the order first seen: the rows come out
  // as they are read, whatever their number.
  const std::string sql =
      "SELECT c.first_seen, c.last_seen, c.family, c.protocol, c.local_address, c.local_port,"
      " c.remote_address, c.remote_port, c.pid, p.name, l.text, c.state, c.bytes_sent,"
      " c.bytes_received, c.closed FROM connections c"
      " LEFT JOIN processes p ON p.id = c.process_id"
      " LEFT JOIN locations l ON l.id = c.location_id" +
      condition.sql + " ORDER BY c.id";
  Statement statement = Prepare(db, sql, error);
  if (!statement || !Bind(statement.get(), condition))
    return false;
  sqlite3_stmt* s = statement.get();
  int step = 0;
  HistoryRow row;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    row.firstSeen = sqlite3_column_int64(s, 0);
    row.lastSeen = sqlite3_column_int64(s, 1);
    row.family = sqlite3_column_int(s, 2);
    row.protocol = sqlite3_column_int(s, 3);
    row.localAddress = ColumnBlob(s, 4);
    row.localPort = sqlite3_column_int(s, 5);
    row.remoteAddress = ColumnBlob(s, 6);
    row.remotePort = sqlite3_column_int(s, 7);
    row.pid = ColumnNumber(s, 8);
    row.process = ColumnText(s, 9);
    row.location = ColumnText(s, 10);
    const auto state = ColumnNumber(s, 11);
    row.state = state ? std::optional<int>(static_cast<int>(*state)) : std::nullopt;
    row.bytesSent = ColumnNumber(s, 12);
    row.bytesReceived = ColumnNumber(s, 13);
    row.closed = sqlite3_column_int(s, 14) != 0;
    each(row);
  }
  return !StepFailed(db, step, error);
}

std::optional<GroupKey> ParseGroupKey(const std::string& text) {
  for (GroupKey key : {GroupKey::kProcess, GroupKey::kRemote, GroupKey::kLocation, GroupKey::kPort})
    if (text == GroupKeyName(key))
      return key;
  return std::nullopt;
}

const char* GroupKeyName(GroupKey key) {
  switch (key) {
    case GroupKey::kProcess:
      return "process";
    case GroupKey::kRemote:
      return "remote";
    case GroupKey::kLocation:
      return "location";
    case GroupKey::kPort:
      return "port";
  }
  return "";
}

bool GroupHistory(HistoryFile& file, const HistoryFilter& filter, GroupKey key,
                  std::vector<HistoryGroup>& groups, std::string& error) {
  groups.clear();
  sqlite3* db = file.db.get();
  Condition condition;
  if (!MakeCondition(db, filter, condition, error))
    return false;
  if (condition.none)
    return true;
  // Grouped by the stored ids and numbers, which the index holds; the few
  // names are read once afterwards.
  const char* column = key == GroupKey::kProcess    ? "c.process_id"
                       : key == GroupKey::kLocation ? "c.location_id"
                       : key == GroupKey::kRemote   ? "c.remote_address"
                                                    : "c.remote_port";
  const std::string sql = std::string("SELECT ") + column +
                          ", COUNT(*), SUM(c.bytes_sent), SUM(c.bytes_received)"
                          " FROM connections c" +
                          condition.sql + " GROUP BY +" + column;
  Statement statement = Prepare(db, sql, error);
  if (!statement || !Bind(statement.get(), condition))
    return false;
  std::unordered_map<std::int64_t, std::string> names;
  if (key == GroupKey::kProcess || key == GroupKey::kLocation) {
    Statement all = Prepare(db,
                            key == GroupKey::kProcess ? "SELECT id, name FROM processes"
                                                      : "SELECT id, text FROM locations",
                            error);
    if (!all)
      return false;
    int step = 0;
    while ((step = sqlite3_step(all.get())) == SQLITE_ROW)
      names[sqlite3_column_int64(all.get(), 0)] = ColumnText(all.get(), 1);
    if (StepFailed(db, step, error))
      return false;
  }
  // What equal sums are ordered by: the text, addresses in address order
  // (IPv4 first), ports by number.
  std::vector<std::pair<std::string, HistoryGroup>> keyed;
  sqlite3_stmt* s = statement.get();
  int step = 0;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    HistoryGroup group;
    std::string order;
    if (key == GroupKey::kRemote) {
      const std::string address = ColumnBlob(s, 0);
      group.key = AddressText(address);
      order = static_cast<char>(address.size()) + address;
    } else if (key == GroupKey::kPort) {
      group.key = std::to_string(sqlite3_column_int(s, 0));
      order = std::string(8 - std::min<std::size_t>(8, group.key.size()), '0') + group.key;
    } else {
      const auto id = ColumnNumber(s, 0);
      if (id) {
        const auto found = names.find(*id);
        group.key = found != names.end() ? found->second : std::string();
      }
      order = group.key;
    }
    group.connections = sqlite3_column_int64(s, 1);
    group.bytesSent = sqlite3_column_int64(s, 2);
    group.bytesReceived = sqlite3_column_int64(s, 3);
    keyed.emplace_back(std::move(order), std::move(group));
  }
  if (StepFailed(db, step, error))
    return false;
  auto total = [](const HistoryGroup& g) {
    // Saturating: two sums near the largest count must not wrap to negative.
    return g.bytesSent > INT64_MAX - g.bytesReceived ? INT64_MAX : g.bytesSent + g.bytesReceived;
  };
  std::sort(keyed.begin(), keyed.end(), [&total](const auto& a, const auto& b) {
    const std::int64_t ta = total(a.second), tb = total(b.second);
    return ta != tb ? ta > tb : a.first < b.first;
  });
  groups.reserve(keyed.size());
  for (auto& entry : keyed)
    groups.push_back(std::move(entry.second));
  return true;
}

std::string AddressText(const std::string& address) {
  Ipv6Bytes bytes{};
  if (address.size() == 4) {
    std::string text;
    for (int i = 0; i < 4; ++i)
      text += (i > 0 ? "." : "") + std::to_string(static_cast<unsigned char>(address[i]));
    return text;
  }
  if (address.size() != 16)
    return {};
  std::copy(address.begin(), address.end(), bytes.begin());
  return FormatIpv6(bytes);
}

std::string EndpointText(const std::string& address, int port) {
  if (address.size() != 4 && address.size() != 16)
    return {};
  Ipv6Bytes bytes{};
  std::copy(address.begin(), address.end(), bytes.begin());
  return FormatEndpointText(address.size() == 16, bytes, static_cast<std::uint16_t>(port));
}

}  // namespace ostrand::cli
