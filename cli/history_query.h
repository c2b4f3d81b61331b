// The questions of `ostrand-cli history` over a history file (schema in
// cli/history_schema.h): the file opened for reading only, the filters turned
// into one query over the table's indexes, and the rows or their groups.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/filters.h"
#include "cli/sqlite.h"

namespace ostrand::cli {

struct HistoryFile {
  SqliteDatabase db;
};

// Opens the file read-only (a missing one is not created) and checks that it
// is a history of a version this program reads; false with a one-line
// message that names the file otherwise.
bool OpenHistory(const std::string& path, HistoryFile& file, std::string& error);

struct HistoryFilter {
  ListFilter list;             // process, pid, state, port, remote, location
  std::vector<int> families;   // 4, 6; empty for either
  std::vector<int> protocols;  // IANA numbers; empty for any
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
};

// The stored numbers of --family and --protocol as list words them ("ipv4",
// "ipv6"; "tcp", "udp"); none for "all".
std::vector<int> FamilyNumbers(const std::string& word);
std::vector<int> ProtocolNumbers(const std::string& word);

// One recorded connection; texts are UTF-8 as stored, addresses 4 or 16 bytes.
struct HistoryRow {
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  int family = 4;
  int protocol = 6;
  std::string localAddress;
  int localPort = 0;
  std::string remoteAddress;
  int remotePort = 0;
  std::optional<std::int64_t> pid;
  std::string process;
  std::string location;
  std::optional<int> state;
  std::optional<std::int64_t> bytesSent;
  std::optional<std::int64_t> bytesReceived;
  bool closed = false;
};

// Each connection that passes the filter and was seen during [since, until],
// in the order first seen; false with a message when the file fails.
bool ForEachHistoryRow(HistoryFile& file, const HistoryFilter& filter,
                       const std::function<void(const HistoryRow&)>& each, std::string& error);

enum class GroupKey { kProcess, kRemote, kLocation, kPort };
// "process", "remote", "location" or "port".
std::optional<GroupKey> ParseGroupKey(const std::string& text);
const char* GroupKeyName(GroupKey key);

struct HistoryGroup {
  std::string key;  // the process name, remote address, location or remote port as text
  std::int64_t connections = 0;
  std::int64_t bytesSent = 0;  // the sums of the counts known
  std::int64_t bytesReceived = 0;
};

// The connections that pass the filter, summed per key: by bytes (sent and
// received), largest first; equal sums in the order of their keys.
bool GroupHistory(HistoryFile& file, const HistoryFilter& filter, GroupKey key,
                  std::vector<HistoryGroup>& groups, std::string& error);

// The address without a port: dotted for 4 bytes, RFC 5952 for 16.
std::string AddressText(const std::string& address);
// As `list` writes an endpoint: "a.b.c.d:port" or "[v6]:port".
std::string EndpointText(const std::string& address, int port);

}  // namespace ostrand::cli
