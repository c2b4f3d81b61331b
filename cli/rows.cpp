/*
 * Turns the host's socket records, or a snapshot's records, into `list` rows. SocketConnection
 * gives each socket its text form and IsListedSocket applies the listing rule. RowCollector then
 * drops rows by process name and location, naming each PID once per collection. LocationCache
 * remembers each remote address's location for as long as its entries are kept. StartSocketCommand
 * opens the databases and points the cache at them, which Find needs before it is used.
 */
#include "cli/rows.h"

#include "cli/database.h"
#include "ipdb/ip_text.h"
#include "ipdb/lookup.h"
#include "platform/host.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// True when every byte is zero.
bool IsUnspecified(const SocketAddress& address) {
  for (unsigned char byte : address) {
    if (byte != 0)
      return false;
  }
  return true;
}

// True only for all zeros ending in a single 1, that is ::1.
bool IsIpv6Loopback(const SocketAddress& address) {
  for (std::size_t i = 0; i + 1 < address.size(); ++i) {
    if (address[i] != 0)
      return false;
  }
  return address.back() == 1;
}

// Names each PID once per collection, and keeps whether the name passes the
// filter; the rows in the order added.
class RowCollector {
 public:
  // Reserves one row per record, the most a collection can add.
  RowCollector(const ListFilter& filter, LocationCache& locations, std::size_t size)
      : filter_(filter), locations_(locations) {
    rows_.reserve(size);
  }

  // The row of a record that the listing rule and the cheaper filters let
  // through, unless its name or location does not pass.
  void Add(const ConnectionRecord& record, ListRow extra) {
    // A PID's name and whether it matches are found once per collector. Later records of a PID
    // whose name fails are dropped before any location lookup.
    auto name = names_.find(record.pid);
    if (name == names_.end()) {
      Name entry{ProcessNameOf(record.pid)};
      entry.matches = MatchesProcessName(filter_, GbkToUtf8(entry.gbk));
      name = names_.emplace(record.pid, std::move(entry)).first;
    }
    if (!name->second.matches)
      return;
    const LocationCache::Entry& location = locations_.Find(record.remoteEndpoint);
    if (!MatchesLocation(filter_, location.utf8))
      return;
    // Cells are filled with the GBK texts, while the filters match on the UTF-8 ones.
    extra.cells = MakeConnectionRow(record, name->second.gbk, location.gbk);
    extra.pid = record.pid;
    rows_.push_back(std::move(extra));
  }

  // Moves the rows out, so a second call returns nothing useful.
  std::vector<ListRow> Take() { return std::move(rows_); }

 private:
  struct Name {
    std::string gbk;
    bool matches = true;
  };
  const ListFilter& filter_;
  LocationCache& locations_;
  std::unordered_map<std::int32_t, Name> names_;
  std::vector<ListRow> rows_;
};

}  // namespace

// Any family other than kIpv6 reads "ipv4", and likewise any protocol other than kUdp reads "tcp".
const char* FamilyWord(SocketFamily family) {
  return family == SocketFamily::kIpv6 ? "ipv6" : "ipv4";
}

const char* ProtocolWord(SocketProtocol protocol) {
  return protocol == SocketProtocol::kUdp ? "udp" : "tcp";
}

// An IPv4 database that fails to open stops the command only when --db named it. Otherwise the run
// goes on without one, and Find leaves those locations empty. The cache and family pointers point
// into `locations` itself, so it must stay in place afterwards.
bool StartSocketCommand(const std::string& dbOption, const std::string& db6Option,
                        CommandLocations& locations) {
  IgnoreBrokenPipes();
  const DatabaseChoice choice = ChooseDatabase(dbOption);
  if (!OpenDatabase(choice, locations.db, dbOption.empty()) && !dbOption.empty())
    return false;
  locations.families.ipv4 = &locations.db;
  locations.families.ipv6.path = ChooseIpdb(db6Option, choice);
  locations.families.ipv6.given = !db6Option.empty();
  if (!CheckGivenIpv6Database(locations.families.ipv6))
    return false;
  locations.cache.db = &locations.db;
  locations.cache.ipv6 = &locations.families;
  return true;
}

