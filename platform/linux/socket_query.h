// The pieces of the Linux socket query (sockets.h), exposed so that the
// window's TCP table is made from them and tests can reach each source.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sockets.h"

namespace ostrand::linux {

// One socket as a kernel source tells it, before its owner is looked for.
struct HostSocket {
  SocketRecord record;
  int kernelState = 0;      // the kernel's own numbering (TCP's, which UDP borrows)
  std::uint64_t inode = 0;  // 0 when no file refers to it (time-wait, request)
};

// What one reading of the kernel asks for.
struct SocketReading {
  SocketProtocol protocol = SocketProtocol::kTcp;
  bool ipv4 = true;       // AF_INET sockets and the AF_INET6 ones carrying IPv4
  bool ipv6 = true;       // every other AF_INET6 socket
  bool bytes = false;     // TCP byte counts (sock_diag only)
  bool listening = true;  // listening (TCP) and unconnected (UDP) sockets
  bool bound = false;     // TCP sockets that are only bound (kernels that dump them)
};

// The sockets of one protocol through sock_diag netlink: the AF_INET ones,
// then the AF_INET6 ones, each in the kernel's order. 0, or the errno that
// refused it (a kernel without IPv6 refuses nothing: it has no such sockets).
int ReadByNetlink(const SocketReading& reading, std::vector<HostSocket>& sockets);

// The same from /proc/net/{tcp,tcp6,udp,udp6}: no byte counts, no cookie, and
// no V6ONLY (a socket on :: counts as dual-stack). 0, or the errno of opening
// the IPv4 file (a missing IPv6 file only means no IPv6).
int ReadFromProc(const SocketReading& reading, std::vector<HostSocket>& sockets);

// Parses the text of one of those files (IPv6 addresses when ipv6File);
// lines that do not parse are skipped, and so are sockets the reading does
// not ask for.
void ParseProcNet(std::string_view text, bool ipv6File, const SocketReading& reading,
                  std::vector<HostSocket>& sockets);

// Netlink, and /proc when netlink is refused (a sandbox, an old kernel).
int ReadSockets(const SocketReading& reading, std::vector<HostSocket>& sockets);

// The IPv4 address that an IPv6 address carries: the last four bytes of
// ::ffff:a.b.c.d, or 0.0.0.0 for ::. False for every other address.
bool Ipv4OfIpv6(const unsigned char address[16], unsigned char ipv4[4]);

// Fills in the owning PID of every inode that the map holds: its keys are the
// wanted inodes, with values 0, and a value stays 0 when no owner can be seen.
// One walk over /proc/<pid>/fd; the lowest PID wins for a shared socket.
// Stops once every inode has an owner.
void FindSocketOwners(std::unordered_map<std::uint64_t, std::int32_t>& owners);

// Sets each socket's pid. With memory, inodes it knows keep the owner found
// before, /proc is walked only for inodes it has never seen, and inodes no
// longer present are forgotten.
void FillSocketOwners(std::vector<HostSocket>& sockets, SocketOwnerMemory* memory);

}  // namespace ostrand::linux
