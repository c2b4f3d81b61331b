// The socket query over Iphlpapi's owner tables. The window keeps its own
// table call (tcp_table.cpp); the command line asks here.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <cstddef>
#include <cstring>

#include "platform/sockets.h"

namespace ostrand {

namespace {

// Tables grow between asking for the size and reading them; a few more
// tries with room to spare, then the failure.
constexpr int kTableTries = 8;

// Reads one of Iphlpapi's tables into buffer (8-byte aligned); the system's
// error code, or NO_ERROR.
template <typename Get>
DWORD ReadTable(std::vector<std::uint64_t>& buffer, DWORD& size, Get get) {
  size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  for (int attempt = 0; attempt < kTableTries; ++attempt) {
    const DWORD result = get(buffer.empty() ? nullptr : buffer.data(), &size);
    if (result != ERROR_INSUFFICIENT_BUFFER)
      return result;
    const std::size_t want = size + size / 4 + 4096;
    buffer.resize((want + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

// The rows that the table's size can hold, whatever its count says.
template <typename Table>
std::size_t RowsOf(const Table* table, DWORD size) {
  constexpr std::size_t kHeader = offsetof(Table, table);
  if (size < kHeader)
    return 0;
  const std::size_t fit = (size - kHeader) / sizeof(table->table[0]);
  return table->dwNumEntries < fit ? table->dwNumEntries : fit;
}

std::uint16_t PortOf(DWORD field) {
  return ntohs(static_cast<u_short>(field & 0xFFFF));
}

bool IsUnspecified(const SocketAddress& address) {
  for (const unsigned char byte : address) {
    if (byte != 0)
      return false;
  }
  return true;
}

// Without `listening`, only sockets that talk to a peer. The UDP tables name
// no remote end at all, so on Windows every UDP socket counts as only bound
// and is listed with `listening` alone.
bool Wanted(const SocketQuery& query, const SocketRecord& s) {
  if (query.listening)
    return true;
  return s.state != SocketState::kListen && s.remotePort != 0 && !IsUnspecified(s.remote);
}

void Keep(const SocketQuery& query, const SocketRecord& s, std::vector<SocketRecord>& sockets) {
  if (Wanted(query, s))
    sockets.push_back(s);
}

// Byte counts stay empty: GetPerTcpConnectionEStats needs collection turned
// on by an administrator, and Wine has none.
DWORD ReadTcp(ULONG family, const SocketQuery& query, std::vector<std::uint64_t>& buffer,
              std::vector<SocketRecord>& sockets) {
  DWORD size = 0;
  const DWORD result = ReadTable(buffer, size, [&](void* table, DWORD* bytes) {
    return GetExtendedTcpTable(table, bytes, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
  });
  if (result != NO_ERROR)
    return result;
  SocketRecord s;
  s.protocol = SocketProtocol::kTcp;
  if (family == AF_INET) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    s.family = SocketFamily::kIpv4;
    for (std::size_t i = 0, n = RowsOf(table, size); i < n; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      std::memcpy(s.local.data(), &row.dwLocalAddr, 4);
      s.localPort = PortOf(row.dwLocalPort);
      std::memcpy(s.remote.data(), &row.dwRemoteAddr, 4);
      s.remotePort = PortOf(row.dwRemotePort);
      s.state = static_cast<SocketState>(row.dwState);
      s.pid = static_cast<std::int32_t>(row.dwOwningPid);
      Keep(query, s, sockets);
    }
    return NO_ERROR;
  }
  // Windows lists a dual-stack socket's IPv4 connections in the IPv4 table,
  // so this one holds IPv6 alone.
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  s.family = SocketFamily::kIpv6;
  for (std::size_t i = 0, n = RowsOf(table, size); i < n; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    std::memcpy(s.local.data(), row.ucLocalAddr, 16);
    s.localPort = PortOf(row.dwLocalPort);
    std::memcpy(s.remote.data(), row.ucRemoteAddr, 16);
    s.remotePort = PortOf(row.dwRemotePort);
    s.state = static_cast<SocketState>(row.dwState);
    s.pid = static_cast<std::int32_t>(row.dwOwningPid);
    Keep(query, s, sockets);
  }
  return NO_ERROR;
}

DWORD ReadUdp(ULONG family, const SocketQuery& query, std::vector<std::uint64_t>& buffer,
              std::vector<SocketRecord>& sockets) {
  DWORD size = 0;
  const DWORD result = ReadTable(buffer, size, [&](void* table, DWORD* bytes) {
    return GetExtendedUdpTable(table, bytes, FALSE, family, UDP_TABLE_OWNER_PID, 0);
  });
  if (result != NO_ERROR)
    return result;
  SocketRecord s;
  s.protocol = SocketProtocol::kUdp;
  s.state = SocketState::kNone;
  if (family == AF_INET) {
    const auto* table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buffer.data());
    s.family = SocketFamily::kIpv4;
    for (std::size_t i = 0, n = RowsOf(table, size); i < n; ++i) {
      const MIB_UDPROW_OWNER_PID& row = table->table[i];
      std::memcpy(s.local.data(), &row.dwLocalAddr, 4);
      s.localPort = PortOf(row.dwLocalPort);
      s.pid = static_cast<std::int32_t>(row.dwOwningPid);
      Keep(query, s, sockets);
    }
    return NO_ERROR;
  }
  const auto* table = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buffer.data());
  s.family = SocketFamily::kIpv6;
  for (std::size_t i = 0, n = RowsOf(table, size); i < n; ++i) {
    const MIB_UDP6ROW_OWNER_PID& row = table->table[i];
    std::memcpy(s.local.data(), row.ucLocalAddr, 16);
    s.localPort = PortOf(row.dwLocalPort);
    s.pid = static_cast<std::int32_t>(row.dwOwningPid);
    Keep(query, s, sockets);
  }
  return NO_ERROR;
}

}  // namespace

// The tables carry each socket's owner, so there is nothing to remember.
std::int32_t QuerySockets(const SocketQuery& query, std::vector<SocketRecord>& sockets,
                          SocketOwnerMemory* /*memory*/) {
  sockets.clear();
  std::vector<std::uint64_t> buffer(2048);
  using Read =
      DWORD (*)(ULONG, const SocketQuery&, std::vector<std::uint64_t>&, std::vector<SocketRecord>&);
  const struct {
    bool asked;
    ULONG family;
    Read read;
  } steps[] = {
      {query.tcp && query.ipv4, AF_INET, ReadTcp},
      {query.tcp && query.ipv6, AF_INET6, ReadTcp},
      {query.udp && query.ipv4, AF_INET, ReadUdp},
      {query.udp && query.ipv6, AF_INET6, ReadUdp},
  };
  for (const auto& step : steps) {
    if (!step.asked)
      continue;
    const DWORD result = step.read(step.family, query, buffer, sockets);
    // A system without IPv6 has no such sockets.
    if (result == ERROR_NOT_SUPPORTED && step.family == AF_INET6)
      continue;
    if (result != NO_ERROR) {
      sockets.clear();
      return static_cast<std::int32_t>(result);
    }
  }
  return 0;
}

}  // namespace ostrand
