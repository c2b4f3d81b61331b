/*
 * Builds history files for the tests by turning each HistoryFixtureRow into a HistoryConnection
 * and inserting it through HistoryStore inside one Begin/Commit pair, and runs plain SQL on a file
 * through SqliteDatabase. Endpoint texts are split into family, address bytes and port before
 * insertion. A row whose endpoints fail to parse, differ in family or fail to insert makes
 * WriteHistoryFixture return false before Commit is reached.
 */
#include "history_fixture.h"

#include <arpa/inet.h>

#include "cli/history_store.h"
#include "cli/sqlite.h"

namespace ostrand::testing {

namespace {

// The address bytes and the port of an endpoint text into one end of a socket.
bool SplitEndpoint(const std::string& text, SocketFamily& family, SocketAddress& address,
                   std::uint16_t& port) {
  // The last colon is used so the colons inside a bracketed IPv6 host are skipped: in "[::1]:443"
  // it is the one before 443.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return false;
  std::string host = text.substr(0, colon);
  // The port is the text after that colon; std::stoi throws if that text does not start with a
  // number.
  port = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
  // Cleared first so an IPv4 address fills only the first four bytes and the rest stay zero.
  address = {};
  // Brackets mark IPv6 and are stripped before parsing, so "[::1]" is parsed as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    family = SocketFamily::kIpv6;
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address.data()) == 1;
  }
  family = SocketFamily::kIpv4;
  return inet_pton(AF_INET, host.c_str(), address.data()) == 1;
}

}  // namespace

bool RunSql(const std::string& path, const std::string& sql) {
  cli::SqliteDatabase db;
  // Execute runs only when Open succeeds, and a failure of either gives false.
  return db.Open(path, false, true) && db.Execute(sql.c_str());
}

bool WriteHistoryFixture(const std::string& path, const std::vector<HistoryFixtureRow>& rows) {
  // Through the recorder's own write path, so that the questions are asked
  // of files as the recorder leaves them.
  cli::HistoryStore store;
  if (!store.OpenForRecording(path) || !store.Begin())
    return false;
  for (const HistoryFixtureRow& row : rows) {
    cli::HistoryConnection connection;
    SocketRecord& s = connection.socket;
    // The remote family goes into a scratch variable so it can be checked against the local one,
    // because the socket record holds a single family.
    SocketFamily remoteFamily = SocketFamily::kIpv4;
    if (!SplitEndpoint(row.local, s.family, s.local, s.localPort) ||
        !SplitEndpoint(row.remote, remoteFamily, s.remote, s.remotePort) ||
        remoteFamily != s.family)
      return false;
    // Protocol number 17 becomes UDP, and every other number, the default 6 included, is stored as
    // TCP.
    s.protocol = row.protocol == 17 ? SocketProtocol::kUdp : SocketProtocol::kTcp;
    s.state = row.state ? static_cast<SocketState>(*row.state) : SocketState::kNone;
    s.pid = row.pid ? static_cast<std::int32_t>(*row.pid) : 0;
    // Byte counters keep the record's defaults when the row gives none.
    if (row.bytesSent)
      s.bytesSent = static_cast<std::uint64_t>(*row.bytesSent);
    if (row.bytesReceived)
      s.bytesReceived = static_cast<std::uint64_t>(*row.bytesReceived);
    connection.firstSeen = row.firstSeen;
    connection.lastSeen = row.lastSeen;
    connection.process = row.process;
    connection.location = row.location;
    connection.closed = row.closed;
    // An Insert result of 0 is taken as a failed write.
    if (store.Insert(connection) == 0)
      return false;
  }
  return store.Commit();
}

}  // namespace ostrand::testing
