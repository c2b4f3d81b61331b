#include "cli/history_query.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <variant>

#include "cli/history_schema.h"
#include "cli/rows.h"
#include "ipdb/ip_text.h"

namespace ostrand::cli {

namespace {

constexpr char kUnreadable[] = "the history cannot be read: ";

// Whether a statement failed, to be prepared or at a step; the message then.
bool Failed(SqliteDatabase& db, const SqliteStatement& statement, std::string& error) {
  if (statement.ok() && !statement.Failed())
    return false;
  error = kUnreadable + db.error();
  return true;
}

// The ids and texts of a small table (processes, locations) whose text
// passes the test: the patterns are matched here, once per name, and the
// connections are then asked by id.
bool MatchingIds(SqliteDatabase& db, const char* sql,
                 const std::function<bool(const std::string&)>& test,
                 std::vector<std::int64_t>& ids, std::string& error) {
  SqliteStatement statement = db.Prepare(sql);
  while (statement.Step()) {
    if (test(statement.Text(1)))
      ids.push_back(statement.Number(0));
  }
  return !Failed(db, statement, error);
}

std::string NumberList(const std::vector<std::int64_t>& numbers) {
  std::string list;
  for (std::int64_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  return list;
}

// The first and last address of a --remote prefix, as the stored BLOBs
// compare: a prefix is one range of the remote address index. A prefix is
// 128 bits wide with IPv4 as its IPv4-mapped block (filters.h), so it may
// stand for 16-byte addresses, 4-byte ones, or both (::/0).
struct AddressRange {
  std::string first;
  std::string last;
};

std::vector<AddressRange> RemoteRanges(const ListFilter& filter) {
  // The first 12 bytes of an IPv4-mapped address; the rest zero.
  static constexpr Ipv6Bytes kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::vector<AddressRange> ranges;
  for (const AddressPrefix& prefix : filter.remotes) {
    // The block's last address: every bit past the prefix set.
    Ipv6Bytes last = prefix.address;
    for (int bit = prefix.length; bit < 128; ++bit)
      last[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80u >> (bit % 8));
    auto text = [](const Ipv6Bytes& bytes, std::size_t from) {
      return std::string(reinterpret_cast<const char*>(bytes.data()) + from, 16 - from);
    };
    ranges.push_back({text(prefix.address, 0), text(last, 0)});
    // The IPv4 addresses it holds, stored in 4 bytes: the block may lie
    // inside the mapped block, hold all of it, or miss it.
    if (prefix.length >= 96 &&
        std::equal(kMapped.begin(), kMapped.begin() + 12, prefix.address.begin()))
      ranges.push_back({text(prefix.address, 12), text(last, 12)});
    else if (prefix.length < 96 && prefix.Contains(kMapped))
      ranges.push_back({std::string(4, '\0'), std::string(4, '\xFF')});
  }
  return ranges;
}

// The WHERE clause of the filter and the values it binds, in order.
struct Condition {
  std::string sql = " WHERE 1";
  std::vector<std::variant<std::int64_t, std::string>> values;  // a string binds as a BLOB
  bool none = false;  // no connection can pass: no process or location matched
};

bool MakeCondition(SqliteDatabase& db, const HistoryFilter& filter, Condition& condition,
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
  if (!filter.families.empty())
    condition.sql +=
        " AND c.family IN (" +
        NumberList(std::vector<std::int64_t>(filter.families.begin(), filter.families.end())) + ")";
  if (!filter.protocols.empty())
    condition.sql +=
        " AND c.protocol IN (" +
        NumberList(std::vector<std::int64_t>(filter.protocols.begin(), filter.protocols.end())) +
        ")";
  // `--state any` lets every state through, and UDP's none.
  if (!list.states.empty() &&
      std::find(list.states.begin(), list.states.end(), kAnyState) == list.states.end()) {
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

void Bind(SqliteStatement& statement, const Condition& condition) {
  if (!statement.ok())
    return;
  int index = 1;
  for (const auto& value : condition.values) {
    if (const auto* number = std::get_if<std::int64_t>(&value))
      statement.Bind(index, *number);
    else
      statement.BindBlob(index, std::get<std::string>(value).data(),
                         std::get<std::string>(value).size());
    ++index;
  }
}

// `select`, the filter's WHERE clause and `tail`, prepared and bound in
// `statement`; `none` when no connection can pass (nothing is prepared then).
// False with the message when the file fails.
bool PrepareFiltered(SqliteDatabase& db, const HistoryFilter& filter, const std::string& select,
                     const char* tail, SqliteStatement& statement, bool& none, std::string& error) {
  Condition condition;
  if (!MakeCondition(db, filter, condition, error))
    return false;
  none = condition.none;
  if (none)
    return true;
  statement = db.Prepare(select + condition.sql + tail);
  Bind(statement, condition);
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
  // The file itself, wherever a symbolic link points: the wrapper refuses
  // links, which matters to the recorder's writes and not to these reads.
  char* resolved = ::realpath(path.c_str(), nullptr);
  const std::string target = resolved != nullptr ? resolved : path;
  std::free(resolved);
  if (!file.db.Open(target, true, false)) {
    error = "cannot read the history " + named + ": " + file.db.error();
    return false;
  }
  const std::optional<std::int64_t> version = file.db.QueryNumber("PRAGMA user_version");
  if (!version) {
    error = "cannot read the history " + named + ": " + file.db.error();
    return false;
  }
  const std::int64_t found = *version;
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

std::vector<int> FamilyNumbers(const std::string& word) {
  if (word == FamilyWord(SocketFamily::kIpv4))
    return {4};
  if (word == FamilyWord(SocketFamily::kIpv6))
    return {6};
  return {};
}

std::vector<int> ProtocolNumbers(const std::string& word) {
  if (word == ProtocolWord(SocketProtocol::kTcp))
    return {6};
  if (word == ProtocolWord(SocketProtocol::kUdp))
    return {17};
  return {};
}

bool ForEachHistoryRow(HistoryFile& file, const HistoryFilter& filter,
                       const std::function<void(const HistoryRow&)>& each, std::string& error) {
  SqliteDatabase& db = file.db;
  // In the order recorded, which is the order first seen: the rows come out
  // as they are read, whatever their number.
  SqliteStatement s;
  bool none = false;
  if (!PrepareFiltered(db, filter,
                       "SELECT c.first_seen, c.last_seen, c.family, c.protocol, c.local_address,"
                       " c.local_port, c.remote_address, c.remote_port, c.pid, p.name, l.text,"
                       " c.state, c.bytes_sent, c.bytes_received, c.closed FROM connections c"
                       " LEFT JOIN processes p ON p.id = c.process_id"
                       " LEFT JOIN locations l ON l.id = c.location_id",
                       " ORDER BY c.id", s, none, error))
    return false;
  if (none)
    return true;
  auto number = [&s](int column) {
    return s.IsNull(column) ? std::nullopt : std::optional<std::int64_t>(s.Number(column));
  };
  HistoryRow row;
  while (s.Step()) {
    row.firstSeen = s.Number(0);
    row.lastSeen = s.Number(1);
    row.family = static_cast<int>(s.Number(2));
    row.protocol = static_cast<int>(s.Number(3));
    row.localAddress = s.Blob(4);
    row.localPort = static_cast<int>(s.Number(5));
    row.remoteAddress = s.Blob(6);
    row.remotePort = static_cast<int>(s.Number(7));
    row.pid = number(8);
    row.process = s.Text(9);
    row.location = s.Text(10);
    const auto state = number(11);
    row.state = state ? std::optional<int>(static_cast<int>(*state)) : std::nullopt;
    row.bytesSent = number(12);
    row.bytesReceived = number(13);
    row.closed = s.Number(14) != 0;
    each(row);
  }
  return !Failed(db, s, error);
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
  SqliteDatabase& db = file.db;
  // Summed here in a hash table as the rows stream past, by the stored id,
  // number or address: SQLite's GROUP BY sorts every row into a temporary
  // tree first, which costs several times the reading (0.7 s against 0.15 s
  // for a million rows). The few names are read once afterwards.
  const char* column = key == GroupKey::kProcess    ? "c.process_id"
                       : key == GroupKey::kLocation ? "c.location_id"
                       : key == GroupKey::kRemote   ? "c.remote_address"
                                                    : "c.remote_port";
  SqliteStatement s;
  bool none = false;
  if (!PrepareFiltered(
          db, filter,
          std::string("SELECT ") + column + ", c.bytes_sent, c.bytes_received FROM connections c",
          "", s, none, error))
    return false;
  if (none)
    return true;
  auto add = [](std::int64_t& sum, std::int64_t value) {
    // Saturating, whatever a damaged file holds.
    if (value > 0)
      sum = sum > INT64_MAX - value ? INT64_MAX : sum + value;
  };
  struct Sums {
    std::int64_t connections = 0;
    std::int64_t sent = 0;
    std::int64_t received = 0;
  };
  std::unordered_map<std::string, Sums> sums;
  std::string stored;
  while (s.Step()) {
    if (key == GroupKey::kRemote) {
      stored = s.Blob(0);
    } else {
      // A null id (no process, no location) apart from every number.
      const std::int64_t number = s.Number(0);
      stored.assign(1, s.IsNull(0) ? '\0' : '\1');
      stored.append(reinterpret_cast<const char*>(&number), sizeof number);
    }
    Sums& sum = sums[stored];
    ++sum.connections;
    add(sum.sent, s.Number(1));
    add(sum.received, s.Number(2));
  }
  if (Failed(db, s, error))
    return false;
  std::unordered_map<std::int64_t, std::string> names;
  if (key == GroupKey::kProcess || key == GroupKey::kLocation) {
    SqliteStatement all = db.Prepare(key == GroupKey::kProcess ? "SELECT id, name FROM processes"
                                                               : "SELECT id, text FROM locations");
    while (all.Step())
      names[all.Number(0)] = all.Text(1);
    if (Failed(db, all, error))
      return false;
  }
  auto number = [](const std::string& bytes) {
    std::int64_t value = 0;
    std::memcpy(&value, bytes.data() + 1, sizeof value);
    return value;
  };
  const std::string unnamed;
  auto name = [&](const std::string& bytes) -> const std::string& {
    const auto found = bytes[0] != '\0' ? names.find(number(bytes)) : names.end();
    return found != names.end() ? found->second : unnamed;
  };
  std::vector<std::pair<std::string, Sums>> sorted(std::make_move_iterator(sums.begin()),
                                                   std::make_move_iterator(sums.end()));
  sums = {};
  auto total = [](const Sums& g) {
    return g.sent > INT64_MAX - g.received ? INT64_MAX : g.sent + g.received;
  };
  // Equal sums in the order of their keys: the text, addresses in address
  // order (IPv4 first), ports by number.
  std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    const std::int64_t ta = total(a.second), tb = total(b.second);
    if (ta != tb)
      return ta > tb;
    if (key == GroupKey::kRemote)
      return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    if (key == GroupKey::kPort)
      return number(a.first) < number(b.first);
    return name(a.first) < name(b.first);
  });
  groups.reserve(sorted.size());
  for (const auto& [bytes, sum] : sorted) {
    HistoryGroup group;
    group.key = key == GroupKey::kRemote ? AddressText(bytes)
                : key == GroupKey::kPort ? std::to_string(number(bytes))
                                         : name(bytes);
    group.connections = sum.connections;
    group.bytesSent = sum.sent;
    group.bytesReceived = sum.received;
    groups.push_back(std::move(group));
  }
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