const LocationCache::Entry& LocationCache::Find(const std::string& remoteEndpoint) {
  // The lookup reads only the address before the port.
  const bool isIpv6 = remoteEndpoint.starts_with('[');
  const std::string key = isIpv6 ? remoteEndpoint.substr(1, remoteEndpoint.find(']') - 1)
                                 : remoteEndpoint.substr(0, remoteEndpoint.find(':'));
  // IPv6 keys hold colons, IPv4 ones never do: the two cannot meet.
  auto found = byAddress.find(key);
  if (found == byAddress.end()) {
    Entry entry;
    if (isIpv6) {
      if (const auto bytes = ParseIpv6(key); bytes && ipv6 != nullptr)
        entry.gbk = ipv6->Locate(true, *bytes);
    } else if (db != nullptr && db->IsOpen())
      entry.gbk = LookupLocationIn(*db, key);
    entry.utf8 = GbkToUtf8(entry.gbk);
    found = byAddress.emplace(key, std::move(entry)).first;
  }
  return found->second;
}

ConnectionRecord SocketConnection(const SocketRecord& socket) {
  const bool ipv6 = socket.family == SocketFamily::kIpv6;
  ConnectionRecord record;
  // Only TCP gets a state text; UDP leaves it as it is by default.
  record.state = static_cast<std::int32_t>(socket.state);
  if (socket.protocol == SocketProtocol::kTcp)
    record.stateText = StateTextOf(record.state);
  record.localEndpoint = FormatEndpointText(ipv6, socket.local, socket.localPort);
  record.remoteEndpoint = FormatEndpointText(ipv6, socket.remote, socket.remotePort);
  record.pid = socket.pid;
  return record;
}

// IPv4 goes by IsListedConnection alone. IPv6 also drops TCP listeners, a local ::1, and an
// all-zero local or remote address.
bool IsListedSocket(const SocketRecord& socket, const ConnectionRecord& texts) {
  if (!IsListedConnection(texts))
    return false;
  if (socket.family == SocketFamily::kIpv4)
    return true;
  if (socket.protocol == SocketProtocol::kTcp && socket.state == SocketState::kListen)
    return false;
  return !IsIpv6Loopback(socket.local) && !IsUnspecified(socket.local) &&
         !IsUnspecified(socket.remote);
}

SocketQuery MakeSocketQuery(const ListScope& scope, bool all, bool bytes) {
  SocketQuery query;
  query.ipv4 = scope.ipv4;
  query.ipv6 = scope.ipv6;
  query.tcp = scope.tcp;
  query.udp = scope.udp;
  query.bytes = bytes;
  // `all` decides whether listening sockets are queried.
  query.listening = all;
  return query;
}

std::string SocketsFailureText(std::int32_t error) {
  return "cannot read the host's sockets: " + HostErrorText(error) + " (error " +
         std::to_string(error) + ")";
}

// With `all` the listing rule is skipped, but the filters still apply. Each row carries the
// socket's family, protocol, byte counts and cookie.
std::vector<ListRow> CollectRows(const std::vector<SocketRecord>& sockets, const ListFilter& filter,
                                 bool all, LocationCache& locations) {
  RowCollector rows(filter, locations, sockets.size());
  for (const SocketRecord& socket : sockets) {
    const ConnectionRecord record = SocketConnection(socket);
    if ((!all && !IsListedSocket(socket, record)) ||
        !MatchesRecord(filter, record, socket.protocol))
      continue;
    ListRow extra;
    extra.family = socket.family;
    extra.protocol = socket.protocol;
    extra.bytesSent = socket.bytesSent;
    extra.bytesReceived = socket.bytesReceived;
    extra.cookie = socket.cookie;
    rows.Add(record, std::move(extra));
  }
  return rows.Take();
}

// Snapshot rows start from a default ListRow, and their filter is matched without a protocol.
std::vector<ListRow> CollectRows(const ConnectionSnapshot& snapshot, const ListFilter& filter,
                                 bool all, LocationCache& locations) {
  RowCollector rows(filter, locations, snapshot.records.size());
  for (const ConnectionRecord& record : snapshot.records) {
    if ((!all && !IsListedConnection(record)) || !MatchesRecord(filter, record))
      continue;
    rows.Add(record, ListRow{});
  }
  return rows.Take();
}

}  // namespace ostrand::cli
