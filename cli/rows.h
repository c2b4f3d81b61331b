// The rows of `ostrand-cli list`: one snapshot's records, filtered, with
// process names and locations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/filters.h"
#include "cli/locations.h"
#include "connections/rows.h"
#include "connections/snapshot.h"
#include "ipdb/db_file.h"
#include "platform/sockets.h"

namespace ostrand::cli {

constexpr int kColumns = ui::kColumnCount;

struct ListRow {
  ConnectionRow cells;  // GBK, as the window holds them; a UDP socket's state is empty
  std::int32_t pid = 0;
  SocketFamily family = SocketFamily::kIpv4;
  SocketProtocol protocol = SocketProtocol::kTcp;
  std::optional<std::uint64_t> bytesSent = {};  // unknown: not asked for, UDP, or not given
  std::optional<std::uint64_t> bytesReceived = {};
  std::uint64_t cookie = 0;  // the system's identity of the socket; 0 where none
};

// "ipv4", "ipv6"; "tcp", "udp": the words of the options, JSON and the columns.
const char* FamilyWord(SocketFamily family);
const char* ProtocolWord(SocketProtocol protocol);

// Locations by address, kept for as long as the caller keeps this: a whole
// watch looks each address up once.
struct LocationCache {
  struct Entry {
    std::string gbk;
    std::string utf8;
  };
  DbFile* db = nullptr;  // none open: every IPv4 location is empty
  // Where IPv6 addresses are located (its ipdb read at the first one met);
  // none: every IPv6 location is empty.
  FamilyLocations* ipv6 = nullptr;
  std::unordered_map<std::string, Entry> byAddress;
  // The location of an endpoint's address, "a.b.c.d:port" or "[v6]:port".
  const Entry& Find(const std::string& remoteEndpoint);
};

// The locations of a command that shows sockets (list, record): the
// QQWry.dat and the ipdb it reads, and the cache over them. Kept in one
// place for the command's life, as the cache points at the other two.
struct CommandLocations {
  DbFile db;
  FamilyLocations families;
  LocationCache cache;

  CommandLocations() = default;
  CommandLocations(const CommandLocations&) = delete;
  CommandLocations& operator=(const CommandLocations&) = delete;
};

// What list and record do before their first row: a write to a reader that
// has gone becomes a failed write rather than the end of the program
// (IgnoreBrokenPipes), then the databases of --db and --db6 are opened
// (dbOption, db6Option; empty: the search). A file named with either must be
// had: false, said on standard error. One that the search found may be
// missed, and the rows go without its locations.
bool StartSocketCommand(const std::string& dbOption, const std::string& db6Option,
                        CommandLocations& locations);

// The endpoint texts and state of a socket, as the window's records have
// them: "a.b.c.d:port" for IPv4 and for an IPv4-mapped IPv6 address,
// "[v6]:port" (RFC 5952) for the others; a UDP socket's state text is empty.
ConnectionRecord SocketConnection(const SocketRecord& socket);

// The window's listing rule, extended to IPv6 and UDP: IsListedConnection
// for every socket (an IPv4-mapped address is written as IPv4), and for IPv6
// neither a listening socket, nor a local ::1 or ::, nor a remote ::. A UDP
// socket is listed once it has a remote address (connected).
bool IsListedSocket(const SocketRecord& socket, const ConnectionRecord& texts);

// The query for these families and protocols; listening and only-bound
// sockets are asked for only when `all` shows them.
struct ListScope {
  bool ipv4 = true;
  bool ipv6 = false;
  bool tcp = true;
  bool udp = false;
};
SocketQuery MakeSocketQuery(const ListScope& scope, bool all, bool bytes);

// Why the host gave no sockets, for a message: the host's words for its
// failure code and the code itself. GBK.
std::string SocketsFailureText(std::int32_t error);

// The listed records (every record when `all`) that pass the filter, in the
// order given. Each PID is named once per call; locations come from the
// cache, and only for records that the cheaper tests let through.
std::vector<ListRow> CollectRows(const std::vector<SocketRecord>& sockets, const ListFilter& filter,
                                 bool all, LocationCache& locations);
// The same over the window's IPv4 TCP snapshot.
std::vector<ListRow> CollectRows(const ConnectionSnapshot& snapshot, const ListFilter& filter,
                                 bool all, LocationCache& locations);

}  // namespace ostrand::cli
