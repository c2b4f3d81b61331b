// Every TCP and UDP socket of the host, both families, as typed records:
// what the command line lists, watches and records. The window keeps its
// 28-byte IPv4 table (host.h); on Linux that table is made from this query.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ostrand {

enum class SocketFamily : std::uint8_t { kIpv4, kIpv6 };
enum class SocketProtocol : std::uint8_t { kTcp, kUdp };

// TCP states in the Windows numbering that TcpStateNames (connections/) is
// indexed by; kNone for a UDP socket, which has no state.
enum class SocketState : std::uint8_t {
  kNone = 0,
  kClosed = 1,
  kListen = 2,
  kSynSent = 3,
  kSynReceived = 4,
  kEstablished = 5,
  kFinWait1 = 6,
  kFinWait2 = 7,
  kCloseWait = 8,
  kClosing = 9,
  kLastAck = 10,
  kTimeWait = 11,
  kDeleteTcb = 12,
};

// 16 address bytes in network order; an IPv4 socket keeps its 4 bytes at the
// front and zeros behind them (never the IPv4-mapped form).
using SocketAddress = std::array<unsigned char, 16>;

struct SocketRecord {
  SocketFamily family = SocketFamily::kIpv4;
  SocketProtocol protocol = SocketProtocol::kTcp;
  SocketAddress local = {};
  std::uint16_t localPort = 0;
  SocketAddress remote = {};
  std::uint16_t remotePort = 0;
  SocketState state = SocketState::kNone;
  std::int32_t pid = 0;  // 0 when no owner can be seen
  // TCP only, and only when asked for and the system gives them.
  std::optional<std::uint64_t> bytesSent;
  std::optional<std::uint64_t> bytesReceived;
  // The system's identity of the socket for as long as it lives (the
  // sock_diag cookie on Linux); 0 where the system gives none.
  std::uint64_t cookie = 0;
  // An AF_INET6 socket that takes IPv6 only, where the system tells it (on
  // Linux: listening and unconnected sockets through sock_diag). On Linux an
  // AF_INET6 socket carrying IPv4 is reported as family kIpv4 with plain IPv4
  // addresses; one on :: alone stays kIpv6.
  bool v6only = false;
};

struct SocketQuery {
  bool ipv4 = true;
  bool ipv6 = false;
  bool tcp = true;
  bool udp = false;
  bool bytes = false;      // ask the system for TCP byte counts
  bool listening = false;  // keep listening and only-bound sockets as well
};

// What successive queries may remember, so that a poller does not scan every
// process for every socket at every poll (Linux: socket inode to owner).
// Start empty and pass the same value to each query.
struct SocketOwnerMemory {
  std::unordered_map<std::uint64_t, std::int32_t> ownerByInode;
  std::uint64_t generation = 0;  // queries made with this memory
  std::uint64_t scans = 0;       // of them, those that had to walk the processes
};

// The host's sockets that the query asks for, in the system's order. 0 on
// success, else the system's failure code (errno on Linux, a system error
// code on Windows), whose words HostErrorText (host.h) gives.
std::int32_t QuerySockets(const SocketQuery& query, std::vector<SocketRecord>& sockets,
                          SocketOwnerMemory* memory = nullptr);

}  // namespace ostrand
