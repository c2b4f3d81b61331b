/*
 * Builds a TCP table block with Windows state numbering from the socket query's readers. Sockets
 * arrive as HostSocket from netlink or /proc. AppendTableSockets keeps those that fit four-byte
 * IPv4 addresses as KernelSocket, FindSocketOwners resolves their PIDs by inode, and BuildTcpTable
 * packs a 4-byte count followed by 28-byte rows. WindowsStateOf also gives the states for the
 * socket query and the destroy notices.
 */
#include "platform/linux/tcp_table.h"

#include <netinet/tcp.h>

#include <cstring>

#include "platform/host.h"

namespace ostrand {
namespace linux {

namespace {

// Always little-endian, whatever the host order, so the block's bytes are the same on any machine.
void PutInt32(unsigned char* at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The port goes in network order in the first two bytes, e.g. 80 gives 00 50 00 00.
void PutPortField(unsigned char* at, std::uint16_t port) {
  at[0] = static_cast<unsigned char>(port >> 8);
  at[1] = static_cast<unsigned char>(port & 0xFF);
  at[2] = 0;
  at[3] = 0;
}

}  // namespace

// Any state not listed, including 13 (only bound), maps to 0.
std::int32_t WindowsStateOf(int kernelState) {
  switch (kernelState) {
    case TCP_ESTABLISHED:
      return 5;
    case TCP_SYN_SENT:
      return 3;
    case TCP_SYN_RECV:
      return 4;
    case TCP_FIN_WAIT1:
      return 6;
    case TCP_FIN_WAIT2:
      return 7;
    case TCP_TIME_WAIT:
      return 11;
    case TCP_CLOSE:
      return 1;
    case TCP_CLOSE_WAIT:
      return 8;
    case TCP_LAST_ACK:
      return 10;
    case TCP_LISTEN:
      return 2;
    case TCP_CLOSING:
      return 9;
    case 12:
      return 4;  // TCP_NEW_SYN_RECV: a request socket, half open
    default:
      return 0;
  }
}

// bytes and bound keep their false defaults: the table needs no byte counts and no sockets that
// are only bound.
SocketReading TableReading() {
  SocketReading reading;
  reading.protocol = SocketProtocol::kTcp;
  reading.ipv4 = true;
  reading.ipv6 = true;
  reading.listening = true;
  return reading;
}

void AppendTableSockets(const std::vector<HostSocket>& found, std::vector<KernelSocket>& sockets) {
  static constexpr unsigned char kZero[16] = {};
  for (const HostSocket& h : found) {
    const SocketRecord& r = h.record;
    // Kept are IPv4 records, and IPv6 ones that are not V6ONLY and are :: at both ends, which the
    // table shows as 0.0.0.0.
    if (r.family == SocketFamily::kIpv6 &&
        (r.v6only || std::memcmp(r.local.data(), kZero, 16) != 0 ||
         std::memcmp(r.remote.data(), kZero, 16) != 0))
      continue;  // real IPv6: the table has no place for it
    KernelSocket s;
    // The state stays in the kernel's numbering here; BuildTcpTable converts it.
    s.state = h.kernelState;
    std::memcpy(s.local, r.local.data(), 4);  // zeros for the socket on ::
    s.localPort = r.localPort;
    std::memcpy(s.remote, r.remote.data(), 4);
    s.remotePort = r.remotePort;
    s.inode = h.inode;
    sockets.push_back(s);
  }
}

namespace {

// The table's sockets from one of the query's sources.
int TableSocketsFrom(int (*read)(const SocketReading&, std::vector<HostSocket>&),
                     std::vector<KernelSocket>& sockets) {
  std::vector<HostSocket> found;
  found.reserve(1024);
  if (const int error = read(TableReading(), found); error != 0)
    return error;
  AppendTableSockets(found, sockets);
  return 0;
}

void ParseTableText(std::string_view text, bool ipv6File, std::vector<KernelSocket>& sockets) {
  std::vector<HostSocket> found;
  ParseProcNet(text, ipv6File, TableReading(), found);
  AppendTableSockets(found, sockets);
}

}  // namespace

int ReadSocketsByNetlink(std::vector<KernelSocket>& sockets) {
  return TableSocketsFrom(ReadByNetlink, sockets);
}

int ReadSocketsFromProc(std::vector<KernelSocket>& sockets) {
  return TableSocketsFrom(ReadFromProc, sockets);
}

void ParseProcNetTcp(std::string_view text, std::vector<KernelSocket>& sockets) {
  ParseTableText(text, false, sockets);
}

void ParseProcNetTcp6(std::string_view text, std::vector<KernelSocket>& sockets) {
  ParseTableText(text, true, sockets);
}

std::vector<unsigned char> BuildTcpTable(
    const std::vector<KernelSocket>& sockets,
    const std::unordered_map<std::uint64_t, std::int32_t>& owners) {
  // For example, 3 sockets give 4 + 3 × 28 = 88 bytes. The zero fill leaves bytes 24 to 27 of each
  // row at zero.
  std::vector<unsigned char> block(4 + 28 * sockets.size(), 0);
  PutInt32(block.data(), static_cast<std::int32_t>(sockets.size()));
  unsigned char* row = block.data() + 4;
  for (const KernelSocket& s : sockets) {
    PutInt32(row, WindowsStateOf(s.state));
    std::memcpy(row + 4, s.local, 4);
    PutPortField(row + 8, s.localPort);
    std::memcpy(row + 12, s.remote, 4);
    PutPortField(row + 16, s.remotePort);
    // PID 0 when the socket has no inode or no owner was found.
    std::int32_t pid = 0;
    if (s.inode != 0) {
      const auto found = owners.find(s.inode);
      if (found != owners.end())
        pid = found->second;
    }
    PutInt32(row + 20, pid);
    row += 28;
  }
  return block;
}

}  // namespace linux

std::int32_t QueryTcpTable(std::vector<unsigned char>& block) {
  using namespace linux;
  // The socket query's own reader (netlink, else /proc's text): one source
  // of sockets for the window and the command line.
  std::vector<KernelSocket> sockets;
  sockets.reserve(1024);
  // ReadSockets falls back to /proc text when netlink refuses, and the first error ends the query.
  if (const int error = TableSocketsFrom(ReadSockets, sockets); error != 0)
    return error;
  std::unordered_map<std::uint64_t, std::int32_t> owners;
  // A value of 0 marks an inode whose owner is still wanted; inodes shared by several rows appear
  // once.
  owners.reserve(sockets.size() * 2);
  for (const KernelSocket& s : sockets) {
    if (s.inode != 0)
      owners.emplace(s.inode, 0);
  }
  // One walk over /proc fills in every owner it can see.
  FindSocketOwners(owners);
  block = BuildTcpTable(sockets, owners);
  return 0;
}

}  // namespace ostrand
